// The fixed-point loop filters: the 64-bit by Q30 product, DC gain and state hand-over.
#include <gtest/gtest.h>

#include <climits>

#include "support/BiquadCascade.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace biquadtest
{
namespace
{
// The engine slaving's rate filter (the reader has its own tables).
const BiquadCoefficients kRate[3] = {
    {952057176, -1969560799, -152906640},
    {769060602, -1791261461, 506903548},
    {675655553, -1700099833, 1819036645},
};

TEST(BiquadCascade, MulQ30MatchesWideProduct)
{
    struct Case
    {
        const char* name;
        SInt64 v;
        SInt32 c;
    };
    const Case cases[] = {
        {.name = "one", .v = SInt64(1) << 40, .c = 1 << 30},
        {.name = "negative coefficient", .v = 123456789012345, .c = -1969560799},
        {.name = "negative value", .v = -987654321098765, .c = 1819036645},
        {.name = "both negative", .v = -(SInt64(1) << 55), .c = -2141192447},
        {.name = "small", .v = 3, .c = 7306},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const __int128 wide = (__int128(c.v) * c.c);
        const SInt64 got = BiquadCascade::MulQ30(c.v, c.c);
        // The low half is truncated toward zero on its own, so the result is within one of the
        // floor of the wide product.
        EXPECT_LE(std::abs(double(got - SInt64(wide >> 30))), 1.0);
    }
}

TEST(BiquadCascade, SettlesToTheInputWithUnityDcGain)
{
    BiquadCascade f(3, kRate, 7306);
    int out = 0;
    for (int i = 0; i < 20000; ++i)
        out = f.Apply(100000);
    EXPECT_NEAR(out, 100000, 100000 * 0.00002 + 1);
}

TEST(BiquadCascade, StateCopiesRestoreTheSameOutputs)
{
    BiquadCascade f(3, kRate, 7306);
    for (int i = 0; i < 50; ++i)
        f.Apply(i * 1000);
    BiquadCascadeState saved;
    f.GetState(saved);
    const int a = f.Apply(5000);
    f.Apply(-7000);
    f.SetState(saved);
    EXPECT_EQ(f.Apply(5000), a);
    f.Reset();
    EXPECT_EQ(f.Apply(0), 0);
}

TEST(BiquadCascade, OutputSaturates)
{
    const BiquadCoefficients passThroughish[1] = {{0, 0, 0}}; // (1 + z^-2) / 1: gain 2 at DC
    BiquadCascade f(1, passThroughish, 1u << 30);
    f.Apply(INT32_MAX);
    f.Apply(INT32_MAX);
    EXPECT_EQ(f.Apply(INT32_MAX), INT32_MAX);
    f.Reset();
    f.Apply(INT32_MIN);
    f.Apply(INT32_MIN);
    EXPECT_EQ(f.Apply(INT32_MIN), INT32_MIN);
}
} // namespace
} // namespace biquadtest
