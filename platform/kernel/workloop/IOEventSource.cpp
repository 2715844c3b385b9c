/*
 * Holds what sources of work share: an owner, an action, an enabled flag and the link to a work
 * loop. Signals and gate calls are forwarded to that loop and do nothing without one. fSignalLock
 * keeps the link steady while a signal is passed on.
 */
#include "workloop/IOEventSource.h"

#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndAbstractStructors(IOEventSource, OSObject)

bool IOEventSource::init(OSObject* inOwner, Action inAction)
{
    if (!inOwner || !OSObject::init())
        return false;
    owner = inOwner;
    action = inAction;
    enabled = true;
    return true;
}

void IOEventSource::enable()
{
    // Set before signalling, so the pass that follows includes this source and finds work recorded
    // while it was disabled.
    enabled = true;
    signalWorkAvailable();
}

void IOEventSource::disable()
{
    enabled = false;
}

bool IOEventSource::isEnabled() const
{
    return enabled;
}

void IOEventSource::setAction(Action inAction)
{
    action = inAction;
}

IOEventSource::Action IOEventSource::getAction() const
{
    return action;
}

void IOEventSource::setWorkLoop(IOWorkLoop* inWorkLoop)
{
    // Done before taking the lock, which is not recursive: an override of disable() that signals
    // would otherwise block on its own thread.
    if (!inWorkLoop)
        disable();
    std::lock_guard<std::mutex> lk(fSignalLock);
    workLoop = inWorkLoop;
}

IOWorkLoop* IOEventSource::getWorkLoop() const
{
    return workLoop;
}

bool IOEventSource::onThread() const
{
    IOWorkLoop* wl = workLoop;
    return wl && wl->onThread();
}

void IOEventSource::signalWorkAvailable()
{
    std::lock_guard<std::mutex> lk(fSignalLock);
    IOWorkLoop* wl = workLoop;
    if (wl)
        wl->signalWorkAvailable();
}

// Each gate call reads workLoop anew, so the loop must not change between closeGate() and
// openGate().
void IOEventSource::closeGate()
{
    IOWorkLoop* wl = workLoop;
    if (wl)
        wl->closeGate();
}

void IOEventSource::openGate()
{
    IOWorkLoop* wl = workLoop;
    if (wl)
        wl->openGate();
}

bool IOEventSource::tryCloseGate()
{
    IOWorkLoop* wl = workLoop;
    return wl && wl->tryCloseGate();
}

bool IOEventSource::checkForWork()
{
    return false;
}
