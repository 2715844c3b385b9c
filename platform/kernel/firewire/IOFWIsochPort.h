// Isochronous ports: the ends of a channel. A channel asks every port what it supports, picks a
// channel and a speed, and tells each port (allocatePort) before it starts them.
#pragma once

#include "libkern/OSObject.h"
#include "firewire/IOFireWireFamilyCommon.h"
#include "firewire/IOFWDCL.h"

class IOFireWireController;

class IOFWIsochPort : public OSObject
{
    OSDeclareAbstractStructors(IOFWIsochPort)

public:
    // The fastest speed and the channels (bit n = channel n) the port can use.
    virtual IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) = 0;
    virtual IOReturn allocatePort(IOFWSpeed speed, UInt32 chan) = 0;
    virtual IOReturn releasePort() = 0;
    virtual IOReturn start() = 0;
    virtual IOReturn stop() = 0;
};

// A port of the host that runs a transfer program: talking (transmit) or listening (receive).
// The port keeps the program, its channel, speed and running state; start hands the program to
// the controller's link, which runs it until stop (IOFireWireLink::StartIsochPort).
class IOFWLocalIsochPort : public IOFWIsochPort
{
    OSDeclareDefaultStructors(IOFWLocalIsochPort)

public:
    virtual bool init(IOFireWireController* control, bool talking, DCLCommand* opcodes, DCLTaskInfo* info,
                      UInt32 startEvent, UInt32 startState, UInt32 startMask);

    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) override;
    IOReturn allocatePort(IOFWSpeed speed, UInt32 chan) override;
    IOReturn releasePort() override;
    IOReturn start() override;
    IOReturn stop() override;

    // Tells the running program that commands changed (update: re-read time stamps and
    // buffers; modify: a jump was re-aimed).
    virtual IOReturn notify(IOFWDCLNotificationType notificationType, DCLCommand** dclCommandList,
                            UInt32 numDCLCommands);

    bool IsTalking() const { return fTalking; }
    bool IsRunning() const { return fRunning; }
    bool IsAllocated() const { return fAllocated; }
    UInt32 Channel() const { return fChannel; }
    IOFWSpeed Speed() const { return fSpeed; }
    DCLCommand* Program() const { return fProgram; }
    UInt32 StartEvent() const { return fStartEvent; }
    UInt32 StartState() const { return fStartState; }
    UInt32 StartMask() const { return fStartMask; }
    UInt32 PortOptions() const { return fOptions; }

protected:
    void free() override;

private:
    IOFireWireController* fControl = nullptr; // retained
    DCLCommand* fProgram = nullptr;
    bool fTalking = false;
    bool fRunning = false;
    bool fAllocated = false;
    UInt32 fChannel = 0;
    IOFWSpeed fSpeed = kFWSpeed100MBit;
    UInt32 fStartEvent = 0;
    UInt32 fStartState = 0;
    UInt32 fStartMask = 0;
    UInt32 fOptions = 0;
};
