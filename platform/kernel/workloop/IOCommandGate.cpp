/*
 * Runs a function on the caller's own thread while the work loop's gate is closed, which
 * serializes it with the loop's other gated work. The four run and attempt methods all end in Run
 * and differ only in whose action they use and whether they wait for the gate. A running command
 * can give the gate up through commandSleep until commandWakeup is called with the same event.
 */
#include "workloop/IOCommandGate.h"

#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(IOCommandGate, IOEventSource)

namespace
{
// The action is kept in the base class's slot; void (*)() converts to and from any function type.
IOEventSource::Action ToBase(IOCommandGate::Action a)
{
    return reinterpret_cast<IOEventSource::Action>(reinterpret_cast<void (*)()>(a));
}
// The stored pointer must be converted back before it is called, since calling it through the base
// type would be undefined. An action set through the inherited setAction must therefore really
// have this class's signature.
IOCommandGate::Action FromBase(IOEventSource::Action a)
{
    return reinterpret_cast<IOCommandGate::Action>(reinterpret_cast<void (*)()>(a));
}
} // namespace

IOCommandGate* IOCommandGate::commandGate(OSObject* owner, Action action)
{
    IOCommandGate* gate = new IOCommandGate;
    if (!gate->init(owner, action))
    {
        gate->release();
        return nullptr;
    }
    return gate;
}

bool IOCommandGate::init(OSObject* inOwner, Action inAction)
{
    return IOEventSource::init(inOwner, ToBase(inAction));
}

IOReturn IOCommandGate::Run(Action inAction, bool attempt, void* arg0, void* arg1, void* arg2, void* arg3)
{
    // Read once, so the gate that is opened at the end belongs to the loop whose gate was closed,
    // even if the source changes loops meanwhile.
    IOWorkLoop* wl = workLoop;
    if (!wl)
        return kIOReturnNotPermitted;
    if (!inAction)
        return kIOReturnBadArgument;
    if (attempt)
    {
        if (!wl->tryCloseGate())
            return kIOReturnCannotLock;
    }
    else
    {
        wl->closeGate();
    }
    // Stays the answer if the gate turns out to be disabled. That is tested with the gate held, so
    // a command that had to wait notices a disable() made in the meantime.
    IOReturn result = kIOReturnNotPermitted;
    // A disabled gate refuses commands, except from its own loop's thread.
    if (enabled || wl->onThread())
        result = inAction(owner, arg0, arg1, arg2, arg3);
    wl->openGate();
    return result;
}

IOReturn IOCommandGate::runCommand(void* arg0, void* arg1, void* arg2, void* arg3)
{
    return Run(FromBase(action), false, arg0, arg1, arg2, arg3);
}

IOReturn IOCommandGate::runAction(Action inAction, void* arg0, void* arg1, void* arg2, void* arg3)
{
    return Run(inAction, false, arg0, arg1, arg2, arg3);
}

IOReturn IOCommandGate::attemptCommand(void* arg0, void* arg1, void* arg2, void* arg3)
{
    return Run(FromBase(action), true, arg0, arg1, arg2, arg3);
}

IOReturn IOCommandGate::attemptAction(Action inAction, void* arg0, void* arg1, void* arg2, void* arg3)
{
    return Run(inAction, true, arg0, arg1, arg2, arg3);
}

IOReturn IOCommandGate::commandSleep(void* event, UInt32 interruptible)
{
    IOWorkLoop* wl = workLoop;
    if (!wl)
        return kIOReturnNotPermitted;
    return wl->sleepGate(event, interruptible);
}

IOReturn IOCommandGate::commandSleep(void* event, AbsoluteTime deadline, UInt32 interruptible)
{
    IOWorkLoop* wl = workLoop;
    if (!wl)
        return kIOReturnNotPermitted;
    return wl->sleepGate(event, deadline, interruptible);
}

// Needs neither the gate nor a work loop: sleepers are found by the event pointer alone.
void IOCommandGate::commandWakeup(void* event, bool oneThread)
{
    thread_wakeup_prim(event, oneThread, THREAD_AWAKENED);
}
