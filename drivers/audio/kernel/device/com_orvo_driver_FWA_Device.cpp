/*
 * Drives one audio interface: it accepts or refuses a unit, builds the provider, box and engine
 * for it, and takes them down on stop or USB sleep. Callers elsewhere mostly set a request word
 * and signal an event source; checkForWork then serves the requests on the device's own work loop
 * or on the audio family's. Where both gates are needed, the family's is closed first. StartGuts
 * and StopGuts form a pair used at start, sleep and wake, and StopGuts also clears up a start that
 * failed halfway. A process-wide list of boxes by model name supplies the unit numbers in device
 * names.
 */
#include "device/com_orvo_driver_FWA_Device.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "support/WithGateUnlocked.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"
#include "support/com_orvo_driver_FWA_FOSN.h"
#include "device/com_orvo_driver_FWA_PassThruControls.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/com_orvo_driver_FWA_Timer.h"
#include "engine/CopyArgs.h"
#include "support/DriverLog.h"
#include "engine/InputBuffer.h"
#include "engine/OutputProgram.h"
#include "support/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "libkern/IOTypes.h"
#include "libkern/OSAtomic.h"
#include "libkern/OSContainers.h"
#include "libkern/version.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_Device, IOAudioDevice)

using FWADriverLog::StepFailed;

IOLock* gBusResetLock = nullptr;
// DispatchDeviceLoop raises and lowers this count under gBusResetLock; a starting device that
// finds it other than 0 sleeps on its address.
volatile SInt32 com_orvo_driver_FWA_Device::fgDevicesWithPendingBusReset = 0;
ProviderList* ProviderList::fgInstance = nullptr;

namespace
{
constexpr SInt32 kProbeScore = 0x123456;
constexpr UInt32 kBusThunderbolt = 0x7468756E;
constexpr UInt32 kInitialValuesMs = 5000;
constexpr UInt32 kAESPLLCheckMs = 2000;
constexpr UInt32 kMaxIsocTurnOns = 4;
constexpr UInt32 kPlainGUIDLimit = 110224; // 0x1AE90
constexpr UInt32 kNotifyConfigChanged = 2;
const char kEngineClassName[] = "com_orvo_driver_FWA_Engine";
const char kPlugInKey[] = "IOAudioEngineCoreAudioPlugIn";
const char kModelNameKey[] = "IOAudioDeviceModelName";
const char kPlugInBundle[] = "Fendral.kext/Contents/PlugIns/Moskett.bundle";
const char kConfigApplication[] = "com.orvo.launcher.FireWireAudio.console";
const char kForceFixedGUIDKey[] = "OrvoForceFixedGUID";

const UInt32 kFireWireBoxTypes[] = {1, 2, 3, 5, 9, 13, 15, 17, 21, 23, 25, 27, 33, 48, 51, 53, 55, 57, 69};
const UInt32 kUSBBoxTypes[] = {3, 48, 51, 53, 55, 57, 69, 71};

template <size_t N> bool Listed(const UInt32 (&types)[N], UInt32 type)
{
    for (UInt32 t : types)
        if (t == type)
            return true;
    return false;
}

// The process-wide state is made once, on the first device, and lives as long as the driver.
void LoadDriverState()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       gBusResetLock = IOLockAlloc();
                       ProviderList::Instance();
                   });
}

// Swaps 1 for 0 in one atomic step, so a request has one taker. Requests raised before it is taken
// merge into one, and one raised while the work is being done sets the word again and is found on
// the next pass.
bool TakeRequest(volatile UInt32* word)
{
    return OSCompareAndSwap(1, 0, word);
}

IOWorkLoop* FamilyLoop(const com_orvo_driver_FWA_Device* device)
{
    return device->getWorkLoop();
}
} // namespace

// ---- the duplicate-name list

ProviderList::ProviderList()
{
    fDictionary = OSDictionary::withCapacity(1);
    fLock = IOLockAlloc();
}

ProviderList* ProviderList::Instance()
{
    static std::once_flag once;
    std::call_once(once, [] { fgInstance = new ProviderList; });
    return fgInstance;
}

// The lower GUID gets the result above 0 and so goes first: of 5 and 9, 5 becomes unit #1. The
// numbering therefore follows the GUIDs and not the order in which the units were connected.
SInt32 ProviderList::OrderFunction(const OSMetaClassBase* first, const OSMetaClassBase* second, void*)
{
    auto* a = const_cast<com_orvo_driver_FWA_Box*>(OSDynamicCast(com_orvo_driver_FWA_Box, first));
    auto* b = const_cast<com_orvo_driver_FWA_Box*>(OSDynamicCast(com_orvo_driver_FWA_Box, second));
    const UInt64 ga = a ? a->GetGUID() : 0;
    const UInt64 gb = b ? b->GetGUID() : 0;
    if (ga < gb)
        return 1;
    if (ga > gb)
        return -1;
    return 0;
}

void ProviderList::AddProvider(com_orvo_driver_FWA_Box* box)
{
    if (!fLock || !fDictionary || !box)
        return;
    FWAScope::LockHeld hold(fLock);
    const char* name = box->GetBaseDeviceName();
    auto* set = OSDynamicCast(OSOrderedSet, fDictionary->getObject(name));
    if (!set)
    {
        set = OSOrderedSet::withCapacity(1, OrderFunction);
        if (set)
        {
            // The dictionary takes its own reference, so the one from withCapacity is dropped and
            // the pointer stays good through the dictionary. The set in turn retains its boxes, so
            // each AddProvider needs a RemoveProvider before the box can be freed.
            fDictionary->setObject(name, set);
            set->release();
        }
    }
    if (set)
        set->setObject(box);
}

// The set is found by the box's base name, which must still be the one it was added under. An
// emptied set is removed, so that a name in the dictionary stands for at least one box.
void ProviderList::RemoveProvider(com_orvo_driver_FWA_Box* box)
{
    if (!fLock || !fDictionary || !box)
        return;
    FWAScope::LockHeld hold(fLock);
    const char* name = box->GetBaseDeviceName();
    auto* set = OSDynamicCast(OSOrderedSet, fDictionary->getObject(name));
    if (set)
    {
        set->removeObject(box);
        if (set->getCount() == 0)
            fDictionary->removeObject(name);
    }
}

// This and MakeIteratorForType take no lock themselves: RenameDevices holds the list's lock over
// both, so that the count and the walk agree, and an IOLock cannot be taken twice by one thread.
UInt32 ProviderList::GetCountForType(com_orvo_driver_FWA_Box* box)
{
    if (!fDictionary || !box)
        return 0;
    auto* set = OSDynamicCast(OSOrderedSet, fDictionary->getObject(box->GetBaseDeviceName()));
    return set ? set->getCount() : 0;
}

OSIterator* ProviderList::MakeIteratorForType(com_orvo_driver_FWA_Box* box)
{
    if (!fDictionary || !box)
        return nullptr;
    auto* set = OSDynamicCast(OSOrderedSet, fDictionary->getObject(box->GetBaseDeviceName()));
    return set ? OSCollectionIterator::withCollection(set) : nullptr;
}

// ---- matching and life cycle

com_orvo_driver_FWA_Provider* com_orvo_driver_FWA_Device::CreateProvider(IOService* nub)
{
    return com_orvo_driver_FWA_Provider::provider(nub, this);
}

com_orvo_driver_FWA_Engine* com_orvo_driver_FWA_Device::NewEngine()
{
    return new com_orvo_driver_FWA_Engine;
}

// A provider is made just to read the bus and box type and is released again; StartGuts makes the
// one that stays. Type 71 is accepted over USB but not over FireWire, type 1 the other way round,
// and a Thunderbolt unit is accepted without reading its type.
IOService* com_orvo_driver_FWA_Device::probe(IOService* provider, SInt32* score)
{
    if (score)
        *score = kProbeScore;
    com_orvo_driver_FWA_Provider* busProvider = CreateProvider(provider);
    if (!busProvider)
        return nullptr;
    bool accept = false;
    UInt32 boxType = 0;
    switch (busProvider->GetBusType())
    {
    case kTransportFireWire:
        accept = busProvider->GetBoxType(boxType) && Listed(kFireWireBoxTypes, boxType);
        break;
    case kBusTypeUSB:
        accept = busProvider->GetBoxType(boxType) && Listed(kUSBBoxTypes, boxType);
        break;
    case kBusThunderbolt:
        accept = true;
        break;
    default:
        break;
    }
    busProvider->release();
    return accept ? this : nullptr;
}

bool com_orvo_driver_FWA_Device::init(OSDictionary* dictionary)
{
    LoadDriverState();
    fPendingOpticalInputMode = 0;
    fPendingOpticalOutputMode = 0;
    fSavedOpticalInputMode = 0;
    fSavedOpticalOutputMode = 0;
    SetRequest(fVideoModeRequest, 0);
    fStreaming = false;
    fNub = nullptr;
    if (!gBusResetLock)
        return StepFailed(this, "init", "no bus-reset lock");
    fProxyLock = IOLockAlloc();
    if (!fProxyLock)
        return StepFailed(this, "init", "no proxy lock");
    if (!IOAudioDevice::init(dictionary))
        return StepFailed(this, "init", "audio device base refused");
    return true;
}

bool com_orvo_driver_FWA_Device::initHardware(IOService* provider)
{
    if (!IOAudioDevice::initHardware(provider))
        return StepFailed(this, "initHardware", "audio device base refused");
    if (!com_orvo_driver_FWA_FOSN::InitSharedNumbers())
        return StepFailed(this, "initHardware", "shared sequence numbers not set up");
    fSharedNumbersInitialized = true;
    // Made once here and released only in free, so the loop outlasts the StopGuts and StartGuts of
    // a sleep and wake, which remake the event sources on it.
    fDeviceWorkLoop = IOWorkLoop::workLoop();
    if (!fDeviceWorkLoop)
        return StepFailed(this, "initHardware", "device work loop not created");
    setManufacturerName("Orvo");
    setProperty(kPlugInKey, kPlugInBundle);
    setConfigurationApplicationBundle(kConfigApplication);
    if (!StartGuts(provider))
    {
        StopGuts();
        return false; // StartGuts logged the step
    }
    fNub = provider;
    FWAScope::GateClosed deviceGate(fDeviceWorkLoop);
    fStopping = false;
    return true;
}

// Event sources come first, then the provider and box under both gates, then the engine. A failure
// returns at once and leaves what was already built; the callers, initHardware and WakeUp, answer
// false with StopGuts.
bool com_orvo_driver_FWA_Device::StartGuts(IOService* nub)
{
    IOWorkLoop* family = FamilyLoop(this);
    if (!fDeviceWorkLoop || !family)
        return StepFailed(this, "start", "no %s work loop", fDeviceWorkLoop ? "audio family" : "device");

    fDeviceLock = IOLockAlloc();
    if (!fDeviceLock)
        return StepFailed(this, "start", "device lock not allocated");
    fCommandGate = IOCommandGate::commandGate(this);
    if (!fCommandGate)
        return StepFailed(this, "start", "command gate not created");
    if (const IOReturn r = fDeviceWorkLoop->addEventSource(fCommandGate); r != kIOReturnSuccess)
        return StepFailed(this, "start: add command gate", "IOReturn 0x%08x", unsigned(r));
    struct TimerSlot
    {
        com_orvo_driver_FWA_Timer** fTimer;
        IOTimerEventSource::Action fAction;
        const char* fName;
    };
    const TimerSlot timers[] = {{&fAESPLLTimer, AESPLLTimerFired, "AES PLL timer"},
                                {&fInitialValuesTimer, InitialValuesTimerFired, "initial values timer"},
                                {&fBoundaryTimer, BoundaryTimerFired, "boundary timer"},
                                {&fStartWatchdog, StartWatchdogFired, "start watchdog"}};
    for (const TimerSlot& t : timers)
    {
        *t.fTimer = com_orvo_driver_FWA_Timer::timer(this, t.fAction);
        if (!*t.fTimer)
            return StepFailed(this, "start", "%s not created", t.fName);
        const IOReturn added = fDeviceWorkLoop->addEventSource(*t.fTimer);
        (*t.fTimer)->release(); // the work loop holds it
        // The release above gave up this function's reference, so a timer the loop did not take is
        // gone. Clearing the slot keeps StopGuts from calling into it.
        if (added != kIOReturnSuccess)
        {
            *t.fTimer = nullptr;
            return StepFailed(this, "start", "%s not added (IOReturn 0x%08x)", t.fName, unsigned(added));
        }
    }
    fInitialValuesTimer->setTimeoutMS(kInitialValuesMs);
    com_orvo_driver_FWA_DeviceProxyES* deviceProxy =
        com_orvo_driver_FWA_DeviceProxyES::proxyEventSource(this);
    if (!deviceProxy)
        return StepFailed(this, "start", "device proxy event source not created");
    IOReturn added = fDeviceWorkLoop->addEventSource(deviceProxy);
    // From here the loop's reference keeps the proxy alive and fDeviceProxy is a plain pointer. It
    // is set only once the proxy is on its loop, and StopGuts clears it before taking the proxy
    // off.
    deviceProxy->release();
    if (added != kIOReturnSuccess)
        return StepFailed(this, "start", "device proxy event source not added (IOReturn 0x%08x)",
                          unsigned(added));
    SwapProxy(fDeviceProxy, deviceProxy);
    com_orvo_driver_FWA_DeviceProxyES* audioProxy = com_orvo_driver_FWA_DeviceProxyES::proxyEventSource(this);
    if (!audioProxy)
        return StepFailed(this, "start", "audio proxy event source not created");
    added = family->addEventSource(audioProxy);
    audioProxy->release();
    if (added != kIOReturnSuccess)
        return StepFailed(this, "start", "audio proxy event source not added (IOReturn 0x%08x)",
                          unsigned(added));
    SwapProxy(fAudioProxy, audioProxy);

    FWAScope::GateClosed familyGate(family);
    FWAScope::GateClosed deviceGate(fDeviceWorkLoop);

    fProvider = CreateProvider(nub);
    if (!fProvider)
        return StepFailed(this, "start", "bus provider not created");
    if (!fProvider->InitHardware())
        return StepFailed(this, "start", "bus provider InitHardware refused");
    setProperty(kIOAudioDeviceTransportTypeKey, fProvider->GetTransportType(), 32);

    fBox = com_orvo_driver_FWA_Box::box(this, fProvider);
    if (!fBox)
        return StepFailed(this, "start", "no box model for the unit");

    // No device starts while any device is inside its bus-reset handling.
    {
        FWAScope::LockHeld hold(gBusResetLock);
        if (__atomic_load_n(&fgDevicesWithPendingBusReset, __ATOMIC_SEQ_CST) != 0)
        {
            // The gate is given up while waiting and taken back after the lock, never while holding it.
            fDeviceWorkLoop->openGate();
            IOLockSleep(gBusResetLock, const_cast<SInt32*>(&fgDevicesWithPendingBusReset), THREAD_UNINT);
            hold.Unlock();
            fDeviceWorkLoop->closeGate();
        }
    }

    // Box initialisation and engine creation run with only the family gate held; CreateAudioEngine
    // closes the device gate again just for the flags that the device loop reads.
    deviceGate.Open();
    fBox->FinishInitialization();

    // These are 0.4 ms and 0.85 ms, turned into the machine's absolute time units once so that
    // later comparisons need no conversion.
    nanoseconds_to_absolutetime(400'000, &fMidiOutputLead);
    nanoseconds_to_absolutetime(850'000, &fMidiOutputGuard);

    return CreateAudioEngine();
}

bool com_orvo_driver_FWA_Device::CreateAudioEngine()
{
    fEngine = NewEngine();
    if (!fEngine)
        return StepFailed(this, "audio engine creation", "no engine made");
    if (!fEngine->init())
        return StepFailed(this, "audio engine creation", "engine init refused");
    fEngine->SetBox(fBox);

    // Boxes with time-code support (Gestalt 0) get a time-code manager.
    CreateTimeCodeManager();

    // The box has to be in the list before the renaming, which counts the list's members. A second
    // unit of a model raises the count to 2, and the first one gets its number here too.
    ProviderList::Instance()->AddProvider(fBox);
    RenameDevices(fBox);
    // The model's name without a unit number: the sound system's model UID of the device.
    if (const char* model = fBox->GetBaseDeviceName())
        setProperty(kModelNameKey, model);

    if (const IOReturn r = activateAudioEngine(fEngine); r != kIOReturnSuccess)
        return StepFailed(this, "audio engine activation", "IOReturn 0x%08x", unsigned(r));

    {
        // Until this flag is set, DispatchDeviceLoop takes bus-reset requests without acting on
        // them. It is written under the gate of the loop that reads it.
        FWAScope::GateClosed deviceGate(fDeviceWorkLoop);
        fEngineCreated = true;
    }

    fBox->ReadHardwareVersion();
    // Models that report their state only in the stream need it run briefly to initialise.
    for (UInt32 tries = 0; tries < kMaxIsocTurnOns && fBox->NeedsIsocTurnedOn(); tries++)
    {
        // Up to four short runs are made, ending early once the box no longer asks for one. Adding
        // a client starts the engine; a real client may have joined in the meantime, so the engine
        // is stopped only if the count is back at 0.
        FWAScope::GateClosed familyGate(FamilyLoop(this));
        if (fEngine->incrementActiveUserClients() == kIOReturnSuccess)
        {
            fEngine->decrementActiveUserClients();
            if (fEngine->getNumActiveUserClients() == 0)
                fEngine->stopAudioEngine();
        }
    }

    char digitalName[32] = {};
    fBox->GetDigitalStreamName(digitalName, sizeof digitalName - 1);
    const bool digitalMonitoring = fBox->CanMonitorDigitalInputs();

    // Hardware input monitoring: eight analog controls, and the digital pair where the model
    // can monitor it.
    if (fBox->SupportsPassThruControls())
    {
        fPassThruControls = new com_orvo_driver_FWA_PassThruControls;
        // Controls 0 to 7 are the analog ones, and with digital monitoring 8 and 9 are the digital
        // pair, hence 10 or 8 in all. The total given here has to match the ranges added below.
        if (!fPassThruControls->init(fEngine, digitalMonitoring ? 10 : 8) ||
            !fPassThruControls->AddControls(0, kAnalogStreamID, 8, "Analog") ||
            (digitalMonitoring && !fPassThruControls->AddControls(8, kDigitalStreamID, 2, digitalName)))
            return StepFailed(this, "audio engine creation", "input monitoring controls not added");
    }

    {
        // StopGuts leaves the flag true, so a wake has to clear it here; while it is true,
        // audioEngineStopped leaves the mute type alone.
        FWAScope::GateClosed deviceGate(fDeviceWorkLoop);
        fStopping = false;
    }
    fEngine->ReallyRegisterService();
    return true;
}

// Undoes StartGuts from whatever point it reached: the pieces are tested before they are taken
// down and their pointers cleared afterwards, so that WakeUp can see that nothing is left and
// build them again. The device work loop and the proxy lock stay until free.
void com_orvo_driver_FWA_Device::StopGuts()
{
    IOWorkLoop* family = FamilyLoop(this);
    FWAScope::GateClosed familyGate(family);

    {
        // The device loop's dispatch stops the streams on a bus reset and reads these flags: it
        // must not run alongside (family gate first, then the device loop's, as everywhere).
        FWAScope::GateClosed deviceGate(fDeviceWorkLoop);
        StopIsoc();
        fEngineCreated = false;
        fStopping = true;
    }

    removeAllTimerEvents();
    deactivateAllAudioEngines();

    com_orvo_driver_FWA_Timer** timers[] = {&fAESPLLTimer, &fInitialValuesTimer, &fBoundaryTimer,
                                            &fStartWatchdog};
    for (com_orvo_driver_FWA_Timer** t : timers)
        if (*t)
        {
            (*t)->RemoveFromWorkLoop();
            *t = nullptr;
        }
    // The proxies are cleared first so that requests raised from here on are dropped. A signal
    // already under way finishes before its proxy leaves its loop.
    com_orvo_driver_FWA_DeviceProxyES* audioProxy = SwapProxy(fAudioProxy, nullptr);
    if (audioProxy && family)
        family->removeEventSource(audioProxy);
    com_orvo_driver_FWA_DeviceProxyES* deviceProxy = SwapProxy(fDeviceProxy, nullptr);
    if (deviceProxy && fDeviceWorkLoop)
        fDeviceWorkLoop->removeEventSource(deviceProxy);
    if (fCommandGate)
    {
        if (fDeviceWorkLoop)
            fDeviceWorkLoop->removeEventSource(fCommandGate);
        fCommandGate->release();
        fCommandGate = nullptr;
    }

    if (fBox)
    {
        // The engine lets go of the box first, since the two hold each other. The box then leaves
        // the list before the renaming, so the units that remain are renumbered without it, and it
        // is released last because RenameDevices still reads its base name.
        if (fEngine)
            fEngine->SetBox(nullptr);
        ProviderList::Instance()->RemoveProvider(fBox);
        RenameDevices(fBox);
        fBox->release();
        fBox = nullptr;
    }

    FreeTimeCodeManager();
    OSSafeReleaseNULL(fEngine);
    OSSafeReleaseNULL(fPassThruControls);
    if (fProvider)
    {
        fProvider->Stop();
        fProvider->release();
        fProvider = nullptr;
    }
    // Last: until the box and the provider are gone, a write from the interface still takes the
    // device lock on the bus's loop (the box's teardown waits for that loop, so freeing the lock
    // earlier left the writer asleep on a freed lock and the stop waiting for it for ever).
    if (fDeviceLock)
    {
        IOLockFree(fDeviceLock);
        fDeviceLock = nullptr;
    }
}

void com_orvo_driver_FWA_Device::stop(IOService* provider)
{
    // A box means that there is something to take down; after a sleep there is none and only the
    // base class is stopped. The bus loop's gate is given up for the teardown, because the box
    // waits for that loop while it goes.
    if (fBox)
    {
        WithGateUnlocked unlocked(FireWireWorkLoop());
        StopGuts();
    }
    IOAudioDevice::stop(provider);
}

bool com_orvo_driver_FWA_Device::terminate(IOOptionBits options)
{
    if (fProvider)
        fProvider->terminateHook();
    return IOAudioDevice::terminate(options);
}

void com_orvo_driver_FWA_Device::free()
{
    // The box and the engine hold each other once bound: part them first.
    if (fEngine)
        fEngine->SetBox(nullptr);
    FreeTimeCodeManager();
    OSSafeReleaseNULL(fEngine);
    OSSafeReleaseNULL(fPassThruControls);
    if (fProvider)
    {
        fProvider->Stop();
        fProvider->release();
        fProvider = nullptr;
    }
    // A box still present (a device freed without stop) leaves the name list with it.
    if (fBox)
    {
        ProviderList::Instance()->RemoveProvider(fBox);
        fBox->release();
        fBox = nullptr;
    }
    OSSafeReleaseNULL(fDeviceWorkLoop);
    // The flag is set only after InitSharedNumbers has succeeded, so a device that failed earlier
    // does not release numbers it never took.
    if (fSharedNumbersInitialized)
    {
        com_orvo_driver_FWA_FOSN::ReleaseSharedNumbers();
        fSharedNumbersInitialized = false;
    }
    if (fProxyLock)
    {
        IOLockFree(fProxyLock);
        fProxyLock = nullptr;
    }
    IOAudioDevice::free();
}

void com_orvo_driver_FWA_Device::audioEngineStarting()
{
    if (fBox)
        fBox->SetMuteType(false);
    IOAudioDevice::audioEngineStarting();
}

void com_orvo_driver_FWA_Device::audioEngineStopped()
{
    // The reverse of audioEngineStarting: the base class goes first here and the mute type is set
    // after it. During a teardown the box is left alone.
    IOAudioDevice::audioEngineStopped();
    if (fBox && !fStopping)
        fBox->SetMuteType(true);
}

IOReturn com_orvo_driver_FWA_Device::performPowerStateChange(IOAudioDevicePowerState oldState,
                                                             IOAudioDevicePowerState newState, UInt32*)
{
    // Leaving sleep counts whatever the new state is, entering it whatever the old one was;
    // changes between the other states need no work here. The work is finished before returning.
    if (oldState == kIOAudioDeviceSleep)
        WakeUp();
    else if (newState == kIOAudioDeviceSleep)
        Sleep();
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_Device::Sleep()
{
    // FireWire and Thunderbolt devices keep running through sleep.
    if (!fProvider || !fBox || !fEngine || fProvider->GetBusType() != kBusTypeUSB)
        return;
    // WakeUp needs the nub to build everything again, so it is held through the sleep and released
    // there.
    if (fNub)
        fNub->retain();
    WithGateUnlocked unlocked(FireWireWorkLoop());
    StopGuts();
}

void com_orvo_driver_FWA_Device::WakeUp()
{
    // A provider, box or engine still present means that Sleep took nothing down, as on FireWire
    // and Thunderbolt. When StartGuts fails, the nub's reference is kept and the pieces are
    // cleared, so the next wake passes this test and tries again.
    if (!fNub || fProvider || fBox || fEngine)
        return;
    if (isInactive() || fNub->isInactive() || StartGuts(fNub))
        fNub->release();
    else
        StopGuts();
}

// ---- identity

OSString* com_orvo_driver_FWA_Device::getLocalUniqueID()
{
    char text[32];
    const UInt64 guid = fBox ? fBox->GetGUID() : 0;
    const UInt32 boxType = fBox ? fBox->GetBoxType() : 0;
    const bool video = boxType == 17 || boxType == 33;
    // Up to 110224 the low 40 bits are written as ten plain hex digits, so 110224 gives
    // "000001ae90". Above it the middle bytes are reversed between the two halves of the top byte:
    // 0x12345678AB gives "1ab7856342". Box types 17 and 33 keep the plain form at any size, and
    // get ten zeros when version_major is 10 or less.
    const UInt64 low40 = guid & 0xFFFFFFFFFFull;
    if (video && version_major <= 10)
        std::snprintf(text, sizeof text, "%02lx%08lx", 0ul, 0ul);
    else if (video || low40 <= kPlainGUIDLimit)
        std::snprintf(text, sizeof text, "%02lx%08lx", (unsigned long)((guid >> 32) & 0xFF),
                      (unsigned long)(guid & 0xFFFFFFFF));
    else
        std::snprintf(text, sizeof text, "%01lx%02lx%02lx%02lx%02lx%01lx",
                      (unsigned long)((guid >> 36) & 0xF), (unsigned long)(guid & 0xFF),
                      (unsigned long)((guid >> 8) & 0xFF), (unsigned long)((guid >> 16) & 0xFF),
                      (unsigned long)((guid >> 24) & 0xFF), (unsigned long)((guid >> 32) & 0xF));

    // This property replaces the id worked out above with one made from the box type alone, such
    // as "Type-57", so units of one type share it. The type is 0 when there is no provider or it
    // cannot tell.
    auto* force = OSDynamicCast(OSBoolean, getProperty(kForceFixedGUIDKey));
    if (force && force->isTrue())
    {
        UInt32 type = 0;
        if (!fProvider || !fProvider->GetBoxType(type))
            type = 0;
        std::snprintf(text, sizeof text, "Type-%ld", (long)type);
    }
    return OSString::withCString(text);
}

OSString* com_orvo_driver_FWA_Device::getGlobalUniqueID()
{
    OSString* local = getLocalUniqueID();
    if (!local)
        return nullptr;
    const char* location = getLocation();
    const bool hasLocation = location && *location;
    // Room for the class name and its colon, the location with its colon if there is one, the
    // local id and the terminator. With the 26-character class name, location "1a2b" and a
    // ten-digit id that is 26 + 1 + 5 + 10 + 1 = 43 bytes.
    const size_t size = std::strlen(kEngineClassName) + 1 + (hasLocation ? std::strlen(location) + 1 : 0) +
                        local->getLength() + 1;
    char* text = new (std::nothrow) char[size];
    OSString* global = nullptr;
    if (text)
    {
        if (hasLocation)
            std::snprintf(text, size, "%s:%s:%s", kEngineClassName, location, local->getCStringNoCopy());
        else
            std::snprintf(text, size, "%s:%s", kEngineClassName, local->getCStringNoCopy());
        global = OSString::withCString(text);
        delete[] text;
    }
    local->release();
    return global;
}

// Renames all units of the box's model, not just this one. Two units become "Name #1" and "Name
// #2" in GUID order; when one leaves, the count is 1 and the other goes back to "Name". The index
// also advances past a member without a device, so numbers follow the place in the set. A unit
// whose name is already right is not touched.
void com_orvo_driver_FWA_Device::RenameDevices(com_orvo_driver_FWA_Box* box)
{
    ProviderList* list = ProviderList::Instance();
    if (!box || !list->GetLock())
        return;
    FWAScope::LockHeld hold(list->GetLock());
    const UInt32 count = list->GetCountForType(box);
    const char* base = box->GetBaseDeviceName();
    OSIterator* it = list->MakeIteratorForType(box);
    if (it)
    {
        int index = 1;
        while (OSObject* object = it->getNextObject())
        {
            auto* member = OSDynamicCast(com_orvo_driver_FWA_Box, object);
            com_orvo_driver_FWA_Device* device = member ? member->GetDevice() : nullptr;
            char name[65];
            if (count > 1)
                std::snprintf(name, sizeof name, "%s #%d", base, index);
            else
                std::snprintf(name, sizeof name, "%s", base);
            index++;
            if (!device)
                continue;
            auto* current = OSDynamicCast(OSString, device->getProperty(kIOAudioDeviceNameKey));
            if (!current || !current->isEqualTo(name))
            {
                device->setDeviceName(name);
                device->setDeviceShortName(name);
                if (device->fEngine)
                    device->fEngine->setDescription(name);
            }
        }
        it->release();
    }
}

IOWorkLoop* com_orvo_driver_FWA_Device::FireWireWorkLoop() const
{
    return fProvider ? fProvider->GetBusWorkLoop() : nullptr;
}

void com_orvo_driver_FWA_Device::GetBoxVersions()
{
    if (fEngine && fBox)
        fEngine->SetVersions(fBox->GetFirmwareVersionWord(), fBox->GetHardwareVersion(),
                             fBox->CheckBusSpeed(), fBox->GetSMUXCompatCapable());
}

// ---- requests

com_orvo_driver_FWA_DeviceProxyES*
com_orvo_driver_FWA_Device::SwapProxy(com_orvo_driver_FWA_DeviceProxyES*& slot,
                                      com_orvo_driver_FWA_DeviceProxyES* proxy)
{
    if (!fProxyLock)
        return nullptr;
    // Signalling happens under this lock too, so once the exchange is done no signal is still
    // using the old proxy and the caller can take it off its loop.
    IOLockLock(fProxyLock);
    com_orvo_driver_FWA_DeviceProxyES* was = slot;
    slot = proxy;
    IOLockUnlock(fProxyLock);
    return was;
}

// Sets the request word, if one is given, and signals the proxy in the slot. The word is set
// before the signal, so the dispatcher finds it; with an empty slot neither happens and the result
// is false. The slot is a reference because it must be read under the lock.
bool com_orvo_driver_FWA_Device::SignalThrough(com_orvo_driver_FWA_DeviceProxyES* const& slot,
                                               volatile UInt32* request)
{
    if (!fProxyLock)
        return false;
    // The proxy is signalled with the lock held: the stop takes it off its loop only after
    // clearing it under the same lock.
    IOLockLock(fProxyLock);
    com_orvo_driver_FWA_DeviceProxyES* proxy = slot;
    if (proxy)
    {
        if (request)
            SetRequest(*request, 1);
        proxy->signalWorkAvailable();
    }
    IOLockUnlock(fProxyLock);
    return proxy != nullptr;
}

void com_orvo_driver_FWA_Device::BusResetHappened()
{
    // The word is set before the signal, here and in the requests below: the other way round the
    // loop could run, find nothing and go back to sleep with the request still waiting.
    SetRequest(fBusResetRequest, 1);
    SignalDeviceLoop();
}

void com_orvo_driver_FWA_Device::OutputProgramOverran(com_orvo_driver_FWA_Box*)
{
    SetRequest(fOutputOverranRequest, 1);
    SignalDeviceLoop();
}

void com_orvo_driver_FWA_Device::OutputProgramStarted(com_orvo_driver_FWA_Box*)
{
    SetRequest(fOutputStartedRequest, 1);
    SignalDeviceLoop();
}

void com_orvo_driver_FWA_Device::QueueCheckPLLSlavedToWordTask()
{
    SetRequest(fCheckPLLSlavedToWordRequest, 1);
    SignalDeviceLoop();
}

void com_orvo_driver_FWA_Device::QueueCheckPLLSlavedToAESTimer()
{
    // The check is put off by 2 seconds, and asking again before then starts the wait anew instead
    // of adding a second check.
    if (fAESPLLTimer)
        fAESPLLTimer->setTimeoutMS(kAESPLLCheckMs);
}

void com_orvo_driver_FWA_Device::SavePrefs()
{
    SetRequest(fSavePrefsRequest, 1);
    SignalAudioLoop();
}

void com_orvo_driver_FWA_Device::NotifyConfigChanged(UInt32 bits)
{
    // Bits from several calls collect in one word, which DispatchAudioLoop exchanges for 0 in one
    // step. Calls with 1 and 4 before it runs reach the plug-in as a single notice with 5, and
    // bits added later wait for the next pass.
    OSBitOrAtomic(bits, &fConfigChangeBits);
    SignalAudioLoop();
}

void com_orvo_driver_FWA_Device::RequestRestart()
{
    SignalAudioLoop(&fRestartRequest);
}

void com_orvo_driver_FWA_Device::RequestStartAfterResume()
{
    SetRequest(fStartAfterResumeRequest, 1);
    SignalAudioLoop();
}

void com_orvo_driver_FWA_Device::RequestUpdateClockSourceControl()
{
    SignalAudioLoop(&fUpdateClockSourceRequest);
}

void com_orvo_driver_FWA_Device::FactoryResetHappened()
{
    SetRequest(fFactoryResetRequest, 1);
    SignalAudioLoop();
}

void com_orvo_driver_FWA_Device::InterestingVideoModeChanged()
{
    SetRequest(fVideoModeRequest, 1);
    SignalAudioLoop();
}

void com_orvo_driver_FWA_Device::OpticalModesMayHaveChanged(UInt32 inputMode, UInt32 outputMode)
{
    if (!fBox || (inputMode == fBox->GetOpticalInputMode() && outputMode == fBox->GetOpticalOutputMode()))
        return;
    // The two modes are stored before the request is raised, because the dispatcher reads them as
    // soon as it has taken it.
    fPendingOpticalInputMode = inputMode;
    fPendingOpticalOutputMode = outputMode;
    SetRequest(fOpticalModesRequest, 1);
    SignalAudioLoop();
}

IOReturn com_orvo_driver_FWA_Device::message(UInt32 type, IOService*, void*)
{
    if (type == kIOMessageServiceIsSuspended)
        BusResetHappened();
    else if (type == kIOMessageServiceIsResumed)
    {
        // The two address requests are looked at only inside the restart branch of
        // DispatchAudioLoop, so they have to be set before the restart is asked for.
        SetRequest(fSendStatusAddressRequest, 1);
        SetRequest(fSendBlockReadAddressRequest, 1);
        RequestRestart();
    }
    return kIOReturnSuccess;
}

// ---- dispatch

void com_orvo_driver_FWA_Device::checkForWork(IOWorkLoop* workLoop)
{
    // Without a box nothing is taken, so requests already set keep their words and are found at a
    // later signal once a box exists.
    if (!fBox || !workLoop)
        return;
    if (workLoop == fDeviceWorkLoop)
        DispatchDeviceLoop();
    else if (workLoop == FamilyLoop(this))
        DispatchAudioLoop();
}

// One request is served per pass and the search then starts again from the top, so a bus reset
// that arrives meanwhile goes ahead of the rest. The loop ends when a full pass finds nothing.
void com_orvo_driver_FWA_Device::DispatchDeviceLoop()
{
    for (;;)
    {
        if (TakeRequest(&fBusResetRequest))
        {
            if (!fEngineCreated)
                continue;
            {
                // Counted under the lock a starting device checks the count under, so that no
                // start goes ahead once this handling has begun.
                FWAScope::LockHeld hold(gBusResetLock);
                OSAddAtomic(1, &fgDevicesWithPendingBusReset);
            }
            StopIsoc();
            FWAScope::LockHeld hold(gBusResetLock);
            // OSAddAtomic returns the value before the change, so 1 means that this was the last
            // device still handling a reset. With two at work the first to finish gets 2 and wakes
            // nobody; the second gets 1 and wakes the starts sleeping on the count.
            if (OSAddAtomic(-1, &fgDevicesWithPendingBusReset) == 1)
            {
                if (fCommandGate)
                    fCommandGate->commandWakeup(const_cast<SInt32*>(&fgDevicesWithPendingBusReset));
                else
                    thread_wakeup(const_cast<SInt32*>(&fgDevicesWithPendingBusReset));
            }
        }
        else if (TakeRequest(&fOutputOverranRequest))
        {
            // A start still waiting fails and is tried again by the engine; a restart asked for
            // as well would stop the stream that retry brings up.
            if (fStartWaitInProgress)
                fStartOverran = true;
            if (fCommandGate)
                fCommandGate->commandWakeup(&fStartWaitCounter);
            if (!fStartWaitInProgress)
            {
                StepFailed(this, "output in time",
                           "the output program ran into its end before a buffer boundary refreshed it; "
                           "restarting streams");
                // The restart pauses and resumes the engine, which is done on the family's loop,
                // so it is handed to DispatchAudioLoop instead of being done here.
                SetRequest(fRestartRequest, 1);
                SignalAudioLoop();
            }
        }
        else if (TakeRequest(&fOutputStartedRequest))
            HandleOutputStarted(); // schedules the first buffer boundary
        else if (TakeRequest(&fCheckPLLSlavedToWordRequest))
            fBox->CheckPLLSlavedToWord();
        else
            break;
    }
}

// Runs on the family's loop and closes the device gate anew for each pass. Saving, configuration
// notices, restart, start after resume and a bad time-code format each end their pass with
// continue, which opens the gate for a moment and lets the device loop in. When none of these is
// left, the optical, factory reset and video requests are served together and the function
// returns.
void com_orvo_driver_FWA_Device::DispatchAudioLoop()
{
    for (;;)
    {
        FWAScope::GateClosed gate(fDeviceWorkLoop);
        if (TakeRequest(&fSavePrefsRequest))
        {
            if (fEngine)
                fEngine->SavePrefs();
            continue;
        }
        const UInt32 bits = __atomic_exchange_n(&fConfigChangeBits, 0u, __ATOMIC_SEQ_CST);
        if (bits)
        {
            if (fEngine)
                fEngine->NotifyPlugIn(kNotifyConfigChanged, bits);
            continue;
        }
        // The state is noted before the pause, so that only an engine that was running is resumed
        // after the wait.
        const bool running = fEngine && fEngine->getState() == kIOAudioEngineRunning;
        if (TakeRequest(&fWaitQuietRequest))
        {
            if (running)
                fEngine->pauseAudioEngine();
            if (fProvider)
                fProvider->WaitQuietController();
            if (running)
                fEngine->resumeAudioEngine();
        }
        if (TakeRequest(&fUpdateClockSourceRequest) && fBox)
            fBox->UpdateClockSourceControl();
        // The interface is sent the addresses first, and the box's hook runs before the streams
        // come back. A running engine is restarted by a pause and a resume; for one that is not
        // running the streams are merely stopped.
        if (TakeRequest(&fRestartRequest))
        {
            if (TakeRequest(&fSendStatusAddressRequest) && fBox)
                fBox->SendPseudoAddressSpaceAddress();
            if (TakeRequest(&fSendBlockReadAddressRequest) && fBox)
                fBox->SendBlockReadAddress(true);
            if (fBox)
                fBox->BusResetFinishedHook();
            if (fEngine && fEngine->getState() == kIOAudioEngineRunning)
            {
                fEngine->pauseAudioEngine();
                fEngine->resumeAudioEngine();
            }
            else
                StopIsoc();
            continue;
        }
        if (TakeRequest(&fStartAfterResumeRequest))
        {
            if (fEngine)
                fEngine->DoManualStartAfterResume();
            continue;
        }
        if (TakeRequest(&fBadTimeCodeFormatRequest))
        {
            HandleBadTimeCodeFormat();
            continue;
        }
        // The remaining requests under the same closing of the gate.
        if (TakeRequest(&fOpticalModesRequest))
        {
            SetOpticalMode(true, fPendingOpticalInputMode);
            SetOpticalMode(false, fPendingOpticalOutputMode);
        }
        if (TakeRequest(&fFactoryResetRequest))
            DeviceHandleFactoryReset();
        if (TakeRequest(&fVideoModeRequest))
            DeviceHandleVideoModeChange();
        return;
    }
}

// ---- timers

void com_orvo_driver_FWA_Device::AESPLLTimerFired(OSObject* owner, IOTimerEventSource*)
{
    auto* device = OSDynamicCast(com_orvo_driver_FWA_Device, owner);
    if (device && device->fBox)
        device->fBox->CheckPLLSlavedToAES();
}

void com_orvo_driver_FWA_Device::InitialValuesTimerFired(OSObject* owner, IOTimerEventSource* sender)
{
    // Until the interface has sent its current settings, ask for them again every 5 s.
    auto* device = OSDynamicCast(com_orvo_driver_FWA_Device, owner);
    // Returning without setting the timer ends the five-second cycle, either because the settings
    // have arrived or because the box has gone. Otherwise the request is only queued here, and the
    // family's loop does the work in DeviceHandleFactoryReset.
    if (!device || !device->fBox || device->fBox->HasInitialState())
        return;
    device->FactoryResetHappened();
    if (sender)
        sender->setTimeoutMS(kInitialValuesMs);
}

void com_orvo_driver_FWA_Device::StartWatchdogFired(OSObject* owner, IOTimerEventSource*)
{
    auto* device = OSDynamicCast(com_orvo_driver_FWA_Device, owner);
    if (!device)
        return;
    // The flag is set before the wake-up, so a start sleeping on fStartWaitCounter can tell why it
    // was woken. The overrun branch of DispatchDeviceLoop wakes the same address after setting
    // fStartOverran.
    device->fStartTimedOut = true;
    if (device->fCommandGate)
        device->fCommandGate->commandWakeup(&device->fStartWaitCounter);
}
