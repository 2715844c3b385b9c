/*
 * Keeps the state of a register command from submission to completion. A synchronous command is
 * sent in a retry loop; an asynchronous one moves between idle, submitted and resubmit-requested
 * under fLock, and Complete delivers the result and sends any requested repeat. Withdraw shares
 * that lock with Complete, so an owner can leave while a transfer is under way. CommandDone,
 * WaitForDoneLocked and the ring links serve providers that queue commands.
 */
#include "device/bus/com_orvo_driver_FWA_Command.h"

#include "support/DriverLog.h"
#include "support/ScopeGuards.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_Command, OSObject)

UInt32 com_orvo_driver_FWA_Command::GetMaxRetries()
{
    return 16;
}

bool com_orvo_driver_FWA_Command::Init(CompletionProc completion, void* context, bool needLock)
{
    if (!OSObject::init())
        return FWADriverLog::StepFailed(this, "command init", "object base refused");
    fState = kStateIdle;
    fCompletion = completion;
    fContext = context;
    if (!needLock && !completion)
        return true;
    fLock = IOLockAlloc();
    if (!fLock)
        return FWADriverLog::StepFailed(this, "command init", "lock not allocated");
    return true;
}

void com_orvo_driver_FWA_Command::NoteResult(const char* step, IOReturn result)
{
    if (result == kIOReturnSuccess)
    {
        fFailing.store(false);
        return;
    }
    // exchange answers the previous value, so of several threads failing together just one writes
    // the line.
    if (!fFailing.exchange(true))
        FWADriverLog::StepFailed(this, step, "register 0x%08x, IOReturn 0x%08x", unsigned(GetAddress()),
                                 unsigned(result));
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
            return FWADriverLog::StepFailedWith(this, "submit (asynchronous command without a lock)",
                                                kIOReturnNotReady);
        // Success here can mean "requested", not "sent": several calls during one transfer
        // collapse into a single repeat.
        FWAScope::LockHeld hold(fLock);
        if (fWithdrawn)
            return kIOReturnNotAttached;
        if (fState != kStateIdle)
            fState = kStateResubmitRequested; // sent again with the newest data once this one ends
        else
            return SubmitAsync();
        return kIOReturnSuccess;
    }

    IOReturn r = kIOReturnError;
    // The first try is not a retry, so a limit of 16 gives up to 17 sends.
    const UInt32 attempts = 1 + GetMaxRetries();
    for (UInt32 i = 0; i < attempts; i++)
    {
        r = SubmitNow();
        if (r == kIOReturnSuccess)
            break;
    }
    NoteResult("submit", r);
    return r;
}

IOReturn com_orvo_driver_FWA_Command::SubmitAsync()
{
    // Runs with fLock held by Submit or Complete. fState changes after SubmitNow, because the read
    // command's SubmitNow still looks for kStateResubmitRequested.
    IOReturn r = SubmitNow();
    fState = r == kIOReturnSuccess ? kStateSubmitted : kStateIdle;
    // A send that is refused at once is the failure; a sent one is judged by its completion.
    if (r != kIOReturnSuccess)
        NoteResult("asynchronous submit", r);
    return r;
}

void com_orvo_driver_FWA_Command::Complete(IOReturn status)
{
    // The completion routine may drop the owner's reference; this one keeps the command and its
    // lock alive to the end.
    retain();
    NoteResult("transfer", status);
    bool deliver = fCompletion != nullptr;
    if (fLock)
    {
        // fWithdrawn is read and fCompleting set in one locked step, so either Withdraw sees the
        // running completion or this call sees the withdrawal. The lock is dropped before the
        // callback, which may therefore call Submit or Withdraw.
        FWAScope::LockHeld hold(fLock);
        deliver = deliver && !fWithdrawn;
        fCompleting = deliver;
        if (deliver)
            fCompletingThread = std::this_thread::get_id();
    }
    if (deliver)
        fCompletion(status, fContext, this);
    if (fLock)
    {
        FWAScope::LockHeld hold(fLock);
        if (deliver)
        {
            fCompleting = false;
            IOLockWakeup(fLock, &fCompleting, false);
        }
        // A vanished device is never asked again, nor is a command whose owner has gone.
        if (fWithdrawn)
            fState = kStateIdle;
        else if (status != kIOReturnOffline)
        {
            // After kIOReturnOffline neither branch runs: fState stays busy, and a later Submit
            // marks a request without sending.
            if (fState == kStateResubmitRequested)
                SubmitAsync();
            else
                fState = kStateIdle;
        }
    }
    release();
}

void com_orvo_driver_FWA_Command::Withdraw()
{
    if (!fLock)
        return;
    // A completion that does not end in this time is left (and logged) rather than hanging the
    // owner's teardown; completions only hand a value on, so this is not expected.
    constexpr UInt32 kCompletionWaitMs = 2000;
    uint64_t deadline = 0;
    clock_interval_to_deadline(kCompletionWaitMs, 1'000'000, &deadline);
    FWAScope::LockHeld hold(fLock);
    fWithdrawn = true;
    // Drops a requested repeat; the transfer already under way still ends through Complete.
    if (fState == kStateResubmitRequested)
        fState = kStateSubmitted;
    // The owner going from inside its own completion: nothing to wait for.
    while (fCompleting && fCompletingThread != std::this_thread::get_id())
        if (IOLockSleepDeadline(fLock, &fCompleting, deadline, THREAD_UNINT) == THREAD_TIMED_OUT)
        {
            FWADriverLog::StepFailed(this, "withdrawal", "completion of register 0x%08x still running",
                                     unsigned(GetAddress()));
            break;
        }
}

void com_orvo_driver_FWA_Command::NopCompletionProc(IOReturn, void*, com_orvo_driver_FWA_Command*) {}

void com_orvo_driver_FWA_Command::CommandDone(IOReturn status)
{
    if (IsAsync())
    {
        Complete(status);
        return;
    }
    IOLockLock(fLock);
    // The status is stored before the flag that lets the waiter read it.
    fSyncStatus = status;
    fSyncDone = true;
    IOLockWakeup(fLock, &fSyncDone, false);
    IOLockUnlock(fLock);
}

IOReturn com_orvo_driver_FWA_Command::WaitForDoneLocked(UInt32 waitMs)
{
    uint64_t deadline = 0;
    clock_interval_to_deadline(waitMs, 1'000'000, &deadline);
    while (!fSyncDone)
        if (IOLockSleepDeadline(fLock, &fSyncDone, deadline, THREAD_UNINT) == THREAD_TIMED_OUT)
            break;
    // The flag decides, not the wake-up reason, so a command that ends right at the deadline still
    // gives its stored status.
    return fSyncDone ? fSyncStatus : kIOReturnTimeout;
}

com_orvo_driver_FWA_Command* com_orvo_driver_FWA_Command::LinkInto(com_orvo_driver_FWA_Command*& head)
{
    com_orvo_driver_FWA_Command* previous = head;
    retain();
    if (!head)
    {
        fQueueNext = fQueuePrevious = this;
        head = this;
        return nullptr;
    }
    // The head's previous link is the tail. Adding C to the ring A, B puts it between B and A and
    // answers A.
    com_orvo_driver_FWA_Command* tail = head->fQueuePrevious;
    fQueuePrevious = tail;
    fQueueNext = head;
    tail->fQueueNext = this;
    head->fQueuePrevious = this;
    return previous;
}

void com_orvo_driver_FWA_Command::UnlinkFrom(com_orvo_driver_FWA_Command*& head)
{
    // A command that is its own neighbour is the only one in the ring. The command must be linked
    // when this is called.
    if (fQueueNext == this)
        head = nullptr;
    else
    {
        fQueuePrevious->fQueueNext = fQueueNext;
        fQueueNext->fQueuePrevious = fQueuePrevious;
        if (head == this)
            head = fQueueNext;
    }
    fQueueNext = fQueuePrevious = nullptr;
    // Last, since it may free the command.
    release();
}
