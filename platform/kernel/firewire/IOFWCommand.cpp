/*
 * Carries one transaction from its caller to the link and back. initAll or reinit fills in the
 * address, length and data, submit marks the command busy and hands it to the controller, and the
 * link's answer comes back through LinkCompleted, which stores the data and ends the command.
 * fLock guards the fBusy, fDone and fStatus changes that submit and LinkCompleted make from
 * different threads. The subclasses differ in where their bytes come from (CopyPayload) and where
 * an answer goes (TakeResponse).
 */
#include "firewire/IOFWCommand.h"

#include <cstring>
#include <vector>

#include "iocore/IOMemoryDescriptor.h"
#include "workloop/IOLocks.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireNub.h"

OSDefineMetaClassAndAbstractStructors(IOFWCommand, OSObject)

bool IOFWCommand::Busy() const
{
    if (!fLock)
        return false;
    IOLockLock(fLock);
    bool busy = fBusy;
    IOLockUnlock(fLock);
    return busy;
}

void IOFWCommand::free()
{
    if (fLock)
    {
        IOLockFree(fLock);
        fLock = nullptr;
    }
    OSSafeReleaseNULL(fControl);
    OSObject::free();
}

OSDefineMetaClassAndAbstractStructors(IOFWAsyncCommand, IOFWCommand)

bool IOFWAsyncCommand::InitAsync(IOFireWireNub* device, FWAddress address, UInt32 length,
                                 FWDeviceCallback completion, void* refcon, bool failOnReset)
{
    // The fields are filled only after the last check that can fail, so a failed init leaves
    // fDevice and fControl null and free() has nothing of them to release.
    if (!device || !device->getController() || !OSObject::init())
        return false;
    fLock = IOLockAlloc();
    if (!fLock)
        return false;
    fDevice = device;
    fDevice->retain();
    fControl = device->getController();
    fControl->retain();
    // Set here and not in ReinitAsync: a count chosen with setMaxRetries survives a reinit, as do
    // the timeout and the fast retry setting.
    fMaxRetries = kFWCmdDefaultRetries;
    ReinitAsync(address, length, completion, refcon, failOnReset);
    return true;
}

void IOFWAsyncCommand::ReinitAsync(FWAddress address, UInt32 length, FWDeviceCallback completion,
                                   void* refcon, bool failOnReset)
{
    fAddress = address;
    fLength = length;
    fCompletion = completion;
    fRefCon = refcon;
    fFailOnReset = failOnReset;
}

void IOFWAsyncCommand::free()
{
    OSSafeReleaseNULL(fDevice);
    IOFWCommand::free();
}

void IOFWAsyncCommand::TakeResponse(const void*, UInt32) {}

IOReturn IOFWAsyncCommand::submit(bool)
{
    if (!fDevice || !fControl || !fLock)
        return kIOReturnNotReady;
    IOLockLock(fLock);
    // The test and the setting of fBusy share one hold of the lock, so of two threads submitting
    // at once one gets kIOReturnBusy.
    if (fBusy)
    {
        IOLockUnlock(fLock);
        return kIOReturnBusy;
    }
    fBusy = true;
    fDone = false;
    // Decided anew at each submit: a reinit with or without a completion switches the command
    // between the two modes.
    fSync = fCompletion == nullptr;
    fStatus = kIOFireWirePending;
    IOLockUnlock(fLock);

    if (fDevice->IsGone())
    {
        if (fSync)
        {
            IOLockLock(fLock);
            fBusy = false;
            fStatus = kIOReturnOffline;
            IOLockUnlock(fLock);
            return kIOReturnOffline;
        }
        // The submit itself counts as successful here; the caller learns of kIOReturnOffline from
        // its completion, as with an answer from the link.
        LinkCompleted(kIOReturnOffline);
        return kIOReturnSuccess;
    }

    UInt32 generation;
    UInt16 node;
    fDevice->getNodeIDGeneration(generation, node);
    // Stored before the command is handed over, so that getGeneration() already answers for this
    // try when the link side looks at it.
    fGeneration = generation;
    // Once the link has it, an asynchronous command may complete on the link's own context and be
    // released by its owner before SendAsync returns here: nothing of it is touched after that.
    const bool sync = fSync;
    IOReturn r = fControl->SendAsync(this);
    if (r != kIOReturnSuccess)
    {
        // The send was refused, so no completion is run from here and the error goes back as the
        // return value. Clearing fBusy lets the command be submitted again.
        IOLockLock(fLock);
        fBusy = false;
        fStatus = r;
        IOLockUnlock(fLock);
        return r;
    }
    if (!sync)
        return kIOReturnSuccess;
    IOLockLock(fLock);
    // fDone, not the wakeup, ends the wait: if the answer came before this point there is no sleep
    // at all, and a stray wakeup goes back to sleep. IOLockSleep gives up the lock while it
    // sleeps, which lets LinkCompleted take it.
    while (!fDone)
        IOLockSleep(fLock, this, THREAD_UNINT);
    IOReturn status = fStatus;
    IOLockUnlock(fLock);
    return status;
}

void IOFWAsyncCommand::LinkCompleted(IOReturn status, const void* data, UInt32 len)
{
    if (fSync)
    {
        // Data, status and fDone change under one hold of the lock, so the woken submitter finds
        // the buffer filled before it returns.
        IOLockLock(fLock);
        if (status == kIOReturnSuccess)
            TakeResponse(data, len);
        fStatus = status;
        fBusy = false;
        fDone = true;
        IOLockWakeup(fLock, this, false);
        IOLockUnlock(fLock);
        return;
    }
    // The answer is handed over on the work loop, where the completion runs.
    std::vector<UInt8> bytes;
    // The work runs after this call has returned, when the link's buffer may be gone, so it gets
    // its own copy of the bytes.
    if (data && len)
        bytes.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + len);
    const auto finish = [this](IOReturn result, const std::vector<UInt8>& answer)
    {
        IOLockLock(fLock);
        if (result == kIOReturnSuccess)
            TakeResponse(answer.data(), static_cast<UInt32>(answer.size()));
        fStatus = result;
        fBusy = false;
        fDone = true;
        // Copied under the lock, then called without it: fBusy is already false, so the completion
        // may call reinit or submit on this same command, which take the lock themselves.
        FWDeviceCallback completion = fCompletion;
        void* refcon = fRefCon;
        IOLockUnlock(fLock);
        if (completion)
            completion(refcon, result, fDevice, this);
        // Pairs with the retain() made before queueing. It comes last because it may free the
        // command if the completion dropped the owner's reference.
        release();
    };
    retain();
    if (!fControl->EnqueueWork([finish, status, bytes = std::move(bytes)]() { finish(status, bytes); }))
        // The controller has stopped and runs no more work. The command still ends, offline, here:
        // its owner lets go of what it lent it (the memory a write sends) only in the completion.
        finish(kIOReturnOffline, {});
}

// ---- Quadlet read ----

OSDefineMetaClassAndStructors(IOFWReadQuadCommand, IOFWAsyncCommand)

bool IOFWReadQuadCommand::initAll(IOFireWireNub* device, FWAddress devAddress, UInt32* quads, int numQuads,
                                  FWDeviceCallback completion, void* refcon, bool failOnReset)
{
    // The range is checked before the multiplication because 4u * numQuads is unsigned: -1 would
    // become a length of 4294967292. Accepted counts give 4 to 32 bytes.
    if (!quads || numQuads < 1 || numQuads > 8)
        return false;
    if (!InitAsync(device, devAddress, 4u * numQuads, completion, refcon, failOnReset))
        return false;
    fKind = kReadQuadlets;
    fQuads = quads;
    return true;
}

IOReturn IOFWReadQuadCommand::reinit(FWAddress devAddress, UInt32* quads, int numQuads,
                                     FWDeviceCallback completion, void* refcon, bool failOnReset)
{
    if (!quads || numQuads < 1 || numQuads > 8)
        return kIOReturnBadArgument;
    // Address, length and buffer may be in use by the link while the command is under way, so
    // nothing is changed until it has ended.
    if (Busy())
        return kIOReturnBusy;
    ReinitAsync(devAddress, 4u * numQuads, completion, refcon, failOnReset);
    fQuads = quads;
    return kIOReturnSuccess;
}

UInt32 IOFWReadQuadCommand::CopyPayload(void*, UInt32) const
{
    return 0;
}

void IOFWReadQuadCommand::TakeResponse(const void* data, UInt32 len)
{
    // Copies the shorter of the answer and the request. With 2 quadlets asked for (8 bytes), a
    // 12-byte answer stores 8, and a 4-byte answer leaves the second quadlet as it was. The
    // caller's buffer must stay valid until the command ends.
    if (fQuads && data)
        std::memcpy(fQuads, data, len < fLength ? len : fLength);
}

// ---- Quadlet write ----

OSDefineMetaClassAndStructors(IOFWWriteQuadCommand, IOFWAsyncCommand)

bool IOFWWriteQuadCommand::initAll(IOFireWireNub* device, FWAddress devAddress, UInt32* quads, int numQuads,
                                   FWDeviceCallback completion, void* refcon, bool failOnReset)
{
    // The upper limit is also the size of fData, which the copy below relies on.
    if (!quads || numQuads < 1 || numQuads > 8)
        return false;
    if (!InitAsync(device, devAddress, 4u * numQuads, completion, refcon, failOnReset))
        return false;
    fKind = kWriteQuadlets;
    std::memcpy(fData, quads, 4u * numQuads);
    fNumQuads = numQuads;
    return true;
}

IOReturn IOFWWriteQuadCommand::reinit(FWAddress devAddress, UInt32* quads, int numQuads,
                                      FWDeviceCallback completion, void* refcon, bool failOnReset)
{
    if (!quads || numQuads < 1 || numQuads > 8)
        return kIOReturnBadArgument;
    if (Busy())
        return kIOReturnBusy;
    ReinitAsync(devAddress, 4u * numQuads, completion, refcon, failOnReset);
    std::memcpy(fData, quads, 4u * numQuads);
    fNumQuads = numQuads;
    return kIOReturnSuccess;
}

UInt32 IOFWWriteQuadCommand::CopyPayload(void* out, UInt32 capacity) const
{
    // Cuts the data to the room given: 3 quadlets are 12 bytes, but a capacity of 8 copies and
    // returns 8.
    UInt32 n = 4u * fNumQuads;
    if (n > capacity)
        n = capacity;
    std::memcpy(out, fData, n);
    return n;
}

// ---- Block write ----

OSDefineMetaClassAndStructors(IOFWWriteCommand, IOFWAsyncCommand)

bool IOFWWriteCommand::initAll(IOFireWireNub* device, FWAddress devAddress, IOMemoryDescriptor* hostMem,
                               FWDeviceCallback completion, void* refcon, bool failOnReset)
{
    if (!hostMem || hostMem->getLength() == 0)
        return false;
    // The length is taken from the descriptor now and kept in fLength; CopyPayload goes by that
    // value later.
    if (!InitAsync(device, devAddress, static_cast<UInt32>(hostMem->getLength()), completion, refcon,
                   failOnReset))
        return false;
    fKind = kWriteBlock;
    fMemory = hostMem;
    fMemory->retain();
    return true;
}

IOReturn IOFWWriteCommand::reinit(FWAddress devAddress, IOMemoryDescriptor* hostMem,
                                  FWDeviceCallback completion, void* refcon, bool failOnReset)
{
    if (!hostMem || hostMem->getLength() == 0)
        return kIOReturnBadArgument;
    if (Busy())
        return kIOReturnBusy;
    // Retained before the old one is released: the same descriptor may be passed again, and the
    // command may hold its last reference.
    hostMem->retain();
    OSSafeReleaseNULL(fMemory);
    fMemory = hostMem;
    ReinitAsync(devAddress, static_cast<UInt32>(hostMem->getLength()), completion, refcon, failOnReset);
    return kIOReturnSuccess;
}

UInt32 IOFWWriteCommand::CopyPayload(void* out, UInt32 capacity) const
{
    if (!fMemory)
        return 0;
    UInt32 n = fLength < capacity ? fLength : capacity;
    return static_cast<UInt32>(fMemory->readBytes(0, out, n));
}

void IOFWWriteCommand::free()
{
    OSSafeReleaseNULL(fMemory);
    IOFWAsyncCommand::free();
}
