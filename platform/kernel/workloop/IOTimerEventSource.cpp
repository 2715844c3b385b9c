/*
 * Holds at most one pending time per timer and turns its expiry into work for the loop. wakeAtTime
 * arms a clock event or a deadline on the loop; either one ends in Fired, which marks the timer
 * due and signals, and checkForWork then runs the action. Arming and cancelling advance a
 * generation number, so a firing overtaken by either is dropped.
 */
#include "workloop/IOTimerEventSource.h"

#include <mutex>

#include "clock/MachineClock.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(IOTimerEventSource, IOEventSource)

struct IOTimerEventSource::TimerData
{
    std::mutex fMutex;
    MachineClock::EventId fEvent = 0; // pending clock event, 0 when none
    IOWorkLoop* fArmedOn = nullptr;   // the loop that waits for the pending time, when one does
    uint64_t fGeneration = 0;         // changes whenever the timer is armed or cancelled
    bool fDue = false;                // fired; the action has not run yet
};

IOTimerEventSource* IOTimerEventSource::timerEventSource(OSObject* owner, Action action)
{
    IOTimerEventSource* timer = new IOTimerEventSource;
    if (!timer->init(owner, action))
    {
        timer->release();
        return nullptr;
    }
    return timer;
}

bool IOTimerEventSource::init(OSObject* inOwner, Action inAction)
{
    if (!IOEventSource::init(inOwner, reinterpret_cast<IOEventSource::Action>(inAction)))
        return false;
    fTimerData = new TimerData;
    return true;
}

void IOTimerEventSource::free()
{
    if (fTimerData)
    {
        // The pending event or deadline still points at this timer, so it must go before the data
        // does.
        cancelTimeout();
        delete fTimerData;
        fTimerData = nullptr;
    }
    IOEventSource::free();
}

IOReturn IOTimerEventSource::setTimeoutMS(UInt32 ms)
{
    return setTimeout(ms, kMillisecondScale);
}

IOReturn IOTimerEventSource::setTimeoutUS(UInt32 us)
{
    return setTimeout(us, kMicrosecondScale);
}

IOReturn IOTimerEventSource::setTimeout(UInt32 interval, UInt32 scaleFactor)
{
    AbsoluteTime deadline = 0;
    clock_interval_to_deadline(interval, scaleFactor, &deadline);
    return wakeAtTime(deadline);
}

IOReturn IOTimerEventSource::wakeAtTimeMS(UInt32 ms)
{
    // An absolute time, unlike setTimeoutMS, which counts from now. Widening first gives a 64-bit
    // product.
    return wakeAtTime(AbsoluteTime(ms) * kMillisecondScale);
}

IOReturn IOTimerEventSource::wakeAtTime(AbsoluteTime abstime)
{
    if (!action || !fTimerData)
        return kIOReturnNoResources;
    // Must come before the lock below, because it takes the same non-recursive mutex.
    cancelTimeout();
    TimerData* t = fTimerData;
    std::lock_guard<std::mutex> lk(t->fMutex);
    // From generation 4, the cancel above makes 5 and this makes 6; a late firing carrying 4 no
    // longer matches.
    uint64_t generation = ++t->fGeneration;
    IOWorkLoop* loop = workLoop;
    if (loop && !MachineClock::IsVirtual())
    {
        t->fArmedOn = loop;
        // Takes the loop's fWorkMutex inside fMutex. The loop lets fWorkMutex go before it calls
        // Fired, so the two are not taken in the opposite order.
        loop->armTimer(this, abstime, generation);
    }
    else
        t->fEvent = MachineClock::Schedule(abstime, [this, generation] { Fired(generation); });
    return kIOReturnSuccess;
}

void IOTimerEventSource::Fired(uint64_t generation)
{
    {
        TimerData* t = fTimerData;
        std::lock_guard<std::mutex> lk(t->fMutex);
        if (generation != t->fGeneration)
            return;
        t->fEvent = 0;
        t->fDue = true;
    }
    signalWorkAvailable();
}

void IOTimerEventSource::cancelTimeout()
{
    TimerData* t = fTimerData;
    if (!t)
        return;
    // Copied out under the lock but acted on after it is released: a firing in progress needs
    // fMutex to finish, so waiting for it with the mutex held would deadlock.
    MachineClock::EventId pending;
    IOWorkLoop* armedOn;
    {
        std::lock_guard<std::mutex> lk(t->fMutex);
        pending = t->fEvent;
        t->fEvent = 0;
        armedOn = t->fArmedOn;
        t->fArmedOn = nullptr;
        t->fDue = false;
        ++t->fGeneration;
    }
    // Waits for a firing in progress; its generation no longer matches, so it changes nothing.
    if (armedOn)
        armedOn->disarmTimer(this);
    if (pending)
        MachineClock::Cancel(pending);
}

void IOTimerEventSource::enable()
{
    IOEventSource::enable();
}

void IOTimerEventSource::disable()
{
    // The pending time is lost, not paused: after enable() the timer must be armed again.
    cancelTimeout();
    IOEventSource::disable();
}

void IOTimerEventSource::setWorkLoop(IOWorkLoop* inWorkLoop)
{
    // Only leaving a loop cancels. A timer armed before it joins one keeps its clock event.
    if (!inWorkLoop)
        cancelTimeout();
    IOEventSource::setWorkLoop(inWorkLoop);
}

bool IOTimerEventSource::checkForWork()
{
    {
        TimerData* t = fTimerData;
        std::lock_guard<std::mutex> lk(t->fMutex);
        if (!t->fDue)
            return false;
        // Cleared before the action, which runs without the mutex and so may arm the timer again.
        t->fDue = false;
    }
    Action timerAction = reinterpret_cast<Action>(action);
    if (timerAction)
        timerAction(owner, this);
    return false;
}
