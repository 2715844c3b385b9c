// A register command of the bus provider: one quadlet read or write (or block write) of an
// interface register, sent synchronously with retries or asynchronously with a completion that can
// be re-armed while a transfer is under way.
#pragma once

#include <atomic>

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
    IOLock* GetLock() const { return fLock; }
    UInt32 GetState() const { return fState; }
    bool IsAsync() const { return fCompletion != nullptr; }

    static void NopCompletionProc(IOReturn status, void* context, com_orvo_driver_FWA_Command* command);

protected:
    void free() override;
    // Writes one kernel-log line when the command starts failing (not for every failure after
    // that, since a vanished interface fails every transfer); a success rearms it.
    void NoteResult(const char* step, IOReturn result);

    UInt32 fState = kStateIdle;
    IOLock* fLock = nullptr;
    CompletionProc fCompletion = nullptr;
    void* fContext = nullptr;
    std::atomic<bool> fFailing{false};
};
