// Fixed-point formats, coefficient maths and gain laws against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "usb/NaprilDSPMaths.h"
#include "usb/NaprilGainLaws.h"

namespace
{
// Fed in as a frequency, gain, pan or balance below, to pin down which limit or fallback a value
// that fails every ordered comparison ends up at.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
int Q031(double x)
{
    return FloatingToFixed<0, 31, int>(x);
}
int Q229(double x)
{
    return FloatingToFixed<2, 29, int>(x);
}
// Reinterprets a register word as unsigned, so that negative words can be compared with constants
// such as 0x80000000 without a signed/unsigned mismatch.
uint32_t U(int w)
{
    return static_cast<uint32_t>(w);
}
} // namespace

TEST(NaprilFixedPoint, ConversionsSaturateAndTruncate)
{
    const struct Case
    {
        const char* name;
        int (*convert)(double);
        double x;
        uint32_t word;
    } cases[] = {
        {"Q0.31 of 1", FloatingToFixed<0, 31, int>, 1.0, 0x7FFFFFFF},
        {"Q0.31 of -1", FloatingToFixed<0, 31, int>, -1.0, 0x80000000},
        {"Q0.31 truncates", FloatingToFixed<0, 31, int>, 0.99999999, 2147483626},
        {"Q0.31 truncates toward zero", FloatingToFixed<0, 31, int>, -0.99999999, U(-2147483626)},
        {"Q0.31 beyond", FloatingToFixed<0, 31, int>, 5.0, 0x7FFFFFFF},
        {"Q0.31 below", FloatingToFixed<0, 31, int>, -5.0, 0x80000000},
        {"Q0.31 not a number", FloatingToFixed<0, 31, int>, kNaN, 0x80000000},
        {"Q0.31 infinity", FloatingToFixed<0, 31, int>, HUGE_VAL, 0x7FFFFFFF},
        {"Q2.29 of 1", FloatingToFixed<2, 29, int>, 1.0, 0x20000000},
        {"Q2.29 of -1", FloatingToFixed<2, 29, int>, -1.0, 0xE0000000},
        {"Q2.29 of 4", FloatingToFixed<2, 29, int>, 4.0, 0x7FFFFFFF},
        {"Q4.27 of 1", FloatingToFixed<4, 27, int>, 1.0, 0x08000000},
        {"Q8.23 of 44", FloatingToFixed<8, 23, int>, 44.0, 44u << 23},
        {"Q5.26 of 6", FloatingToFixed<5, 26, int>, 6.0, 402653184},
        {"Q19.12 of 1000", FloatingToFixed<19, 12, int>, 1000.0, 4096000},
        {"Q19.12 of 524288", FloatingToFixed<19, 12, int>, 524288.0, 0x7FFFFFFF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(U(c.convert(c.x)), c.word);
    }
    EXPECT_DOUBLE_EQ((FixedToFloating<2, 29, int>(0x20000000)), 1.0);
    // One unit in the last place of Q2.29 is 2^-29.
    EXPECT_DOUBLE_EQ((FixedToFloating<2, 29, int>(1)), 1.862645149230957e-9);
}

// Over these samples the result rises with the argument, from 9/14 at 0.01 to 16 at 3.01.
TEST(NaprilDSPMaths, WidthToQAndOvershoot)
{
    EXPECT_EQ(octaves2Q(3.01f), 16.0f);
    EXPECT_NEAR(octaves2Q(0.01f), 9.0 / 14.0, 1e-6);
    EXPECT_NEAR(octaves2Q(1.0f), 0.8303, 1e-4);
    EXPECT_NEAR(octaves2Q(2.0f), 1.4863, 1e-4);
    // The sweep runs through negative arguments and well past 3.01, so the limits of 0.4 and 16
    // must hold for input outside the useful range too.
    for (float w = -2.0f; w < 8.0f; w += 0.05f)
    {
        const float q = octaves2Q(w);
        EXPECT_GE(q, 0.4f) << w;
        EXPECT_LE(q, 16.0f) << w;
    }
    EXPECT_EQ(octaves2overshoot(0.01f), 0.0f);
    EXPECT_NEAR(octaves2overshoot(3.0f), 1.0f, 1e-6);
}

// Three words describe a band: frequency in Q19.12 (1000 * 4096 = 4096000), gain in dB in Q5.26 (6
// * 2^26 = 402653184) and Q, which dividing by 67108864 = 2^26 turns back into a number. The fifth
// argument, the band type, changes only how Q is derived here: the same settings give 1.744 for
// type 0 and 0.8253 for type 2.
TEST(NaprilDSPMaths, ParametricBand)
{
    int out[3];
    ComputeParametricRegs(48000, 1000, 6, 1.0, 0, true, out);
    EXPECT_EQ(out[0], 4096000);
    EXPECT_EQ(out[1], 402653184);
    EXPECT_NEAR(out[2] / 67108864.0, 1.744, 1e-3);
    ComputeParametricRegs(48000, 1000, 6, 1.0, 2, true, out);
    EXPECT_NEAR(out[2] / 67108864.0, 0.8253, 1e-4);

    // Disabled: gain 0 and the Q of unity gain.
    int unity[3];
    // The Q word depends on the gain, so a disabled band must drop its 6 dB before Q is worked
    // out. Zeroing only the gain word afterwards would leave the Q of a 6 dB band and fail the
    // second comparison.
    ComputeParametricRegs(48000, 1000, 0, 1.0, 0, true, unity);
    ComputeParametricRegs(48000, 1000, 6, 1.0, 0, false, out);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], unity[2]);

    // Frequency is held to 20..20000 Hz and gain to -20..20 dB. Not-a-number lands on the lower
    // limit of either, so a bad gain becomes a full cut and not a boost. The largest gain word, 20
    // * 2^26 = 1342177280, still fits a signed 32-bit int.
    const struct Case
    {
        double frequency, gain;
        int frequencyWord, gainWord;
    } clamps[] = {
        {10, 0, 20 * 4096, 0},
        {30000, 0, 20000 * 4096, 0},
        {kNaN, 0, 20 * 4096, 0},
        {1000, 30, 4096000, 20 << 26},
        {1000, -30, 4096000, -20 * (1 << 26)},
        {1000, kNaN, 4096000, -20 * (1 << 26)},
    };
    for (const auto& c : clamps)
    {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz " + std::to_string(c.gain) + " dB");
        ComputeParametricRegs(48000, c.frequency, c.gain, 1.0, 1, true, out);
        EXPECT_EQ(out[0], c.frequencyWord);
        EXPECT_EQ(out[1], c.gainWord);
    }
}

// Five words: 0 to 2 are a peak laid out as in ComputeParametricRegs, 3 is an all-pass coefficient
// in Q0.31 and 4 the shelf's linear gain in Q2.29, where 0x20000000 is 1. Types 0 to 3 use the
// peak and leave the shelf at unity; type 4 is the shelf.
TEST(NaprilDSPMaths, ShelfOrParametricBand)
{
    int out[5];
    for (int type : {0, 1, 2, 3})
    {
        SCOPED_TRACE(type);
        ComputeShelfOrParametricRegs(48000, 1000, 6, 1.0, type, true, true, out);
        EXPECT_EQ(U(out[4]), 0x20000000u); // the shelf stays at unity
        int parametric[3];
        ComputeParametricRegs(48000, 1000, 6, 1.0, type, true, parametric);
        EXPECT_EQ(out[0], parametric[0]);
        EXPECT_EQ(out[2], parametric[2]);
        // The all-pass word follows the frequency even while the shelf is at unity. For 1000 Hz at
        // 48000, t is about 0.0655 and the coefficient about -0.877.
        const double t = std::tan(1000 * Napril::kTwoPi / 48000 * 0.5);
        EXPECT_EQ(out[3], Q031((t - 1) / (1 + t)));
    }
    ComputeShelfOrParametricRegs(48000, 1000, 6, 1.0, 4, false, true, out);
    EXPECT_EQ(U(out[4]), 0x20000000u);
    EXPECT_EQ(out[1], 0); // a disabled shelf's peak has no gain

    // An enabled low shelf: +6 dB, and a cut (the all-pass frequency moves by the gain).
    ComputeShelfOrParametricRegs(48000, 1000, 6, 1.0, 4, true, true, out);
    // The shelf gain is linear, not in dB: +6 dB is about 1.995. The 12 dB limit comes to about
    // 3.98, just under the 4 at which Q2.29 saturates.
    EXPECT_EQ(out[4], Q229(std::pow(2.0, 6 * kDecibelsToLog2)));
    ComputeShelfRegs(48000, 1000, -6, true, true, out);
    const double e = std::pow(2.0, -6 * kDecibelsToLog2);
    // For a cut, t is divided by the linear gain. At -6 dB that gain is about 0.501, so t grows
    // from 0.0655 to 0.131 and the coefficient moves from about -0.877 to -0.769.
    const double t = std::tan(1000 * Napril::kTwoPi / 48000 * 0.5) / e;
    EXPECT_EQ(out[3], Q031((t - 1) / (1 + t)));
    ComputeShelfRegs(48000, 1000, -40, true, false, out); // limited to -12 dB
    EXPECT_EQ(out[4], Q229(std::pow(2.0, -kLog2Of12dB)));

    // The peak of a shelf uses the frequency as given: 10 Hz and 20 Hz differ.
    int low[5], clamped[5];
    // One call treats the frequency in two ways, so clamping it once on entry for all five words
    // would make low[0] and clamped[0] equal and break the first expectation.
    ComputeShelfOrParametricRegs(48000, 10, 6, 2.0, 4, true, true, low);
    ComputeShelfOrParametricRegs(48000, 20, 6, 2.0, 4, true, true, clamped);
    EXPECT_NE(low[0], clamped[0]);
    EXPECT_EQ(low[3], clamped[3]); // the all-pass word clamps
}

// Nine words form three sections of coefficient, cosine and mode. Mode 1 is a second-order
// section, 0 a first-order one and 0xFFFFFFFF an unused one. Second-order sections are filled
// first and an odd order ends with a first-order one, so order 5 becomes 2 + 2 + 1.
TEST(NaprilDSPMaths, PassFilterSections)
{
    const double w = 100 * Napril::kTwoPi / 48000;
    const int cosWord = Q031(std::cos(w));
    const struct Case
    {
        int order;
        bool enable;
        uint32_t modes[3];
    } cases[] = {
        {0, true, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {1, true, {0, 0xFFFFFFFF, 0xFFFFFFFF}},
        {2, true, {1, 0xFFFFFFFF, 0xFFFFFFFF}},
        {3, true, {1, 0, 0xFFFFFFFF}},
        {4, true, {1, 1, 0xFFFFFFFF}},
        {5, true, {1, 1, 0}},
        {6, true, {1, 1, 1}},
        {6, false, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.order) + (c.enable ? " on" : " off"));
        int out[9];
        ComputePassRegs(48000, 100, c.order, c.enable, out);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(U(out[3 * k + 2]), c.modes[k]) << k;
            // The cosine is written to unused sections as well, and also when the filter is
            // disabled; only the mode word tells whether a section counts.
            EXPECT_EQ(out[3 * k + 1], cosWord) << k;
        }
        if (c.order == 0)
        {
            EXPECT_EQ(out[0], 0);
        }
        if (c.order == 2)
        {
            // At 100 Hz, r is about 0.0185 and the coefficient about 0.982.
            const double r = 2 * std::sin(w) * std::sin(M_PI / 4);
            EXPECT_EQ(out[0], Q031((2 - r) / (r + 2)));
            EXPECT_EQ(out[3], 0);
        }
    }
    // Orders beyond three sections, or below none, are clamped to 0..6.
    for (const auto& [order, as] : {std::pair{7, 6}, {9, 6}, {1000, 6}, {-1, 0}, {-100, 0}})
    {
        SCOPED_TRACE(order);
        int out[9], want[9];
        ComputePassRegs(48000, 100, order, true, out);
        ComputePassRegs(48000, 100, as, true, want);
        EXPECT_TRUE(std::equal(out, out + 9, want));
    }
    // Above a quarter of the rate the second-order sign turns.
    int high[9];
    // At 15000 Hz the formula checked for order 2 above would still give about +0.21, because
    // sin(w) stays positive up to half the rate. The negative word therefore needs its own
    // handling of frequencies above 12000 Hz.
    ComputePassRegs(48000, 15000, 2, true, high);
    EXPECT_LT(high[0], 0);
}

TEST(NaprilDSPMaths, Compressor)
{
    int out[8];
    // Threshold 0, no knee, trim 30: a make-up of 30 dB split 24 + 6.
    Napril::details::ComputeCompRegs(48000, 0, 0, 4, 30, 10, 100, true, out);
    EXPECT_EQ(out[0], 44 << 23);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], Q031(0.25 - 1));
    EXPECT_EQ(out[3], Q031(1 - std::exp(-1000 / (0.0625 * 48000 * 10))));
    EXPECT_EQ(out[4], Q031(1 - std::exp(-1000 / (0.0625 * 48000 * 100))));
    EXPECT_EQ(out[5], 0);
    // The two make-up words are linear factors in Q4.27, which ends just below 16. 30 dB is a
    // factor of about 31.6 and would saturate one word, while 24 dB (15.85) and 6 dB (1.995) each
    // fit, and their product is the whole gain.
    EXPECT_EQ(U(out[6]), 0x7ECA9CD2u);
    EXPECT_EQ(U(out[7]), 0x0FF64C16u);
    Napril::details::ComputeCompRegs(48000, -20, 6, 4, 30, 10, 100, false, out);
    // Word 5 is set when the compressor is off, and both make-up factors then return to 1.0, so
    // the 30 dB trim has no effect.
    EXPECT_EQ(out[5], 1);
    EXPECT_EQ(U(out[6]), 0x08000000u);
    EXPECT_EQ(U(out[7]), 0x08000000u);

    // The static curve: continuous at the knee's upper end.
    const float T = -20, K = 6, S = 0.75f;
    EXPECT_FLOAT_EQ(CompressorGain(T + K, T, S, K, T - K, T + K), -K * S);
    EXPECT_FLOAT_EQ(CompressorGain(std::nextafter(T + K, -100.0f), T, S, K, T - K, T + K), -K * S);
    EXPECT_EQ(CompressorGain(T - K - 1, T, S, K, T - K, T + K), 0.0f);
    // 0 dB lies above the knee's upper end of -14, so the knee does not enter: 20 * 0.75 = 15 dB
    // of reduction plus the trim of 2 gives 17.
    EXPECT_FLOAT_EQ(Napril::CompressorDecibelMakeupGain(-20, 4, 2, 6), 2 + 20 * 0.75f);
    EXPECT_EQ(U(ConvertCompMakeupGain(0)), 0x08000000u);

    // A fixed 10 ms ramp at the same update rate, hence the same coefficient as the 10 ms time
    // above.
    EXPECT_EQ(Napril::details::RampCoeff(48000), Q031(1 - std::exp(-1 / (48000 * 0.01 * 0.0625))));
    int router[2];
    ComputeMonoOrStereoCompRouterRegs(true, router);
    // Both router words are checked as two decimal digits, so 34 means 3 then 4. The Napril2
    // function gives different pairs for the same flag, so the two are not interchangeable.
    EXPECT_EQ(router[0] * 10 + router[1], 34);
    ComputeMonoOrStereoCompRouterRegs(false, router);
    EXPECT_EQ(router[0] * 10 + router[1], 12);
    Napril2::ComputeMonoOrStereoCompRouterRegs(true, router);
    EXPECT_EQ(router[0] * 10 + router[1], 22);
    Napril2::ComputeMonoOrStereoCompRouterRegs(false, router);
    EXPECT_EQ(router[0] * 10 + router[1], 13);
}

// The gains form a 2 x 2 matrix: g1 and g2 feed the left output from the left and right inputs, g3
// and g4 feed the right output. Mid-side puts half the sum on the left and half the difference
// times the width on the right, so a width of 0.5 gives 0.25. There the invert flags negate an
// output (g1, g2), but for plain stereo they negate an input (g1, g3).
TEST(NaprilDSPMaths, LineInputMatrix)
{
    const double gl = std::pow(2.0, 6 * kDecibelsToLog2);
    const double h = std::cos(M_PI / 4);
    const struct Case
    {
        const char* name;
        double width;
        bool stereo, midSide, swap, invertLeft, invertRight;
        double g[4];
    } cases[] = {
        {"mono pair", 1, false, false, false, false, false, {gl, 0, 0, 1}},
        {"mono pair, inverted", 1, false, false, false, true, true, {-gl, 0, 0, -1}},
        {"mid-side", 0.5, true, true, false, false, false, {0.5 * gl, 0.5 * gl, 0.25 * gl, -0.25 * gl}},
        {"mid-side swapped",
         0.5,
         true,
         true,
         true,
         false,
         false,
         {0.25 * gl, -0.25 * gl, 0.5 * gl, 0.5 * gl}},
        {"mid-side, left output inverted",
         0.5,
         true,
         true,
         false,
         true,
         false,
         {-0.5 * gl, -0.5 * gl, 0.25 * gl, -0.25 * gl}},
        {"full width", 1, true, false, false, false, false, {gl, 0, 0, gl}},
        {"mono sum", 0, true, false, false, false, false, {h * gl, h * gl, h * gl, h * gl}},
        {"full width swapped", 1, true, false, true, false, false, {0, gl, gl, 0}},
        {"full width, left input inverted", 1, true, false, false, true, false, {-gl, 0, -0.0, gl}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double g[4];
        // The right trim counts only for a pair that is not stereo.
        ComputeLineInGains(6, c.stereo ? 12 : 0, c.width, c.stereo, c.midSide, c.swap, c.invertLeft,
                           c.invertRight, g[0], g[1], g[2], g[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(g[i], c.g[i], 1e-12) << "g" << i + 1;
    }
}

// The comparisons are exact on purpose of the limits: the cosine of the double nearest to pi/2 is
// about 6e-17, not 0, so a hard-panned side needs more than the bare cosine to be truly silent.
TEST(NaprilGainLaws, EndPoints)
{
    double l, r;
    EqualPowerPan(-1, l, r);
    EXPECT_EQ(l, 1.0);
    EXPECT_EQ(r, 0.0);
    EqualPowerPan(1, l, r);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 1.0);
    EqualPowerPan(0, l, r);
    EXPECT_EQ(l, 0.7071067811865476);
    EXPECT_EQ(r, 0.7071067811865476);

    // Balance only ever attenuates the side being turned away from: at 0.5 the right stays at 1
    // and the left falls to about 0.707. Not-a-number leaves the left at unity.
    EqualPowerBalance(0, l, r);
    EXPECT_EQ(l, 1.0);
    EXPECT_EQ(r, 1.0);
    EqualPowerBalance(0.5, l, r);
    EXPECT_EQ(l, std::cos(Napril::kPiOverTwo * 0.5));
    EXPECT_EQ(r, 1.0);
    EqualPowerBalance(-1, l, r);
    EXPECT_EQ(l, 1.0);
    EXPECT_EQ(r, 0.0);
    EqualPowerBalance(kNaN, l, r);
    EXPECT_EQ(l, 1.0);

    double d, x;
    // The first result is the direct gain and the second the crossed one, so a width of -1
    // exchanges the channels.
    EqualPowerWidth(1, d, x);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(x, 0.0);
    EqualPowerWidth(-1, d, x);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(x, 1.0);
}

TEST(NaprilGainLaws, MixGainsAndGating)
{
    double ll, rr, lr, rl;
    // The outputs come in the order ll, rr, lr, rl. This overload takes a finished level; the
    // longer one below works it out from mute, solo and fader first.
    EqualPowerStereoMixGains(0.5, false, 0, 1, ll, rr, lr, rl);
    EXPECT_EQ(ll, 0.5);
    EXPECT_EQ(rr, 0.5);
    EXPECT_EQ(lr, 0.0);
    EqualPowerStereoMixGains(0.5, false, 0, -1, ll, rr, lr, rl);
    EXPECT_EQ(ll, 0.0);
    EXPECT_EQ(lr, 0.5);
    EXPECT_EQ(rl, 0.5);
    EqualPowerStereoMixGains(0.5, true, -1, 0.3, ll, rr, lr, rl); // balance: the width is ignored
    EXPECT_EQ(ll, 0.5);
    EXPECT_EQ(rr, 0.0);
    EXPECT_EQ(lr, 0.0);

    const struct Case
    {
        const char* name;
        bool mute, solo, soloActive;
        double fader;
        bool silent;
    } cases[] = {
        {"plain", false, false, false, 1, false},
        {"muted", true, false, false, 1, true},
        {"another input soloed", false, false, true, 1, true},
        {"this input soloed", false, true, true, 1, false},
        {"mute wins over solo", true, true, true, 1, true},
        {"fader at zero", false, false, false, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting from -1 shows that the silent path writes zeros itself and does not just leave
        // the outputs alone.
        double l = -1, r = -1;
        EqualPowerMonoMixGains(c.mute, c.solo, c.soloActive, c.fader, kNaN, l, r); // no pan law when silent
        EXPECT_EQ(l == 0 && r == 0, c.silent);
        ll = rr = lr = rl = -1;
        EqualPowerStereoMixGains(c.mute, c.solo, c.soloActive, c.fader, false, 0, 1, ll, rr, lr, rl);
        EXPECT_EQ(ll == 0 && rr == 0 && lr == 0 && rl == 0, c.silent);
        if (!c.silent)
        {
            EXPECT_EQ(ll, c.fader);
        }
        EXPECT_EQ(ComputeFader(c.mute, c.solo, c.soloActive, c.fader), c.silent ? 0.0 : c.fader);
    }
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is needed to show that a fader of
    // -0.0 comes out as positive zero.
    EXPECT_FALSE(std::signbit(ComputeFader(false, false, false, -0.0)));
}
