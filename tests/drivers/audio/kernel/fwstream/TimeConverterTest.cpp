#include <gtest/gtest.h>

#include <cmath>

#include "clock/MachineClock.h"
#include "engine/FireWireTimeConverter.h"
#include "workloop/MachTime.h"

namespace
{
// A controller whose cycle timer runs off the host clock by some ppm, read on the virtual clock.
class SkewedConverter : public FireWireTimeConverter
{
public:
    explicit SkewedConverter(double ppm, uint64_t offsetTicks = 0) : fPpm(ppm), fOffsetTicks(offsetTicks) {}
    using FireWireTimeConverter::NormalizeDuration;

protected:
    bool ReadCycleTimeRegister(UInt32& value) override
    {
        const long double ticks =
            (long double)mach_absolute_time() * 0.024576L * (1.0L + fPpm / 1e6L) + fOffsetTicks;
        const uint64_t t = uint64_t(ticks);
        const uint64_t seconds = t / 24576000, inSecond = t % 24576000;
        value = uint32_t(seconds & 127) << 25 | uint32_t(inSecond / 3072) << 12 | uint32_t(inSecond % 3072);
        return true;
    }

private:
    long double fPpm;
    uint64_t fOffsetTicks;
};

class TimeConverterTest : public testing::Test
{
protected:
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    void TearDown() override { MachineClock::UseRealClock(); }
};
} // namespace

TEST(FireWireTimeConverterNormalize, ShiftsToTheRequestedSignificantBits)
{
    struct Case
    {
        SInt64 in;
        int bits;
        SInt64 out;
        int shift;
    };
    for (Case c : {Case{1, 31, SInt64(1) << 30, 30}, Case{SInt64(1) << 40, 31, SInt64(1) << 30, -10},
                   Case{-(SInt64(3) << 40), 30, -(SInt64(3) << 28), -12}, Case{0, 31, 0, 31}})
    {
        SInt64 v = c.in;
        EXPECT_EQ(FireWireTimeConverter::NormalizeDuration(v, c.bits), c.shift) << c.in;
        EXPECT_EQ(v, c.out) << c.in;
    }
}

// The measured ratio follows a cycle timer running off nominal, over windows of 1 to 5 seconds,
// and the conversions agree with it in both directions and across the cycle and seconds wraps.
TEST_F(TimeConverterTest, RatioLocksToTheBusClockWithinAPpm)
{
    for (double ppm : {0.0, 150.0, -400.0})
    {
        SCOPED_TRACE(testing::Message() << ppm << " ppm");
        // Start near the end of the seconds field (127) so that it wraps to 0 on the way.
        SkewedConverter c(ppm, 125ull * 24576000ull);
        ASSERT_TRUE(c.Init(nullptr));
        c.Reset();
        EXPECT_NEAR(double(c.ConvertCycleDurationToUptime(FixedPoint64(8000, 0))), 1e9, 2.0)
            << "nominal after Reset";
        std::vector<int> windows;
        for (int i = 0; i < 8 * 100; ++i) // every 10 ms for 8 s
        {
            MachineClock::Advance(10'000'000);
            c.Poll();
            if (windows.empty() || windows.back() != c.GetWindow())
                windows.push_back(c.GetWindow());
        }
        // The window grows second by second (from where the seconds field first ticks) up to 5.
        ASSERT_FALSE(windows.empty());
        EXPECT_LE(windows.front(), 2);
        EXPECT_EQ(windows.back(), 5);
        for (size_t i = 1; i < windows.size(); ++i)
            EXPECT_EQ(windows[i], windows[i - 1] + 1);
        const double busSecondNs = 1e9 / (1.0 + ppm / 1e6);
        EXPECT_NEAR(double(c.ConvertCycleDurationToUptime(FixedPoint64(8000, 0))), busSecondNs, 1000.0);
        const FixedPoint64 cycles = c.ConvertUptimeDurationToCycles(1'000'000'000);
        EXPECT_NEAR(double(cycles.GetRaw()) / 4294967296.0, 8000.0 * (1.0 + ppm / 1e6), 0.008);
        const FixedPoint64 back = c.ConvertUptimeDurationToCycles(-250'000'000);
        EXPECT_NEAR(double(back.GetRaw()) / 4294967296.0, -2000.0 * (1.0 + ppm / 1e6), 0.002);

        // A cycle time 100 cycles ahead, also when that crosses 7999 -> 0.
        const FixedPoint64 now = c.GetLatestCycleTime();
        FixedPoint64 ahead = now + FixedPoint64(100, 0);
        if (ahead.GetIntegerPart() >= 8000)
            ahead = ahead - FixedPoint64(8000, 0);
        const double dt = double(c.ConvertCycleTimeToUptime(ahead)) - double(c.GetLatestUptime());
        EXPECT_NEAR(dt, 100 * busSecondNs / 8000, 2.0);
        const FixedPoint64 behind = c.ConvertUptimeTimeToCycles(c.GetLatestUptime() - 12'500'000);
        EXPECT_NEAR(double((now - behind).GetRaw()) / 4294967296.0, 100.0 * (1.0 + ppm / 1e6), 0.001);
    }
}

TEST_F(TimeConverterTest, AClockThatDoesNotMoveKeepsTheLastRatio)
{
    SkewedConverter c(0);
    ASSERT_TRUE(c.Init(nullptr));
    c.Reset();
    const SInt64 before = c.ConvertCycleDurationToUptime(FixedPoint64(8, 0));
    c.Poll(); // no time has passed: spans of 0
    EXPECT_EQ(c.ConvertCycleDurationToUptime(FixedPoint64(8, 0)), before);
    EXPECT_EQ(before, 1'000'000);
    FireWireTimeConverter plain;
    EXPECT_EQ(plain.GetCurrentCycleTime(), 0u) << "no controller";
}
