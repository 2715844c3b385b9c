/*
 * Tests timer event sources, sleeps, time conversions and logging, mostly on a virtual clock. A
 * timer that comes due runs its action on the loop's thread with the gate closed, and the
 * fixture's action notes the timer's name, so the log shows both order and time. Advancing the
 * clock drives timers and sleeping threads alike. The tests on the real clock have no exact times
 * to compare and check lower bounds and generous limits instead. Several actions are plain
 * functions or lambdas without captures, so they reach their test's data through statics.
 */
#include "WorkLoopFixture.h"

#include <atomic>
#include <map>

#include "workloop/IOCommandGate.h"
#include "workloop/IOLib.h"
#include "workloop/IOLocks.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/MachTime.h"

namespace
{

// Owner of named timers: each action notes the timer's name and where it ran.
class TimerTest : public WorkLoopTest
{
protected:
    void TearDown() override
    {
        // Timers leave the loop before they are released, and both happen before the base
        // teardown. A test may have removed a timer already, as the rearming test does, so it is
        // then removed a second time here.
        for (auto& [name, timer] : fTimers)
        {
            fLoop->removeEventSource(timer);
            timer->release();
        }
        WorkLoopTest::TearDown();
    }

    // Creates a timer, adds it to the loop and keeps it until TearDown, so callers must not
    // release the pointer they get. Names must be unique within a test: a second timer of the same
    // name would replace the first in fTimers, and the first would never be removed or released.
    IOTimerEventSource* AddTimer(const std::string& name, IOTimerEventSource::Action action = Fired)
    {
        IOTimerEventSource* t = IOTimerEventSource::timerEventSource(fOwner, action);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(fLoop->addEventSource(t), kIOReturnSuccess);
        fTimers[name] = t;
        fNames[t] = name;
        sCurrent = this;
        return t;
    }

    static void Fired(OSObject*, IOTimerEventSource* sender)
    {
        TimerTest* self = sCurrent;
        // An action on the wrong thread or outside the gate adds an extra note, which makes the
        // comparison of the log fail.
        if (!self->fLoop->onThread() || !self->fLoop->inGate())
            self->Note("off-loop");
        self->Note(self->fNames[sender]);
        // Timers without an entry read as 0 and fire once. With a count of 2, "periodic" fires at
        // 12 ms and re-arms itself twice for 5 ms, giving 17 and 22.
        if (self->fRepeats[sender] > 0)
        {
            --self->fRepeats[sender];
            sender->setTimeoutMS(5);
        }
    }

    // Fired is static and its owner argument is not the fixture, so it finds the running test
    // through this pointer, which AddTimer sets.
    static TimerTest* sCurrent;
    std::map<std::string, IOTimerEventSource*> fTimers;
    std::map<IOTimerEventSource*, std::string> fNames;
    std::map<IOTimerEventSource*, int> fRepeats;
};

TimerTest* TimerTest::sCurrent = nullptr;

TEST_F(TimerTest, TimersAndSleepsWakeInVirtualTimeOrder)
{
    AddTimer("a")->setTimeoutMS(30);
    AddTimer("b")->setTimeoutMS(10);
    AddTimer("c")->wakeAtTime(kStart + 20 * kMs);
    AddTimer("d")->setTimeoutUS(20'000); // same time as c, armed later: runs after it
    // The repeat count is stored before the timer is armed, so the first action already finds it.
    fRepeats[AddTimer("periodic")] = 2;
    fTimers["periodic"]->setTimeout(12, kMillisecondScale);
    // The longer sleep starts first, so the log can only come out right if wake-ups follow time
    // and not the order of launch.
    for (unsigned ms : {25u, 15u})
        Launch(
            [this, ms]
            {
                IOSleep(ms);
                Note("sleep" + std::to_string(ms));
            });

    // One millisecond short of the earliest timer, so nothing may have run.
    MachineClock::Advance(9 * kMs);
    EXPECT_TRUE(Log().empty());
    // A single step past every deadline. Each action still sees the time it was due, as in "b@10",
    // while the clock itself ends at 9 + 100 = 109 ms.
    MachineClock::Advance(100 * kMs);
    EXPECT_EQ(Log(), (std::vector<std::string>{"b@10", "periodic@12", "sleep15@15", "periodic@17", "c@20",
                                               "d@20", "periodic@22", "sleep25@25", "a@30"}));
    EXPECT_EQ(MachineClock::NowNs(), kStart + 109 * kMs);
}

TEST_F(TimerTest, RearmingReplacesAndCancellingOrDisablingStopsTheAction)
{
    IOTimerEventSource* rearmed = AddTimer("rearmed");
    rearmed->setTimeoutMS(10);
    // Replaces the 10 ms timeout, so there is one action at 20 ms and none at 10.
    rearmed->setTimeoutMS(20);
    AddTimer("cancelled")->setTimeoutMS(10);
    fTimers["cancelled"]->cancelTimeout();
    IOTimerEventSource* disabled = AddTimer("disabled");
    disabled->setTimeoutMS(10);
    // The 10 ms timeout passes while the timer is disabled and is not made up for later. Once
    // enabled, it is armed at 15 ms for 1 ms and fires at 16.
    disabled->disable();
    IOTimerEventSource* removed = AddTimer("removed");
    removed->setTimeoutMS(10);
    fLoop->removeEventSource(removed);

    MachineClock::Advance(15 * kMs);
    disabled->enable();
    disabled->setTimeoutMS(1);
    MachineClock::Advance(15 * kMs);
    EXPECT_EQ(Log(), (std::vector<std::string>{"disabled@16", "rearmed@20"}));
    // Cancelled, replaced and removed timers must leave nothing scheduled on the clock.
    EXPECT_EQ(MachineClock::PendingEvents(), 0u);

    IOTimerEventSource* orphan = IOTimerEventSource::timerEventSource(fOwner);
    EXPECT_EQ(orphan->setTimeoutMS(1), kIOReturnNoResources) << "no action";
    orphan->release();
}

TEST_F(TimerTest, CancelAfterFiringButBeforeTheActionRanStopsIt)
{
    IOTimerEventSource* t = AddTimer("late");
    t->setTimeoutMS(5);
    // Keeps the loop's thread from running the action, which opens the gap between a timer coming
    // due and its action.
    fLoop->closeGate();
    MachineClock::Advance(10 * kMs); // fired; the loop waits for the gate
    EXPECT_TRUE(Log().empty());
    // The timeout has already passed, so the cancel must also withdraw an action that is waiting
    // for the gate.
    t->cancelTimeout();
    fLoop->openGate();
    MachineClock::WaitUntilQuiet();
    EXPECT_TRUE(Log().empty());

    // Re-armed instead of cancelled: only the new time counts.
    t->setTimeoutMS(5);
    fLoop->closeGate();
    MachineClock::Advance(10 * kMs);
    // The clock stands at 20 ms and the timeout of 15 ms has passed without its action having run.
    // Arming again drops that one and sets 25 ms, so opening the gate must add no note.
    t->setTimeoutMS(5);
    fLoop->openGate();
    MachineClock::WaitUntilQuiet();
    EXPECT_TRUE(Log().empty());
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(Log(), std::vector<std::string>{"late@25"});
}

TEST_F(TimerTest, AutoAdvanceLetsTheTestThreadSleep)
{
    AddTimer("t")->setTimeoutMS(20);
    IOCommandGate* gate = IOCommandGate::commandGate(fOwner);
    fLoop->addEventSource(gate);
    {
        // The test thread is about to sleep and cannot call Advance meanwhile. While this object
        // lives the clock moves on by itself, from one due time to the next.
        MachineClock::AutoAdvance autoAdvance;
        IOSleep(50);
        Note("slept");
        fLoop->closeGate();
        char event;
        // The clock stands at 50 ms after the sleep and nobody wakes this event, so the sleep
        // times out at 57.
        IOReturn r = gate->commandSleep(&event, mach_absolute_time() + 7 * kMs, THREAD_UNINT);
        fLoop->openGate();
        Note("timed:" + std::to_string(r));
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{"t@20", "slept@50", "timed:1@57"}));
    fLoop->removeEventSource(gate);
    gate->release();
}

TEST(TimerRealClock, TimerFiresOnTheRealClock)
{
    MachineClock::UseRealClock();
    struct Shared
    {
        IOLock* lock = IOLockAlloc();
        bool fired = false;
        uint64_t firedAt = 0;
    } shared;
    OSObject* owner = new OSObject;
    IOWorkLoop* loop = IOWorkLoop::workLoop();
    // The action is a lambda without captures, so it reaches the local struct through this static
    // pointer.
    static Shared* sShared;
    sShared = &shared;
    IOTimerEventSource* t =
        IOTimerEventSource::timerEventSource(owner,
                                             [](OSObject*, IOTimerEventSource*)
                                             {
                                                 IOLockLock(sShared->lock);
                                                 sShared->fired = true;
                                                 sShared->firedAt = mach_absolute_time();
                                                 // The flag is set and the wake-up sent under the
                                                 // lock, so neither can fall between the waiter's
                                                 // check of fired and its going to sleep.
                                                 IOLockWakeup(sShared->lock, &sShared->fired, false);
                                                 IOLockUnlock(sShared->lock);
                                             });
    loop->addEventSource(t);
    // Read before the timer is armed, so the timer cannot rightly fire earlier than 2 ms after
    // this time.
    uint64_t armedAt = mach_absolute_time();
    t->setTimeoutMS(2);
    // Waits at most 10 s for the 2 ms timer.
    const AbsoluteTime giveUp = armedAt + 10'000ull * 1'000'000;
    IOLockLock(shared.lock);
    // Checks the flag again after each wake-up and goes back to sleep if it is not set. The time
    // limit ends the loop if the timer never fires.
    while (!shared.fired && mach_absolute_time() < giveUp)
        IOLockSleepDeadline(shared.lock, &shared.fired, giveUp, THREAD_UNINT);
    const bool fired = shared.fired;
    IOLockUnlock(shared.lock);
    EXPECT_TRUE(fired) << "the 2 ms timer fired within 10 s";
    if (fired)
    {
        EXPECT_GE(shared.firedAt, armedAt + 2 * 1'000'000);
    }
    // The timer leaves the loop before anything is released, and the lock goes last because the
    // action uses it.
    loop->removeEventSource(t);
    t->release();
    loop->release();
    owner->release();
    IOLockFree(shared.lock);
}

// On the real clock a loop waits for its timers itself: a timer armed from another thread for a
// time before the one the loop waits for must still fire at its own time, and the clock's
// catch-ups run up to a timer's time before its action (as before any event of the clock),
// although no event of the clock is due.
TEST(TimerRealClock, TheLoopWaitsForItsEarliestTimerAndCatchesTheClockUpFirst)
{
    MachineClock::UseRealClock();
    static std::atomic<uint64_t> sCaughtUpTo{0};
    static std::atomic<uint64_t> sCaughtUpBeforeAction{0};
    static std::atomic<int> sEarlyFired{0}, sLateFired{0};
    sCaughtUpTo = 0;
    const MachineClock::CatchUpId catchUp = MachineClock::AddCatchUp(
        [](uint64_t untilNs)
        {
            // Keeps the furthest time that any catch-up was asked to reach.
            if (untilNs > sCaughtUpTo)
                sCaughtUpTo = untilNs;
        });
    OSObject* owner = new OSObject;
    IOWorkLoop* loop = IOWorkLoop::workLoop();
    ASSERT_NE(loop, nullptr);
    IOTimerEventSource* late =
        IOTimerEventSource::timerEventSource(owner, [](OSObject*, IOTimerEventSource*) { sLateFired++; });
    IOTimerEventSource* early = IOTimerEventSource::timerEventSource(owner,
                                                                     [](OSObject*, IOTimerEventSource*)
                                                                     {
                                                                         // Stored before the counter goes up, so when the
                                                                         // test sees the new count it also sees the value
                                                                         // that belongs to that round.
                                                                         sCaughtUpBeforeAction =
                                                                             sCaughtUpTo.load();
                                                                         sEarlyFired++;
                                                                     });
    for (IOTimerEventSource* t : {late, early})
        ASSERT_EQ(loop->addEventSource(t), kIOReturnSuccess);

    // The loop waits for the late timer (beyond the test's guard), then for the early one.
    late->setTimeoutMS(120'000);
    // After the first round the loop is back to waiting for the late timer, so the second shows
    // that an earlier one can cut that wait short again.
    for (int round = 1; round <= 2; ++round)
    {
        const uint64_t earlyAt = mach_absolute_time() + 2'000'000;
        early->wakeAtTime(earlyAt);
        testsupport::SpinUntil([round] { return sEarlyFired.load() == round; }, testsupport::kGuardMs,
                               "the early timer armed while the loop waited for a later one");
        EXPECT_GE(sCaughtUpBeforeAction.load(), earlyAt) << "the clock catches up to the timer's time first";
    }
    // The late timer is set two minutes ahead, so it must not have fired along with the early one.
    EXPECT_EQ(sLateFired.load(), 0);
    for (IOTimerEventSource* t : {late, early})
    {
        loop->removeEventSource(t);
        t->release();
    }
    loop->release();
    owner->release();
    MachineClock::RemoveCatchUp(catchUp);
}

TEST(MachTime, ConversionsUseNanosecondUnits)
{
    MachineClock::UseVirtualClock(5'000);
    struct Case
    {
        uint32_t interval;
        uint32_t scale;
        uint64_t abs;
    };
    // The last case is the largest 32-bit interval in seconds. Its product, about 4.29e18, fits in
    // 64 bits but would overflow if multiplied in 32.
    const Case cases[] = {
        {0, kSecondScale, 0},
        {400, kMicrosecondScale, 400'000},
        {5000, kMillisecondScale, 5'000'000'000},
        {4'294'967'295u, kSecondScale, 4'294'967'295ull * 1'000'000'000ull},
    };
    for (const Case& c : cases)
    {
        // Outputs start at 1, so a call that leaves its output alone fails even in the case that
        // expects 0.
        uint64_t abs = 1, ns = 1, deadline = 1;
        clock_interval_to_absolutetime_interval(c.interval, c.scale, &abs);
        EXPECT_EQ(abs, c.abs);
        absolutetime_to_nanoseconds(abs, &ns);
        EXPECT_EQ(ns, c.abs);
        nanoseconds_to_absolutetime(ns, &abs);
        EXPECT_EQ(abs, c.abs);
        clock_interval_to_deadline(c.interval, c.scale, &deadline);
        // Deadlines count from the current time of 5'000 ns, so 400 microseconds give 405'000.
        EXPECT_EQ(deadline, 5'000 + c.abs);
    }
    uint64_t up = 0;
    clock_get_uptime(&up);
    EXPECT_EQ(up, 5'000u);
    EXPECT_EQ(mach_absolute_time(), 5'000u);
    uint64_t far = 0;
    // Added to the current 5'000, this interval would wrap around to 4'998; the result must stay
    // at the maximum instead.
    clock_absolutetime_interval_to_deadline(UINT64_MAX - 1, &far);
    EXPECT_EQ(far, UINT64_MAX) << "deadlines saturate instead of wrapping into the past";
    MachineClock::UseRealClock();
}

// Global because the log handler below is a lambda without captures.
std::vector<std::string> gLogged;

TEST(KernLog, IOLogFormatsOneMessagePerCall)
{
    IOLogSetHandler([](const char* m) { gLogged.push_back(m); });
    IOLog("%s %d 0x%08x\n", "rate", 48000, 0xE00002D6);
    IOLog("%s", std::string(2000, 'x').c_str());
    // Takes the handler away, so that later log calls no longer add to gLogged.
    IOLogSetHandler(nullptr);
    ASSERT_EQ(gLogged.size(), 2u);
    EXPECT_EQ(gLogged[0], "rate 48000 0xe00002d6\n");
    EXPECT_EQ(gLogged[1], std::string(1023, 'x')) << "long messages are cut, not overrun";
}

} // namespace
