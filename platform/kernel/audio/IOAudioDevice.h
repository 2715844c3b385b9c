// The audio family's device: one per audio interface. It names the hardware, owns the
// family's work loop (shared by its engines, streams and controls), activates the engines,
// runs the family's periodic timer events and takes the hardware through power changes.
#pragma once

#include "audio/IOAudioTypes.h"
#include "iocore/IOService.h"

class IOAudioEngine;
class IOCommandGate;
class IOTimerEventSource;
class IOWorkLoop;
class OSArray;

class IOAudioDevice : public IOService
{
    OSDeclareDefaultStructors(IOAudioDevice)

public:
    typedef void (*TimerEvent)(OSObject* target, IOAudioDevice* audioDevice);

    bool init(OSDictionary* properties) override;
    using IOService::init;
    // Makes the work loop and its gate, then initHardware under the gate.
    bool start(IOService* provider) override;
    // Deactivates every engine and removes the timer events.
    void stop(IOService* provider) override;
    virtual bool initHardware(IOService* provider);

    IOWorkLoop* getWorkLoop() const override;
    virtual IOCommandGate* getCommandGate() const;

    // Identity, published as registry properties.
    virtual void setDeviceName(const char* deviceName);
    virtual void setDeviceShortName(const char* shortName);
    virtual void setManufacturerName(const char* manufacturerName);
    virtual void setDeviceTransportType(UInt32 transportType);
    virtual void setConfigurationApplicationBundle(const char* bundleID);
    // Unique ids of the hardware; null here (the engine then uses its own).
    virtual OSString* getLocalUniqueID();
    virtual OSString* getGlobalUniqueID();

    // Attaches and starts the engine (which calls its initHardware) and registers it.
    virtual IOReturn activateAudioEngine(IOAudioEngine* audioEngine, bool shouldStartAudioEngine = true);
    virtual void deactivateAllAudioEngines();
    unsigned int getNumAudioEngines() const;
    IOAudioEngine* getAudioEngine(unsigned int index) const;

    // Told by an engine when it starts and stops the hardware.
    virtual void audioEngineStarting();
    virtual void audioEngineStopped();
    UInt32 getNumRunningAudioEngines() const { return numRunningAudioEngines; }

    // Periodic events on the work loop (gate closed); the timer runs at the shortest interval of
    // the events registered. One event per target: adding again replaces it.
    virtual IOReturn addTimerEvent(OSObject* target, TimerEvent event, AbsoluteTime interval);
    virtual void removeTimerEvent(OSObject* target);
    virtual void removeAllTimerEvents();

    // Power: the bus (or a test) sets power state 0 (sleep) or 1 (on). Running engines are paused
    // before sleep and resumed after wake; the driver is told through performPowerStateChange.
    IOReturn setPowerState(unsigned long powerStateOrdinal, IOService* device) override;
    virtual IOReturn performPowerStateChange(IOAudioDevicePowerState oldPowerState,
                                             IOAudioDevicePowerState newPowerState,
                                             UInt32* microsecondsUntilComplete);
    IOAudioDevicePowerState getPowerState() const { return currentPowerState; }

protected:
    void free() override;

    IOWorkLoop* workLoop;
    IOCommandGate* commandGate;
    OSArray* audioEngines;
    UInt32 numRunningAudioEngines;
    IOAudioDevicePowerState currentPowerState;

private:
    struct TimerData;
    TimerData* fTimerData;
    static void TimerFired(OSObject* owner, IOTimerEventSource* sender);
    void ArmTimer();
};
