// The EQ kernel on band tables: the header's constants, the drawable limit by rate (unusable
// rates drawing nothing), the design steps' tables, responses at known points for every section
// type, and the properties that hold whatever the bands: sections sum in dB, 0 dB gain is unity,
// boosts and cuts mirror, a band above the limit adds nothing.
#include "EQTable.h"

#include "dsp/EQCalculator.h"
#include "eq/KQEQConstants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace EQTest;

namespace
{

TEST(KQEQConstants, HoldTheirExactValues)
{
    // Compared exactly on purpose: some constants are short decimals that differ from the
    // full-precision value, so recomputing them would change results. kPiOverThree, for one, uses
    // 0.33333333333 and lies about 1e-11 below pi / 3.
    EXPECT_EQ(2 * 3.14159265358979323846, kTwoPi);
    EXPECT_EQ(1.4125375446227502, kLinear3dB);
    EXPECT_EQ(1.9952623149688886, kLinear6dB);
    EXPECT_NEAR(std::pow(10.0, 3.0 / 20), kLinear3dB, 1e-14);
    EXPECT_NEAR(std::pow(10.0, 6.0 / 20), kLinear6dB, 1e-14);
    EXPECT_EQ(0.70710678118655, kRootTwoOverTwo);
    EXPECT_EQ(3.14159265358979323846 * 0.33333333333, kPiOverThree);
    EXPECT_EQ(1.0 / 1200, kCentsToOctaves);
    EXPECT_EQ(1.0 / 360, kCyclesPerDegree);
    EXPECT_EQ(1.0066667f, KQEQDefaults::kDefaultOvershootInOctaves);
    EXPECT_EQ(-41.44653167389282, KQEQKernel::kTimeConstant);
    EXPECT_NEAR(2 * std::log(1e-9), KQEQKernel::kTimeConstant, 1e-13);
    // This is 1.00001 rounded to single precision, 1 + 84 / 2^23, held in a double.
    EXPECT_EQ(1.0000100135803223, KQEQKernel::kMaxFreqTolerance);
    // log2(10) / 20, which turns dB into a power of two: 6 dB gives 0.99658, and 2 to that power
    // is about 1.995, the value of kLinear6dB.
    EXPECT_EQ(0.1660964f, KQEQDefaults::kDBToLog2Gain);
    EXPECT_EQ(3.01f, KQEQDefaults::kWidthOffset);
    EXPECT_EQ(16.0f, KQEQDefaults::kMaxPeakQ);
    EXPECT_EQ(0.4f, KQEQDefaults::kMinPeakQ);
    EXPECT_EQ(3.1101768f, KQEQDefaults::kMaxPeakBandwidth);
    EXPECT_EQ(-144.0f, KQEQKernel::kSilenceDB);
}

// The solid table cannot be made from the fill table by setting alpha to 1: section 2 goes from
// (0, 0.1, 1) to (0.1, 0.2, 1), and section 4's red from 0.95 to 1. Both tables must be kept in
// step by hand.
TEST(KQEQConstants, SectionColoursTranslucentAndSolidDifferBeyondAlpha)
{
    const Zorbine::RGBAColor fill[7] = {{0.8f, 0.8f, 0.8f, 0.4f}, {1, 0.6f, 0, 0.6f},  {0, 0.1f, 1, 0.55f},
                                        {0.8f, 0, 0, 0.6f},       {0.95f, 1, 0, 0.6f}, {0.4f, 1, 0, 0.6f},
                                        {0.8f, 0.8f, 0.8f, 0.4f}};
    const Zorbine::RGBAColor solid[7] = {{0.8f, 0.8f, 0.8f, 1}, {1, 0.6f, 0, 1}, {0.1f, 0.2f, 1, 1},
                                         {0.8f, 0, 0, 1},       {1, 1, 0, 1},    {0.4f, 1, 0, 1},
                                         {0.8f, 0.8f, 0.8f, 1}};
    for (int s = 0; s < 7; ++s)
    {
        SCOPED_TRACE(s);
        EXPECT_EQ(fill[s], kSectionColor[s]);
        EXPECT_EQ(solid[s], kSectionColorSolid[s]);
    }
    EXPECT_NE(kSectionColor[2].red, kSectionColorSolid[2].red) << "LMF fill is not the solid colour";
    EXPECT_NE(kSectionColor[4].red, kSectionColorSolid[4].red) << "HMF fill is not the solid colour";
    EXPECT_EQ((Zorbine::RGBAColor{1, 1, 1, 1}), kResponseLineColor);
    EXPECT_EQ((Zorbine::RGBAColor{0.5f, 0.5f, 0.5f, 1}), kBypassedResponseLineColor);
    EXPECT_EQ((Zorbine::RGBAColor{1, 1, 1, 1}), kFFTColor);
    EXPECT_EQ((Zorbine::RGBAColor{0, 0, 0, 0}), kTransparent);
}

struct MaxFreqCase
{
    float rate = 0;
    float max = 0;
};

// The usable rates in the table fit half the rate less 20 Hz, cut down to its leading digit: 8000
// gives 3980 and so 3000, 2040 gives exactly 1000, and 192000 gives 95980 and so 90000. Rates of
// 41 and below, infinity and NaN must give 0, which means nothing is drawable.
TEST(KQEQKernel, DrawableLimitKeepsOneDigitCutDownAndUnusableRatesGiveNone)
{
    const MaxFreqCase cases[] = {
        {.rate = 44100, .max = 20000},
        {.rate = 48000, .max = 20000},
        {.rate = 88200, .max = 40000},
        {.rate = 96000, .max = 40000},
        {.rate = 176400, .max = 80000},
        {.rate = 192000, .max = 90000},
        {.rate = 32000, .max = 10000},
        {.rate = 22050, .max = 10000},
        {.rate = 8000, .max = 3000},
        {.rate = 2040, .max = 1000},
        {.rate = 41, .max = 0},
        {.rate = 40, .max = 0},
        {.rate = 20, .max = 0},
        {.rate = 0, .max = 0},
        {.rate = -44100, .max = 0},
        {.rate = std::numeric_limits<float>::infinity(), .max = 0},
        {.rate = std::numeric_limits<float>::quiet_NaN(), .max = 0},
    };
    for (MaxFreqCase const& c : cases)
    {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(c.max, KQEQKernel::ComputeMaxFreq(c.rate));
        // The constructor must reach the same limit as the static function, bad rates included.
        EXPECT_EQ(c.max, KQEQKernel(c.rate, 0).GetMaxFreq());
    }
}

TEST(KQEQKernel, AnUnusableRateDrawsAFlatCurveWhateverTheBands)
{
    for (float rate : {0.0f, 20.0f, 40.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        SCOPED_TRACE(rate);
        // The table keeps a good rate of its own, so the band frequencies are ordinary numbers and
        // the flat result can come only from the kernel's limit of 0.
        EQTable table(44100);
        table.bands[0] = {.enabled = true, .type = 4, .hz = 200, .order = 4};
        table.bands[3] = {.enabled = true, .type = 5, .hz = 1000, .gain = 12};
        const KQEQKernel kernel(rate, 0);
        for (float db : Response(kernel, table, LogFrequencies(64), 127))
            ASSERT_EQ(0.0f, db);
    }
}

TEST(KQEQKernel, NoAdmittedSectionIsExactlyZeroAndCountZeroTouchesNothing)
{
    EQTable table;
    table.bands[3] = {.enabled = true, .type = 5, .hz = 1000, .gain = 12};
    table.bands[5] = {.enabled = false, .type = 2, .hz = 8000, .gain = -9};
    const KQEQKernel kernel(44100, 0);
    // Bit s of the mask admits section s. Mask 0 admits none, 1 << 5 admits just the disabled
    // band, and 0x80 and 0xFF80 set bits from 7 up, past the last section. The enabled band 3
    // would need bit 3, which none of them has.
    for (unsigned long mask : {0ul, 1ul << 5, 0x80ul, 0xFF80ul})
    {
        SCOPED_TRACE(mask);
        // Response fills its output with 12345 beforehand, so a zero here proves that the kernel
        // wrote the point rather than skipped it.
        for (float db : Response(kernel, table, LogFrequencies(32), mask))
            ASSERT_EQ(0.0f, db);
    }
    // With a count of 0 the null pointers must not be read or written.
    kernel.GetOverallResponse(table, protected_ptr<float>(nullptr), protected_ptr<float>(nullptr), 0, 127);
}

TEST(KQEQDefaults, DesignStepTables)
{
    // Q: the edges' arithmetic-mean centre, capped at 16, floored at 0.4.
    EXPECT_NEAR(9.0f / 14.0f, KQEQDefaults::PeakQ(0.01f), 1e-6) << "width 0.01 gives 0.643";
    // With h = 2^(3.01 - width), Q is (h + 1) / (2 (h - 1)). Width 0.01 gives h = 8 and 9/14;
    // width 2.95 gives about 24 and width 3 about 144, both capped at 16; width 2.9 gives about
    // 13.1 and stays under the cap.
    EXPECT_EQ(16.0f, KQEQDefaults::PeakQ(3.0f));
    EXPECT_EQ(16.0f, KQEQDefaults::PeakQ(2.95f)) << "the same peak as width 3";
    EXPECT_LT(KQEQDefaults::PeakQ(2.9f), 16.0f);
    // Past width 3.01, h drops below 1 and the quotient turns negative, about -3 here, so the
    // floor applies.
    EXPECT_EQ(0.4f, KQEQDefaults::PeakQ(3.5f)) << "edges reversed: the floor";
    // NaN fails every ordered comparison, so the limits must be written in a way that lets it land
    // on the floor.
    EXPECT_EQ(0.4f, KQEQDefaults::PeakQ(std::numeric_limits<float>::quiet_NaN()));
    // Folded gain: the same r for equal boosts and cuts, held at 10.
    EXPECT_FLOAT_EQ(KQEQDefaults::FoldedGain(KQEQDefaults::LinearGain(20)),
                    KQEQDefaults::FoldedGain(KQEQDefaults::LinearGain(-20)));
    // Gains below 1 are inverted before the cap: -20 dB is 0.1 and folds to 10, while -60 dB is
    // 0.001, folds to 1000 and is held at 10.
    EXPECT_NEAR(10.0f, KQEQDefaults::FoldedGain(KQEQDefaults::LinearGain(-20)), 1e-4);
    EXPECT_EQ(10.0f, KQEQDefaults::FoldedGain(KQEQDefaults::LinearGain(30)));
    EXPECT_EQ(10.0f, KQEQDefaults::FoldedGain(KQEQDefaults::LinearGain(-60))) << "a deep cut held too";
    EXPECT_EQ(2.0f, KQEQDefaults::FoldedGain(0.5f));
    EXPECT_EQ(1.0f, KQEQDefaults::LinearGain(0));
    EXPECT_NEAR(kLinear6dB, KQEQDefaults::LinearGain(6), 1e-6);
    // The shelf slope from the width.
    EXPECT_FLOAT_EQ(-0.25f, KQEQDefaults::ShelfSlope(0.01f));
    EXPECT_FLOAT_EQ(0.5f, KQEQDefaults::ShelfSlope(3.0f));
    EXPECT_NEAR(-0.0017f, KQEQDefaults::ShelfSlope(1.0f), 1e-4);
    // The shape polynomials of the four peak types; any other type takes the last.
    for (double r : {1.0, 2.5, 10.0})
    {
        SCOPED_TRACE(r);
        // The cubic has negative terms, so its sign needs checking over the folded gain's range of
        // 1 to 10: it is about 2.53 at r = 1 and still 0.95 at r = 10.
        EXPECT_DOUBLE_EQ(3.08925034592303 - 0.62008713765889 * r + 0.06790076029862 * r * r -
                             0.00272966913573 * r * r * r,
                         KQEQDefaults::ShapePolynomial(5, r));
        EXPECT_DOUBLE_EQ(0.94395883259471 + 0.24102762131562 * r, KQEQDefaults::ShapePolynomial(6, r));
        EXPECT_DOUBLE_EQ(0.99403502283283, KQEQDefaults::ShapePolynomial(7, r));
        EXPECT_DOUBLE_EQ(0.0531971871909 + 0.09527816404023 * r, KQEQDefaults::ShapePolynomial(8, r));
        EXPECT_DOUBLE_EQ(KQEQDefaults::ShapePolynomial(8, r), KQEQDefaults::ShapePolynomial(42, r));
        for (int type = 5; type <= 8; ++type)
            EXPECT_GT(KQEQDefaults::ShapePolynomial(type, r), 0) << "bandwidth stays positive, type " << type;
    }
}

// A peak's coefficients step by step in the precisions the display uses: single precision except
// the shape polynomial, the correction, tan(bw/2) and the lattice conversion.
TEST(KQEQDefaults, PeakCoefficientsFollowTheStepsAndTheirPrecisions)
{
    // One band traced by hand. Type 6 picks the linear shape polynomial, and 3 kHz is high enough
    // for the frequency correction to take part.
    EQTable table;
    table.bands[2] = {.enabled = true, .type = 6, .hz = 3000, .gain = 7.5f, .width = 1.4f};
    double b0, b1, b2, a1, a2;
    KQEQDefaults::GetTransferFunctionCoeffs(table, 2, 0, 2, b0, b1, b2, a1, a2);

    const float w0 = table.GetFreq(2);
    // The exponent is multiplied in single precision, the power taken in double and the result
    // rounded back to float: about 2.371 for 7.5 dB. Moving a cast changes the last bits and
    // breaks the exact comparisons below.
    const float g = float(std::pow(2.0, double(7.5f * 0.1660964f)));
    const float h = std::pow(2.0f, 3.01f - 1.4f);
    const float q = (h + 1) / (2 * (h - 1));
    // A boost needs no folding, so g goes into the polynomial directly: q is about 0.987, the
    // polynomial 1.516 and u 1.496.
    const float u = float(double(q) * (0.94395883259471 + 0.24102762131562 * double(g)));
    const double v = 0.333 * double(w0) - 0.075;
    // The correction is positive above 0.075 / 0.333 = 0.225 radians per sample, about 1581 Hz at
    // 44100. A lower test frequency would stop here, because the steps below add v as it is.
    ASSERT_GT(v, 0) << "3 kHz lies above the correction's knee";
    // About 0.427 / (1.496 + 0.067) = 0.273 radians per sample.
    const float bw = float(double(w0) / (double(u) + v));
    const double x = double(std::sqrt(1 / g)) * std::tan(double(bw) / 2);
    // Rounded to float before use, then widened, because the lattice coefficient is single
    // precision. Here x is about 0.089 and k2 about 0.836.
    const double k2 = float((1 - x) / (1 + x));
    const double k1 = -std::cos(w0);
    const double c0 = (1 + g) / 2, c1 = (1 - g) / 2;
    // Lattice to direct form. Both k1 terms carry the factor c0 + c1, which is 1, so the middle
    // numerator and denominator coefficients are the same number. EXPECT_EQ on doubles also fixes
    // the order of operations.
    EXPECT_EQ(k2 * c1 + c0, b0);
    EXPECT_EQ(k1 * (1 + k2), b1);
    EXPECT_EQ(c1 + c0 * k2, b2);
    EXPECT_EQ(b1, a1) << "c0 + c1 = 1";
    EXPECT_EQ(k2, a2);
}

// One band and the level expected at one frequency. A tolerance of 0 demands the exact value, used
// where the kernel must add nothing or return its silence level.
struct PointCase
{
    char const* what = "";
    Band band;
    float hz = 0;
    float dB = 0;
    float tolerance = 0.02f;
};

// Responses at the points where the design fixes them.
TEST(KQEQKernel, ResponsesAtKnownPoints)
{
    // Pass orders split into second-order pieces plus a first-order one when odd, each 3.01 dB
    // down at the corner: order 3 is two pieces and -6.02, order 6 is three and -9.03. Unlike
    // DataForUI's getter, which raises low orders to 1, the kernel takes 0 and below as no filter.
    // At DC a high-pass has zero gain, whose logarithm is minus infinity, so the answer is held at
    // -144.
    const PointCase cases[] = {
        {.what = "peak boost at its centre",
         .band = {.enabled = true, .type = 5, .hz = 1000, .gain = 9},
         .hz = 1000,
         .dB = 9},
        {.what = "peak cut at its centre",
         .band = {.enabled = true, .type = 8, .hz = 250, .gain = -14, .width = 2.5f},
         .hz = 250,
         .dB = -14},
        {.what = "peak far below",
         .band = {.enabled = true, .type = 6, .hz = 5000, .gain = 12},
         .hz = 10,
         .dB = 0},
        {.what = "peak clipped boost",
         .band = {.enabled = true, .type = 7, .hz = 2000, .gain = 20},
         .hz = 2000,
         .dB = 20},
        {.what = "low shelf boost at DC",
         .band = {.enabled = true, .type = 1, .hz = 200, .gain = 10, .width = 2},
         .hz = 0,
         .dB = 10,
         .tolerance = 1e-3f},
        {.what = "low shelf cut at DC",
         .band = {.enabled = true, .type = 1, .hz = 200, .gain = -10, .width = 0.01f},
         .hz = 0,
         .dB = -10,
         .tolerance = 1e-3f},
        {.what = "low shelf far above",
         .band = {.enabled = true, .type = 1, .hz = 100, .gain = 10},
         .hz = 20000,
         .dB = 0,
         .tolerance = 0.01f},
        {.what = "high shelf boost at Nyquist",
         .band = {.enabled = true, .type = 2, .hz = 5000, .gain = 6, .width = 3},
         .hz = 22050,
         .dB = 6,
         .tolerance = 1e-3f},
        {.what = "high shelf cut at Nyquist",
         .band = {.enabled = true, .type = 2, .hz = 5000, .gain = -6, .width = 1},
         .hz = 22050,
         .dB = -6,
         .tolerance = 1e-3f},
        {.what = "high shelf cut at DC",
         .band = {.enabled = true, .type = 2, .hz = 5000, .gain = -6},
         .hz = 0,
         .dB = 0,
         .tolerance = 1e-3f},
        {.what = "high-pass 2 at the corner",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = 2},
         .hz = 100,
         .dB = -3.01f},
        {.what = "high-pass 1 at the corner",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = 1},
         .hz = 100,
         .dB = -3.01f},
        {.what = "high-pass 3: a 12 dB piece and a first-order one",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = 3},
         .hz = 100,
         .dB = -6.02f},
        {.what = "high-pass 4: two equal 12 dB pieces",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = 4},
         .hz = 100,
         .dB = -6.02f},
        {.what = "high-pass 6: three equal pieces",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = 6},
         .hz = 100,
         .dB = -9.03f},
        {.what = "high-pass 9 held to 6",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = 9},
         .hz = 100,
         .dB = -9.03f},
        {.what = "high-pass 0 adds nothing",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = 0},
         .hz = 100,
         .dB = 0,
         .tolerance = 0},
        {.what = "high-pass -3 adds nothing",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = -3},
         .hz = 30,
         .dB = 0,
         .tolerance = 0},
        {.what = "low-pass 2 at the corner",
         .band = {.enabled = true, .type = 3, .hz = 8000, .order = 2},
         .hz = 8000,
         .dB = -3.01f},
        {.what = "low-pass at the limit is drawn",
         .band = {.enabled = true, .type = 3, .hz = 20000, .order = 2},
         .hz = 20000,
         .dB = -3.01f},
        {.what = "a high-pass zero at DC",
         .band = {.enabled = true, .type = 4, .hz = 100, .order = 2},
         .hz = 0,
         .dB = -144,
         .tolerance = 0},
    };
    const KQEQKernel kernel(44100, 0);
    for (PointCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EQTable table;
        // The shapes are all placed in section 3, which shows that the kernel designs by type and
        // not by position in the strip.
        table.bands[3] = c.band;
        EXPECT_NEAR(c.dB, ResponseAt(kernel, table, c.hz), c.tolerance);
        // The other six bands are off by default, so admitting them must not change even the last
        // bit.
        EXPECT_EQ(ResponseAt(kernel, table, c.hz, 1 << 3), ResponseAt(kernel, table, c.hz, 127));
    }
}

// The drawable limit with its tolerance: at 32 kHz (limit 10000 Hz) a band at 12000 Hz adds nothing
// to any curve, one at 10000 Hz is drawn.
TEST(KQEQKernel, BandsAboveTheDrawableLimitAddNothing)
{
    const KQEQKernel kernel(32000, 0);
    // Built at the kernel's rate, so that 12000 Hz means the same point to both.
    EQTable table(32000);
    table.bands[4] = {.enabled = true, .type = 5, .hz = 12000, .gain = 12};
    table.bands[6] = {.enabled = true, .type = 3, .hz = 12000, .order = 6};
    for (float db : Response(kernel, table, LogFrequencies(64, 10, 16000), 127))
        ASSERT_EQ(0.0f, db);
    // Exactly on the limit. The frequency passes through single-precision radians, where rounding
    // could put it slightly above, so the comparison needs its small tolerance.
    table.bands[4].hz = 10000;
    EXPECT_NEAR(12, ResponseAt(kernel, table, 10000, 1 << 4), 0.05);
}

// Whatever the bands: the summed curve is the sum in dB of the band curves, and a boost and a cut
// of the same size are mirror images about 0 dB.
TEST(KQEQKernel, SectionsSumInDecibelsAndBoostsMirrorCuts)
{
    EQTable table;
    // Covers both pass filters at odd orders, both shelves and three peak types, so the sum
    // exercises the different designs together.
    table.bands = {{
        {.enabled = true, .type = 4, .hz = 40, .order = 3},
        {.enabled = true, .type = 1, .hz = 120, .gain = 4, .width = 0.7f},
        {.enabled = true, .type = 6, .hz = 600, .gain = -8, .width = 2.2f},
        {.enabled = true, .type = 5, .hz = 2000, .gain = 11, .width = 0.4f},
        {.enabled = true, .type = 8, .hz = 5000, .gain = -3, .width = 1.5f},
        {.enabled = true, .type = 2, .hz = 12000, .gain = 5, .width = 2.9f},
        {.enabled = true, .type = 3, .hz = 18000, .order = 5},
    }};
    const KQEQKernel kernel(48000, 0);
    const auto freqs = LogFrequencies(584);
    const auto sum = Response(kernel, table, freqs, 127);
    // Summed in double, so the tolerance below covers the kernel's own rounding and not that of
    // this loop.
    std::vector<double> bySection(freqs.size(), 0.0);
    for (int s = 0; s < 7; ++s)
    {
        const auto one = Response(kernel, table, freqs, 1ul << s);
        for (size_t k = 0; k < freqs.size(); ++k)
            bySection[k] += one[k];
    }
    for (size_t k = 0; k < freqs.size(); ++k)
        ASSERT_NEAR(bySection[k], sum[k], 2e-4) << "at " << freqs[k] << " Hz";

    // Sections 0 and 6 hold the pass filters, which have no gain to mirror.
    for (int s = 1; s <= 5; ++s)
    {
        SCOPED_TRACE(s);
        EQTable boost, cut;
        boost.bands[s] = table.bands[s];
        boost.bands[s].gain = 9;
        // Copied after the boost is set, so the two bands differ in the sign of the gain alone.
        cut.bands[s] = boost.bands[s];
        cut.bands[s].gain = -9;
        const auto up = Response(kernel, boost, freqs, 127);
        const auto down = Response(kernel, cut, freqs, 127);
        for (size_t k = 0; k < freqs.size(); ++k)
            ASSERT_NEAR(up[k], -down[k], 2e-3) << "at " << freqs[k] << " Hz";
    }
}

TEST(KQEQKernel, ZeroGainIsExactlyUnityWhateverTheWidth)
{
    const KQEQKernel kernel(44100, 0);
    // Shelves, the four peaks and two undefined types; the pass types 3 and 4 are left out because
    // they attenuate whatever the gain. For a peak, gain 1 makes c0 = 1 and c1 = 0, so numerator
    // and denominator are identical and the result is exactly 0 dB.
    for (int type : {1, 2, 5, 6, 7, 8, 0, 99})
        for (float width : {0.01f, 1.0f, 2.95f, 3.0f})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " width " << width);
            EQTable table;
            table.bands[2] = {.enabled = true, .type = type, .hz = 700, .gain = 0, .width = width};
            for (float db : Response(kernel, table, LogFrequencies(40), 127))
                ASSERT_EQ(0.0f, db);
        }
}

// Both widths give a Q above 16 before the cap, so everything computed after it is identical and
// the curves can be compared bit for bit. Table equality compares the settings instead, and so
// still tells them apart.
TEST(KQEQKernel, WidthsBeyondTheQCapDrawTheSamePeak)
{
    const KQEQKernel kernel(44100, 0);
    EQTable a, b;
    a.bands[3] = {.enabled = true, .type = 5, .hz = 900, .gain = 6, .width = 3.0f};
    b.bands[3] = a.bands[3];
    b.bands[3].width = 2.95f;
    const auto freqs = LogFrequencies(100);
    EXPECT_EQ(Response(kernel, a, freqs, 127), Response(kernel, b, freqs, 127));
    EXPECT_FALSE(a == b) << "the tables differ in width";
    EXPECT_TRUE(a != b);
}

// The lattice filter runs the same system as the direct form the kernel draws.
TEST(AllPassLatticeSOS, FilteringMatchesTheDirectFormOfItsCoefficients)
{
    AllPassLatticeSOS<float> lattice;
    EXPECT_TRUE(lattice.IsStable());
    EXPECT_EQ(1.0f, lattice.c0);
    // The gain is the second number, 3. The coefficients must still satisfy c0 + c1 = 1, which the
    // direct form below relies on for its shared middle coefficient.
    EQCalculator<float>::SetPeakFilter(lattice, 0.3f, 3.0f, 0.5f, EQCalculator<float>::MidpointGainFactor);
    EXPECT_TRUE(lattice.IsStable());
    EXPECT_FLOAT_EQ(1.0f, lattice.c0 + lattice.c1);
    const double k1 = lattice.k1, k2 = lattice.k2, c0 = lattice.c0, c1 = lattice.c1;
    DirectForm2TransposeSOS<float> direct(float(k2 * c1 + c0), float(k1 * (1 + k2)), float(c1 + c0 * k2),
                                          float(k1 * (1 + k2)), float(k2));
    // Each filter needs its own state, since the two structures store different quantities in it.
    CanonicalSOSState<float> ls, ds;
    for (int n = 0; n < 64; ++n)
    {
        // An impulse, then a second one of -0.5 at sample 20, which enters while the state still
        // holds the first one's tail.
        const float x = n == 0 ? 1.0f : (n == 20 ? -0.5f : 0.0f);
        ASSERT_NEAR(direct.Filter(x, ds), lattice.Filter(x, ls), 1e-5) << "sample " << n;
    }
    AllPassLatticeSOS<float> copy = lattice;
    EXPECT_TRUE(copy == lattice);
    // A reflection coefficient of magnitude 1 or more makes the recursion unstable, so this one
    // change must upset both equality and IsStable.
    copy.k2 = 1.5f;
    EXPECT_TRUE(copy != lattice);
    EXPECT_FALSE(copy.IsStable());
}

struct GainFactorCase
{
    float gain = 1;
    float factor = 0;
};

TEST(EQCalculatorFloat, GainFactorRulesAndUnityDesigns)
{
    // With g2 the squared gain, the factor is sqrt(|B - 1| / |g2 - B|). Gain 2 gives sqrt(1 / 2),
    // gain 1.2 gives sqrt(0.2 / 0.24), about 0.913, and gain 0.5 gives sqrt(0.5 / 0.25), about
    // 1.414.
    const GainFactorCase rules[] = {
        {.gain = 2, .factor = float(std::sqrt(1.0 / 2))},       // g2 = 4 > 2: B = 2
        {.gain = 1.2f, .factor = float(std::sqrt(0.2 / 0.24))}, // B = G
        {.gain = 0.5f, .factor = float(std::sqrt(2.0))},        // g2 = 0.25 < 0.5: B = 0.5
    };
    for (GainFactorCase const& c : rules)
    {
        SCOPED_TRACE(c.gain);
        EXPECT_NEAR(c.factor, EQCalculator<float>::EQGainFactor(c.gain), 1e-5);
    }
    // The midpoint rule is 1 / sqrt(gain), so reciprocal gains give reciprocal factors: 4 gives
    // 0.5 and 0.25 gives 2.
    EXPECT_EQ(0.5f, EQCalculator<float>::MidpointGainFactor(4));
    EXPECT_EQ(2.0f, EQCalculator<float>::MidpointGainFactor(0.25f));

    AllPassLatticeSOS<float> peak;
    // A leftover coefficient set beforehand, so equality with a new filter shows that a unity
    // design resets the whole filter and not just its gains.
    peak.k1 = 0.3f;
    EQCalculator<float>::SetPeakFilter(peak, 0.5f, 1.0f, 1.0f, EQCalculator<float>::MidpointGainFactor);
    EXPECT_TRUE(peak == AllPassLatticeSOS<float>());
    // Starts from arbitrary coefficients for the same reason: a shelf of gain 1 must overwrite all
    // five with the pass-through defaults.
    DirectFormSOSFilter<float> shelf(2, 2, 2, 0.1f, 0.1f);
    EQCalculator<float>::SetShelfFilter(shelf, 0.5f, 1.0f, 0.3f, true, EQCalculator<float>::EQGainFactor);
    EXPECT_TRUE(shelf == DirectFormSOSFilter<float>());
}

} // namespace
