/*
 * Converts property text to a tree of plain nodes and back. Reader descends through the text by
 * recursion: value reads one element and calls dictionary or list, which call value again for
 * their contents. Finished elements with an ID are copied into a table, from which later
 * references are filled. Write goes the other way and spells out every value in full, without IDs
 * or a plist wrapper. Both directions limit the nesting depth, and reading also limits the number
 * of values.
 */
#include "IOKitWire/IOKitPropertyText.h"

#include "IOKitWire/Base64.h"
#include "IOKitWire/IOKitPropertyLexer.h"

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
    // Shifting a 64-bit value by 64 is undefined, so the full width has its own case. 8 bits give
    // 0xFF.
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

// Builds the plain tree; the tokens are read by the shared lexer.
class Reader
{
public:
    // The lexer keeps pointers into text, which must outlive the Reader.
    Reader(const char* text, size_t size) : lex(text, size) {}

    bool document(Node& out)
    {
        bool wrapped = false;
        // On failure out may hold part of a tree, so the caller passes a temporary.
        return lex.beginDocument(wrapped) && value(out, 0) && lex.endDocument(wrapped);
    }

    const std::string& error() const { return lex.error(); }

private:
    using Tag = IOKitPropertyLexer::Tag;

    IOKitPropertyLexer lex;
    // Holds complete copies, so later changes to the tree do not reach them.
    std::map<long, Node> ids;
    size_t made = 0; // values made so far, copies included

    bool fail(const std::string& why) { return lex.fail(why); }

    bool count(size_t n)
    {
        // The total is never lowered, so values replaced by a repeated key still count.
        made += n;
        return made <= kIOKitPropertyMaxNodes || fail("too many values");
    }

    static bool parseNumber(const std::string& text, unsigned int bits, uint64_t& out)
    {
        const std::string v = IOKitPropertyLexer::numberText(text);
        // The conversions set errno on overflow but do not clear it, so an old error would look
        // like a new one.
        errno = 0;
        char* e = nullptr;
        // Base 0 takes the form from the prefix: "0x1F" is 31 and "010" is 8. Negative text goes
        // through the signed conversion, so a value below the 64-bit signed range is refused.
        const uint64_t n = v[0] == '-' ? static_cast<uint64_t>(std::strtoll(v.c_str(), &e, 0))
                                       : std::strtoull(v.c_str(), &e, 0);
        if (errno != 0 || !e || *e != '\0')
            return false;
        // Wider values are cut to the low bits, not refused: with 8 bits, -1 becomes 255 and 300
        // becomes 44.
        out = n & MaskFor(bits);
        return true;
    }

    // Keeps a copy of the element under its ID, when it has one.
    bool remember(const Tag& t, const Node& n)
    {
        auto it = t.attrs.find("ID");
        if (it == t.attrs.end())
            return true;
        long id = 0;
        if (!IOKitPropertyLexer::parseID(it->second, id) || it->second.empty() || ids.count(id))
            return fail("bad or repeated ID");
        ids.emplace(id, n);
        return true;
    }

    // Reads one element of any kind into out, counting it before its tag is read. depth is 0 for
    // the top element and grows by one for each container around it.
    bool value(Node& out, int depth)
    {
        if (depth > kIOKitPropertyMaxDepth)
            return fail("nesting too deep");
        if (!count(1))
            return false;
        Tag t;
        const std::string* ref = nullptr;
        if (!lex.readValueTag(t) || !lex.reference(t, ref))
            return false;
        if (ref)
        {
            long id = 0;
            auto it = IOKitPropertyLexer::parseID(*ref, id) && !ref->empty() ? ids.find(id) : ids.end();
            if (it == ids.end())
                return fail("reference to an unknown ID");
            // The element itself was counted on entry, hence the -1: a reference to an array of
            // three strings adds 3 more. Counting comes before the copy, so a tree over the limit
            // is never copied. This stops short texts from growing without bound through
            // references to references.
            if (!count(CountNodes(it->second) - 1))
                return false;
            out = it->second;
            return true;
        }
        out = Node();
        if (t.name == "dict")
        {
            out.kind = Node::kDictionary;
            // Remembered only once its contents are read, so a reference inside a container to
            // that same container finds no ID and fails; the tree cannot contain itself.
            return dictionary(t, out, depth) && remember(t, out);
        }
        if (t.name == "array" || t.name == "set")
        {
            out.kind = t.name == "array" ? Node::kArray : Node::kSet;
            return list(t, out, depth) && remember(t, out);
        }
        if (t.name == "true" || t.name == "false")
        {
            out.kind = Node::kBoolean;
            return lex.readBoolean(t, out.boolean);
        }
        std::string text;
        // The empty form leaves text blank, which gives an empty string, empty data or the number
        // 0. An unknown element is read here too before it is refused below.
        if (!t.empty && !lex.readText(t.name, text))
            return false;
        if (t.name == "string")
        {
            out.kind = Node::kString;
            out.bytes = std::move(text);
            return remember(t, out);
        }
        if (t.name == "integer")
        {
            out.kind = Node::kNumber;
            if (!IOKitPropertyLexer::integerBits(t, out.numberBits))
                return fail("bad integer size");
            if (!parseNumber(text, out.numberBits, out.number))
                return fail("bad integer");
            return remember(t, out);
        }
        if (t.name == "data")
        {
            out.kind = Node::kData;
            if (!Base64::Decode(text, out.bytes))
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
            // Tested before each key, so <dict></dict> is a valid empty dictionary. If the text
            // ends early, readKey fails and ends the loop.
            if (lex.closes("</dict>"))
                return true;
            std::string key;
            Node v;
            if (!lex.readKey(key) || !value(v, depth + 1))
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
            if (lex.closes(close.c_str()))
                return true;
            // Without this test, value would report only that a tag was expected, not which
            // closing tag is missing.
            if (lex.atEnd())
                return fail("missing " + close);
            Node v;
            if (!value(v, depth + 1))
                return false;
            out.items.push_back(std::move(v));
        }
    }
};

// Replaces the characters that could be taken for markup; readText turns each of them back.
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

// Appends as it goes, so after a false return out holds a partial text that the caller must drop.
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
        // The longest text, with size 64 and sixteen hex digits, takes 47 characters and the final
        // NUL.
        char buf[64];
        // Only the low numberBits bits are written: 0x1FF with 8 bits becomes 0xff. The 0x prefix
        // lets parseNumber read it back as hexadecimal.
        std::snprintf(buf, sizeof buf, "<integer size=\"%u\">0x%llx</integer>", n.numberBits,
                      static_cast<unsigned long long>(n.number & MaskFor(n.numberBits)));
        out += buf;
        return true;
    }
    case Node::kData:
        out += "<data>";
        out += Base64::Encode(n.bytes.data(), n.bytes.size());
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
    // Reading into a local node leaves the caller's out unchanged on failure.
    IOKitPropertyNode n;
    if (!reader.document(n))
    {
        if (error)
            *error = reader.error().empty() ? "unreadable text" : reader.error();
        return false;
    }
    out = std::move(n);
    return true;
}

std::string IOKitPropertyNodeToText(const IOKitPropertyNode& node)
{
    std::string text;
    // An empty result can only mean failure, since every kind of node writes at least its tags.
    if (!Write(node, text, 0))
        return std::string();
    return text;
}
