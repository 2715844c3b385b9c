#include "UI/AbsoluteTime.h"
#include "UI/Timer.h"

#include "CoreFoundation/CFRunLoop.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <vector>

using Zorbine::GetAbsoluteTime;
using Zorbine::Timer;

namespace
{
// Turns the main run loop until `done` holds. The bound only keeps a broken timer from hanging
// the test; nothing is asserted about how long it took.
bool RunMainLoopUntil(std::function<bool()> const& done, double boundSeconds = 20.0)
{
    const double giveUp = GetAbsoluteTime() + boundSeconds;
    while (!done())
    {
        if (GetAbsoluteTime() > giveUp)
        {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

// Turns the main run loop until a one-shot marker timer, due after `seconds`, has fired: every
// timer due before it has had its chance to fire.
void RunMainLoopPast(double seconds)
{
    bool fired = false;
    CFRunLoopTimerContext context{0, &fired, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef marker = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent() + seconds, 0, 0, 0,
        [](CFRunLoopTimerRef, void* info) { *static_cast<bool*>(info) = true; }, &context);
    CFRunLoopAddTimer(CFRunLoopGetMain(), marker, kCFRunLoopCommonModes);
    ASSERT_TRUE(RunMainLoopUntil([&] { return fired; }));
    CFRelease(marker);
}

class CountingTimer : public Timer
{
public:
    std::vector<double> firings;
    std::vector<bool> onMainThread;
    bool throwEachTime = false;
    int stopAfter = 0; // stops itself after this many firings when above 0

    static pthread_t sMainThread;

    void DoTimerCallback() override
    {
        firings.push_back(GetAbsoluteTime());
        onMainThread.push_back(pthread_equal(pthread_self(), sMainThread) != 0);
        if (stopAfter > 0 && static_cast<int>(firings.size()) == stopAfter)
        {
            Stop();
        }
        if (throwEachTime)
        {
            throw std::runtime_error("callback failed");
        }
    }
};
pthread_t CountingTimer::sMainThread = pthread_self();

class TimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CountingTimer::sMainThread = pthread_self();
        ASSERT_EQ(CFRunLoopGetMain(), CFRunLoopGetCurrent()) << "tests run on the main thread";
    }
};
} // namespace

TEST_F(TimerTest, FiresEveryIntervalOnTheMainThreadUntilStopped)
{
    CountingTimer timer;
    timer.stopAfter = 3;
    timer.SetInterval(0.02);
    const double started = GetAbsoluteTime();
    timer.Start(true);
    ASSERT_TRUE(RunMainLoopUntil([&] { return timer.firings.size() == 3; }));
    RunMainLoopPast(0.1); // stopped: no further firing
    ASSERT_EQ(timer.firings.size(), 3u);
    EXPECT_EQ(timer.onMainThread, std::vector<bool>(3, true));
    // Never early: the first firing comes one interval after Start (with room for clock rounding).
    EXPECT_GE(timer.firings[0], started + 0.02 - 0.002);
    EXPECT_LE(timer.firings[0], timer.firings[1]);
    EXPECT_LE(timer.firings[1], timer.firings[2]);
}

TEST_F(TimerTest, StartTwiceThenStopOnceLeavesNothingFiring)
{
    CountingTimer timer;
    timer.SetInterval(0.01);
    timer.Start(true);
    timer.Start(false);
    timer.Stop();
    RunMainLoopPast(0.1);
    EXPECT_TRUE(timer.firings.empty());
}

TEST_F(TimerTest, IntervalTakesEffectOnlyOnStartOrWhileRunning)
{
    CountingTimer timer;
    timer.SetInterval(0.01); // stopped: nothing is installed
    RunMainLoopPast(0.1);
    EXPECT_TRUE(timer.firings.empty());

    timer.SetInterval(1000.0);
    timer.Start(true);
    timer.SetInterval(0.01); // running: re-installed with the new interval
    ASSERT_TRUE(RunMainLoopUntil([&] { return timer.firings.size() >= 2; }));
    timer.Stop();
}

TEST_F(TimerTest, ThrowingCallbackKeepsTheTimerRunning)
{
    CountingTimer timer;
    timer.throwEachTime = true;
    timer.SetInterval(0.01);
    timer.Start(true);
    ASSERT_TRUE(RunMainLoopUntil([&] { return timer.firings.size() >= 3; }));
    timer.Stop();
}

TEST_F(TimerTest, ApplicationQuitStopsTimersForGood)
{
    CountingTimer running, stopped;
    running.SetInterval(0.01);
    running.Start(true);
    ASSERT_TRUE(RunMainLoopUntil([&] { return !running.firings.empty(); }));

    Timer::ApplicationQuit();
    const size_t firedBeforeQuit = running.firings.size();
    running.Start(true); // dead: no effect
    stopped.SetInterval(0.01);
    stopped.Start(true); // quit while stopped: dead too
    RunMainLoopPast(0.1);
    EXPECT_EQ(running.firings.size(), firedBeforeQuit);
    EXPECT_TRUE(stopped.firings.empty());

    CountingTimer later; // a timer made afterwards hears no past quit
    later.SetInterval(0.01);
    later.stopAfter = 1;
    later.Start(true);
    ASSERT_TRUE(RunMainLoopUntil([&] { return later.firings.size() == 1; }));
}

TEST_F(TimerTest, CallbackMayDestroyItsOwnTimer)
{
    struct SelfDestroying : Timer
    {
        int* fired;
        std::unique_ptr<Timer>* self;
        void DoTimerCallback() override
        {
            ++*fired;
            self->reset();
        }
    };
    int fired = 0;
    std::unique_ptr<Timer> timer;
    auto* raw = new SelfDestroying;
    raw->fired = &fired;
    raw->self = &timer;
    timer.reset(raw);
    timer->SetInterval(0.01);
    timer->Start(true);
    ASSERT_TRUE(RunMainLoopUntil([&] { return timer == nullptr; }));
    RunMainLoopPast(0.05);
    EXPECT_EQ(fired, 1);
}

TEST(AbsoluteTime, CountsSecondsSince2001)
{
    // 1 January 2026 00:00 GMT is 788,918,400 seconds after 1 January 2001.
    const double now = GetAbsoluteTime();
    EXPECT_GT(now, 788918400.0);
    EXPECT_LE(now, GetAbsoluteTime());
}
