/*
 * Cuts property text into tags, keys and unescaped text for readers that build their own values. A
 * reader calls beginDocument, then readValueTag and the call that suits the tag, and last
 * endDocument with the wrapped flag it got at the start. All calls share one cursor, p, which
 * moves forward only, and the first error text. Helpers return false on a fault, so a caller can
 * chain them and stop at the first failure.
 */
#include "IOKitWire/IOKitPropertyLexer.h"

#include <cstdlib>
#include <cstring>

bool IOKitPropertyLexer::fail(const std::string& why)
{
    if (fError.empty())
        fError = why;
    return false;
}

bool IOKitPropertyLexer::lookingAt(const char* s) const
{
    // The length is compared first, so memcmp never reads past the end of the text.
    const size_t n = std::strlen(s);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
}

bool IOKitPropertyLexer::consume(const char* s)
{
    if (!lookingAt(s))
        return false;
    p += std::strlen(s);
    return true;
}

void IOKitPropertyLexer::skipSpace()
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
}

// Searches from the cursor without moving it; null means that s does not occur in the rest of the
// text.
const char* IOKitPropertyLexer::findText(const char* s) const
{
    const size_t n = std::strlen(s);
    for (const char* q = p; q + n <= end; ++q)
        if (std::memcmp(q, s, n) == 0)
            return q;
    return nullptr;
}

void IOKitPropertyLexer::skipSpaceAndComments()
{
    for (;;)
    {
        skipSpace();
        if (!lookingAt("<!--"))
            return;
        const char* e = findText("-->");
        // A comment without its end mark takes up the rest of the text.
        p = e ? e + 3 : end;
    }
}

void IOKitPropertyLexer::skipProlog()
{
    for (;;)
    {
        // Comments go first because they also begin with "<!", and the search for a plain ">"
        // could stop inside one.
        skipSpaceAndComments();
        const char* e = nullptr;
        if (lookingAt("<?"))
            p = (e = findText("?>")) ? e + 2 : end;
        else if (lookingAt("<!"))
            p = (e = findText(">")) ? e + 1 : end;
        else
            return;
    }
}

bool IOKitPropertyLexer::closes(const char* close)
{
    // Space and comments stay skipped even when the closing tag is not there, so the next read
    // starts right at a tag.
    skipSpaceAndComments();
    return consume(close);
}

bool IOKitPropertyLexer::isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

// The name is appended to and the flags are only ever set, so t must be a fresh Tag. Attribute
// values are taken as they stand, without unescaping, and a name given twice keeps the later
// value.
bool IOKitPropertyLexer::readTag(Tag& t)
{
    if (p >= end || *p != '<')
        return fail("expected a tag");
    ++p;
    if (p < end && *p == '/')
    {
        t.closing = true;
        ++p;
    }
    while (p < end && isNameChar(*p))
        t.name += *p++;
    if (t.name.empty())
        return fail("bad tag name");
    for (;;)
    {
        skipSpace();
        if (p >= end)
            return fail("unterminated tag");
        if (*p == '>')
        {
            ++p;
            return true;
        }
        if (*p == '/' && p + 1 < end && p[1] == '>')
        {
            p += 2;
            t.empty = true;
            // Refuses a tag that is both closing and empty, such as </dict/>.
            return !t.closing || fail("bad closing tag");
        }
        std::string name;
        while (p < end && isNameChar(*p))
            name += *p++;
        skipSpace();
        // Also ends the loop on a stray character: it gives an empty name, and without this test
        // the cursor would not move.
        if (name.empty() || p >= end || *p != '=')
            return fail("bad attribute");
        ++p;
        skipSpace();
        if (p >= end || (*p != '"' && *p != '\''))
            return fail("bad attribute value");
        const char quote = *p++;
        std::string value;
        while (p < end && *p != quote)
            value += *p++;
        if (p >= end)
            return fail("unterminated attribute value");
        ++p;
        t.attrs[name] = value;
    }
}

// Writes one to four bytes by the size of c; the caller has already limited it to 0x10FFFF. For
// example 0xE9 becomes 0xC3 0xA9: the top bits, 3, go into the first byte and the low six, 0x29,
// into the second.
void IOKitPropertyLexer::appendUTF8(std::string& out, unsigned long c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IOKitPropertyLexer::readText(const std::string& name, std::string& out)
{
    // The closing tag must match exactly, with no space inside it. Everything before its first
    // occurrence is text, including any "<". The result is appended to out, and the cursor moves
    // only after all of it was unescaped.
    const std::string close = "</" + name + ">";
    const char* e = findText(close.c_str());
    if (!e)
        return fail("missing " + close);
    for (const char* q = p; q < e;)
    {
        if (*q != '&')
        {
            out += *q++;
            continue;
        }
        // The search stops at the closing tag, so an entity cannot borrow a semicolon from later
        // text.
        const char* semi = static_cast<const char*>(std::memchr(q, ';', static_cast<size_t>(e - q)));
        if (!semi)
            return fail("bad entity");
        const std::string ent(q + 1, semi);
        if (ent == "lt")
            out += '<';
        else if (ent == "gt")
            out += '>';
        else if (ent == "amp")
            out += '&';
        else if (ent == "quot")
            out += '"';
        else if (ent == "apos")
            out += '\'';
        else if (ent.size() > 1 && ent[0] == '#')
        {
            char* ee = nullptr;
            const unsigned long c = ent[1] == 'x' ? std::strtoul(ent.c_str() + 2, &ee, 16)
                                                  : std::strtoul(ent.c_str() + 1, &ee, 10);
            // ee must stand at the end of the entity, so trailing characters are refused. "&#65;"
            // and "&#x41;" both give "A", while "&#x;" reads as 0 and fails.
            if (!ee || *ee || c == 0 || c > 0x10FFFF)
                return fail("bad character reference");
            appendUTF8(out, c);
        }
        else
            return fail("unknown entity");
        q = semi + 1;
    }
    p = e + close.size();
    return true;
}

std::string IOKitPropertyLexer::numberText(const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t\r\n");
    const size_t b = text.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string("0") : text.substr(a, b - a + 1);
}

bool IOKitPropertyLexer::parseID(const std::string& text, long& id)
{
    char* e = nullptr;
    id = std::strtol(text.c_str(), &e, 10);
    // Empty text passes with id 0, so a caller that needs a real ID must test for emptiness
    // itself.
    return e && !*e;
}

bool IOKitPropertyLexer::integerBits(const Tag& t, unsigned int& bits)
{
    const auto sz = t.attrs.find("size");
    if (sz == t.attrs.end())
    {
        bits = 64;
        return true;
    }
    const std::string& text = sz->second;
    // At most two digits reach stoul, so it cannot throw. "08" gives 8, while "65" and "0" pass
    // here and fail the range test below. bits is left alone on failure.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned int n = static_cast<unsigned int>(std::stoul(text));
    if (n == 0 || n > 64)
        return false;
    bits = n;
    return true;
}

bool IOKitPropertyLexer::beginDocument(bool& wrapped)
{
    skipProlog();
    wrapped = false;
    if (!lookingAt("<plist"))
        return true;
    Tag t;
    if (!readTag(t))
        return false;
    if (t.empty)
        return fail("empty plist");
    wrapped = true;
    return true;
}

bool IOKitPropertyLexer::endDocument(bool wrapped)
{
    // Comments and space may follow the value, both before and after </plist>.
    skipSpaceAndComments();
    if (wrapped)
    {
        if (!consume("</plist>"))
            return fail("missing </plist>");
        skipSpaceAndComments();
    }
    return p == end || fail("text after the top-level object");
}

bool IOKitPropertyLexer::readValueTag(Tag& t)
{
    skipSpaceAndComments();
    if (!readTag(t))
        return false;
    return !t.closing || fail("unexpected </" + t.name + ">");
}

bool IOKitPropertyLexer::readKey(std::string& key)
{
    Tag k;
    // Does not skip leading space, so the caller runs closes first. <key/> leaves key as it was. A
    // more exact reason from readTag or readText wins over this one, because fail keeps the first.
    if (!readTag(k) || k.closing || k.name != "key" || (!k.empty && !readText("key", key)))
        return fail("expected <key> in dict");
    return true;
}

bool IOKitPropertyLexer::readBoolean(const Tag& t, bool& value)
{
    // Any name but "true" counts as false, so the caller must have checked the name. In the long
    // form the closing tag must follow at once.
    value = t.name == "true";
    if (!t.empty && !consume(value ? "</true>" : "</false>"))
        return fail("bad boolean");
    return true;
}

bool IOKitPropertyLexer::reference(const Tag& t, const std::string*& idText)
{
    auto it = t.attrs.find("IDREF");
    // Points into t's own attributes, so it is valid only while t lives and they stay unchanged.
    idText = it == t.attrs.end() ? nullptr : &it->second;
    return !idText || t.empty || fail("a reference must be an empty element");
}
