// A source that runs commands on the calling thread under its work loop's gate and lets a
// command sleep until woken, giving the gate up while asleep.
#pragma once

#include "workloop/IOEventSource.h"
#include "workloop/MachTime.h"

class IOCommandGate : public IOEventSource
{
    OSDeclareDefaultStructors(IOCommandGate)

public:
    typedef IOReturn (*Action)(OSObject* owner, void* arg0, void* arg1, void* arg2, void* arg3);

    static IOCommandGate* commandGate(OSObject* owner, Action action = nullptr);
    virtual bool init(OSObject* owner, Action action = nullptr);

    // Run the gate's action (or the given one) with the gate closed. kIOReturnNotPermitted when
    // the gate is on no work loop or disabled; kIOReturnBadArgument without an action; otherwise
    // the action's result. The attempt forms answer kIOReturnCannotLock when the gate is held by
    // another thread.
    virtual IOReturn runCommand(void* arg0 = nullptr, void* arg1 = nullptr, void* arg2 = nullptr,
                                void* arg3 = nullptr);
    virtual IOReturn runAction(Action action, void* arg0 = nullptr, void* arg1 = nullptr,
                               void* arg2 = nullptr, void* arg3 = nullptr);
    virtual IOReturn attemptCommand(void* arg0 = nullptr, void* arg1 = nullptr, void* arg2 = nullptr,
                                    void* arg3 = nullptr);
    virtual IOReturn attemptAction(Action action, void* arg0 = nullptr, void* arg1 = nullptr,
                                   void* arg2 = nullptr, void* arg3 = nullptr);

    // The caller holds the gate. Answers THREAD_AWAKENED, THREAD_TIMED_OUT or
    // THREAD_INTERRUPTED; kIOReturnNotPermitted when the caller does not hold the gate.
    virtual IOReturn commandSleep(void* event, UInt32 interruptible = 2 /* THREAD_ABORTSAFE */);
    virtual IOReturn commandSleep(void* event, AbsoluteTime deadline, UInt32 interruptible);
    virtual void commandWakeup(void* event, bool oneThread = false);

private:
    IOReturn Run(Action action, bool attempt, void* arg0, void* arg1, void* arg2, void* arg3);
};
