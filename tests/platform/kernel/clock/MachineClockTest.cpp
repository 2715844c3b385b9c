#include "clock/BlockingNotice.h"
#include "clock/MachineClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "support/BoundedWait.h"

namespace
{

class MachineClockTest : public ::testing::Test
{
protected:
    void SetUp() override { MachineClock::UseVirtualClock(1000); }
    void TearDown() override { MachineClock::UseRealClock(); }
};

// A worker thread that waits the way the kernel stand-in does: it stops counting before it waits
// and is counted again by whoever wakes it.
class Worker
{
public:
    Worker()
    {
        fThread = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lk(fMutex);
        fCv.wait(lk, [this] { return fSelf != nullptr; });
    }
    ~Worker()
    {
        Post(nullptr);
        testsupport::JoinWithin(fThread, testsupport::kGuardMs, "the worker thread, to finish its jobs");
    }
    // Hands a job to the worker; the job runs after the caller's wake-up is counted.
    void Post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lk(fMutex);
        fJobs.push_back(job ? std::move(job) : std::function<void()>());
        fStop = fStop || !fJobs.back();
        MachineClock::MarkRunnable(fSelf);
        fCv.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lk(fMutex);
        fSelf = MachineClock::CurrentThread();
        fCv.notify_all();
        for (;;)
        {
            while (fJobs.empty())
            {
                MachineClock::Blocked();
                fCv.wait(lk);
            }
            auto job = std::move(fJobs.front());
            fJobs.erase(fJobs.begin());
            if (!job)
                return;
            lk.unlock();
            job();
            lk.lock();
        }
    }

    std::mutex fMutex;
    std::condition_variable fCv;
    std::vector<std::function<void()>> fJobs;
    MachineClock::Thread* fSelf = nullptr;
    bool fStop = false;
    std::thread fThread;
};

TEST_F(MachineClockTest, EventsRunInTimeOrderAndEqualTimesInSchedulingOrder)
{
    std::string order;
    MachineClock::Schedule(1300, [&] { order += 'c'; });
    MachineClock::Schedule(1100, [&] { order += 'a'; });
    MachineClock::Schedule(1200, [&] { order += 'b'; });
    MachineClock::Schedule(1200, [&] { order += 'B'; });
    MachineClock::Schedule(5000, [&] { order += 'z'; });

    std::vector<uint64_t> seen;
    MachineClock::Schedule(1250, [&] { seen.push_back(MachineClock::NowNs()); });
    MachineClock::Advance(300);
    EXPECT_EQ(order, "abBc");
    EXPECT_EQ(MachineClock::NowNs(), 1300u);
    EXPECT_EQ(seen, std::vector<uint64_t>{1250});
    EXPECT_EQ(MachineClock::PendingEvents(), 1u);
    uint64_t next = 0;
    ASSERT_TRUE(MachineClock::NextEventTime(&next));
    EXPECT_EQ(next, 5000u);

    MachineClock::RunUntil(4999);
    EXPECT_EQ(order, "abBc");
    EXPECT_EQ(MachineClock::NowNs(), 4999u);
    MachineClock::Advance(1);
    EXPECT_EQ(order, "abBcz");
    EXPECT_FALSE(MachineClock::NextEventTime(&next));
}

TEST_F(MachineClockTest, EventsScheduledByEventsRunInTheSameAdvanceWhenDue)
{
    std::vector<uint64_t> times;
    std::function<void()> tick = [&]
    {
        times.push_back(MachineClock::NowNs());
        if (times.size() < 10)
            MachineClock::ScheduleAfter(100, tick);
    };
    MachineClock::ScheduleAfter(100, tick);
    MachineClock::Advance(450);
    EXPECT_EQ(times, (std::vector<uint64_t>{1100, 1200, 1300, 1400}));
    // An event already past its time runs at the next advance, even one of zero.
    MachineClock::Schedule(10, [&] { times.push_back(MachineClock::NowNs()); });
    MachineClock::Advance(0);
    EXPECT_EQ(times.back(), 1450u);
    while (MachineClock::PendingEvents())
        MachineClock::Advance(1000);
    EXPECT_EQ(times.size(), 10u);
}

TEST_F(MachineClockTest, CancelRemovesOnlyPendingEvents)
{
    int ran = 0;
    MachineClock::EventId a = MachineClock::Schedule(1100, [&] { ran += 1; });
    MachineClock::EventId b = MachineClock::Schedule(1200, [&] { ran += 10; });
    EXPECT_NE(a, 0u);
    EXPECT_TRUE(MachineClock::Cancel(b));
    EXPECT_FALSE(MachineClock::Cancel(b));
    MachineClock::Advance(500);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(MachineClock::Cancel(a));
    // An action may cancel its own event without waiting for itself.
    MachineClock::EventId self = 0;
    self = MachineClock::Schedule(1600, [&] { ran += MachineClock::Cancel(self) ? 1000 : 100; });
    MachineClock::Advance(100);
    EXPECT_EQ(ran, 101);
}

TEST_F(MachineClockTest, TimeWaitsForWorkThatAnEventHandsToAThread)
{
    Worker worker;
    std::vector<std::string> log;
    std::mutex logMutex;
    auto note = [&](std::string what)
    {
        std::lock_guard<std::mutex> lk(logMutex);
        log.push_back(what + "@" + std::to_string(MachineClock::NowNs()));
    };
    // The first event's job takes a while on the worker and schedules more work; the second event
    // (same time) and the third (later) must see all of it done first.
    MachineClock::Schedule(2000,
                           [&]
                           {
                               worker.Post(
                                   [&]
                                   {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       note("job1");
                                       MachineClock::ScheduleAfter(0, [&]
                                                                   { worker.Post([&] { note("job3"); }); });
                                   });
                           });
    MachineClock::Schedule(2000, [&] { note("event2"); });
    MachineClock::Schedule(3000, [&] { note("event4"); });
    MachineClock::Advance(5000);
    EXPECT_EQ(log, (std::vector<std::string>{"job1@2000", "event2@2000", "job3@2000", "event4@3000"}));
    EXPECT_EQ(MachineClock::RunnableThreads(), 0);
}

TEST_F(MachineClockTest, RealClockRunsEventsByItself)
{
    MachineClock::UseRealClock();
    uint64_t before = MachineClock::NowNs();
    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
    uint64_t firedAt = 0;
    MachineClock::ScheduleAfter(2'000'000,
                                [&]
                                {
                                    std::lock_guard<std::mutex> lk(m);
                                    fired = true;
                                    firedAt = MachineClock::NowNs();
                                    cv.notify_all();
                                });
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return fired; }))
        << "the event due in 2 ms has not run within 10 s";
    EXPECT_GE(firedAt, before + 2'000'000);
}

// The real-time runner waits for the earliest event only: one scheduled before it while it waits
// runs first, one scheduled after it does not disturb it, and once the earliest is cancelled the
// next still runs.
TEST_F(MachineClockTest, RealClockRunsEventsInTimeOrderWhateverOrderTheyCame)
{
    MachineClock::UseRealClock();
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> ran;
    const auto note = [&](const char* name)
    {
        return [&, name]
        {
            std::lock_guard<std::mutex> lk(m);
            ran.push_back(name);
            cv.notify_all();
        };
    };
    const uint64_t now = MachineClock::NowNs();
    MachineClock::Schedule(now + 60'000'000, note("late"));
    const MachineClock::EventId cancelled = MachineClock::Schedule(now + 40'000'000, note("cancelled"));
    MachineClock::Schedule(now + 50'000'000, note("middle"));
    MachineClock::Schedule(now + 20'000'000, note("early"));
    EXPECT_TRUE(MachineClock::Cancel(cancelled));
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return ran.size() == 3; }))
        << "three events due within 60 ms have not all run within 10 s";
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "middle", "late"}));
}

// Counts events that ran on the real clock, for a test to wait on with a deadline. Shared with the
// events, so that one left behind by a failed test touches nothing freed.
struct RanCount
{
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;

    static MachineClock::Action Note(const std::shared_ptr<RanCount>& count)
    {
        return [count]
        {
            std::lock_guard<std::mutex> lk(count->m);
            ++count->ran;
            count->cv.notify_all();
        };
    }
    bool WaitFor(int n)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return ran >= n; });
    }
};

// The real-time runner sleeps until its earliest event is due; an earlier one that comes while it
// sleeps wakes it, whatever it sleeps for: nothing, an event an hour away, an event past what a
// timed wait can express. One scheduled by an event's action, while the runner is awake, counts
// as well. The later event stays where it is.
TEST_F(MachineClockTest, AnEarlierEventWakesTheRealClocksSleepingRunner)
{
    constexpr uint64_t kNone = 0;
    constexpr uint64_t kHour = 3600ull * 1'000'000'000;
    struct Case
    {
        const char* name;
        uint64_t laterNs; // kNone: nothing later is scheduled; else the later event's delay
        bool fromAnEvent;
    };
    MachineClock::UseRealClock();
    for (const Case& c :
         {Case{.name = "nothing scheduled", .laterNs = kNone, .fromAnEvent = false},
          Case{.name = "an event an hour away", .laterNs = kHour, .fromAnEvent = false},
          Case{.name = "an event due never", .laterNs = UINT64_MAX, .fromAnEvent = false},
          Case{.name = "scheduled by an event, one an hour away", .laterNs = kHour, .fromAnEvent = true}})
    {
        SCOPED_TRACE(c.name);
        // An event that has run leaves the runner started, and asleep with nothing to wait for.
        auto first = std::make_shared<RanCount>();
        MachineClock::ScheduleAfter(0, RanCount::Note(first));
        ASSERT_TRUE(first->WaitFor(1)) << "an event due at once has not run within 10 s";
        auto count = std::make_shared<RanCount>();
        MachineClock::EventId later = 0;
        if (c.laterNs != kNone)
            later = c.laterNs == UINT64_MAX ? MachineClock::Schedule(UINT64_MAX, RanCount::Note(count))
                                            : MachineClock::ScheduleAfter(c.laterNs, RanCount::Note(count));
        // Time for the runner to go to sleep on what it has.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.fromAnEvent)
            MachineClock::ScheduleAfter(0, [count]
                                        { MachineClock::ScheduleAfter(1'000'000, RanCount::Note(count)); });
        else
            MachineClock::ScheduleAfter(1'000'000, RanCount::Note(count));
        EXPECT_TRUE(count->WaitFor(1)) << "the event due in 1 ms has not run within 10 s";
        if (later)
        {
            EXPECT_TRUE(MachineClock::Cancel(later)) << "the later event ran too";
        }
        std::lock_guard<std::mutex> lk(count->m);
        EXPECT_EQ(count->ran, 1);
    }
}

// Threads that schedule events at the same time race with the runner going to sleep and waking
// up, while an event an hour away is the runner's deadline whenever nothing else is due: every
// event runs, none is left waiting for a wake-up that was lost.
TEST_F(MachineClockTest, EveryEventScheduledWhileTheRealClocksRunnerComesAndGoesRuns)
{
    MachineClock::UseRealClock();
    auto count = std::make_shared<RanCount>();
    const MachineClock::EventId later = MachineClock::ScheduleAfter(3600ull * 1'000'000'000, [] {});
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> schedulers;
    for (int t = 0; t < kThreads; ++t)
    {
        schedulers.emplace_back(
            [t, count]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    // Due at once, or within a few hundred microseconds; now and then the thread
                    // pauses so that the runner goes to sleep in between.
                    MachineClock::ScheduleAfter(uint64_t((i * 7 + t * 3) % 5) * 100'000,
                                                RanCount::Note(count));
                    if (i % 8 == t)
                        std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            });
    }
    for (std::thread& s : schedulers)
        testsupport::JoinWithin(s, testsupport::kGuardMs, "a thread scheduling events");
    EXPECT_TRUE(count->WaitFor(kThreads * kEach))
        << "events due within a millisecond had not all run within 10 s";
    {
        std::lock_guard<std::mutex> lk(count->m);
        EXPECT_EQ(count->ran, kThreads * kEach);
    }
    EXPECT_TRUE(MachineClock::Cancel(later));
}

// An event whose action has to wait in the stand-in, as for a lock another thread holds, is
// counted again by the thread that lets it go on. Once the action is done the thread that ran it
// waits for the next event: on either clock, quiet must come (a bus being torn down waits for it).
TEST_F(MachineClockTest, AnEventThatWaitedInTheStandInLeavesTheClockQuietOnceDone)
{
    struct Case
    {
        const char* name;
        bool virtualClock;
    };
    for (const Case& c : {Case{.name = "virtual clock", .virtualClock = true},
                          Case{.name = "real clock", .virtualClock = false}})
    {
        SCOPED_TRACE(c.name);
        if (!c.virtualClock)
            MachineClock::UseRealClock();
        auto worker = std::make_shared<Worker>();
        auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto handedOver = std::make_shared<bool>(false);
        auto actionDone = std::make_shared<bool>(false);
        MachineClock::ScheduleAfter(1000,
                                    [worker, state, handedOver, actionDone]
                                    {
                                        // Waits as KernMutex::Lock does: stops counting, and the
                                        // holder counts it again when it hands the lock over.
                                        MachineClock::Thread* self = MachineClock::CurrentThread();
                                        std::unique_lock<std::mutex> lk(state->first);
                                        MachineClock::Blocked();
                                        worker->Post(
                                            [state, handedOver, self]
                                            {
                                                std::lock_guard<std::mutex> g(state->first);
                                                *handedOver = true;
                                                MachineClock::MarkRunnable(self);
                                                state->second.notify_all();
                                            });
                                        state->second.wait_for(lk, std::chrono::seconds(10),
                                                               [&] { return *handedOver; });
                                        *actionDone = true;
                                        state->second.notify_all();
                                    });
        if (!c.virtualClock)
        {
            std::unique_lock<std::mutex> lk(state->first);
            ASSERT_TRUE(state->second.wait_for(lk, std::chrono::seconds(10), [&] { return *actionDone; }))
                << "the event due in 1 us has not run within 10 s";
        }
        // Waits on a helper thread so that a fault fails the test instead of hanging it: the helper
        // is left behind then, stuck where the fault keeps it.
        auto quiet = std::make_shared<std::promise<void>>();
        std::future<void> reached = quiet->get_future();
        const bool virtualClock = c.virtualClock;
        std::thread(
            [quiet, virtualClock]
            {
                if (virtualClock)
                    MachineClock::Advance(2000);
                else
                    MachineClock::WaitUntilQuiet();
                quiet->set_value();
            })
            .detach();
        ASSERT_EQ(reached.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "still waiting for quiet 10 s after the event; runnable threads: "
            << MachineClock::RunnableThreads();
        EXPECT_TRUE(*actionDone);
        EXPECT_EQ(MachineClock::RunnableThreads(), 0);
    }
}

// An AutoAdvance moves time only while its holder waits. Once its scope has ended no event runs
// on its account, however the holder's thread is delayed on the way out: another thread keeps the
// clock's lock busy so that the holder is slow to get it back.
TEST_F(MachineClockTest, NoEventRunsOnceAnAutoAdvanceScopeHasEnded)
{
    struct Chain
    {
        std::atomic<int> ran{0};
        std::atomic<MachineClock::EventId> next{0};
        static void Tick(Chain* c)
        {
            ++c->ran;
            c->next = MachineClock::ScheduleAfter(1000, [c] { Tick(c); });
        }
    } chain;
    chain.next = MachineClock::ScheduleAfter(1000, [c = &chain] { Chain::Tick(c); });

    std::atomic<bool> stop{false};
    std::thread busy(
        [&]
        {
            while (!stop)
                (void)MachineClock::NowNs();
        });
    const uint64_t start = MachineClock::NowNs();
    int scope = 0;
    for (; scope < 2000 && chain.ran == 0; ++scope)
    {
        MachineClock::AutoAdvance run;
    }
    stop = true;
    testsupport::JoinWithin(busy, testsupport::kGuardMs, "the thread keeping the clock busy");
    EXPECT_EQ(chain.ran, 0) << "events ran after AutoAdvance scope " << scope;
    EXPECT_EQ(MachineClock::NowNs(), start);
    EXPECT_TRUE(MachineClock::Cancel(chain.next));
}

// A program's own thread (a library's message thread) that calls into the stand-in is not counted.
// Woken from a wait inside the call, it counts while the call goes on; once the call has returned
// and the thread waits in its own loop, which the stand-in does not see, the clock moves on.
TEST_F(MachineClockTest, AProgramsThreadWokenInsideACallStopsCountingOnceTheCallReturns)
{
    auto worker = std::make_shared<Worker>();
    struct Shared
    {
        std::mutex m;
        std::condition_variable cv;
        bool woken = false, callDone = false, stop = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread program(
        [worker, shared]
        {
            {
                MachineClock::ProgramCall call;
                // Waits in the stand-in, as for an answer that the kernel's work loop hands over.
                MachineClock::Thread* self = MachineClock::CurrentThread();
                std::unique_lock<std::mutex> lk(shared->m);
                MachineClock::Blocked();
                worker->Post(
                    [shared, self]
                    {
                        std::lock_guard<std::mutex> g(shared->m);
                        shared->woken = true;
                        MachineClock::MarkRunnable(self);
                        shared->cv.notify_all();
                    });
                shared->cv.wait_for(lk, std::chrono::seconds(10), [&] { return shared->woken; });
            }
            // Back in its own loop.
            std::unique_lock<std::mutex> lk(shared->m);
            shared->callDone = true;
            shared->cv.notify_all();
            shared->cv.wait_for(lk, std::chrono::milliseconds(testsupport::kGuardMs),
                                [&] { return shared->stop; });
        });
    {
        std::unique_lock<std::mutex> lk(shared->m);
        EXPECT_TRUE(shared->cv.wait_for(lk, std::chrono::seconds(10), [&] { return shared->callDone; }))
            << "the program's call into the stand-in to return";
    }
    // Waits on a helper thread so that a fault fails the test instead of hanging it: the helper is
    // left behind then, stuck where the fault keeps it.
    auto quiet = std::make_shared<std::promise<void>>();
    std::future<void> reached = quiet->get_future();
    std::thread(
        [quiet]
        {
            MachineClock::Advance(2000);
            quiet->set_value();
        })
        .detach();
    EXPECT_EQ(reached.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the clock to move on while the program's thread waits in its own loop; runnable threads: "
        << MachineClock::RunnableThreads();
    {
        std::lock_guard<std::mutex> lk(shared->m);
        shared->stop = true;
        shared->cv.notify_all();
    }
    testsupport::JoinWithin(program, testsupport::kGuardMs, "the program's thread");
    EXPECT_EQ(MachineClock::RunnableThreads(), 0);
}

} // namespace

// A thread that polls the virtual clock sees time pass between its reads, from the virtual now on;
// the virtual time itself stays put, and another thread's view starts at the virtual now.
TEST_F(MachineClockTest, APollerSeesTimePassWhileTheVirtualClockStandsStill)
{
    MachineClock::UseVirtualClock(1'000'000);
    const uint64_t step = MachineClock::kPollStepNs;
    EXPECT_EQ(MachineClock::PollNowNs(), 1'000'000 + step);
    EXPECT_EQ(MachineClock::PollNowNs(), 1'000'000 + 2 * step);
    EXPECT_EQ(MachineClock::NowNs(), 1'000'000u) << "the clock itself does not move";
    uint64_t other = 0;
    std::thread([&] { other = MachineClock::PollNowNs(); }).join();
    EXPECT_EQ(other, 1'000'000 + step);
    MachineClock::Advance(500);
    EXPECT_EQ(MachineClock::PollNowNs(), 1'000'500 + step) << "starts again from the new virtual now";

    MachineClock::UseRealClock();
    const uint64_t before = MachineClock::NowNs();
    const uint64_t polled = MachineClock::PollNowNs();
    EXPECT_GE(polled, before);
    EXPECT_LE(polled, MachineClock::NowNs());
}

// A catch-up is told the time of each event before that event runs, and the new time at the end
// of every drive of the clock, also when no event was due; once removed it is never called again.
TEST_F(MachineClockTest, CatchUpsRunBeforeEveryEventAndWhenADriveEnds)
{
    std::vector<std::string> log;
    const MachineClock::CatchUpId id = MachineClock::AddCatchUp(
        [&](uint64_t untilNs)
        {
            EXPECT_EQ(untilNs, MachineClock::NowNs());
            log.push_back("catch up to " + std::to_string(untilNs));
        });
    MachineClock::Schedule(1100, [&] { log.push_back("event at " + std::to_string(MachineClock::NowNs())); });
    MachineClock::Schedule(1200, [&] { log.push_back("event at " + std::to_string(MachineClock::NowNs())); });
    MachineClock::Advance(150);
    MachineClock::RunUntil(1170);
    EXPECT_EQ(log, (std::vector<std::string>{"catch up to 1100", "event at 1100", "catch up to 1150",
                                             "catch up to 1170"}));

    // One added after the others have run joins them at the next event; one removed is gone.
    log.clear();
    const MachineClock::CatchUpId second = MachineClock::AddCatchUp(
        [&](uint64_t untilNs) { log.push_back("second to " + std::to_string(untilNs)); });
    MachineClock::RemoveCatchUp(id);
    MachineClock::Advance(100);
    EXPECT_EQ(log, (std::vector<std::string>{"second to 1200", "event at 1200", "second to 1270"}));
    MachineClock::RemoveCatchUp(second);
}

// A catch-up that hands work to a thread is done, that work included, before the drive returns.
TEST_F(MachineClockTest, ADriveWaitsForTheWorkACatchUpHandsToAThread)
{
    Worker worker;
    std::atomic<int> done{0};
    const MachineClock::CatchUpId id = MachineClock::AddCatchUp(
        [&](uint64_t)
        {
            worker.Post(
                [&]
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ++done;
                });
        });
    MachineClock::Advance(10);
    EXPECT_EQ(done.load(), 1);
    MachineClock::RemoveCatchUp(id);
}

// A blocking notice tells its own thread's first wait, once, and nothing once it is gone; another
// thread's waits never reach it.
TEST(MachineClockBlockingNotice, TellsItsThreadsFirstWaitOnce)
{
    int told = 0;
    {
        BlockingNotice notice([&] { ++told; });
        std::thread([] { MachineClock::Blocked(); }).join();
        EXPECT_FALSE(notice.Fired()) << "another thread's wait";
        MachineClock::Blocked();
        MachineClock::Blocked();
        EXPECT_TRUE(notice.Fired());
    }
    MachineClock::Blocked();
    EXPECT_EQ(told, 1);
}
