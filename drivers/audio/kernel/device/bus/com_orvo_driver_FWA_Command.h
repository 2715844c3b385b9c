// A register command of the bus provider: one quadlet read or write (or block write) of an
// interface register, sent synchronously with retries or asynchronously with a completion that can
// be re-armed while a transfer is under way.
#pragma once

#include <atomic>
#include <thread>

#include "libkern/IOReturn.h"
#include "libkern/OSObject.h"
#include "workloop/IOLocks.h"

class com_orvo_driver_FWA_Command : public OSObject
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_Command)

public:
    typedef void (*CompletionProc)(IOReturn status, void* context, com_orvo_driver_FWA_Command* command);

    enum
    {
        kStateIdle = 0,
        kStateSubmitted = 1,
        kStateResubmitRequested = 2
    };

    virtual UInt32 GetAddress() = 0;
    virtual void SetData(UInt32 value) = 0;
    virtual UInt32 GetData() = 0;
    virtual void SetBlockData(const void* bytes, UInt32 length) = 0;
    virtual const void* GetBlockData() = 0;
    virtual UInt32 GetMaxRetries();
    // Sends the command once on the bus.
    virtual IOReturn SubmitNow() = 0;

    // A null completion makes the command synchronous. Asynchronous commands always get a lock.
    bool Init(CompletionProc completion, void* context, bool needLock);
    IOReturn Submit();
    IOReturn SubmitAsync();
    // Called by the bus implementation when an asynchronous transfer has ended.
    void Complete(IOReturn status);
    // The owner its completion reaches is going. A transfer under way holds the command, not the
    // owner: after this returns no completion runs (one running now has ended) and no resubmission
    // is sent.
    void Withdraw();
    // An owner's teardown of its command: withdrawn, then its reference released (null after).
    template <class T> static void WithdrawAndRelease(T*& command)
    {
        if (!command)
            return;
        command->Withdraw();
        command->release();
        command = nullptr;
    }
    IOLock* GetLock() const { return fLock; }
    UInt32 GetState() const { return fState; }
    bool IsAsync() const { return fCompletion != nullptr; }

    static void NopCompletionProc(IOReturn status, void* context, com_orvo_driver_FWA_Command* command);

    // Called by a queueing provider when the command has ended with status: an asynchronous one
    // completes through its completion routine, a synchronous one wakes its waiting submitter.
    void CommandDone(IOReturn status);

protected:
    void free() override;
    // For a synchronous submitter, with fLock held: waits until CommandDone has run or waitMs have
    // passed, and answers the stored status or kIOReturnTimeout.
    IOReturn WaitForDoneLocked(UInt32 waitMs);

    // A provider's circular queue through the commands' links (touched only under the provider's
    // gate). EnqueueOn retains the command, appends it behind head and answers the previous head
    // (null when the queue was empty); DequeueFrom unlinks the command, moves head on when it was
    // the head (null when it was the only one) and releases it.
    template <class T> T* EnqueueOn(T*& head)
    {
        com_orvo_driver_FWA_Command* ring = head;
        com_orvo_driver_FWA_Command* previous = LinkInto(ring);
        head = static_cast<T*>(ring);
        return static_cast<T*>(previous);
    }
    template <class T> void DequeueFrom(T*& head)
    {
        com_orvo_driver_FWA_Command* ring = head;
        UnlinkFrom(ring);
        head = static_cast<T*>(ring);
    }
    // Writes one kernel-log line when the command starts failing (not for every failure after
    // that, since a vanished interface fails every transfer); a success rearms it.
    void NoteResult(const char* step, IOReturn result);

    UInt32 fState = kStateIdle;
    IOLock* fLock = nullptr;
    CompletionProc fCompletion = nullptr;
    void* fContext = nullptr;
    std::atomic<bool> fFailing{false};
    com_orvo_driver_FWA_Command* fQueueNext = nullptr;
    com_orvo_driver_FWA_Command* fQueuePrevious = nullptr;
    // Withdrawal, under fLock: the owner is going; a completion routine is running (on which
    // thread).
    bool fWithdrawn = false;
    bool fCompleting = false;
    std::thread::id fCompletingThread;
    // Synchronous completion, under fLock.
    bool fSyncDone = false;
    IOReturn fSyncStatus = kIOReturnSuccess;

private:
    com_orvo_driver_FWA_Command* LinkInto(com_orvo_driver_FWA_Command*& head);
    void UnlinkFrom(com_orvo_driver_FWA_Command*& head);
};
