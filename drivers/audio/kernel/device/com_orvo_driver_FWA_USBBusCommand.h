// A register command carried by a USB provider: one quadlet read (type 0) or write (type 1). The
// provider queues it and completes it with CommandDone when the answer arrives, a time-out hits
// or the queue is flushed. A synchronous submitter waits for that with a deadline and gets the
// status the completion stored, even when the completion ran before the wait began.
#pragma once

#include "device/com_orvo_driver_FWA_Command.h"

class com_orvo_driver_FWA_Provider;

class com_orvo_driver_FWA_USBBusCommand : public com_orvo_driver_FWA_Command
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_USBBusCommand)

public:
    enum : UInt32
    {
        kTypeRead = 0,
        kTypeWrite = 1
    };
    // Longest synchronous wait: beyond the provider's 2 s answer time-out.
    static constexpr UInt32 kSyncWaitMs = 3000;

    // A command of provider (not retained), or null.
    static com_orvo_driver_FWA_USBBusCommand* withQuadlet(com_orvo_driver_FWA_Provider* provider, UInt32 type,
                                                          UInt32 address, CompletionProc completion,
                                                          void* context);

    UInt32 GetType() const { return fType; }
    UInt32 GetAddress() override { return fAddress; }
    void SetData(UInt32 value) override { fValue = value; }
    UInt32 GetData() override { return fValue; }
    void SetBlockData(const void*, UInt32) override {}
    const void* GetBlockData() override { return nullptr; }
    UInt32 GetMaxRetries() override { return 0; }
    IOReturn SubmitNow() override;

    // Called by the provider: the command has ended with status.
    void CommandDone(IOReturn status);

private:
    com_orvo_driver_FWA_Provider* fProvider = nullptr;
    UInt32 fType = kTypeRead;
    UInt32 fAddress = 0;
    UInt32 fValue = 0;
    bool fDone = false;
    IOReturn fStatus = kIOReturnSuccess;
};
