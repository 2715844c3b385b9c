#pragma once
// Readers of item-tree documents: a pull reader over the libxml2 text reader, and the reader
// the item tree uses, which gives the same results over libxml2's SAX2 interface. Every
// libxml2 failure, and every error or warning libxml2 reports while reading, throws the
// integer -50.
#include "UString/UString.h"
#include "XML/XMLSerializableUtils.h"
#include "XML/XMLWriter.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

struct _xmlTextReader;
struct _xmlParserCtxt;

namespace Zorbine
{

// UTF-8 bytes into a string; plain ASCII, by far the usual case, is copied unit by unit.
void AssignUTF8(UString& target, std::string_view bytes);
// The same, appended to a block of units.
void AppendUTF8(UTF16String& target, std::string_view bytes);

// The first problem libxml2 reported while reading a document: a kind (2 error, 3 warning,
// 4 validity warning, 5 validity error) and the line, -1 while there is none.
struct ReadProblem
{
    int fKind = -1;
    int fLine = 0;
    void Record(int kind, int line);
};

// Follows the document's bytes as they are handed to libxml2 and counts the attributes of each
// start tag, so that an element with an absurd number of them is refused before the library
// spends time quadratic in that number on it.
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

    std::istream* fStream;
    AttributeCounter fCounter;
    _xmlTextReader* fReader = nullptr;
    Position fPosition = kOutside;
    int fDepth = 0;
    bool fEmptyElement = false;
    bool fPending = false;
    int fNodeType = 0;
    ReadProblem fProblem;
};

// A document read through libxml2's SAX2 interface, piece by piece as it is walked, into the
// nodes the pull reader above reports for it (elements with their attributes, element ends,
// text runs split and told apart from white space as it does), walked with the same calls and
// the same results. libxml2 builds and frees no tree on the way, which makes this much
// cheaper. Entities are substituted and never loaded from outside; every libxml2 failure,
// error or warning throws the integer -50, as with the pull reader.
class DocumentReader
{
public:
    explicit DocumentReader(std::istream& stream);
    DocumentReader(DocumentReader const&) = delete;
    DocumentReader& operator=(DocumentReader const&) = delete;
    ~DocumentReader();

    bool DownToChild();
    void UpToParent();
    // The current element's local name and attributes (qualified names, namespace
    // declarations first), UTF-8; valid until the next call that moves the reader.
    std::string_view CurrentLocalName() const;
    unsigned long AttributeCount() const;
    std::string_view AttributeName(unsigned long index) const;
    std::string_view AttributeValue(unsigned long index) const;
    // The value of the first attribute named `name`; false when there is none.
    bool FindAttribute(std::string_view name, std::string_view& value) const;
    // As Parser::ReadText, UTF-8; valid until the next call.
    std::string_view ReadText();

private:
    enum Kind : uint8_t
    {
        kElement,
        kEnd,
        kText,
        kCData,
        kOther // comments and processing instructions
    };
    // Offsets and lengths in fBytes and fAttributes (a document of more than 4 GiB is refused).
    struct Node
    {
        Kind fKind;
        uint32_t fAttributeCount;
        uint32_t fOffset; // of the name or the text
        uint32_t fLength;
        uint32_t fFirstAttribute;
    };
    struct Attribute
    {
        uint32_t fName;
        uint32_t fNameLength;
        uint32_t fValue;
        uint32_t fValueLength;
    };
    enum Position
    {
        kOutside = 0,
        kAtStart = 1,
        kInContent = 2,
        kAtEnd = 3
    };
    friend struct DocumentCallbacks;

    std::string_view Bytes(size_t offset, size_t length) const { return {fBytes.data() + offset, length}; }
    uint32_t Append(char const* bytes, size_t length);
    // Ends the text node being filled, if any: one of nothing but blanks is white space, and
    // white space (like comments and instructions) matters only right after text.
    void CloseText();
    bool AfterText() const;
    // The next node; false at the end of the document.
    bool Advance();
    // Parses the next piece of the document; false when it is all parsed.
    bool Parse();
    size_t ReadInput(char* buffer, size_t length);
    void CheckProblem() const;
    void Compact();
    void FreeContext();

    // Filled while reading.
    std::istream* fStream;
    AttributeCounter fCounter;
    ReadProblem fProblem;
    _xmlParserCtxt* fContext = nullptr;
    bool fEndOfInput = false;
    bool fFinished = false;
    std::string fInput;
    std::string fBytes;
    std::vector<Node> fNodes;
    std::vector<Attribute> fAttributes;
    std::string fSpareBytes;
    std::vector<Node> fSpareNodes;
    std::vector<Attribute> fSpareAttributes;
    int fOpenElements = 0;

    // The walk.
    size_t fNext = 0;
    Kind fKind = kOther;
    size_t fElement = 0; // node of the current element
    bool fElementValid = false;
    bool fPending = false;
    Position fPosition = kOutside;
    int fDepth = 0;
    std::string fText;
};

} // namespace Zorbine
