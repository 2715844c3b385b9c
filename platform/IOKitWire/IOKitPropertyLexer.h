// The tokens of serialised property text, shared by every reader of it: the kernel's reader
// (which builds kernel objects) and the plain-tree reader (which builds copies). A reader keeps
// only its own value building; tags, text with entities, base64 data, comments, the prolog and
// the <plist> wrapper are read here, with one error reason for the first fault met.
// Standard types only.
#pragma once

#include <cstddef>
#include <map>
#include <string>

class IOKitPropertyLexer
{
public:
    struct Tag
    {
        std::string name;
        std::map<std::string, std::string> attrs;
        bool empty = false;   // <name/>
        bool closing = false; // </name>
    };

    // The text ends at text + size (a caller stops it at the first NUL, if any).
    IOKitPropertyLexer(const char* text, size_t size) : p(text), end(text + size) {}

    // Keeps the first reason given; always false.
    bool fail(const std::string& why);
    const std::string& error() const { return fError; }

    bool atEnd() const { return p >= end; }
    // Skips space and comments, then consumes close when it comes next.
    bool closes(const char* close);
    // Text up to the closing tag of name, unescaped; the closing tag is consumed.
    bool readText(const std::string& name, std::string& out);

    // The prolog and an optional <plist> opening tag; wrapped tells whether one was read.
    bool beginDocument(bool& wrapped);
    // The </plist> of a wrapped document and the end of the text after the top-level object.
    bool endDocument(bool wrapped);
    // The opening tag of a value, after space and comments; a closing tag is refused.
    bool readValueTag(Tag& t);
    // A dictionary's <key>text</key> (or <key/>).
    bool readKey(std::string& key);
    // The rest of <true> or <false> (nothing for the empty form).
    bool readBoolean(const Tag& t, bool& value);
    // *idText is the IDREF value when the tag is a reference (which must be empty), else null.
    bool reference(const Tag& t, const std::string*& idText);

    // The text of an <integer> without surrounding space; "0" when blank.
    static std::string numberText(const std::string& text);
    // A decimal ID or IDREF value, all of it read (blank reads as 0).
    static bool parseID(const std::string& text, long& id);
    // The bit count of an <integer>'s size attribute: 1 to 64 in decimal digits only; 64 when the
    // tag has none. False (nothing read) on anything else.
    static bool integerBits(const Tag& t, unsigned int& bits);

private:
    bool lookingAt(const char* s) const;
    bool consume(const char* s);
    const char* findText(const char* s) const;
    void skipSpace();
    void skipSpaceAndComments();
    void skipProlog();
    // One tag with its attributes.
    bool readTag(Tag& t);
    static bool isNameChar(char c);
    static void appendUTF8(std::string& out, unsigned long c);

    const char* p;
    const char* end;
    std::string fError;
};
