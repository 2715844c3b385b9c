#pragma once
// Writer of item-tree documents: a thin layer over the libxml2 text writer that keeps the
// tab-indented layout of our files.
#include "UString/UString.h"

#include <iosfwd>
#include <string>
#include <vector>

struct _xmlTextWriter;
struct _xmlOutputBuffer;

namespace Zorbine
{

// An XML name: namespace URI and local name, both UTF-8.
class Name
{
public:
    explicit Name(char const* localName, char const* namespaceURI = nullptr);
    explicit Name(UString const& localName);
    Name(UString const& localName, UString const& namespaceURI);

    std::string const& GetLocalName() const { return fLocalName; }
    std::string const& GetNamespaceURI() const { return fNamespaceURI; }

    friend bool operator==(Name const& a, Name const& b)
    {
        return a.fLocalName == b.fLocalName && a.fNamespaceURI == b.fNamespaceURI;
    }

    // Whether the text is a well-formed XML name.
    static bool IsValidName(std::string const& name);
    // Whether the local name is one; worked out when the name is made.
    bool IsValid() const { return fValid; }

private:
    std::string fNamespaceURI;
    std::string fLocalName;
    bool fValid;
};

class Writer
{
public:
    enum Mode
    {
        kIndented = 0
    };

    // Starts the document (declaration with encoding "UTF-8" and one line break). A non-empty
    // DTD name adds a document type declaration with the given identifiers.
    Writer(std::ostream& stream, Name const& dtdName, UString const& publicId, UString const& systemId);
    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;
    // Frees the text writer, flushing what is buffered; open elements are not ended.
    ~Writer();

    void StartElement(Name const& name);
    void EndElement(Name const& name);
    void Attribute(Name const& name, UString const& value);
    // An attribute whose value is `length` bytes of ASCII that XML allows as they are (digits,
    // letters and the like), such as a formatted number.
    void Attribute(Name const& name, char const* ascii, unsigned long length);
    // Text content; a text of exactly one blank is written as "XML_SPACE_ENCODE".
    void Write(UString const& text);
    // Text content of `length` bytes of ASCII that XML allows as they are.
    void Write(char const* ascii, unsigned long length);
    void Comment(UString const& text);
    void NewLine();
    void Indent() { ++fIndentation; }
    void Unindent() { --fIndentation; }
    Mode GetCurrentMode() const { return fModes.back(); }

    // Pushes everything buffered to the stream and flushes it; throws -50 when the stream
    // failed at any point of the document, so a failed save never looks like a good one.
    void Finish();

private:
    static int OutputCallback(void* context, char const* buffer, int length);
    static int CloseCallback(void* context);
    void Check(int result) const;
    static void QuietError(void* context, char const* message, ...);
    void RestoreErrors();

    _xmlTextWriter* fWriter = nullptr;
    std::ostream* fStream;
    std::vector<Mode> fModes;
    int fIndentation = 0;
    bool fLineBreak = false;
    bool fStreamFailed = false;
    std::string fScratch;
    std::string fText; // UTF-8 of the text being written
    void* fSavedErrorContext = nullptr;
    void (*fSavedErrorHandler)(void*, char const*, ...) = nullptr;
};

} // namespace Zorbine
