/*
 * Turns layout text into a tree of records and hands a record's fields to the class being built.
 * PP_ParseLayout works line by line, ReadToken cuts each line into fields, and the indentation
 * decides which record holds which. LStream then reads one record from its first field to its
 * last, checking name, kind and range. Errors from both stages go through LayoutError, which
 * throws with the line number.
 */
#include "PowerPlant/LStream.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

std::string PP_FourCCText(UInt32 code)
{
    std::string s;
    // The highest byte comes first: 0x74616269 gives "tabi".
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((code >> shift) & 0xFF);
    return s;
}

Rect PP_Intersect(const Rect& a, const Rect& b)
{
    Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
           std::min(a.right, b.right)};
    // Rectangles that lie apart give all zeros: spans 0 to 10 and 20 to 30 would otherwise run
    // from 20 back to 10.
    if (r.bottom < r.top || r.right < r.left)
        r = Rect{0, 0, 0, 0};
    return r;
}

namespace
{
[[noreturn]] void LayoutError(int line, const std::string& what)
{
    throw LException(err_Layout, "layout line " + std::to_string(line) + ": " + what);
}

// Reads one token at text[pos]: a four-character code 'abcd', a quoted text, a number, or a
// colour "r,g,b" (kept as text and split by ReadColor).
LLayoutField ReadToken(const std::string& s, size_t& pos, int line)
{
    LLayoutField f;
    // The name is only taken when an equals sign follows it. For a bare 12 the scan passes both
    // digits, finds none, and leaves pos at the value.
    size_t nameEnd = pos;
    while (nameEnd < s.size() && (std::isalnum(static_cast<unsigned char>(s[nameEnd])) || s[nameEnd] == '_'))
        ++nameEnd;
    if (nameEnd < s.size() && s[nameEnd] == '=' && nameEnd > pos)
    {
        f.name = s.substr(pos, nameEnd - pos);
        pos = nameEnd + 1;
    }
    if (pos >= s.size() || std::isspace(static_cast<unsigned char>(s[pos])))
        LayoutError(line, "field \"" + f.name + "\" has no value");
    if (s[pos] == '"')
    {
        f.kind = LLayoutField::kText;
        for (++pos;; ++pos)
        {
            if (pos >= s.size())
                LayoutError(line, "text without its closing quote");
            if (s[pos] == '"')
                break;
            if (s[pos] == '\\' && pos + 1 < s.size())
                ++pos;
            f.text += s[pos];
        }
        ++pos;
    }
    else if (s[pos] == '\'')
    {
        // The code takes six characters with its quotes, so the closing one is at pos + 5.
        if (pos + 5 >= s.size() + 0 || s[pos + 5] != '\'')
            LayoutError(line, "a four-character code needs four characters between single quotes");
        UInt32 code = 0;
        // The first character ends up in the highest byte, the reverse of PP_FourCCText. The
        // unsigned cast keeps bytes above 127 from being sign-extended over the others.
        for (int i = 1; i <= 4; ++i)
            code = (code << 8) | static_cast<unsigned char>(s[pos + i]);
        f.number = long(code);
        pos += 6;
    }
    else
    {
        size_t end = pos;
        // An unquoted value ends at white space, so an unquoted colour must be written without
        // spaces.
        while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])))
            ++end;
        std::string word = s.substr(pos, end - pos);
        pos = end;
        if (word.find(',') != std::string::npos)
        {
            f.kind = LLayoutField::kText; // a colour; checked when read
            f.text = word;
            return f;
        }
        char* stop = nullptr;
        // Base 0 also accepts 0x10 as 16 and reads 010 as octal 8. The end check below refuses
        // leftovers, as in 12a.
        f.number = std::strtol(word.c_str(), &stop, 0);
        if (word.empty() || *stop != '\0')
            LayoutError(line, "\"" + word + "\" is not a number, a quoted text or a 'code'");
    }
    // Matters after a closing quote, where the next field could otherwise follow without a space.
    if (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos])))
        LayoutError(line, "fields must be separated by spaces");
    return f;
}
} // namespace

std::vector<LLayoutRecord> PP_ParseLayout(const std::string& text)
{
    std::vector<LLayoutRecord> top;
    // The open records from the outermost down, with their indentation.
    std::vector<std::pair<size_t, LLayoutRecord*>> open;
    size_t start = 0;
    // After the last line start is one past the size, which ends the loop; an empty text makes one
    // pass and gives no records.
    for (int line = 1; start <= text.size(); ++line)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string s = text.substr(start, end - start);
        start = end + 1;
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
        size_t indent = 0;
        while (indent < s.size() && (s[indent] == ' ' || s[indent] == '\t'))
        {
            if (s[indent] == '\t')
                LayoutError(line, "indent with spaces, not tabs");
            ++indent;
        }
        // Blank and comment lines leave the open records alone, so their indentation has no effect
        // on nesting.
        if (indent == s.size() || s[indent] == '#')
            continue;
        if (s[indent] != '\'')
            LayoutError(line, "a line begins with the class ID in single quotes, such as 'wind'");
        size_t pos = indent;
        LLayoutField classField = ReadToken(s, pos, line);
        LLayoutRecord record;
        record.classID = ClassIDT(classField.number);
        record.line = line;
        while (true)
        {
            while (pos < s.size() && s[pos] == ' ')
                ++pos;
            // A # ends the line only where a field could begin; inside a quoted text it is an
            // ordinary character.
            if (pos >= s.size() || s[pos] == '#')
                break;
            record.fields.push_back(ReadToken(s, pos, line));
        }
        // Closes records that are not shallower than this line. After indents 0, 2 and 4, a line
        // at 2 closes the 4 and the 2 and goes inside the record at 0.
        while (!open.empty() && open.back().first >= indent)
            open.pop_back();
        std::vector<LLayoutRecord>& into = open.empty() ? top : open.back().second->children;
        // Growing this vector may move its records, but the pointers in open stay good: any
        // earlier sibling was popped above, and the ancestors live in other vectors.
        into.push_back(std::move(record));
        open.emplace_back(indent, &into.back());
        if (end == text.size())
            break;
    }
    return top;
}

void LStream::Fail(const std::string& what) const
{
    LayoutError(mRecord.line, "'" + PP_FourCCText(mRecord.classID) + "': " + what);
}

const LLayoutField& LStream::Next(const char* name, LLayoutField::Kind kind)
{
    if (AtEnd())
        Fail(std::string("field \"") + name + "\" is missing");
    const LLayoutField& f = mRecord.fields[mNext];
    // A field without a name is accepted by position alone; a given name must match exactly.
    if (!f.name.empty() && f.name != name)
        Fail("expected field \"" + std::string(name) + "\", found \"" + f.name + "\"");
    if (f.kind != kind)
        Fail(std::string("field \"") + name +
             (kind == LLayoutField::kText ? "\" must be a quoted text" : "\" must be a number"));
    // Moves on only after the checks have passed. The returned reference points into the record,
    // which must outlive the stream.
    ++mNext;
    return f;
}

long LStream::ReadNumber(const char* name)
{
    return Next(name, LLayoutField::kNumber).number;
}

long LStream::ReadNumber(const char* name, long min, long max)
{
    long v = ReadNumber(name);
    if (v < min || v > max)
        Fail(std::string("field \"") + name + "\" must lie between " + std::to_string(min) + " and " +
             std::to_string(max) + ", not " + std::to_string(v));
    return v;
}

std::string LStream::ReadText(const char* name, size_t maxLength)
{
    const std::string& t = Next(name, LLayoutField::kText).text;
    if (t.size() > maxLength)
        Fail(std::string("field \"") + name + "\" is longer than " + std::to_string(maxLength) +
             " characters");
    return t;
}

RGBColor LStream::ReadColor(const char* name)
{
    const std::string t = Next(name, LLayoutField::kText).text;
    long c[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i)
    {
        char* stop = nullptr;
        c[i] = std::strtol(t.c_str() + pos, &stop, 0);
        size_t used = size_t(stop - (t.c_str() + pos));
        char expect = i < 2 ? ',' : '\0';
        if (used == 0 || *stop != expect || c[i] < 0 || c[i] > 65535)
            Fail(std::string("field \"") + name + "\" must be a colour r,g,b of three numbers 0 to 65535");
        // Steps over the number and its comma. For "1,22,3" pos goes 0, 2, 5, and the last number
        // must end the text.
        pos += used + 1;
    }
    return RGBColor{static_cast<unsigned short>(c[0]), static_cast<unsigned short>(c[1]),
                    static_cast<unsigned short>(c[2])};
}

void LStream::CheckAllRead() const
{
    // Meant to be called after the class has read its fields, since it counts those not yet taken.
    if (!AtEnd())
        Fail(std::to_string(mRecord.fields.size() - mNext) + " field(s) more than the class reads");
}
