// The one clock of the kernel stand-in and the simulated hardware.
//
// Programs run on the real clock (the monotonic uptime of the machine). Tests select the virtual
// clock at start-up: time then stands still until the test moves it with Advance or RunUntil, and
// everything that waits for a time (timers, sleeps with a deadline, simulated hardware events) is
// an event of this clock's scheduler. Due events run one at a time in time order (equal times in
// the order they were scheduled); after each event, and before time moves on, the clock waits
// until every thread the event woke has finished its work and is waiting again, so timing in tests
// is deterministic.
//
// For that the clock counts runnable threads: a thread counts from the moment another thread (or
// an event) wakes it through one of the stand-in's waits until it waits again or ends. Threads that
// nobody woke, such as a test's main thread, are not counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

class MachineClock
{
public:
    using EventId = uint64_t;
    using Action = std::function<void()>;

    // Process-wide selection of the clock. Switch only while nothing is scheduled.
    static void UseRealClock();
    static void UseVirtualClock(uint64_t startNs = 0);
    static bool IsVirtual();

    // Current time in nanoseconds (the host's uptime on the real clock).
    static uint64_t NowNs();
    // The time a thread sees that reads a clock over and over while it spins. On the real clock
    // it is NowNs(). The virtual clock stands still while a thread spins, so there each call moves
    // the calling thread's view on by kPollStepNs past the virtual now (starting again from the
    // virtual now once that has moved), as real time would pass between two reads.
    static constexpr uint64_t kPollStepNs = 100;
    static uint64_t PollNowNs();

    // Runs action once the clock reaches whenNs (at once on the next run when that is already
    // past). Actions must not block; they typically wake a thread or signal a work loop. An id is
    // never 0.
    static EventId Schedule(uint64_t whenNs, Action action);
    static EventId ScheduleAfter(uint64_t delayNs, Action action);
    // Removes a scheduled event. When its action is running right now on another thread, waits
    // until it has finished. True when the event was removed before it ran.
    static bool Cancel(EventId id);
    static std::size_t PendingEvents();

    // Catch-up work: a simulation that runs its periodic work in batches (fewer wake-ups) keeps
    // its timing exact for everything else on the clock by catching up before it is observed.
    // Each catch-up action runs before every event's action, with the event's time, and when
    // Advance or RunUntil ends, with the new time (on the thread that runs them); it is expected
    // to do at once whatever work of its own falls due by that time (never later work, so that
    // events keep their time order on a late real clock). Actions must not block and must not add
    // or remove catch-ups.
    using CatchUpId = uint64_t;
    using CatchUpAction = std::function<void(uint64_t untilNs)>;
    static CatchUpId AddCatchUp(CatchUpAction action);
    // When the action is running right now on another thread, waits until it has finished.
    static void RemoveCatchUp(CatchUpId id);
    // Runs every catch-up action with untilNs, as before an event of that time. For a thread that
    // waits on the real clock for a time of its own rather than through an event (a work loop
    // waiting for its timers), before it acts on that time.
    static void CatchUp(uint64_t untilNs);
    // Time of the earliest scheduled event; false when there is none.
    static bool NextEventTime(uint64_t* whenNs);

    // Virtual clock: run every event due up to now + ns (or whenNs), then set the time to it.
    // Each event runs to completion, including the work it hands to other threads, before time
    // moves on. Calls from several threads are serialised. On the real clock these only wait
    // until the threads are quiet.
    static void Advance(uint64_t ns);
    static void RunUntil(uint64_t whenNs);
    // Waits until no counted thread is runnable.
    static void WaitUntilQuiet();

    // While an AutoAdvance object lives, a helper thread moves the virtual clock to the next
    // event whenever all counted threads are waiting. The thread that makes it counts as
    // runnable for its lifetime, so time moves only while it waits through the stand-in's
    // primitives (for example in IOSleep). Meant for tests that call code which sleeps.
    class AutoAdvance
    {
    public:
        AutoAdvance();
        ~AutoAdvance();
        AutoAdvance(const AutoAdvance&) = delete;
        AutoAdvance& operator=(const AutoAdvance&) = delete;
    };

    // Starts a thread that counts as runnable from its first instruction, so that a following
    // Advance or WaitUntilQuiet waits until body has finished or waits in the stand-in.
    static std::thread StartThread(std::function<void()> body);

    // A call into the stand-in from a program's own thread (a library's message thread, say),
    // which the clock does not count and which goes back to waits of its own afterwards. A
    // wake-up inside the call counts the thread while the call goes on; once it returns, the
    // thread counts as it did before the call, or nothing would be quiet again. A thread that
    // counted already (a test's thread under AutoAdvance) is left as it is.
    class ProgramCall
    {
    public:
        ProgramCall();
        ~ProgramCall();
        ProgramCall(const ProgramCall&) = delete;
        ProgramCall& operator=(const ProgramCall&) = delete;

    private:
        bool fCountedBefore;
    };

    // Per-thread record of the runnable count. Waits of the kernel stand-in call Blocked() for
    // the waiting thread before it waits, and wakers call MarkRunnable() for the thread they wake
    // (both under the lock that guards the wait, so a wake-up is never counted before the wait).
    // A waker counts a thread only when it ends the very wait that thread is in.
    struct Thread;
    static Thread* CurrentThread();
    static void MarkRunnable(Thread* thread);
    static void Blocked();
    static int RunnableThreads();
};
