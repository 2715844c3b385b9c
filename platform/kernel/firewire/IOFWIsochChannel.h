// An isochronous channel: one talker and any number of listeners. allocateChannel picks the
// slowest speed of the ports (at most the preferred one) and the lowest channel that every port
// supports, reserves channel and bandwidth at the isochronous resource manager when doIRM, and
// tells the listeners, then the talker (allocatePort). start starts the listeners, then the
// talker; stop stops the talker, then the listeners.
#pragma once

#include "libkern/OSObject.h"
#include "firewire/IOFireWireFamilyCommon.h"
#include "firewire/IOFireWireController.h"

class OSArray;
class IOFWIsochPort;

class IOFWIsochChannel : public OSObject
{
    OSDeclareDefaultStructors(IOFWIsochChannel)

public:
    virtual bool init(IOFireWireController* control, bool doIRM, UInt32 packetSize, IOFWSpeed prefSpeed,
                      FWIsochChannelForceStopNotificationProc stopProc, void* stopRefCon);

    // The channel retains its ports.
    virtual IOReturn setTalker(IOFWIsochPort* talker);
    virtual IOReturn addListener(IOFWIsochPort* listener);

    // kIOReturnNoResources without a common free channel, kIOReturnNoBandwidth when the resource
    // manager has too little bandwidth left, or a port's error (everything reserved is given back).
    virtual IOReturn allocateChannel();
    virtual IOReturn releaseChannel();
    virtual IOReturn start();
    virtual IOReturn stop();

    // Called by the controller after a bus reset (the resource manager forgets every
    // reservation): the base reserves the channel and bandwidth again.
    virtual void handleBusReset();

    bool IsAllocated() const { return fAllocated; }
    UInt32 getChannel() const { return fChannel; }
    IOFWSpeed getSpeed() const { return fSpeed; }
    UInt32 getPacketSize() const { return fPacketSize; }
    // Bandwidth units of this channel: one unit is the time of one quadlet at 1600 Mbit/s.
    static UInt32 BandwidthUnits(UInt32 packetSize, IOFWSpeed speed);

protected:
    void free() override;
    void GiveBackReservation();

    IOFireWireController* fControl = nullptr; // retained
    IOFWIsochPort* fTalker = nullptr;         // retained
    OSArray* fListeners = nullptr;
    bool fDoIRM = false;
    UInt32 fPacketSize = 0;
    IOFWSpeed fPrefSpeed = kFWSpeed100MBit;
    IOFWSpeed fSpeed = kFWSpeed100MBit;
    UInt32 fChannel = 0;
    UInt32 fBandwidth = 0;
    UInt32 fIRMGeneration = 0xFFFFFFFF; // generation of the resource manager's reservation
    bool fAllocated = false;
    bool fRunning = false;
    FWIsochChannelForceStopNotificationProc fStopProc = nullptr;
    void* fStopRefCon = nullptr;
};
