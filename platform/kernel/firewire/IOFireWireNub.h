// Base of the objects that stand for something on the bus that drivers talk to: a node
// (IOFireWireDevice) or a unit inside a node (IOFireWireUnit). Commands made through a nub go
// to the nub's node; its node id and the bus generation change at every bus reset.
#pragma once

#include <mutex>

#include "iocore/IOService.h"
#include "firewire/IOFireWireFamilyCommon.h"

class IOConfigDirectory;
class IOFireWireController;
class IOFWReadQuadCommand;
class IOFWWriteQuadCommand;
class IOFWWriteCommand;
class IOFWPseudoAddressSpace;
class IOFWIsochChannel;
class IOFWLocalIsochPort;

class IOFireWireNub : public IOService
{
    OSDeclareAbstractStructors(IOFireWireNub)

public:
    // Bus identity. nodeID is the nub's node, localID the host's own node, both full 16-bit ids.
    virtual IOReturn getNodeIDGeneration(UInt32& generation, UInt16& nodeID, UInt16& localID) const;
    virtual IOReturn getNodeIDGeneration(UInt32& generation, UInt16& nodeID) const;
    // Speed from the host to this node.
    virtual IOFWSpeed FWSpeed() const;
    virtual CSRNodeUniqueID getUniqueID() const;
    IOFireWireController* getController() const { return fControl; }

    // The nub's configuration directory (root directory for a device, unit directory for a
    // unit), retained for the caller.
    virtual IOReturn getConfigDirectory(IOConfigDirectory*& dir);

    // Commands to this node (retained for the caller; null when allocation fails). The node id
    // in addr is ignored: the command goes to the nub's node as it is when the command is sent.
    virtual IOFWReadQuadCommand* createReadQuadCommand(FWAddress addr, UInt32* quads, int numQuads,
                                                       FWDeviceCallback completion = nullptr,
                                                       void* refcon = nullptr, bool failOnReset = false);
    virtual IOFWWriteQuadCommand* createWriteQuadCommand(FWAddress addr, UInt32* quads, int numQuads,
                                                         FWDeviceCallback completion = nullptr,
                                                         void* refcon = nullptr, bool failOnReset = false);
    virtual IOFWWriteCommand* createWriteCommand(FWAddress addr, IOMemoryDescriptor* hostMem,
                                                 FWDeviceCallback completion = nullptr,
                                                 void* refcon = nullptr, bool failOnReset = false);

    // A host address space that this node (or any node) writes to; see IOFWPseudoAddressSpace.
    virtual IOFWPseudoAddressSpace* createPseudoAddressSpace(FWAddress* addr, UInt32 len,
                                                             FWReadCallback reader, FWWriteCallback writer,
                                                             void* refcon);

    IOWorkLoop* getWorkLoop() const override;

    // Bus side: set by the link when the node is found and at every bus reset.
    bool InitNub(IOFireWireController* control, CSRNodeUniqueID guid, IOConfigDirectory* directory);
    void SetNodeIDGeneration(UInt32 generation, UInt16 nodeID, IOFWSpeed speed);
    // The node left the bus: commands to it fail with kIOReturnOffline from now on.
    void SetGone();
    bool IsGone() const;

protected:
    void free() override;

    IOFireWireController* fControl = nullptr; // not retained (the controller outlives its nubs)
    IOConfigDirectory* fDirectory = nullptr;
    CSRNodeUniqueID fUniqueID = 0;

private:
    mutable std::mutex* fNodeLock = nullptr;
    UInt32 fGeneration = 0;
    UInt16 fNodeID = kFWBadNodeID;
    IOFWSpeed fSpeed = kFWSpeed100MBit;
    bool fGone = false;
};
