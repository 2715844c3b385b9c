// The Text Encoding Converter: Mac Roman to and from UTF-16 through a fixed table.
#include "CoreServices/TextEncodingConverter.h"
#include "CoreFoundation/CFMacRoman.h"
#include "Unicode/UnicodeCodec.h"

#include <algorithm>
#include <array>
#include <new>

struct OpaqueTECObjectRef
{
    bool fToUnicode; // Mac Roman to UTF-16, else UTF-16 to Mac Roman
};

namespace
{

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
            t[n++] = Reverse{kCFMacRomanHigh[i], static_cast<UInt8>(0x80 + i)};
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
            UniChar u = b < 0x80 ? b : kCFMacRomanHigh[b - 0x80];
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
            if (Unicode::IsHighSurrogate(u) && inputBufferLength - in >= 4)
            {
                UniChar next;
                std::copy_n(inputBuffer + in + 2, 2, reinterpret_cast<UInt8*>(&next));
                if (Unicode::IsLowSurrogate(next))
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
