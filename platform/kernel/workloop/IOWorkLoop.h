// A work loop: one thread that runs the work of its event sources, and a gate (a recursive lock)
// that serialises that work with every other thread that closes it. Event-source work always runs
// with the gate closed, on the loop's thread; runAction and closeGate let other threads run under
// the same gate.
#pragma once

#include "libkern/OSObject.h"
#include "libkern/IOReturn.h"
#include "workloop/MachTime.h"

class IOEventSource;
class IOTimerEventSource;

class IOWorkLoop : public OSObject
{
    OSDeclareDefaultStructors(IOWorkLoop)

public:
    typedef IOReturn (*Action)(OSObject* target, void* arg0, void* arg1, void* arg2, void* arg3);

    // A new work loop with its thread running, or null.
    static IOWorkLoop* workLoop();
    bool init() override;

    // The loop retains the sources it holds and releases them when they are removed or the loop
    // is freed.
    virtual IOReturn addEventSource(IOEventSource* newEvent);
    virtual IOReturn removeEventSource(IOEventSource* toRemove);
    virtual void enableAllEventSources() const;
    virtual void disableAllEventSources() const;

    virtual void closeGate();
    virtual void openGate();
    virtual bool tryCloseGate();
    // True when the calling thread holds the gate.
    virtual bool inGate() const;
    // True on the loop's own thread.
    virtual bool onThread() const;

    // Runs action on the calling thread with the gate closed.
    virtual IOReturn runAction(Action action, OSObject* target, void* arg0 = nullptr, void* arg1 = nullptr,
                               void* arg2 = nullptr, void* arg3 = nullptr);

    // The caller holds the gate: gives it up completely, sleeps on event and closes it again to
    // the same depth. Answers THREAD_AWAKENED, THREAD_TIMED_OUT or THREAD_INTERRUPTED, or
    // kIOReturnNotPermitted without the gate.
    virtual IOReturn sleepGate(void* event, UInt32 interuptibleType);
    virtual IOReturn sleepGate(void* event, AbsoluteTime deadline, UInt32 interuptibleType);
    virtual void wakeupGate(void* event, bool oneThread);

    // Makes the loop's thread look at its sources again.
    void signalWorkAvailable();

    // For the loop's timers on the real clock: the loop's own thread waits for a timer's deadline
    // (as a sleep with a deadline waits for itself), so that a timer costs the one wake-up of the
    // thread that runs its action rather than two (the clock's, then the loop's). At the deadline
    // the clock's catch-ups run with it, then the timer fires with the generation it was armed
    // with. disarmTimer forgets the timer's deadlines and, off the loop's thread, waits for a
    // firing of it in progress.
    void armTimer(IOTimerEventSource* timer, uint64_t deadline, uint64_t generation);
    void disarmTimer(IOTimerEventSource* timer);

protected:
    void free() override;

private:
    struct LoopData;
    LoopData* fLoopData = nullptr;
    friend class IOEventSource;
};
