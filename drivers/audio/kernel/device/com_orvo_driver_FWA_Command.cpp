/*
 * Runs register commands either synchronously with retries or asynchronously behind a lock and
 * three states. Submit chooses by whether a completion was given. Complete ends a transfer: it
 * returns the command to idle, or sends it again if Submit was called meanwhile.
 */
#include "device/com_orvo_driver_FWA_Command.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_Command, OSObject)

UInt32 com_orvo_driver_FWA_Command::GetMaxRetries()
{
    return 16;
}

bool com_orvo_driver_FWA_Command::Init(CompletionProc completion, void* context, bool needLock)
{
    if (!OSObject::init())
        return false;
    fState = kStateIdle;
    fCompletion = completion;
    fContext = context;
    if (!needLock && !completion)
        return true;
    fLock = IOLockAlloc();
    return fLock != nullptr;
}

void com_orvo_driver_FWA_Command::free()
{
    if (fLock)
    {
        IOLockFree(fLock);
        fLock = nullptr;
    }
    OSObject::free();
}

IOReturn com_orvo_driver_FWA_Command::Submit()
{
    if (fCompletion)
    {
        if (!fLock)
            return kIOReturnNotReady;
        IOLockLock(fLock);
        IOReturn r = kIOReturnSuccess;
        if (fState != kStateIdle)
            fState = kStateResubmitRequested; // sent again with the newest data once this one ends
        else
            r = SubmitAsync();
        IOLockUnlock(fLock);
        return r;
    }

    IOReturn r = kIOReturnError;
    // One try plus the retries makes 17 sends with the default limit of 16; if none succeeds, the
    // last error is returned.
    const UInt32 attempts = 1 + GetMaxRetries();
    for (UInt32 i = 0; i < attempts; i++)
    {
        r = SubmitNow();
        if (r == kIOReturnSuccess)
            break;
    }
    return r;
}

// Both callers hold the lock, which guards the state written here.
IOReturn com_orvo_driver_FWA_Command::SubmitAsync()
{
    IOReturn r = SubmitNow();
    fState = r == kIOReturnSuccess ? kStateSubmitted : kStateIdle;
    return r;
}

void com_orvo_driver_FWA_Command::Complete(IOReturn status)
{
    // The completion may drop the last outside reference, so the command holds itself until the
    // lock has been let go.
    retain();
    if (fCompletion)
        fCompletion(status, fContext, this);
    // A vanished device is never asked again.
    if (status != kIOReturnOffline && fLock)
    {
        IOLockLock(fLock);
        if (fState == kStateResubmitRequested)
            SubmitAsync();
        else
            fState = kStateIdle;
        IOLockUnlock(fLock);
    }
    release();
}

void com_orvo_driver_FWA_Command::NopCompletionProc(IOReturn, void*, com_orvo_driver_FWA_Command*) {}
