#include "IOKitWire/IOKitPropertyText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>

namespace
{
using Node = IOKitPropertyNode;

uint64_t MaskFor(unsigned int bits)
{
    return bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
}

// Values in a tree, counted the way a copy of it would be made.
size_t CountNodes(const Node& n)
{
    size_t c = 1;
    for (const auto& e : n.entries)
        c += CountNodes(e.second);
    for (const auto& i : n.items)
        c += CountNodes(i);
    return c;
}

class Reader
{
public:
    Reader(const char* text, size_t size) : p(text), end(text + size) {}

    bool document(Node& out)
    {
        skipProlog();
        bool wrapped = false;
        if (lookingAt("<plist"))
        {
            Tag t;
            if (!readTag(t))
                return false;
            if (t.empty)
                return fail("empty plist");
            wrapped = true;
        }
        if (!value(out, 0))
            return false;
        skipSpaceAndComments();
        if (wrapped)
        {
            if (!consume("</plist>"))
                return fail("missing </plist>");
            skipSpaceAndComments();
        }
        if (p != end)
            return fail("text after the top-level object");
        return true;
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
    std::map<long, Node> ids;
    size_t made = 0; // values made so far, copies included

    bool fail(const std::string& why)
    {
        if (error.empty())
            error = why;
        return false;
    }

    bool count(size_t n)
    {
        made += n;
        return made <= kIOKitPropertyMaxNodes || fail("too many values");
    }

    bool lookingAt(const char* s) const
    {
        const size_t n = std::strlen(s);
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
    const char* findText(const char* s) const
    {
        const size_t n = std::strlen(s);
        for (const char* q = p; q + n <= end; ++q)
            if (std::memcmp(q, s, n) == 0)
                return q;
        return nullptr;
    }
    void skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();
            if (!lookingAt("<!--"))
                return;
            const char* e = findText("-->");
            p = e ? e + 3 : end;
        }
    }
    void skipProlog()
    {
        for (;;)
        {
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

    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == ':' || c == '.';
    }

    bool readTag(Tag& t)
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
                return !t.closing || fail("bad closing tag");
            }
            std::string name;
            while (p < end && isNameChar(*p))
                name += *p++;
            skipSpace();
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

    // Text up to the closing tag of name, unescaped.
    bool readText(const std::string& name, std::string& out)
    {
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

    static bool parseNumber(const std::string& text, unsigned int bits, uint64_t& out)
    {
        const size_t a = text.find_first_not_of(" \t\r\n");
        const size_t b = text.find_last_not_of(" \t\r\n");
        const std::string v = a == std::string::npos ? std::string("0") : text.substr(a, b - a + 1);
        errno = 0;
        char* e = nullptr;
        const uint64_t n = v[0] == '-' ? static_cast<uint64_t>(std::strtoll(v.c_str(), &e, 0))
                                       : std::strtoull(v.c_str(), &e, 0);
        if (errno != 0 || !e || *e != '\0')
            return false;
        out = n & MaskFor(bits);
        return true;
    }

    // Keeps a copy of the element under its ID, when it has one.
    bool remember(const Tag& t, const Node& n)
    {
        auto it = t.attrs.find("ID");
        if (it == t.attrs.end())
            return true;
        char* e = nullptr;
        const long id = std::strtol(it->second.c_str(), &e, 10);
        if (!e || *e || it->second.empty() || ids.count(id))
            return fail("bad or repeated ID");
        ids.emplace(id, n);
        return true;
    }

    bool value(Node& out, int depth)
    {
        if (depth > kIOKitPropertyMaxDepth)
            return fail("nesting too deep");
        if (!count(1))
            return false;
        skipSpaceAndComments();
        Tag t;
        if (!readTag(t))
            return false;
        if (t.closing)
            return fail("unexpected </" + t.name + ">");
        if (auto ref = t.attrs.find("IDREF"); ref != t.attrs.end())
        {
            if (!t.empty)
                return fail("a reference must be an empty element");
            char* e = nullptr;
            const long id = std::strtol(ref->second.c_str(), &e, 10);
            auto it = ids.find(id);
            if (!e || *e || ref->second.empty() || it == ids.end())
                return fail("reference to an unknown ID");
            if (!count(CountNodes(it->second) - 1))
                return false;
            out = it->second;
            return true;
        }
        out = Node();
        if (t.name == "dict")
        {
            out.kind = Node::kDictionary;
            return dictionary(t, out, depth) && remember(t, out);
        }
        if (t.name == "array" || t.name == "set")
        {
            out.kind = t.name == "array" ? Node::kArray : Node::kSet;
            return list(t, out, depth) && remember(t, out);
        }
        if (t.name == "true" || t.name == "false")
        {
            if (!t.empty && !consume(t.name == "true" ? "</true>" : "</false>"))
                return fail("bad boolean");
            out.kind = Node::kBoolean;
            out.boolean = t.name == "true";
            return true;
        }
        std::string text;
        if (!t.empty && !readText(t.name, text))
            return false;
        if (t.name == "string")
        {
            out.kind = Node::kString;
            out.bytes = std::move(text);
            return remember(t, out);
        }
        if (t.name == "integer")
        {
            unsigned long bits = 64;
            if (auto sz = t.attrs.find("size"); sz != t.attrs.end())
                bits = std::strtoul(sz->second.c_str(), nullptr, 10);
            if (bits == 0 || bits > 64)
                return fail("bad integer size");
            out.kind = Node::kNumber;
            out.numberBits = static_cast<unsigned int>(bits);
            if (!parseNumber(text, out.numberBits, out.number))
                return fail("bad integer");
            return remember(t, out);
        }
        if (t.name == "data")
        {
            out.kind = Node::kData;
            if (!decodeBase64(text, out.bytes))
                return fail("bad data");
            return remember(t, out);
        }
        return fail("unknown element <" + t.name + ">");
    }

    bool dictionary(const Tag& t, Node& out, int depth)
    {
        if (t.empty)
            return true;
        for (;;)
        {
            skipSpaceAndComments();
            if (consume("</dict>"))
                return true;
            Tag k;
            std::string key;
            if (!readTag(k) || k.closing || k.name != "key" || (!k.empty && !readText("key", key)))
                return fail("expected <key> in dict");
            Node v;
            if (!value(v, depth + 1))
                return false;
            // A key given twice keeps its place and takes the later value, as in the kernel.
            bool replaced = false;
            for (auto& e : out.entries)
                if (e.first == key)
                {
                    e.second = std::move(v);
                    replaced = true;
                    break;
                }
            if (!replaced)
                out.entries.emplace_back(std::move(key), std::move(v));
        }
    }

    bool list(const Tag& t, Node& out, int depth)
    {
        if (t.empty)
            return true;
        const std::string close = "</" + t.name + ">";
        for (;;)
        {
            skipSpaceAndComments();
            if (consume(close.c_str()))
                return true;
            if (p >= end)
                return fail("missing " + close);
            Node v;
            if (!value(v, depth + 1))
                return false;
            out.items.push_back(std::move(v));
        }
    }
};

void AppendEscaped(std::string& out, const std::string& s)
{
    for (char c : s)
    {
        switch (c)
        {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
            break;
        }
    }
}

void AppendBase64(std::string& out, const std::string& bytes)
{
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    for (; i + 2 < n; i += 3)
    {
        const unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < n)
    {
        unsigned v = b[i] << 16;
        if (i + 1 < n)
            v |= b[i + 1] << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
}

bool Write(const Node& n, std::string& out, int depth)
{
    if (depth > kIOKitPropertyMaxDepth)
        return false;
    switch (n.kind)
    {
    case Node::kDictionary:
        out += "<dict>";
        for (const auto& e : n.entries)
        {
            out += "<key>";
            AppendEscaped(out, e.first);
            out += "</key>";
            if (!Write(e.second, out, depth + 1))
                return false;
        }
        out += "</dict>";
        return true;
    case Node::kArray:
    case Node::kSet:
    {
        const char* tag = n.kind == Node::kArray ? "array" : "set";
        out += '<';
        out += tag;
        out += '>';
        for (const auto& item : n.items)
            if (!Write(item, out, depth + 1))
                return false;
        out += "</";
        out += tag;
        out += '>';
        return true;
    }
    case Node::kString:
        out += "<string>";
        AppendEscaped(out, n.bytes);
        out += "</string>";
        return true;
    case Node::kNumber:
    {
        if (n.numberBits == 0 || n.numberBits > 64)
            return false;
        char buf[64];
        std::snprintf(buf, sizeof buf, "<integer size=\"%u\">0x%llx</integer>", n.numberBits,
                      static_cast<unsigned long long>(n.number & MaskFor(n.numberBits)));
        out += buf;
        return true;
    }
    case Node::kData:
        out += "<data>";
        AppendBase64(out, n.bytes);
        out += "</data>";
        return true;
    case Node::kBoolean:
        out += n.boolean ? "<true/>" : "<false/>";
        return true;
    }
    return false;
}
} // namespace

bool IOKitPropertyNodeFromText(const std::string& text, IOKitPropertyNode& out, std::string* error)
{
    // Text ends at the first NUL, if any.
    const size_t size = std::min(text.size(), std::strlen(text.c_str()));
    Reader reader(text.data(), size);
    IOKitPropertyNode n;
    if (!reader.document(n))
    {
        if (error)
            *error = reader.error.empty() ? "unreadable text" : reader.error;
        return false;
    }
    out = std::move(n);
    return true;
}

std::string IOKitPropertyNodeToText(const IOKitPropertyNode& node)
{
    std::string text;
    if (!Write(node, text, 0))
        return std::string();
    return text;
}
