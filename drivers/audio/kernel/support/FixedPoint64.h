// Signed 32.32 fixed-point number used for all driver timing: the high 32 bits are the signed
// integer part, the low 32 bits the fraction. Bus times are counts of FireWire cycles in this form.
#pragma once

#include <compare>

#include "libkern/OSTypes.h"

class FixedPoint64
{
public:
    constexpr FixedPoint64() = default;
    // Built from its two words: the signed integer part and the fraction (1/2^32 units).
    constexpr FixedPoint64(SInt32 integerPart, UInt32 fraction)
        : fValue(SInt64((UInt64(UInt32(integerPart)) << 32) | fraction))
    {
    }
    static constexpr FixedPoint64 FromRaw(SInt64 raw)
    {
        FixedPoint64 f;
        f.fValue = raw;
        return f;
    }

    constexpr SInt64 GetRaw() const { return fValue; }
    constexpr SInt32 GetIntegerPart() const { return SInt32(fValue >> 32); }
    constexpr UInt32 GetFraction() const { return UInt32(UInt64(fValue)); }

    constexpr FixedPoint64 operator+(FixedPoint64 const& o) const
    {
        return FromRaw(SInt64(UInt64(fValue) + UInt64(o.fValue)));
    }
    constexpr FixedPoint64 operator-(FixedPoint64 const& o) const
    {
        return FromRaw(SInt64(UInt64(fValue) - UInt64(o.fValue)));
    }
    constexpr FixedPoint64 operator-() const { return FromRaw(SInt64(0 - UInt64(fValue))); }
    FixedPoint64& operator+=(FixedPoint64 const& o) { return *this = *this + o; }
    FixedPoint64& operator-=(FixedPoint64 const& o) { return *this = *this - o; }
    constexpr auto operator<=>(FixedPoint64 const&) const = default;

private:
    SInt64 fValue = 0;
};

// a / b: the numerator is moved left as far as it goes without overflow (at most 32 places),
// the divisor right by the rest; a divisor that becomes 0 leaves the shifted numerator.
FixedPoint64 operator/(FixedPoint64 const& a, FixedPoint64 const& b);
// a x b from the four cross products of the words, modulo 2^64.
FixedPoint64 operator*(FixedPoint64 const& a, FixedPoint64 const& b);
// a - (a / b) x b with the quotient truncated toward zero (the sign follows a); a when b is 0.
FixedPoint64 FMod(FixedPoint64 const& a, FixedPoint64 const& b);

// 1/12 (0x0000000015555555), the driver's error threshold; each unit that includes this header
// computes it when it is loaded.
static const FixedPoint64 kErrorThreshold = FixedPoint64(1, 0) / FixedPoint64(12, 0);
