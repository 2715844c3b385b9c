/*
 * Sends one block of memory as a stream packet on a channel and reports the result either directly
 * or through a completion. initAll sets up the lock and the controller, then leaves the packet's
 * settings to reinit, which can also be called later to reuse the command. submit sends on the
 * calling thread in both cases; only the completion is handed to the controller's work queue.
 */
#include "firewire/IOFWAsyncStreamCommand.h"

#include <vector>

#include "iocore/IOMemoryDescriptor.h"
#include "workloop/IOLocks.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireLink.h"

OSDefineMetaClassAndStructors(IOFWAsyncStreamCommand, IOFWCommand)

bool IOFWAsyncStreamCommand::initAll(IOFireWireController* control, UInt32 generation, UInt32 channel,
                                     UInt32 sync, UInt32 tag, IOMemoryDescriptor* hostMem, UInt32 size,
                                     int speed, FWAsyncStreamCallback completion, void* refcon)
{
    if (!control || !OSObject::init())
        return false;
    fLock = IOLockAlloc();
    if (!fLock)
        return false;
    fControl = control;
    fControl->retain();
    return reinit(generation, channel, sync, tag, hostMem, size, speed, completion, refcon) ==
           kIOReturnSuccess;
}

IOReturn IOFWAsyncStreamCommand::reinit(UInt32 generation, UInt32 channel, UInt32 sync, UInt32 tag,
                                        IOMemoryDescriptor* hostMem, UInt32 size, int speed,
                                        FWAsyncStreamCallback completion, void* refcon)
{
    // A packet without data needs no memory. Both checks come before any change, so a refused call
    // leaves the old settings in place.
    if (channel > 63 || (size && (!hostMem || size > hostMem->getLength())))
        return kIOReturnBadArgument;
    if (Busy())
        return kIOReturnBusy;
    // Retained before the old memory is released, since the same descriptor may be passed again
    // and could otherwise be destroyed in between.
    if (hostMem)
        hostMem->retain();
    OSSafeReleaseNULL(fMemory);
    fMemory = hostMem;
    fGeneration = generation;
    fChannel = channel;
    fSync = sync;
    fTag = tag;
    fSize = size;
    fSpeed = speed;
    fCompletion = completion;
    fRefCon = refcon;
    return kIOReturnSuccess;
}

IOReturn IOFWAsyncStreamCommand::Send()
{
    if (fGeneration != fControl->getGeneration())
        return kIOFireWireBusReset;
    IOFireWireLink* link = fControl->getLink();
    if (!link)
        return kIOReturnNotReady;
    std::vector<UInt8> bytes(fSize);
    if (fSize && fMemory->readBytes(0, bytes.data(), fSize) != fSize)
        return kIOReturnDMAError;
    return link->SendAsyncStream(fChannel, fSync, fTag, static_cast<IOFWSpeed>(fSpeed), bytes.data(), fSize);
}

IOReturn IOFWAsyncStreamCommand::submit(bool)
{
    if (!fControl || !fLock)
        return kIOReturnNotReady;
    IOLockLock(fLock);
    if (fBusy)
    {
        IOLockUnlock(fLock);
        return kIOReturnBusy;
    }
    // Marks the command as taken while Send runs without the lock; a second submit in that time
    // gets kIOReturnBusy.
    fBusy = true;
    IOLockUnlock(fLock);
    const IOReturn status = Send();
    IOLockLock(fLock);
    fStatus = status;
    fBusy = false;
    // Copied under the lock, so settings changed after the unlock do not alter what the queued
    // work calls.
    FWAsyncStreamCallback completion = fCompletion;
    void* refcon = fRefCon;
    IOLockUnlock(fLock);
    if (!completion)
        return status;
    // This reference keeps the command alive until the completion has returned. A failed send also
    // takes this path: its status reaches the completion, while submit answers success.
    retain();
    if (fControl->EnqueueWork(
            [this, completion, refcon, status]()
            {
                completion(refcon, status, fControl, this);
                release();
            }))
        return kIOReturnSuccess;
    // The controller has stopped and runs no more work: no completion will come, which the
    // caller learns from the answer (it keeps what it lent the command).
    release();
    return kIOReturnOffline;
}

void IOFWAsyncStreamCommand::free()
{
    OSSafeReleaseNULL(fMemory);
    IOFWCommand::free();
}
