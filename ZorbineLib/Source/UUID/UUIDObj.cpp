/*
 * Converts a 16-byte identifier to and from hexadecimal text, compares it with the all-zero value
 * and obtains new ones from Core Foundation. What GetUString writes, SetFromUString reads back to
 * the same bytes, because the parser skips the dashes between pairs.
 */
#include "UUID/UUIDObj.h"

#include "CoreFoundation/CFUUID.h"

namespace Zorbine
{

constinit const UUIDObj UUIDObj::kClear;
constinit const UUIDObj UUIDObj::kOutOfBounds(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);

namespace
{

int HexValue(unsigned short unit)
{
    if (unit >= '0' && unit <= '9')
    {
        return unit - '0';
    }
    if (unit >= 'A' && unit <= 'F')
    {
        return unit - 'A' + 10;
    }
    if (unit >= 'a' && unit <= 'f')
    {
        return unit - 'a' + 10;
    }
    return -1;
}

} // namespace

bool UUIDObj::IsClear() const
{
    return *this == kClear;
}

UString UUIDObj::GetUString() const
{
    static const char kHex[] = "0123456789ABCDEF";
    // Two digits for each byte, 15 dashes and the terminating zero come to 32 + 15 + 1 = 48, so
    // the array can be filled exactly.
    char text[48];
    size_t n = 0;
    for (size_t i = 0; i < 16; ++i)
    {
        if (i != 0)
        {
            text[n++] = '-';
        }
        text[n++] = kHex[fBytes[i] >> 4];
        text[n++] = kHex[fBytes[i] & 0x0F];
    }
    text[n] = 0;
    return UString(text, UString::kOneByteEncoding);
}

bool UUIDObj::SetFromUString(UString const& text)
{
    const unsigned long length = text.length();
    if (length < 32 || length > 64)
    {
        return false;
    }
    unsigned long j = 0;
    size_t i = 0;
    while (j + 1 < length)
    {
        int high = HexValue(text[j]);
        if (high < 0)
        {
            ++j;
            continue;
        }
        int low = HexValue(text[j + 1]);
        if (low < 0)
        {
            // A first digit must be followed directly by its second, so "A-B" is malformed.
            // Earlier pairs are already stored in fBytes by then, hence the clearing.
            fBytes.fill(0);
            return false;
        }
        fBytes[i] = static_cast<unsigned char>((high << 4) | low);
        if (i == 15)
        {
            // Whatever follows the sixteenth pair is not examined.
            return true;
        }
        ++i;
        j += 2;
    }
    fBytes.fill(0);
    return false;
}

UUIDObj UUIDObj::GetNewUUID()
{
    CFUUIDRef uuid = CFUUIDCreate(kCFAllocatorDefault);
    if (uuid == nullptr)
    {
        return UUIDObj();
    }
    CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
    // The bytes are held by value, so the object can be released before they are used.
    CFRelease(uuid);
    return UUIDObj(b.byte0, b.byte1, b.byte2, b.byte3, b.byte4, b.byte5, b.byte6, b.byte7, b.byte8, b.byte9,
                   b.byte10, b.byte11, b.byte12, b.byte13, b.byte14, b.byte15);
}

} // namespace Zorbine
