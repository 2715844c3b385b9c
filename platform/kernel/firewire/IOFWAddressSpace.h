// Host address spaces: ranges of the local node's address space whose requests from other nodes
// are answered by the driver's handlers. A space receives requests only while it is active.
#pragma once

#include "libkern/OSObject.h"
#include "firewire/IOFireWireFamilyCommon.h"

class IOFireWireController;

class IOFWAddressSpace : public OSObject
{
    OSDeclareAbstractStructors(IOFWAddressSpace)

public:
    virtual IOReturn activate();
    virtual void deactivate();
    bool IsActive() const { return fActive; }

    // True when the request [addr, addr + len) lies wholly inside the space.
    virtual bool Contains(FWAddress addr, UInt32 len) const = 0;
    // A write request from node nodeID; answers the response code.
    virtual UInt32 doWrite(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len, const void* buf,
                           IOFWRequestRefCon refcon) = 0;

protected:
    void free() override;

    IOFireWireController* fControl = nullptr; // retained
    bool fActive = false;
};

// A space of len bytes at an address that the controller picks (addressHi 0xFFFF, addressLo in
// 0xF0000000-0xFFFFFFFF is left to the nodes' own registers; pseudo spaces live below it).
// Writes go to the write handler with the sender's node id; a space without a write handler
// answers kFWResponseTypeError.
class IOFWPseudoAddressSpace : public IOFWAddressSpace
{
    OSDeclareDefaultStructors(IOFWPseudoAddressSpace)

public:
    // Retained for the caller, or null; *addr receives the space's address.
    static IOFWPseudoAddressSpace* simpleRW(IOFireWireController* control, FWAddress* addr, UInt32 len,
                                            FWReadCallback reader, FWWriteCallback writer, void* refcon);
    virtual bool initAll(IOFireWireController* control, FWAddress* addr, UInt32 len, FWReadCallback reader,
                         FWWriteCallback writer, void* refcon);

    FWAddress getBase() const { return fBase; }
    UInt32 getLength() const { return fLen; }
    void* getRefCon() const { return fRefCon; }

    bool Contains(FWAddress addr, UInt32 len) const override;
    UInt32 doWrite(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len, const void* buf,
                   IOFWRequestRefCon refcon) override;

private:
    FWAddress fBase;
    UInt32 fLen = 0;
    FWReadCallback fReader = nullptr;
    FWWriteCallback fWriter = nullptr;
    void* fRefCon = nullptr;
};
