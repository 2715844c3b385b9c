#pragma once
// Number-to-integer conversions of the whole console, defined for every input: not-a-number
// gives 0, numbers beyond the target type's range give its nearest end, and everything else is
// truncated toward zero (or rounded down, for the Floor form). A plain cast of such numbers is
// undefined behaviour; the console converts only through these.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// x truncated toward zero into Int, saturating at Int's ends; not-a-number gives 0.
template <class Int> constexpr Int SaturateCast(double x)
{
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    if (x != x) // not a number
    {
        return 0;
    }
    // Both ends are powers of two (or zero), so they are exact as doubles; the upper end is one
    // past the largest value.
    constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double beyond = std::is_signed_v<Int>
                                  ? -lowest
                                  : 2.0 * (static_cast<double>(std::numeric_limits<Int>::max() / 2) + 1.0);
    if (x <= lowest)
    {
        return std::numeric_limits<Int>::min();
    }
    if (x >= beyond)
    {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(x);
}

inline uint32_t SaturateToUInt32(double x)
{
    return SaturateCast<uint32_t>(x);
}

inline int32_t SaturateToInt32(double x)
{
    return SaturateCast<int32_t>(x);
}

inline long SaturateToLong(double x)
{
    return SaturateCast<long>(x);
}

// x rounded down, saturating; not-a-number gives 0.
inline long SaturateFloorToLong(double x)
{
    return x != x ? 0 : SaturateCast<long>(std::floor(x));
}

// The low 8 bits of x truncated toward zero to a 32-bit integer (300 gives 44, -1 gives 255);
// the truncation saturates first.
inline uint8_t SaturateToLowByte(double x)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(SaturateToInt32(x)) & 0xFFu);
}
