// The Thunderbolt time converter: the period estimate within its window and its averaging depth,
// the 30 s history, the anchor, and bus time folded into one second.
#include <gtest/gtest.h>

#include "engine/TBTTimeConverter.h"

namespace
{
constexpr UInt64 kConverterSecondNs = 1'000'000'000ULL;

// A converter whose "now" the test sets.
class TestConverter : public ThunderboltTimeConverter
{
public:
    UInt64 fNow = 0;

protected:
    UInt64 ReadUptime() override { return fNow; }
};

// Measurements of a counter of ticksPerNs ticks per nanosecond, every intervalNs from startNs.
void Feed(ThunderboltTimeConverter& c, UInt64 startNs, UInt64 intervalNs, int count, double nsPerTick,
          UInt32 countAtStart = 1000)
{
    for (int i = 0; i < count; i++)
    {
        const UInt64 n = startNs + UInt64(i) * intervalNs;
        c.AddMeasurement(n, countAtStart + UInt32(double(n - startNs) / nsPerTick));
    }
}

TEST(TBTTimeConverter, ThePeriodSettlesAndTheStateFollowsTheDepth)
{
    TestConverter c;
    ASSERT_TRUE(c.Init());
    EXPECT_EQ(c.GetState(), 0);
    // The first measurement only anchors; the depth grows at every eighth one after it.
    struct Step
    {
        int measurements;
        int depth;
        int state;
    };
    const Step steps[] = {
        {.measurements = 1, .depth = 1, .state = 0},   {.measurements = 8, .depth = 1, .state = 0},
        {.measurements = 9, .depth = 2, .state = 0},   {.measurements = 25, .depth = 4, .state = 1},
        {.measurements = 56, .depth = 7, .state = 1},  {.measurements = 57, .depth = 8, .state = 2},
        {.measurements = 200, .depth = 8, .state = 2},
    };
    int fed = 0;
    const UInt64 start = 5 * kConverterSecondNs, interval = 3'750'000;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.measurements);
        for (; fed < s.measurements; fed++)
        {
            const UInt64 n = start + UInt64(fed) * interval;
            c.AddMeasurement(n, 1000 + UInt32((n - start) / 8));
        }
        EXPECT_EQ(c.GetDepth(), s.depth);
        EXPECT_EQ(c.GetState(), s.state);
    }
    // 8 ns per tick exactly, and the conversions agree with the counter.
    EXPECT_EQ(c.GetPeriod(), 0x8000000);
    const UInt64 later = start + 199 * interval + 1'000'000;
    EXPECT_EQ(c.HostTimeToHardwareTime(later), 1000 + UInt32((later - start) / 8));
    EXPECT_EQ(c.HardwareTimeToHostTime(1000 + UInt32((later - start) / 8)), later);
    EXPECT_EQ(c.HardwareDeltaToHostDelta(-125), -1000);
    // 48 kHz frames: 2604.1666 ticks are 1/6 cycle.
    const FixedPoint64 cycles = c.ClockDurationToCycleTimeDuration(15625);
    EXPECT_EQ(cycles, FixedPoint64(1, 0));
}

TEST(TBTTimeConverter, EstimatesOutsideTheWindowAndRepeatedCountsAreIgnored)
{
    struct Case
    {
        const char* name;
        double nsPerTick;
        bool taken;
    };
    const Case cases[] = {
        {.name = "7.0 itself is outside", .nsPerTick = 7.0, .taken = false},
        {.name = "7.5 is inside", .nsPerTick = 7.5, .taken = true},
        {.name = "8.9 is inside", .nsPerTick = 8.9, .taken = true},
        {.name = "9.5 is outside", .nsPerTick = 9.5, .taken = false},
        {.name = "a counter running backwards", .nsPerTick = -8.0, .taken = false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TestConverter c;
        ASSERT_TRUE(c.Init());
        c.AddMeasurement(kConverterSecondNs, 100'000'000);
        c.AddMeasurement(kConverterSecondNs + 7'000'000'000ULL,
                         100'000'000 + UInt32(SInt64(7e9 / k.nsPerTick)));
        if (k.taken)
            EXPECT_NEAR(double(c.GetPeriod()) / (1 << 24), k.nsPerTick, 1e-6);
        else
            EXPECT_EQ(c.GetPeriod(), 0x1000000) << "kept at 1.0";
        EXPECT_EQ(c.GetMeasurementCount(), 1);
    }
    TestConverter c;
    ASSERT_TRUE(c.Init());
    c.AddMeasurement(kConverterSecondNs, 5);
    c.AddMeasurement(2 * kConverterSecondNs, 5);
    EXPECT_EQ(c.GetHistoryCount(), 1);
    EXPECT_EQ(c.GetMeasurementCount(), 0);
    EXPECT_FALSE(c.HasEstimate());
}

TEST(TBTTimeConverter, MeasurementsOlderThanThirtySecondsAreDroppedFirst)
{
    TestConverter c;
    ASSERT_TRUE(c.Init());
    Feed(c, kConverterSecondNs, kConverterSecondNs, 3, 8.0); // at 1, 2 and 3 s
    EXPECT_EQ(c.GetHistoryCount(), 3);
    // 32.5 s: the entries at 1 and 2 s are more than 30 s old; 3 s is the oldest left.
    c.AddMeasurement(32'500'000'000ULL, 1000 + UInt32((32'500'000'000ULL - kConverterSecondNs) / 8));
    EXPECT_EQ(c.GetHistoryCount(), 2);
    // Far later: nothing is left, so the new pair only anchors.
    const SInt32 count = c.GetMeasurementCount();
    c.AddMeasurement(100 * kConverterSecondNs, 77);
    EXPECT_EQ(c.GetHistoryCount(), 1);
    EXPECT_EQ(c.GetMeasurementCount(), count);
    EXPECT_EQ(c.HostTimeToHardwareTime(100 * kConverterSecondNs), 77u);
    // Reset forgets the history and the depth but keeps the period.
    const SInt64 period = c.GetPeriod();
    c.Reset();
    EXPECT_EQ(c.GetHistoryCount(), 0);
    EXPECT_EQ(c.GetDepth(), 1);
    EXPECT_EQ(c.GetPeriod(), period);
}

TEST(TBTTimeConverter, CycleTimeIsUptimeFoldedIntoOneSecond)
{
    TestConverter c;
    ASSERT_TRUE(c.Init());
    EXPECT_EQ(c.ConvertUptimeTimeToCycles(7 * kConverterSecondNs + 250'000), FixedPoint64(2, 0));
    EXPECT_EQ(c.ConvertUptimeDurationToCycles(-125'000), FixedPoint64(-1, 0));
    EXPECT_EQ(c.ConvertCycleDurationToUptime(FixedPoint64(8000, 0)), SInt64(kConverterSecondNs));

    struct Case
    {
        const char* name;
        UInt64 now;
        UInt64 target; // uptime whose cycle time is converted back
        UInt64 expected;
    };
    const UInt64 now = 42 * kConverterSecondNs + 300'000'000; // 0.3 s into second 42
    const Case cases[] = {
        {.name = "0.1 s before now", .now = now, .target = now - 100'000'000, .expected = now - 100'000'000},
        {.name = "0.1 s after now", .now = now, .target = now + 100'000'000, .expected = now + 100'000'000},
        {.name = "0.6 s after now lands in the previous second",
         .now = now,
         .target = now + 600'000'000,
         .expected = now + 600'000'000 - kConverterSecondNs},
        {.name = "0.1 s after now across the second",
         .now = 42 * kConverterSecondNs + 950'000'000,
         .target = 43 * kConverterSecondNs + 50'000'000,
         .expected = 43 * kConverterSecondNs + 50'000'000},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        c.fNow = k.now;
        EXPECT_EQ(c.ConvertCycleTimeToUptime(c.ConvertUptimeTimeToCycles(k.target)), k.expected);
    }
}
} // namespace
