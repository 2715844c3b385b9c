/*
 * Reserves a range of host address space through the nub and passes the writes that arrive there
 * to the owner's callback, provided they come from the nub's own node. Open sets the range up and
 * Close withdraws it. In between, the write handler gets this object as its refcon, so the object
 * must outlive the active space.
 */
#include "device/bus/com_orvo_driver_FWA_FireWireRWAddress.h"

#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFireWireNub.h"

com_orvo_driver_FWA_FireWireRWAddress::com_orvo_driver_FWA_FireWireRWAddress()
    : fAddress(0xdead, 0xcafebabe, 0)
{
}

com_orvo_driver_FWA_FireWireRWAddress::~com_orvo_driver_FWA_FireWireRWAddress()
{
    if (fNub && fSpace)
        Close();
}

// Looks the unit's node ID up afresh for each write, since a bus reset can renumber nodes; a
// failed lookup matches nothing.
bool com_orvo_driver_FWA_FireWireRWAddress::IsFromNub(IOFireWireNub* nub, UInt16 nodeID)
{
    if (!nub)
        return false;
    UInt32 generation = 0;
    UInt16 unitNode = kFWBadNodeID;
    if (nub->getNodeIDGeneration(generation, unitNode) != kIOReturnSuccess)
        return false;
    return unitNode != kFWBadNodeID && unitNode == nodeID;
}

bool com_orvo_driver_FWA_FireWireRWAddress::Open(IOFireWireNub* nub, UInt32 length, void* context,
                                                 FWWriteCallback writeHandler)
{
    Close();
    fNub = nub;
    fContext = context;
    fHandler = writeHandler;
    if (!nub)
        return false;
    FWAddress addr;
    fSpace = nub->createPseudoAddressSpace(&addr, length, nullptr, WriteHandler, this);
    if (!fSpace)
        return false;
    fAddress = addr;
    // Activated last, because a write may arrive at once and the handler needs the nub, context
    // and callback.
    fSpace->activate();
    return true;
}

void com_orvo_driver_FWA_FireWireRWAddress::Close()
{
    if (fSpace)
    {
        fSpace->deactivate();
        fSpace->release();
        fSpace = nullptr;
    }
    fNub = nullptr;
}

UInt32 com_orvo_driver_FWA_FireWireRWAddress::GetLocalNodeID() const
{
    if (!fNub)
        return 0;
    UInt32 generation = 0;
    UInt16 node = 0, local = 0;
    fNub->getNodeIDGeneration(generation, node, local);
    // Keeps the six-bit node number and drops the bus number: 0xFFC2 gives 2.
    return local & 0x3F;
}

UInt32 com_orvo_driver_FWA_FireWireRWAddress::WriteHandler(void* refcon, UInt16 nodeID, IOFWSpeed& speed,
                                                           FWAddress addr, UInt32 len, const void* buf,
                                                           IOFWRequestRefCon requestRefcon)
{
    auto* self = static_cast<com_orvo_driver_FWA_FireWireRWAddress*>(refcon);
    if (!IsFromNub(self->fNub, nodeID))
        return kFWResponseAddressError;
    // Without a callback the write is still acknowledged, and its data dropped.
    if (!self->fHandler)
        return kFWResponseComplete;
    return self->fHandler(self->fContext, nodeID, speed, addr, len, buf, requestRefcon);
}
