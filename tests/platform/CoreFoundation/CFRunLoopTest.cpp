/*
 * Runs timers and sources on real run loops and checks the order of callouts, the result codes of
 * runs and the references left afterwards. A test passes a pointer to a stack struct through the
 * context's info field, the callout writes to it on the loop's thread, and the test reads it once
 * the run has returned. Tests on the same thread share that thread's single loop, so an item left
 * valid in the default mode would turn a later expected finished result into a time-out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CFTestUtil.h"
#include "support/BoundedWait.h"

namespace
{

struct Log
{
    std::vector<std::string> entries;
};

struct NamedTimer
{
    Log* log;
    std::string name;
    bool stopAfter = false;
};

// The name is logged before the stop is asked for, so the stopping timer appears in the log as
// well.
void RecordTimer(CFRunLoopTimerRef, void* info)
{
    auto* t = static_cast<NamedTimer*>(info);
    t->log->entries.push_back(t->name);
    if (t->stopAfter)
        CFRunLoopStop(CFRunLoopGetCurrent());
}

// Returns a reference the caller must release. The delay counts in seconds from now and may be
// negative; an interval of 0 makes a one-shot. The context has no retain or release callbacks, so
// t must outlive the timer's last firing.
CFRunLoopTimerRef MakeTimer(NamedTimer* t, double delay, double interval = 0)
{
    CFRunLoopTimerContext ctx = {0, t, nullptr, nullptr, nullptr};
    return CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + delay, interval, 0, 0, RecordTimer,
                                &ctx);
}

TEST(CFRunLoop, TimersFireInDateOrderAndOneShotsEnd)
{
    Log log;
    NamedTimer a{&log, "a"}, b{&log, "b"}, c{&log, "c"}, past{&log, "past"}, stop{&log, "stop", true};
    // Created out of date order: firing in order of adding would log a, b, c, past, stop. By date
    // it is past (-5 s), b (10 ms), c (20 ms), a (30 ms), stop (40 ms).
    CFHolder<CFRunLoopTimerRef> ta(MakeTimer(&a, 0.030));
    CFHolder<CFRunLoopTimerRef> tb(MakeTimer(&b, 0.010));
    CFHolder<CFRunLoopTimerRef> tc(MakeTimer(&c, 0.020));
    CFHolder<CFRunLoopTimerRef> tp(MakeTimer(&past, -5)); // a date in the past fires at once
    CFHolder<CFRunLoopTimerRef> ts(MakeTimer(&stop, 0.040));
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    for (CFRunLoopTimerRef t : {ta.get(), tb.get(), tc.get(), tp.get(), ts.get()})
        CFRunLoopAddTimer(rl, t, kCFRunLoopDefaultMode);
    EXPECT_TRUE(CFRunLoopContainsTimer(rl, ta, kCFRunLoopDefaultMode));

    CFRunLoopRun();
    EXPECT_EQ(log.entries, (std::vector<std::string>{"past", "b", "c", "a", "stop"}));
    for (CFRunLoopTimerRef t : {ta.get(), tb.get(), tc.get(), tp.get(), ts.get()})
    {
        EXPECT_FALSE(CFRunLoopTimerIsValid(t));
        EXPECT_FALSE(CFRunLoopContainsTimer(rl, t, kCFRunLoopDefaultMode));
        EXPECT_EQ(CFGetRetainCount(t), 1); // the loop let go of it
    }
}

struct Repeater
{
    int count = 0;
    int limit = 3;
};

// Invalidates the timer from inside its own callout. With limit 3 the count goes 1, 2, 3 and the
// third call ends the repetition, leaving the mode empty.
void RepeatCallout(CFRunLoopTimerRef timer, void* info)
{
    auto* r = static_cast<Repeater*>(info);
    if (++r->count == r->limit)
        CFRunLoopTimerInvalidate(timer);
}

TEST(CFRunLoop, RepeatingTimerUntilInvalidatedThenLoopFinishes)
{
    Repeater r;
    CFRunLoopTimerContext ctx = {0, &r, nullptr, nullptr, nullptr};
    CFHolder<CFRunLoopTimerRef> t(
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0.001, 0, 0, RepeatCallout, &ctx));
    EXPECT_TRUE(CFRunLoopTimerDoesRepeat(t));
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopCommonModes);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30, false), kCFRunLoopRunFinished);
    EXPECT_EQ(r.count, 3);
}

// The new date has to be set inside the callout, before the loop retires the one-shot. The second
// call sets no date, so the count stops at 2 and the loop runs out of work.
void RearmOnce(CFRunLoopTimerRef timer, void* info)
{
    int* fired = static_cast<int*>(info);
    if (++*fired == 1)
        CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent());
}

TEST(CFRunLoop, OneShotTimerRearmedInItsCalloutFiresAgain)
{
    int fired = 0;
    CFRunLoopTimerContext ctx = {0, &fired, nullptr, nullptr, nullptr};
    // Date 0 is the start of 2001, long past, so the timer is due as soon as the loop runs.
    CFHolder<CFRunLoopTimerRef> t(CFRunLoopTimerCreate(nullptr, 0, 0, 0, 0, RearmOnce, &ctx));
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30, false), kCFRunLoopRunFinished);
    EXPECT_EQ(fired, 2);
}

void StopCurrent(CFRunLoopTimerRef, void*)
{
    CFRunLoopStop(CFRunLoopGetCurrent());
}
void Nothing(CFRunLoopTimerRef, void*) {}

TEST(CFRunLoop, RunInModeReturnCodesAndModes)
{
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFStringRef privateMode = CFSTR("com.orvo.test.PrivateMode");

    // Nothing in the mode: finished at once.
    EXPECT_EQ(CFRunLoopRunInMode(privateMode, 10, false), kCFRunLoopRunFinished);

    // Something that never fires: the wait ends by time.
    CFHolder<CFRunLoopTimerRef> far(
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 1e6, 0, 0, 0, Nothing, nullptr));
    CFRunLoopAddTimer(rl, far, privateMode);
    EXPECT_EQ(CFRunLoopRunInMode(privateMode, 0.01, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(CFRunLoopRunInMode(privateMode, 0, false), kCFRunLoopRunTimedOut);

    // A timer in the private mode does not fire while the loop runs in the default mode.
    CFHolder<CFRunLoopTimerRef> stopper(CFRunLoopTimerCreate(nullptr, 0, 0, 0, 0, StopCurrent, nullptr));
    CFRunLoopAddTimer(rl, stopper, privateMode);
    CFHolder<CFRunLoopTimerRef> keepAlive(
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 1e6, 0, 0, 0, Nothing, nullptr));
    // Without a valid timer here the default mode would be empty and the run would report finished
    // instead of timing out.
    CFRunLoopAddTimer(rl, keepAlive, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunTimedOut);
    // Still valid means not fired, since a one-shot becomes invalid by firing.
    EXPECT_TRUE(CFRunLoopTimerIsValid(stopper));
    EXPECT_EQ(CFRunLoopRunInMode(privateMode, 10, false), kCFRunLoopRunStopped);
    EXPECT_FALSE(CFRunLoopTimerIsValid(stopper));

    // Common-mode items run in every common mode, including one added later.
    CFRunLoopAddCommonMode(rl, privateMode);
    CFHolder<CFRunLoopTimerRef> common(CFRunLoopTimerCreate(nullptr, 0, 0, 0, 0, StopCurrent, nullptr));
    CFRunLoopAddTimer(rl, common, kCFRunLoopCommonModes);
    EXPECT_TRUE(CFRunLoopContainsTimer(rl, common, privateMode));
    EXPECT_EQ(CFRunLoopRunInMode(privateMode, 10, false), kCFRunLoopRunStopped);

    // A stop asked for before the run is not lost.
    CFRunLoopStop(rl);
    // keepAlive still occupies the default mode, so a forgotten stop would show up as a time-out
    // after 10 seconds.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);

    CFRunLoopTimerInvalidate(far);
    CFRunLoopTimerInvalidate(keepAlive);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
}

struct Nested
{
    CFRunLoopRunResult innerResult = 0;
    std::string innerMode;
};

// Starts a second run from within the outer run's callout. The stop raised by StopCurrent ends the
// inner run, and the mode is read after that to show the outer mode has been restored.
void RunNested(CFRunLoopTimerRef, void* info)
{
    auto* n = static_cast<Nested*>(info);
    CFStringRef inner = CFSTR("com.orvo.test.Modal");
    CFRunLoopTimerRef stopper = CFRunLoopTimerCreate(nullptr, 0, 0, 0, 0, StopCurrent, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), stopper, inner);
    n->innerResult = CFRunLoopRunInMode(inner, 60, false);
    CFRelease(stopper);
    CFHolder<CFStringRef> mode(CFRunLoopCopyCurrentMode(CFRunLoopGetCurrent()));
    n->innerMode = Utf8(mode);
}

TEST(CFRunLoop, CalloutsMayRunTheLoopInAnotherModeNested)
{
    Nested n;
    CFRunLoopTimerContext ctx = {0, &n, nullptr, nullptr, nullptr};
    CFHolder<CFRunLoopTimerRef> outer(CFRunLoopTimerCreate(nullptr, 0, 0, 0, 0, RunNested, &ctx));
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), outer, kCFRunLoopDefaultMode);
    // Finished, not stopped: the inner run used up the stop, and the one-shot outer timer leaves
    // the default mode empty.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, false), kCFRunLoopRunFinished);
    EXPECT_EQ(n.innerResult, kCFRunLoopRunStopped);
    EXPECT_EQ(n.innerMode, "kCFRunLoopDefaultMode"); // back in the outer run's mode
    EXPECT_EQ(CFRunLoopCopyCurrentMode(CFRunLoopGetCurrent()), nullptr);
}

struct SourceState
{
    std::atomic<int> performed{0};
    std::thread::id performThread;
    int scheduled = 0;
    int cancelled = 0;
};

void Perform(void* info)
{
    auto* s = static_cast<SourceState*>(info);
    s->performThread = std::this_thread::get_id();
    s->performed++;
}
void Schedule(void* info, CFRunLoopRef, CFRunLoopMode)
{
    static_cast<SourceState*>(info)->scheduled++;
}
void Cancel(void* info, CFRunLoopRef, CFRunLoopMode)
{
    static_cast<SourceState*>(info)->cancelled++;
}

TEST(CFRunLoop, SourceSignalledFromAnotherThreadPerformsOnTheLoopThread)
{
    SourceState state;
    CFRunLoopSourceContext ctx = {};
    ctx.info = &state;
    ctx.perform = Perform;
    ctx.schedule = Schedule;
    ctx.cancel = Cancel;
    CFHolder<CFRunLoopSourceRef> source(CFRunLoopSourceCreate(nullptr, 0, &ctx));
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, source, kCFRunLoopDefaultMode);
    EXPECT_EQ(state.scheduled, 1);

    for (int round = 1; round <= 3; ++round)
    {
        std::thread signaller(
            [&]
            {
                // Signalling marks the source but does not wake a sleeping loop, hence the second
                // call. The signal goes first so that the woken loop finds it pending.
                CFRunLoopSourceSignal(source);
                CFRunLoopWakeUp(rl);
            });
        // Passing true returns after one handled source, so each round accounts for one signal,
        // whether it came before or during the wait.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);
        signaller.join();
        EXPECT_EQ(state.performed, round);
        EXPECT_EQ(state.performThread, std::this_thread::get_id());
    }

    // Unsignalled: nothing performs.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
    EXPECT_EQ(state.performed, 3);

    // Invalidating calls cancel and empties the mode, so the later signal has no effect and even a
    // limit of 0 gives finished.
    CFRunLoopSourceInvalidate(source);
    EXPECT_EQ(state.cancelled, 1);
    EXPECT_FALSE(CFRunLoopContainsSource(rl, source, kCFRunLoopDefaultMode));
    CFRunLoopSourceSignal(source);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunFinished);
    EXPECT_EQ(state.performed, 3);
}

TEST(CFRunLoop, EachThreadHasItsOwnLoopAndCanBeStoppedFromOutside)
{
    CFRunLoopRef mainLoop = CFRunLoopGetCurrent();
    EXPECT_EQ(mainLoop, CFRunLoopGetMain());
    std::atomic<CFRunLoopRef> workerLoop{nullptr};
    std::atomic<bool> returned{false};
    std::thread worker(
        [&]
        {
            CFRunLoopRef mine = CFRunLoopGetCurrent();
            EXPECT_NE(mine, CFRunLoopGetMain());
            EXPECT_EQ(mine, CFRunLoopGetCurrent());
            // Holds the worker's loop open; with no timer or source CFRunLoopRun would return at
            // once.
            CFRunLoopTimerRef keepAlive =
                CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 1e7, 1e7, 0, 0, Nothing, nullptr);
            CFRunLoopAddTimer(mine, keepAlive, kCFRunLoopCommonModes);
            CFRelease(keepAlive);
            // Published after the timer is in place. A stop that arrives before the worker enters
            // its run still counts, as the return-code test checks.
            workerLoop = mine;
            CFRunLoopRun();
            returned = true;
        });
    testsupport::SpinUntil([&] { return workerLoop.load() != nullptr; }, testsupport::kGuardMs,
                           "the worker's run loop");
    CFRunLoopStop(workerLoop);
    testsupport::JoinWithin(worker, testsupport::kGuardMs, "the worker's stopped run loop");
    EXPECT_TRUE(returned);
}

} // namespace

namespace
{

struct Relay
{
    std::atomic<int> pending{0}; // signals sent and not yet performed
    std::atomic<int> performed{0};
};

// Several signals may lead to a single call, so the whole pending count is taken at once: three
// increments before one call add 3. The atomic exchange keeps an increment from slipping between
// the read and the reset.
void RelayPerform(void* info)
{
    auto* r = static_cast<Relay*>(info);
    r->performed += r->pending.exchange(0);
}

TEST(CFRunLoop, SignalsFromManyThreadsAreNeverLost)
{
    Relay relay;
    CFRunLoopSourceContext ctx = {};
    ctx.info = &relay;
    ctx.perform = RelayPerform;
    CFHolder<CFRunLoopSourceRef> source(CFRunLoopSourceCreate(nullptr, 0, &ctx));
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, source, kCFRunLoopCommonModes);

    constexpr int kThreads = 4, kRounds = 100;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    // The count goes up before the signal. In the reverse order a call could find
                    // 0 and leave the increment waiting with no signal to follow.
                    relay.pending++;
                    CFRunLoopSourceSignal(source);
                    CFRunLoopWakeUp(rl);
                    if (i % 10 == 0)
                        std::this_thread::yield();
                }
            });
    // Every wait ends by a delivered signal; a lost wake-up would end it by the (long) time limit.
    while (relay.performed < kThreads * kRounds)
        ASSERT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);
    // The total can reach 400 while a sender has yet to send its last signal, because an earlier
    // call may have taken its count. Joining first keeps source and relay alive for it.
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(relay.performed, kThreads * kRounds);
    CFRunLoopRemoveSource(rl, source, kCFRunLoopCommonModes);
}

} // namespace
