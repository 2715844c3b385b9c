#pragma once
// The UTF-8 and UTF-16 codec shared by the user side. One code point at a time (for callers that
// map offsets or filter characters on the way) and whole texts; what to do with ill-formed input is
// the caller's choice, stated at each call:
// - UTF-8 in: a sequence that is truncated, overlong, past U+10FFFF, or has a bad lead or
//   continuation byte is never decoded; the three-byte form of a surrogate is refused unless the
//   caller asks for it (kAllowEncodedSurrogates, which yields the lone surrogate unit).
// - UTF-16 in: a surrogate without its partner comes back as itself, one unit, for the caller to
//   refuse or replace; whole-text conversion either stops before it or writes U+FFFD.
// Nothing here allocates except the output containers; nothing throws except on memory exhaustion.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Unicode
{

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr bool IsHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}
constexpr bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}
// A code point that any UTF can carry on its own: not a surrogate, not past U+10FFFF.
constexpr bool IsScalarValue(char32_t c)
{
    return c <= kMaxCodePoint && !IsSurrogate(c);
}

enum class EncodedSurrogates
{
    kRefuse,
    kAllow, // the three-byte form of a surrogate decodes to that surrogate (lenient readers)
};

// The code point of the UTF-8 sequence at the start of p[0, n): sets cp and returns its length in
// bytes (1 to 4), or returns 0 when the sequence is ill-formed or cut off by n (n == 0 included).
inline size_t DecodeUtf8(uint8_t const* p, size_t n, char32_t& cp,
                         EncodedSurrogates surrogates = EncodedSurrogates::kRefuse)
{
    if (n == 0)
        return 0;
    uint8_t lead = p[0];
    if (lead < 0x80)
    {
        cp = lead;
        return 1;
    }
    size_t length;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, c = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, c = lead & 0x07;
    else
        return 0; // a continuation byte, an overlong two-byte lead (C0, C1) or past U+10FFFF
    if (n < length)
        return 0;
    for (size_t k = 1; k < length; ++k)
    {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[k] & 0x3F);
    }
    static constexpr char32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kShortest[length] || c > kMaxCodePoint)
        return 0;
    if (IsSurrogate(c) && surrogates == EncodedSurrogates::kRefuse)
        return 0;
    cp = c;
    return length;
}

// The UTF-8 form of cp (at most U+10FFFF) in out; returns its length in bytes (1 to 4).
inline size_t EncodeUtf8(char32_t cp, char out[4])
{
    if (cp < 0x80)
    {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800)
    {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000)
    {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}
inline void AppendUtf8(std::string& out, char32_t cp)
{
    char bytes[4];
    out.append(bytes, EncodeUtf8(cp, bytes));
}

// The code point at the start of u[0, n) (n >= 1): sets cp and returns 2 for a surrogate pair,
// else 1, with cp the unit itself -- a surrogate when it is unpaired.
inline size_t DecodeUtf16(uint16_t const* u, size_t n, char32_t& cp)
{
    if (IsHighSurrogate(u[0]) && n >= 2 && IsLowSurrogate(u[1]))
    {
        cp = 0x10000 + ((char32_t(u[0]) - 0xD800) << 10) + (char32_t(u[1]) - 0xDC00);
        return 2;
    }
    cp = u[0];
    return 1;
}

// The UTF-16 form of cp (at most U+10FFFF) in out; returns its length in units (1 or 2).
inline size_t EncodeUtf16(char32_t cp, uint16_t out[2])
{
    if (cp < 0x10000)
    {
        out[0] = static_cast<uint16_t>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<uint16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// Appends cp to a container of 16-bit units (push_back).
template <class Units> void AppendUtf16(Units& out, char32_t cp)
{
    uint16_t units[2];
    size_t n = EncodeUtf16(cp, units);
    for (size_t k = 0; k < n; ++k)
        out.push_back(units[k]);
}

// Whether every surrogate of u[0, n) is paired.
bool IsWellFormedUtf16(uint16_t const* u, size_t n);

// Whole texts. Each appends to out and returns how much of the input it consumed (bytes or units);
// the input was converted whole when that equals n.

// UTF-8 to UTF-16; stops before the first sequence DecodeUtf8 refuses.
template <class Units>
size_t AppendUtf8AsUtf16(uint8_t const* p, size_t n, Units& out,
                         EncodedSurrogates surrogates = EncodedSurrogates::kRefuse)
{
    size_t i = 0;
    while (i < n)
    {
        char32_t cp;
        size_t used = DecodeUtf8(p + i, n - i, cp, surrogates);
        if (used == 0)
            break;
        AppendUtf16(out, cp);
        i += used;
    }
    return i;
}

enum class LoneSurrogates
{
    kStop,    // conversion ends before the unit
    kReplace, // the unit becomes U+FFFD
};

// UTF-16 to UTF-8.
size_t AppendUtf16AsUtf8(uint16_t const* u, size_t n, std::string& out, LoneSurrogates lone);

} // namespace Unicode
