// The device's side of the sample path: which program buffer an output copy lands in, relative to
// the play position and the next buffer boundary, the wait for a boundary, and the input copy
// (zeros unless streaming with the input locked).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "HotPathFixture.h"
#include "InertTestProvider.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/OutputProgram.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "support/BoundedWait.h"
#include "workloop/IOLocks.h"

using namespace hotpathtest;

namespace
{
// Places a device at chosen moments within a 64-frame buffer and looks at which half of the output
// program a copy has changed. The clock is virtual, so the play position follows from the engine's
// interpolation parameters alone: uptime past the buffer start divided by 1000 is the frame. Guard
// bytes in the halves and marker values in the client buffer tell written data from untouched
// data. The fixture owns the device, engine and provider, and the device only borrows the other
// two.
constexpr uint64_t kStart = 1'000'000'000;
constexpr UInt32 kFrames = 64;         // engine buffer
constexpr uint64_t kDuration = 64'000; // uptime units per buffer: 1000 per frame
constexpr UInt32 kFramesPerPacket = 8;
constexpr UInt32 kDeviceBytesPerFrame = 24; // 8 packet channels

class PlainEngine : public com_orvo_driver_FWA_Engine
{
public:
    void SetFrames(UInt32 n) { setNumSampleFramesPerBuffer(n); }
};

// Stands in for the pair of program buffers, eight packets of eight frames each. Index 0 is the
// half the tests treat as current and index 1 the other.
class TwoHalves : public OutputProgram
{
public:
    TwoHalves()
        : fHalf{{kFramesPerPacket, kFrames / kFramesPerPacket, kDeviceBytesPerFrame},
                {kFramesPerPacket, kFrames / kFramesPerPacket, kDeviceBytesPerFrame}}
    {
        for (TestOutputBuffer& half : fHalf)
            half.Init(kFramesPerPacket, kFrames / kFramesPerPacket, kDeviceBytesPerFrame / 4, 1, 0, 0, 0, 0,
                      0);
    }
    void OutputCallback() override {}
    OutputBuffer* GetBuffer(int index) override { return &fHalf[index]; }
    // Looks only at the first byte of channel 0, so a test's samples must not pack to 0xEE there.
    // The tests here use 0.5, which starts with 0x40, and zeros.
    bool Written(int index, UInt32 frame) { return fHalf[index].Channel(frame, 0)[0] != kGuard; }

    TestOutputBuffer fHalf[2];
};

// The device with its engine, provider and streaming state placed by the test.
class PlacedDevice : public com_orvo_driver_FWA_Device
{
public:
    void Place(com_orvo_driver_FWA_Engine* engine, com_orvo_driver_FWA_Provider* provider)
    {
        fDeviceLock = IOLockAlloc();
        fEngine = engine;
        fProvider = provider;
    }
    // Must run before the device is released: it takes back the borrowed pointers, which the
    // fixture releases itself, and frees the lock made in Place.
    void Unplace()
    {
        fEngine = nullptr;
        fProvider = nullptr;
        IOLockFree(fDeviceLock);
        fDeviceLock = nullptr;
    }
    void SetStreaming(bool on) { fStreaming = on; }
    // What the boundary does for waiting copies.
    void WakeBoundaryWaiters()
    {
        IOLockLock(fDeviceLock);
        // The field's address is only the key that sleepers are matched by; false wakes all of
        // them, not just one.
        thread_wakeup_prim(const_cast<UInt32*>(&fBoundaryWaitEvent), false, THREAD_AWAKENED);
        IOLockUnlock(fDeviceLock);
    }
};

class DeviceHotPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The virtual clock has to be in place before the engine is given a start time, as both
        // begin at kStart.
        MachineClock::UseVirtualClock(kStart);
        ASSERT_TRUE(fEngine->init(nullptr));
        fEngine->SetFrames(kFrames);
        fEngine->SetInterpolationParameters(kStart, kDuration);
        fProvider->fProgram = &fProgram;
        fProvider->fInput = &fInput;
        fDevice->Place(fEngine, fProvider);
        fDevice->SetStreaming(true);
    }
    void TearDown() override
    {
        fDevice->Unplace();
        fDevice->release();
        fProvider->release();
        fEngine->release();
        MachineClock::UseRealClock();
    }
    // Places the current buffer's start so that now lies the given uptime past it.
    void At(int64_t offset)
    {
        MachineClock::Advance(kDuration * 4);
        fEngine->SetInterpolationParameters(uint64_t(int64_t(mach_absolute_time()) - offset), kDuration);
    }

    float fMix[kFrames * 2] = {};
    TwoHalves fProgram;
    TestInputBuffer fInput{SInt32(kFramesPerPacket), 2, SInt32(kFrames / kFramesPerPacket), 0};
    PlainEngine* fEngine = new PlainEngine;
    InertTestProvider* fProvider = new InertTestProvider;
    PlacedDevice* fDevice = new PlacedDevice;
};

TEST_F(DeviceHotPathTest, OutputGoesToTheBufferThatDoesNotPlayTheFramesYet)
{
    for (float& s : fMix)
        s = 0.5f;
    // The values match the half's index, so one comparison serves both halves, and kNone matches
    // neither.
    enum Target
    {
        kNone = -1,
        kCurrent = 0,
        kOther = 1
    };
    struct Case
    {
        const char* what;
        int64_t now; // from the buffer start; the boundary is at kDuration
        UInt32 first, count;
        bool streaming;
        Target target;
    };
    // Time 10'000 is frame 10, so frames 20 to 29 are still to play and go to the current half. At
    // 40'000 frames 0 to 15 have played and go to the other half. At kDuration + 5'000 the
    // position is frame 5 of the next buffer, so frames 10 to 19 belong there. At -2'000 it is
    // frame 62 of the old buffer, inside 56 to 63.
    const Case cases[] = {
        {"ahead of the play position", 10'000, 20, 10, true, kCurrent},
        {"behind the play position", 40'000, 0, 16, true, kOther},
        {"play position inside", 20'000, 16, 16, true, kNone},
        {"play position at the end (inclusive)", 32'000, 16, 16, true, kNone},
        {"boundary due, ahead of the position", kDuration + 5'000, 10, 10, true, kOther},
        {"not streaming", 10'000, 20, 10, false, kNone},
        // The boundary ran early: frame 62 of the old buffer still plays.
        {"early boundary, behind the play position", -2'000, 0, 16, true, kOther},
        {"early boundary, play position inside", -2'000, 56, 8, true, kNone},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Rebuilding in place restores the guard bytes and keeps the address that the provider was
        // given in SetUp.
        fProgram.~TwoHalves();
        new (&fProgram) TwoHalves;
        fDevice->SetStreaming(c.streaming);
        At(c.now);
        // The answer is 0 even when nothing is written; only a copy that should be tried again
        // gets 1.
        EXPECT_EQ(fDevice->ClipOutputSamples(Args(fMix, c.first, c.count, 0, 2)), 0);
        for (int half = 0; half < 2; ++half)
            EXPECT_EQ(fProgram.Written(half, c.first), c.target == half) << "half " << half;
    }
}

TEST_F(DeviceHotPathTest, ALateCopyWaitsForTheBoundaryAndIsToldToTryAgain)
{
    At(kDuration + 40'000); // boundary overdue; frame 40 of the next buffer playing
    std::atomic<int> result{-1};
    // The call blocks until it is woken, so it needs its own thread; -1 marks that no answer has
    // come yet.
    std::thread copier([&] { result = fDevice->ClipOutputSamples(Args(fMix, 0, 16, 0, 2)); });
    // Wakes again on every turn, because a wake sent before the copier has gone to sleep is lost.
    testsupport::SpinUntil(
        [&]
        {
            fDevice->WakeBoundaryWaiters();
            return result.load() >= 0;
        },
        testsupport::kGuardMs, "the late copy's answer");
    // Joining first means that the halves are read only after the copier has finished with them.
    testsupport::JoinWithin(copier, testsupport::kGuardMs, "the copying thread");
    EXPECT_EQ(result.load(), 1);
    EXPECT_FALSE(fProgram.Written(0, 0));
    EXPECT_FALSE(fProgram.Written(1, 0));
}

TEST_F(DeviceHotPathTest, InputIsCopiedOnlyWhileStreamingWithTheInputLocked)
{
    // Each frame and channel gets its own value, so a copy from a wrong place in the ring cannot
    // pass.
    for (UInt32 f = 0; f < kFrames; ++f)
        for (UInt32 c = 0; c < 2; ++c)
            fInput.Set(f, c, TestInputBuffer::Pattern(f, c));
    struct Case
    {
        bool streaming, locked, converts;
    };
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.streaming) + std::to_string(c.locked));
        fDevice->SetStreaming(c.streaming);
        fProvider->SetLockedUp(c.locked);
        // One float more than the request needs, to catch a write past the end. The 7s also show
        // that the zeros were really written and not just left there.
        float client[16 * 2 + 1];
        for (float& s : client)
            s = 7.0f;
        // Frames 8 to 23 span two packets of the ring, while the client buffer is filled from its
        // own start, hence 8 + f against f below.
        CopyArgs a = Args(client, 8, 16, 0, 2);
        fDevice->ConvertInputSamples(a);
        for (UInt32 f = 0; f < 16; ++f)
            for (UInt32 ch = 0; ch < 2; ++ch)
                EXPECT_EQ(client[f * 2 + ch], c.converts ? TestInputBuffer::PatternValue(8 + f, ch) : 0.0f);
        EXPECT_EQ(client[32], 7.0f); // nothing past the request
    }
}
} // namespace
