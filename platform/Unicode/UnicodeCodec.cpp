#include "Unicode/UnicodeCodec.h"

namespace Unicode
{

size_t DecodeUtf8(uint8_t const* p, size_t n, char32_t& cp, EncodedSurrogates surrogates)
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

size_t EncodeUtf8(char32_t cp, char out[4])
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

void AppendUtf8(std::string& out, char32_t cp)
{
    char bytes[4];
    out.append(bytes, EncodeUtf8(cp, bytes));
}

size_t DecodeUtf16(uint16_t const* u, size_t n, char32_t& cp)
{
    if (IsHighSurrogate(u[0]) && n >= 2 && IsLowSurrogate(u[1]))
    {
        cp = 0x10000 + ((char32_t(u[0]) - 0xD800) << 10) + (char32_t(u[1]) - 0xDC00);
        return 2;
    }
    cp = u[0];
    return 1;
}

size_t EncodeUtf16(char32_t cp, uint16_t out[2])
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

bool IsWellFormedUtf16(uint16_t const* u, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        char32_t cp;
        i += DecodeUtf16(u + i, n - i, cp);
        if (IsSurrogate(cp))
            return false;
    }
    return true;
}

size_t AppendUtf16AsUtf8(uint16_t const* u, size_t n, std::string& out, LoneSurrogates lone)
{
    size_t i = 0;
    while (i < n)
    {
        char32_t cp;
        size_t used = DecodeUtf16(u + i, n - i, cp);
        if (IsSurrogate(cp))
        {
            if (lone == LoneSurrogates::kStop)
                break;
            cp = kReplacementCharacter;
        }
        AppendUtf8(out, cp);
        i += used;
    }
    return i;
}

} // namespace Unicode
