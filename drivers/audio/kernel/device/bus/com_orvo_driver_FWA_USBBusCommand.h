// A register command carried by a USB provider: one quadlet read (type 0) or write (type 1), or a
// block write (type 2) of up to 248 bytes. The provider queues it and completes it with CommandDone
// when the answer arrives, a time-out hits or the queue is flushed. A synchronous submitter waits
// for that with a deadline and gets the status the completion stored, even when the completion ran
// before the wait began.
#pragma once

#include <vector>

#include "device/bus/com_orvo_driver_FWA_Command.h"

class com_orvo_driver_FWA_Provider;

class com_orvo_driver_FWA_USBBusCommand : public com_orvo_driver_FWA_Command
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_USBBusCommand)

public:
    enum : UInt32
    {
        kTypeRead = 0,
        kTypeWrite = 1,
        kTypeWriteBlock = 2
    };
    // The largest block: its message fills one 256-byte packet.
    static constexpr UInt32 kMaxBlockBytes = 248;
    // Longest synchronous wait: beyond the provider's 2 s answer time-out.
    static constexpr UInt32 kSyncWaitMs = 3000;

    // A command of provider (not retained), or null. A synchronous command is submitted again up to
    // maxRetries times while its submission fails.
    static com_orvo_driver_FWA_USBBusCommand* withQuadlet(com_orvo_driver_FWA_Provider* provider, UInt32 type,
                                                          UInt32 address, CompletionProc completion,
                                                          void* context, UInt32 maxRetries = 0);
    // A block write of size zeroed bytes; null for a size above 248.
    static com_orvo_driver_FWA_USBBusCommand* withBlock(com_orvo_driver_FWA_Provider* provider,
                                                        UInt32 address, UInt32 size,
                                                        CompletionProc completion, void* context,
                                                        UInt32 maxRetries = 0);

    UInt32 GetType() const { return fType; }
    UInt32 GetAddress() override { return fAddress; }
    void SetData(UInt32 value) override { fValue = value; }
    UInt32 GetData() override { return fValue; }
    // Copies only into a block command, and only exactly its size.
    void SetBlockData(const void* bytes, UInt32 length) override;
    const void* GetBlockData() override { return fBlock.empty() ? nullptr : fBlock.data(); }
    UInt32 GetSize() const { return fSize; }
    UInt32 GetMaxRetries() override { return fMaxRetries; }
    IOReturn SubmitNow() override;

    // The provider's circular queue through the commands' links (touched only under the
    // provider's gate). Enqueue retains the command, appends it behind head and answers the
    // previous head (null when the queue was empty); Dequeue unlinks the head, makes its successor
    // the head (null when it was the only one) and releases it.
    com_orvo_driver_FWA_USBBusCommand* Enqueue(com_orvo_driver_FWA_USBBusCommand*& head);
    void Dequeue(com_orvo_driver_FWA_USBBusCommand*& head);
    bool IsQueued() const { return fQueueNext != nullptr; }
    com_orvo_driver_FWA_USBBusCommand* Next() const
    {
        return static_cast<com_orvo_driver_FWA_USBBusCommand*>(fQueueNext);
    }

private:
    com_orvo_driver_FWA_Provider* fProvider = nullptr;
    UInt32 fType = kTypeRead;
    UInt32 fAddress = 0;
    UInt32 fValue = 0;
    UInt32 fSize = 4;
    std::vector<UInt8> fBlock; // type 2 only
    UInt32 fMaxRetries = 0;
};
