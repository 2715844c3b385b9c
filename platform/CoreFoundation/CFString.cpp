// UTF-16 strings, their byte encodings, constant strings and formatting.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "CFInternal.h"
#include "CoreFoundation/CFMacRoman.h"
#include "Unicode/UnicodeCodec.h"

using namespace cfpriv;

// Mac Roman bytes 0x80-0xFF as Unicode; 0x00-0x7F are ASCII.
const UniChar kCFMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

namespace
{

// 0x80-0x9F of the Windows Latin 1 code page; 0 marks an unassigned byte.
const UniChar kWinLatin1C1[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// One byte stands for one character in these encodings, so DecodeSingle and EncodeSingle can work
// without any state from neighbouring bytes.
bool IsSingleByte(CFStringEncoding e)
{
    return e == kCFStringEncodingMacRoman || e == kCFStringEncodingASCII || e == kCFStringEncodingISOLatin1 ||
           e == kCFStringEncodingWindowsLatin1;
}

// The plain UTF16 constant names no byte order. Encode and Decode settle it: host order for
// in-memory text, a byte-order mark for external text.
bool IsUtf16(CFStringEncoding e)
{
    return e == kCFStringEncodingUTF16 || e == kCFStringEncodingUTF16BE || e == kCFStringEncodingUTF16LE;
}

// Follows the same scheme as IsUtf16: the variant without a suffix takes its byte order from the
// host or from a mark, the other two have it fixed.
bool IsUtf32(CFStringEncoding e)
{
    return e == kCFStringEncodingUTF32 || e == kCFStringEncodingUTF32BE || e == kCFStringEncodingUTF32LE;
}

// Callers test this before Encode, because Encode reports an unknown encoding only by returning 0.
// For an empty string 0 also means that everything was converted, so the two cases could not be
// told apart afterwards.
bool IsKnown(CFStringEncoding e)
{
    return IsSingleByte(e) || IsUtf16(e) || IsUtf32(e) || e == kCFStringEncodingUTF8;
}

// Decides the byte order of plain UTF16 and UTF32 when the text is not an external representation.
constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// One byte to a unit; false when the byte has no character in the encoding.
bool DecodeSingle(CFStringEncoding e, UInt8 b, UniChar& u)
{
    // The single-byte encodings agree on 0x00-0x7F, so this half needs no table. ASCII has nothing
    // above it and falls to the default branch, which fails.
    if (b < 0x80)
    {
        u = b;
        return true;
    }
    switch (e)
    {
    case kCFStringEncodingMacRoman:
        u = kCFMacRomanHigh[b - 0x80];
        return true;
    case kCFStringEncodingISOLatin1:
        u = b;
        return true;
    case kCFStringEncodingWindowsLatin1:
        // Only 0x80-0x9F differ from Latin 1: byte 0x85 reads entry 5 of the table, while 0xE9 is
        // already the unit 0x00E9.
        u = b < 0xA0 ? kWinLatin1C1[b - 0x80] : b;
        // A zero here can only come from an unassigned table entry, since a real NUL byte was
        // handled by the b < 0x80 branch.
        return u != 0;
    default:
        return false;
    }
}

// The inverse of DecodeSingle. It returns false and leaves b unset when the unit has no byte in
// the encoding, so the caller must pick a loss byte or stop.
bool EncodeSingle(CFStringEncoding e, UniChar u, UInt8& b)
{
    if (u < 0x80)
    {
        b = static_cast<UInt8>(u);
        return true;
    }
    switch (e)
    {
    case kCFStringEncodingMacRoman:
        // A linear search of the upper half. The position gives the byte: a match at index 5
        // becomes 0x80 + 5 = 0x85.
        for (int i = 0; i < 128; ++i)
            if (kCFMacRomanHigh[i] == u)
            {
                b = static_cast<UInt8>(0x80 + i);
                return true;
            }
        return false;
    case kCFStringEncodingISOLatin1:
        if (u > 0xFF)
            return false;
        b = static_cast<UInt8>(u);
        return true;
    case kCFStringEncodingWindowsLatin1:
        // Units 0xA0-0xFF map to themselves. Units 0x80-0x9F are not accepted here, because those
        // byte values carry the characters of the table below.
        if (u >= 0xA0 && u <= 0xFF)
        {
            b = static_cast<UInt8>(u);
            return true;
        }
        // The zero entries for unassigned bytes cannot match, because u is at least 0x80 by now.
        for (int i = 0; i < 32; ++i)
            if (kWinLatin1C1[i] == u)
            {
                b = static_cast<UInt8>(0x80 + i);
                return true;
            }
        return false;
    default:
        return false;
    }
}

// UTF-8 to units, whole or not at all; a leading byte-order mark is skipped.
bool DecodeUtf8(const UInt8* p, size_t n, std::vector<UniChar>& out)
{
    size_t i = 0;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        i = 3; // byte-order mark
    // Success means the skipped mark plus the bytes consumed reach n. On malformed input the units
    // decoded before the bad byte may stay in out, so a caller that tries another encoding must
    // clear it first.
    return i + Unicode::AppendUtf8AsUtf16(p + i, n - i, out) == n;
}

// Units taken by the character at u[0] of n: 2 for a surrogate pair, else 1.
size_t CharacterUnits(const UniChar* u, size_t n)
{
    // The code point is discarded; only the number of units consumed matters here.
    char32_t cp;
    return Unicode::DecodeUtf16(u, n, cp);
}

// Converts units to bytes. lossByte 0 makes an unconvertible unit stop the conversion; returns the
// number of units converted.
size_t Encode(const UniChar* u, size_t n, CFStringEncoding e, UInt8 lossByte, bool external, std::string& out)
{
    // On return i is the count of units consumed, not of bytes written. Callers compare it with n
    // to learn whether the whole text was converted.
    size_t i = 0;
    if (IsSingleByte(e))
    {
        for (; i < n; ++i)
        {
            UInt8 b;
            if (!EncodeSingle(e, u[i], b))
            {
                if (!lossByte)
                    break;
                b = lossByte;
                // Together with the loop's own increment this steps over the whole character. With
                // the loss byte '?', the four units of "a", a surrogate pair and "b" become the
                // three bytes "a?b".
                i += CharacterUnits(u + i, n - i) - 1; // one loss byte for a pair
            }
            out.push_back(static_cast<char>(b));
        }
        return i;
    }
    if (e == kCFStringEncodingUTF8)
    {
        while (i < n)
        {
            char32_t cp;
            size_t used = Unicode::DecodeUtf16(u + i, n - i, cp);
            // DecodeUtf16 joins a valid pair into one code point, so a surrogate seen here is an
            // unpaired one. UTF-8 has no form for it, hence the loss byte or the stop.
            if (Unicode::IsSurrogate(cp))
            {
                if (!lossByte)
                    break;
                out.push_back(static_cast<char>(lossByte));
                // An unpaired surrogate is a single unit, so the unit after it is examined on its
                // own.
                i += 1;
                continue;
            }
            Unicode::AppendUtf8(out, cp);
            i += used;
        }
        return i;
    }
    // Units are written out unchanged, unpaired surrogates included, so this branch converts the
    // full text and has no use for lossByte.
    if (IsUtf16(e))
    {
        bool little = e == kCFStringEncodingUTF16LE || (e == kCFStringEncodingUTF16 && kHostLittleEndian);
        // Writes one unit in the chosen order: 0x20AC becomes AC 20 when little is set and 20 AC
        // otherwise.
        auto put = [&](UniChar c)
        {
            out.push_back(static_cast<char>(little ? (c & 0xFF) : (c >> 8)));
            out.push_back(static_cast<char>(little ? (c >> 8) : (c & 0xFF)));
        };
        // Only the variant without a fixed byte order gets a mark, and only for external text. The
        // mark goes through put, so its bytes show the order of the units after it. It is not
        // counted in the returned number of units.
        if (external && e == kCFStringEncodingUTF16)
            put(0xFEFF);
        for (; i < n; ++i)
            put(u[i]);
        return i;
    }
    if (IsUtf32(e))
    {
        bool little = e == kCFStringEncodingUTF32LE || (e == kCFStringEncodingUTF32 && kHostLittleEndian);
        // Writes four bytes, lowest first when little is set. 0x1F600 gives 00 F6 01 00 in
        // little-endian order and 00 01 F6 00 in big-endian order.
        auto put = [&](uint32_t c)
        {
            for (int k = 0; k < 4; ++k)
            {
                int shift = little ? 8 * k : 8 * (3 - k);
                out.push_back(static_cast<char>((c >> shift) & 0xFF));
            }
        };
        if (external && e == kCFStringEncodingUTF32)
            put(0xFEFF);
        while (i < n)
        {
            char32_t cp;
            size_t used = Unicode::DecodeUtf16(u + i, n - i, cp);
            if (Unicode::IsSurrogate(cp))
            {
                if (!lossByte)
                    break;
                // The loss byte is widened to a full four-byte character here, so the output
                // length stays a multiple of four.
                cp = lossByte;
            }
            put(cp);
            i += used;
        }
        return i;
    }
    // Unknown encoding: nothing is converted and out is untouched.
    return 0;
}

// Converts bytes to units and appends them to out. It returns false for an unknown encoding or for
// input that is malformed in the encoding, in which case out may hold a partial result that the
// caller must drop. The external flag matters only for plain UTF16 and UTF32, where it turns on
// byte-order detection.
bool Decode(const UInt8* p, size_t n, CFStringEncoding e, bool external, std::vector<UniChar>& out)
{
    if (IsSingleByte(e))
    {
        out.reserve(n);
        for (size_t i = 0; i < n; ++i)
        {
            UniChar u;
            if (!DecodeSingle(e, p[i], u))
                return false;
            out.push_back(u);
        }
        return true;
    }
    if (e == kCFStringEncodingUTF8)
        return DecodeUtf8(p, n, out);
    if (IsUtf16(e))
    {
        // An odd byte count would leave half a unit, and the loop below reads p[i + 1] without a
        // further check.
        if (n % 2)
            return false;
        bool little = e == kCFStringEncodingUTF16LE || (e == kCFStringEncodingUTF16 && kHostLittleEndian);
        size_t i = 0;
        if (e == kCFStringEncodingUTF16 && external)
        {
            little = false; // without a byte-order mark the bytes are big-endian
            // The mark is consumed, not stored. FF FE 41 00 therefore yields the single unit
            // 0x0041. For the fixed-order variants a leading mark is not looked for and stays in
            // the text as U+FEFF.
            if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
            {
                little = true;
                i = 2;
            }
            else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
            {
                i = 2;
            }
        }
        // Units are taken as they come, so unpaired surrogates are kept. They show up as
        // unconvertible only later, when the string is encoded to something other than UTF-16.
        for (; i < n; i += 2)
            out.push_back(little ? static_cast<UniChar>(p[i] | (p[i + 1] << 8))
                                 : static_cast<UniChar>((p[i] << 8) | p[i + 1]));
        return true;
    }
    if (IsUtf32(e))
    {
        // The loop below reads four bytes at a time, so a trailing partial character has to be
        // rejected first.
        if (n % 4)
            return false;
        bool little = e == kCFStringEncodingUTF32LE || (e == kCFStringEncodingUTF32 && kHostLittleEndian);
        size_t i = 0;
        if (e == kCFStringEncodingUTF32 && external)
        {
            little = false;
            // All four bytes are compared, since FF FE alone is also how the UTF-16 mark begins.
            if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0)
            {
                little = true;
                i = 4;
            }
            else if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF)
            {
                i = 4;
            }
        }
        for (; i < n; i += 4)
        {
            // The top byte is widened to uint32_t before the shift by 24, because shifting a value
            // of 0x80 or more that far would not fit a signed int.
            uint32_t cp = little ? (p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (uint32_t(p[i + 3]) << 24))
                                 : ((uint32_t(p[i]) << 24) | (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3]);
            // Rejects surrogates and values above 0x10FFFF, which have no valid UTF-16 form. Code
            // points above 0xFFFF are stored as a pair, so out can grow by two units for one
            // character.
            if (!Unicode::IsScalarValue(cp))
                return false;
            Unicode::AppendUtf16(out, cp);
        }
        return true;
    }
    return false;
}

// The common exit of the creating functions. It takes over the unit buffer and returns a new
// object that the caller has to release.
__CFString* NewString(std::vector<UniChar>&& units, bool isMutable = false)
{
    auto* s = new __CFString();
    s->fUnits = std::move(units);
    s->fMutable = isMutable;
    // Must come after fUnits and fMutable are set, as UpdateCache reads both.
    s->UpdateCache();
    return s;
}

// Checked conversion used at the entry of the public functions. An object of another type gives
// null, which callers turn into their own neutral result, such as 0, false or null.
const __CFString* Str(CFStringRef s)
{
    return IsType(s, kTypeString) ? s : nullptr;
}
// As Str, but immutable strings give null too, so the editing functions silently do nothing on
// them. The order of the test matters: fMutable may be read only once the type is confirmed.
__CFString* MutStr(CFMutableStringRef s)
{
    return IsType(s, kTypeString) && s->fMutable ? s : nullptr;
}

bool RangeOk(const __CFString* s, CFRange r)
{
    return RangeWithin(r, s->fUnits.size());
}

// Folds A-Z and the Latin 1 capitals by adding 32, for example 0xC9 to 0xE9. 0xD7 is the
// multiplication sign, not a letter, and is left out. Other scripts are not folded. One unit maps
// to one unit, which lets CFStringFind compare strings of equal length position by position.
UniChar FoldCase(UniChar u)
{
    if (u >= 'A' && u <= 'Z')
        return static_cast<UniChar>(u + 32);
    if ((u >= 0xC0 && u <= 0xDE && u != 0xD7))
        return static_cast<UniChar>(u + 32);
    return u;
}

// The formatting engine behind CFStringCreateWithFormat: C conversions plus %@.
std::string FormatV(const std::string& fmt, va_list ap)
{
    // Each conversion is cut out of the format as text and handed to snprintf with its one value.
    // Arguments are pulled from ap strictly in format order, as a va_list can be read only once
    // and only with the right types.
    std::string out;
    size_t i = 0;
    while (i < fmt.size())
    {
        char c = fmt[i];
        if (c != '%')
        {
            out.push_back(c);
            ++i;
            continue;
        }
        // Remembers the position of the percent sign, so that the specification can be copied
        // whole once its end is known.
        size_t start = i++;
        if (i < fmt.size() && fmt[i] == '%')
        {
            out.push_back('%');
            ++i;
            continue;
        }
        // flags, width, precision
        bool starWidth = false, starPrec = false;
        // This stretch only finds where the specification ends. The flags and digits are not
        // interpreted here; snprintf reads them from the copied text. The stars are recorded
        // because each one takes an int argument.
        while (i < fmt.size() && std::strchr("-+ #0'", fmt[i]))
            ++i;
        if (i < fmt.size() && fmt[i] == '*')
        {
            starWidth = true;
            ++i;
        }
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
            ++i;
        if (i < fmt.size() && fmt[i] == '.')
        {
            ++i;
            if (i < fmt.size() && fmt[i] == '*')
            {
                starPrec = true;
                ++i;
            }
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
                ++i;
        }
        std::string length;
        while (i < fmt.size() && std::strchr("hlqLzjt", fmt[i]))
            length.push_back(fmt[i++]);
        // The format ends inside a specification, such as "50%" or "%5". There is no conversion
        // character, so the rest is output literally and no argument is read.
        if (i >= fmt.size())
        {
            out.append(fmt, start, std::string::npos);
            break;
        }
        char conv = fmt[i++];
        std::string conversion = fmt.substr(start, i - start);
        // Width, then precision, then value: this is the order in which C passes star arguments.
        // Reading them in another order would shift the arguments that follow. For "%*.*f" with 8,
        // 2 and 3.14159, width is 8 and prec is 2.
        int width = starWidth ? va_arg(ap, int) : 0;
        int prec = starPrec ? va_arg(ap, int) : 0;
        // The value arrives already read from ap, so it can be formatted twice if the first buffer
        // proves too small. The four calls differ only in which star arguments they pass, since
        // those must match the stars left in the conversion text.
        auto emit = [&](auto value)
        {
            char buf[512];
            int n;
            if (starWidth && starPrec)
                n = std::snprintf(buf, sizeof buf, conversion.c_str(), width, prec, value);
            else if (starWidth)
                n = std::snprintf(buf, sizeof buf, conversion.c_str(), width, value);
            else if (starPrec)
                n = std::snprintf(buf, sizeof buf, conversion.c_str(), prec, value);
            else
                n = std::snprintf(buf, sizeof buf, conversion.c_str(), value);
            if (n < 0)
                return;
            // snprintf returns the full length without the terminator, even when it had to cut the
            // text. A result of 511 still fits the 512-byte buffer; 512 does not and goes through
            // the heap buffer of n + 1 bytes.
            if (static_cast<size_t>(n) < sizeof buf)
            {
                out.append(buf, static_cast<size_t>(n));
            }
            else
            {
                std::vector<char> big(static_cast<size_t>(n) + 1);
                if (starWidth && starPrec)
                    std::snprintf(big.data(), big.size(), conversion.c_str(), width, prec, value);
                else if (starWidth)
                    std::snprintf(big.data(), big.size(), conversion.c_str(), width, value);
                else if (starPrec)
                    std::snprintf(big.data(), big.size(), conversion.c_str(), prec, value);
                else
                    std::snprintf(big.data(), big.size(), conversion.c_str(), value);
                out.append(big.data(), static_cast<size_t>(n));
            }
        };
        // q is a BSD length modifier that not every C library knows. It sits just before the
        // conversion character, so "%qd" becomes "%lld". The variable length keeps "q", which the
        // integer case below accepts.
        if (length == "q")
            conversion.replace(conversion.size() - 2, 1, "ll");
        switch (conv)
        {
        case '@':
        {
            CFTypeRef obj = va_arg(ap, CFTypeRef);
            // Strings are inserted as their own text and other objects through DescriptionOf.
            // Width and precision have no effect on %@, though star arguments have already been
            // consumed.
            out += IsType(obj, kTypeString) ? ToUtf8(static_cast<CFStringRef>(obj)) : DescriptionOf(obj);
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'c':
            // The type read from ap must match what the caller pushed. Shorter types named by h or
            // hh arrive as int through the default argument promotions, so they take the last
            // branch.
            if (length == "ll" || length == "q" || length == "j")
                emit(va_arg(ap, long long));
            else if (length == "l" || length == "z" || length == "t")
                emit(va_arg(ap, long));
            else
                emit(va_arg(ap, int));
            break;
        case 'C':
        {
            // UniChar is promoted to int when passed through an ellipsis, so it is read as int and
            // narrowed. A single surrogate half cannot be written as UTF-8 and becomes '?'.
            UniChar u = static_cast<UniChar>(va_arg(ap, int));
            std::string enc;
            Encode(&u, 1, kCFStringEncodingUTF8, '?', false, enc);
            out += enc;
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // float is promoted to double in a variable argument list, so only L needs a different
            // type.
            if (length == "L")
                emit(va_arg(ap, long double));
            else
                emit(va_arg(ap, double));
            break;
        case 's':
            emit(va_arg(ap, const char*));
            break;
        case 'p':
            emit(va_arg(ap, void*));
            break;
        default:
            // The text of a conversion not listed above goes to the output, and no value argument
            // is read for it.
            out += conversion;
            break;
        }
    }
    return out;
}

} // namespace

// fAdopted holds a caller's buffer taken over by one of the NoCopy creators. It is released with
// std::free, so such a buffer must come from malloc.
__CFString::~__CFString()
{
    std::free(fAdopted);
}

// The cast is unchecked: other must already be known to be a string. Units are compared exactly,
// so composed and decomposed forms of the same letter are different strings.
bool __CFString::Equal(const Object* other) const
{
    return fUnits == static_cast<const __CFString*>(other)->fUnits;
}

// Hashes the same units that Equal compares, so equal strings get equal hashes. The hash of a
// mutable string changes with its contents, so it must not be edited while it serves as a key.
CFHashCode __CFString::Hash() const
{
    return HashBytes(fUnits.data(), fUnits.size() * sizeof(UniChar));
}

std::string __CFString::Describe() const
{
    return ToUtf8(this);
}

// Rebuilds the narrow copy that lets ToUtf8 and CFStringGetCStringPtr skip a conversion.
// fAsciiOnly is true only while fAscii matches fUnits. Mutable strings never have the copy, which
// is why the editing functions below change fUnits without calling this.
void __CFString::UpdateCache()
{
    fAsciiOnly = false;
    fAscii.clear();
    if (fMutable)
        return;
    for (UniChar u : fUnits)
        if (u >= 0x80 || u == 0)
            return;
    fAscii.assign(fUnits.begin(), fUnits.end());
    fAsciiOnly = true;
}

namespace cfpriv
{

// Returns an empty string for an object that is not a string. Unpaired surrogates become '?', so
// the conversion does not stop halfway.
std::string ToUtf8(CFStringRef s)
{
    const __CFString* str = Str(s);
    if (!str)
        return std::string();
    if (str->fAsciiOnly)
        return str->fAscii;
    std::string out;
    Encode(str->fUnits.data(), str->fUnits.size(), kCFStringEncodingUTF8, '?', false, out);
    return out;
}

// The caller owns the result. It is null when s is not well-formed UTF-8. The length is passed
// explicitly, so embedded zero bytes are kept.
CFStringRef StringFromUtf8(const std::string& s)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

} // namespace cfpriv

extern "C"
{

    // Returns one shared object for each distinct C string, so repeated calls with equal text give
    // the same pointer. The table holds the object for good, and the caller does not need to
    // release it.
    CFStringRef __CFStringMakeConstantString(const char* cStr)
    {
        static std::mutex gLock;
        static auto* gTable = new std::map<std::string, __CFString*>(); // lives to process exit
        if (!cStr)
            return nullptr;
        // Held from the lookup to the insertion. Otherwise two threads could both miss the same
        // text and create two objects for it.
        std::lock_guard<std::mutex> hold(gLock);
        auto it = gTable->find(cStr);
        if (it != gTable->end())
            return it->second;
        std::vector<UniChar> units;
        size_t n = std::strlen(cStr);
        if (!DecodeUtf8(reinterpret_cast<const UInt8*>(cStr), n, units))
        {
            // The failed UTF-8 attempt may have left units behind. Mac Roman assigns a character
            // to each of the 256 bytes, so this second decoding cannot fail.
            units.clear();
            Decode(reinterpret_cast<const UInt8*>(cStr), n, kCFStringEncodingMacRoman, false, units);
        }
        auto* s = new __CFString(true);
        s->fUnits = std::move(units);
        s->UpdateCache();
        // The key is a copy of the text, so cStr need not outlive the call.
        gTable->emplace(cStr, s);
        return s;
    }

    CFTypeID CFStringGetTypeID(void)
    {
        return kTypeString;
    }

    CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars)
    {
        // A null pointer is accepted together with a count of zero and gives an empty string.
        if (numChars < 0 || (numChars > 0 && !chars))
            return nullptr;
        return NewString(std::vector<UniChar>(chars, chars + numChars));
    }

    // Passing kCFAllocatorNull leaves the buffer with the caller. With another value the string
    // takes ownership and frees it in its destructor. If creation fails, null is returned and the
    // caller still owns the buffer.
    CFStringRef CFStringCreateWithCharactersNoCopy(CFAllocatorRef, const UniChar* chars, CFIndex numChars,
                                                   CFAllocatorRef contentsDeallocator)
    {
        CFStringRef s = CFStringCreateWithCharacters(nullptr, chars, numChars);
        // The text is copied; the buffer still belongs to the string until it is freed.
        if (s && chars && contentsDeallocator != kCFAllocatorNull)
            const_cast<__CFString*>(s)->fAdopted = const_cast<UniChar*>(chars);
        return s;
    }

    // The shared path for creation from bytes. Decoding is all or nothing: one malformed sequence
    // yields null, not a shortened string.
    CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                        CFStringEncoding encoding, Boolean isExternalRepresentation)
    {
        if (numBytes < 0 || (numBytes > 0 && !bytes))
            return nullptr;
        std::vector<UniChar> units;
        if (!Decode(bytes, static_cast<size_t>(numBytes), encoding, isExternalRepresentation, units))
            return nullptr;
        return NewString(std::move(units));
    }

    // The length comes from strlen, so the text ends at the first zero byte. This suits UTF-8 and
    // the single-byte encodings; UTF-16 text usually contains zero bytes and needs
    // CFStringCreateWithBytes.
    CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding)
    {
        if (!cStr)
            return nullptr;
        return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr),
                                       static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
    }

    // Ownership follows CFStringCreateWithCharactersNoCopy: the text is copied, and the buffer
    // passes to the string only on success and only without kCFAllocatorNull.
    CFStringRef CFStringCreateWithCStringNoCopy(CFAllocatorRef alloc, const char* cStr,
                                                CFStringEncoding encoding, CFAllocatorRef contentsDeallocator)
    {
        CFStringRef s = CFStringCreateWithCString(alloc, cStr, encoding);
        if (s && cStr && contentsDeallocator != kCFAllocatorNull)
            const_cast<__CFString*>(s)->fAdopted = const_cast<char*>(cStr);
        return s;
    }

    CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStringPtr pStr,
                                               CFStringEncoding encoding)
    {
        if (!pStr)
            return nullptr;
        // The first byte of a Pascal string is its length, 0 to 255, and the text follows it
        // without a terminator. The bytes 03 61 62 63 give "abc".
        return CFStringCreateWithBytes(alloc, pStr + 1, pStr[0], encoding, false);
    }

    // Passing true for the external flag is what makes plain UTF16 and UTF32 data honour a
    // byte-order mark, the counterpart of CFStringCreateExternalRepresentation.
    CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data,
                                                         CFStringEncoding encoding)
    {
        if (!IsType(data, kTypeData))
            return nullptr;
        return CFStringCreateWithBytes(alloc, CFDataGetBytePtr(data), CFDataGetLength(data), encoding, true);
    }

    CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString)
    {
        const __CFString* s = Str(theString);
        if (!s)
            return nullptr;
        // An immutable string cannot change, so another reference serves as the copy. In both
        // cases the caller gets one reference to release. A mutable source has its units copied,
        // so later edits do not reach the result.
        if (!s->fMutable)
            return static_cast<CFStringRef>(CFRetain(s));
        return NewString(std::vector<UniChar>(s->fUnits));
    }

    // The range counts UTF-16 units. A range that cuts a surrogate pair is accepted and leaves an
    // unpaired half in the result.
    CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range)
    {
        const __CFString* s = Str(str);
        if (!s || !RangeOk(s, range))
            return nullptr;
        auto b = s->fUnits.begin() + range.location;
        return NewString(std::vector<UniChar>(b, b + range.length));
    }

    CFStringRef CFStringCreateWithFormat(CFAllocatorRef, CFTypeRef, CFStringRef format, ...)
    {
        if (!Str(format))
            return nullptr;
        va_list ap;
        va_start(ap, format);
        // The format goes through UTF-8 because FormatV works on bytes. Text brought in by %s must
        // be UTF-8 as well, or the final conversion fails and the result is null.
        std::string text = FormatV(ToUtf8(format), ap);
        va_end(ap);
        return StringFromUtf8(text);
    }

    CFIndex CFStringGetLength(CFStringRef theString)
    {
        const __CFString* s = Str(theString);
        return s ? static_cast<CFIndex>(s->fUnits.size()) : 0;
    }

    // Returns 0 for a bad index, which is also what a stored zero unit looks like. Callers that
    // need to tell them apart must check the length first.
    UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx)
    {
        const __CFString* s = Str(theString);
        if (!s || idx < 0 || static_cast<size_t>(idx) >= s->fUnits.size())
            return 0;
        return s->fUnits[static_cast<size_t>(idx)];
    }

    void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer)
    {
        const __CFString* s = Str(theString);
        if (!s || !buffer || !RangeOk(s, range) || range.length == 0)
            return;
        std::memcpy(buffer, s->fUnits.data() + range.location,
                    static_cast<size_t>(range.length) * sizeof(UniChar));
    }

    // Null is a normal answer here, and callers then copy with CFStringGetCharacters. Mutable
    // strings are refused because an edit may move the buffer. A pointer that is returned stays
    // valid as long as the string lives.
    const UniChar* CFStringGetCharactersPtr(CFStringRef theString)
    {
        const __CFString* s = Str(theString);
        if (!s || s->fMutable || s->fUnits.empty())
            return nullptr;
        return s->fUnits.data();
    }

    // Returns the number of units converted and stores the number of bytes in usedBufLen. With a
    // null buffer it only measures, and maxBufLen is ignored. A caller can convert long text in
    // pieces by moving the range forward by the returned count.
    CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                             Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                             CFIndex* usedBufLen)
    {
        const __CFString* s = Str(theString);
        if (usedBufLen)
            *usedBufLen = 0;
        if (!s || !RangeOk(s, range) || !IsKnown(encoding))
            return 0;
        std::string out;
        size_t done = Encode(s->fUnits.data() + range.location, static_cast<size_t>(range.length), encoding,
                             lossByte, isExternalRepresentation, out);
        if (buffer)
        {
            // Only whole characters fit: shorten to what the buffer takes.
            if (maxBufLen < 0)
                maxBufLen = 0;
            if (out.size() > static_cast<size_t>(maxBufLen))
            {
                size_t units = 0;
                std::string part;
                const UniChar* u = s->fUnits.data() + range.location;
                // Encodes again one character at a time, so that neither a surrogate pair nor a
                // multi-byte sequence is split. For "aé" as UTF-8 with room for 2 bytes, "a" takes
                // 1 and "é" would need 2 more, so 1 unit and 1 byte are returned.
                while (units < done)
                {
                    size_t step = CharacterUnits(u + units, done - units);
                    std::string piece;
                    // The byte-order mark belongs only in front of the first character. It counts
                    // towards that character's size, so if both do not fit together nothing is
                    // written.
                    Encode(u + units, step, encoding, lossByte, isExternalRepresentation && units == 0,
                           piece);
                    if (part.size() + piece.size() > static_cast<size_t>(maxBufLen))
                        break;
                    part += piece;
                    units += step;
                }
                out.swap(part);
                done = units;
            }
            std::memcpy(buffer, out.data(), out.size());
        }
        if (usedBufLen)
            *usedBufLen = static_cast<CFIndex>(out.size());
        return static_cast<CFIndex>(done);
    }

    Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                               CFStringEncoding encoding)
    {
        const __CFString* s = Str(theString);
        if (!buffer || bufferSize <= 0)
            return false;
        // Set before the remaining checks, so a failed call still leaves an empty C string in the
        // buffer.
        buffer[0] = 0;
        if (!s || !IsKnown(encoding))
            return false;
        std::string out;
        // Loss byte 0 makes Encode stop at the first unconvertible character. The unit count then
        // falls short and the call fails instead of returning altered text.
        size_t done = Encode(s->fUnits.data(), s->fUnits.size(), encoding, 0, false, out);
        // The extra byte is for the terminator: "abc" needs a bufferSize of at least 4.
        if (done != s->fUnits.size() || out.size() + 1 > static_cast<size_t>(bufferSize))
            return false;
        std::memcpy(buffer, out.data(), out.size());
        buffer[out.size()] = 0;
        return true;
    }

    // Works only from the ASCII copy, whose bytes are the same in UTF-8 and the single-byte
    // encodings. Null is a normal answer, after which callers use CFStringGetCString. The pointer
    // belongs to the string and must not be freed.
    const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding)
    {
        const __CFString* s = Str(theString);
        if (!s || !s->fAsciiOnly)
            return nullptr;
        if (encoding == kCFStringEncodingUTF8 || IsSingleByte(encoding))
            return s->fAscii.c_str();
        return nullptr;
    }

    Boolean CFStringGetPascalString(CFStringRef theString, StringPtr buffer, CFIndex bufferSize,
                                    CFStringEncoding encoding)
    {
        const __CFString* s = Str(theString);
        if (!buffer || bufferSize <= 0)
            return false;
        buffer[0] = 0;
        if (!s)
            return false;
        std::string out;
        size_t done = Encode(s->fUnits.data(), s->fUnits.size(), encoding, 0, false, out);
        // The length has to fit in one byte, so 255 is the limit even in a larger buffer. The
        // extra 1 in the size test is for that length byte. On failure the buffer holds an empty
        // Pascal string.
        if (done != s->fUnits.size() || out.size() > 255 || out.size() + 1 > static_cast<size_t>(bufferSize))
            return false;
        buffer[0] = static_cast<unsigned char>(out.size());
        std::memcpy(buffer + 1, out.data(), out.size());
        return true;
    }

    CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef, CFStringRef theString,
                                                   CFStringEncoding encoding, UInt8 lossByte)
    {
        const __CFString* s = Str(theString);
        if (!s || !IsKnown(encoding))
            return nullptr;
        std::string out;
        // The external flag puts a byte-order mark in front of plain UTF16 and UTF32 output. With
        // lossByte 0 an unconvertible character makes the whole call return null.
        size_t done = Encode(s->fUnits.data(), s->fUnits.size(), encoding, lossByte, true, out);
        if (done != s->fUnits.size())
            return nullptr;
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out.data()),
                            static_cast<CFIndex>(out.size()));
    }

    // An upper bound for length units, without a terminator or byte-order mark. In UTF-8 a single
    // unit needs at most 3 bytes, and a surrogate pair needs 4 for its two units, so 3 per unit
    // covers both: 10 units give 30.
    CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
    {
        if (length < 0)
            return kCFNotFound;
        if (encoding == kCFStringEncodingUTF8)
            return length * 3;
        if (IsUtf16(encoding))
            return length * 2;
        if (IsUtf32(encoding))
            return length * 4;
        return length;
    }

    CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef string)
    {
        // Three UTF-8 bytes for each unit plus the terminator, matching the UTF-8 C string that
        // CFStringGetFileSystemRepresentation writes.
        return CFStringGetLength(string) * 3 + 1;
    }

    Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen)
    {
        return CFStringGetCString(string, buffer, maxBufLen, kCFStringEncodingUTF8);
    }

    CFStringEncoding CFStringGetSystemEncoding(void)
    {
        return kCFStringEncodingUTF8;
    }

    // Names the encoding that needs no conversion: ASCII when the narrow copy exists, otherwise
    // the stored UTF-16 units. A mutable string has no such copy and so reports the latter even
    // for plain ASCII text.
    CFStringEncoding CFStringGetFastestEncoding(CFStringRef theString)
    {
        const __CFString* s = Str(theString);
        return s && s->fAsciiOnly ? kCFStringEncodingASCII : kCFStringEncodingUnicode;
    }

    Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding)
    {
        return IsKnown(encoding);
    }

    // Compares unit by unit, by numeric value and not by language rules. An argument that is not a
    // string counts as empty. With folding or numeric comparison, strings that differ under Equal
    // can compare as equal.
    CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                       CFStringCompareFlags options)
    {
        const __CFString* a = Str(theString1);
        const __CFString* b = Str(theString2);
        static const std::vector<UniChar> kEmpty;
        const std::vector<UniChar>& x = a ? a->fUnits : kEmpty;
        const std::vector<UniChar>& y = b ? b->fUnits : kEmpty;
        bool fold = options & kCFCompareCaseInsensitive;
        bool numeric = options & kCFCompareNumerically;
        size_t i = 0, j = 0;
        while (i < x.size() && j < y.size())
        {
            // Both sides must be at a digit. Runs are compared as numbers without being converted,
            // so their length cannot overflow anything.
            if (numeric && x[i] >= '0' && x[i] <= '9' && y[j] >= '0' && y[j] <= '9')
            {
                size_t i2 = i, j2 = j;
                // Leading zeros carry no value and are skipped, so "007" and "7" are equal. A run
                // made only of zeros ends up with no digits left and sorts below any other number.
                while (i2 < x.size() && x[i2] == '0')
                    ++i2;
                while (j2 < y.size() && y[j2] == '0')
                    ++j2;
                size_t ie = i2, je = j2;
                while (ie < x.size() && x[ie] >= '0' && x[ie] <= '9')
                    ++ie;
                while (je < y.size() && y[je] >= '0' && y[je] <= '9')
                    ++je;
                // Without leading zeros the longer run is the larger number: in "file10" and
                // "file9" the runs have 2 digits and 1, so "file9" comes first. Only runs of equal
                // length are compared digit by digit.
                if (ie - i2 != je - j2)
                    return ie - i2 < je - j2 ? kCFCompareLessThan : kCFCompareGreaterThan;
                for (size_t k = 0; k < ie - i2; ++k)
                    if (x[i2 + k] != y[j2 + k])
                        return x[i2 + k] < y[j2 + k] ? kCFCompareLessThan : kCFCompareGreaterThan;
                // Continues after both runs, which may have had different lengths. This is why the
                // two strings need separate indices.
                i = ie;
                j = je;
                continue;
            }
            UniChar c = fold ? FoldCase(x[i]) : x[i];
            UniChar d = fold ? FoldCase(y[j]) : y[j];
            if (c != d)
                return c < d ? kCFCompareLessThan : kCFCompareGreaterThan;
            ++i;
            ++j;
        }
        // One string has run out. The one with units left is the greater, so "abc" sorts after
        // "ab".
        if (i < x.size())
            return kCFCompareGreaterThan;
        if (j < y.size())
            return kCFCompareLessThan;
        return kCFCompareEqualTo;
    }

    Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix)
    {
        const __CFString* s = Str(theString);
        const __CFString* p = Str(prefix);
        // An empty prefix counts as no match. The size test is also what keeps std::equal from
        // reading past the end of the string.
        if (!s || !p || p->fUnits.empty() || p->fUnits.size() > s->fUnits.size())
            return false;
        return std::equal(p->fUnits.begin(), p->fUnits.end(), s->fUnits.begin());
    }

    Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix)
    {
        const __CFString* s = Str(theString);
        const __CFString* p = Str(suffix);
        if (!s || !p || p->fUnits.empty() || p->fUnits.size() > s->fUnits.size())
            return false;
        // Reverse iterators compare from the last unit backwards, so no offset has to be computed.
        return std::equal(p->fUnits.rbegin(), p->fUnits.rend(), s->fUnits.rbegin());
    }

    CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags options)
    {
        const __CFString* s = Str(theString);
        const __CFString* f = Str(stringToFind);
        CFRange none = CFRangeMake(kCFNotFound, 0);
        // An empty search string is reported as not found. The size test also keeps the unsigned
        // subtraction for last from wrapping.
        if (!s || !f || f->fUnits.empty() || f->fUnits.size() > s->fUnits.size())
            return none;
        bool fold = options & kCFCompareCaseInsensitive;
        size_t n = f->fUnits.size();
        size_t last = s->fUnits.size() - n;
        auto matchAt = [&](size_t at)
        {
            for (size_t k = 0; k < n; ++k)
            {
                UniChar a = s->fUnits[at + k], b = f->fUnits[k];
                if (fold ? FoldCase(a) != FoldCase(b) : a != b)
                    return false;
            }
            return true;
        };
        if (options & kCFCompareBackwards)
        {
            // The test and decrement in one step let the unsigned index reach 0 without wrapping.
            // The first position tried is last: for "ab" in "abcab" that is 5 - 2 = 3, which
            // matches and gives the range {3, 2}.
            for (size_t at = last + 1; at-- > 0;)
            {
                if (matchAt(at))
                    return CFRangeMake(static_cast<CFIndex>(at), static_cast<CFIndex>(n));
                // An anchored search tries a single position: the end of the string when searching
                // backwards, the start otherwise.
                if (options & kCFCompareAnchored)
                    break;
            }
        }
        else
        {
            for (size_t at = 0; at <= last; ++at)
            {
                if (matchAt(at))
                    return CFRangeMake(static_cast<CFIndex>(at), static_cast<CFIndex>(n));
                if (options & kCFCompareAnchored)
                    break;
            }
        }
        return none;
    }

    SInt32 CFStringGetIntValue(CFStringRef str)
    {
        std::string t = ToUtf8(str);
        // strtol skips leading white space and stops at the first character that does not fit, so
        // "12abc" gives 12 and text without a number gives 0. Values beyond 32 bits are clamped to
        // the nearest limit.
        long v = std::strtol(t.c_str(), nullptr, 10);
        if (v > INT32_MAX)
            return INT32_MAX;
        if (v < INT32_MIN)
            return INT32_MIN;
        return static_cast<SInt32>(v);
    }

    double CFStringGetDoubleValue(CFStringRef str)
    {
        // Like the integer version, this reads the longest numeric beginning and gives 0 if there
        // is none. strtod takes its decimal point from the current C locale.
        return std::strtod(ToUtf8(str).c_str(), nullptr);
    }

    // Returns a new array with one more part than there are separators. Neighbouring separators
    // and those at either end produce empty parts, so "a,,b" gives "a", "" and "b". A text without
    // the separator gives one part. The caller releases the array.
    CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef, CFStringRef theString,
                                                      CFStringRef separator)
    {
        const __CFString* s = Str(theString);
        const __CFString* sep = Str(separator);
        if (!s || !sep || sep->fUnits.empty())
            return nullptr;
        CFMutableArrayRef parts = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        size_t start = 0, n = sep->fUnits.size();
        for (size_t i = 0; i + n <= s->fUnits.size();)
        {
            if (std::equal(sep->fUnits.begin(), sep->fUnits.end(), s->fUnits.begin() + static_cast<long>(i)))
            {
                CFStringRef part = CFStringCreateWithSubstring(
                    nullptr, s, CFRangeMake(static_cast<CFIndex>(start), static_cast<CFIndex>(i - start)));
                CFArrayAppendValue(parts, part);
                // The array retains what is appended through kCFTypeArrayCallBacks, so the
                // reference from creation is given up here.
                CFRelease(part);
                // Jumps past the whole separator, so matches do not overlap: "aaa" split at "aa"
                // gives "" and "a".
                i += n;
                start = i;
            }
            else
            {
                ++i;
            }
        }
        // The text after the last separator is added outside the loop. It is empty when the string
        // ends with a separator, and start then equals the length, which is still a valid empty
        // range.
        CFStringRef tail = CFStringCreateWithSubstring(
            nullptr, s,
            CFRangeMake(static_cast<CFIndex>(start), static_cast<CFIndex>(s->fUnits.size() - start)));
        CFArrayAppendValue(parts, tail);
        CFRelease(tail);
        return parts;
    }

    // The length argument is not used: the string grows as needed and no limit is enforced.
    CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex)
    {
        return NewString({}, true);
    }

    // A source that is not a string gives an empty mutable string, not null.
    CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString)
    {
        const __CFString* s = Str(theString);
        return NewString(s ? std::vector<UniChar>(s->fUnits) : std::vector<UniChar>(), true);
    }

    void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString)
    {
        __CFString* s = MutStr(theString);
        const __CFString* a = Str(appendedString);
        if (!s || !a)
            return;
        // Inserting a vector's own range into itself is undefined, because growth may move the
        // storage being read.
        std::vector<UniChar> copy(a->fUnits); // appending a string to itself
        s->fUnits.insert(s->fUnits.end(), copy.begin(), copy.end());
    }

    void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars)
    {
        __CFString* s = MutStr(theString);
        if (!s || !chars || numChars <= 0)
            return;
        s->fUnits.insert(s->fUnits.end(), chars, chars + numChars);
    }

    // Decodes first and appends afterwards, so a null or malformed cStr leaves the target
    // unchanged.
    void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding)
    {
        CFStringRef add = CFStringCreateWithCString(nullptr, cStr, encoding);
        if (!add)
            return;
        CFStringAppend(theString, add);
        CFRelease(add);
    }

    void CFStringAppendFormat(CFMutableStringRef theString, CFTypeRef, CFStringRef format, ...)
    {
        if (!MutStr(theString) || !Str(format))
            return;
        va_list ap;
        va_start(ap, format);
        // The text is complete before the target changes, so theString may itself appear among the
        // arguments of %@.
        std::string text = FormatV(ToUtf8(format), ap);
        va_end(ap);
        CFStringAppendCString(theString, text.c_str(), kCFStringEncodingUTF8);
    }

    void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement)
    {
        __CFString* s = MutStr(theString);
        const __CFString* r = Str(replacement);
        if (!s || !r || !RangeOk(s, range))
            return;
        // Taken before the erase, since replacement may be the same object as theString.
        std::vector<UniChar> copy(r->fUnits);
        auto b = s->fUnits.begin() + range.location;
        s->fUnits.erase(b, b + range.length);
        // The position is computed afresh because erase has invalidated b. Replacing the range {2,
        // 3} of "abcdef" with "X" first leaves "abf" and then gives "abXf".
        s->fUnits.insert(s->fUnits.begin() + range.location, copy.begin(), copy.end());
    }

    void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr)
    {
        // Insertion is the replacement of an empty range, so the checks on the index and on both
        // strings are those of CFStringReplace.
        CFStringReplace(str, CFRangeMake(idx, 0), insertedStr);
    }

    void CFStringDelete(CFMutableStringRef theString, CFRange range)
    {
        __CFString* s = MutStr(theString);
        // A range that does not lie within the string leaves it unchanged; it is not shortened to
        // fit.
        if (!s || !RangeOk(s, range))
            return;
        auto b = s->fUnits.begin() + range.location;
        s->fUnits.erase(b, b + range.length);
    }

    void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement)
    {
        __CFString* s = MutStr(theString);
        const __CFString* r = Str(replacement);
        if (!s || !r)
            return;
        // The new vector is complete before it is assigned, so passing the same string as both
        // arguments leaves its text intact.
        s->fUnits = std::vector<UniChar>(r->fUnits);
    }

} // extern "C"
