// Commands through which every quadlet read and write of the card travels. A command with a
// completion routine runs asynchronously and may be resubmitted from its own completion; one
// without blocks its caller until the card answers (or the command times out). PCI commands wait
// in the device's circular queue, which is used under the interrupt work loop's gate.
#pragma once

#include "libkern/OSObject.h"
#include "libkern/IOReturn.h"
#include "workloop/IOLocks.h"

class com_orvo_driver_PCIVideo_Device;
class com_orvo_driver_PCIVideo_BusCmd;

typedef void (*PCIVideoBusCmdCompletion)(IOReturn status, void* refcon,
                                         com_orvo_driver_PCIVideo_BusCmd* command);

class com_orvo_driver_PCIVideo_BusCmd : public OSObject
{
    OSDeclareAbstractStructors(com_orvo_driver_PCIVideo_BusCmd)

public:
    enum State
    {
        kIdle = 0,
        kSubmitted = 1,
        kResubmit = 2,
    };

    virtual void SetData(UInt32 value, int index) = 0;
    virtual UInt32 GetData(int index) = 0;
    virtual UInt32 GetAddress() = 0;
    virtual UInt64 GetTimeStamp() = 0;
    virtual void SetOptions(UInt8 options) = 0;
    virtual UInt8 GetOptions() = 0;
    virtual IOReturn SubmitNow() = 0;

    virtual bool Init(PCIVideoBusCmdCompletion completion, void* refcon, bool needLock);
    // Synchronous without a completion routine; otherwise sends it, or marks a command still in
    // flight to be sent again once it completes.
    virtual IOReturn Submit();
    virtual IOReturn SubmitAsync();
    virtual void Complete(IOReturn status);
    IOLock* GetLock() const { return fLock; }
    int GetState() const { return fState; }
    bool HasCompletion() const { return fCompletion != nullptr; }

    static void NopCompletionProc(IOReturn, void*, com_orvo_driver_PCIVideo_BusCmd*) {}

protected:
    void free() override;

    UInt32 fData[4] = {};
    int fState = kIdle;
    IOLock* fLock = nullptr;
    PCIVideoBusCmdCompletion fCompletion = nullptr;
    void* fRefcon = nullptr;
};

class com_orvo_driver_PCIVideo_PCIBusCmd : public com_orvo_driver_PCIVideo_BusCmd
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_PCIBusCmd)

public:
    static constexpr UInt8 kOptionWrite = 0;
    static constexpr UInt8 kOptionRead = 1;

    // A command for one transfer at address, or null.
    static com_orvo_driver_PCIVideo_PCIBusCmd* withAddress(com_orvo_driver_PCIVideo_Device* device,
                                                           UInt32 address,
                                                           PCIVideoBusCmdCompletion completion, void* refcon);
    virtual bool Init(com_orvo_driver_PCIVideo_Device* device, UInt32 address,
                      PCIVideoBusCmdCompletion completion, void* refcon);

    void SetData(UInt32 value, int index) override;
    UInt32 GetData(int index) override;
    UInt32 GetAddress() override { return fAddress; }
    UInt64 GetTimeStamp() override { return fTimeStamp; }
    void SetTimeStamp(UInt64 ns) { fTimeStamp = ns; }
    void SetOptions(UInt8 options) override { fOptions = options; }
    UInt8 GetOptions() override { return fOptions; }
    IOReturn SubmitNow() override;
    void Complete(IOReturn status) override;

    // The device's circular queue: head is the oldest command; the tail is head's previous.
    // Enqueue retains the command; Dequeue releases it.
    void Enqueue(com_orvo_driver_PCIVideo_PCIBusCmd*& head);
    void Dequeue(com_orvo_driver_PCIVideo_PCIBusCmd*& head);
    com_orvo_driver_PCIVideo_PCIBusCmd* GetNext() const { return fNext; }

protected:
    using com_orvo_driver_PCIVideo_BusCmd::Init;
    void free() override;

private:
    com_orvo_driver_PCIVideo_Device* fDevice = nullptr; // not retained: the device outlives its commands
    UInt32 fAddress = 0;
    UInt64 fTimeStamp = 0;
    UInt8 fOptions = kOptionWrite;
    com_orvo_driver_PCIVideo_PCIBusCmd* fNext = nullptr;
    com_orvo_driver_PCIVideo_PCIBusCmd* fPrevious = nullptr;
    // The synchronous waiter's result.
    bool fDone = false;
    IOReturn fResult = kIOReturnSuccess;
};
