// Control scales: the bent logarithmic scale and the step arithmetic.
#include "model/ControlScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ControlScale, ReverbTimeScaleFigures)
{
    // The offset is added to a value before its logarithm is taken, and is chosen so that 2000
    // falls at one half: 64.35 * 59964.35 equals 1964.35 squared. The range is log10(59964.35 /
    // 64.35) = 2.96935.
    LogControlScale scale(100, 60000, 2000);
    EXPECT_NEAR(-35.6506, scale.GetOffset(), 5e-5);
    EXPECT_NEAR(2.96935, scale.GetLogRange(), 5e-6);
    const struct
    {
        double value, fraction;
    } points[] = {{100, 0}, {500, 0.2891}, {1000, 0.3959}, {2000, 0.5}, {10000, 0.7375}, {60000, 1}};
    for (auto const& p : points)
    {
        EXPECT_NEAR(p.fraction, scale.ValueToFraction(p.value), 5e-5) << p.value;
        // The tolerance is relative because the fractions are rounded to four digits. An error of
        // 5e-5 there moves the value by about 5e-5 * 2.96935 * ln 10, or 0.034 percent, within the
        // 0.05 allowed.
        EXPECT_NEAR(p.value, scale.FractionToValue(p.fraction), p.value * 5e-4) << p.fraction;
    }
    EXPECT_NEAR(391.18, scale.FractionToValue(0.25), 5e-3);
    EXPECT_NEAR(10888.8, scale.FractionToValue(0.75), 5e-2);
}

TEST(ControlScale, MiddlesThatGiveAPlainLogarithmicScale)
{
    // A middle bends the scale only if it lies inside the range and below the mean of the ends. At
    // the mean, 100 + 300 - 2 * 200 is 0 and no finite offset exists.
    const struct
    {
        const char* name;
        double min, max, middle;
    } cases[] = {
        {"middle at min", 100, 60000, 100},
        {"middle at max", 100, 60000, 60000},
        {"middle below the range", 100, 60000, 10},
        {"middle above the range", 100, 60000, 1e6},
        {"middle at the mean of the ends", 100, 300, 200},
        {"middle above the mean of the ends", 100, 60000, 50000},
        {"middle not a number", 100, 60000, std::numeric_limits<double>::quiet_NaN()},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogControlScale scale(c.min, c.max, c.middle);
        EXPECT_EQ(0, scale.GetOffset());
        const double geometricMiddle = std::sqrt(c.min * c.max);
        EXPECT_NEAR(0.5, scale.ValueToFraction(geometricMiddle), 1e-12);
        EXPECT_NEAR(geometricMiddle, scale.FractionToValue(0.5), geometricMiddle * 1e-12);
        EXPECT_EQ(0, scale.ValueToFraction(c.min));
        EXPECT_NEAR(1, scale.ValueToFraction(c.max), 1e-12);
    }
}

TEST(ControlScale, RangesFromZeroAreShifted)
{
    // Zero has no logarithm, so the offset has to lift the range: with 1.25 the ends become 1.25
    // and 101.25, whose product is 11.25 squared, and 10 lands at one half.
    LogControlScale scale(0, 100, 10);
    EXPECT_NEAR(0.5, scale.ValueToFraction(10), 1e-12);
    EXPECT_EQ(0, scale.ValueToFraction(0));
    EXPECT_NEAR(1, scale.ValueToFraction(100), 1e-12);
    EXPECT_NEAR(0, scale.FractionToValue(0), 1e-9);
    EXPECT_NEAR(10, scale.FractionToValue(0.5), 1e-9);
    EXPECT_NEAR(100, scale.FractionToValue(1), 1e-9);

    // Here the offset is 12.5, giving 2.5, 7.5 and 22.5, each three times the one before.
    LogControlScale negative(-10, 10, -5);
    EXPECT_NEAR(0.5, negative.ValueToFraction(-5), 1e-12);
    EXPECT_NEAR(-5, negative.FractionToValue(0.5), 1e-9);
}

TEST(ControlScale, ClampsAndBadNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    LogControlScale scale(100, 60000, 2000);
    // 50 still has a logarithm with the offset of -35.65 and would give a negative fraction, so
    // this checks the clamp; the next line checks a value with no logarithm.
    EXPECT_EQ(0, scale.ValueToFraction(50));
    EXPECT_EQ(0, scale.ValueToFraction(-1e9)) << "below the offset: no logarithm";
    EXPECT_EQ(1, scale.ValueToFraction(1e9));
    EXPECT_EQ(0, scale.ValueToFraction(nan));
    EXPECT_EQ(100, scale.FractionToValue(-0.5));
    EXPECT_EQ(60000, scale.FractionToValue(1.5));
    EXPECT_EQ(100, scale.FractionToValue(nan));
    double v = nan;
    scale.Bound(v);
    EXPECT_EQ(100, v);
    v = 70000;
    scale.Bound(v);
    EXPECT_EQ(60000, v);

    // Equal ends give a logarithmic range of 0, which must not become a divisor.
    LogControlScale flat(5, 5, 5);
    EXPECT_EQ(0, flat.ValueToFraction(5)) << "an empty range";
    EXPECT_EQ(5, flat.FractionToValue(0.5));

    scale.SetMinMax(200, 20000);
    EXPECT_EQ(200, scale.GetMin());
    EXPECT_EQ(20000, scale.GetMax());
    EXPECT_NEAR(0.5, scale.ValueToFraction(2000), 1e-12) << "the middle stays";
}

TEST(ControlScale, SteppingSnapsToTheIncrement)
{
    LogControlScale scale(100, 60000, 2000);
    // The result lies on a multiple of the increment, not at 2000.14. The fine step of 0.01 below
    // reaches 2000.05 by the same rule.
    EXPECT_NEAR(2000.1, scale.DefaultIncrementNSteps(2000.04, 1), 1e-9);
    EXPECT_NEAR(1999.9, scale.DefaultIncrementNSteps(2000.04, -1), 1e-9);
    EXPECT_EQ(60000, scale.DefaultIncrementNSteps(60000, 1));
    EXPECT_EQ(100, scale.DefaultIncrementNSteps(100, -3));
    EXPECT_NEAR(2000.05, scale.FineIncrementNSteps(2000.04, 1), 1e-9);
    EXPECT_EQ(0.1, scale.GetDefaultIncrement(123));
    EXPECT_EQ(0.01, scale.GetFineIncrement(123));
}
