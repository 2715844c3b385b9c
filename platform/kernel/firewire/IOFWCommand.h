// Asynchronous transactions to a node: quadlet reads and writes and block writes. A command with
// a completion is asynchronous: submit() answers at once and the completion runs later on the
// controller's work loop. Without a completion submit() waits until the transaction is over and
// answers its status. A transaction that gets no answer in time is sent again up to the maximum
// retry count, then completes with kIOReturnTimeout. A bus reset fails commands made with
// failOnReset (kIOFireWireBusReset); the others are sent again once the reset is over. Commands
// to a node that has left the bus complete with kIOReturnOffline.
#pragma once

#include "libkern/OSObject.h"
#include "firewire/IOFireWireFamilyCommon.h"

class IOFireWireController;
class IOFireWireNub;
class IOMemoryDescriptor;
struct _IOLock;

// Retries of a transaction after a time-out, unless set otherwise.
constexpr int kFWCmdDefaultRetries = 3;

class IOFWCommand : public OSObject
{
    OSDeclareAbstractStructors(IOFWCommand)

public:
    // kIOReturnBusy while the command is under way.
    virtual IOReturn submit(bool queue = false) = 0;
    IOReturn getStatus() const { return fStatus; }
    bool Busy() const;
    IOFireWireController* getControl() const { return fControl; }

protected:
    void free() override;

    IOFireWireController* fControl = nullptr; // retained
    volatile IOReturn fStatus = kIOReturnSuccess;
    bool fBusy = false; // guarded by fLock
    _IOLock* fLock = nullptr;
};

class IOFWAsyncCommand : public IOFWCommand
{
    OSDeclareAbstractStructors(IOFWAsyncCommand)

public:
    enum TransactionKind
    {
        kReadQuadlets,
        kWriteQuadlets,
        kWriteBlock
    };

    IOReturn submit(bool queue = false) override;

    virtual void setMaxRetries(int maxRetries) { fMaxRetries = maxRetries; }
    int getMaxRetries() const { return fMaxRetries; }
    // Sends the next try at once when the node answers busy.
    virtual void setFastRetryOnBusy(bool state) { fFastRetryOnBusy = state; }
    bool getFastRetryOnBusy() const { return fFastRetryOnBusy; }
    // Time to wait for an answer before a try counts as timed out (nanoseconds of the clock).
    virtual void setTimeout(UInt64 ns) { fTimeoutNs = ns; }
    UInt64 getTimeout() const { return fTimeoutNs; }

    IOFireWireNub* getDevice() const { return fDevice; }
    FWAddress getAddress() const { return fAddress; }
    bool getFailOnReset() const { return fFailOnReset; }
    UInt32 getGeneration() const { return fGeneration; }

    // ---- For the link. ----
    TransactionKind Kind() const { return fKind; }
    // Bytes of the transaction: the data to write, or the size to read.
    UInt32 Length() const { return fLength; }
    // Copies the data to write (in bus order) into out, at most Length() bytes.
    virtual UInt32 CopyPayload(void* out, UInt32 capacity) const = 0;
    // The link's answer: status and, for reads, the data (bus order). Runs the completion on the
    // work loop (asynchronous) or wakes the waiting submitter (synchronous). From any thread.
    void LinkCompleted(IOReturn status, const void* data = nullptr, UInt32 len = 0);

protected:
    bool InitAsync(IOFireWireNub* device, FWAddress address, UInt32 length, FWDeviceCallback completion,
                   void* refcon, bool failOnReset);
    void ReinitAsync(FWAddress address, UInt32 length, FWDeviceCallback completion, void* refcon,
                     bool failOnReset);
    // Stores the data read; the write commands ignore it.
    virtual void TakeResponse(const void* data, UInt32 len);
    void free() override;

    IOFireWireNub* fDevice = nullptr; // retained
    FWAddress fAddress;
    UInt32 fLength = 0;
    TransactionKind fKind = kReadQuadlets;
    FWDeviceCallback fCompletion = nullptr;
    void* fRefCon = nullptr;
    bool fFailOnReset = false;
    bool fFastRetryOnBusy = false;
    int fMaxRetries = kFWCmdDefaultRetries;
    UInt64 fTimeoutNs = 0;
    UInt32 fGeneration = 0;
    bool fSync = false;
    bool fDone = false;
};

// Reads numQuads quadlets into quads (bus order).
class IOFWReadQuadCommand : public IOFWAsyncCommand
{
    OSDeclareDefaultStructors(IOFWReadQuadCommand)

public:
    virtual bool initAll(IOFireWireNub* device, FWAddress devAddress, UInt32* quads, int numQuads,
                         FWDeviceCallback completion, void* refcon, bool failOnReset);
    virtual IOReturn reinit(FWAddress devAddress, UInt32* quads, int numQuads,
                            FWDeviceCallback completion = nullptr, void* refcon = nullptr,
                            bool failOnReset = false);
    UInt32 CopyPayload(void* out, UInt32 capacity) const override;

protected:
    void TakeResponse(const void* data, UInt32 len) override;

private:
    UInt32* fQuads = nullptr; // the caller's buffer
};

// Writes numQuads (1-8) quadlets from quads (bus order); the quadlets are copied by initAll and
// reinit, so a command sent again sends the data of its last reinit.
class IOFWWriteQuadCommand : public IOFWAsyncCommand
{
    OSDeclareDefaultStructors(IOFWWriteQuadCommand)

public:
    virtual bool initAll(IOFireWireNub* device, FWAddress devAddress, UInt32* quads, int numQuads,
                         FWDeviceCallback completion, void* refcon, bool failOnReset);
    virtual IOReturn reinit(FWAddress devAddress, UInt32* quads, int numQuads,
                            FWDeviceCallback completion = nullptr, void* refcon = nullptr,
                            bool failOnReset = false);
    UInt32 CopyPayload(void* out, UInt32 capacity) const override;

private:
    UInt32 fData[8] = {};
    int fNumQuads = 0;
};

// Writes the bytes of a memory descriptor (read when the command is sent).
class IOFWWriteCommand : public IOFWAsyncCommand
{
    OSDeclareDefaultStructors(IOFWWriteCommand)

public:
    virtual bool initAll(IOFireWireNub* device, FWAddress devAddress, IOMemoryDescriptor* hostMem,
                         FWDeviceCallback completion, void* refcon, bool failOnReset);
    virtual IOReturn reinit(FWAddress devAddress, IOMemoryDescriptor* hostMem,
                            FWDeviceCallback completion = nullptr, void* refcon = nullptr,
                            bool failOnReset = false);
    UInt32 CopyPayload(void* out, UInt32 capacity) const override;

protected:
    void free() override;

private:
    IOMemoryDescriptor* fMemory = nullptr; // retained
};
