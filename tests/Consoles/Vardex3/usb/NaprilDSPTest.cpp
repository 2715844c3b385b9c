// The earlier library's static compressor curve: worked points, the knee's width and its edges,
// a knee of 0 as a hard corner, unusable ratio and knee arguments, and agreement with the model's
// fixed-knee curve when the knee is that curve's.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/MixerMath.h"
#include "usb/NaprilDSP.h"

namespace
{

using NaprilDSP::VardexAPI::CompressorDecibelMakeupGain;
using NaprilDSP::VardexAPI::CompressorStaticGainCurve;

// Runs the curve for a single point. The result starts as not-a-number, which fails every
// EXPECT_NEAR, so a call that writes nothing cannot pass.
float CurveAt(float in, float threshold, float ratio, float trim, float knee)
{
    float out = std::numeric_limits<float>::quiet_NaN();
    CompressorStaticGainCurve(&out, &in, 1, threshold, ratio, trim, knee);
    return out;
}

// The defaults give 15 dB of make-up: 20 dB above the threshold at a slope of 1 - 1/4. Cases name
// only the fields that differ, and designated initialisers must follow the order of declaration,
// so moving a field breaks them.
struct CurveCase
{
    char const* what = "";
    float in = 0;
    float threshold = -20;
    float ratio = 4;
    float trim = 0;
    float knee = 2;
    float out = 0;
};

// Output is input minus reduction plus 15 dB of make-up plus trim. At -10 the input is 10 over the
// threshold, so -10 - 7.5 + 15 = -2.5. The knee reaches 2 dB to each side: at -22 there is no
// reduction yet, at -18 it is 1.5, and at the threshold it is 0.75 * 2 / 4 = 0.375, giving -5.375.
TEST(NaprilDSPCurve, WorkedPoints)
{
    const CurveCase cases[] = {
        {.what = "0 dB comes out at the trim", .in = 0, .out = 0},
        {.what = "0 dB with a trim", .in = 0, .trim = -3, .out = -3},
        {.what = "below the knee: input plus makeup", .in = -40, .out = -25},
        {.what = "above the knee: the ratio", .in = -10, .out = -2.5f},
        {.what = "knee's lower edge", .in = -22, .out = -7},
        {.what = "knee's upper edge", .in = -18, .out = -4.5f},
        {.what = "inside the knee: a quarter of the slope times the knee below", .in = -20, .out = -5.375f},
        {.what = "ratio 1 is the diagonal shifted by the trim",
         .in = -30,
         .ratio = 1,
         .trim = -2,
         .out = -32},
    };
    for (CurveCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.out, CurveAt(c.in, c.threshold, c.ratio, c.trim, c.knee), 1e-4);
    }
    EXPECT_NEAR(15, CompressorDecibelMakeupGain(-20, 4, 0, 2), 1e-5) << "the reduction at 0 dB";
}

TEST(NaprilDSPCurve, KneeZeroIsAHardCornerAndAWiderKneeBendsBelowIt)
{
    // With no knee the corner is simply -20 + 15 = -5, and one above it -19 - 0.75 + 15 = -4.75. A
    // knee of 4 takes off a further 0.75 * 4 / 4 = 0.75 at the corner.
    const CurveCase hard[] = {
        {.what = "one below the corner: slope 1", .in = -21, .knee = 0, .out = -6},
        {.what = "the corner", .in = -20, .knee = 0, .out = -5},
        {.what = "one above the corner: slope 1/4", .in = -19, .knee = 0, .out = -4.75f},
        {.what = "a 4 dB knee puts the corner 0.75 dB lower", .in = -20, .knee = 4, .out = -5.75f},
    };
    for (CurveCase const& c : hard)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.out, CurveAt(c.in, c.threshold, c.ratio, c.trim, c.knee), 1e-4);
    }
    // Steps of 0.25 are exact in binary, so the sweep hits -20 itself, the one input where both
    // edges of a zero-width knee meet.
    for (float in = -48; in <= 0; in += 0.25f)
        EXPECT_TRUE(std::isfinite(CurveAt(in, -20, 4, 0, 0))) << "no division by the knee at " << in;
}

TEST(NaprilDSPCurve, CountBelowOneWritesNothingAndUnusableArgumentsStayFinite)
{
    for (int count : {0, -1})
    {
        // The 7 is a marker that must survive: a count of 0 or -1 has to return before the first
        // write.
        float out[2] = {7, 7};
        const float in[2] = {-10, -5};
        CompressorStaticGainCurve(out, in, count, -20, 4, 0, 2);
        EXPECT_EQ(7, out[0]) << count;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A ratio taken as 1 has no slope, so reduction and make-up both vanish and -10 passes
    // unchanged. A knee taken as 0 leaves -10 on the straight part above the corner, hence the
    // same -2.5 as with the default knee.
    const CurveCase cases[] = {
        {.what = "ratio 0 counts as 1", .in = -10, .ratio = 0, .out = -10},
        {.what = "negative ratio counts as 1", .in = -10, .ratio = -2, .out = -10},
        {.what = "ratio not a number counts as 1", .in = -10, .ratio = nan, .out = -10},
        {.what = "negative knee counts as 0", .in = -10, .knee = -3, .out = -2.5f},
        {.what = "knee not a number counts as 0", .in = -10, .knee = nan, .out = -2.5f},
    };
    for (CurveCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.out, CurveAt(c.in, c.threshold, c.ratio, c.trim, c.knee), 1e-4);
    }
}

TEST(NaprilDSPCurve, AKneeOfFourIsTheModelsFixedKneeCurve)
{
    std::vector<float> in(73), knee(73), fixed(73);
    // The 73 points run from -48 to 0 dB in steps of 2/3 dB, both ends included, and so cross the
    // whole knee around -18.
    for (int i = 0; i < 73; ++i)
        in[i] = -48.0f + 48.0f * static_cast<float>(i) / 72.0f;
    // The using-declaration hides the model's function of the same name inside this namespace, so
    // the fixed-knee call needs its leading colons. Make-up is 18 * 2/3 - 1 = 11 dB, so both
    // curves go from -37 up to -1.
    CompressorStaticGainCurve(knee.data(), in.data(), 73, -18, 3, -1, 4);
    ::CompressorStaticGainCurve(fixed.data(), in.data(), 73, -18, 3, -1);
    for (int i = 0; i < 73; ++i)
        EXPECT_NEAR(fixed[i], knee[i], 1e-4) << in[i];
}

// The simulated DSPs compress on the shared static curve with the knee their registers give: the
// same output levels as the console's knee curve, a knee of 0 included.
TEST(NaprilDSPCurve, TheSharedCurveWithAKneeIsTheConsolesKneeCurve)
{
    for (float knee : {0.0f, 2.0f, 4.0f, 9.5f})
        for (float in = -60.0f; in <= 0.0f; in += 0.5f)
        {
            // The shared function returns a gain, not a level, so the input and a make-up are
            // added here. At 0 dB the gain is -24 * 0.8 = -19.2, which makes the make-up 17.2 and
            // brings 0 dB out at the trim of -2. Even the widest knee, 9.5, ends at -14.5, so the
            // make-up is the same for all four.
            const float threshold = -24, ratio = 5, trim = -2;
            const float makeup = trim - ::CompressorStaticGain(0.0f, threshold, ratio, knee);
            EXPECT_NEAR(in + ::CompressorStaticGain(in, threshold, ratio, knee) + makeup,
                        CurveAt(in, threshold, ratio, trim, knee), 1e-4)
                << "knee " << knee << ", input " << in;
        }
}

} // namespace
