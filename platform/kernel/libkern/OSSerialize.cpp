// The XML writer and reader of kernel objects.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "libkern/OSContainers.h"

// ---- OSSerialize

OSDefineMetaClassAndStructors(OSSerialize, OSObject)

OSSerialize* OSSerialize::withCapacity(unsigned int capacity)
{
    OSSerialize* s = new OSSerialize;
    if (!s->initWithCapacity(capacity))
    {
        s->release();
        return nullptr;
    }
    return s;
}

bool OSSerialize::initWithCapacity(unsigned int capacity)
{
    if (!OSObject::init())
        return false;
    fText.reserve(capacity);
    fNextID = 0;
    return true;
}

void OSSerialize::clearText()
{
    fText.clear();
    fIDs.clear();
    fNextID = 0;
}

bool OSSerialize::previouslySerialized(const OSMetaClassBase* o)
{
    auto it = fIDs.find(o);
    if (it != fIDs.end())
    {
        char buf[48];
        std::snprintf(buf, sizeof buf, "<reference IDREF=\"%u\"/>", it->second);
        fText += buf;
        return true;
    }
    fIDs.emplace(o, fNextID++);
    return false;
}

bool OSSerialize::addXMLStartTag(const OSMetaClassBase* o, const char* tagString)
{
    if (!tagString)
        return false;
    fText += '<';
    fText += tagString;
    auto it = fIDs.find(o);
    if (it != fIDs.end())
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, " ID=\"%u\"", it->second);
        fText += buf;
    }
    fText += '>';
    return true;
}

bool OSSerialize::addXMLEndTag(const char* tagString)
{
    if (!tagString)
        return false;
    fText += "</";
    fText += tagString;
    fText += '>';
    return true;
}

bool OSSerialize::addChar(char c)
{
    fText += c;
    return true;
}

bool OSSerialize::addString(const char* s)
{
    if (!s)
        return false;
    fText += s;
    return true;
}

bool OSSerialize::addEscapedString(const char* s, size_t length)
{
    if (!s && length)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        switch (s[i])
        {
        case '<':
            fText += "&lt;";
            break;
        case '>':
            fText += "&gt;";
            break;
        case '&':
            fText += "&amp;";
            break;
        case '"':
            fText += "&quot;";
            break;
        default:
            fText += s[i];
            break;
        }
    }
    return true;
}

// ---- OSUnserializeXML

namespace
{
const int kMaxDepth = 128;

class XMLReader
{
public:
    XMLReader(const char* text, size_t size) : p(text), end(text + size) {}
    ~XMLReader()
    {
        for (auto& idObj : ids)
            idObj.second->release();
    }

    OSObject* parseDocument()
    {
        skipProlog();
        bool wrapped = false;
        if (lookingAt("<plist"))
        {
            Tag t;
            if (!readTag(t))
                return nullptr;
            if (!t.empty)
                wrapped = true;
            else
                return fail("empty plist");
        }
        OSObject* o = parseValue(0);
        if (!o)
            return nullptr;
        skipSpaceAndComments();
        if (wrapped)
        {
            if (!consume("</plist>"))
            {
                o->release();
                return fail("missing </plist>");
            }
            skipSpaceAndComments();
        }
        if (p != end && *p != '\0')
        {
            o->release();
            return fail("text after the top-level object");
        }
        return o;
    }

    std::string error;

private:
    struct Tag
    {
        std::string name;
        std::map<std::string, std::string> attrs;
        bool empty = false;   // <name/>
        bool closing = false; // </name>
    };

    const char* p;
    const char* end;
    std::map<long, OSObject*> ids; // each retained once by the table

    OSObject* fail(const std::string& why)
    {
        if (error.empty())
            error = why;
        return nullptr;
    }

    bool lookingAt(const char* s) const
    {
        size_t n = std::strlen(s);
        return static_cast<size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
    }
    bool consume(const char* s)
    {
        if (!lookingAt(s))
            return false;
        p += std::strlen(s);
        return true;
    }
    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    void skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();
            if (lookingAt("<!--"))
            {
                const char* e = findText("-->");
                p = e ? e + 3 : end;
                continue;
            }
            return;
        }
    }
    const char* findText(const char* s) const
    {
        size_t n = std::strlen(s);
        for (const char* q = p; q + n <= end; ++q)
            if (std::memcmp(q, s, n) == 0)
                return q;
        return nullptr;
    }
    void skipProlog()
    {
        for (;;)
        {
            skipSpaceAndComments();
            if (lookingAt("<?"))
            {
                const char* e = findText("?>");
                p = e ? e + 2 : end;
            }
            else if (lookingAt("<!"))
            {
                const char* e = findText(">");
                p = e ? e + 1 : end;
            }
            else
                return;
        }
    }

    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == ':' || c == '.';
    }

    bool readTag(Tag& t)
    {
        if (p >= end || *p != '<')
            return fail("expected a tag") != nullptr;
        ++p;
        if (p < end && *p == '/')
        {
            t.closing = true;
            ++p;
        }
        while (p < end && isNameChar(*p))
            t.name += *p++;
        if (t.name.empty())
            return fail("bad tag name") != nullptr;
        for (;;)
        {
            skipSpace();
            if (p >= end)
                return fail("unterminated tag") != nullptr;
            if (*p == '>')
            {
                ++p;
                return true;
            }
            if (*p == '/' && p + 1 < end && p[1] == '>')
            {
                p += 2;
                t.empty = true;
                return !t.closing || fail("bad closing tag") != nullptr;
            }
            std::string an;
            while (p < end && isNameChar(*p))
                an += *p++;
            skipSpace();
            if (an.empty() || p >= end || *p != '=')
                return fail("bad attribute") != nullptr;
            ++p;
            skipSpace();
            if (p >= end || (*p != '"' && *p != '\''))
                return fail("bad attribute value") != nullptr;
            char q = *p++;
            std::string av;
            while (p < end && *p != q)
                av += *p++;
            if (p >= end)
                return fail("unterminated attribute value") != nullptr;
            ++p;
            t.attrs[an] = av;
        }
    }

    // Text up to the closing tag of name, unescaped.
    bool readText(const std::string& name, std::string& out)
    {
        std::string close = "</" + name + ">";
        const char* e = findText(close.c_str());
        if (!e)
            return fail("missing " + close) != nullptr;
        for (const char* q = p; q < e;)
        {
            if (*q != '&')
            {
                out += *q++;
                continue;
            }
            const char* semi = static_cast<const char*>(std::memchr(q, ';', static_cast<size_t>(e - q)));
            if (!semi)
                return fail("bad entity") != nullptr;
            std::string ent(q + 1, semi);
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
                unsigned long c = ent[1] == 'x' ? std::strtoul(ent.c_str() + 2, &ee, 16)
                                                : std::strtoul(ent.c_str() + 1, &ee, 10);
                if (!ee || *ee || c == 0 || c > 0x10FFFF)
                    return fail("bad character reference") != nullptr;
                appendUTF8(out, c);
            }
            else
                return fail("unknown entity") != nullptr;
            q = semi + 1;
        }
        p = e + close.size();
        return true;
    }

    static void appendUTF8(std::string& out, unsigned long c)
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

    static bool decodeBase64(const std::string& in, std::string& out)
    {
        unsigned int acc = 0;
        int bits = 0;
        int pad = 0;
        for (char c : in)
        {
            int v;
            if (c >= 'A' && c <= 'Z')
                v = c - 'A';
            else if (c >= 'a' && c <= 'z')
                v = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                v = c - '0' + 52;
            else if (c == '+')
                v = 62;
            else if (c == '/')
                v = 63;
            else if (c == '=')
            {
                ++pad;
                continue;
            }
            else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
                continue;
            else
                return false;
            if (pad)
                return false; // data after padding
            acc = (acc << 6) | static_cast<unsigned>(v);
            bits += 6;
            if (bits >= 8)
            {
                bits -= 8;
                out += static_cast<char>((acc >> bits) & 0xFF);
            }
        }
        return pad <= 2;
    }

    OSObject* remember(const Tag& t, OSObject* o)
    {
        auto it = t.attrs.find("ID");
        if (it != t.attrs.end() && o)
        {
            char* e = nullptr;
            long id = std::strtol(it->second.c_str(), &e, 10);
            if (!e || *e || ids.count(id))
            {
                o->release();
                return fail("bad or repeated ID");
            }
            o->retain();
            ids[id] = o;
        }
        return o;
    }

    OSObject* parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        skipSpaceAndComments();
        Tag t;
        if (!readTag(t))
            return nullptr;
        if (t.closing)
            return fail("unexpected </" + t.name + ">");
        auto idref = t.attrs.find("IDREF");
        if (idref != t.attrs.end())
        {
            if (!t.empty)
                return fail("a reference must be an empty element");
            char* e = nullptr;
            long id = std::strtol(idref->second.c_str(), &e, 10);
            auto it = ids.find(id);
            if (!e || *e || it == ids.end())
                return fail("reference to an unknown ID");
            it->second->retain();
            return it->second;
        }
        if (t.name == "dict")
            return remember(t, parseDict(t, depth));
        if (t.name == "array")
            return remember(t, parseList<OSArray>(t, depth));
        if (t.name == "set")
            return remember(t, parseList<OSSet>(t, depth));
        if (t.name == "true" || t.name == "false")
        {
            if (!t.empty && !consume(t.name == "true" ? "</true>" : "</false>"))
                return fail("bad boolean");
            OSObject* b = OSBoolean::withBoolean(t.name == "true");
            b->retain();
            return b;
        }
        std::string text;
        if (!t.empty && !readText(t.name, text))
            return nullptr;
        if (t.name == "string")
            return remember(t, OSString::withCString(text.c_str()));
        if (t.name == "integer")
        {
            unsigned int bits = 64;
            auto sz = t.attrs.find("size");
            if (sz != t.attrs.end())
                bits = static_cast<unsigned int>(std::strtoul(sz->second.c_str(), nullptr, 10));
            if (bits == 0 || bits > 64)
                return fail("bad integer size");
            size_t a = text.find_first_not_of(" \t\r\n");
            size_t b = text.find_last_not_of(" \t\r\n");
            std::string v = a == std::string::npos ? std::string("0") : text.substr(a, b - a + 1);
            OSNumber* n = OSNumber::withNumber(v.c_str(), bits);
            return n ? remember(t, n) : fail("bad integer");
        }
        if (t.name == "data")
        {
            std::string bytes;
            if (!decodeBase64(text, bytes))
                return fail("bad data");
            return remember(t, OSData::withBytes(bytes.data(), static_cast<unsigned int>(bytes.size())));
        }
        return fail("unknown element <" + t.name + ">");
    }

    OSObject* parseDict(const Tag& t, int depth)
    {
        OSDictionary* d = OSDictionary::withCapacity(4);
        if (t.empty)
            return d;
        for (;;)
        {
            skipSpaceAndComments();
            if (consume("</dict>"))
                return d;
            Tag k;
            std::string key;
            if (!readTag(k) || k.closing || k.name != "key" || (!k.empty && !readText("key", key)))
            {
                d->release();
                return fail("expected <key> in dict");
            }
            OSObject* v = parseValue(depth + 1);
            if (!v)
            {
                d->release();
                return nullptr;
            }
            d->setObject(key.c_str(), v);
            v->release();
        }
    }

    template <class C> OSObject* parseList(const Tag& t, int depth)
    {
        C* c = C::withCapacity(4);
        if (t.empty)
            return c;
        std::string close = "</" + t.name + ">";
        for (;;)
        {
            skipSpaceAndComments();
            if (consume(close.c_str()))
                return c;
            if (p >= end)
            {
                c->release();
                return fail("missing " + close);
            }
            OSObject* v = parseValue(depth + 1);
            if (!v)
            {
                c->release();
                return nullptr;
            }
            c->setObject(v);
            v->release();
        }
    }
};
} // namespace

OSObject* OSUnserializeXML(const char* buffer, size_t bufferSize, OSString** errorString)
{
    if (errorString)
        *errorString = nullptr;
    if (!buffer)
    {
        if (errorString)
            *errorString = OSString::withCString("no text");
        return nullptr;
    }
    // Text ends at the first NUL, if any.
    const void* nul = std::memchr(buffer, '\0', bufferSize);
    size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : bufferSize;
    XMLReader reader(buffer, size);
    OSObject* o = reader.parseDocument();
    if (!o && errorString)
        *errorString = OSString::withCString(reader.error.empty() ? "unreadable text" : reader.error.c_str());
    return o;
}

OSObject* OSUnserializeXML(const char* buffer, OSString** errorString)
{
    return OSUnserializeXML(buffer, buffer ? std::strlen(buffer) : 0, errorString);
}
