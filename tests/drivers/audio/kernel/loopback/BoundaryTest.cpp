// The buffer-boundary handler on its own: a device with placed stream objects whose rate
// measurement the test scripts, a time converter of exactly 125 microseconds per cycle, and an
// inert provider that records how the output is steered.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "../hotpath/HotPathFixture.h"
#include "InertModelBox.h"
#include "support/KernelLogCapture.h"
#include "InertTestProvider.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputProgram.h"
#include "engine/TimeConverter.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "workloop/IOLocks.h"

namespace
{
constexpr UInt32 kFrames = 3072;
constexpr UInt64 kNsPerCycle = 125'000;
constexpr SInt64 kOneCycle = SInt64(1) << 32;

FixedPoint64 Cycles(double c)
{
    return FixedPoint64::FromRaw(SInt64(c * 4294967296.0));
}

// Bus time 0 is uptime 0; 8000 cycles a second.
class LinearConverter : public TimeConverter
{
public:
    void Reset() override {}
    void Poll() override { fPolls++; }
    SInt64 ConvertCycleDurationToUptime(FixedPoint64 cycles) override
    {
        return SInt64((__int128(cycles.GetRaw()) * kNsPerCycle) >> 32);
    }
    FixedPoint64 ConvertUptimeDurationToCycles(SInt64 d) override
    {
        return FixedPoint64::FromRaw(SInt64((__int128(d) << 32) / kNsPerCycle));
    }
    UInt64 ConvertCycleTimeToUptime(FixedPoint64 t) override
    {
        return UInt64(ConvertCycleDurationToUptime(t));
    }
    FixedPoint64 ConvertUptimeTimeToCycles(UInt64 u) override
    {
        return ConvertUptimeDurationToCycles(SInt64(u));
    }
    int fPolls = 0;
};

// A rate measurement the test scripts: each boundary takes the next answer.
class ScriptedInput : public InputBuffer
{
public:
    struct Answer
    {
        bool ok;
        FixedPoint64 firstFrame; // bus time of the ring's first frame
    };
    void ChaseInputPackets() override { fChases++; }
    bool CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame, bool,
                         long long& sampleNumber, int) override
    {
        const Answer a = fScript.empty() ? Answer{true, fNextFirstFrame} : fScript.front();
        if (!fScript.empty())
            fScript.pop_front();
        interSampleTime = 33554432;
        timeOfFirstFrame = a.firstFrame;
        sampleNumber = 0;
        fChecks++;
        return a.ok;
    }
    void* GetPacket(unsigned) override { return nullptr; }
    CycleTime GetSampleTimeStamp(unsigned, int, int) override { return CycleTime(); }

    std::deque<Answer> fScript;
    FixedPoint64 fNextFirstFrame;
    int fChecks = 0, fChases = 0;
};

// Two halves that count the refreshes; the boundary time moves on by one buffer each time.
class CountingProgram : public OutputProgram
{
public:
    CountingProgram()
    {
        Init(8, SInt32(kFrames / 8), 3);
        SetInterSampleTime(33554432); // 48 kHz: 1/6 cycle a frame, 512 cycles a buffer
        fBufferTime.fCycle = 1000u << 12;
    }
    void OutputCallback() override
    {
        fCallbacks++;
        fBufferTime.fCycle = ((fBufferTime.fCycle >> 12) + 512) % 8000 << 12;
    }
    OutputBuffer* GetBuffer(int) override { return nullptr; }
    struct Clip
    {
        int index;
        UInt32 first, count;
        bool operator==(const Clip&) const = default;
    };
    int ClipOutputSamples(const CopyArgs& args, int index) override
    {
        fClips.push_back({index, args.fFirstFrame, args.fFrameCount});
        return 0;
    }
    int fCallbacks = 0;
    std::vector<Clip> fClips;
};

class PlainEngine : public com_orvo_driver_FWA_Engine
{
public:
    void SetFrames(UInt32 n) { setNumSampleFramesPerBuffer(n); }
    void SetRate(UInt32 whole)
    {
        const IOAudioSampleRate rate = {whole, 0};
        IOAudioEngine::setSampleRate(&rate);
    }
};

// A box of a chosen type that knows its hardware version.
class TypedBox : public InertModelBox
{
public:
    explicit TypedBox(UInt32 type)
    {
        fBoxType = type;
        fHardwareVersionKnown = true;
    }
    const char* GetBaseDeviceName() override { return "Boundary"; }
    UInt32 GetOutputLatency() override { return 0; }
    UInt32 GetInputLatency() override { return 0; }
    void SetParameters(const DeviceParameters* p) { fDeviceParameters = p; }
};

class PlacedDevice : public com_orvo_driver_FWA_Device
{
public:
    void Place(com_orvo_driver_FWA_Engine* engine, com_orvo_driver_FWA_Provider* provider,
               com_orvo_driver_FWA_Box* box)
    {
        fDeviceLock = IOLockAlloc();
        fEngine = engine;
        fProvider = provider;
        fBox = box;
        fStreaming = true;
    }
    void Unplace()
    {
        fEngine = nullptr;
        fProvider = nullptr;
        fBox = nullptr;
        IOLockFree(fDeviceLock);
        fDeviceLock = nullptr;
    }
    void SetStartWaitCounter(SInt32 n) { fStartWaitCounter = n; }
    void SetNextBoundary(CycleTime t) { fNextBoundaryCycleTime = t; }
    void RequestRestart() override { fRestarts++; }
    int fRestarts = 0;
};

class BoundaryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(0);
        Make(1);
    }
    void TearDown() override
    {
        Unmake();
        MachineClock::UseRealClock();
    }
    void Make(UInt32 boxType)
    {
        fEngine = new PlainEngine;
        ASSERT_TRUE(fEngine->init(nullptr));
        fEngine->SetFrames(kFrames);
        fBox = new TypedBox(boxType);
        fProvider = new InertTestProvider;
        fProvider->fProgram = &fProgram;
        fProvider->fInput = &fInput;
        fProvider->PlaceTimeConverter(&fConverter);
        fDevice = new PlacedDevice;
        fDevice->Place(fEngine, fProvider, fBox);
        CycleTime b;
        b.fCycle = 488u << 12; // the boundary before the program's first
        fDevice->SetNextBoundary(b);
        fInput.fNextFirstFrame = FixedPoint64(488, 0);
    }
    void Unmake()
    {
        fDevice->Unplace();
        fDevice->release();
        fProvider->release();
        fBox->release();
        fEngine->release();
    }
    void Boundary(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            fDevice->HandleBufferBoundary();
    }

    PlainEngine* fEngine = nullptr;
    TypedBox* fBox = nullptr;
    InertTestProvider* fProvider = nullptr;
    PlacedDevice* fDevice = nullptr;
    LinearConverter fConverter;
    ScriptedInput fInput;
    CountingProgram fProgram;
};
} // namespace

TEST(StreamingArithmetic, InterSampleTimeIsTheTruncatedProduct)
{
    struct Case
    {
        UInt64 rate;
        UInt32 ist;
    };
    const Case cases[] = {{44100, 36521830}, {48000, 33554431}, {88200, 18260915},
                          {96000, 16777215}, {192000, 8388607}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(com_orvo_driver_FWA_Device::InterSampleTimeForRate(c.rate), c.ist) << c.rate;
}

TEST(StreamingArithmetic, PhaseErrorsFoldIntoPlusMinus4000Cycles)
{
    struct Case
    {
        double in, out;
    };
    const Case cases[] = {{4000.5, -3999.5},  {-4000.5, 3999.5}, {4000.0, 4000.0},
                          {-4000.0, -4000.0}, {12.25, 12.25},    {7999.75, -0.25}};
    for (const Case& c : cases)
        EXPECT_EQ(com_orvo_driver_FWA_Device::FoldPhaseError(Cycles(c.in)).GetRaw(), Cycles(c.out).GetRaw())
            << c.in;
}

TEST_F(BoundaryTest, TheOutputIsSteeredByTheFoldedPhaseErrorAndTheEngineFollowsTheBusClock)
{
    // The ring started 4000.5 cycles after the expected boundary: that is 3999.5 cycles early.
    fInput.fScript.push_back({true, FixedPoint64(488, 0) + Cycles(4000.5)});
    Boundary();
    EXPECT_EQ(fProvider->fSteerings, 1);
    EXPECT_EQ(fProvider->fLastPhaseError.GetRaw(), Cycles(-3999.5).GetRaw());
    EXPECT_EQ(fProvider->fLastSteeredInterSampleTime, 33554432u);
    EXPECT_EQ(fConverter.fPolls, 1);
    EXPECT_EQ(fProgram.fCallbacks, 1);
    EXPECT_EQ(fProgram.GetCurrentBufferIndex(), 1);

    // The engine's buffer runs from the boundary's uptime for 512 cycles (64 ms at 48 kHz).
    const UInt64 start = 488 * kNsPerCycle;
    const UInt64 duration =
        fConverter.ConvertCycleDurationToUptime(Cycles(33554432.0 / 201326592.0) * FixedPoint64(kFrames, 0));
    EXPECT_NEAR(double(duration), 64e6, 1e3);
    EXPECT_EQ(fEngine->GetNextBoundary(), start + duration);
    EXPECT_EQ(fEngine->UptimeToSampleFrame(start), 0u);
    EXPECT_NEAR(double(fEngine->UptimeToSampleFrame(start + duration / 2)), kFrames / 2, 1.0);
    // The next wake-up is the program's new boundary, 1000 + 512 cycles.
    EXPECT_EQ(fDevice->GetNextWakeupUptime(), 1512 * kNsPerCycle);
}

TEST_F(BoundaryTest, FirstGenerationRestartsAfterThreeFailedMeasurementsInARow)
{
    const bool script[] = {false, false, true, false, false, false, false};
    for (bool ok : script)
        fInput.fScript.push_back({ok, FixedPoint64(488, 0)});
    Boundary(2);
    EXPECT_EQ(fDevice->fRestarts, 0);
    EXPECT_EQ(fProvider->fSteerings, 0) << "a failed measurement steers nothing";
    Boundary(); // success: the count starts again
    EXPECT_EQ(fProvider->fSteerings, 1);
    Boundary(2);
    EXPECT_EQ(fDevice->fRestarts, 0);
    Boundary();
    EXPECT_EQ(fDevice->fRestarts, 1) << "the third failure in a row";
    EXPECT_EQ(fProgram.fCallbacks, 6) << "the buffers flip at every boundary";
}

// A later-generation boundary without a measurement neither steers (a steer with no phase would
// let the provider report a lock nobody measured) nor restarts; the output keeps its pace and the
// lock stays as the last measurement left it, so the inputs it lets through keep sounding.
TEST_F(BoundaryTest, LaterGenerationsNeitherSteerNorRestartWithoutAMeasurement)
{
    Unmake();
    Make(33);
    const bool script[] = {true, false, false, false, false, true};
    for (bool ok : script)
        fInput.fScript.push_back({ok, FixedPoint64(488, 0)});
    fProvider->SetLockedUp(true);
    Boundary(6);
    EXPECT_EQ(fDevice->fRestarts, 0);
    EXPECT_EQ(fProvider->fSteerings, 2) << "only the measured boundaries steer";
    EXPECT_TRUE(fProvider->IsLockedUp());
    EXPECT_EQ(fProgram.fCallbacks, 6) << "the buffers flip at every boundary";
}

TEST_F(BoundaryTest, TheStartWaitEndsAtTheFirstLockedBoundaryOrAfterEight)
{
    fDevice->SetStartWaitCounter(8);
    Boundary(3);
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 5);
    fProvider->SetLockedUp(true);
    Boundary();
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 0);

    fProvider->SetLockedUp(false);
    fDevice->SetStartWaitCounter(8);
    Boundary(7);
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 1);
    Boundary();
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 0) << "started after eight boundaries without lock";
}

TEST_F(BoundaryTest, TheBoundaryAllocatesNothing)
{
    Boundary(2);
    hotpathtest::AllocationCounter::Arm();
    Boundary(3);
    EXPECT_EQ(hotpathtest::AllocationCounter::Disarm(), 0);
}

// A copy over the play position is late for its frames up to it: those are dropped and the log
// says how many (once a second at most, the frames of the second added up); the frames after it
// still go into the buffer that plays now. Copies wholly ahead or behind are written whole.
TEST_F(BoundaryTest, AnOutputCopyOverThePlayPositionDropsOnlyItsLateFramesAndSaysSo)
{
    testsupport::KernelLogCapture log;
    Boundary();
    const UInt64 start = 488 * kNsPerCycle;
    MachineClock::RunUntil(start + 16'000'000); // a quarter into the buffer: frame 768
    std::vector<float> mix(size_t(kFrames) * 2, 0.0f);
    CopyArgs args{};
    args.fBuffer = mix.data();
    args.fChannelCount = 2;
    const auto copy = [&](UInt32 first, UInt32 count)
    {
        args.fFirstFrame = first;
        args.fFrameCount = count;
        EXPECT_EQ(fDevice->ClipOutputSamples(args), 0);
    };
    copy(760, 16); // frames 760..768 late, 769..775 in time
    copy(800, 16); // ahead of the play position: the buffer that plays now
    copy(100, 16); // behind it: the next loop, in the other buffer
    copy(700, 69); // ends on the play position: all late
    using Clip = CountingProgram::Clip;
    EXPECT_EQ(fProgram.fClips, (std::vector<Clip>{{1, 769, 7}, {1, 800, 16}, {0, 100, 16}}));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Fendral: com_orvo_driver_FWA_Device: output in time "
                                                    "failed (9 frames came after their play position; "
                                                    "dropped)\n"}));
    // Within the second the losses add up; the first late copy after it says them all.
    MachineClock::RunUntil(start + 16'000'000 + 1'024'000'000); // 16 buffers on: frame 768 again
    copy(760, 16);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Fendral: com_orvo_driver_FWA_Device: output in time "
                                                    "failed (78 frames came after their play position; "
                                                    "dropped)\n"}));
}

TEST_F(BoundaryTest, StoppingLetsTheQueuedOutputPlayOutWhenTheModelAsks)
{
    static const DeviceParameters kFlushing = {kRegConfigWord, 0, 0, 0, "", false, false, false, false, true};
    fBox->SetParameters(&kFlushing);
    struct Case
    {
        UInt32 rate;
        UInt64 ms; // a buffer's play-out + 10 % + 5 ms, in whole milliseconds
    };
    for (const Case& c : {Case{48000, 75}, Case{44100, 80}, Case{0, 5505}})
    {
        fEngine->SetRate(c.rate);
        const UInt64 before = MachineClock::NowNs();
        {
            MachineClock::AutoAdvance run;
            fDevice->StopAudioEngine();
        }
        EXPECT_EQ(MachineClock::NowNs() - before, c.ms * 1'000'000) << c.rate;
        EXPECT_FALSE(fDevice->IsFlushingOnStop());
    }
}
