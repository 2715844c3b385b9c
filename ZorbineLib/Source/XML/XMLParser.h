#pragma once
// Pull reader of item-tree documents over the libxml2 text reader. Every libxml2 failure, and
// every error or warning libxml2 reports while reading, throws the integer -50.
#include "UString/UString.h"
#include "XML/XMLSerializableUtils.h"
#include "XML/XMLWriter.h"

#include <iosfwd>
#include <string>
#include <vector>

struct _xmlTextReader;

namespace Zorbine
{

class Parser
{
public:
    // 0: well-formedness with entity substitution; any other value also validates against the
    // document's DTD.
    typedef int Validate;

    Parser(std::istream& stream, Validate validate);
    Parser(Parser const&) = delete;
    Parser& operator=(Parser const&) = delete;
    ~Parser();

    // Enters the next child element of the current element; false at the current element's end
    // or at text content.
    bool DownToChild();
    // Skips the rest of the current element and returns to its parent.
    void UpToParent();
    Name CurrentElement() const;
    // The current element's local name, UTF-8.
    std::string CurrentLocalName() const;
    bool ReadAllAttributes(std::vector<AttributePair>& list);
    UString ReadText();

private:
    enum Position
    {
        kOutside = 0,
        kAtStart = 1,
        kInContent = 2,
        kAtEnd = 3
    };

    bool Advance();
    void Check(int result);
    void RecordError(int kind, int line);
    friend struct ParserCallbacks;

    // Follows the document's bytes as they are handed to libxml2 and counts the attributes of
    // each start tag, so that an element with an absurd number of them is refused before the
    // library spends time quadratic in that number on it.
    class AttributeCounter
    {
    public:
        // False once a start tag has more than kMaxAttributes attributes.
        bool Scan(char const* bytes, size_t length);
        static constexpr unsigned kMaxAttributes = 1000;

    private:
        enum State
        {
            kContent,
            kMarkup,     // after '<'
            kMarkupBang, // after "<!"
            kStartTag,
            kOtherTag,    // end tags
            kComment,     // "<!--" to "-->"
            kCData,       // "<![" to "]]>"
            kInstruction, // "<?" to "?>"
            kDeclaration  // "<!DOCTYPE" and the like, to its '>' outside brackets
        };
        State fState = kContent;
        char fQuote = 0;
        char fPrevious = 0;
        char fBeforePrevious = 0;
        int fBrackets = 0;
        unsigned fCount = 0;
    };

    std::istream* fStream;
    AttributeCounter fCounter;
    _xmlTextReader* fReader = nullptr;
    Position fPosition = kOutside;
    int fDepth = 0;
    bool fEmptyElement = false;
    bool fPending = false;
    int fNodeType = 0;
    int fLastError = -1;
    int fLastErrorLine = 0;
};

} // namespace Zorbine
