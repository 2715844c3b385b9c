#include "UI/Mutex.h"
#include "UI/Thread.h"

#include "CoreFoundation/CFRunLoop.h"

#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "support/BoundedWait.h"

using Zorbine::Mutex;
using Zorbine::Thread;

namespace
{
// A flag guarded by a Mutex that one side sets and the other waits for, without any time limit.
class Event
{
public:
    void Set()
    {
        fMutex.Lock("Event::Set");
        fSet = true;
        fMutex.SignalCondition();
        fMutex.Unlock();
    }
    void Wait()
    {
        fMutex.Lock("Event::Wait");
        while (!fSet)
        {
            fMutex.WaitForConditionEx(-1.0);
        }
        fMutex.Unlock();
    }
    bool IsSet()
    {
        fMutex.Lock("Event::IsSet");
        const bool set = fSet;
        fMutex.Unlock();
        return set;
    }

private:
    Mutex fMutex;
    bool fSet = false;
};

// Records where and how its body ran.
struct Recorder : Thread::RunHandler
{
    std::atomic<int> runs{0};
    pthread_t thread{};
    CFRunLoopRef runLoop = nullptr;
    int policy = -1;
    int nice = 0;
    Event ran;

    void DoStuff() override
    {
        thread = pthread_self();
        runLoop = CFRunLoopGetCurrent();
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        runs.fetch_add(1);
        ran.Set();
    }
};

// Whether this process may put a thread under the FIFO real-time policy at all.
bool RealTimePermitted()
{
    bool permitted = false;
    std::thread probe(
        [&]
        {
            sched_param parameters{};
            parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
            permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
        });
    probe.join();
    return permitted;
}
} // namespace

TEST(Thread, BodyRunsOnceOnItsOwnThreadAndRunLoopWithThePriority)
{
    const bool realTime = RealTimePermitted();
    struct Case
    {
        Thread::ThreadPriority priority;
        int policy;
        int nice;
    } const cases[] = {
        {Thread::kThreadPriorityLow, SCHED_OTHER, 19},
        {Thread::kThreadPriorityDefault, SCHED_OTHER, getpriority(PRIO_PROCESS, 0)},
        {Thread::kThreadPriorityRealTime, realTime ? SCHED_FIFO : SCHED_OTHER, getpriority(PRIO_PROCESS, 0)},
    };
    for (auto const& c : cases)
    {
        Recorder recorder;
        {
            Thread thread(&recorder, c.priority);
            recorder.ran.Wait();
        }
        EXPECT_EQ(recorder.runs.load(), 1) << c.priority;
        EXPECT_EQ(pthread_equal(recorder.thread, pthread_self()), 0) << c.priority;
        EXPECT_NE(recorder.runLoop, nullptr);
        EXPECT_NE(recorder.runLoop, CFRunLoopGetCurrent());
        EXPECT_EQ(recorder.policy, c.policy) << c.priority;
        EXPECT_EQ(recorder.nice, c.nice) << c.priority;
    }
}

TEST(Thread, ImmediateDestructionNeverLosesTheStop)
{
    // Destroying right after construction races the stop against the thread entering its run
    // loop; every one of these must still end.
    for (int i = 0; i < 200; ++i)
    {
        Recorder recorder;
        {
            Thread withBody(&recorder, Thread::kThreadPriorityDefault);
            Thread withoutBody(nullptr, Thread::kThreadPriorityDefault);
        }
        EXPECT_LE(recorder.runs.load(), 1);
    }
}

TEST(Thread, DestructionWaitsUntilALongBodyHasReturned)
{
    struct LongBody : Thread::RunHandler
    {
        Event entered, release;
        std::atomic<bool> finished{false};
        void DoStuff() override
        {
            entered.Set();
            release.Wait();
            finished = true;
        }
    } body;

    auto thread = std::make_unique<Thread>(&body, Thread::kThreadPriorityDefault);
    body.entered.Wait();
    std::thread releaser([&] { body.release.Set(); });
    thread.reset(); // must not return before the body has
    EXPECT_TRUE(body.finished.load());
    releaser.join();
}

TEST(Thread, RunLoopKeepsServingAfterTheBodyReturned)
{
    // The body schedules work on its own run loop; that work runs after the body has returned,
    // on the same thread, while the Thread object lives.
    struct Scheduler : Thread::RunHandler
    {
        Event done;
        pthread_t bodyThread{};
        pthread_t workThread{};
        CFRunLoopTimerRef work = nullptr;

        static void Work(CFRunLoopTimerRef, void* info)
        {
            auto* self = static_cast<Scheduler*>(info);
            self->workThread = pthread_self();
            self->done.Set();
        }
        void DoStuff() override
        {
            bodyThread = pthread_self();
            CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
            work = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0, 0, 0, Work, &context);
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), work, kCFRunLoopDefaultMode);
        }
    } body;
    {
        Thread thread(&body, Thread::kThreadPriorityDefault);
        body.done.Wait();
    }
    EXPECT_NE(pthread_equal(body.bodyThread, body.workThread), 0);
    CFRelease(body.work);
}

TEST(Thread, BodyThatThrowsEndsOnlyItsThread)
{
    struct Thrower : Thread::RunHandler
    {
        std::atomic<int> runs{0};
        Event ran;
        void DoStuff() override
        {
            runs.fetch_add(1);
            ran.Set();
            throw std::runtime_error("body failed");
        }
    } thrower;
    {
        Thread thread(&thrower, Thread::kThreadPriorityDefault);
        thrower.ran.Wait();
    }
    EXPECT_EQ(thrower.runs.load(), 1);

    Recorder after; // the framework goes on working
    {
        Thread thread(&after, Thread::kThreadPriorityDefault);
        after.ran.Wait();
    }
    EXPECT_EQ(after.runs.load(), 1);
}

// The run loop is known as soon as the constructor returns, and it is the thread's own: a source
// scheduled there runs on the thread.
TEST(Thread, RunLoopIsTheThreadsOwnFromConstruction)
{
    Thread thread(nullptr, Thread::kThreadPriorityDefault);
    CFRunLoopRef loop = thread.GetRunLoop();
    ASSERT_NE(loop, nullptr);
    EXPECT_NE(loop, CFRunLoopGetCurrent());
    struct Seen
    {
        std::atomic<CFRunLoopRef> loop{nullptr};
    } seen;
    CFRunLoopTimerContext context{0, &seen, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() - 1.0, 0, 0, 0,
        [](CFRunLoopTimerRef, void* info) { static_cast<Seen*>(info)->loop = CFRunLoopGetCurrent(); },
        &context);
    CFRunLoopAddTimer(loop, timer, kCFRunLoopCommonModes);
    CFRunLoopWakeUp(loop);
    testsupport::SpinUntil([&] { return seen.loop.load() != nullptr; }, testsupport::kGuardMs,
                           "the timer on the thread's run loop");
    EXPECT_EQ(seen.loop.load(), loop);
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
}
