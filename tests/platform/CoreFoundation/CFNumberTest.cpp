/*
 * Checks CFNumber with two tables: what a stored number becomes when read as another type, and
 * which type and size a new number reports. For each conversion row, Make creates the number in
 * the row's source type, and the loop reads it into a variable of the target type. The value and
 * the returned exactness flag are then compared with the row, with double as the common form for
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CFTestUtil.h"

namespace
{

// A row fills the member that suits its type and leaves the other at 0.
struct Source
{
    CFNumberType type;
    double asDouble; // used for float sources
    int64_t asInt;   // used for integer sources
};

// CFNumberCreate reads as many bytes as the type calls for, so the value is first narrowed into a
// variable of just that width. The caller owns the result.
CFNumberRef Make(const Source& s)
{
    switch (s.type)
    {
    case kCFNumberSInt8Type:
    {
        int8_t v = static_cast<int8_t>(s.asInt);
        return CFNumberCreate(nullptr, s.type, &v);
    }
    case kCFNumberSInt16Type:
    {
        int16_t v = static_cast<int16_t>(s.asInt);
        return CFNumberCreate(nullptr, s.type, &v);
    }
    case kCFNumberSInt32Type:
    {
        int32_t v = static_cast<int32_t>(s.asInt);
        return CFNumberCreate(nullptr, s.type, &v);
    }
    case kCFNumberFloat32Type:
    {
        float v = static_cast<float>(s.asDouble);
        return CFNumberCreate(nullptr, s.type, &v);
    }
    case kCFNumberFloat64Type:
        return CFNumberCreate(nullptr, s.type, &s.asDouble);
    // Any type without a case of its own is stored as a 64-bit integer, so a new source type needs
    // a case here to keep its width.
    default:
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &s.asInt);
    }
}

TEST(CFNumber, ConversionsReportWhetherTheyWereExact)
{
    struct Case
    {
        const char* name;
        Source source;
        CFNumberType target;
        double expected; // the value stored into the target
        bool exact;
    };
    // Inexact reads still store something. Fractions are cut toward zero, so -2.5 gives -2. Wide
    // integers keep their low bits: 300 - 256 = 44, and 2^40 has 32 zero low bits. Doubles beyond
    // the range stop at the limit, and NaN gives 0. 2^53+1 and 16777217 (2^24+1) are the first
    // integers that double and float cannot hold, and both round down by one.
    const Case cases[] = {
        {"int 42 as float", {kCFNumberSInt32Type, 0, 42}, kCFNumberFloat32Type, 42.0, true},
        {"float 2.5 as int", {kCFNumberFloat32Type, 2.5, 0}, kCFNumberSInt32Type, 2, false},
        {"float -2.5 as int truncates", {kCFNumberFloat64Type, -2.5, 0}, kCFNumberSInt32Type, -2, false},
        {"double 3.0 as int", {kCFNumberFloat64Type, 3.0, 0}, kCFNumberSInt32Type, 3, true},
        {"int 300 as SInt8", {kCFNumberSInt32Type, 0, 300}, kCFNumberSInt8Type, 44, false},
        {"int -128 as SInt8", {kCFNumberSInt32Type, 0, -128}, kCFNumberSInt8Type, -128, true},
        {"int64 2^40 as SInt32", {kCFNumberSInt64Type, 0, int64_t(1) << 40}, kCFNumberSInt32Type, 0, false},
        {"int64 2^53+1 as double",
         {kCFNumberSInt64Type, 0, (int64_t(1) << 53) + 1},
         kCFNumberFloat64Type,
         9007199254740992.0,
         false},
        {"int 16777217 as float",
         {kCFNumberSInt32Type, 0, 16777217},
         kCFNumberFloat32Type,
         16777216.0,
         false},
        {"double 0.1 as float", {kCFNumberFloat64Type, 0.1, 0}, kCFNumberFloat32Type, double(0.1f), false},
        {"double 0.5 as float", {kCFNumberFloat64Type, 0.5, 0}, kCFNumberFloat32Type, 0.5, true},
        {"double 1e20 as SInt64 saturates",
         {kCFNumberFloat64Type, 1e20, 0},
         kCFNumberSInt64Type,
         double(std::numeric_limits<int64_t>::max()),
         false},
        {"NaN as int", {kCFNumberFloat64Type, std::nan(""), 0}, kCFNumberSInt32Type, 0, false},
        {"SInt16 -1 as SInt64", {kCFNumberSInt16Type, 0, -1}, kCFNumberSInt64Type, -1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFHolder<CFNumberRef> n(Make(c.source));
        ASSERT_TRUE(n.get());
        double got = 0;
        bool exact = false;
        // CFNumberGetValue writes the target's width through the pointer, so each variable must
        // match its type exactly. The default branch suits only a double; another target type
        // needs its own case.
        switch (c.target)
        {
        case kCFNumberSInt8Type:
        {
            int8_t v;
            exact = CFNumberGetValue(n, c.target, &v);
            got = v;
            break;
        }
        case kCFNumberSInt32Type:
        {
            int32_t v;
            exact = CFNumberGetValue(n, c.target, &v);
            got = v;
            break;
        }
        case kCFNumberSInt64Type:
        {
            int64_t v;
            exact = CFNumberGetValue(n, c.target, &v);
            // The largest int64_t has no exact double and rounds to 2^63. The expected value was
            // rounded the same way, so the saturated row still compares equal.
            got = double(v);
            break;
        }
        case kCFNumberFloat32Type:
        {
            float v;
            exact = CFNumberGetValue(n, c.target, &v);
            got = v;
            break;
        }
        default:
        {
            double v;
            exact = CFNumberGetValue(n, c.target, &v);
            got = v;
            break;
        }
        }
        EXPECT_EQ(exact, c.exact);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CFNumber, TypesSizesAndComparison)
{
    // The C-named types are reported as the fixed-width type of the same size. The rows assume an
    // 8-byte long and CFIndex.
    const struct
    {
        CFNumberType created;
        CFNumberType reported;
        CFIndex size;
    } types[] = {
        {kCFNumberCharType, kCFNumberSInt8Type, 1},     {kCFNumberShortType, kCFNumberSInt16Type, 2},
        {kCFNumberIntType, kCFNumberSInt32Type, 4},     {kCFNumberLongType, kCFNumberSInt64Type, 8},
        {kCFNumberCFIndexType, kCFNumberSInt64Type, 8}, {kCFNumberFloatType, kCFNumberFloat32Type, 4},
        {kCFNumberDoubleType, kCFNumberFloat64Type, 8},
    };
    for (const auto& t : types)
    {
        // Eight zero bytes are enough for the widest type and read as zero in each of them.
        uint64_t zero = 0;
        CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, t.created, &zero));
        EXPECT_EQ(CFNumberGetType(n), t.reported);
        EXPECT_EQ(CFNumberGetByteSize(n), t.size);
    }
    // The pointer only has to be non-null, so that the unknown type is the sole reason for the
    // refusal.
    EXPECT_EQ(CFNumberCreate(nullptr, 99, &types), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberIntType, nullptr), nullptr);

    int64_t large = std::numeric_limits<int64_t>::max();
    // Just above the int64_t limit of about 9.22e18. A comparison that first turned this double
    // into an int64_t would saturate and call the two equal.
    double largeD = 9.3e18;
    CFHolder<CFNumberRef> a(CFNumberCreate(nullptr, kCFNumberSInt64Type, &large));
    CFHolder<CFNumberRef> b(CFNumberCreate(nullptr, kCFNumberFloat64Type, &largeD));
    EXPECT_EQ(CFNumberCompare(a, b, nullptr), kCFCompareLessThan);
    EXPECT_EQ(CFNumberCompare(b, a, nullptr), kCFCompareGreaterThan);
    EXPECT_FALSE(CFNumberIsFloatType(a));
    EXPECT_TRUE(CFNumberIsFloatType(b));
}

} // namespace
