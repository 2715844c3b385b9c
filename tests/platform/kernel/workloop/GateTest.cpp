/*
 * Tests the work loop's gate, a recursive lock held by one thread at a time, along with command
 * gates, sleeps and wake-ups keyed by an event's address, and the plain and spin locks. Tests
 * start threads with Launch and judge them by the notes they leave, which end in the virtual
 * milliseconds since kStart, as in "woke:0@0". Checks placed right after a Launch count on the new
 * thread having already run until it blocked or ended. On the virtual clock the expected times are
 * exact, while the two tests on the real clock check only results, bounds and counts.
 */
#include "WorkLoopFixture.h"

#include <algorithm>
#include <atomic>

#include "workloop/IOCommandGate.h"
#include "workloop/IOLib.h"
#include "workloop/IOLocks.h"

namespace
{

class GateTest : public WorkLoopTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the gate is built from fOwner and added to fLoop.
        WorkLoopTest::SetUp();
        fGate = IOCommandGate::commandGate(fOwner);
        ASSERT_NE(fGate, nullptr);
        ASSERT_EQ(fLoop->addEventSource(fGate), kIOReturnSuccess);
    }
    void TearDown() override
    {
        // Launched threads still use fGate and fLoop, so they must have ended before the gate is
        // removed and released. The base teardown comes last because fLoop is needed until then.
        JoinAll();
        fLoop->removeEventSource(fGate);
        fGate->release();
        WorkLoopTest::TearDown();
    }

    // A thread that closes the gate, sleeps on event and notes the result under name.
    void LaunchSleeper(const std::string& name, void* event, UInt32 interType = THREAD_UNINT)
    {
        // Captures by copy, since the thread goes on after this call has returned and name is only
        // a reference. Only the pointer in event is copied, so the caller's variable should stay
        // in scope until the sleeper has ended.
        Launch(
            [=, this]
            {
                fLoop->closeGate();
                IOReturn r = fGate->commandSleep(event, interType);
                // Noted before the gate is opened, so the order of the log is the order in which
                // the sleepers got the gate back.
                Note(name + ":" + std::to_string(r));
                fLoop->openGate();
            });
    }

    IOCommandGate* fGate = nullptr;
};

TEST_F(GateTest, RecursiveCloseKeepsOtherThreadsOutUntilOpenedAsOften)
{
    fLoop->closeGate();
    fLoop->closeGate();
    EXPECT_TRUE(fLoop->inGate());
    // Both flags start at the opposite of the expected value, so a thread that never ran could not
    // pass the checks.
    std::atomic<bool> otherTry{true};
    std::atomic<bool> otherInGate{false};
    Launch(
        [&]
        {
            EXPECT_FALSE(fLoop->inGate());
            otherTry = fLoop->tryCloseGate();
            // Blocks here, because the test thread holds the gate twice. The note below can only
            // appear after the second open.
            fLoop->closeGate();
            otherInGate = fLoop->inGate();
            Note("other");
            fLoop->openGate();
        });
    EXPECT_FALSE(otherTry);
    EXPECT_TRUE(Log().empty());

    // Takes the depth from 2 to 1, which must not let the other thread in.
    fLoop->openGate();
    MachineClock::WaitUntilQuiet();
    EXPECT_TRUE(Log().empty()) << "one open of two must keep the gate";
    EXPECT_TRUE(fLoop->inGate());

    fLoop->openGate();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(Log(), std::vector<std::string>{"other@0"});
    EXPECT_TRUE(otherInGate);
    EXPECT_FALSE(fLoop->inGate());
}

TEST_F(GateTest, CommandSleepGivesUpTheWholeGateAndRetakesItsDepth)
{
    int event = 0;
    std::atomic<int> depthOnWake{0};
    Launch(
        [&]
        {
            fLoop->closeGate();
            fLoop->closeGate();
            IOReturn r = fGate->commandSleep(&event, THREAD_UNINT);
            Note("woke:" + std::to_string(r));
            int depth = 0;
            // Counts how many opens it takes to leave the gate. Two closes before the sleep must
            // give 2 here; a sleep that retook the gate only once would give 1.
            while (fLoop->inGate())
            {
                fLoop->openGate();
                ++depth;
            }
            depthOnWake = depth;
        });
    // The sleeper holds nothing now.
    ASSERT_TRUE(fLoop->tryCloseGate());
    // Wakes the sleeper while this thread holds the gate. The sleep cannot return yet, because it
    // must first take the gate again, and that happens only after the open below.
    fGate->commandWakeup(&event);
    MachineClock::WaitUntilQuiet();
    EXPECT_TRUE(Log().empty()) << "a woken sleeper waits for the gate";
    fLoop->openGate();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(Log(), std::vector<std::string>{"woke:0@0"});
    EXPECT_EQ(depthOnWake, 2);
}

TEST_F(GateTest, WakeupWakesTheLongestSleeperOrAll)
{
    struct Case
    {
        bool oneThread;
        std::vector<std::string> woken;
    };
    const Case cases[] = {
        {true, {"s0:0@0"}},
        {false, {"s0:0@0", "s1:0@0", "s2:0@0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.oneThread);
        // Log() is compared as a whole, so notes of the previous case must not remain.
        fLog.clear();
        char event = 0;
        // A second address in the same loop shows that a wake-up reaches only the sleepers on its
        // own event: "other" is missing from both expected lists.
        char otherEvent = 0;
        LaunchSleeper("s0", &event);
        LaunchSleeper("s1", &event);
        LaunchSleeper("other", &otherEvent);
        LaunchSleeper("s2", &event);
        // With oneThread true only s0 wakes, as it went to sleep first; with false, s0, s1 and s2
        // all wake.
        fGate->commandWakeup(&event, c.oneThread);
        MachineClock::WaitUntilQuiet();
        // Woken together, they take the gate in any order.
        std::vector<std::string> woken = Log();
        std::sort(woken.begin(), woken.end());
        EXPECT_EQ(woken, c.woken);
        // Frees whoever is still asleep, which is s1, s2 and "other" in the first case and just
        // "other" in the second. Without this JoinAll would wait for sleepers that nobody wakes.
        // Both cases end with four notes.
        fGate->commandWakeup(&event, false);
        fGate->commandWakeup(&otherEvent, false);
        JoinAll();
        EXPECT_EQ(Log().size(), 4u);
    }
}

TEST_F(GateTest, SleepEndsByInterruptionOrDeadline)
{
    // One address for each sleep, so that ending one cannot end another.
    char interrupted = 0, timed = 0, early = 0, past = 0;
    std::atomic<IOReturn> pastResult{-1};
    LaunchSleeper("interrupted", &interrupted, THREAD_INTERRUPTIBLE);
    Launch(
        [&]
        {
            fLoop->closeGate();
            // The deadline is a point in time, not a duration. The three sleeps run one after the
            // other under a single close, as each returns with the gate held again.
            Note("timed:" + std::to_string(fGate->commandSleep(&timed, kStart + 5 * kMs, THREAD_UNINT)));
            Note("early:" + std::to_string(fGate->commandSleep(&early, kStart + 50 * kMs, THREAD_UNINT)));
            // The clock is already 8 ms past kStart when this is reached, so the sleep has to
            // report a timeout without any further advance.
            pastResult = fGate->commandSleep(&past, kStart, THREAD_UNINT);
            fLoop->openGate();
        });
    // Ends the sleep with THREAD_INTERRUPTED, which the note shows as 2. In the same way 1 stands
    // for a timeout and 0 for a normal wake-up.
    EXPECT_EQ(thread_wakeup_prim(&interrupted, false, THREAD_INTERRUPTED), KERN_SUCCESS);
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(Log(), std::vector<std::string>{"interrupted:2@0"});

    // At 4 ms the 5 ms deadline must not have passed; one more millisecond reaches it. Three more
    // bring the clock to 8 ms, far short of the 50 ms deadline, so the wake-up ends "early" with
    // 0.
    MachineClock::Advance(4 * kMs);
    EXPECT_EQ(Log().size(), 1u);
    MachineClock::Advance(1 * kMs);
    MachineClock::Advance(3 * kMs);
    fGate->commandWakeup(&early);
    JoinAll();
    EXPECT_EQ(Log(), (std::vector<std::string>{"interrupted:2@0", "timed:1@5", "early:0@8"}));
    EXPECT_EQ(pastResult, THREAD_TIMED_OUT);
    EXPECT_EQ(MachineClock::PendingEvents(), 0u) << "an ended sleep leaves no deadline behind";
    // The sleeper on this address ended long ago, so there is nobody to wake.
    EXPECT_EQ(thread_wakeup_prim(&interrupted, false, THREAD_AWAKENED), KERN_NOT_WAITING);
    // Without the gate there is nothing to give up.
    EXPECT_EQ(fGate->commandSleep(&interrupted, THREAD_UNINT), kIOReturnNotPermitted);
}

// On the real clock a sleep waits for its deadline by itself, with no event of the clock (whose
// runner would wake once for the deadline and once more to wake the sleeper); it ends by a wake-up
// or at its deadline, and a deadline beyond what the clock counts is no deadline at all.
TEST_F(GateTest, SleepOnTheRealClockWaitsForItsOwnDeadline)
{
    MachineClock::UseRealClock();
    char woken = 0, far = 0;
    std::atomic<IOReturn> wokenResult{-1}, farResult{-1};
    Launch(
        [&]
        {
            fLoop->closeGate();
            // Thirty seconds ahead, so that the wake-up below and not the deadline ends this
            // sleep.
            wokenResult = fGate->commandSleep(&woken, MachineClock::NowNs() + 30'000 * kMs, THREAD_UNINT);
            farResult = fGate->commandSleep(&far, UINT64_MAX - 1, THREAD_UNINT);
            fLoop->openGate();
        });
    EXPECT_EQ(MachineClock::PendingEvents(), 0u) << "a sleep on the real clock scheduled a clock event";
    EXPECT_EQ(thread_wakeup_prim(&woken, false, THREAD_AWAKENED), KERN_SUCCESS);
    // Lets the thread return from the first sleep and enter the second before the test goes on.
    MachineClock::WaitUntilQuiet();

    // This thread's own timed sleep ends at its deadline, not before; the farthest one meanwhile
    // sleeps on until it is woken.
    const uint64_t deadline = MachineClock::NowNs() + 20 * kMs;
    // The deadline above is read before the call, so a sleep that counts its 20 ms from its own
    // start cannot rightly end earlier than that.
    IOSleep(20);
    EXPECT_GE(MachineClock::NowNs(), deadline) << "a sleep timed out before its deadline";
    EXPECT_EQ(thread_wakeup_prim(&far, false, THREAD_AWAKENED), KERN_SUCCESS)
        << "a sleep with the farthest deadline ended before anyone woke it";
    JoinAll();
    EXPECT_EQ(wokenResult, THREAD_AWAKENED);
    EXPECT_EQ(farResult, THREAD_AWAKENED);
}

TEST_F(GateTest, ClearWaitInterruptsOnlyInterruptibleSleeps)
{
    // In the results 2 is THREAD_INTERRUPTED and 0 is THREAD_AWAKENED. An uninterruptible sleep
    // refuses clear_wait and has to end by an ordinary wake-up.
    struct Case
    {
        UInt32 interType;
        kern_return_t cleared;
        std::string result;
    };
    const Case cases[] = {
        {THREAD_INTERRUPTIBLE, KERN_SUCCESS, "s:2@0"},
        {THREAD_ABORTSAFE, KERN_SUCCESS, "s:2@0"},
        {THREAD_UNINT, KERN_NOT_WAITING, "s:0@0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.interType);
        fLog.clear();
        char event = 0;
        std::atomic<thread_t> sleeper{nullptr};
        Launch(
            [&]
            {
                // Stored before the sleep, so the test has the thread to pass to clear_wait as
                // soon as Launch returns.
                sleeper = current_thread();
                fLoop->closeGate();
                Note("s:" + std::to_string(fGate->commandSleep(&event, c.interType)));
                fLoop->openGate();
            });
        EXPECT_EQ(clear_wait(sleeper, THREAD_INTERRUPTED), c.cleared);
        MachineClock::WaitUntilQuiet();
        if (c.cleared != KERN_SUCCESS)
        {
            EXPECT_TRUE(Log().empty()) << "still asleep";
            fGate->commandWakeup(&event);
        }
        // The thread refers to event, sleeper and c, which belong to this round of the loop, so it
        // must end before the round does.
        JoinAll();
        EXPECT_EQ(Log(), std::vector<std::string>{c.result});
        // A running thread is not waiting, so there is nothing to clear.
        EXPECT_EQ(clear_wait(current_thread(), THREAD_INTERRUPTED), KERN_NOT_WAITING);
    }
}

// Adds its first two arguments as integers and returns the sum as the result, which shows that
// arguments and result pass through the gate: 2 and 3 give 5.
IOReturn AddArgs(OSObject*, void* a0, void* a1, void*, void*)
{
    return IOReturn(reinterpret_cast<intptr_t>(a0) + reinterpret_cast<intptr_t>(a1));
}

// Filled in by ProbeAction with what it sees while it runs, for the test to compare afterwards.
struct Probe
{
    IOWorkLoop* loop;
    bool inGate = false;
    bool onLoopThread = true;
    std::thread::id thread;
};

IOReturn ProbeAction(OSObject*, void* arg, void*, void*, void*)
{
    auto* p = static_cast<Probe*>(arg);
    p->inGate = p->loop->inGate();
    p->onLoopThread = p->loop->onThread();
    p->thread = std::this_thread::get_id();
    return kIOReturnSuccess;
}

TEST_F(GateTest, ActionsRunOnTheCallersThreadUnderTheGate)
{
    // inGate and onLoopThread start at the opposite of what is expected, so an action that never
    // ran would fail the checks.
    Probe p{fLoop, false, true, {}};
    EXPECT_EQ(fGate->runAction(ProbeAction, &p), kIOReturnSuccess);
    EXPECT_TRUE(p.inGate);
    EXPECT_FALSE(p.onLoopThread);
    EXPECT_EQ(p.thread, std::this_thread::get_id());
    EXPECT_FALSE(fLoop->inGate());

    Probe q{fLoop, false, true, {}};
    EXPECT_EQ(fLoop->runAction(ProbeAction, nullptr, &q), kIOReturnSuccess);
    EXPECT_TRUE(q.inGate);

    IOCommandGate* adder = IOCommandGate::commandGate(fOwner, AddArgs);
    // The gate belongs to no loop yet, so the command is refused and AddArgs does not run. The
    // same call gives 5 once the gate has been added.
    EXPECT_EQ(adder->runCommand(reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)),
              kIOReturnNotPermitted)
        << "not on a work loop";
    fLoop->addEventSource(adder);
    EXPECT_EQ(adder->runCommand(reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)), 5);
    // fGate was created without an action. Its runAction call above works because the action is
    // passed in with it.
    EXPECT_EQ(fGate->runCommand(), kIOReturnBadArgument) << "no action";
    adder->disable();
    // A disabled gate refuses the command at once; it does not wait to be enabled.
    EXPECT_EQ(adder->runCommand(), kIOReturnNotPermitted);
    adder->enable();

    // attemptCommand does not wait for a gate held elsewhere.
    fLoop->closeGate();
    // The test thread holds the gate, so this one gets kIOReturnCannotLock. The holder's own
    // attempt below enters recursively and returns 1 + 0 = 1.
    Launch([&] { EXPECT_EQ(adder->attemptCommand(), kIOReturnCannotLock); });
    JoinAll();
    EXPECT_EQ(adder->attemptCommand(reinterpret_cast<void*>(1)), 1) << "the holder itself gets in";
    fLoop->openGate();
    fLoop->removeEventSource(adder);
    adder->release();
}

TEST_F(GateTest, LockSleepReleasesTheLockAndWakesByEvent)
{
    IOLock* lock = IOLockAlloc();
    char event = 0;
    // Both rounds run the same sleeper; result only selects how the test ends the sleep.
    for (int result : {THREAD_AWAKENED, THREAD_INTERRUPTED})
    {
        Launch(
            [&, result]
            {
                IOLockLock(lock);
                int r = IOLockSleep(lock, &event, THREAD_INTERRUPTIBLE);
                // IOLockSleep returns with the lock taken again, so trying it must fail and the
                // note says "held". The single unlock below then matches the single lock above.
                Note("r" + std::to_string(r) + (IOLockTryLock(lock) ? " relocked" : " held"));
                IOLockUnlock(lock);
                (void)result;
            });
        // The sleeper gave the lock up.
        ASSERT_TRUE(IOLockTryLock(lock));
        // The lock is held during the wake-up, so the sleeper can return only after the unlock
        // below.
        if (result == THREAD_AWAKENED)
            IOLockWakeup(lock, &event, true);
        else
            thread_wakeup_prim(&event, true, THREAD_INTERRUPTED);
        IOLockUnlock(lock);
        JoinAll();
    }
    Launch(
        [&]
        {
            IOLockLock(lock);
            Note("deadline:" +
                 std::to_string(IOLockSleepDeadline(lock, &event, kStart + 7 * kMs, THREAD_UNINT)));
            IOLockUnlock(lock);
        });
    // Goes past the deadline, yet the note reads 7 and not 10, because the sleeper wakes when
    // virtual time reaches its deadline.
    MachineClock::Advance(10 * kMs);
    JoinAll();
    EXPECT_EQ(Log(), (std::vector<std::string>{"r0 held@0", "r2 held@0", "deadline:1@7"}));
    IOLockFree(lock);

    IOSimpleLock* spin = IOSimpleLockAlloc();
    IOInterruptState s = IOSimpleLockLockDisableInterrupt(spin);
    // The spin lock is not recursive: even its holder cannot take it again until it is unlocked.
    EXPECT_FALSE(IOSimpleLockTryLock(spin));
    IOSimpleLockUnlockEnableInterrupt(spin, s);
    EXPECT_TRUE(IOSimpleLockTryLock(spin));
    IOSimpleLockUnlock(spin);
    IOSimpleLockFree(spin);
}

TEST_F(GateTest, AClosedGateGoesToItsWaitersOneAtATimeInTheOrderTheyCame)
{
    // Holding the gate makes the three threads queue up in the order of their launch.
    fLoop->closeGate();
    for (const char* name : {"first", "second", "third"})
        Launch(
            [=, this]
            {
                fLoop->closeGate();
                Note(name);
                fLoop->openGate();
            });
    EXPECT_TRUE(Log().empty());
    // One open is enough for all three, as each waiter opens the gate after its note and so passes
    // it on to the next.
    fLoop->openGate();
    JoinAll();
    EXPECT_EQ(Log(), (std::vector<std::string>{"first@0", "second@0", "third@0"}));
}

// On the real clock a thread that finds a lock held first spins for it: the lock must still be
// held by one thread at a time, however the spinners and the sleepers meet.
TEST(KernLockOnTheRealClock, ThreadsThatSpinOrSleepForALockHoldItOneAtATime)
{
    MachineClock::UseRealClock();
    IOLock* lock = IOLockAlloc();
    constexpr int kThreads = 4, kRounds = 20000;
    // counter and inside are plain variables, so only the lock keeps the threads' changes apart.
    // If two threads held it together, inside could reach 2 or an increment could be lost; the
    // expected total is 4 * 20000 = 80000.
    long counter = 0;
    int inside = 0;
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    IOLockLock(lock);
                    if (++inside != 1)
                        overlaps++;
                    counter = counter + 1;
                    --inside;
                    IOLockUnlock(lock);
                }
            });
    for (std::thread& t : threads)
        testsupport::JoinWithin(t, testsupport::kGuardMs, "a thread taking the lock");
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, long(kThreads) * kRounds);
    IOLockFree(lock);
}

} // namespace
