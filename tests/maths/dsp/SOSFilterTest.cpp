/*
 * Checks the design of second-order filter sections and the way they run, in double and in single
 * precision. A design call fills a section from a corner in radians per sample, a low or high
 * choice, an order and a section index, and the tests compare the coefficients with closed forms.
 * Those closed forms take their damping from the same table the design has, so the table is pinned
 * on its own with exact values. The frequency response, worked out here from the coefficients
 * alone, is a second check that shares nothing with the design formulas.
 */
#include "dsp/EQCalculator.h"
#include "dsp/SOSFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace
{

constexpr double kPi = std::numbers::pi;

// The magnitude of a section's response at omega radians per sample.
template <class T> double Magnitude(DirectFormSOSFilter<T> const& s, double omega)
{
    // z1 stands for one sample of delay on the unit circle. The leading denominator coefficient is
    // an implied 1, so at omega 0 the result is |(b0 + b1 + b2) / (1 + a1 + a2)|.
    const std::complex<double> z1 = std::polar(1.0, -omega), z2 = z1 * z1;
    const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
    const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
    return std::abs(num / den);
}

double Decibels(double gain)
{
    // The factor is 20 because the gain is a ratio of amplitudes: 1/√2 gives -3.0103.
    return 20 * std::log10(gain);
}

// The damping table as the tuner's band-pass depends on it, to the last bit of the double.
TEST(ButterSOS, DampingTableHoldsTheSinglePrecisionCosines)
{
    struct Case
    {
        int order;
        // The value expected for each tried index other than 0 and 1, negative or past the last
        // section included.
        double index0, index1, others;
    };
    // These are cosines rounded to float and widened again: order 4 has cos 22.5° and cos 67.5°,
    // order 6 has cos 15°, 45° and 75°. The double cosine of 45° is 0.70710678118..., which
    // differs from the entry in the eighth digit, so a table computed in double would fail the
    // exact comparisons.
    const Case cases[] = {
        {.order = 2,
         .index0 = 0.7071067690849304,
         .index1 = 0.7071067690849304,
         .others = 0.7071067690849304},
        {.order = 3, .index0 = 0.5, .index1 = 0.5, .others = 0.5},
        {.order = 4,
         .index0 = 0.9238795042037964,
         .index1 = 0.3826834261417389,
         .others = 0.3826834261417389},
        {.order = 5,
         .index0 = 0.80901700258255,
         .index1 = 0.30901700258255005,
         .others = 0.30901700258255005},
        {.order = 6, .index0 = 0.9659258127212524, .index1 = 0.7071067690849304, .others = 0.258819043636322},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(EQCalculator<double>::ButterDamping(c.order, 0), c.index0);
        EXPECT_EQ(EQCalculator<double>::ButterDamping(c.order, 1), c.index1);
        for (int other : {2, 3, 17, -1})
            EXPECT_EQ(EQCalculator<double>::ButterDamping(c.order, other), c.others) << "index " << other;
        // The cast loses nothing, since the expected double already holds a float's value.
        EXPECT_EQ(EQCalculator<float>::ButterDamping(c.order, 0), float(c.index0));
    }
}

// The designed section against its closed form, and its response: unity in the pass band, zero
// at the far end, the damping's gain 1/(2ζ) at the corner of a second-order section and −3.01 dB
// at the corner of a first-order one.
TEST(ButterSOS, DesignsHighAndLowPassSectionsOfEveryOrder)
{
    struct Case
    {
        int order, index;
        bool lowpass;
        double omega;
    };
    // Six orders, three indices, two kinds and four corners make 144 cases. The corners run from
    // close to 0 to close to π, and the indices go beyond the sections a low order has.
    std::vector<Case> cases;
    for (int order = 1; order <= 6; ++order)
        for (int index = 0; index < 3; ++index)
            for (bool lowpass : {true, false})
                for (double omega : {0.002, 0.3, 1.3, 3.0})
                    cases.push_back({.order = order, .index = index, .lowpass = lowpass, .omega = omega});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " index " << c.index
                                        << (c.lowpass ? " low" : " high") << " omega " << c.omega);
        // The nines make a coefficient that the design leaves unwritten show up, such as b2 and
        // a2, which must become 0 at order 1.
        DirectFormSOSFilter<double> s(9, 9, 9, 9, 9);
        ASSERT_TRUE(EQCalculator<double>::ButterSOS(s, c.omega, c.lowpass, c.order, c.index));
        EXPECT_TRUE(s.IsStable());
        const double pass = c.lowpass ? 0.0 : kPi, stop = c.lowpass ? kPi : 0.0;
        EXPECT_NEAR(Magnitude(s, pass), 1.0, 1e-9);
        EXPECT_NEAR(Magnitude(s, stop), 0.0, 1e-9);
        if (c.order == 1)
        {
            // With t = tan(ω/2) the low-pass gain at 0 is 2tk / (1 + k(t - 1)), which reduces to 1
            // for k = 1/(t + 1).
            const double t = std::tan(c.omega / 2), k = 1 / (t + 1);
            EXPECT_DOUBLE_EQ(s.b0, c.lowpass ? t * k : k);
            EXPECT_DOUBLE_EQ(s.b1, c.lowpass ? t * k : -k);
            EXPECT_EQ(s.b2, 0.0);
            EXPECT_DOUBLE_EQ(s.a1, k * (t - 1));
            EXPECT_EQ(s.a2, 0.0);
            EXPECT_NEAR(Decibels(Magnitude(s, c.omega)), -3.0103, 1e-3);
            // The closed form below is for second-order sections and doesn't hold at order 1.
            continue;
        }
        // At order 4 the two dampings 0.9239 and 0.3827 give corner gains of 0.541 and 1.307;
        // their product is 0.707, the usual -3.01 dB for the whole cascade.
        const double d = EQCalculator<double>::ButterDamping(c.order, c.index);
        const double k = 1 / (std::sin(c.omega) * d + 1);
        EXPECT_DOUBLE_EQ(s.b0,
                         (c.lowpass ? 0.5 - 0.5 * std::cos(c.omega) : 0.5 + 0.5 * std::cos(c.omega)) * k);
        // Doubling and copying are exact in binary floating point, so these two checks need no
        // tolerance.
        EXPECT_EQ(s.b1, c.lowpass ? 2 * s.b0 : -2 * s.b0);
        EXPECT_EQ(s.b2, s.b0);
        EXPECT_DOUBLE_EQ(s.a1, -2 * std::cos(c.omega) * k);
        EXPECT_DOUBLE_EQ(s.a2, (1 - std::sin(c.omega) * d) * k);
        EXPECT_NEAR(Magnitude(s, c.omega), 1 / (2 * d), 1e-9);
    }
}

// Orders below 1 give the identity; orders without a damping entry are refused and the section
// keeps what it held.
TEST(ButterSOS, IdentityBelowOrderOneAndRefusalAboveOrderSix)
{
    // The values differ from the identity in every coefficient, so a reset section and an
    // untouched one can't be confused.
    const DirectFormSOSFilter<double> held(0.25, 0.5, 0.25, -0.1, 0.2);
    for (int order : {0, -1, -1000})
    {
        DirectFormSOSFilter<double> s = held;
        EXPECT_TRUE(EQCalculator<double>::ButterSOS(s, 0.5, true, order, 0)) << order;
        EXPECT_EQ(s, DirectFormSOSFilter<double>()) << order;
    }
    for (int order : {7, 8, 1000})
    {
        DirectFormSOSFilter<double> s = held;
        EXPECT_FALSE(EQCalculator<double>::ButterSOS(s, 0.5, false, order, 1)) << order;
        EXPECT_EQ(s, held) << order;
        DirectFormSOSFilter<float> f;
        EXPECT_FALSE(EQCalculator<float>::ButterSOS(f, 0.5f, true, order, 0)) << order;
        EXPECT_EQ(f, DirectFormSOSFilter<float>()) << order;
    }
}

// The single-precision designs agree with the double ones to float accuracy.
TEST(ButterSOS, FloatDesignsFollowTheDoubleOnes)
{
    for (int order = 1; order <= 6; ++order)
        for (float omega : {0.01f, 0.7f, 2.5f})
        {
            SCOPED_TRACE(testing::Message() << "order " << order << " omega " << omega);
            DirectFormSOSFilter<float> f;
            DirectFormSOSFilter<double> d;
            ASSERT_TRUE(EQCalculator<float>::ButterSOS(f, omega, true, order, 1));
            ASSERT_TRUE(EQCalculator<double>::ButterSOS(d, omega, true, order, 1));
            for (auto [single, twice] :
                 {std::pair{f.b0, d.b0}, {f.b1, d.b1}, {f.b2, d.b2}, {f.a1, d.a1}, {f.a2, d.a2}})
                EXPECT_NEAR(single, twice, 1e-6);
        }
}

// The poles are the roots of z² + a1·z + a2, so a1 is minus their sum and a2 their product: poles
// at 1 and 0.5 give -1.5 and 0.5. A pole on the circle itself counts as unstable.
TEST(DirectFormSOSFilter, StableOnlyWithBothPolesInsideTheUnitCircle)
{
    // Comparisons with NaN are false, so a test that only looks for a broken bound would let this
    // case through as stable.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        double a1, a2;
        bool stable;
    };
    const Case cases[] = {
        {.what = "poles on the circle at ±j", .a1 = 0, .a2 = 1, .stable = false},
        {.what = "complex pair of radius 0.707", .a1 = -1, .a2 = 0.5, .stable = true},
        {.what = "both poles at 0", .a1 = 0, .a2 = 0, .stable = true},
        {.what = "double pole at 0.95", .a1 = -1.9, .a2 = 0.9025, .stable = true},
        {.what = "double pole at 1", .a1 = -2, .a2 = 1, .stable = false},
        {.what = "poles at 1 and 0.5", .a1 = -1.5, .a2 = 0.5, .stable = false},
        {.what = "poles at -1 and 0.5", .a1 = 0.5, .a2 = -0.5, .stable = false},
        {.what = "poles at ±1", .a1 = 0, .a2 = -1, .stable = false},
        {.what = "complex pair of radius 1.01", .a1 = 0, .a2 = 1.0201, .stable = false},
        {.what = "not a number", .a1 = nan, .a2 = 0.5, .stable = false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(DirectFormSOSFilter<double>(1, 0, 0, c.a1, c.a2).IsStable(), c.stable) << c.what;
        EXPECT_EQ(DirectFormSOSFilter<float>(1, 0, 0, float(c.a1), float(c.a2)).IsStable(), c.stable)
            << c.what;
    }
}

TEST(DirectFormSOSFilter, FreshSectionIsUnityAndEqualityComparesAllFiveCoefficients)
{
    const DirectFormSOSFilter<double> unity;
    EXPECT_EQ(unity, DirectFormSOSFilter<double>(1, 0, 0, 0, 0));
    EXPECT_EQ(unity.GetOrder(), 2);
    EXPECT_EQ(unity.GetM(), 2);
    EXPECT_EQ(unity.GetN(), 2);
    for (int field = 0; field < 5; ++field)
    {
        // A new section in each round keeps the change to one coefficient at a time.
        DirectFormSOSFilter<double> other;
        double* fields[] = {&other.b0, &other.b1, &other.b2, &other.a1, &other.a2};
        *fields[field] += 0.5;
        // This uses operator!= and the next line operator==, so both are exercised.
        EXPECT_NE(unity, other) << "field " << field;
        EXPECT_FALSE(unity == other) << "field " << field;
    }
}

// The transposed step gives the same output as the difference equation
// y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2].
TEST(DirectForm2TransposeSOS, FollowsTheDifferenceEquation)
{
    DirectForm2TransposeSOS<double> section;
    // This section has the low damping of 0.3827, so it rings and the feedback terms matter over
    // the whole input.
    ASSERT_TRUE(EQCalculator<double>::ButterSOS(section, 0.4, true, 4, 1));
    const std::vector<double> input = {1, 0, 0, -0.5, 2, 0.25, 0, 0, 1, -1, 0, 0};
    CanonicalSOSState<double> state;
    CanonicalSOSState<float> singleState;
    DirectForm2TransposeSOS<float> single(float(section.b0), float(section.b1), float(section.b2),
                                          float(section.a1), float(section.a2));
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double x = input[n];
        const double expected =
            section.b0 * x + section.b1 * x1 + section.b2 * x2 - section.a1 * y1 - section.a2 * y2;
        const double y = section.Filter(x, state);
        EXPECT_NEAR(y, expected, 1e-12) << "sample " << n;
        EXPECT_NEAR(single.Filter(float(x), singleState), expected, 1e-5) << "sample " << n;
        // The older value must move on before the newer one is replaced. y1 takes the expected
        // output, not the filter's, so the reference never follows an error of the code under
        // test.
        x2 = x1, x1 = x, y2 = y1, y1 = expected;
    }
}

} // namespace
