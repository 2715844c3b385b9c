// The console's number-to-integer conversions: defined for every input.
#include "model/Saturate.h"

#include <gtest/gtest.h>

#include <limits>

// Sends each double of a table through four conversions and compares the results with fixed
// integers, then tries the general template at other widths. The rows cover NaN, both infinities,
// fractions on either side of zero and the values around the 32-bit limits, where a plain cast
// would be undefined.
TEST(Saturate, EveryInputHasAnInteger)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double in;
        int32_t i32;
        uint32_t u32;
        // Rounds down where the 32-bit conversions cut toward zero: -2.5 gives -3 here but -2 in
        // i32, and -0.5 gives -1 but 0.
        long floor;
        // The expected bytes are the low eight bits of the i32 column: 300 is 0x12C and leaves
        // 0x2C, which is 44. 4294967296 clamps to INT32_MAX first and so gives 0xFF, not 0.
        uint8_t lowByte;
    } cases[] = {
        {.in = nan, .i32 = 0, .u32 = 0, .floor = 0, .lowByte = 0},
        {.in = -inf, .i32 = INT32_MIN, .u32 = 0, .floor = LONG_MIN, .lowByte = 0},
        {.in = inf, .i32 = INT32_MAX, .u32 = UINT32_MAX, .floor = LONG_MAX, .lowByte = 0xFF},
        {.in = -2.5, .i32 = -2, .u32 = 0, .floor = -3, .lowByte = 0xFE},
        {.in = -1, .i32 = -1, .u32 = 0, .floor = -1, .lowByte = 0xFF},
        {.in = -0.5, .i32 = 0, .u32 = 0, .floor = -1, .lowByte = 0},
        {.in = 3.99, .i32 = 3, .u32 = 3, .floor = 3, .lowByte = 3},
        {.in = 300, .i32 = 300, .u32 = 300, .floor = 300, .lowByte = 44},
        {.in = 2147483647.5, .i32 = INT32_MAX, .u32 = 2147483647u, .floor = 2147483647, .lowByte = 0xFF},
        {.in = 2147483648.0, .i32 = INT32_MAX, .u32 = 2147483648u, .floor = 2147483648L, .lowByte = 0xFF},
        {.in = -2147483649.0, .i32 = INT32_MIN, .u32 = 0, .floor = -2147483649L, .lowByte = 0},
        {.in = 4294967295.0, .i32 = INT32_MAX, .u32 = UINT32_MAX, .floor = 4294967295L, .lowByte = 0xFF},
        {.in = 4294967296.0, .i32 = INT32_MAX, .u32 = UINT32_MAX, .floor = 4294967296L, .lowByte = 0xFF},
        {.in = 1e300, .i32 = INT32_MAX, .u32 = UINT32_MAX, .floor = LONG_MAX, .lowByte = 0xFF},
        {.in = -1e300, .i32 = INT32_MIN, .u32 = 0, .floor = LONG_MIN, .lowByte = 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.i32, SaturateToInt32(c.in));
        EXPECT_EQ(c.u32, SaturateToUInt32(c.in));
        EXPECT_EQ(c.floor, SaturateFloorToLong(c.in));
        EXPECT_EQ(c.lowByte, SaturateToLowByte(c.in));
    }
    // Both inputs lie just past the 64-bit limits, about 9.22e18 and 1.84e19.
    EXPECT_EQ(INT64_MAX, SaturateCast<int64_t>(9.3e18));
    EXPECT_EQ(UINT64_MAX, SaturateCast<uint64_t>(1.9e19));
    EXPECT_EQ(0u, SaturateCast<uint64_t>(-1.0));
    EXPECT_EQ(int8_t{-128}, SaturateCast<int8_t>(-300.0));
}
