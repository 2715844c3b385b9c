// The configuration service of a FireWire video interface (Zel3, Zel4): it matches the
// interface's video configuration unit, reads and writes the interface's registers, uploads a
// program's buffer as asynchronous stream packets (the FPGA image), arbitrates which program may
// stream isochronously, forwards the interface's status writes to the connected programs, publishes
// a unique id and links to the interface's RS-422 port driver. Programs reach it through the 'cnfg'
// user client (com_orvo_driver_video_config_user_client.h).
//
// Threads: the service has no work loop of its own; the unit's (the FireWire controller's) gate
// serialises the client list, notifications, the status-address writes, the bus-speed read and
// the priority arbitration. Write handlers and completions arrive on that loop. Register accesses
// and uploads run on the caller's thread, outside the gate.
#pragma once

#include <cstdint>

#include "iocore/IOService.h"
#include "com_orvo_driver_video_FireWireRWAddress.h"

class IOFireWireController;
class IOFireWireNub;
class IOUserClient;
class OSArray;
class Orvo422SerialLink;

class com_orvo_driver_FireWireVideoConfig : public IOService
{
    OSDeclareDefaultStructors(com_orvo_driver_FireWireVideoConfig)

public:
    // Software versions of the video configuration units it drives.
    static constexpr uint32_t kZel3ConfigVersion = 20;
    static constexpr uint32_t kZel4ConfigVersion = 36;

    // Registers this driver interprets.
    static constexpr uint32_t kStatusAddressHiRegister = 0x18;
    static constexpr uint32_t kStatusAddressLoRegister = 0x1C;
    static constexpr uint32_t kSerialSlaveRegister = 0x304;
    static constexpr uint32_t kTimeCodeQueryTimingRegister = 0xF0000C9E;
    // The status quadlet reaches the programs under this address.
    static constexpr uint32_t kStatusNotifyAddress = 28;

    // Pseudo-registers (four-character codes, first character most significant).
    static constexpr uint32_t kIsocRegister = 0x69736F63;      // 'isoc'
    static constexpr uint32_t kPidRegister = 0x70696420;       // 'pid '
    static constexpr uint32_t kSpeedRegister = 0x73706564;     // 'sped'
    static constexpr uint32_t kAvidRegister = 0x61766964;      // 'avid'
    static constexpr uint32_t kPlugStateRegister = 0x78706E70; // 'xpnp'

    // Plug states announced as 'xpnp'.
    enum PlugState : uint32_t
    {
        kPlugSuspended = 0,
        kPlugResumed = 1,
        kPlugCloseRequested = 2,
        kPlugTerminated = 3,
        kPlugTopologyChanged = 4,
    };
    // Unit messages of the FireWire family.
    static constexpr UInt32 kMessageRequestingClose = 0xE00087D0;
    static constexpr UInt32 kMessageTopologyChanged = 0xE00087D2;

    // Answers of SetIsocUserClientPriority.
    enum ClaimResult : uint32_t
    {
        kClaimGranted = 0,
        kClaimPending = 1,
        kClaimRefused = 2,
    };
    static constexpr uint32_t kConnectionType = 0x636E6667; // 'cnfg'
    static constexpr uint32_t kNoBusSpeed = 0x80000000;

    // ^IOService
    bool init(OSDictionary* dictionary = nullptr) override;
    IOService* probe(IOService* provider, SInt32* score) override;
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;
    IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                           IOUserClient** handler) override;
    IOWorkLoop* getWorkLoop() const override;

    // Register access; address 0x304 also switches the port's slave, 0xF0000C9E is the port's
    // timing word and never reaches the interface. A successful write with notify reaches every
    // connected client but `writer` (the client whose call wrote it).
    IOReturn ReadQuadletSync(uint32_t address, uint32_t* value);
    IOReturn WriteQuadletSync(uint32_t address, uint32_t value, bool notify, IOUserClient* writer = nullptr);
    IOReturn SendBufferASyncStreaming(task_t task, uint64_t address, uint32_t length, uint32_t channel);

    // The isochronous claim: priority 0 releases. Answers a ClaimResult; every change is
    // announced as 'isoc' to the clients but the one that asked.
    uint32_t SetIsocUserClientPriority(IOUserClient* client, uint32_t priority, int32_t pid);
    uint32_t GetIsocUserClientPriority();
    int32_t GetOwningProcess();
    uint32_t GetBusSpeedToNode();
    bool IsAvidRunning();
    // Hands (address, value) to every connected client but `except` in list order, under the gate.
    void NotifyUserClients(uint32_t address, uint32_t value, IOUserClient* except = nullptr);
    IOReturn UserClientClosed(IOUserClient* client);
    IOFireWireController* GetBus() const;

    // The RS-422 port driver's link (null clears it).
    void SetSerialPort(Orvo422SerialLink* port);

    // What this service holds of the bus-stall requirement (ns; 0: none), and its access object.
    uint32_t MaxBusStall() const { return fMaxBusStall; }
    com_orvo_driver_video_FireWireRWAddress& Access() { return fAccess; }
    unsigned ClientCount();

protected:
    void free() override;

private:
    void WriteStatusCallbackAddress();
    void CreateLocalUniqueIDProperty();
    static UInt32 ReceiveWriteCallbackProc(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr,
                                           UInt32 len, const void* buf, IOFWRequestRefCon request);
    // The platform's bus-stall requirement; the stand-in has no power management that holds one,
    // so the service keeps it.
    void requireMaxBusStall(UInt32 ns) { fMaxBusStall = ns; }

    IOFireWireNub* fUnit = nullptr;           // not retained (the provider)
    OSArray* fClients = nullptr;              // owned; the connected user clients
    Orvo422SerialLink* fSerialPort = nullptr; // set and cleared by the port driver
    com_orvo_driver_video_FireWireRWAddress fAccess;
    IOUserClient* fIsocOwner = nullptr; // not retained: a listed client
    uint32_t fIsocOwnerPriority = 0;
    int32_t fIsocOwnerPid = -1;
    IOUserClient* fIsocRequester = nullptr; // not retained: a listed client
    uint32_t fIsocRequesterPriority = 0;
    uint32_t fMaxBusStall = 0;
};
