// The Zozovoz2's USB transmit program: the reset microframe after a start, the device clock
// position while slaving, carries across flips and the hand-over to the provider.
#include <gtest/gtest.h>

#include <vector>

#include "engine/USBOutputProgramZozovoz2.h"
#include "engine/USBTimeConverter.h"

namespace
{
constexpr SInt32 kFrames = 8, kQuadlets = 18, kPackets = 60;
constexpr UInt32 kIst48k = 0x2000000;

struct Provider : USBOutputProgramZozovoz2Client
{
    bool slaving = false, streaming = true;
    std::vector<USBOutputBufferZozovoz2*> written;
    bool IsSlavingToBus() override { return slaving; }
    bool IsStreaming() override { return streaming; }
    IOReturn WriteOutputBuffer(USBOutputBufferZozovoz2* b) override
    {
        written.push_back(b);
        return kIOReturnSuccess;
    }
    void IsocWriteComplete(USBOutputBufferZozovoz2*, IOReturn) override {}
};

class USBOutputProgramZozovoz2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fConverter.TakeTimeStamp(8000 * 10, 0x7FFF000); // anchor near the 27-bit wrap
        ASSERT_EQ(
            fProgram.Init(kFrames, kPackets, kQuadlets, kQuadlets, 15, &fProvider, &fConverter, nullptr), 0);
        fProgram.SetInterSampleTime(kIst48k);
        fProgram.SetCycleTime(CycleTime{100 * 4096, 0});
    }
    USBTimeConverter fConverter{USBTimeConverter::kZozovoz2ClockHz};
    Provider fProvider;
    USBOutputProgramZozovoz2 fProgram;
};

TEST_F(USBOutputProgramZozovoz2Test, TheFirstHalfAfterAStartCarriesTheResetMicroframe)
{
    EXPECT_EQ(fProgram.MaxPacketSize(), 1024u);
    EXPECT_EQ(fProgram.GetUSBBuffer(0)->NumberOfActivePackets(), 240u) << "start-up microframes";
    fProgram.OutputCallback();
    ASSERT_EQ(fProvider.written.size(), 1u);
    USBOutputBufferZozovoz2* a = fProgram.GetUSBBuffer(0);
    EXPECT_EQ(fProvider.written[0], a);
    EXPECT_EQ(a->Microframe(a->GetResetMicroframe())[20] & 0xF0, 0xC0);
    EXPECT_FALSE(fProgram.IsResetPending());
    EXPECT_EQ(fProgram.GetBufferTime().fCycle, 100u * 4096);
    // Carries move through the three counts at each flip.
    SInt32 carried = fProgram.GetCarriedPackets();
    EXPECT_EQ(fProgram.FlipBuffer(), 1);
    fProgram.OutputCallback();
    USBOutputBufferZozovoz2* b = fProgram.GetUSBBuffer(1);
    EXPECT_EQ(b->Microframe(0)[20] & 0xF0, (b->Microframe(0)[16] == 0xFF) ? 0xE0 : 0xD0)
        << "no reset any more";
    EXPECT_EQ(b->GetPlacedCount() + UInt32(fProgram.GetCarriedPackets()), UInt32(kPackets + carried));
    fProgram.ResetFifos();
    EXPECT_TRUE(fProgram.IsResetPending());
}

TEST_F(USBOutputProgramZozovoz2Test, WhileSlavingTheBusTimeFollowsTheClockWords)
{
    fProvider.slaving = true;
    fProgram.SetPLLRateInHeader(kIst48k);
    EXPECT_EQ(fProgram.GetUSBBuffer(0)->Microframe(0)[22] & 0x1F, 0x13);
    const UInt32 start = fConverter.CycleTimeToTimeStamp(FixedPoint64(100, 0));
    fProgram.OutputCallback();
    ASSERT_TRUE(fProgram.ClockPositionValid());
    USBOutputBufferZozovoz2* a = fProgram.GetUSBBuffer(0);
    const UInt32 ticks = a->GetPlacedCount() * 8 * 1024;
    // The frame duration is a 32.32 value a little short of 1024 ticks: the first word may say 1023.
    EXPECT_NEAR(double(fProgram.GetClockPosition()), double((start + ticks) & 0x7FFFFFF), 2.0);
    EXPECT_EQ(a->FirstSampleInPacket(0)[1], 0x38);
    fProgram.FlipBuffer();
    fProgram.OutputCallback();
    USBOutputBufferZozovoz2* b = fProgram.GetUSBBuffer(1);
    const UInt32 position = (start + ticks + b->GetPlacedCount() * 8 * 1024) & 0x7FFFFFF;
    EXPECT_NEAR(double(fProgram.GetClockPosition()), double(position), 2.0);
    FixedPoint64 expected = fConverter.TimestampToCycleTime(fProgram.GetClockPosition());
    EXPECT_EQ(fProgram.GetTime().fCycle, UInt32(expected.GetIntegerPart()) * 4096);
    fProgram.AdjustCycleTime(FixedPoint64(-1, 0));
    EXPECT_FALSE(fProgram.ClockPositionValid());
}
} // namespace
