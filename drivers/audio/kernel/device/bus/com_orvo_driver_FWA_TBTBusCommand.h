// Register commands over Thunderbolt: one quadlet read, one quadlet write or one block write of at
// most 248 bytes, carried as a register message through the provider's shared page. The provider
// keeps one queue; the head is the command in flight. A command is tried once (no retries): an
// asynchronous one completes through its completion routine on the provider's work loop, a
// synchronous one blocks its caller until the answer, the 2000 ms time-out or a flush, and is
// refused from inside the provider's gate, where that wait would stop the answer.
#pragma once

#include "device/bus/com_orvo_driver_FWA_Command.h"

class com_orvo_driver_FWA_TBTProvider;

class com_orvo_driver_FWA_TBTBusCommand : public com_orvo_driver_FWA_Command
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_TBTBusCommand)

public:
    enum CommandType : UInt32
    {
        kReadQuadlet = 0,
        kWriteQuadlet = 1,
        kWriteBlock = 2
    };
    // A synchronous wait ends at the latest this long after the submit (twice the provider's
    // time-out: the provider completes every command well before).
    static constexpr UInt32 kSyncWaitMs = 4000;

    UInt32 GetAddress() override { return fAddress; }
    UInt32 GetMaxRetries() override { return 0; }
    IOReturn SubmitNow() override;

    UInt32 GetCommandType() const { return fCommandType; }
    UInt32 GetDataSize() const { return fDataSize; }
    // The provider's side: a read answer's value (the end of the command: CommandDone).
    virtual void SetReadValue(UInt32) {}

    // The provider's circular queue: Enqueue retains and appends, answering the previous head (null
    // when the queue was empty); Dequeue unlinks, moves the head on and releases.
    com_orvo_driver_FWA_TBTBusCommand* Enqueue(com_orvo_driver_FWA_TBTBusCommand*& head);
    void Dequeue(com_orvo_driver_FWA_TBTBusCommand*& head);
    com_orvo_driver_FWA_TBTBusCommand* GetNext() const
    {
        return static_cast<com_orvo_driver_FWA_TBTBusCommand*>(fQueueNext);
    }

protected:
    bool InitCommand(com_orvo_driver_FWA_TBTProvider* provider, UInt32 address, UInt32 type,
                     CompletionProc completion, void* refcon);

    com_orvo_driver_FWA_TBTProvider* fProvider = nullptr; // not retained
    UInt32 fAddress = 0;
    UInt32 fCommandType = 0;
    UInt32 fDataSize = 0;
};

class com_orvo_driver_FWA_TBTQuadletCommand : public com_orvo_driver_FWA_TBTBusCommand
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_TBTQuadletCommand)

public:
    // type: kReadQuadlet or kWriteQuadlet; null for another type or when memory runs out.
    static com_orvo_driver_FWA_TBTQuadletCommand* withAddress(com_orvo_driver_FWA_TBTProvider* provider,
                                                              UInt32 address, UInt32 type,
                                                              CompletionProc completion, void* refcon);
    void SetData(UInt32 value) override;
    UInt32 GetData() override { return fValue; }
    void SetBlockData(const void*, UInt32) override {}
    const void* GetBlockData() override { return &fValue; }
    void SetReadValue(UInt32 value) override { fValue = value; }

private:
    UInt32 fValue = 0;
};

class com_orvo_driver_FWA_TBTBlockCommand : public com_orvo_driver_FWA_TBTBusCommand
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_TBTBlockCommand)

public:
    static constexpr UInt32 kMaxBlockBytes = 248;

    static com_orvo_driver_FWA_TBTBlockCommand* withAddress(com_orvo_driver_FWA_TBTProvider* provider,
                                                            UInt32 address, CompletionProc completion,
                                                            void* refcon);
    void SetData(UInt32) override {}
    UInt32 GetData() override { return 0; }
    // Copies 1 to 248 bytes; longer (or missing) data is refused with a log line and the command
    // keeps what it had.
    void SetBlockData(const void* bytes, UInt32 length) override;
    const void* GetBlockData() override { return fBytes; }
    // A block command without data is refused (kIOReturnBadArgument, logged) instead of sent.
    IOReturn SubmitNow() override;

private:
    UInt8 fBytes[kMaxBlockBytes] = {};
};
