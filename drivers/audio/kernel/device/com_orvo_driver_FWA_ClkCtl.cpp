/*
 * Offers one engine's clock choices and carries out the choice made. Notifications keep a locked
 * set of the other audio engines; UpdateSelectionList turns the box's sources and that set into
 * the published list, where an engine's id is hashed from its unique id string. Choosing an entry
 * runs ChangeHandler and ClockSourceChanged, which look the id up in the set, record the master
 * and switch the box. setValue then corrects the shown value to the one in effect. Nested locks
 * are taken in the order family gate, device gate, set lock.
 */
#include "device/com_orvo_driver_FWA_ClkCtl.h"

#include <cstring>
#include <string>

#include "audio/IOAudioDevice.h"
#include "audio/IOAudioEngine.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "support/com_orvo_driver_FWA_FOSN.h"
#include "support/DriverLog.h"
#include "engine/EngineSlave.h"
#include "support/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "libkern/OSContainers.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_ClkCtl, IOAudioSelectorControl)

namespace
{
constexpr UInt32 kClockSubType = 0x636C636B; // 'clck'
constexpr UInt32 kClockUsage = 0x696E7074;   // 'inpt'
constexpr unsigned kSelectionCapacity = 12;
// Display names of engines that have not been named yet; they stay out of the list.
constexpr char kUnnamedPrefix[] = "DeviceName";

const char* UniqueID(const IOAudioEngine* engine)
{
    auto* s = OSDynamicCast(OSString, engine->getProperty(kIOAudioEngineGlobalUniqueIDKey));
    return s ? s->getCStringNoCopy() : nullptr;
}

// The system's built-in audio: "Apple" followed, before the first ':', by one of its engine kinds.
bool IsBuiltIn(const char* id)
{
    if (std::strncmp(id, "Apple", 5) != 0)
        return false;
    const char* rest = id + 5;
    const char* colon = std::strchr(rest, ':');
    // Only the part between "Apple" and the colon is searched, so later text in the id cannot
    // match: "AppleHDAEngineInput:1" gives "HDAEngineInput" and counts as built in,
    // "AppleUSBAudioEngine:1" gives "USBAudioEngine" and does not. Without a colon the whole rest
    // is searched.
    const std::string kind(rest, colon ? size_t(colon - rest) : std::strlen(rest));
    return kind.find("DBDMAAudio") != std::string::npos || kind.find("HDAEngineInput") != std::string::npos;
}

// One mix step: x loses y and z, then takes in z shifted left (shift > 0) or right (shift < 0).
inline void MixStep(UInt64& x, UInt64 y, UInt64 z, int shift)
{
    x -= y;
    x -= z;
    x ^= shift > 0 ? z << shift : z >> -shift;
}

// Nine steps, turning round the three words.
inline void Mix(UInt64& a, UInt64& b, UInt64& c)
{
    // Each step works on words the steps before it have just changed, so neither the order nor the
    // shifts can be altered without changing the ids made from the hash. Left shifts carry bits
    // above bit 31 and later right shifts bring them down again, so 32-bit words would give other
    // low bits.
    MixStep(a, b, c, -13);
    MixStep(b, c, a, 8);
    MixStep(c, a, b, -13);
    MixStep(a, b, c, -12);
    MixStep(b, c, a, 16);
    MixStep(c, a, b, -5);
    MixStep(a, b, c, -3);
    MixStep(b, c, a, 10);
    MixStep(c, a, b, -15);
}

inline UInt64 Word(const UInt8* k)
{
    return UInt64(k[0]) | UInt64(k[1]) << 8 | UInt64(k[2]) << 16 | UInt64(k[3]) << 24;
}
} // namespace

// ---- free functions

UInt64 hash(const UInt8* k, UInt64 length, UInt64 initval)
{
    UInt64 a = 0x9e3779b9;
    UInt64 b = 0x9e3779b9;
    UInt64 c = initval;
    UInt64 len = length;
    // Twelve bytes go in per round, four to each word, and the switch takes the 0 to 11 left over.
    // A 30-byte key makes two rounds and enters at case 6, falling through to case 1: k[5] and
    // k[4] go to b, k[3] to k[0] go to a.
    while (len >= 12)
    {
        a += Word(k);
        b += Word(k + 4);
        c += Word(k + 8);
        Mix(a, b, c);
        k += 12;
        len -= 12;
    }
    // The length goes in at the low end of c, which is why the tail bytes below enter c from bit 8
    // up. It is the full length, not what the rounds have left.
    c += length;
    switch (len)
    {
    case 11:
        c += UInt64(k[10]) << 24;
        [[fallthrough]];
    case 10:
        c += UInt64(k[9]) << 16;
        [[fallthrough]];
    case 9:
        c += UInt64(k[8]) << 8;
        [[fallthrough]];
    case 8:
        b += UInt64(k[7]) << 24;
        [[fallthrough]];
    case 7:
        b += UInt64(k[6]) << 16;
        [[fallthrough]];
    case 6:
        b += UInt64(k[5]) << 8;
        [[fallthrough]];
    case 5:
        b += k[4];
        [[fallthrough]];
    case 4:
        a += UInt64(k[3]) << 24;
        [[fallthrough]];
    case 3:
        a += UInt64(k[2]) << 16;
        [[fallthrough]];
    case 2:
        a += UInt64(k[1]) << 8;
        [[fallthrough]];
    case 1:
        a += k[0];
        break;
    default:
        break;
    }
    Mix(a, b, c);
    return c;
}

UInt32 GetEngineKey(const IOAudioEngine* engine)
{
    const char* id = engine ? UniqueID(engine) : nullptr;
    if (!id)
        return 0;
    const UInt64 h = hash(reinterpret_cast<const UInt8*>(id), std::strlen(id), 0);
    // The low 24 bits are kept under the engine tag: a hash ending in 0xABCDEF gives 0x01ABCDEF.
    // The tag keeps a real key from being 0, the value for an engine without an id, and lets
    // IsEngineClockSourceID tell engines from the box's sources.
    return kEngineClockSourceID | UInt32(h & 0xFFFFFF);
}

void GetEngineName(const IOAudioEngine* engine, char* name, bool forMaster)
{
    constexpr size_t kSize = com_orvo_driver_FWA_ClkCtl::kMaxSelectionName;
    if (!name)
        return;
    name[0] = 0;
    if (!engine || engine->isInactive())
        return;
    const char* id = UniqueID(engine);
    if (id && IsBuiltIn(id))
    {
        // A built-in engine gets its raw unique id behind a 0x0B byte instead of a device name.
        // strncpy fills at most indexes 1 to 126, and index 127 is closed by hand because strncpy
        // adds no terminator when the id is too long.
        name[0] = 0x0B;
        std::strncpy(name + 1, id, kSize - 2);
        name[kSize - 1] = 0;
        return;
    }
    const char* suffix = "";
    if (!forMaster && id && std::strncmp(id, "AppleUSBAudioEngine:", 20) == 0)
    {
        const UInt32 inputs = engine->getNumStreams(kIOAudioStreamDirectionInput);
        const UInt32 outputs = engine->getNumStreams(kIOAudioStreamDirectionOutput);
        // The name comes from the device, so two engines of one USB device would read the same;
        // the direction is added when an engine has streams one way only. With both directions, or
        // neither, there is no suffix.
        if (inputs && !outputs)
            suffix = " (input)";
        else if (outputs && !inputs)
            suffix = " (output)";
    }
    const IOAudioDevice* device = engine->getAudioDevice();
    auto* deviceName = device ? OSDynamicCast(OSString, device->getProperty(kIOAudioDeviceNameKey)) : nullptr;
    if (!deviceName)
        return;
    const char* base = deviceName->getCStringNoCopy();
    const size_t baseLength = std::strlen(base);
    const size_t suffixLength = std::strlen(suffix);
    // A name that does not fit with its suffix and terminator is left empty, not cut: with "
    // (input)", 8 characters, the device name may have up to 119.
    if (baseLength + suffixLength > kSize - 1)
        return;
    std::memcpy(name, base, baseLength);
    std::memcpy(name + baseLength, suffix, suffixLength + 1);
}

// Comparing the second name with the first gives ascending order: for "Alpha" against "Beta" the
// result is above 0 and "Alpha" goes first. Built-in engines start with 0x0B, below the printable
// characters, so they come ahead of ordinary names. An object that is no engine counts as an empty
// name.
SInt32 OrderFunction(const OSMetaClassBase* a, const OSMetaClassBase* b, void*)
{
    char nameA[com_orvo_driver_FWA_ClkCtl::kMaxSelectionName];
    char nameB[com_orvo_driver_FWA_ClkCtl::kMaxSelectionName];
    GetEngineName(OSDynamicCast(IOAudioEngine, a), nameA, false);
    GetEngineName(OSDynamicCast(IOAudioEngine, b), nameB, false);
    // The ordered set puts an object before the first member it orders below (a result above 0).
    return std::strcmp(nameB, nameA);
}

// ---- the control

com_orvo_driver_FWA_ClkCtl* com_orvo_driver_FWA_ClkCtl::clockSourceControl(com_orvo_driver_FWA_Device* device,
                                                                           com_orvo_driver_FWA_Engine* engine,
                                                                           com_orvo_driver_FWA_Box* box)
{
    auto* control = new com_orvo_driver_FWA_ClkCtl;
    if (!control->init(0, 0, nullptr, 0, kClockSubType, kClockUsage))
    {
        FWADriverLog::StepFailed(control, "clock selector creation", "control init refused");
        // free tests the notifiers and the lock before using them, so a control that is only
        // partly built can be given up with a plain release.
        control->release();
        return nullptr;
    }
    control->fOtherEnginesLock = IOLockAlloc();
    if (!control->fOtherEnginesLock)
    {
        FWADriverLog::StepFailed(control, "clock selector creation", "lock not allocated");
        control->release();
        return nullptr;
    }
    if (device)
        device->retain();
    control->fDevice = device;
    control->fEngine = engine;
    control->fBox = box;
    control->setValueChangeHandler(ChangeHandler, control);
    // This comes last because notifications can arrive as soon as they are registered, and their
    // handlers read the engine, device and lock set above.
    control->FindOtherEngines();
    return control;
}

void com_orvo_driver_FWA_ClkCtl::free()
{
    // The notifiers go before the set and the lock, which their handlers use.
    if (fPublishNotifier)
    {
        fPublishNotifier->remove();
        fPublishNotifier = nullptr;
    }
    if (fTerminateNotifier)
    {
        fTerminateNotifier->remove();
        fTerminateNotifier = nullptr;
    }
    OSSafeReleaseNULL(fOtherEngines);
    OSSafeReleaseNULL(fMaster);
    OSSafeReleaseNULL(fDevice);
    if (fOtherEnginesLock)
    {
        IOLockFree(fOtherEnginesLock);
        fOtherEnginesLock = nullptr;
    }
    IOAudioSelectorControl::free();
}

void com_orvo_driver_FWA_ClkCtl::FindOtherEngines()
{
    fOtherEngines = OSSet::withCapacity(4);
    if (!fOtherEngines)
        return;
    OSDictionary* matching = IOService::serviceMatching("IOAudioEngine");
    if (!matching)
        return;
    // Termination is registered before publication, so that by the time EngineAdded can put an
    // engine into the set, EngineRemoved is there to take it out.
    fTerminateNotifier =
        IOService::addMatchingNotification(gIOTerminatedNotification, matching, EngineRemoved, this);
    fPublishNotifier =
        IOService::addMatchingNotification(gIOPublishNotification, matching, EngineAdded, this);
    matching->release();
}

OSSet* com_orvo_driver_FWA_ClkCtl::CopyOtherEngines() const
{
    if (!fOtherEngines)
        return OSSet::withCapacity(1);
    FWAScope::LockHeld hold(fOtherEnginesLock);
    return OSSet::withSet(fOtherEngines);
}

void com_orvo_driver_FWA_ClkCtl::CopyOtherEngineName(const IOAudioEngine* engine, char* name,
                                                     bool forMaster) const
{
    if (!name)
        return;
    name[0] = 0;
    if (!engine || !fOtherEngines)
        return;
    FWAScope::LockHeld hold(fOtherEnginesLock);
    // The membership test and the reading of the name share one hold of the lock, so EngineRemoved
    // cannot withdraw the engine in between.
    if (fOtherEngines->containsObject(engine))
        GetEngineName(engine, name, forMaster);
}

com_orvo_driver_FWA_ClkCtl* com_orvo_driver_FWA_ClkCtl::ForOtherEngine(void* target, IOAudioEngine* engine)
{
    auto* control = static_cast<com_orvo_driver_FWA_ClkCtl*>(target);
    if (!control || !engine || control->isInactive() || !control->fEngine || control->fEngine->isInactive() ||
        engine == control->fEngine || !control->fOtherEngines)
        return nullptr;
    return control;
}

bool com_orvo_driver_FWA_ClkCtl::EngineAdded(void* target, void*, IOService* service, IONotifier*)
{
    auto* engine = OSDynamicCast(IOAudioEngine, service);
    auto* control = ForOtherEngine(target, engine);
    if (!control)
        return true;
    {
        // The lock is dropped at the end of this block because UpdateSelectionList takes it again
        // itself and an IOLock is not recursive. Keeping it would also reverse the order of gate
        // first, then lock.
        FWAScope::LockHeld hold(control->fOtherEnginesLock);
        control->fOtherEngines->setObject(engine);
    }
    FWAScope::GateClosed gate(control->fEngine->getWorkLoop());
    control->UpdateSelectionList();
    return true;
}

bool com_orvo_driver_FWA_ClkCtl::EngineRemoved(void* target, void*, IOService* service, IONotifier*)
{
    auto* engine = OSDynamicCast(IOAudioEngine, service);
    auto* control = ForOtherEngine(target, engine);
    if (!control)
        return true;
    {
        FWAScope::LockHeld hold(control->fOtherEnginesLock);
        control->fOtherEngines->removeObject(engine);
    }
    // Unlike EngineAdded, this does not rebuild the list on the notifying thread: the request is
    // served by the device's DispatchAudioLoop, which calls the box's UpdateClockSourceControl.
    if (control->fDevice)
        control->fDevice->RequestUpdateClockSourceControl();
    return true;
}

void com_orvo_driver_FWA_ClkCtl::AddAvailableSelection(int id, const char* name)
{
    OSDictionary* d = OSDictionary::withCapacity(2);
    if (!d)
        return;
    AddStringToDictionary(d, kIOAudioSelectorControlSelectionDescriptionKey, name);
    AddNumberToDictionary(d, kIOAudioSelectorControlSelectionValueKey, UInt32(id), false);
    if (availableSelections)
        availableSelections->setObject(d);
    d->release();
}

void com_orvo_driver_FWA_ClkCtl::UpdateSelectionList()
{
    OSSafeReleaseNULL(availableSelections);
    availableSelections = OSArray::withCapacity(kSelectionCapacity);
    if (!availableSelections || !fBox)
        return;

    bool external = true;
    const UInt32 count = fBox->GetNumberOfClockSources(external);
    char name[kMaxSelectionName];
    for (UInt32 n = 0; n < count; n++)
    {
        int id = 0;
        std::memset(name, 0, sizeof name);
        fBox->GetNthClockSource(n, id, name, sizeof name - 1);
        if (UInt32(id) < kEngineClockSourceID)
            AddAvailableSelection(id, name);
    }

    if (external && fOtherEngines)
    {
        // The names come from the other engines' devices, which go when their engines terminate.
        // The set's lock stays held while they are read: a terminating engine is withdrawn from
        // the set (under the lock) before its device can be freed.
        FWAScope::LockHeld hold(fOtherEnginesLock);
        OSOrderedSet* ordered = OSOrderedSet::withCapacity(fOtherEngines->getCount() + 1, OrderFunction);
        for (unsigned i = 0; ordered && i < fOtherEngines->getCount(); i++)
            ordered->setObject(fOtherEngines->iteratorObjectAt(i));
        for (unsigned i = 0; ordered && i < ordered->getCount(); i++)
        {
            auto* engine = OSDynamicCast(IOAudioEngine, ordered->getObject(i));
            const UInt32 key = GetEngineKey(engine);
            // An engine without a unique id has no key to be chosen by and is left out.
            if (!key)
                continue;
            GetEngineName(engine, name, false);
            if (std::strncmp(name, kUnnamedPrefix, sizeof kUnnamedPrefix - 1) != 0)
                AddAvailableSelection(int(key), name);
        }
        OSSafeRelease(ordered);
    }

    setProperty(kIOAudioSelectorControlAvailableSelectionsKey, availableSelections);
    sendChangeNotification(kIOAudioControlRangeChangeNotification);
}

IOReturn com_orvo_driver_FWA_ClkCtl::ChangeHandler(OSObject* target, IOAudioControl* control, SInt32 oldValue,
                                                   SInt32 newValue)
{
    (void)target;
    auto* clock = OSDynamicCast(com_orvo_driver_FWA_ClkCtl, control);
    if (!clock)
        return FWADriverLog::StepFailedWith(control, "clock source change (not the clock selector)",
                                            kIOReturnBadArgument);
    return clock->ClockSourceChanged(oldValue, newValue);
}

SInt32 com_orvo_driver_FWA_ClkCtl::CurrentSelection() const
{
    if (HasActiveMaster())
        return SInt32(GetEngineKey(fMaster));
    return fBox ? SInt32(fBox->GetClockSourceID()) : 0;
}

void com_orvo_driver_FWA_ClkCtl::ShowSelection()
{
    const SInt32 current = CurrentSelection();
    // A box that fell back from an engine to one of its own sources follows no master.
    if (!IsEngineClockSourceID(UInt32(current)))
        SetMaster(nullptr);
    if (getIntValue() == current)
        return;
    if (OSNumber* n = OSNumber::withNumber(static_cast<unsigned long long>(UInt32(current)), 32))
    {
        hardwareValueChanged(n);
        n->release();
    }
}

IOReturn com_orvo_driver_FWA_ClkCtl::setValue(OSObject* newValue)
{
    // This runs the change handler, which may have replaced a vanished engine by source 0;
    // ShowSelection then moves the control's value from the one asked for to the one in effect.
    const IOReturn r = IOAudioSelectorControl::setValue(newValue);
    if (r == kIOReturnSuccess)
    {
        // The work loops change the box's source too (a rebuilt list): the selection is read under
        // both gates, the family's first as everywhere.
        FWAScope::GateClosed familyGate(getWorkLoop());
        FWAScope::GateClosed deviceGate(fDevice ? fDevice->GetDeviceWorkLoop() : nullptr);
        ShowSelection();
    }
    return r;
}

bool com_orvo_driver_FWA_ClkCtl::HasActiveMaster() const
{
    // The reference keeps a terminated engine in memory, so a non-null fMaster alone does not mean
    // that the engine is still there to follow.
    return fMaster && !fMaster->isInactive();
}

void com_orvo_driver_FWA_ClkCtl::SetMaster(IOAudioEngine* engine)
{
    if (engine == fMaster)
        return;
    // The new engine is retained before the old one is released, so fMaster is covered by a
    // reference of its own when it is stored. A null engine just clears it.
    if (engine)
        engine->retain();
    OSSafeRelease(fMaster);
    fMaster = engine;
    // The engine's output follows the chosen engine (or its own input again without one).
    if (EngineSlave* slave = fEngine ? fEngine->GetEngineSlave() : nullptr)
        slave->SetMaster(engine);
}

IOReturn com_orvo_driver_FWA_ClkCtl::ClockSourceChanged(int oldValue, int newValue)
{
    if (!fBox)
        return FWADriverLog::StepFailedWith(this, "clock source change (no box)", kIOReturnNotReady);
    // The device's work loop follows the master and reads the box's source at every buffer
    // boundary: the change is made under its gate (the family's is held already), so the loop never
    // sees half a change nor a master released under it.
    FWAScope::GateClosed deviceGate(fDevice ? fDevice->GetDeviceWorkLoop() : nullptr);
    // The same value again: only an engine selection whose master has gone needs work.
    if (oldValue == newValue && (!IsEngineClockSourceID(UInt32(newValue)) || HasActiveMaster()))
    {
        // A flush from another engine whose master changed: look for a clock loop again.
        if (EngineSlave* slave = fEngine && HasActiveMaster() ? fEngine->GetEngineSlave() : nullptr)
            slave->CheckForClockLoop();
        return kIOReturnSuccess;
    }

    if (IsEngineClockSourceID(UInt32(newValue)))
    {
        // For 0x01ABCDEF the copied set is searched for the engine with that key. If there is
        // none, or it is inactive, the master is cleared and 0 goes to the box instead of the
        // value asked for.
        IOAudioEngine* found = nullptr;
        OSSet* others = CopyOtherEngines();
        for (unsigned i = 0; others && i < others->getCount() && !found; i++)
        {
            auto* engine = OSDynamicCast(IOAudioEngine, others->iteratorObjectAt(i));
            if (engine && GetEngineKey(engine) == UInt32(newValue))
                found = engine;
        }
        if (found && !found->isInactive())
            SetMaster(found);
        else
        {
            SetMaster(nullptr);
            newValue = 0;
        }
        // The engine found is only borrowed from this copy, so the copy may go only now that
        // SetMaster has taken its own reference.
        OSSafeRelease(others);
    }
    else
        SetMaster(nullptr);

    const IOReturn result = fBox->ChangeClockSource(newValue);
    if (fEngine)
        fEngine->SetExternalTransportAvailable(fBox->GetAddressSource() != 0);
    // A paused engine resumes here, and its start waits for the device's work loop.
    deviceGate.Open();
    // Preferences are saved only for a change the box accepted, while the meter call below follows
    // a refused one too.
    if (result == kIOReturnSuccess && fDevice)
        fDevice->SavePrefs();
    if (fDevice)
        fDevice->FinishMeterGlitchKludge();
    return result;
}
