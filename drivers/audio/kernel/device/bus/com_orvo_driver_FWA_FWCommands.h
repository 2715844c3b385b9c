// Quadlet register commands on FireWire: the family's quadlet read or write to 0xFFFF'address on
// the unit's node, with the data in bus order. Register commands are sent again after a bus reset
// instead of failing. Asynchronous reads that time out are tried again every 10 ms, 16 tries in
// all, before the completion hears of the time-out.
#pragma once

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "firewire/IOFireWireFamilyCommon.h"

class IOFireWireNub;
class IOFWReadQuadCommand;
class IOFWWriteQuadCommand;
class IOTimerEventSource;
class com_orvo_driver_FWA_Timer;

class com_orvo_driver_FWA_FWReadQuad : public com_orvo_driver_FWA_Command
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_FWReadQuad)

public:
    bool Init(IOFireWireNub* nub, UInt32 address, CompletionProc completion, void* context);

    UInt32 GetAddress() override { return fAddress; }
    void SetData(UInt32 value) override;
    UInt32 GetData() override;
    void SetBlockData(const void*, UInt32) override {}
    const void* GetBlockData() override { return nullptr; }
    IOReturn SubmitNow() override;

    IOReturn SubmitTheCommand();
    void HandleCallback(IOReturn status);
    void Retry();
    void HandleTimerExpiration();
    UInt32 GetRetryCount() const { return fRetryCount; }

protected:
    void free() override;

private:
    static void FamilyCallback(void* refcon, IOReturn status, IOFireWireNub* device, IOFWCommand* fwcmd);
    static void TimerAction(OSObject* owner, IOTimerEventSource* sender);

    IOFireWireNub* fNub = nullptr; // not retained
    IOFWReadQuadCommand* fCommand = nullptr;
    UInt32 fAddress = 0;
    UInt32 fQuad = 0; // bus order
    UInt32 fRetryCount = 0;
    com_orvo_driver_FWA_Timer* fRetryTimer = nullptr;
};

class com_orvo_driver_FWA_FWWriteQuad : public com_orvo_driver_FWA_Command
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_FWWriteQuad)

public:
    bool Init(IOFireWireNub* nub, UInt32 address, CompletionProc completion, void* context);

    UInt32 GetAddress() override { return fAddress; }
    void SetData(UInt32 value) override;
    UInt32 GetData() override;
    void SetBlockData(const void*, UInt32) override {}
    const void* GetBlockData() override { return nullptr; }
    IOReturn SubmitNow() override;

protected:
    void free() override;

private:
    static void FamilyCallback(void* refcon, IOReturn status, IOFireWireNub* device, IOFWCommand* fwcmd);

    IOFireWireNub* fNub = nullptr; // not retained
    IOFWWriteQuadCommand* fCommand = nullptr;
    UInt32 fAddress = 0;
    UInt32 fQuad = 0; // bus order
};
