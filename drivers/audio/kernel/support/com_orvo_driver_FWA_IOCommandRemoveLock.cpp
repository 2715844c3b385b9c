/*
 * Keeps a use count that, once constructed, changes only inside command gate actions, so the work
 * loop's gate serialises it without a further lock. AddUse and DropUse bracket a transfer;
 * WaitToRemove refuses new uses, then sleeps until DropUse has brought the count down.
 */
#include "support/com_orvo_driver_FWA_IOCommandRemoveLock.h"

#include "workloop/IOCommandGate.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_IOCommandRemoveLock, OSObject)

com_orvo_driver_FWA_IOCommandRemoveLock*
com_orvo_driver_FWA_IOCommandRemoveLock::withWorkLoop(IOWorkLoop* loop)
{
    if (!loop)
        return nullptr;
    auto* lock = new com_orvo_driver_FWA_IOCommandRemoveLock;
    if (!lock->init())
    {
        lock->release();
        return nullptr;
    }
    lock->fGate = IOCommandGate::commandGate(lock);
    if (!lock->fGate || loop->addEventSource(lock->fGate) != kIOReturnSuccess)
    {
        lock->release();
        return nullptr;
    }
    // Set only once the gate is on the loop, so that free() after an earlier failure does not try
    // to remove a gate that was never added.
    lock->fWorkLoop = loop;
    loop->retain();
    return lock;
}

IOReturn com_orvo_driver_FWA_IOCommandRemoveLock::AddAction(OSObject* owner, void*, void*, void*, void*)
{
    auto* self = static_cast<com_orvo_driver_FWA_IOCommandRemoveLock*>(owner);
    if (self->fRemoving)
        return kIOReturnError;
    self->fCount++;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_IOCommandRemoveLock::DropAction(OSObject* owner, void*, void*, void*, void*)
{
    auto* self = static_cast<com_orvo_driver_FWA_IOCommandRemoveLock*>(owner);
    // While uses are balanced, the owner's own use keeps the count at 1 or more, so 0 is reached
    // only after WaitAction gave it up.
    if (--self->fCount <= 0)
        self->fGate->commandWakeup(&self->fCount, true);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_IOCommandRemoveLock::WaitAction(OSObject* owner, void*, void*, void*, void*)
{
    auto* self = static_cast<com_orvo_driver_FWA_IOCommandRemoveLock*>(owner);
    self->fRemoving = true;
    // With two transfers in flight the count goes from 3 to 2 here. commandSleep gives up the gate
    // while it sleeps, which lets the two DropActions run.
    self->fCount--;
    // A wake-up does not mean the count is 0: check again each time.
    while (self->fCount > 0)
        self->fGate->commandSleep(&self->fCount, THREAD_UNINT);
    self->fCount = 1;
    self->fRemoving = false;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_IOCommandRemoveLock::AddUse()
{
    return fGate ? fGate->runAction(&AddAction) : kIOReturnError;
}

void com_orvo_driver_FWA_IOCommandRemoveLock::DropUse()
{
    if (fGate)
        fGate->runAction(&DropAction);
}

void com_orvo_driver_FWA_IOCommandRemoveLock::WaitToRemove()
{
    if (fGate)
        fGate->runAction(&WaitAction);
}

void com_orvo_driver_FWA_IOCommandRemoveLock::free()
{
    if (fGate && fWorkLoop)
        fWorkLoop->removeEventSource(fGate);
    OSSafeReleaseNULL(fGate);
    OSSafeReleaseNULL(fWorkLoop);
    OSObject::free();
}
