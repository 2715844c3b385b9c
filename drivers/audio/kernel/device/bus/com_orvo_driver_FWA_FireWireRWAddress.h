// One host address space on the FireWire bus into which the interface writes, with the owner's
// write handler. Only the unit's own node may write to it: a request from any other node gets an
// address error and never reaches the handler.
#pragma once

#include "firewire/IOFireWireFamilyCommon.h"

class IOFireWireNub;
class IOFWPseudoAddressSpace;

class com_orvo_driver_FWA_FireWireRWAddress
{
public:
    com_orvo_driver_FWA_FireWireRWAddress();
    virtual ~com_orvo_driver_FWA_FireWireRWAddress();
    com_orvo_driver_FWA_FireWireRWAddress(const com_orvo_driver_FWA_FireWireRWAddress&) = delete;
    com_orvo_driver_FWA_FireWireRWAddress& operator=(const com_orvo_driver_FWA_FireWireRWAddress&) = delete;

    // Closes any open space, then creates and activates a space of length bytes on the nub's
    // controller. False when the space cannot be created (the nub is kept).
    bool Open(IOFireWireNub* nub, UInt32 length, void* context, FWWriteCallback writeHandler);
    void Close();
    // The local node number (low 6 bits); 0 without a nub.
    UInt32 GetLocalNodeID() const;
    FWAddress GetAddress() const { return fAddress; }
    bool IsOpen() const { return fSpace != nullptr; }

    // True when nodeID is the nub's node as it is now (node ids change at bus resets).
    static bool IsFromNub(IOFireWireNub* nub, UInt16 nodeID);

private:
    static UInt32 WriteHandler(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                               const void* buf, IOFWRequestRefCon requestRefcon);

    IOFireWireNub* fNub = nullptr;            // not retained
    IOFWPseudoAddressSpace* fSpace = nullptr; // owned while open
    FWAddress fAddress;
    void* fContext = nullptr;
    FWWriteCallback fHandler = nullptr;
};
