// Level meters of the DSP boxes: peak hold with fader gain, decay of 546 per tick, output clip
// states, the stereo bus assignment, and all of it across the wrap of the 32-bit tick counter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/com_orvo_driver_FWA_Meters.h"
#include "support/KernelLogCapture.h"

namespace
{

class LevelMetersTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        fMeters.InitLevelMeters(2);
        fMeters.SetNumberInputs(4);
    }
    // One complete status round: inputs 0..3 (the last one completes it).
    void Round(UInt32 input0, UInt32 others = 0)
    {
        fMeters.SetInputMeter(0, input0);
        for (UInt32 i = 1; i < 4; i++)
            fMeters.SetInputMeter(i, others);
    }

    LevelMeters fMeters;
};

TEST_F(LevelMetersTest, InputPeakIsTheRootOfRawTimesGain)
{
    struct Case
    {
        UInt32 raw;
        UInt16 gain;
        UInt16 peak;
    };
    const Case cases[] = {
        {0x8000, 0x8000, 0x8000}, {0x8000, 0x2000, 0x4000},
        {0x9234, 0x8000, 0x8000}, // the clip bit counts as full scale
        {15, 0x8000, 0},          // below 0x80000: the meter does not move
        {16, 0x8000, 724},        // sqrt(0x80000) = 724.08
        {0x4000, 0x8000, 0x5A82}, // sqrt(2^29)
        {0x8000, 0xFFFF, 0x8000}, // gains above unity count as unity
    };
    for (const Case& c : cases)
    {
        LevelMeters m;
        m.SetNumberInputs(1);
        m.SetFaderGain(0, c.gain);
        m.SetInputMeter(0, c.raw);
        m.ReadMeters(false, 100);
        EXPECT_EQ(m.GetInputMeterLevel(0), c.peak) << std::hex << c.raw << " " << c.gain;
    }
}

TEST_F(LevelMetersTest, RoundCompletesAtTheLastInputAndKeepsTheLargestValue)
{
    fMeters.SetInputMeter(0, 0x4000);
    fMeters.ReadMeters(false, 10);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0) << "round not complete";
    fMeters.SetInputMeter(3, 0);
    fMeters.SetInputMeter(0, 0x1000); // a smaller value of a later round
    fMeters.SetInputMeter(3, 0);
    fMeters.ReadMeters(false, 10);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0x5A82);
    EXPECT_FALSE(fMeters.SetInputMeter(4, 0x8000)) << "beyond the number of inputs";
}

TEST_F(LevelMetersTest, PeaksDecayBy546PerTick)
{
    Round(0x8000);
    fMeters.ReadMeters(false, 1000);
    ASSERT_EQ(fMeters.GetInputMeterLevel(0), 0x8000);
    // Two reads 30 ticks apart: 30 x 546 = 16380.
    fMeters.ReadMeters(true, 1030);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0x8000 - 16380);
    // 60 ticks or more: 0x7FFF at once, so full scale falls to 1, then to 0.
    Round(0x8000);
    fMeters.ReadMeters(false, 1031);
    ASSERT_EQ(fMeters.GetInputMeterLevel(0), 0x8000);
    fMeters.ReadMeters(true, 1091);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 1);
    fMeters.ReadMeters(true, 1092);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0);
}

TEST_F(LevelMetersTest, NothingDecaysWithoutANewRoundUnlessReset)
{
    Round(0x8000);
    fMeters.ReadMeters(false, 500);
    fMeters.ReadMeters(false, 520);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0x8000);
    EXPECT_EQ(fMeters.GetLastTick(), 500u);
}

TEST_F(LevelMetersTest, DecayAcrossTheTickWrap)
{
    Round(0x8000);
    fMeters.ReadMeters(false, 0xFFFFFFF0u);
    // 30 ticks later the counter has wrapped.
    fMeters.ReadMeters(true, 0x0000000Eu);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0x8000 - 16380);
    fMeters.ReadMeters(true, 0x0000000Fu);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0x8000 - 16380 - 546);
}

// Clip states of output 1 of a stereo box metering pair 1, read at the given ticks after a clip.
TEST_F(LevelMetersTest, OutputClipStatesAgeOutAcrossTheWrap)
{
    const UInt32 starts[] = {1000u, 0xFFFFFFFFu - 5, 0xFFFFFFFFu - 200};
    for (UInt32 start : starts)
    {
        LevelMeters m;
        m.InitLevelMeters(2);
        m.SetNumberInputs(1);
        m.SetBusAssign(1);
        ASSERT_TRUE(m.SetBusMeter(2, 0x8000)); // left, clipped
        ASSERT_TRUE(m.SetBusMeter(3, 0x2000));
        m.SetInputMeter(0, 0);
        m.ReadMeters(false, start);
        EXPECT_EQ(m.GetOutputMeterLevel(1, true), 0x8000);
        EXPECT_EQ(m.GetOutputMeterLevel(1, false), 0x4000);
        struct Step
        {
            UInt32 after;
            UInt32 state;
        };
        const Step steps[] = {{0, 1}, {11, 1}, {12, 2}, {299, 2}, {300, 0}, {400, 0}};
        for (const Step& s : steps)
        {
            m.ReadMeters(true, start + s.after);
            EXPECT_EQ(m.GetOutputClip(1, true), s.state) << "start " << start << " +" << s.after;
            EXPECT_EQ(m.GetOutputClip(1, false), 0u);
        }
        // The clip is forgotten: a full turn of the tick counter does not bring it back.
        m.ReadMeters(true, start);
        EXPECT_EQ(m.GetOutputClip(1, true), 0u);
    }
}

TEST_F(LevelMetersTest, NeverClippedMeterShowsNoClipRightAfterStart)
{
    fMeters.SetBusAssign(1);
    Round(0);
    fMeters.ReadMeters(true, 3); // uptime of a few ticks
    EXPECT_EQ(fMeters.GetOutputClip(1, true), 0u);
    EXPECT_EQ(fMeters.GetOutputClip(1, false), 0u);
}

TEST_F(LevelMetersTest, StereoBusAssignmentTakesOnlyItsPair)
{
    fMeters.SetBusAssign(3);
    for (UInt32 i = 0; i < 6; i++)
        EXPECT_FALSE(fMeters.SetBusMeter(i, 0x1000)) << i;
    EXPECT_TRUE(fMeters.SetBusMeter(6, 0x8000));
    EXPECT_TRUE(fMeters.SetBusMeter(7, 0x2000));
    Round(0);
    fMeters.ReadMeters(false, 50);
    EXPECT_EQ(fMeters.GetOutputMeterLevel(3, true), 0x8000);
    EXPECT_EQ(fMeters.GetOutputMeterLevel(3, false), 0x4000);
    EXPECT_EQ(fMeters.GetOutputMeterLevel(2, true), 0) << "not the metered pair";
    // Assignment 0 meters nothing but accepts its pair.
    fMeters.SetBusAssign(0);
    EXPECT_TRUE(fMeters.SetBusMeter(1, 0x8000));
    EXPECT_EQ(fMeters.GetOutputMeterLevel(0, true), 0);
}

TEST_F(LevelMetersTest, ManyOutputsAreMeteredByIndex)
{
    LevelMeters m;
    m.InitLevelMeters(8);
    m.SetNumberInputs(1);
    EXPECT_TRUE(m.SetBusMeter(5, 0x8000));
    EXPECT_TRUE(m.SetBusMeter(4, 0x2000));
    m.SetInputMeter(0, 0);
    m.ReadMeters(false, 7);
    EXPECT_EQ(m.GetOutputMeterLevel(2, false), 0x8000);
    EXPECT_EQ(m.GetOutputMeterLevel(2, true), 0x4000);
    EXPECT_EQ(m.GetOutputClip(2, false), 1u);
    EXPECT_EQ(m.GetOutputMeterLevel(40, true), 0) << "out of range";
}

TEST_F(LevelMetersTest, BusAssignClearsInputsAndInputCountClearsRawValues)
{
    Round(0x8000);
    fMeters.ReadMeters(false, 20);
    fMeters.SetBusAssign(2);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0);
    // A partial round, then a new input count: the partial values are gone.
    fMeters.SetInputMeter(0, 0x8000);
    fMeters.SetNumberInputs(2);
    fMeters.SetInputMeter(1, 0);
    fMeters.ReadMeters(false, 21);
    EXPECT_EQ(fMeters.GetInputMeterLevel(0), 0);
    fMeters.SetNumberInputs(99);
    EXPECT_EQ(fMeters.GetNumberInputs(), LevelMeters::kMaxMeters);
}

// An input index beyond the count comes with every status round, so it is refused each time but
// logged once until the count changes.
TEST_F(LevelMetersTest, OutOfRangeInputIsLoggedOncePerInputCount)
{
    testsupport::KernelLogCapture log;
    for (int round = 0; round < 3; round++)
        EXPECT_FALSE(fMeters.SetInputMeter(4, 0x1000));
    EXPECT_TRUE(fMeters.SetInputMeter(3, 0x1000));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "Fendral: LevelMeters: input meter failed (index 4 beyond 4 inputs)\n"}));

    fMeters.SetNumberInputs(2);
    EXPECT_FALSE(fMeters.SetInputMeter(4, 0x1000));
    EXPECT_FALSE(fMeters.SetInputMeter(2, 0x1000));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "Fendral: LevelMeters: input meter failed (index 4 beyond 2 inputs)\n"}));
}

} // namespace
