/*
 * Keeps the state that a device's engines share: the work loop, the list of engines, the count of
 * running ones and the power state. A successful start makes the loop that an engine later takes
 * over in its own start, so the device must be started before it activates engines. Engines report
 * through audioEngineStarting and audioEngineStopped, and the count these keep moves the device
 * between idle and active. Engines also register timer events, which share one timer source:
 * ArmTimer picks its interval and TimerFired runs the events and sets the next wake. The event
 * list and the power changes made by setPowerState are handled with the gate closed.
 */
#include "audio/IOAudioDevice.h"

#include <vector>

#include "audio/IOAudioEngine.h"
#include "libkern/OSContainers.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(IOAudioDevice, IOService)

struct IOAudioDevice::TimerData
{
    // No reference is taken on the target, so whoever registers it must remove the event before
    // the target goes away.
    struct Event
    {
        OSObject* target;
        TimerEvent event;
        AbsoluteTime interval;
    };
    std::vector<Event> events;
    IOTimerEventSource* timer = nullptr;
    // The interval the timer was last set to, or 0 while it is idle. TimerFired reads it to decide
    // whether to wake again.
    AbsoluteTime armedInterval = 0;
};

bool IOAudioDevice::init(OSDictionary* properties)
{
    if (!IOService::init(properties))
        return false;
    audioEngines = OSArray::withCapacity(2);
    fTimerData = new TimerData;
    currentPowerState = kIOAudioDeviceIdle;
    return audioEngines != nullptr;
}

// Each event source leaves the work loop before it is released, and the loop itself goes after
// them. The null checks let this run on a device whose init or start ended early.
void IOAudioDevice::free()
{
    if (fTimerData)
    {
        if (fTimerData->timer)
        {
            fTimerData->timer->cancelTimeout();
            if (workLoop)
                workLoop->removeEventSource(fTimerData->timer);
            fTimerData->timer->release();
        }
        delete fTimerData;
        fTimerData = nullptr;
    }
    if (commandGate)
    {
        if (workLoop)
            workLoop->removeEventSource(commandGate);
        OSSafeReleaseNULL(commandGate);
    }
    OSSafeReleaseNULL(workLoop);
    OSSafeReleaseNULL(audioEngines);
    IOService::free();
}

bool IOAudioDevice::start(IOService* provider)
{
    if (!IOService::start(provider))
        return false;
    // A loop that already exists is kept, so the engines holding it stay on the same gate.
    if (!workLoop)
    {
        workLoop = IOWorkLoop::workLoop();
        if (!workLoop)
            return false;
        commandGate = IOCommandGate::commandGate(this);
        if (!commandGate || workLoop->addEventSource(commandGate) != kIOReturnSuccess)
            return false;
    }
    workLoop->closeGate();
    const bool ok = initHardware(provider);
    workLoop->openGate();
    return ok;
}

// Timer events go first, so that none fires into an engine that is being taken down.
void IOAudioDevice::stop(IOService* provider)
{
    removeAllTimerEvents();
    deactivateAllAudioEngines();
    IOService::stop(provider);
}

bool IOAudioDevice::initHardware(IOService*)
{
    return true;
}

IOWorkLoop* IOAudioDevice::getWorkLoop() const
{
    return workLoop;
}

IOCommandGate* IOAudioDevice::getCommandGate() const
{
    return commandGate;
}

void IOAudioDevice::setDeviceName(const char* deviceName)
{
    if (deviceName)
        setProperty(kIOAudioDeviceNameKey, deviceName);
}

void IOAudioDevice::setDeviceShortName(const char* shortName)
{
    if (shortName)
        setProperty(kIOAudioDeviceShortNameKey, shortName);
}

void IOAudioDevice::setManufacturerName(const char* manufacturerName)
{
    if (manufacturerName)
        setProperty(kIOAudioDeviceManufacturerNameKey, manufacturerName);
}

void IOAudioDevice::setDeviceTransportType(UInt32 transportType)
{
    setProperty(kIOAudioDeviceTransportTypeKey, transportType, 32);
}

void IOAudioDevice::setConfigurationApplicationBundle(const char* bundleID)
{
    if (bundleID)
        setProperty(kIOAudioDeviceConfigurationApplicationBundleKey, bundleID);
}

OSString* IOAudioDevice::getLocalUniqueID()
{
    return nullptr;
}

OSString* IOAudioDevice::getGlobalUniqueID()
{
    return nullptr;
}

// The engine enters the list and is registered only after its start succeeded, so nobody finds it
// half started. A failed start undoes the attachment and leaves the list as it was.
IOReturn IOAudioDevice::activateAudioEngine(IOAudioEngine* audioEngine, bool shouldStartAudioEngine)
{
    if (!audioEngine || !audioEngines)
        return kIOReturnBadArgument;
    if (!audioEngine->attach(this))
        return kIOReturnError;
    if (shouldStartAudioEngine && !audioEngine->start(this))
    {
        audioEngine->detach(this);
        return kIOReturnError;
    }
    audioEngines->setObject(audioEngine);
    audioEngine->registerService();
    return kIOReturnSuccess;
}

void IOAudioDevice::deactivateAllAudioEngines()
{
    if (!audioEngines)
        return;
    // The copy keeps the engines referenced while the member list is emptied. Code called during
    // the teardown therefore sees no engines through getAudioEngine, and the walk does not depend
    // on a list that could change under it.
    OSArray* engines = OSArray::withArray(audioEngines);
    audioEngines->flushCollection();
    for (unsigned int i = 0; engines && i < engines->getCount(); ++i)
    {
        auto* engine = OSDynamicCast(IOAudioEngine, engines->getObject(i));
        if (!engine)
            continue;
        engine->stopAudioEngine();
        engine->detachUserClients();
        engine->stop(this);
        engine->terminate();
        engine->detach(this);
    }
    OSSafeRelease(engines);
}

unsigned int IOAudioDevice::getNumAudioEngines() const
{
    return audioEngines ? audioEngines->getCount() : 0;
}

IOAudioEngine* IOAudioDevice::getAudioEngine(unsigned int index) const
{
    return audioEngines ? OSDynamicCast(IOAudioEngine, audioEngines->getObject(index)) : nullptr;
}

// Only the step from 0 to 1 running engines asks the driver for active power; a second engine just
// raises the count. The count goes up even if the driver refuses or the device sleeps, so each
// call needs its matching audioEngineStopped.
void IOAudioDevice::audioEngineStarting()
{
    if (numRunningAudioEngines++ == 0 && currentPowerState == kIOAudioDeviceIdle)
    {
        UInt32 us = 0;
        if (performPowerStateChange(currentPowerState, kIOAudioDeviceActive, &us) == kIOReturnSuccess)
            currentPowerState = kIOAudioDeviceActive;
    }
}

void IOAudioDevice::audioEngineStopped()
{
    // The first test keeps an unbalanced call from wrapping the unsigned count below 0.
    if (numRunningAudioEngines > 0 && --numRunningAudioEngines == 0 &&
        currentPowerState == kIOAudioDeviceActive)
    {
        UInt32 us = 0;
        if (performPowerStateChange(currentPowerState, kIOAudioDeviceIdle, &us) == kIOReturnSuccess)
            currentPowerState = kIOAudioDeviceIdle;
    }
}

// An interval of 0 is refused because ArmTimer uses 0 to mean that there is nothing to run. Before
// start there is no work loop, and the call returns kIOReturnNotReady.
IOReturn IOAudioDevice::addTimerEvent(OSObject* target, TimerEvent event, AbsoluteTime interval)
{
    if (!target || !event || interval == 0 || !fTimerData)
        return kIOReturnBadArgument;
    if (!workLoop)
        return kIOReturnNotReady;
    // The timer source is made with the first event, so a device without events never has one.
    if (!fTimerData->timer)
    {
        fTimerData->timer = IOTimerEventSource::timerEventSource(this, TimerFired);
        if (!fTimerData->timer)
            return kIOReturnNoMemory;
        if (workLoop->addEventSource(fTimerData->timer) != kIOReturnSuccess)
        {
            OSSafeReleaseNULL(fTimerData->timer);
            return kIOReturnError;
        }
    }
    workLoop->closeGate();
    bool replaced = false;
    for (auto& e : fTimerData->events)
        if (e.target == target)
        {
            e.event = event;
            e.interval = interval;
            replaced = true;
        }
    if (!replaced)
        fTimerData->events.push_back({target, event, interval});
    ArmTimer();
    workLoop->openGate();
    return kIOReturnSuccess;
}

void IOAudioDevice::removeTimerEvent(OSObject* target)
{
    if (!fTimerData || !workLoop)
        return;
    workLoop->closeGate();
    auto& ev = fTimerData->events;
    // Erasing returns the iterator to the next element, so the loop steps forward only when it
    // keeps an event.
    for (auto it = ev.begin(); it != ev.end();)
        it = it->target == target ? ev.erase(it) : it + 1;
    ArmTimer();
    workLoop->openGate();
}

void IOAudioDevice::removeAllTimerEvents()
{
    if (!fTimerData || !workLoop)
        return;
    workLoop->closeGate();
    fTimerData->events.clear();
    ArmTimer();
    workLoop->openGate();
}

// With the gate closed: runs at the shortest interval, or not at all without events.
void IOAudioDevice::ArmTimer()
{
    if (!fTimerData->timer)
        return;
    AbsoluteTime shortest = 0;
    for (const auto& e : fTimerData->events)
        if (shortest == 0 || e.interval < shortest)
            shortest = e.interval;
    if (shortest == 0)
    {
        fTimerData->timer->cancelTimeout();
        fTimerData->armedInterval = 0;
        return;
    }
    // An unchanged interval leaves the pending wake alone. With the timer at 10 ms, adding a 20 ms
    // event changes nothing, while adding a 5 ms event sets a new wake 5 ms from now.
    if (shortest != fTimerData->armedInterval)
    {
        fTimerData->armedInterval = shortest;
        fTimerData->timer->wakeAtTime(mach_absolute_time() + shortest);
    }
}

void IOAudioDevice::TimerFired(OSObject* owner, IOTimerEventSource* sender)
{
    auto* self = OSDynamicCast(IOAudioDevice, owner);
    if (!self || !self->fTimerData)
        return;
    // Events may remove themselves (or others) while running: walk a copy.
    auto events = self->fTimerData->events;
    // Each firing runs all the registered events, whatever their own intervals: with events of 10
    // ms and 20 ms, both run about every 10 ms. A callback must therefore not count calls to
    // measure time.
    for (const auto& e : events)
    {
        // An event removed or replaced by an earlier callback of this same round is skipped, since
        // its target may be gone by now.
        bool still = false;
        for (const auto& cur : self->fTimerData->events)
            still = still || (cur.target == e.target && cur.event == e.event);
        if (still)
            e.event(e.target, self);
    }
    // Read after the callbacks, so that events they added or removed already count. If the last
    // one went, the value is 0 and the timer stays off.
    if (self->fTimerData->armedInterval)
        sender->wakeAtTime(mach_absolute_time() + self->fTimerData->armedInterval);
}

// Acts only on a real change between asleep and awake, so a repeated request just publishes the
// state again. Without a work loop there is nothing to power down and the call succeeds at once.
IOReturn IOAudioDevice::setPowerState(unsigned long powerStateOrdinal, IOService*)
{
    if (!workLoop)
        return IOPMNoErr;
    workLoop->closeGate();
    UInt32 us = 0;
    if (powerStateOrdinal == 0 && currentPowerState != kIOAudioDeviceSleep)
    {
        // Engines stop before the hardware sleeps; they are resumed after wake.
        for (unsigned int i = 0; i < getNumAudioEngines(); ++i)
            if (IOAudioEngine* e = getAudioEngine(i); e && e->getState() == kIOAudioEngineRunning)
                e->pauseAudioEngine();
        // Pausing the last running engine has already called audioEngineStopped, so the driver
        // normally sees active to idle first and then idle to sleep.
        performPowerStateChange(currentPowerState, kIOAudioDeviceSleep, &us);
        currentPowerState = kIOAudioDeviceSleep;
    }
    else if (powerStateOrdinal != 0 && currentPowerState == kIOAudioDeviceSleep)
    {
        // Paused engines are not counted as running, so a device whose engines were all paused
        // wakes to idle. It becomes active again when an engine starts.
        const IOAudioDevicePowerState next =
            numRunningAudioEngines ? kIOAudioDeviceActive : kIOAudioDeviceIdle;
        performPowerStateChange(kIOAudioDeviceSleep, next, &us);
        currentPowerState = next;
        // The hardware has its power back before the engines are resumed.
        for (unsigned int i = 0; i < getNumAudioEngines(); ++i)
            if (IOAudioEngine* e = getAudioEngine(i); e && e->getState() == kIOAudioEnginePaused)
                e->resumeAudioEngine();
    }
    setProperty(kIOAudioDevicePowerStateKey, static_cast<unsigned long long>(currentPowerState), 32);
    workLoop->openGate();
    return IOPMNoErr;
}

// The default accepts each change and does nothing; a driver overrides it to switch its hardware.
IOReturn IOAudioDevice::performPowerStateChange(IOAudioDevicePowerState, IOAudioDevicePowerState, UInt32*)
{
    return kIOReturnSuccess;
}
