// The USB time converter: its random schedule, the device-clock ratios with the 27-bit wrap, the
// uptime ratios and the calibration schedule against a scripted microframe counter.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clock/MachineClock.h"
#include "engine/USBTimeConverter.h"
#include "SimUSB/SimUSBController.h"
#include "support/TestHelpers.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace usbtimeconvertertest
{
namespace
{
constexpr UInt32 kRate = USBTimeConverter::kZozovoz2ClockHz;
constexpr UInt32 kTicksPerMicroframe = kRate / 8000; // 6144

// A converter whose counter reads follow a scripted clock: each read of the uptime moves the
// clock by step nanoseconds; the microframe is the clock / 125 us.
class ScriptedConverter : public USBTimeConverter
{
public:
    explicit ScriptedConverter(UInt64 step) : USBTimeConverter(kRate), fStep(step) {}
    UInt64 fNow = 1'000'000'000;
    UInt64 fStep;

protected:
    UInt64 ReadMicroframe() override { return fNow / 125'000; }
    UInt64 ReadUptime() override
    {
        fNow += fStep;
        return fNow;
    }
};

TEST(USBTimeConverterTest, RandomScheduleAndNominalRatios)
{
    USBTimeConverter c(kRate);
    c.SeedRandom(1);
    EXPECT_EQ(c.RandValue(1000), 256u);
    EXPECT_EQ(c.RandValue(1000), 587u);
    EXPECT_EQ(c.GetNanoframesPerTick().GetRaw(), 0xAAAAAAAAALL);
    EXPECT_EQ(c.GetTicksPerNanoframe().GetRaw(), 0x18000000LL);
    EXPECT_EQ(USBTimeConverter::Quotient(1'000'000'000, 524'288'000).GetRaw(), 0x1E8480000LL);
    EXPECT_EQ(USBTimeConverter::Quotient(524'288'000, 1'000'000'000).GetRaw(), 0x8637BD05LL);
}

TEST(USBTimeConverterTest, StampsUpdateTheTickRatiosOnlyWithinHalfASecond)
{
    struct Case
    {
        const char* name;
        UInt64 microframes; // after the first stamp
        UInt32 ticks;
        bool updated;
        SInt64 nanoframesPerTick; // raw, when updated
    };
    const Case cases[] = {
        {.name = "nominal",
         .microframes = 8,
         .ticks = 8 * kTicksPerMicroframe,
         .updated = true,
         .nanoframesPerTick = 0xAAAAAAAAALL},
        {.name = "device 1/1024 fast",
         .microframes = 1024,
         .ticks = 1025 * kTicksPerMicroframe,
         .updated = true,
         .nanoframesPerTick =
             USBTimeConverter::Quotient(1024 * 65536ull, 1025ull * kTicksPerMicroframe).GetRaw()},
        {.name = "just under half a second",
         .microframes = 3999,
         .ticks = 3999 * kTicksPerMicroframe,
         .updated = true,
         .nanoframesPerTick = 0xAAAAAAAAALL},
        {.name = "half a second",
         .microframes = 4000,
         .ticks = 1000,
         .updated = false,
         .nanoframesPerTick = 0xAAAAAAAAALL},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        USBTimeConverter c(kRate);
        // The first stamp has nothing to compare with. Its clock sits just below the 27-bit wrap.
        const UInt32 clock0 = 0x7FFFF00;
        EXPECT_FALSE(c.TakeTimeStamp(80'000, clock0));
        EXPECT_EQ(c.TakeTimeStamp(80'000 + k.microframes, (clock0 + k.ticks) & 0x7FFFFFF), k.updated);
        EXPECT_EQ(c.GetNanoframesPerTick().GetRaw(), k.nanoframesPerTick);
    }
}

TEST(USBTimeConverterTest, ClockStampsConvertAcrossThe27BitWrapAndTheSecond)
{
    USBTimeConverter c(kRate);
    // Anchor: microframe 7999 of a second (cycle time 7999.0) with the clock just below the wrap.
    const UInt64 mf = 8000 * 20 + 7999;
    const UInt32 clock = 0x7FFFFFF - 100;
    c.TakeTimeStamp(mf, clock);
    EXPECT_EQ(c.TimestampToCycleTime(clock), FixedPoint64(7999, 0));
    // One microframe later the clock has wrapped and the cycle time has entered the next second.
    UInt32 next = (clock + kTicksPerMicroframe) & 0x7FFFFFF;
    EXPECT_LT(next, clock);
    EXPECT_EQ(c.TimestampToCycleTime(next), FixedPoint64(0, 0));
    // Half a microframe earlier: a negative 27-bit difference.
    EXPECT_EQ(c.TimestampToCycleTime(clock - kTicksPerMicroframe / 2), FixedPoint64(7998, 0x80000000u));
    // And back.
    EXPECT_EQ(c.CycleTimeToTimeStamp(FixedPoint64(0, 0)), next);
    EXPECT_EQ(c.CycleTimeToTimeStamp(FixedPoint64(8000, 0)), next) << "8000 cycles wrap to 0";
    EXPECT_EQ(c.CycleTimeToTimeStamp(FixedPoint64(7998, 0x80000000u)), clock - kTicksPerMicroframe / 2);
    // Durations: 1024 ticks (a 48 kHz frame) are 1/6 cycle; 1 cycle is 6144 ticks.
    EXPECT_EQ(c.ClockDurationToCycleTimeDuration(1024).GetRaw() >> 8, (FixedPoint64(1, 0).GetRaw() / 6) >> 8);
    EXPECT_EQ(c.CycleTimeDurationToFractionalClockDuration(FixedPoint64(1, 0)), FixedPoint64(6144, 0));
    EXPECT_EQ(c.ConvertMicroframeToCycleTime(8000 * 7 + 12), FixedPoint64(12, 0));
}

TEST(USBTimeConverterTest, UptimeRatiosComeFromTheLastPreciseEdge)
{
    USBTimeConverter c(kRate);
    // Before any recalculation the ratios are 0: conversions yield the anchor.
    EXPECT_EQ(c.ConvertMicroframeToUptime(12345), 0u);
    EXPECT_EQ(c.ConvertUptimeDurationToCycles(1'000'000), FixedPoint64());
    // One second after the last precise edge (still at 0 here).
    c.Recalculate(8000ull * 65536, 1'000'000'000);
    EXPECT_EQ(c.GetUptimePerNanoframe().GetRaw(), 0x1E8480000LL);
    EXPECT_EQ(c.GetNanoframesPerUptime().GetRaw(), 0x8637BD05LL);
    EXPECT_EQ(c.ConvertMicroframeToUptime(8000 + 8), 1'001'000'000u);
    // Five seconds: the uptime span exceeds 32 bits and both spans are shifted before dividing.
    c.Recalculate(8000ull * 65536 * 5, 5'000'000'000);
    EXPECT_EQ(c.GetUptimePerNanoframe().GetRaw(), 0x1E8480000LL);
    EXPECT_EQ(c.GetNanoframesPerUptime().GetRaw(), 0x8637BD05LL);
    EXPECT_NEAR(double(c.ConvertUptimeDurationToCycles(125'000).GetRaw()) / 4294967296.0, 1.0, 1e-6);
    EXPECT_NEAR(double(c.ConvertCycleDurationToUptime(FixedPoint64(8000, 0))), 1e9, 2.0);
    // Cycle times are placed in the second of the latest device stamp.
    EXPECT_EQ(c.ConvertCycleTimeToUptime(FixedPoint64(8, 0)), 1'000'000u);
    c.TakeTimeStamp(8000 * 5, 0);
    EXPECT_EQ(c.ConvertCycleTimeToUptime(FixedPoint64(8, 0)), 5'001'000'000u);
    EXPECT_NEAR(double(c.ConvertUptimeTimeToCycles(5'001'000'000u).GetRaw()) / 4294967296.0, 8.0, 1e-3);
}

TEST(USBTimeConverterTest, CalibrationIntervalsGrowToFiveSecondsWithRandomExtra)
{
    ScriptedConverter c(500); // edges found to within 0.5 us
    ASSERT_TRUE(c.Init(nullptr));
    EXPECT_EQ(c.GetPrecisionLimit(), 1'500u + 500u) << "the pre-emption margin is added";
    // The timer's schedule: each pass waits what the previous one answered. An edge more than
    // 50 us away is missed and retried 5-10 ms later.
    std::vector<UInt64> intervals;
    bool sawRatio = false;
    for (int pass = 0; pass < 400 && intervals.size() < 14; pass++)
    {
        bool wasCalibrated = c.IsCalibrated();
        UInt64 before = c.GetInterval();
        UInt64 wait = c.DoCalbrate();
        SCOPED_TRACE(pass);
        if (!wasCalibrated && !c.IsCalibrated())
        {
            ASSERT_GE(wait, 5'000'000u);
            ASSERT_LT(wait, 10'000'000u);
            EXPECT_EQ(c.GetUptimePerNanoframe().GetRaw(), 0);
        }
        else if (c.GetInterval() != before || (wasCalibrated && wait >= c.GetInterval()))
        {
            ASSERT_GE(wait, c.GetInterval());
            ASSERT_LE(wait, c.GetInterval() + c.GetInterval() / 3);
            if (wasCalibrated)
                intervals.push_back(c.GetInterval());
            sawRatio = sawRatio || c.GetUptimePerNanoframe().GetRaw() != 0;
        }
        c.fNow += wait;
    }
    ASSERT_EQ(intervals.size(), 14u);
    EXPECT_TRUE(sawRatio);
    EXPECT_EQ(intervals[0], 75'000'000u);
    EXPECT_EQ(intervals[1], 112'500'000u);
    EXPECT_EQ(intervals[10], 4'324'877'928u);
    EXPECT_EQ(intervals[11], 5'000'000'000u);
    EXPECT_EQ(intervals[13], 5'000'000'000u);
    EXPECT_NEAR(double(c.GetUptimePerNanoframe().GetRaw()) / 4294967296.0, 1e9 / 524'288'000.0, 1e-3);
}

TEST(USBTimeConverterTest, ImpreciseOrMissingEdgesRetryWithinFiveToTenMilliseconds)
{
    ScriptedConverter coarse(500);
    ASSERT_TRUE(coarse.Init(nullptr));
    coarse.fStep = 20'000; // from now on every read takes 20 us: never precise
    for (int i = 0; i < 20; i++)
    {
        bool was = coarse.IsCalibrated();
        UInt64 wait = coarse.DoCalbrate();
        if (!was)
        {
            EXPECT_FALSE(coarse.IsCalibrated());
            EXPECT_GE(wait, 5'000'000u);
            EXPECT_LT(wait, 10'000'000u);
        }
        coarse.fNow += wait;
    }
    ScriptedConverter still(0); // a clock that stands still shows no edge
    ASSERT_TRUE(still.Init(nullptr));
    EXPECT_FALSE(still.IsCalibrated());
    EXPECT_EQ(still.GetPrecisionLimit(), 1'500u);
}

// On the virtual clock the calibration timer runs on the controller's work loop and polls the
// simulated counter: the edges it finds must give the exact microframe-to-uptime relation.
TEST(USBTimeConverterTest, CalibratesAgainstTheSimulatedControllerOnTheVirtualClock)
{
    MachineClock::UseVirtualClock(1'000'000'000);
    SimUSBController* controller = SimUSBController::Make();
    ASSERT_NE(controller, nullptr);
    {
        auto c = std::make_unique<USBTimeConverter>(kRate);
        c->SeedRandom(7);
        ASSERT_TRUE(c->Init(controller));
        EXPECT_LT(c->GetPrecisionLimit(), 1'500u + 1'000u) << "edges are seen to within a microsecond";
        // The first precise edge marks the converter calibrated, the second gives the ratios.
        for (int ms = 0; ms < 2000 && c->GetUptimePerNanoframe().GetRaw() == 0; ms++)
            MachineClock::Advance(1 * testsupport::kMs);
        ASSERT_NE(c->GetUptimePerNanoframe().GetRaw(), 0) << "no second precise edge within 2 s";
        EXPECT_TRUE(c->IsCalibrated());
        EXPECT_NEAR(double(c->GetUptimePerNanoframe().GetRaw()) / 4294967296.0, 1e9 / 524'288'000.0, 1e-4);
        const UInt64 mf = MachineClock::NowNs() / 125'000 + 80;
        EXPECT_NEAR(double(c->ConvertMicroframeToUptime(mf)), double(mf * 125'000), 1'000.0);
        // Later passes keep the relation while the intervals grow.
        MachineClock::Advance(3000 * testsupport::kMs);
        EXPECT_GT(c->GetInterval(), USBTimeConverter::kFirstIntervalNs);
        EXPECT_NEAR(double(c->ConvertMicroframeToUptime(mf + 8000)), double((mf + 8000) * 125'000), 1'000.0);
    }
    controller->Stop();
    controller->release();
    MachineClock::Advance(10 * testsupport::kMs);
    EXPECT_EQ(MachineClock::PendingEvents(), 0u);
    MachineClock::UseRealClock();
}
} // namespace
} // namespace usbtimeconvertertest
