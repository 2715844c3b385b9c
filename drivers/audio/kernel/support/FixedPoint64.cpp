/*
 * Divides, multiplies and reduces 32.32 numbers in 64-bit arithmetic, without a wider intermediate
 * type.
 */
#include "support/FixedPoint64.h"

#include <cstdint>

FixedPoint64 operator/(FixedPoint64 const& a, FixedPoint64 const& b)
{
    UInt64 num = UInt64(a.GetRaw());
    int n = 0;
    // Shifts until the top two bits differ. For 1 / 12, 2^32 moves up 30 places to 2^62, the
    // divisor drops 2 places to 3 x 2^32, and the raw quotient is 0x15555555.
    while (n < 32 && ((num >> 62) & 1) == ((num >> 63) & 1))
    {
        num <<= 1;
        ++n;
    }
    SInt64 shiftedNum = SInt64(num);
    SInt64 den = n == 32 ? b.GetRaw() : (b.GetRaw() >> (32 - n));
    if (den == 0)
        return FixedPoint64::FromRaw(shiftedNum);
    // The one quotient that does not fit wraps, as two's complement arithmetic would.
    if (den == -1)
        return FixedPoint64::FromRaw(SInt64(0 - UInt64(shiftedNum)));
    return FixedPoint64::FromRaw(shiftedNum / den);
}

FixedPoint64 operator*(FixedPoint64 const& a, FixedPoint64 const& b)
{
    SInt64 ah = a.GetIntegerPart(), bh = b.GetIntegerPart();
    UInt64 al = a.GetFraction(), bl = b.GetFraction();
    UInt64 result = UInt64(ah * bh) << 32;
    result += UInt64(SInt64(al) * bh);
    result += UInt64(ah * SInt64(bl));
    result += (al * bl) >> 32;
    return FixedPoint64::FromRaw(SInt64(result));
}

FixedPoint64 FMod(FixedPoint64 const& a, FixedPoint64 const& b)
{
    // A remainder by raw -1 is 0 for any a; answering it here avoids the overflow of the smallest
    // SInt64 % -1.
    if (b.GetRaw() == 0 || b.GetRaw() == -1)
        return b.GetRaw() == 0 ? a : FixedPoint64();
    return FixedPoint64::FromRaw(a.GetRaw() % b.GetRaw());
}
