// The Text Encoding Converter: Mac Roman to and from UTF-16 through a fixed table.
#include "CoreServices/TextEncodingConverter.h"

#include <algorithm>
#include <array>
#include <new>

struct OpaqueTECObjectRef
{
    bool fToUnicode; // Mac Roman to UTF-16, else UTF-16 to Mac Roman
};

namespace
{

// Mac Roman bytes 0x80-0xFF as Unicode; 0x00-0x7F are ASCII.
const UniChar kMacRomanHigh[128] = {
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

struct Reverse
{
    UniChar fUnit;
    UInt8 fByte;
};

// Units that also map to a Mac Roman byte, one way: the ohm sign, the Greek capital delta and
// small mu, and the private-use point some converters give the logo at 0xF0.
const Reverse kAlternates[] = {{0x2126, 0xBD}, {0x0394, 0xC6}, {0x03BC, 0xB5}, {0xE01E, 0xF0}};

typedef std::array<Reverse, 128 + sizeof kAlternates / sizeof kAlternates[0]> ReverseTable;

// The table from Unicode to the bytes 0x80-0xFF, sorted by unit; built once.
ReverseTable const& ReverseHigh()
{
    static const ReverseTable table = []
    {
        ReverseTable t{};
        size_t n = 0;
        for (int i = 0; i < 128; ++i)
        {
            t[n++] = Reverse{kMacRomanHigh[i], static_cast<UInt8>(0x80 + i)};
        }
        for (Reverse const& r : kAlternates)
        {
            t[n++] = r;
        }
        std::sort(t.begin(), t.end(), [](Reverse const& a, Reverse const& b) { return a.fUnit < b.fUnit; });
        return t;
    }();
    return table;
}

// The Mac Roman byte of a unit, or '?' when it has none.
UInt8 ToMacRoman(UniChar u)
{
    if (u < 0x80)
    {
        return static_cast<UInt8>(u);
    }
    ReverseTable const& table = ReverseHigh();
    auto it = std::lower_bound(table.begin(), table.end(), u,
                               [](Reverse const& r, UniChar unit) { return r.fUnit < unit; });
    return (it != table.end() && it->fUnit == u) ? it->fByte : static_cast<UInt8>('?');
}

bool IsMacRoman(TextEncoding e)
{
    return e ==
           CreateTextEncoding(kTextEncodingMacRoman, kTextEncodingDefaultVariant, kTextEncodingDefaultFormat);
}

bool IsUTF16(TextEncoding e)
{
    return e == CreateTextEncoding(kTextEncodingUnicodeDefault, kTextEncodingDefaultVariant,
                                   kTextEncodingDefaultFormat);
}

} // namespace

TextEncoding CreateTextEncoding(TextEncodingBase base, TextEncodingVariant variant, TextEncodingFormat format)
{
    return (base & 0xFFFF) | ((variant & 0x3FF) << 16) | ((format & 0x3F) << 26);
}

TextEncodingBase GetTextEncodingBase(TextEncoding encoding)
{
    return encoding & 0xFFFF;
}

OSStatus TECCreateConverter(TECObjectRef* newConverter, TextEncoding inputEncoding,
                            TextEncoding outputEncoding)
{
    if (newConverter == nullptr)
    {
        return paramErr;
    }
    *newConverter = nullptr;
    bool toUnicode;
    if (IsMacRoman(inputEncoding) && IsUTF16(outputEncoding))
    {
        toUnicode = true;
    }
    else if (IsUTF16(inputEncoding) && IsMacRoman(outputEncoding))
    {
        toUnicode = false;
    }
    else
    {
        return kTECNoConversionPathErr;
    }
    TECObjectRef converter = new (std::nothrow) OpaqueTECObjectRef{toUnicode};
    if (converter == nullptr)
    {
        return memFullErr;
    }
    *newConverter = converter;
    return noErr;
}

OSStatus TECDisposeConverter(TECObjectRef converter)
{
    if (converter == nullptr)
    {
        return paramErr;
    }
    delete converter;
    return noErr;
}

OSStatus TECClearConverterContextInfo(TECObjectRef converter)
{
    // Both directions convert character by character and keep no state between calls.
    return converter == nullptr ? paramErr : noErr;
}

OSStatus TECConvertText(TECObjectRef converter, ConstTextPtr inputBuffer, ByteCount inputBufferLength,
                        ByteCount* actualInputLength, TextPtr outputBuffer, ByteCount outputBufferLength,
                        ByteCount* actualOutputLength)
{
    if (actualInputLength != nullptr)
    {
        *actualInputLength = 0;
    }
    if (actualOutputLength != nullptr)
    {
        *actualOutputLength = 0;
    }
    if (converter == nullptr || actualInputLength == nullptr || actualOutputLength == nullptr ||
        (inputBufferLength != 0 && inputBuffer == nullptr) ||
        (outputBufferLength != 0 && outputBuffer == nullptr))
    {
        return paramErr;
    }
    ByteCount in = 0;
    ByteCount out = 0;
    if (converter->fToUnicode)
    {
        while (in < inputBufferLength)
        {
            if (outputBufferLength - out < 2)
            {
                break;
            }
            UInt8 b = inputBuffer[in];
            UniChar u = b < 0x80 ? b : kMacRomanHigh[b - 0x80];
            std::copy_n(reinterpret_cast<UInt8 const*>(&u), 2, outputBuffer + out);
            out += 2;
            ++in;
        }
    }
    else
    {
        // UTF-16 in host order; a trailing odd byte is not consumed.
        while (inputBufferLength - in >= 2)
        {
            if (out == outputBufferLength)
            {
                break;
            }
            UniChar u;
            std::copy_n(inputBuffer + in, 2, reinterpret_cast<UInt8*>(&u));
            ByteCount used = 2;
            if (u >= 0xD800 && u <= 0xDBFF && inputBufferLength - in >= 4)
            {
                UniChar next;
                std::copy_n(inputBuffer + in + 2, 2, reinterpret_cast<UInt8*>(&next));
                if (next >= 0xDC00 && next <= 0xDFFF)
                {
                    used = 4; // a character outside the basic plane: one substitute
                }
            }
            outputBuffer[out++] = ToMacRoman(u);
            in += used;
        }
    }
    *actualInputLength = in;
    *actualOutputLength = out;
    bool inputLeft = converter->fToUnicode ? in < inputBufferLength : inputBufferLength - in >= 2;
    return inputLeft ? kTECOutputBufferFullStatus : noErr;
}
