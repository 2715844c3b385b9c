// UTF-8, UTF-16 and UTF-32 conversions through the platform's codec. Reading UTF-8 is lenient
// in one way: the three-byte forms of surrogates (lead byte 0xED) pass, as their units.
#include "UString/UtfConvert.h"
#include "UString/UtfConvertMac.h"

#include "Unicode/UnicodeCodec.h"

bool IsLegalUTF8(unsigned char const* bytes, unsigned long length)
{
    char32_t c;
    return length >= 1 && Unicode::DecodeUtf8(bytes, length, c, Unicode::EncodedSurrogates::kAllow) == length;
}

void AppendUtf32CharToUtf16(UTF16String& dst, unsigned long c)
{
    // Values above U+10FFFF have no UTF-16 form; they are dropped rather than written as a
    // pair whose first unit would not be a high surrogate.
    if (c <= Unicode::kMaxCodePoint)
    {
        Unicode::AppendUtf16(dst, static_cast<char32_t>(c));
    }
}

unsigned long utf8_to_utf16(unsigned char const* src, unsigned long n, UTF16String& dst)
{
    dst.clear();
    dst.reserve(n / 2);
    return Unicode::AppendUtf8AsUtf16(src, n, dst, Unicode::EncodedSurrogates::kAllow);
}

unsigned long utf16_to_utf8(unsigned short const* src, unsigned long n, std::string& dst)
{
    dst.clear();
    dst.reserve(n * 2);
    return Unicode::AppendUtf16AsUtf8(src, n, dst, Unicode::LoneSurrogates::kStop);
}

unsigned long utf16_to_utf32(unsigned short const* src, unsigned long n, UTF32String& dst)
{
    dst.clear();
    unsigned long i = 0;
    while (i < n)
    {
        char32_t c;
        unsigned long used = Unicode::DecodeUtf16(src + i, n - i, c);
        if (Unicode::IsSurrogate(c))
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
