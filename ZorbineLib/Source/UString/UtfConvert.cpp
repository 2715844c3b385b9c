// UTF-8, UTF-16 and UTF-32 conversions. The UTF-8 side uses the classic lead-byte table and
// offsets; its legality test lets the three-byte forms of surrogates (lead byte 0xED) through.
#include "UString/UtfConvert.h"
#include "UString/UtfConvertMac.h"

namespace
{

// Trailing bytes of a sequence, by lead byte.
unsigned char TrailingBytes(unsigned char lead)
{
    if (lead < 0xC0)
    {
        return 0;
    }
    if (lead < 0xE0)
    {
        return 1;
    }
    if (lead < 0xF0)
    {
        return 2;
    }
    if (lead < 0xF8)
    {
        return 3;
    }
    if (lead < 0xFC)
    {
        return 4;
    }
    return 5;
}

// What the sum of the shifted bytes of a sequence carries beyond the code point, by length - 1.
const unsigned long offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                          0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// First-byte marks of sequences of 1 to 4 bytes.
const unsigned char firstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

const unsigned short kHighFirst = 0xD800;
const unsigned short kHighLast = 0xDBFF;
const unsigned short kLowFirst = 0xDC00;
const unsigned short kLowLast = 0xDFFF;

bool IsHigh(unsigned short u)
{
    return u >= kHighFirst && u <= kHighLast;
}

bool IsLow(unsigned short u)
{
    return u >= kLowFirst && u <= kLowLast;
}

// Reads the code point at src[i]. Returns the number of units it takes (1 or 2), or 0 when the
// unit is an unpaired surrogate.
unsigned long NextCodePoint(unsigned short const* src, unsigned long n, unsigned long i, unsigned long& c)
{
    unsigned short u = src[i];
    if (IsHigh(u))
    {
        if (i + 1 < n && IsLow(src[i + 1]))
        {
            c = 0x10000UL + ((unsigned long)(u - kHighFirst) << 10) + (src[i + 1] - kLowFirst);
            return 2;
        }
        return 0;
    }
    if (IsLow(u))
    {
        return 0;
    }
    c = u;
    return 1;
}

} // namespace

bool IsLegalUTF8(unsigned char const* bytes, unsigned long length)
{
    if (length < 1 || length > 4)
    {
        return false;
    }
    for (unsigned long i = 1; i < length; ++i)
    {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
        {
            return false;
        }
    }
    unsigned char lead = bytes[0];
    if (length >= 2)
    {
        unsigned char second = bytes[1];
        switch (lead)
        {
        case 0xE0:
            if (second < 0xA0)
            {
                return false;
            }
            break;
        case 0xF0:
            if (second < 0x90)
            {
                return false;
            }
            break;
        case 0xF4:
            if (second > 0x8F)
            {
                return false;
            }
            break;
        default:
            break;
        }
    }
    if (lead >= 0x80 && lead < 0xC2)
    {
        return false;
    }
    return lead <= 0xF4;
}

void AppendUtf32CharToUtf16(UTF16String& dst, unsigned long c)
{
    if (c < 0x10000UL)
    {
        dst.push_back(static_cast<unsigned short>(c));
    }
    else if (c <= 0x10FFFFUL)
    {
        c -= 0x10000UL;
        dst.push_back(static_cast<unsigned short>(kHighFirst + (c >> 10)));
        dst.push_back(static_cast<unsigned short>(kLowFirst + (c & 0x3FF)));
    }
    // Values above U+10FFFF have no UTF-16 form; they are dropped rather than written as a
    // pair whose first unit would not be a high surrogate.
}

unsigned long utf8_to_utf16(unsigned char const* src, unsigned long n, UTF16String& dst)
{
    dst.clear();
    dst.reserve(n / 2);
    unsigned long i = 0;
    while (i < n)
    {
        unsigned long extra = TrailingBytes(src[i]);
        if (extra >= n - i)
        {
            break; // truncated sequence
        }
        if (!IsLegalUTF8(src + i, extra + 1))
        {
            break;
        }
        unsigned long c = 0;
        for (unsigned long k = 0; k <= extra; ++k)
        {
            if (k != 0)
            {
                c <<= 6;
            }
            c += src[i + k];
        }
        c -= offsetsFromUTF8[extra];
        AppendUtf32CharToUtf16(dst, c);
        i += extra + 1;
    }
    return i;
}

unsigned long utf16_to_utf8(unsigned short const* src, unsigned long n, std::string& dst)
{
    dst.clear();
    dst.reserve(n * 2);
    unsigned long i = 0;
    while (i < n)
    {
        unsigned long c = 0;
        unsigned long used = NextCodePoint(src, n, i, c);
        if (used == 0)
        {
            break;
        }
        int length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        char bytes[4];
        for (int k = length - 1; k > 0; --k)
        {
            bytes[k] = static_cast<char>((c & 0x3F) | 0x80);
            c >>= 6;
        }
        bytes[0] = static_cast<char>(c | firstByteMark[length]);
        dst.append(bytes, length);
        i += used;
    }
    return i;
}

unsigned long utf16_to_utf32(unsigned short const* src, unsigned long n, UTF32String& dst)
{
    dst.clear();
    unsigned long i = 0;
    while (i < n)
    {
        unsigned long c = 0;
        unsigned long used = NextCodePoint(src, n, i, c);
        if (used == 0)
        {
            break;
        }
        dst.push_back(c);
        i += used;
    }
    return i;
}

unsigned long bytes_to_utf16(unsigned char const* src, unsigned long n, UString::ByteEncoding encoding,
                             UTF16String& dst)
{
    if (encoding == UString::kMacRomanEncoding)
    {
        return MacRoman_to_utf16(src, n, dst);
    }
    if (encoding == UString::kUTF8Encoding)
    {
        return utf8_to_utf16(src, n, dst);
    }
    dst.assign(n, 0);
    for (unsigned long i = 0; i < n; ++i)
    {
        dst[i] = src[i];
    }
    return n;
}

unsigned long utf16_to_bytes(std::string& dst, UTF16String const& src, UString::ByteEncoding encoding,
                             char substitute)
{
    if (encoding == UString::kMacRomanEncoding)
    {
        return utf16_to_MacRoman(src.data(), src.length(), dst);
    }
    if (encoding == UString::kUTF8Encoding)
    {
        return utf16_to_utf8(src.data(), src.length(), dst);
    }
    dst.assign(src.length(), 0);
    for (unsigned long i = 0; i < src.length(); ++i)
    {
        dst[i] = src[i] < 128 ? static_cast<char>(src[i]) : substitute;
    }
    return src.length();
}
