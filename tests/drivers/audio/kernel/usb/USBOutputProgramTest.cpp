// The USB hybrids' transmit program: what it takes from the box (queue time, MIDI positions by
// box type), one write per buffer boundary, the carried packets and where the engine's frames
// land in the halves once packets are carried.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/CopyArgs.h"
#include "engine/SampleConversion.h"
#include "engine/USBOutputProgram.h"
#include "engine/USBTimeConverter.h"
#include "support/KernelLogCapture.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace usboutputprogramtest
{
namespace
{
constexpr SInt32 kFrames = 8, kQuadlets = 5, kPackets = 60;
constexpr SInt32 kFrameBytes = kQuadlets * 4;
constexpr SInt32 kFramesPerBuffer = kFrames * kPackets;
constexpr UInt32 kIst48k = 0x2000000;

struct Box : OutputProgramClient
{
    int preQueue = 0;
    UInt32 type = 0;
    int GetOutputPreQueueCycles() override { return preQueue; }
    void OutputProgramStarted() override {}
    void OutputProgramOverran() override {}
    UInt32 GetBoxType() const override { return type; }
};

struct Provider : USBOutputProgramClient
{
    USBTimeConverter converter{60'000'000};
    Box box;
    bool withBox = true, withConverter = true;
    IOReturn result = kIOReturnSuccess;
    std::vector<USBOutputBuffer*> writes;
    IOReturn WriteOutputBuffer(USBOutputBuffer* buffer) override
    {
        writes.push_back(buffer);
        return result;
    }
    USBTimeConverter* GetUSBTimeConverter() override { return withConverter ? &converter : nullptr; }
    OutputProgramClient* GetOutputProgramBox() override { return withBox ? &box : nullptr; }
};

// A 48 kHz program run through boundaries as the device runs it: the half at the current index
// is prepared and sent, then the halves flip.
class USBOutputProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(fProgram.Init(kFrames, kPackets, kQuadlets, 0, 0, &fProvider, nullptr), 0);
        fProgram.SetInterSampleTime(kIst48k);
    }
    void Boundary()
    {
        fProgram.OutputCallback();
        fProgram.FlipBuffer();
    }
    // Frame f of a half, or null when no placed packet holds it.
    UInt8* FrameOf(int half, SInt32 f)
    {
        UInt8* p = fProgram.GetUSBBuffer(half)->FirstSampleInPacket(f / kFrames);
        return p ? p + (f % kFrames) * kFrameBytes : nullptr;
    }

    Provider fProvider;
    USBOutputProgram fProgram;
};

TEST(USBOutputProgramInitTest, QueueTimeAndMidiPositionsComeFromTheBox)
{
    struct Case
    {
        const char* name;
        bool box;
        UInt32 type;
        int preQueue;
        UInt32 queueTime;
        SInt32 midiByte, midiFlag;
    };
    const Case cases[] = {
        {.name = "Glendo (51)",
         .box = true,
         .type = 51,
         .preQueue = 4,
         .queueTime = 30000,
         .midiByte = 8,
         .midiFlag = 6},
        {.name = "type 69",
         .box = true,
         .type = 69,
         .preQueue = 4,
         .queueTime = 30000,
         .midiByte = 8,
         .midiFlag = 6},
        {.name = "hybrid 53",
         .box = true,
         .type = 53,
         .preQueue = 2,
         .queueTime = 15000,
         .midiByte = 9,
         .midiFlag = 10},
        {.name = "hybrid 55",
         .box = true,
         .type = 55,
         .preQueue = 4,
         .queueTime = 30000,
         .midiByte = 9,
         .midiFlag = 10},
        {.name = "no box",
         .box = false,
         .type = 0,
         .preQueue = 0,
         .queueTime = 0,
         .midiByte = 9,
         .midiFlag = 10},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Provider provider;
        provider.withBox = k.box;
        provider.box.type = k.type;
        provider.box.preQueue = k.preQueue;
        USBOutputProgram program;
        ASSERT_EQ(program.Init(kFrames, kPackets, kQuadlets, 0, 0, &provider, nullptr), 0);
        for (int half = 0; half < 2; half++)
        {
            USBOutputBuffer* b = program.GetUSBBuffer(half);
            EXPECT_EQ(b->GetQueueTime(), k.queueTime);
            EXPECT_EQ(b->GetMidiByteOffset(), k.midiByte);
            EXPECT_EQ(b->GetMidiFlagOffset(), k.midiFlag);
            EXPECT_EQ(b->NumberOfActivePackets(), USBOutputBuffer::kEmptyMicroframes)
                << "starts with silence";
        }
        // The byte lands where the interface reads it.
        program.SetInterSampleTime(kIst48k);
        program.OutputCallback();
        ASSERT_TRUE(program.WriteMidiByte(9, 0x90, 0));
        const UInt8* frame9 = program.GetUSBBuffer(0)->FirstSampleInPacket(1) + kFrameBytes;
        EXPECT_EQ(frame9[k.midiByte], 0x90);
        EXPECT_EQ(frame9[k.midiFlag] & 1, 1);
        EXPECT_FALSE(program.WriteMidiByte(9, 0x91, 0)) << "one byte per frame";
    }
    Provider noConverter;
    noConverter.withConverter = false;
    USBOutputProgram program;
    EXPECT_EQ(program.Init(kFrames, kPackets, kQuadlets, 0, 0, &noConverter, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(program.Init(kFrames, kPackets, kQuadlets, 0, 0, nullptr, nullptr), kIOReturnBadArgument);
}

TEST_F(USBOutputProgramTest, OneWritePerBoundaryAndTheCarryCountsShiftAtEachFlip)
{
    std::vector<SInt32> carried;
    for (int n = 0; n < 4; n++)
    {
        SCOPED_TRACE(n);
        const SInt32 carriedIn = carried.empty() ? 0 : carried.back();
        const int index = fProgram.GetCurrentBufferIndex();
        Boundary();
        ASSERT_EQ(fProvider.writes.size(), size_t(n + 1));
        EXPECT_EQ(fProvider.writes.back(), fProgram.GetUSBBuffer(index)) << "the half at the current index";
        carried.push_back(fProgram.GetCarriedPackets());
        EXPECT_EQ(SInt32(fProgram.GetUSBBuffer(index)->GetPlacedCount()) + carried.back(),
                  kPackets + carriedIn);
        const auto& c = fProgram.GetCarries();
        EXPECT_EQ(c.Newest(), kFrames * carried[size_t(n)]);
        EXPECT_EQ(c.Previous(), n >= 1 ? kFrames * carried[size_t(n - 1)] : 0);
        EXPECT_EQ(c.BeforeThat(), n >= 2 ? kFrames * carried[size_t(n - 2)] : 0);
    }
    EXPECT_GT(carried[0], 0) << "the 48 kHz halves carry packets";

    // A failed send is logged; the next boundary still writes.
    testsupport::KernelLogCapture log;
    fProvider.result = kIOReturnNotOpen;
    Boundary();
    fProvider.result = kIOReturnSuccess;
    Boundary();
    EXPECT_EQ(fProvider.writes.size(), 6u);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("USBOutputProgram: OutputCallback"), std::string::npos) << lines[0];
}

// The start time comes in the cycle register's form: whole cycles in bits 12 and up, the offset
// in 1/3072 of a cycle (as the provider converts its start microframe). The first packet's stamp
// is the device clock of that time.
TEST_F(USBOutputProgramTest, TheStartTimeOffsetCountsIn3072ndsOfACycle)
{
    struct Case
    {
        const char* name;
        UInt32 offset; // 1/3072 cycle
        UInt32 stamp;  // 60 MHz: 7500 ticks per cycle
    };
    const Case cases[] = {
        {.name = "whole cycle", .offset = 0, .stamp = 100 * 7500},
        {.name = "one unit", .offset = 1, .stamp = 100 * 7500 + 2},
        {.name = "half a cycle", .offset = 1536, .stamp = 100 * 7500 + 3750},
        {.name = "last unit", .offset = 3071, .stamp = 101 * 7500 - 2},
    };
    fProvider.converter.TakeTimeStamp(8000 * 10, 0); // cycle 0 is clock 0
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        fProgram.SetStartCycleTime(CycleTime{100 << 12, k.offset});
        fProgram.OutputCallback();
        const int half = fProgram.GetCurrentBufferIndex();
        const UInt8* first = fProgram.GetUSBBuffer(half)->FirstSampleInPacket(0);
        ASSERT_NE(first, nullptr);
        const UInt32 stamp =
            UInt32(first[0]) << 24 | UInt32(first[1]) << 16 | UInt32(first[2]) << 8 | first[3];
        EXPECT_NEAR(double(stamp), double(k.stamp), 1.0);
        fProgram.FlipBuffer();
    }
}

TEST_F(USBOutputProgramTest, EngineFramesFollowTheCarriedPacketsIntoTheHalves)
{
    // Half 0 was prepared first (nothing carried in), then half 1 with half 0's carry; half 0
    // is current again.
    Boundary();
    Boundary();
    ASSERT_EQ(fProgram.GetCurrentBufferIndex(), 0);
    const SInt32 c1 = fProgram.GetCarries().Previous(); // frames half 0 carried to half 1
    const SInt32 c2 = fProgram.GetCarries().Newest();   // frames half 1 carries on
    ASSERT_GT(c1, 0);
    ASSERT_GT(c2, 0);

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
        UInt8* f = FrameOf(k.half, k.at);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f[9], value);
        EXPECT_EQ(f[10] & 1, 1);
    }

    // A clip across the split of the current index: its frames before the split end half 0,
    // the rest begin half 1 after nothing.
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
    args.fFirstChannel = 4; // after the stamp and status bytes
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
        const bool before = f < split;
        UInt8* at = before ? FrameOf(0, f) : FrameOf(1, f - split);
        ASSERT_NE(at, nullptr);
        EXPECT_FLOAT_EQ(UnpackSample(at + 12), float(f + 1) / 1024.0f);
        EXPECT_FLOAT_EQ(UnpackSample(at + 15), -float(f + 1) / 1024.0f);
    }
    EXPECT_EQ(fProgram.GetUSBBuffer(0)->FirstSampleInPacket(split / kFrames), nullptr)
        << "half 0 holds no packet past the split";
}
} // namespace
} // namespace usboutputprogramtest
