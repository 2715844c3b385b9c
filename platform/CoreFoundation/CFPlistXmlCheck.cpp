// Strict structural check of an XML property list before it is parsed into values: the parser
// behind it tolerates damage (a key without a value, letters in an integer, stray elements) and
// would turn it into wrong values instead of an error.
#include "CFPlistXmlCheck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cfpriv
{
namespace
{

// Decides whether an XML property list has a valid structure, without creating any values.
// CheckXmlPlist parses the bytes into a libxml2 tree, checks the plist root and its single child,
// and lets CheckValue descend through dictionaries and arrays to the leaf elements, whose text is
// tested according to their kind. The first problem found ends the walk: the reason is written to
// why and false is passed up through the levels.
constexpr int kMaxDepth = 512;

bool Named(const xmlNode* n, const char* name)
{
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

bool IsTextNode(const xmlNode* n)
{
    return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
}

// Comments and other non-text nodes pass as blank, so Children skips them.
bool IsBlank(const xmlNode* n)
{
    if (!IsTextNode(n))
        return true;
    for (const xmlChar* c = n->content; c && *c; ++c)
        if (!std::strchr(" \t\r\n", *c))
            return false;
    return true;
}

// Element children only; false when non-blank text stands between them.
bool Children(const xmlNode* n, std::vector<const xmlNode*>& out)
{
    for (const xmlNode* c = n->children; c; c = c->next)
    {
        if (c->type == XML_ELEMENT_NODE)
            out.push_back(c);
        else if (!IsBlank(c))
            return false;
    }
    return true;
}

// The text of a leaf element; false when it has element children.
bool LeafText(const xmlNode* n, std::string& text)
{
    for (const xmlNode* c = n->children; c; c = c->next)
    {
        if (c->type == XML_ELEMENT_NODE)
            return false;
        if (IsTextNode(c) && c->content)
            text += reinterpret_cast<const char*>(c->content);
    }
    return true;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Accepts an optional sign, then decimal digits or 0x with hex digits, with or without white space
// around them: -0x1F passes, while 0x alone, 12a and an empty text do not.
bool ValidInteger(const std::string& raw)
{
    std::string t = Trim(raw);
    if (t.empty())
        return false;
    const char* p = t.c_str();
    if (*p == '-' || *p == '+')
        ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        base = 16;
        p += 2;
    }
    if (!*p)
        return false;
    for (const char* q = p; *q; ++q)
        if (base == 10 ? !(*q >= '0' && *q <= '9') : !std::isxdigit(static_cast<unsigned char>(*q)))
            return false;
    // Values are held as signed 64-bit numbers; larger ones would come back wrong, so they are refused.
    errno = 0;
    // Only errno matters here: 9223372036854775807 passes, one more sets ERANGE. It is cleared
    // first because a successful call leaves an old value standing.
    std::strtoll(t.c_str(), nullptr, base);
    return errno != ERANGE;
}

bool ValidReal(const std::string& raw)
{
    std::string t = Trim(raw);
    if (t.empty())
        return false;
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    // A number followed by anything else leaves end short of the terminator, so 1.5 passes and
    // 1.5x fails.
    return end && *end == 0;
}

// White space may stand anywhere and is not counted; padding is. QQ== counts 4 and passes, QQ=
// counts 3 and fails, and an empty text passes with 0.
bool ValidBase64(const std::string& raw)
{
    size_t count = 0;
    for (char c : raw)
    {
        if (std::strchr(" \t\r\n", c))
            continue;
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return false;
        ++count;
    }
    return count % 4 == 0;
}

bool ValidDate(const std::string& raw)
{
    // YYYY-MM-DDTHH:MM:SSZ
    std::string t = Trim(raw);
    const char* pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != std::strlen(pattern))
        return false;
    // Compares place by place, a d in the pattern standing for a digit; the length test above
    // keeps both indexes in range. This settles the layout only, not whether the month or day
    // exists.
    for (size_t i = 0; i < t.size(); ++i)
    {
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != pattern[i])
            return false;
    }
    return true;
}

// Checks one element and everything below it, writing why only on failure. The outermost value has
// depth 0, so depth 512 is still accepted; the limit bounds the recursion.
bool CheckValue(const xmlNode* n, int depth, std::string& why)
{
    if (depth > kMaxDepth)
    {
        why = "nesting too deep";
        return false;
    }
    std::string text;
    if (Named(n, "dict"))
    {
        std::vector<const xmlNode*> kids;
        if (!Children(n, kids))
        {
            why = "text inside a dictionary";
            return false;
        }
        // The loop below reads children in pairs, so an odd count must be refused before kids[i +
        // 1] is used.
        if (kids.size() % 2)
        {
            why = "dictionary key without a value";
            return false;
        }
        for (size_t i = 0; i < kids.size(); i += 2)
        {
            if (!Named(kids[i], "key") || !LeafText(kids[i], text))
            {
                why = "dictionary entry without a key";
                return false;
            }
            // An even count can still hide a missing value: two keys in a row make two children
            // and are refused here.
            if (Named(kids[i + 1], "key"))
            {
                why = "dictionary key without a value";
                return false;
            }
            if (!CheckValue(kids[i + 1], depth + 1, why))
                return false;
        }
        return true;
    }
    if (Named(n, "array"))
    {
        std::vector<const xmlNode*> kids;
        if (!Children(n, kids))
        {
            why = "text inside an array";
            return false;
        }
        for (const xmlNode* k : kids)
            if (!CheckValue(k, depth + 1, why))
                return false;
        return true;
    }
    // Dictionaries and arrays have returned by now. An unknown element reaches the last lines
    // whatever leaf says, and is named in the reason.
    bool leaf = LeafText(n, text);
    if (Named(n, "string"))
    {
        if (!leaf)
            why = "element inside a string";
        return leaf;
    }
    if (Named(n, "integer"))
    {
        if (leaf && ValidInteger(text))
            return true;
        why = "invalid integer";
        return false;
    }
    if (Named(n, "real"))
    {
        if (leaf && ValidReal(text))
            return true;
        why = "invalid real";
        return false;
    }
    if (Named(n, "true") || Named(n, "false"))
    {
        if (leaf && Trim(text).empty())
            return true;
        why = "boolean with content";
        return false;
    }
    if (Named(n, "data"))
    {
        if (leaf && ValidBase64(text))
            return true;
        why = "invalid base64 data";
        return false;
    }
    if (Named(n, "date"))
    {
        if (leaf && ValidDate(text))
            return true;
        why = "invalid date";
        return false;
    }
    why = std::string("unknown element <") + reinterpret_cast<const char*>(n->name) + ">";
    return false;
}

} // namespace

bool CheckXmlPlist(const char* bytes, size_t length, std::string& why)
{
    // xmlReadMemory takes an int length; a larger size_t would be cut by the cast.
    if (length > static_cast<size_t>(INT32_MAX))
    {
        why = "document too large";
        return false;
    }
    xmlDocPtr doc = xmlReadMemory(bytes, static_cast<int>(length), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
    {
        why = "not well-formed XML";
        return false;
    }
    // Stays false unless CheckValue accepts the value, so the branches below can all run on to the
    // single xmlFreeDoc.
    bool ok = false;
    const xmlNode* root = xmlDocGetRootElement(doc);
    std::vector<const xmlNode*> kids;
    if (!root || !Named(root, "plist"))
    {
        why = "no <plist> root element";
    }
    else if (!Children(root, kids) || kids.size() != 1)
    {
        why = "the <plist> element must hold exactly one value";
    }
    else
    {
        ok = CheckValue(kids[0], 0, why);
    }
    xmlFreeDoc(doc);
    return ok;
}

} // namespace cfpriv
