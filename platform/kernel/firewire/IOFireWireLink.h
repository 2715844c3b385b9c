// The link layer under a controller: the hardware that puts transactions on the bus, keeps the
// cycle-time register and runs the isochronous resource manager. The simulated bus implements it.
// Subclasses are named after their link chip; drivers look at the class chain of getLink().
#pragma once

#include "iocore/IOService.h"
#include "firewire/IOFireWireFamilyCommon.h"

class IOFireWireController;
class IOFWAsyncCommand;
class IOFWLocalIsochPort;

class IOFireWireLink : public IOService
{
    OSDeclareAbstractStructors(IOFireWireLink)

public:
    // The raw cycle-time register and the bus time in seconds.
    virtual UInt32 GetCycleTimeRegister();
    virtual UInt32 GetBusTimeSeconds();

    // Sends an asynchronous transaction of command (retained by the link until it answers). The
    // link completes it later, from its own context, with command->LinkCompleted(...). Answers
    // an error when the request cannot be queued at all.
    virtual IOReturn SendAsync(IOFireWireController* control, IOFWAsyncCommand* command);
    // Sends one asynchronous stream packet of length bytes on channel to the nodes that listen
    // there; answers once it is on the bus. kIOReturnUnsupported on a link without a bus.
    virtual IOReturn SendAsyncStream(UInt32 channel, UInt32 sync, UInt32 tag, IOFWSpeed speed,
                                     const void* bytes, UInt32 length);

    // Isochronous resource manager: a channel (0-63) and bandwidth units.
    // AllocateChannel answers kIOReturnNoResources when the channel is taken.
    virtual IOReturn AllocateChannel(UInt32 channel);
    virtual void ReleaseChannel(UInt32 channel);
    // kIOReturnNoBandwidth when fewer units are left.
    virtual IOReturn AllocateBandwidth(UInt32 units);
    virtual void ReleaseBandwidth(UInt32 units);
    virtual bool ChannelIsFree(UInt32 channel);

    // Isochronous engine: runs the transfer program of a started local port (its channel and
    // direction set by allocatePort) until the port stops, as the link's DMA contexts would.
    // Called by the port; kIOReturnUnsupported on a link without an isochronous engine.
    virtual IOReturn StartIsochPort(IOFWLocalIsochPort* port);
    virtual void StopIsochPort(IOFWLocalIsochPort* port);
};
