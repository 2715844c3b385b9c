// The XML property-list form, read through a strict structural check: damage (a key without a
// value, letters in an integer, stray elements) is an error, never a wrong value.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CFPlistForms.h"
#include "IOKitWire/Base64.h"

namespace cfpriv
{
namespace
{

// Turns an XML property list into Core Foundation values. ReadXmlPlist has libxml2 build the
// document tree, checks that a plist root holds one value, and hands that value to Converter,
// which walks the tree recursively and creates values through PlistValues or the number and date
// constructors. Small helpers classify nodes and parse text, refusing malformed input instead of
// guessing. A null result means failure, with the reason left in the caller's string, and
// container items built up to then are released on the way out.
constexpr int kXmlMaxDepth = kPlistMaxDepth;

bool Named(const xmlNode* n, const char* name)
{
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

bool IsTextNode(const xmlNode* n)
{
    return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
}

// Nodes that are not text, such as comments, count as blank, so they may stand between elements.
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
    // Text and CDATA pieces are joined in order, so a comment in the middle of a word does not
    // split it. The text is appended, so callers pass in an empty string.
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

bool ParseInteger(const std::string& raw, int64_t& value)
{
    std::string t = Trim(raw);
    if (t.empty())
        return false;
    const char* p = t.c_str();
    if (*p == '-' || *p == '+')
        ++p;
    // A leading zero does not mean octal: 010 is read as 10. Only 0x or 0X, after an optional
    // sign, switches to base 16.
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        base = 16;
        p += 2;
    }
    if (!*p)
        return false;
    // strtoll stops quietly at the first bad character, so 12a would come out as 12; the digits
    // are therefore checked beforehand.
    for (const char* q = p; *q; ++q)
        if (base == 10 ? !(*q >= '0' && *q <= '9') : !std::isxdigit(static_cast<unsigned char>(*q)))
            return false;
    // Values are held as signed 64-bit numbers; larger ones would come back wrong, so they are refused.
    errno = 0;
    // Parses from t, not p, to keep the sign; with base 16 strtoll skips the 0x itself, so -0x10
    // gives -16. errno had to be cleared because strtoll does not reset it on success.
    long long v = std::strtoll(t.c_str(), nullptr, base);
    if (errno == ERANGE)
        return false;
    value = v;
    return true;
}

bool ParseReal(const std::string& raw, double& value)
{
    std::string t = Trim(raw);
    if (t.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(t.c_str(), &end);
    // strtod must have consumed the whole text: for 1.5x, end stops at the x and the value is
    // refused.
    return end && *end == 0;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Counts years from March, so that the leap day falls last and January and February belong to
    // the year before. For 2001-01-01 this gives y 2000, era 5, yoe 0, doy 306 and doe 306, hence
    // 5 * 146097 + 306 - 719468 = 11323 days.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// YYYY-MM-DDTHH:MM:SSZ to seconds since 2001-01-01.
bool ParseDate(const std::string& raw, double& value)
{
    std::string t = Trim(raw);
    const char* pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != std::strlen(pattern))
        return false;
    for (size_t i = 0; i < t.size(); ++i)
    {
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != pattern[i])
            return false;
    }
    auto num = [&](size_t at, size_t n) { return std::stoll(t.substr(at, n)); };
    int64_t year = num(0, 4), month = num(5, 2), day = num(8, 2);
    int64_t hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // The month must be tested before it indexes kDays. The table allows 29 days in February, so
    // common years are refused separately: 2000-02-29 passes, 2001-02-29 does not. A leap second,
    // written as 60, is refused too.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return false;
    int64_t since1970 = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // 2001-01-01T00:00:00Z is 11323 * 86400 = 978307200 seconds after 1970 and becomes 0.
    value = static_cast<double>(since1970) - kCFAbsoluteTimeIntervalSince1970;
    return true;
}

class Converter
{
public:
    Converter(const PlistValues& values, std::string& why) : fValues(values), fWhy(why) {}

    // Converts one element and everything below it, or returns null on failure. depth is 0 for the
    // outermost value; 512 is still accepted and 513 refused, which bounds the recursion.
    CFTypeRef Value(const xmlNode* n, int depth)
    {
        if (depth > kXmlMaxDepth)
            return Fail("nesting too deep");
        std::string text;
        if (Named(n, "dict"))
            return Dictionary(n, depth);
        if (Named(n, "array"))
        {
            std::vector<const xmlNode*> kids;
            if (!Children(n, kids))
                return Fail("text inside an array");
            std::vector<CFTypeRef> items;
            items.reserve(kids.size());
            for (const xmlNode* k : kids)
            {
                CFTypeRef v = Value(k, depth + 1);
                if (!v)
                {
                    // The nested call has already set the reason. The items built before it still
                    // belong to this loop and must be released; once handed to fValues.Array they
                    // no longer do.
                    ReleaseAll(items);
                    return nullptr;
                }
                items.push_back(v);
            }
            return fValues.Array(items);
        }
        // A false leaf is judged by the branches below, so that an unknown element with children
        // is still reported by its name.
        bool leaf = LeafText(n, text);
        if (Named(n, "string"))
        {
            if (!leaf)
                return Fail("element inside a string");
            // The text is not trimmed, because white space is part of a string.
            CFTypeRef s = fValues.StringFromUtf8(text);
            return s ? s : Fail("string is not valid UTF-8");
        }
        if (Named(n, "integer"))
        {
            int64_t v = 0;
            if (leaf && ParseInteger(text, v))
                return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
            return Fail("invalid integer");
        }
        if (Named(n, "real"))
        {
            double v = 0;
            if (leaf && ParseReal(text, v))
                return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
            return Fail("invalid real");
        }
        if (Named(n, "true") || Named(n, "false"))
        {
            if (leaf && Trim(text).empty())
                return Named(n, "true") ? kCFBooleanTrue : kCFBooleanFalse;
            return Fail("boolean with content");
        }
        if (Named(n, "data"))
        {
            std::string bytes;
            if (leaf && Base64::Decode(text, bytes))
                return fValues.Data(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size());
            return Fail("invalid base64 data");
        }
        if (Named(n, "date"))
        {
            double t = 0;
            if (leaf && ParseDate(text, t))
                return CFDateCreate(nullptr, t);
            return Fail("invalid date");
        }
        fWhy = std::string("unknown element <") + reinterpret_cast<const char*>(n->name) + ">";
        return nullptr;
    }

private:
    CFTypeRef Fail(const char* why)
    {
        fWhy = why;
        return nullptr;
    }
    static void ReleaseAll(std::vector<CFTypeRef>& items)
    {
        for (CFTypeRef v : items)
            CFRelease(v);
    }

    CFTypeRef Dictionary(const xmlNode* n, int depth)
    {
        std::vector<const xmlNode*> kids;
        if (!Children(n, kids))
            return Fail("text inside a dictionary");
        if (kids.size() % 2)
            return Fail("dictionary key without a value");
        std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
        entries.reserve(kids.size() / 2);
        const char* why = nullptr;
        for (size_t i = 0; i < kids.size() && !why; i += 2)
        {
            std::string key;
            CFStringRef k = nullptr;
            // An even count does not prove the pairing: two key elements in a row pass it and are
            // caught by the test on the second. k is created last, so whenever why is set there is
            // no key to release.
            if (!Named(kids[i], "key") || !LeafText(kids[i], key))
                why = "dictionary entry without a key";
            else if (Named(kids[i + 1], "key"))
                why = "dictionary key without a value";
            else if (!(k = cfpriv::StringFromUtf8(key)))
                why = "key is not valid UTF-8";
            if (why)
                break;
            CFTypeRef v = Value(kids[i + 1], depth + 1);
            if (!v)
            {
                // k is not in entries yet, so it is released on its own. Returning directly keeps
                // the nested reason in fWhy, which Fail would overwrite.
                CFRelease(k);
                for (auto& [ek, ev] : entries)
                {
                    CFRelease(ek);
                    CFRelease(ev);
                }
                return nullptr;
            }
            entries.emplace_back(k, v);
        }
        if (why)
        {
            for (auto& [ek, ev] : entries)
            {
                CFRelease(ek);
                CFRelease(ev);
            }
            return Fail(why);
        }
        return fValues.Dictionary(entries);
    }

    const PlistValues& fValues;
    std::string& fWhy;
};

} // namespace

CFTypeRef ReadXmlPlist(const char* bytes, size_t length, const PlistValues& values, std::string& why)
{
    // xmlReadMemory takes the length as an int, so a larger one could not be passed on intact.
    if (length > static_cast<size_t>(INT32_MAX))
    {
        why = "document too large";
        return nullptr;
    }
    xmlDocPtr doc = xmlReadMemory(bytes, static_cast<int>(length), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
    {
        why = "not well-formed XML";
        return nullptr;
    }
    CFTypeRef result = nullptr;
    const xmlNode* root = xmlDocGetRootElement(doc);
    std::vector<const xmlNode*> kids;
    if (!root || !Named(root, "plist"))
        why = "no <plist> root element";
    else if (!Children(root, kids) || kids.size() != 1)
        why = "the <plist> element must hold exactly one value";
    else
        result = Converter(values, why).Value(kids[0], 0);
    // The nodes are needed until Value has returned. Values are made from text copied out of them,
    // so the tree can go now.
    xmlFreeDoc(doc);
    return result;
}

} // namespace cfpriv
