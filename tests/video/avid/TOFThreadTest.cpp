// The top-of-frame thread on an injected clock over a simulated PCI card: software ticks one frame
// apart, the restart after a stall, hardware frame waits retried once, the capture timing events,
// frames completed per mode, overrun counting, and the conversions between counts and host times.
#include "StreamingTestSupport.h"

using namespace AvidPlugIn;
using avidtest::ClockedTOFThread;
using avidtest::RecordingNotification;
using avidtest::RecordingTOFParams;

namespace
{
// Fifty seconds in nanoseconds, well above zero so that tests can step back some frames without
// the unsigned times wrapping.
constexpr uint64_t kTOFStart = 50000000000ull;
// 1e9 / 29.97 is about 33366700.03, cut to 33366700 ns. The tests compare stamps with whole
// multiples of this.
const uint64_t kTOFPeriod = static_cast<uint64_t>(1e9 / 29.97);

class TOFThreadTest : public avidtest::LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        ASSERT_TRUE(fCard.Open());
        // Both objects are held through the reference they are created with, which TearDown gives
        // back.
        fParams = new RecordingTOFParams;
        fNotify = new RecordingNotification;
    }
    void TearDown() override
    {
        // The thread goes first: its destructor stops it, and until then it may still be calling
        // the two objects released below.
        fThread.reset();
        fParams->Release();
        fNotify->Release();
        LogFixture::TearDown();
    }
    // Replaces the thread of an earlier case, so a reference returned before is dead after the
    // next call. Loops stop the old thread through RunTicks before they come here.
    ClockedTOFThread& MakeThread()
    {
        fThread = std::make_unique<ClockedTOFThread>(fCard.device.get(), fParams, kTOFStart);
        return *fThread;
    }
    // Waits until the host has seen `n` ticks, then stops the thread; the first n ticks.
    std::vector<avidtest::TickRecord> RunTicks(size_t n)
    {
        avidtest::WaitFor([&] { return fParams->Ticks().size() >= n; }, std::to_string(n) + " ticks");
        // Stopping before the copy freezes the counts, so a test can afterwards compare
        // GetLastTOFCount with what was recorded. It also means that a client local to the test is
        // no longer called when it goes out of scope.
        fThread->Stop();
        std::vector<avidtest::TickRecord> ticks = fParams->Ticks();
        // The thread may have ticked on between the wait's end and the stop; the surplus is cut
        // off.
        if (ticks.size() > n)
            ticks.resize(n);
        return ticks;
    }

    // Declared before fThread, so the device is still there when the thread is destroyed.
    avidtest::SimulatedPCICard fCard;
    RecordingTOFParams* fParams = nullptr;
    RecordingNotification* fNotify = nullptr;
    std::unique_ptr<ClockedTOFThread> fThread;
};

// Counts the ticks it is told of; jumps the clock by `jump` after tick `at`.
struct JumpingClient : TOFThread::Client
{
    void TOFCallback(uint64_t count, uint64_t) override
    {
        ++calls;
        lastCount = count;
        // With `at` left at 0 this does not match, as the first tick already has count 2, and
        // `thread` may stay null. A test that sets `at` has to set `thread` too, before Start.
        if (count == at)
            thread->clock += jump;
    }
    ClockedTOFThread* thread = nullptr;
    uint64_t at = 0, jump = 0;
    std::atomic<int> calls{0};
    std::atomic<uint64_t> lastCount{0};
};

TEST_F(TOFThreadTest, SoftwareTicksComeOneFrameApartAndReachHostClientAndParameters)
{
    ClockedTOFThread& thread = MakeThread();
    JumpingClient client;
    ASSERT_EQ(thread.Start(fNotify, &client), ACF_OK);
    const auto ticks = RunTicks(6);
    ASSERT_EQ(ticks.size(), 6u);
    for (size_t i = 0; i < ticks.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The first tick delivered has count 2 and comes one period after the start, at
        // 50033366700 ns.
        EXPECT_EQ(ticks[i].count, i + 2); // the count starts at 1
        EXPECT_EQ(ticks[i].time, kTOFStart + (i + 1) * kTOFPeriod);
        EXPECT_EQ(ticks[i].completed, 0u);
        EXPECT_FALSE(ticks[i].videoRunning);
    }
    // Every tick reached the host with its parameters object, and the client.
    const auto events = fNotify->Events();
    // At least six, not exactly: the thread may have sent more before it was stopped.
    ASSERT_GE(events.size(), 6u);
    for (const auto& e : events)
    {
        EXPECT_EQ(e.event, 0x3000u);
        EXPECT_EQ(e.status, ACF_OK);
        EXPECT_EQ(e.parameters, static_cast<IACFUnknown*>(fParams));
    }
    EXPECT_GE(client.calls.load(), 6);
    // Holds because the thread has stopped: the client's last count and the thread's can no longer
    // drift apart.
    EXPECT_EQ(thread.GetLastTOFCount(), client.lastCount.load());
}

// The clock jumps inside the callback for count 3, which is ticks[1], so the gap to look at is the
// one up to ticks[2]. After 20 frames the next tick takes the current time, 20 periods on; after 5
// it keeps its due time, one period on, though the clock is already past it.
TEST_F(TOFThreadTest, AfterAStallOfMoreThanTenFramesTheNextTickIsStampedNow)
{
    struct Case
    {
        const char* what;
        uint64_t jumpFrames;
        uint64_t expectedGapFrames;
    } cases[] = {
        {"a stall of 20 frames restarts from now", 20, 20},
        {"a stall of 5 frames is caught up tick by tick", 5, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The recorder is shared by the cases. Clearing it without the lock is possible because
        // RunTicks has stopped the previous thread.
        fParams->ticks.clear();
        ClockedTOFThread& thread = MakeThread();
        JumpingClient client;
        client.thread = &thread;
        client.at = 3;
        client.jump = c.jumpFrames * kTOFPeriod;
        ASSERT_EQ(thread.Start(fNotify, &client), ACF_OK);
        const auto ticks = RunTicks(4);
        ASSERT_EQ(ticks.size(), 4u);
        EXPECT_EQ(ticks[1].count, 3u);
        EXPECT_EQ(ticks[2].time - ticks[1].time, c.expectedGapFrames * kTOFPeriod);
    }
}

TEST_F(TOFThreadTest, HardwareWaitsAreRetriedOnceAndCaptureTellsTheTimingSource)
{
    avidtest::ScriptedPCIDevice& device = *fCard.device;
    // The extra 1000 ns keep these times apart from the software clock's, so a stamp shows which
    // clock made it.
    const uint64_t t1 = kTOFStart + 1000, t2 = t1 + kTOFPeriod;
    {
        std::lock_guard<std::mutex> g(device.scriptLock);
        // The second wait repeats the first time: waited once more.
        device.frameTimes = {t1, t1, t2};
    }
    device.genlock = true;
    ClockedTOFThread& thread = MakeThread();
    thread.SetMode(TOFThread::kCapture);
    ASSERT_EQ(thread.Start(fNotify, nullptr), ACF_OK);
    // The waits run out after two ticks: the software clock takes over from t2.
    const auto ticks = RunTicks(4);
    ASSERT_EQ(ticks.size(), 4u);
    EXPECT_EQ(ticks[0].time, t1);
    EXPECT_EQ(ticks[1].time, t2);
    EXPECT_EQ(ticks[2].time, t2 + kTOFPeriod);
    std::vector<uint32_t> order;
    // Four ticks and two timing events make six; later ticks are left out as their number varies.
    // 0x3003 comes ahead of the hardware ticks, 0x3004 between the last of them and the first
    // software tick.
    for (const auto& e : fNotify->Events())
        if (order.size() < 6)
            order.push_back(e.event);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x3003, 0x3000, 0x3000, 0x3004, 0x3000, 0x3000}));
}

TEST_F(TOFThreadTest, AFrameClockThatStandsStillFallsBackToTheSoftwareClock)
{
    avidtest::ScriptedPCIDevice& device = *fCard.device;
    const uint64_t t1 = kTOFStart + 1000;
    {
        std::lock_guard<std::mutex> g(device.scriptLock);
        // The first t1 makes a tick. For the second tick both the wait and its one retry bring t1
        // again, so it is stamped one period after t1 instead of repeating it.
        device.frameTimes = {t1, t1, t1, t1, t1};
    }
    device.genlock = true;
    ClockedTOFThread& thread = MakeThread();
    thread.SetMode(TOFThread::kPlayback);
    ASSERT_EQ(thread.Start(fNotify, nullptr), ACF_OK);
    const auto ticks = RunTicks(3);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].time, t1);
    EXPECT_EQ(ticks[1].time, t1 + kTOFPeriod);
    EXPECT_EQ(ticks[2].time, t1 + 2 * kTOFPeriod);
}

// The frames belong to counts 2 and 3, and ticks[0] is count 2. Playback therefore completes them
// in the first two ticks; capture completes them at 2 + 3 = 5 and 3 + 3 = 6, which are ticks[3]
// and ticks[4].
TEST_F(TOFThreadTest, FramesCompletedCountPlaybackAtTheirTickAndCaptureThreeTicksLater)
{
    struct Case
    {
        const char* what;
        uint32_t mode;
        std::vector<uint32_t> completed; // ticks 2 to 7
    } cases[] = {
        {"playback", TOFThread::kPlayback, {1, 1, 0, 0, 0, 0}},
        {"capture", TOFThread::kCapture, {0, 0, 0, 1, 1, 0}},
        {"idle", TOFThread::kIdle, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fParams->ticks.clear();
        ClockedTOFThread& thread = MakeThread();
        thread.SetMode(c.mode);
        thread.StartVideo();
        // Both frames are reported before the thread starts, so they are already known when count
        // 2 comes.
        thread.FramePlayed(2, false);
        thread.FramePlayed(3, false);
        ASSERT_EQ(thread.Start(fNotify, nullptr), ACF_OK);
        const auto ticks = RunTicks(6);
        ASSERT_EQ(ticks.size(), 6u);
        std::vector<uint32_t> completed;
        for (const auto& t : ticks)
        {
            completed.push_back(t.completed);
            // Follows StartVideo, not the mode: it is true in the idle case as well.
            EXPECT_TRUE(t.videoRunning);
        }
        EXPECT_EQ(completed, c.completed);
    }
}

// From 5 to 9 the counts 6, 7 and 8 were missed: 9 - 5 - 1 = 3. A repeated or earlier count must
// give 0, where the plain unsigned subtraction would wrap to a huge number. The first frame of a
// thread has no predecessor and adds nothing.
TEST_F(TOFThreadTest, OverrunsCountTheGapsOfTimedFramesOnly)
{
    struct Case
    {
        const char* what;
        std::vector<uint64_t> played;
        bool untimed;
        uint32_t overruns;
    } cases[] = {
        {"5 then 9, timed", {5, 9}, false, 3},  {"9 then 9", {9, 9}, false, 0},
        {"in step", {5, 6, 7}, false, 0},       {"an earlier count", {9, 4}, false, 0},
        {"5 then 9, untimed", {5, 9}, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new thread for each case, so the last count played in one is not taken for a gap in
        // the next. It is not started: the counting needs no ticks.
        ClockedTOFThread& thread = MakeThread();
        for (uint64_t count : c.played)
            thread.FramePlayed(count, c.untimed);
        EXPECT_EQ(thread.GetOverrunCount(), c.overruns);
        // A video start clears the count.
        thread.StartVideo();
        EXPECT_EQ(thread.GetOverrunCount(), 0u);
    }
}

TEST_F(TOFThreadTest, CountsAndHostTimesConvertBothWaysAroundTheLastTick)
{
    ClockedTOFThread& thread = MakeThread();
    ASSERT_EQ(thread.Start(fNotify, nullptr), ACF_OK);
    const auto ticks = RunTicks(3);
    ASSERT_EQ(ticks.size(), 3u);
    const uint64_t count = thread.GetLastTOFCount();
    const uint64_t time = thread.TOFCountToHostTime(count);
    EXPECT_EQ(thread.HostTimeToTOFCount(time), count);
    // Counts and times before the last tick lie before it (not far in the future).
    EXPECT_LT(thread.TOFCountToHostTime(count - 2), time);
    // The tolerance covers rounding to whole nanoseconds: two exact periods are about 66733400.07
    // ns.
    EXPECT_NEAR(static_cast<double>(time - thread.TOFCountToHostTime(count - 2)), 2.0 * 1e9 / 29.97, 2.0);
    EXPECT_EQ(thread.HostTimeToTOFCount(time - 2 * kTOFPeriod), count - 2);
    EXPECT_EQ(thread.HostTimeToTOFCount(time + 3 * kTOFPeriod), count + 3);
    // Halves round away from zero.
    EXPECT_EQ(thread.HostTimeToTOFCount(time + kTOFPeriod / 2 + 10), count + 1);
    // Time 0 lies about 1500 frames before the last tick, further back than the count reaches, so
    // the answer stops at 0 instead of wrapping.
    EXPECT_EQ(thread.HostTimeToTOFCount(0), 0u);
}

TEST_F(TOFThreadTest, ARateOfZeroKeepsTheTicksAtTheDefaultRate)
{
    fCard.device->SetRate(0.0);
    ClockedTOFThread& thread = MakeThread();
    ASSERT_EQ(thread.Start(fNotify, nullptr), ACF_OK);
    const auto ticks = RunTicks(3);
    ASSERT_EQ(ticks.size(), 3u);
    // The default rate of 30000/1001 gives 33366666 ns, 34 ns less than kTOFPeriod, so the exact
    // comparison tells the two apart.
    EXPECT_EQ(ticks[1].time - ticks[0].time, static_cast<uint64_t>(1e9 / (30000.0 / 1001.0)));
    const uint64_t count = thread.GetLastTOFCount();
    // The conversions need the default as well: dividing by a rate of zero would give no usable
    // frame length.
    EXPECT_LT(thread.TOFCountToHostTime(count + 1) - thread.TOFCountToHostTime(count), 2 * kTOFPeriod);
}

TEST_F(TOFThreadTest, StartNeedsANotificationAndRefusesASecondStart)
{
    ClockedTOFThread& thread = MakeThread();
    EXPECT_EQ(thread.Start(nullptr, nullptr), ACF_E_POINTER);
    // A refused start leaves the thread as it was, so the valid start that follows succeeds.
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.Start(fNotify, nullptr), ACF_OK);
    EXPECT_EQ(thread.Start(fNotify, nullptr), ACF_E_UNEXPECTED);
    EXPECT_EQ(thread.Stop(), ACF_OK);
    EXPECT_FALSE(thread.IsRunning());
    // The one left is the fixture's own from SetUp. It also shows that the refused second start
    // kept no reference.
    EXPECT_EQ(fNotify->Count(), 1u); // the thread's reference is gone
    // A stopped thread can be started again. This one is left running, and TearDown stops it by
    // destroying it.
    EXPECT_EQ(thread.Start(fNotify, nullptr), ACF_OK);
}
} // namespace
