// Streaming end to end on the virtual clock: the real device, provider, box and engine drive a
// simulated Karvo whose streams run at 8000 cycles per second and whose own clock runs off
// nominal. A client writes a sine ahead of the play position; the interface receives it packed
// and scaled, sends it back, and the client reads it back in order behind the play position.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "LoopbackFixture.h"
#include "support/KernelLogCapture.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "engine/OutputProgram.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "workloop/IOLocks.h"
#include "workloop/MachTime.h"
#include "support/BoundedWait.h"

using namespace loopbacktest;

namespace
{
// Runs the client for a number of 1 ms steps.
void RunClient(LoopbackTest& t, int steps)
{
    for (int i = 0; i < steps; ++i)
    {
        MachineClock::Advance(kMs);
        t.WriteAhead(480);
        t.ReadBehind(480);
    }
}
// The engine's start of the streams (a non-audio client), on a thread of its own so that the test
// drives the clock while the start waits.
struct EngineStart
{
    explicit EngineStart(LoopbackTest& t)
        : thread(MachineClock::StartThread(
              [this, &t]
              {
                  result = t.fDevice->GetEngine()->IncrementNonAudioUserClients();
                  done = true;
              }))
    {
    }
    std::atomic<IOReturn> result{kIOReturnError};
    std::atomic<bool> done{false};
    std::thread thread;
};
} // namespace

TEST_F(LoopbackTest, ASineGoesOutPackedAndComesBackInOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(+120.0));
    EXPECT_TRUE(fDevice->GetBox()->IsHardwareVersionKnown()) << "read from the stream at the device's start";
    fStreamStarts = 0;
    ASSERT_EQ(StartStreaming(), kIOReturnSuccess);
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 0);
    EXPECT_TRUE(fDevice->IsStreaming());
    EXPECT_EQ(fStreamStarts, 1);
    com_orvo_driver_FWA_FWProvider* provider = Provider();
    ASSERT_NE(provider, nullptr);
    EXPECT_TRUE(provider->IsLockedUp()) << "the start waits for the input to lock";
    UInt32 loops = 0;
    AbsoluteTime stamp = 0;
    EXPECT_TRUE(fDevice->GetEngine()->getLoopCountAndTimeStamp(&loops, &stamp));

    // Settle, then a second of client I/O. The pace settles while the output locks; from then on
    // the frames' time stamps advance evenly.
    MachineClock::Advance(300 * kMs);
    std::shared_ptr<SimAudioStreamModel> model = Model();
    ASSERT_TRUE(model);
    const uint64_t stampErrors = model->TimeStampErrors();
    RunClient(*this, 1000);

    EXPECT_EQ(model->Underruns(), 0u);
    EXPECT_EQ(model->DbcErrors(), 0u);
    EXPECT_EQ(model->TimeStampErrors(), stampErrors);
    EXPECT_EQ(fDevice->fRestarts, 0);
    EXPECT_TRUE(provider->IsLockedUp());
    UInt32 laterLoops = 0;
    EXPECT_TRUE(fDevice->GetEngine()->getLoopCountAndTimeStamp(&laterLoops, &stamp));
    EXPECT_GE(laterLoops - loops, 17u) << "one loop per 3072 frames at 44.1 kHz";

    // The output pace follows the interface's clock, 120 ppm fast, to within 20 ppm.
    const double wanted = double(model->FramePeriodFine() >> 16);
    const double pace = double(provider->GetOutputProgram()->GetInterSampleTime());
    EXPECT_NEAR(pace, wanted, wanted * 20e-6);

    // What the interface received: half of each sample (the volume scale), bit-exact and in order.
    EXPECT_GT(CheckReceived(*model), 40000u);

    // What came back, read by the client behind the play position: the same values in order.
    size_t k0 = 0;
    while (k0 < fInput.size() && fInput[k0] == 0)
        ++k0;
    ASSERT_GT(fInput.size() - k0, 40000u);
    const long b0 = FindFrame(fInput[k0], fInput1[k0]);
    ASSERT_GE(b0, 0);
    size_t backMismatches = 0;
    for (size_t i = 0; k0 + i < fInput.size(); ++i)
        if (fInput[k0 + i] != Sine(uint64_t(b0) + i, 0) / 2 ||
            fInput1[k0 + i] != Sine(uint64_t(b0) + i, 1) / 2)
            ++backMismatches;
    EXPECT_EQ(backMismatches, 0u);
}

TEST_F(LoopbackTest, AWriteForTheNextBufferWaitsForALateBoundary)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(-40.0));
    ASSERT_EQ(StartStreaming(), kIOReturnSuccess);
    RunClient(*this, 200);

    // The boundary is late: a copy of frames the play position has passed (the next loop's)
    // must not go into the buffer that is about to be refreshed.
    fDevice->StallBoundaries();
    MachineClock::RunUntil(fDevice->GetEngine()->GetNextBoundary() + kMs);
    std::atomic<int> result{-1};
    std::thread client = MachineClock::StartThread(
        [&]
        {
            const CopyArgs args = Args(fMix.data(), 0, 8);
            result = fDevice->ClipOutputSamples(args);
        });
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(result.load(), -1) << "waiting for the boundary";
    fDevice->RunLateBoundary();
    testsupport::JoinWithin(client, testsupport::kGuardMs, "the client thread waiting for the boundary");
    EXPECT_EQ(result.load(), 1) << "woken by the boundary: try again";

    // The late boundary scheduled the next one; streaming goes on without a gap.
    const std::shared_ptr<SimAudioStreamModel> model = Model();
    ResetClient();
    RunClient(*this, 500);
    EXPECT_EQ(model->Underruns(), 0u);
    EXPECT_EQ(Model(), model) << "no restart";
}

TEST_F(LoopbackTest, AnUnderrunIsNoticedAndStreamingRestarts)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(+60.0));
    ASSERT_EQ(StartStreaming(), kIOReturnSuccess);
    RunClient(*this, 200);
    const std::shared_ptr<SimAudioStreamModel> first = Model();
    const int starts = fStreamStarts;

    // No boundary refreshes the program: it runs into its end, and the device, told by the
    // program, stops the streams (before the interface misses a packet) and starts them again.
    testsupport::KernelLogCapture log;
    fDevice->StallBoundaries();
    MachineClock::Advance(1200 * kMs);
    EXPECT_EQ(fStoppedTransmitState, SimDCLRunner::State::kEnded);
    EXPECT_GT(fStreamStarts, starts);
    size_t said = 0;
    for (const std::string& line : log.Take())
        said += line.find("output in time failed (the output program ran into its end") != std::string::npos;
    EXPECT_EQ(said, 1u) << "the restart is said once";
    const std::shared_ptr<SimAudioStreamModel> second = Model();
    ASSERT_NE(second, first);
    EXPECT_TRUE(fDevice->IsStreaming());
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 0);
    EXPECT_TRUE(Provider()->IsLockedUp());
    ResetClient();
    RunClient(*this, 500);
    EXPECT_EQ(second->Underruns(), 0u);
    EXPECT_GT(CheckReceived(*second), 15000u);
}

TEST_F(LoopbackTest, StopDuringTheStartWaitFailsTheStart)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(0.0));
    fBus->SetRunsIsochPrograms(false); // the streams never run: no boundary confirms the start
    std::atomic<IOReturn> result{kIOReturnSuccess};
    std::atomic<bool> done{false};
    std::thread starter = MachineClock::StartThread(
        [&]
        {
            result = fDevice->StartIsocAndWait();
            done = true;
        });
    for (int i = 0; i < 1000 && !fIface->Streaming(); ++i)
        MachineClock::Advance(kMs);
    ASSERT_TRUE(fIface->Streaming());
    MachineClock::Advance(100 * kMs);
    EXPECT_FALSE(done.load()) << "waiting for the first boundaries";
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 8);
    {
        MachineClock::AutoAdvance run;
        fDevice->StopIsoc();
        testsupport::JoinWithin(starter, testsupport::kGuardMs,
                                "the thread starting the stream, after the stop");
    }
    EXPECT_EQ(result.load(), kIOReturnAborted) << "a stream stopped before it was confirmed never started";
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 8) << "never confirmed, so the box was not told it started";
    EXPECT_FALSE(fDevice->IsStreaming());
    EXPECT_FALSE(fIface->Streaming());
    EXPECT_EQ(fDevice->GetMaxBusStall(), 0u);
}

// What other threads read under the device's lock while it streams (that it streams, the output
// program, the input ring) a start publishes under that lock: a thread holding the lock sees a
// start not begun or whole, never half made, and the start does not allocate its channels first.
TEST_F(LoopbackTest, AStartPublishesItsStreamUnderTheDeviceLock)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(0.0));
    fBus->SetRunsIsochPrograms(false); // nothing of the stream runs on the clock's thread
    IOLock* lock = fDevice->GetDeviceLock();
    ASSERT_NE(lock, nullptr);
    com_orvo_driver_FWA_FWProvider* provider = Provider();
    ASSERT_NE(provider, nullptr);
    const uint64_t channelsBefore = fBus->ChannelsAvailable();
    std::atomic<IOReturn> result{kIOReturnSuccess};
    IOLockLock(lock);
    std::thread starter = MachineClock::StartThread([&] { result = fDevice->StartIsocAndWait(); });
    // The start goes as far as it can while the lock is held, the clock moving on.
    for (int i = 0; i < 200; ++i)
        MachineClock::Advance(kMs);
    const bool streaming = fDevice->IsStreaming();
    const bool program = provider->GetOutputProgram() != nullptr;
    const bool input = provider->GetInputBuffer() != nullptr;
    IOLockUnlock(lock);
    EXPECT_FALSE(streaming) << "streaming was set without the lock";
    EXPECT_FALSE(program) << "the output program was published without the lock";
    EXPECT_FALSE(input) << "the input ring was published without the lock";

    // Let go, the start goes on to its wait for the first boundaries with all of it published.
    for (int i = 0; i < 1000 && !fIface->Streaming(); ++i)
        MachineClock::Advance(kMs);
    ASSERT_TRUE(fIface->Streaming());
    EXPECT_NE(fBus->ChannelsAvailable(), channelsBefore) << "the channels were allocated";
    IOLockLock(lock);
    EXPECT_TRUE(fDevice->IsStreaming());
    EXPECT_NE(provider->GetOutputProgram(), nullptr);
    EXPECT_NE(provider->GetInputBuffer(), nullptr);
    IOLockUnlock(lock);
    {
        MachineClock::AutoAdvance run;
        fDevice->StopIsoc();
        testsupport::JoinWithin(starter, testsupport::kGuardMs,
                                "the thread starting the stream, after the stop");
    }
    EXPECT_EQ(result.load(), kIOReturnAborted);
    EXPECT_EQ(provider->GetOutputProgram(), nullptr);
    EXPECT_EQ(provider->GetInputBuffer(), nullptr);
}

// The output program runs into its end while the start waits for its first boundaries (the
// boundary timer held up, as under load): that start fails and the engine's next attempt brings
// the stream up, confirmed and locked, with no restart asked for afterwards.
TEST_F(LoopbackTest, AnOutputRunningDryDuringTheStartWaitFailsThatAttemptAndTheNextOneStreams)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(+60.0));
    fStreamStarts = 0;
    EngineStart start(*this);
    for (int i = 0; i < 1000 && !fIface->Streaming(); ++i)
        MachineClock::Advance(kMs);
    ASSERT_TRUE(fIface->Streaming());
    ASSERT_EQ(fDevice->GetStartWaitCounter(), 8);
    fDevice->StallBoundaries();
    // Ten seconds of the machine clock at most: two start waits' watchdogs.
    for (int i = 0; i < 10000 && !start.done; ++i)
        MachineClock::Advance(kMs);
    testsupport::JoinWithin(start.thread, testsupport::kGuardMs,
                            "the engine's start, after the output ran dry");
    EXPECT_EQ(fStoppedTransmitState, SimDCLRunner::State::kEnded) << "the first stream ran dry";
    EXPECT_EQ(start.result.load(), kIOReturnSuccess);
    EXPECT_EQ(fStreamStarts, 2) << "tried again once";
    EXPECT_EQ(fDevice->GetStartWaitCounter(), 0) << "the answered start was confirmed";
    EXPECT_TRUE(fDevice->IsStreaming());
    EXPECT_TRUE(Provider()->IsLockedUp());
    EXPECT_EQ(fDevice->GetEngine()->getState(), kIOAudioEngineRunning);

    const std::shared_ptr<SimAudioStreamModel> model = Model();
    ResetClient();
    RunClient(*this, 500);
    EXPECT_EQ(Model(), model) << "no restart after the successful start";
    EXPECT_EQ(fStreamStarts, 2);
    EXPECT_EQ(model->Underruns(), 0u);
    EXPECT_GT(CheckReceived(*model), 15000u);
}

// A stream start is confirmed at its first buffer boundary, a restart of the streams too, at any
// clock offset of the interface: just before the first buffer plays the input is measured (from its
// first packet on), its ring moves onto the first boundary by whole packets and both buffers are
// built again, the first paced to take out what remains; the first boundary is in phase and locks.
// A look that comes too late for the first buffer leaves it to the look halfway through it, which
// paces the queued second buffer: the second boundary locks. Counted by the start wait, which
// counts down once at each boundary that does not lock.
TEST_F(LoopbackTest, AStreamStartAndARestartLockAtTheFirstBoundary)
{
    for (const double ppm : {0.0, +120.0, -300.0})
    {
        SCOPED_TRACE(testing::Message() << ppm << " ppm");
        if (fDevice)
        {
            TearDown();
            SetUp();
        }
        ASSERT_NO_FATAL_FAILURE(StartDevice(ppm));
        struct Start
        {
            const char* name;
            bool lateLook;
            SInt32 boundaries;
        };
        for (const Start& which : {Start{"start", false, 1}, Start{"restart", false, 1},
                                   Start{"restart with the first look too late", true, 2}})
        {
            SCOPED_TRACE(which.name);
            EngineStart start(*this);
            // The lowest count seen while the start waits: the boundaries that passed without lock.
            SInt32 lowest = 8;
            bool missed = false;
            for (int i = 0; i < 2000 && !start.done; ++i)
            {
                MachineClock::Advance(kMs);
                if (which.lateLook && !missed && fDevice->IsStartLookPending())
                {
                    fDevice->MissFirstBufferStart();
                    missed = true;
                }
                if (const SInt32 left = fDevice->GetStartWaitCounter(); left != 0)
                    lowest = std::min(lowest, left);
            }
            testsupport::JoinWithin(start.thread, testsupport::kGuardMs, "the engine's start of the streams");
            ASSERT_EQ(start.result.load(), kIOReturnSuccess);
            EXPECT_EQ(missed, which.lateLook) << "the look before the first buffer was pending";
            EXPECT_TRUE(Provider()->IsLockedUp());
            EXPECT_EQ(1 + 8 - lowest, which.boundaries) << "boundaries up to the lock";
            EXPECT_EQ(fDevice->fRestarts, 0);
            // The engine stops where its output ends, a buffer or two on.
            StopStreaming();
            for (int i = 0; i < 1000 && fDevice->IsStreaming(); ++i)
                MachineClock::Advance(kMs);
            ASSERT_FALSE(fDevice->IsStreaming()) << "stopped within a second";
        }
    }
}

TEST_F(LoopbackTest, AStartThatIsNeverConfirmedTimesOutAfterFiveSeconds)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(0.0));
    fBus->SetRunsIsochPrograms(false);
    IOReturn result = kIOReturnSuccess;
    const uint64_t before = MachineClock::NowNs();
    {
        MachineClock::AutoAdvance run;
        result = fDevice->StartIsocAndWait();
    }
    EXPECT_EQ(result, kIOReturnTimeout);
    EXPECT_GE(MachineClock::NowNs() - before, 5000 * kMs);
    MachineClock::AutoAdvance run;
    fDevice->StopIsoc();
}

// What the interface receives and what the client reads back are the same, sample for sample,
// whether the bus runs each cycle on its own wake-up or a millisecond of cycles per wake-up.
TEST_F(LoopbackTest, RecordingsAreTheSameWithTheBusCyclesBatchedOrNot)
{
    struct Take
    {
        std::vector<int32_t> received, back0, back1;
    };
    std::vector<Take> takes;
    for (const uint32_t cycles : {1u, SimFireWireBus::kDefaultCyclesPerWakeup})
    {
        SCOPED_TRACE("cycles per wake-up " + std::to_string(cycles));
        if (!takes.empty())
        {
            // A fresh bus and device from the same start time.
            TearDown();
            SetUp();
            ResetClient();
        }
        fBus->SetCyclesPerWakeup(cycles);
        ASSERT_NO_FATAL_FAILURE(StartDevice(+120.0));
        ASSERT_EQ(StartStreaming(), kIOReturnSuccess);
        MachineClock::Advance(300 * kMs);
        RunClient(*this, 400);
        std::shared_ptr<SimAudioStreamModel> model = Model();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->Underruns(), 0u);
        EXPECT_EQ(model->DbcErrors(), 0u);
        EXPECT_EQ(fDevice->fRestarts, 0);
        EXPECT_GT(CheckReadBack(), 10000u);
        takes.push_back({model->ReceivedSamples(), fInput, fInput1});
    }
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0].received.size(), takes[1].received.size());
    EXPECT_TRUE(takes[0].received == takes[1].received) << "what the interface received";
    EXPECT_TRUE(takes[0].back0 == takes[1].back0) << "channel 1 read back";
    EXPECT_TRUE(takes[0].back1 == takes[1].back1) << "channel 2 read back";
}
