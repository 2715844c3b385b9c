// The Zozovoz2's USB transmit program: the reset microframe after a start, the device clock
// position while slaving, carries across flips and the hand-over to the provider.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/CopyArgs.h"
#include "engine/SampleConversion.h"
#include "engine/USBOutputProgramZozovoz2.h"
#include "engine/USBTimeConverter.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace usboutputprogramzozovoz2test
{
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

// The clock words carry the device clock ticks a frame lasts at the rate the program runs at.
TEST_F(USBOutputProgramZozovoz2Test, ClockWordsCarryTheTicksOfTheRunningRate)
{
    struct Case
    {
        const char* name;
        SInt32 frames; // per packet: 8 x the rate multiplier
        UInt32 ist;
        double ticks; // 49,152,000 / rate
    };
    const Case cases[] = {
        {.name = "44.1 kHz",
         .frames = 8,
         .ist = UInt32(201326592ull * 8000 / 44100),
         .ticks = 49152000.0 / 44100},
        {.name = "48 kHz", .frames = 8, .ist = kIst48k, .ticks = 1024.0},
        {.name = "88.2 kHz",
         .frames = 16,
         .ist = UInt32(201326592ull * 8000 / 88200),
         .ticks = 49152000.0 / 88200},
        {.name = "96 kHz", .frames = 16, .ist = kIst48k / 2, .ticks = 512.0},
    };
    fProvider.slaving = true;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        USBOutputProgramZozovoz2 program;
        ASSERT_EQ(
            program.Init(k.frames, kPackets, kQuadlets, kQuadlets, 15, &fProvider, &fConverter, nullptr), 0);
        ASSERT_EQ(program.SetInterSampleTime(k.ist), k.ist);
        program.SetCycleTime(CycleTime{100 * 4096, 0});
        program.SetPLLRateInHeader(k.ist);
        const UInt32 rounded = UInt32(k.ticks + 0.5);
        const UInt8* header = program.GetUSBBuffer(0)->Microframe(0);
        EXPECT_EQ(header[22] & 0x1F, 0x10 | ((rounded + 255) / 256 - 1));
        EXPECT_EQ(header[23], UInt8(rounded - 1));
        const UInt32 start = fConverter.CycleTimeToTimeStamp(FixedPoint64(100, 0));
        program.OutputCallback();
        USBOutputBufferZozovoz2* a = program.GetUSBBuffer(0);
        ASSERT_GT(a->GetPlacedCount(), 0u);
        // The first frame of every group of M says n - 1, n the whole ticks each frame of the group
        // lasts; together they give the exact duration of the frames placed.
        const UInt32 m = UInt32(k.frames) / 8;
        UInt32 sum = 0;
        for (UInt32 p = 0; p < a->GetPlacedCount(); p++)
            for (UInt32 g = 0; g < 8; g++)
            {
                const UInt8* f = a->FirstSampleInPacket(p) + g * m * kQuadlets * 4;
                const UInt32 n = ((UInt32(f[1] >> 4) << 8) | f[3]) + 1;
                ASSERT_EQ(f[1] & 0x0F, 0x08);
                ASSERT_GE(double(n), k.ticks - 1.0);
                ASSERT_LE(double(n), k.ticks + 1.0);
                sum += n * m;
            }
        EXPECT_NEAR(double(sum), k.ticks * a->GetPlacedCount() * k.frames, double(m));
        EXPECT_NEAR(double(program.GetClockPosition()), double((start + sum) & 0x7FFFFFF), 2.0);
    }
}

TEST_F(USBOutputProgramZozovoz2Test, EngineFramesFollowTheCarriedPacketsIntoTheHalves)
{
    constexpr SInt32 kFramesPerBuffer = kFrames * kPackets, kFrameBytes = kQuadlets * 4;
    // Half 0 was prepared first (nothing carried in), then half 1 with half 0's carry; half 0
    // is current again, as after two buffer boundaries of the device.
    for (int i = 0; i < 2; i++)
    {
        fProgram.OutputCallback();
        fProgram.FlipBuffer();
    }
    ASSERT_EQ(fProgram.GetCurrentBufferIndex(), 0);
    const SInt32 c1 = fProgram.GetCarries().Previous(); // frames half 0 carried to half 1
    const SInt32 c2 = fProgram.GetCarries().Newest();   // frames half 1 carries on
    ASSERT_GT(c1, 0);
    ASSERT_GT(c2, 0);
    auto frameOf = [&](int half, SInt32 f) -> UInt8*
    {
        UInt8* p = fProgram.GetUSBBuffer(half)->FirstSampleInPacket(f / kFrames);
        return p ? p + (f % kFrames) * kFrameBytes : nullptr;
    };

    struct Case
    {
        const char* name;
        int index;
        SInt32 frame;
        int half;
        SInt32 at;
    };
    const Case cases[] = {
        {.name = "current index, an early frame stays", .index = 0, .frame = 5, .half = 0, .at = 5},
        {.name = "current index, the last frame went with the next half",
         .index = 0,
         .frame = kFramesPerBuffer - 1,
         .half = 1,
         .at = c1 - 1},
        {.name = "other index, frame 0 follows the frames carried in",
         .index = 1,
         .frame = 0,
         .half = 1,
         .at = c1},
        {.name = "other index, a frame past its split goes to the start of the current half",
         .index = 1,
         .frame = kFramesPerBuffer - c2,
         .half = 0,
         .at = 0},
    };
    UInt8 value = 0x40;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ++value;
        ASSERT_TRUE(fProgram.WriteMidiByte(unsigned(k.frame), value, k.index));
        UInt8* f = frameOf(k.half, k.at);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f[2], value);
        EXPECT_EQ(f[0] & 1, 1);
    }

    // A clip across the split of the current index: its frames before the split end half 0,
    // the rest begin half 1.
    const SInt32 split = kFramesPerBuffer - c1;
    std::vector<float> mix(size_t(kFramesPerBuffer) * 2, 0.0f);
    for (SInt32 f = split - 8; f < split + 8; f++)
    {
        mix[size_t(f) * 2] = float(f + 1) / 1024.0f;
        mix[size_t(f) * 2 + 1] = -float(f + 1) / 1024.0f;
    }
    CopyArgs args;
    std::memset(&args, 0, sizeof args);
    args.fBuffer = mix.data();
    args.fFirstFrame = UInt32(split - 8);
    args.fFrameCount = 16;
    args.fFirstChannel = 2; // after the status bytes
    args.fChannelCount = 2;
    for (UInt32 k = 0; k < 8; ++k)
    {
        args.fMainLevels[k] = kUnityLevel;
        args.fScaleFactors[k] = 2147483648.0f;
    }
    EXPECT_EQ(fProgram.ClipOutputSamples(args, 0), 0);
    for (SInt32 f = split - 8; f < split + 8; f++)
    {
        SCOPED_TRACE(f);
        UInt8* at = f < split ? frameOf(0, f) : frameOf(1, f - split);
        ASSERT_NE(at, nullptr);
        EXPECT_FLOAT_EQ(UnpackSample(at + 6), float(f + 1) / 1024.0f);
        EXPECT_FLOAT_EQ(UnpackSample(at + 9), -float(f + 1) / 1024.0f);
    }
}
} // namespace
} // namespace usboutputprogramzozovoz2test
