/*
 * Takes a command from submission to answer by one of two routes. With a completion routine,
 * Submit tracks fState under fLock and returns as soon as the device has the command; a Submit
 * made meanwhile leaves a mark that makes Complete send it again. Without one, SubmitNow queues
 * the command and sleeps on fLock until Complete stores the status and wakes it. Enqueue and
 * Dequeue keep the device's ring and hold a reference while the command is linked.
 */
#include "com_orvo_driver_PCIVideo_BusCmd.h"

#include "com_orvo_driver_PCIVideo_Device.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_PCIVideo_BusCmd, OSObject)
OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_PCIBusCmd, com_orvo_driver_PCIVideo_BusCmd)

// ---- com_orvo_driver_PCIVideo_BusCmd

bool com_orvo_driver_PCIVideo_BusCmd::Init(PCIVideoBusCmdCompletion completion, void* refcon, bool needLock)
{
    if (!OSObject::init())
        return false;
    fCompletion = completion;
    fRefcon = refcon;
    fState = kIdle;
    if (completion || needLock)
    {
        fLock = IOLockAlloc();
        if (!fLock)
            return false;
    }
    return true;
}

void com_orvo_driver_PCIVideo_BusCmd::free()
{
    if (fLock)
        IOLockFree(fLock);
    fLock = nullptr;
    OSObject::free();
}

IOReturn com_orvo_driver_PCIVideo_BusCmd::Submit()
{
    if (!fCompletion)
        return SubmitNow();
    IOLockLock(fLock);
    // Several Submits during one flight merge into a single resend: three quick calls send the
    // command twice. Success here means only that the resend is noted.
    if (fState != kIdle)
    {
        fState = kResubmit;
        IOLockUnlock(fLock);
        return kIOReturnSuccess;
    }
    IOLockUnlock(fLock);
    return SubmitAsync();
}

IOReturn com_orvo_driver_PCIVideo_BusCmd::SubmitAsync()
{
    // Marked as submitted before it goes out, so that a completion arriving at once finds it so;
    // the lock is not held while the device queues it (the completion takes this lock under the
    // interrupt gate, so taking the gate under this lock could deadlock).
    IOLockLock(fLock);
    fState = kSubmitted;
    IOLockUnlock(fLock);
    const IOReturn r = SubmitNow();
    if (r != kIOReturnSuccess)
    {
        // A refused command gets no completion, so it must go back to idle here or later Submits
        // would only mark it.
        IOLockLock(fLock);
        fState = kIdle;
        IOLockUnlock(fLock);
    }
    return r;
}

void com_orvo_driver_PCIVideo_BusCmd::Complete(IOReturn status)
{
    // The routine may drop the last outside reference, as AsyncCompletionProc does, yet fLock is
    // used after it.
    retain();
    if (fCompletion)
        fCompletion(status, fRefcon, this);
    if (status != kIOReturnOffline && fLock)
    {
        IOLockLock(fLock);
        // A Submit made inside the routine found kSubmitted and left kResubmit; reading and
        // clearing the state in one hold keeps a concurrent Submit from being lost.
        const bool again = fState == kResubmit;
        fState = kIdle;
        IOLockUnlock(fLock);
        if (again)
            SubmitAsync();
    }
    release();
}

// ---- com_orvo_driver_PCIVideo_PCIBusCmd

com_orvo_driver_PCIVideo_PCIBusCmd*
com_orvo_driver_PCIVideo_PCIBusCmd::withAddress(com_orvo_driver_PCIVideo_Device* device, UInt32 address,
                                                PCIVideoBusCmdCompletion completion, void* refcon)
{
    auto* c = new com_orvo_driver_PCIVideo_PCIBusCmd;
    if (!c->Init(device, address, completion, refcon))
    {
        c->release();
        return nullptr;
    }
    return c;
}

bool com_orvo_driver_PCIVideo_PCIBusCmd::Init(com_orvo_driver_PCIVideo_Device* device, UInt32 address,
                                              PCIVideoBusCmdCompletion completion, void* refcon)
{
    if (!com_orvo_driver_PCIVideo_BusCmd::Init(completion, refcon, true))
        return false;
    fDevice = device;
    fAddress = address;
    fOptions = kOptionWrite;
    fTimeStamp = 0;
    for (UInt32& d : fData)
        d = 0;
    return true;
}

void com_orvo_driver_PCIVideo_PCIBusCmd::free()
{
    com_orvo_driver_PCIVideo_BusCmd::free();
}

void com_orvo_driver_PCIVideo_PCIBusCmd::SetData(UInt32 value, int index)
{
    if (index >= 0 && index <= 3)
        fData[index] = value;
}

UInt32 com_orvo_driver_PCIVideo_PCIBusCmd::GetData(int index)
{
    return index >= 0 && index <= 3 ? fData[index] : 0;
}

IOReturn com_orvo_driver_PCIVideo_PCIBusCmd::SubmitNow()
{
    if (!fDevice)
        return kIOReturnNotAttached;
    if (fCompletion)
        return fDevice->SubmitCommand(this);

    // Synchronous: the answer comes from the interrupt work loop, so its own thread must not wait.
    IOWorkLoop* loop = fDevice->GetInterruptWorkLoop();
    if (loop && loop->inGate())
        return kIOReturnUnsupported;
    IOLockLock(fLock);
    // Cleared before queueing, as the answer can arrive before SubmitCommand returns and would
    // then be wiped out.
    fDone = false;
    fResult = kIOReturnSuccess;
    IOLockUnlock(fLock);
    const IOReturn r = fDevice->SubmitCommand(this);
    if (r != kIOReturnSuccess)
        return r;
    IOLockLock(fLock);
    // IOLockSleep gives up the lock while asleep; an answer already in leaves fDone true and skips
    // the sleep.
    while (!fDone)
        IOLockSleep(fLock, this, THREAD_UNINT);
    const IOReturn result = fResult;
    IOLockUnlock(fLock);
    return result;
}

void com_orvo_driver_PCIVideo_PCIBusCmd::Complete(IOReturn status)
{
    if (fCompletion)
    {
        com_orvo_driver_PCIVideo_BusCmd::Complete(status);
        return;
    }
    IOLockLock(fLock);
    fDone = true;
    fResult = status;
    // The waiter may release the command as soon as the lock opens; the device holds its own
    // reference across this call.
    IOLockWakeup(fLock, this, false);
    IOLockUnlock(fLock);
}

void com_orvo_driver_PCIVideo_PCIBusCmd::Enqueue(com_orvo_driver_PCIVideo_PCIBusCmd*& head)
{
    retain();
    if (!head)
    {
        head = this;
        // A lone command points at itself, so a null fNext can mean not queued.
        fNext = fPrevious = this;
        return;
    }
    com_orvo_driver_PCIVideo_PCIBusCmd* tail = head->fPrevious;
    fNext = head;
    fPrevious = tail;
    tail->fNext = this;
    head->fPrevious = this;
}

void com_orvo_driver_PCIVideo_PCIBusCmd::Dequeue(com_orvo_driver_PCIVideo_PCIBusCmd*& head)
{
    if (!fNext)
        return; // not queued
    if (fNext == this)
        head = nullptr;
    else
    {
        fPrevious->fNext = fNext;
        fNext->fPrevious = fPrevious;
        if (head == this)
            head = fNext;
    }
    fNext = fPrevious = nullptr;
    // Last, since this may free the command; callers that still need it retain it first.
    release();
}
