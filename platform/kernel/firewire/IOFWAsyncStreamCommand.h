// An asynchronous stream packet: a block of data sent on an isochronous channel number outside
// the isochronous cycle, to every node that listens on that channel (no address, no response).
// A command without a completion is sent by submit() and answers its status there; with a
// completion, submit() answers at once and the completion runs on the controller's work loop.
// A command made for an older bus generation fails with kIOFireWireBusReset.
#pragma once

#include "firewire/IOFWCommand.h"

class IOFWAsyncStreamCommand;

// Completion of a stream packet (runs on the controller's work loop). The stand-in's controller
// is the bus object.
typedef void (*FWAsyncStreamCallback)(void* refcon, IOReturn status, IOFireWireController* bus,
                                      IOFWAsyncStreamCommand* fwCmd);

class IOFWAsyncStreamCommand : public IOFWCommand
{
    OSDeclareDefaultStructors(IOFWAsyncStreamCommand)

public:
    // size bytes of hostMem (read when the packet is sent) on channel (0-63) with the packet's
    // sync and tag fields, at speed.
    virtual bool initAll(IOFireWireController* control, UInt32 generation, UInt32 channel, UInt32 sync,
                         UInt32 tag, IOMemoryDescriptor* hostMem, UInt32 size, int speed,
                         FWAsyncStreamCallback completion, void* refcon);
    virtual IOReturn reinit(UInt32 generation, UInt32 channel, UInt32 sync, UInt32 tag,
                            IOMemoryDescriptor* hostMem, UInt32 size, int speed,
                            FWAsyncStreamCallback completion, void* refcon);
    IOReturn submit(bool queue = false) override;

    UInt32 getChannel() const { return fChannel; }
    UInt32 getGeneration() const { return fGeneration; }
    UInt32 getSize() const { return fSize; }

protected:
    void free() override;

private:
    IOReturn Send();

    IOMemoryDescriptor* fMemory = nullptr; // retained
    UInt32 fGeneration = 0;
    UInt32 fChannel = 0;
    UInt32 fSync = 0;
    UInt32 fTag = 0;
    UInt32 fSize = 0;
    int fSpeed = kFWSpeed100MBit;
    FWAsyncStreamCallback fCompletion = nullptr;
    void* fRefCon = nullptr;
};
