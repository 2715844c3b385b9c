// The engine's registry properties and the settings behind them: the configuration setters that
// keep box, registry and plug-in in step, channel names, preferred channels, the video client
// task, the plug-in's change sets ("Set"), and the per-device preferences round trip.
#include <cstring>

#include "support/DriverLog.h"
#include "engine/EngineInternal.h"
#include "audio/IOAudioEngineUserClient.h"
#include "engine/AVSyncDelayLine.h"
#include "engine/EngineSharedState.h"
#include "engine/SmpteManager.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "engine/com_orvo_driver_FWA_UserClient.h"
#include "libkern/OSContainers.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

namespace
{
constexpr UInt32 kNameCount = 64;
// A channel name is a small UTF-16 text; anything bigger is not a name.
constexpr UInt32 kMaxNameBytes = 512;
constexpr UInt32 kKeepSequencerValue = 0xFFFFFFFF;
constexpr UInt32 kSequencerEntries = 32;

// Notification flags of message type 2 (configuration changed).
enum : UInt32
{
    kAssignChanged = 0x1,
    kTimeCodeChanged = 0x20,
    kPreferredChannelChanged = 0x80,
    kNamesChanged = 0x100,
    kMainOutsVolumeChanged = 0x400,
    kDelayOrControlsChanged = 0x800,
    kVideoTaskChanged = 0x1000,
    kEverythingChanged = 0x1FFF,
};

using FWADriverLog::StepFailed;
using FWADriverLog::StepFailedIn;
using FWAEngineInternal::Gate;

const char kEngineClass[] = "com_orvo_driver_FWA_Engine";

OSNumber* NumberFor(OSDictionary* d, const char* key)
{
    return d ? OSDynamicCast(OSNumber, d->getObject(key)) : nullptr;
}

bool AddNumber(OSDictionary* d, const char* key, UInt32 value)
{
    OSNumber* n = OSNumber::withNumber(value, 32);
    if (!n)
        return StepFailedIn(kEngineClass, "preference save", "number for %s not allocated", key);
    const bool ok = d->setObject(key, n);
    n->release();
    if (!ok)
        return StepFailedIn(kEngineClass, "preference save", "%s not stored", key);
    return true;
}

void AddNumber(OSArray* a, UInt32 value)
{
    OSNumber* n = OSNumber::withNumber(value, 32);
    if (!n)
    {
        StepFailedIn(kEngineClass, "preference save", "array number not allocated");
        return;
    }
    a->setObject(n);
    n->release();
}

OSArray* NewEmptyNames()
{
    OSArray* names = OSArray::withCapacity(kNameCount);
    OSData* empty = OSData::withCapacity(0);
    if (names && empty)
        for (UInt32 i = 0; i < kNameCount; ++i)
            names->setObject(empty);
    else
        StepFailedIn(kEngineClass, "empty channel names", "array or empty name not allocated");
    OSSafeRelease(empty);
    return names;
}
} // namespace

// ---- configuration setters

namespace
{
typedef void (FWAEngineBoxServices::*BoxSetter)(UInt32);
} // namespace

static bool ApplyToBox(FWAEngineBoxServices* box, FWAEngineDeviceServices* device, BoxSetter setter,
                       UInt32 value)
{
    if (!box)
        return StepFailedIn(kEngineClass, "configuration setter", "no box to apply %u to", unsigned(value));
    Gate deviceGate(device ? device->GetDeviceWorkLoop() : nullptr);
    (box->*setter)(value);
    return true;
}

void com_orvo_driver_FWA_Engine::SetPhonesAssign(UInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetPhonesAssign, value))
        return;
    setProperty("PhonesAssign", value, 32);
    NotifyPlugIn(2, kAssignChanged);
}

void com_orvo_driver_FWA_Engine::SetMainOutsAssign(UInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetMainOutsAssign, value))
        return;
    setProperty("MainOutsAssignKey", value, 32);
    NotifyPlugIn(2, kAssignChanged);
}

void com_orvo_driver_FWA_Engine::SetReturnAssign(UInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetReturnAssign, value))
        return;
    setProperty("ReturnAssignKey", value, 32);
    NotifyPlugIn(2, kAssignChanged);
}

void com_orvo_driver_FWA_Engine::SetMainOutsVolumeAssign(SInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetMainOutsVolumeAssign,
                    UInt32(value)))
        return;
    setProperty("MainOutsVolumeAssignKey", UInt32(value), 32);
    NotifyPlugIn(2, kMainOutsVolumeChanged);
}

void com_orvo_driver_FWA_Engine::SetVardexDelayDuringConversion(UInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetVardexDelayDuringConversion,
                    value))
        return;
    setProperty("VardexDelayDuringConversion", value, 32);
    NotifyPlugIn(2, kDelayOrControlsChanged);
}

void com_orvo_driver_FWA_Engine::SetAddAudioDelay(UInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetAddAudioDelay, value))
        return;
    setProperty("AddAudioDelay", value, 32);
    NotifyPlugIn(2, kDelayOrControlsChanged);
}

void com_orvo_driver_FWA_Engine::SetSMUXSetting(UInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetSMUXSetting, value))
        return;
    setProperty("SMUXCurrentSetting", value, 32);
    NotifyPlugIn(2, kDelayOrControlsChanged);
}

void com_orvo_driver_FWA_Engine::SetSampleRateConverters(UInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetSampleRateConverters, value))
        return;
    setProperty("SampleRateConvKey", value, 32);
    NotifyPlugIn(2, kEverythingChanged);
}

void com_orvo_driver_FWA_Engine::SetAudioBankControl(UInt32 value)
{
    if (!ApplyToBox(fBoxServices, fDeviceServices, &FWAEngineBoxServices::SetAudioBankControl, value))
        return;
    SetGestaltProperty();
    setProperty("AudioBankControlKey", value, 32);
    NotifyPlugIn(2, kEverythingChanged);
}

void com_orvo_driver_FWA_Engine::SetOptionWord(UInt32 index, UInt32 word)
{
    if (fDeviceServices)
        fDeviceServices->SetOptionWord(index, word);
    setProperty(index == 0 ? "OptionMainWord" : "OptionMeterWord", word, 32);
}

void com_orvo_driver_FWA_Engine::SetPedalKeys(UInt32 downKey, UInt32 upKey)
{
    if (fDeviceServices)
        fDeviceServices->SetPedalKeys(downKey, upKey);
}

void com_orvo_driver_FWA_Engine::ClearClip()
{
    if (!fBoxServices)
        return;
    DEVICE_GATE;
    fBoxServices->ClearClip();
}

void com_orvo_driver_FWA_Engine::SetVardexUserClient(com_orvo_driver_FWA_UserClient* client)
{
    if (!fBoxServices)
        return;
    DEVICE_GATE;
    if (fBoxServices->GetVardexClient() != static_cast<void*>(client) && fBoxServices->Gestalt(1))
        fBoxServices->SetVardexClient(client);
}

void com_orvo_driver_FWA_Engine::SetOpticalMode(bool input, SInt32 mode)
{
    setProperty(input ? "OpticalInput" : "OpticalOutput", UInt32(mode), 32);
}

void com_orvo_driver_FWA_Engine::SetAudioOnlyMode(UInt32 value)
{
    setProperty("AudioOnlyMode", value, 32);
}

void com_orvo_driver_FWA_Engine::SetAudioSyncRunning(bool running)
{
    // Called at every lock change of the clock, also from the buffer boundary: the property is
    // replaced only when the state changes.
    // A lone flag read by the sample path on the engine's own threads: nothing else is published
    // through it, so relaxed order is enough.
    const bool was = fAudioSyncRunning.exchange(running, std::memory_order_relaxed);
    if (running == was && getProperty("kOrvoAudioSyncRunning"))
        return;
    setProperty("kOrvoAudioSyncRunning", running ? 1 : 0, 32);
}

void com_orvo_driver_FWA_Engine::SetSerialNumberProperty()
{
    if (!fBoxServices)
        return;
    UInt64 guid;
    {
        DEVICE_GATE;
        guid = fBoxServices->GetGUID();
    }
    setProperty("SerialNumberKey", UInt32(guid), 32);
}

void com_orvo_driver_FWA_Engine::SetCrossEndianProperty()
{
    setProperty("IOUserClientCrossEndianCompatible", true);
}

void com_orvo_driver_FWA_Engine::SetGestaltProperty()
{
    if (!fBoxServices)
        return;
    FWAEngineBoxServices* box = fBoxServices;
    const UInt32 gestalt = (box->Gestalt(0) ? 1u : 0u) | (box->Gestalt(1) ? 2u : 0u) |
                           (box->Gestalt(2) ? 4u : 0u) | (box->Gestalt(5) ? 8u : 0u);
    setProperty("Gestalt", gestalt, 32);
    setProperty("MidiSupported", box->Gestalt(3) ? 2u : 0u, 32);
    setProperty("MidiTimeCodeGenerated", box->Gestalt(0) ? 1u : 0u, 32);
    const char* name = box->GetBaseDeviceName();
    if (!name)
        name = "";
    if (std::strncmp(name, "Orvo ", 5) == 0)
        name += 5;
    setProperty("MidiModelName", name);
}

SmpteManager* com_orvo_driver_FWA_Engine::GetSmpteManager() const
{
    return fDeviceServices ? fDeviceServices->GetSmpteManager() : nullptr;
}

void com_orvo_driver_FWA_Engine::UpdateSMPTEProperties()
{
    SmpteManager* m = GetSmpteManager();
    if (!m)
        return;
    OSDictionary* d = OSDictionary::withCapacity(12);
    if (!d)
        return;
    auto put = [d](const char* key, UInt64 value)
    {
        if (OSNumber* n = OSNumber::withNumber(value, 32))
        {
            d->setObject(key, n);
            n->release();
        }
    };
    put("FrameRate", m->GetFrameRate());
    put("FrameFormat", m->GetFrameFormat());
    put("Last30fpsRate", m->GetLastRateFor30FrameFormat());
    put("FreewheelAddress", UInt32(m->GetFreewheelAddressTime()));
    put("FreewheelClock", UInt32(m->GetFreewheelClockTime()));
    put("SMPTEGenMode", m->GetSMPTEGenerationMode());
    put("Source", UInt32(m->GetSMPTESource()));
    put("Destination", UInt32(m->GetSMPTEDestination()));
    put("OutputLevel", UInt32(m->GetSMPTEOutputLevel()));
    put("Last24fpsRate", m->GetLastRateFor24FrameFormat());
    put("LastDropFRameRate", m->GetLastRateForDropFrameFormat());
    if (fTimeCodeNotifications)
        put("Notifications", fTimeCodeNotifications);
    setProperty("SMPTE", d);
    d->release();
    if (fBoxServices)
        fBoxServices->UpdateSMPTEPersistentData();
}

bool com_orvo_driver_FWA_Engine::SetSMPTESetting(const char* name, UInt32 value)
{
    SmpteManager* m = GetSmpteManager();
    if (!m || !name)
        return false;
    const SInt32 v = SInt32(value);
    DEVICE_GATE;
    if (std::strcmp(name, "SMPTEGenMode") == 0)
        m->SetSMPTEGenerationMode(value);
    else if (std::strcmp(name, "FreewheelAddress") == 0)
        m->SetFreewheelAddressTime(v);
    else if (std::strcmp(name, "FreewheelClock") == 0)
        m->SetFreewheelClockTime(v);
    else if (std::strcmp(name, "Source") == 0)
        m->SetSMPTESource(v);
    else if (std::strcmp(name, "Destination") == 0)
        m->SetSMPTEDestination(v);
    else if (std::strcmp(name, "OutputLevel") == 0)
        m->SetSMPTEOutputLevel(v);
    else if (std::strcmp(name, "Notifications") == 0)
        fTimeCodeNotifications &= ~value;
    else
        return false;
    return true;
}

void com_orvo_driver_FWA_Engine::VideoModeChanged()
{
    ForEachStream([](com_orvo_driver_FWA_Stream* s) { s->HandleAudioDelayBuffers(); });
    SetGestaltProperty();
}

void com_orvo_driver_FWA_Engine::SetOwner(OSNumber* owner)
{
    if (!owner)
    {
        removeProperty("OwnerUID");
        return;
    }
    setProperty("OwnerUID", owner->unsigned32BitValue(), 32);
}

OSNumber* com_orvo_driver_FWA_Engine::GetOwner() const
{
    return OSDynamicCast(OSNumber, getProperty("OwnerUID"));
}

// ---- stream controls

void com_orvo_driver_FWA_Engine::SetStreamControlsEnable(UInt32 enable)
{
    if (enable == fStreamControlsEnabled)
        return;
    FWAScope::QuietChange change(this);
    fStreamControlsEnabled = enable;
    setProperty("StreamControlsEnableKey", static_cast<unsigned long long>(enable), 32);
    RemoveStreamControls();
    AddStreamControls();
    change.Finish();
    NotifyPlugIn(2, kDelayOrControlsChanged);
}

// ---- names and preferred channels

bool com_orvo_driver_FWA_Engine::ValidateNames(OSArray* names)
{
    if (!names)
        return StepFailedIn(kEngineClass, "name check", "names are not an array");
    if (names->getCount() > kNameCount)
        return StepFailedIn(kEngineClass, "name check", "%u names, at most %u", unsigned(names->getCount()),
                            unsigned(kNameCount));
    for (unsigned int i = 0; i < names->getCount(); ++i)
    {
        auto* d = OSDynamicCast(OSData, names->getObject(i));
        if (!d)
            return StepFailedIn(kEngineClass, "name check", "name %u is not data", i);
        if (d->getLength() > kMaxNameBytes)
            return StepFailedIn(kEngineClass, "name check", "name %u has %u bytes, at most %u", i,
                                unsigned(d->getLength()), unsigned(kMaxNameBytes));
    }
    return true;
}

static void ReplaceNames(com_orvo_driver_FWA_Engine* engine, IOLock* lock, OSArray*& slot, OSArray* names,
                         const char* key, bool notify = true)
{
    if (!names)
        return;
    if (names->getCount() < kNameCount)
    {
        OSData* empty = OSData::withCapacity(0);
        if (!empty)
        {
            StepFailed(engine, "name change", "empty name for padding %s not allocated; the old names stay",
                       key);
            return;
        }
        while (names->getCount() < kNameCount)
            names->setObject(empty);
        empty->release();
    }
    names->ensureCapacity(kNameCount);
    names->retain();
    // Swapped under the lock: a preferences save on another loop may be copying the old array.
    OSArray* old = nullptr;
    {
        FWAScope::LockHeld hold(lock);
        old = slot;
        slot = names;
    }
    OSSafeRelease(old);
    engine->setProperty(key, names);
    if (notify)
        engine->NotifyPlugIn(2, kNamesChanged);
}

bool com_orvo_driver_FWA_Engine::InitDefaultNames()
{
    OSArray* in = NewEmptyNames();
    OSArray* out = NewEmptyNames();
    if (in && out)
    {
        ReplaceNames(this, fClientListLock, fInputNames, in, "InputNames", false);
        ReplaceNames(this, fClientListLock, fOutputNames, out, "OutputNames", false);
    }
    OSSafeRelease(in);
    OSSafeRelease(out);
    return fInputNames && fOutputNames;
}

void com_orvo_driver_FWA_Engine::SetInputNames(OSArray* names)
{
    ReplaceNames(this, fClientListLock, fInputNames, names, "InputNames");
}

void com_orvo_driver_FWA_Engine::SetOutputNames(OSArray* names)
{
    ReplaceNames(this, fClientListLock, fOutputNames, names, "OutputNames");
}

OSArray* com_orvo_driver_FWA_Engine::CopyNames(bool input) const
{
    FWAScope::LockHeld hold(fClientListLock);
    OSArray* names = input ? fInputNames : fOutputNames;
    if (names)
        names->retain();
    return names;
}

bool com_orvo_driver_FWA_Engine::SetPreferredChannel(const char* key, OSObject* value)
{
    auto* n = OSDynamicCast(OSNumber, value);
    const UInt32 newValue = n ? n->unsigned32BitValue() : 1;
    auto* current = OSDynamicCast(OSNumber, getProperty(key));
    const UInt32 oldValue = current ? current->unsigned32BitValue() : 1;
    if (newValue == oldValue)
        return false; // unchanged: nothing to tell the streams
    if (newValue == 1)
        removeProperty(key);
    else
        setProperty(key, newValue, 32);
    for (unsigned int i = 0; outputStreams && i < outputStreams->getCount(); ++i)
        if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, outputStreams->getObject(i)))
            s->SendAudioControlChangedNotification();
    return true;
}

// Every output stream, then every input stream.
template <class F> void com_orvo_driver_FWA_Engine::ForEachStream(F&& f)
{
    for (OSOrderedSet* set : {outputStreams, inputStreams})
        for (unsigned int i = 0; set && i < set->getCount(); ++i)
            if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, set->getObject(i)))
                f(s);
}

// ---- video client task

IOReturn com_orvo_driver_FWA_Engine::startClient(IOAudioEngineUserClient* userClient)
{
    if (userClient && fVideoClientTask && userClient->getClientTask() == fVideoClientTask)
        ForEachStream(
            [](com_orvo_driver_FWA_Stream* s)
            {
                if (AVSyncDelayLine* line = s->GetAVSyncDelayLine())
                {
                    s->lockStreamForIO(); // the I/O threads use the line under it
                    line->StartingAudioForVideoClient();
                    s->unlockStreamForIO();
                }
            });
    return IOAudioEngine::startClient(userClient);
}

IOReturn com_orvo_driver_FWA_Engine::stopClient(IOAudioEngineUserClient* userClient)
{
    if (userClient && fVideoClientTask && userClient->getClientTask() == fVideoClientTask)
        ForEachStream(
            [](com_orvo_driver_FWA_Stream* s)
            {
                if (AVSyncDelayLine* line = s->GetAVSyncDelayLine())
                {
                    s->lockStreamForIO();
                    line->StoppingAudioForVideoClient();
                    s->unlockStreamForIO();
                }
            });
    return IOAudioEngine::stopClient(userClient);
}

void com_orvo_driver_FWA_Engine::MaybeSetVideoTask(UInt32 type, task_t task)
{
    if (!task)
        return; // no task names no registration
    switch (type)
    {
    case 1:
        if (task != fVideoClientTask)
        {
            if (IncrementNonAudioUserClients() != kIOReturnSuccess)
                return;
            // A task replaced here will not be counted down at its close any more: do it now.
            if (fVideoClientTask)
                DecrementNonAudioUserClients();
            fVideoClientTask = task;
        }
        setProperty("VideoClientAudioTask", 1u, 32);
        break;
    case 2:
        fSecondVideoTask = task;
        setProperty("VideoClientAudioTask", 2u, 32);
        break;
    case 0:
        if (task == fVideoClientTask)
        {
            fVideoClientTask = nullptr;
            DecrementNonAudioUserClients();
        }
        else if (task == fSecondVideoTask)
            fSecondVideoTask = nullptr;
        else
            return;
        removeProperty("VideoClientAudioTask");
        break;
    default:
        return;
    }
    NotifyPlugIn(2, kVideoTaskChanged);
}

// ---- change sets

void com_orvo_driver_FWA_Engine::SetPropertiesFromPlugIn(com_orvo_driver_FWA_UserClient* client,
                                                         OSArray* changes)
{
    if (!changes)
        return;
    UInt32 flags = 0;
    for (unsigned int i = 0; i < changes->getCount(); ++i)
    {
        auto* entry = OSDynamicCast(OSDictionary, changes->getObject(i));
        if (!entry)
            break; // the list ends at its first element that is not a dictionary
        SetPropertyFromPlugIn(client, entry, flags);
    }
    if (flags & kTimeCodeChanged)
        UpdateSMPTEProperties();
    if (flags)
    {
        NotifyPlugIn(2, flags);
        if (fDeviceServices)
            fDeviceServices->SavePrefs();
    }
}

void com_orvo_driver_FWA_Engine::SetPropertyFromPlugIn(com_orvo_driver_FWA_UserClient* client,
                                                       OSDictionary* entry, UInt32& flags)
{
    auto* property = entry ? OSDynamicCast(OSString, entry->getObject("Property")) : nullptr;
    if (!property)
    {
        StepFailed(this, "plug-in change",
                   entry ? "entry without a property name" : "entry is not a dictionary");
        return;
    }
    OSObject* value = entry->getObject("Value");

    if (property->isEqualTo("SequencerVardex"))
    {
        auto* d = OSDynamicCast(OSDictionary, value);
        if (!d || !fBoxServices)
            return;
        DEVICE_GATE;
        if (!fBoxServices->IsClientSequencerVardex(client))
            return;
        if (d->getObject("Reset"))
            fBoxServices->ResetSequencerVardex();
        if (auto* enable = OSDynamicCast(OSBoolean, d->getObject("Enable")))
            fBoxServices->EnableSequencerVardex(enable->isTrue());
        if (OSNumber* input = NumberFor(d, "Input"))
        {
            // The overlay has 32 entries; other numbers name none.
            if (input->unsigned32BitValue() >= kSequencerEntries)
            {
                StepFailed(this, "plug-in change", "sequencer input %u beyond %u entries",
                           unsigned(input->unsigned32BitValue()), unsigned(kSequencerEntries));
                return;
            }
            auto word = [&](const char* key)
            {
                OSNumber* n = NumberFor(d, key);
                return n ? n->unsigned32BitValue() : kKeepSequencerValue;
            };
            fBoxServices->SetSequencerVardex(input->unsigned32BitValue(), word("Output"), word("Volume"),
                                             word("Pan"));
        }
    }
    else if (property->isEqualTo("SMPTE"))
    {
        auto* n = OSDynamicCast(OSNumber, value);
        auto* setting = OSDynamicCast(OSString, entry->getObject("Setting"));
        if (n && setting && SetSMPTESetting(setting->getCStringNoCopy(), n->unsigned32BitValue()))
            flags |= kTimeCodeChanged;
    }
    else if (property->isEqualTo("SMPTEGen"))
    {
        auto* on = OSDynamicCast(OSBoolean, value);
        auto* mode = NumberFor(entry, "SMPTEGenMode");
        auto* offset = NumberFor(entry, "Offset");
        SmpteManager* m = GetSmpteManager();
        if (!on || !mode || !m || mode->unsigned32BitValue() != m->GetSMPTEGenerationMode())
            return;
        DEVICE_GATE;
        if (!on->getValue())
            m->StopStriping();
        else if (offset)
            m->StartStriping(offset->unsigned64BitValue());
    }
    else if (property->isEqualTo("SavePreset"))
    {
        auto* n = OSDynamicCast(OSNumber, value);
        if (!n || !fBoxServices)
            return;
        auto* name = OSDynamicCast(OSString, entry->getObject("SavePresetName"));
        DEVICE_GATE;
        fBoxServices->SaveStateToPreset(n->unsigned32BitValue(), name ? name->getCStringNoCopy() : "");
    }
    else if (property->isEqualTo("PreferredInput") || property->isEqualTo("PreferredOutput"))
    {
        if (OSDynamicCast(OSNumber, value) && SetPreferredChannel(property->getCStringNoCopy(), value))
            flags |= kPreferredChannelChanged;
    }
    else if (property->isEqualTo("VideoClientAudioTask"))
    {
        if (!client)
            return;
        auto* n = OSDynamicCast(OSNumber, value);
        MaybeSetVideoTask(n ? n->unsigned32BitValue() : 0, client->GetTask());
    }
    else if (property->isEqualTo("SetInsertAVSyncPattern"))
    {
        auto* data = OSDynamicCast(OSData, value);
        if (!client || !data)
            return;
        // Each input stream checks the pattern itself and refuses one without a whole word.
        ForEachStream(
            [data](com_orvo_driver_FWA_Stream* s)
            {
                if (s->getDirection() == kIOAudioStreamDirectionInput && s->GetAVSyncDelayLine())
                {
                    s->lockStreamForIO();
                    s->GetAVSyncDelayLine()->SetInsertAVSyncPattern(data->getBytesNoCopy(), data->getLength(),
                                                                    true);
                    s->unlockStreamForIO();
                }
            });
    }
    else if (property->isEqualTo("VideoFrame1Timestamp"))
    {
        if (!client)
            return;
        auto* n = OSDynamicCast(OSNumber, value);
        const UInt32 stamp = n ? n->unsigned32BitValue() : 0;
        ForEachStream(
            [stamp](com_orvo_driver_FWA_Stream* s)
            {
                if (s->GetAVSyncDelayLine())
                {
                    s->lockStreamForIO();
                    s->GetAVSyncDelayLine()->SetVideoFrame1Timestamp(stamp);
                    s->unlockStreamForIO();
                }
            });
    }
    // Other properties are ignored.
}

// ---- preferences

void com_orvo_driver_FWA_Engine::SavePrefs()
{
    OSNumber* owner = GetOwner();
    if (!owner || !fDeviceServices)
        return;
    const UInt32 ownerID = owner->unsigned32BitValue();
    OSDictionary* prefs;
    {
        DEVICE_GATE;
        prefs = fDeviceServices->BuildPrefsProperty();
        if (!prefs)
            return;
        for (bool input : {true, false})
            if (OSArray* names = CopyNames(input))
            {
                prefs->setObject(input ? "InputNames" : "OutputNames", names);
                names->release();
            }
        for (const char* key : {"PreferredInput", "PreferredOutput"})
            if (OSObject* p = getProperty(key))
                prefs->setObject(key, p);
        AddNumber(prefs, "StreamControlsEnableKey", fStreamControlsEnabled);
        if (SmpteManager* m = GetSmpteManager())
            m->SavePrefs(prefs);
        if (fBoxServices && fBoxServices->DoTalkbackInDriver())
        {
            FWAEngineBoxServices* box = fBoxServices;
            AddNumber(prefs, "TalkbackInputChnl", box->GetTalkbackInputChnl());
            AddNumber(prefs, "ListenbackInputChnl", box->GetListenbackInputChnl());
            AddNumber(prefs, "TalkbackDimLevel", box->GetTalkbackDimLevel());
            AddNumber(prefs, "ListenbackDimLevel", box->GetListenbackDimLevel());
            OSArray* talkback = OSArray::withCapacity(kTalkbackOutputCount);
            OSArray* listenback = OSArray::withCapacity(kTalkbackOutputCount);
            for (UInt32 i = 0; i < kTalkbackOutputCount && talkback && listenback; ++i)
            {
                AddNumber(talkback, box->GetTalkbackOutput(i));
                AddNumber(listenback, box->GetListenbackOutput(i));
            }
            if (talkback && listenback)
            {
                prefs->setObject("TalkbackOutputs", talkback);
                prefs->setObject("ListenbackOutputs", listenback);
            }
            OSSafeRelease(talkback);
            OSSafeRelease(listenback);
        }
        if (fBoxServices)
            fBoxServices->SaveVardexStatePrefs(prefs);
    }
    setProperty("Preferences", prefs);
    prefs->release();

    // The owner's client asks its process to store them; the first client of that user takes it.
    OSArray* clients = CopyPlugInClients();
    for (unsigned int i = 0; clients && i < clients->getCount(); ++i)
        if (auto* c = OSDynamicCast(com_orvo_driver_FWA_UserClient, clients->getObject(i)))
            if (c->SavePrefs(ownerID))
                break;
    OSSafeRelease(clients);
}

namespace
{
// What a stored "Preferences" dictionary may hold. Keys not listed here are left to the device
// and the box, but every value is bounded in size and depth.
const char* const kNumberKeys[] = {
    "SampleRate",
    "OpticalInput",
    "OpticalOutput",
    "OptionMainWord",
    "OptionMeterWord",
    "ClockSource",
    "MainOutsVolumeAssignKey",
    "PreferredInput",
    "PreferredOutput",
    "StreamControlsEnableKey",
    "TalkbackInputChnl",
    "ListenbackInputChnl",
    "TalkbackDimLevel",
    "ListenbackDimLevel",
    "BalanceInputCount",
    "BalanceBusCount",
    "WidthInputCount",
    "WidthBusCount",
    "NonHardwareFlagsInputCount",
    "NonHardwareFlagsBusCount",
    "VardexStereoPairingState",
};

struct ArrayKey
{
    const char* key;
    UInt32 maxCount;
};
const ArrayKey kNumberArrayKeys[] = {
    {"TalkbackOutputs", kTalkbackOutputCount},
    {"ListenbackOutputs", kTalkbackOutputCount},
    {"BalanceVardexInputState", kVardexBusCount* kVardexInputCount},
    {"WidthVardexInputState", kVardexBusCount* kVardexInputCount},
    {"NonHardwareFlagsVardexInputState", kVardexBusCount* kVardexInputCount},
};

constexpr UInt32 kMaxPrefsKeys = 64;
constexpr UInt32 kMaxNestedEntries = 64;
constexpr UInt32 kMaxDepth = 2; // the dictionary itself, and one level of nested containers
constexpr UInt32 kMaxTextBytes = 1024;
constexpr UInt32 kMaxElements = 4096;

// Any value: bounded text and data, containers no deeper than depth allows. The caller logs the
// top-level key whose value is refused.
bool Bounded(OSObject* o, UInt32 depth, UInt32& elements)
{
    if (++elements > kMaxElements)
        return false;
    if (OSDynamicCast(OSNumber, o) || OSDynamicCast(OSBoolean, o))
        return true;
    if (auto* s = OSDynamicCast(OSString, o))
        return s->getLength() <= kMaxTextBytes;
    if (auto* d = OSDynamicCast(OSData, o))
        return d->getLength() <= kMaxTextBytes;
    if (auto* a = OSDynamicCast(OSArray, o))
    {
        if (depth >= kMaxDepth || a->getCount() > kVardexBusCount * kVardexInputCount)
            return false;
        for (unsigned int i = 0; i < a->getCount(); ++i)
            if (!Bounded(a->getObject(i), depth + 1, elements))
                return false;
        return true;
    }
    if (auto* d = OSDynamicCast(OSDictionary, o))
    {
        if (depth >= kMaxDepth || d->getCount() > kMaxNestedEntries)
            return false;
        for (unsigned int i = 0; i < d->getCount(); ++i)
        {
            auto* key = OSDynamicCast(OSString, d->iteratorObjectAt(i));
            if (!key || !Bounded(d->getObject(key), depth + 1, elements))
                return false;
        }
        return true;
    }
    return false;
}
} // namespace

namespace
{
const char kPrefsStep[] = "preference check";

// Whether one top-level value of a stored dictionary may be installed; a refused one gets one log
// line naming its key (the name check writes its own reason first). elements counts the values
// of the keys taken so far and grows only by those of a value that is taken.
bool UsablePrefsValue(const char* key, OSObject* o, UInt32& elements)
{
    for (const char* k : kNumberKeys)
        if (!std::strcmp(key, k) && !OSDynamicCast(OSNumber, o))
            return StepFailedIn(kEngineClass, kPrefsStep, "%s is not a number; the key is dropped", key);
    for (const ArrayKey& k : kNumberArrayKeys)
        if (!std::strcmp(key, k.key))
        {
            auto* a = OSDynamicCast(OSArray, o);
            if (!a || a->getCount() > k.maxCount)
                return StepFailedIn(kEngineClass, kPrefsStep,
                                    "%s is not an array of at most %u entries; the key is dropped", key,
                                    unsigned(k.maxCount));
            for (unsigned int i = 0; i < a->getCount(); ++i)
                if (!OSDynamicCast(OSNumber, a->getObject(i)))
                    return StepFailedIn(kEngineClass, kPrefsStep,
                                        "%s entry %u is not a number; the key is dropped", key, i);
        }
    if ((!std::strcmp(key, "InputNames") || !std::strcmp(key, "OutputNames")) &&
        !com_orvo_driver_FWA_Engine::ValidateNames(OSDynamicCast(OSArray, o)))
        return StepFailedIn(kEngineClass, kPrefsStep, "%s is dropped", key);
    if ((!std::strcmp(key, "PassThru") || !std::strcmp(key, "SMPTE")) && !OSDynamicCast(OSDictionary, o))
        return StepFailedIn(kEngineClass, kPrefsStep, "%s is not a dictionary; the key is dropped", key);
    UInt32 counted = elements;
    if (!Bounded(o, 1, counted))
        return StepFailedIn(kEngineClass, kPrefsStep,
                            "value of %s is too big or too deep; the key is dropped", key);
    elements = counted;
    return true;
}
} // namespace

OSDictionary* com_orvo_driver_FWA_Engine::CopyUsablePrefs(OSDictionary* prefs)
{
    if (!prefs)
    {
        StepFailedIn(kEngineClass, kPrefsStep, "no dictionary");
        return nullptr;
    }
    if (prefs->getCount() > kMaxPrefsKeys)
    {
        StepFailedIn(kEngineClass, kPrefsStep, "%u keys, at most %u; nothing of it is installed",
                     unsigned(prefs->getCount()), unsigned(kMaxPrefsKeys));
        return nullptr;
    }
    OSDictionary* usable = OSDictionary::withCapacity(prefs->getCount());
    if (!usable)
    {
        StepFailedIn(kEngineClass, kPrefsStep, "no memory for a copy of %u keys",
                     unsigned(prefs->getCount()));
        return nullptr;
    }
    UInt32 elements = 0;
    for (unsigned int i = 0; i < prefs->getCount(); ++i)
    {
        auto* key = OSDynamicCast(OSString, prefs->iteratorObjectAt(i));
        if (!key)
        {
            StepFailedIn(kEngineClass, kPrefsStep, "key %u is not a string; it is dropped", i);
            continue;
        }
        OSObject* value = prefs->getObject(key);
        if (UsablePrefsValue(key->getCStringNoCopy(), value, elements))
            usable->setObject(key, value);
    }
    return usable;
}

bool com_orvo_driver_FWA_Engine::ValidatePrefs(OSDictionary* prefs)
{
    OSDictionary* usable = CopyUsablePrefs(prefs);
    const bool whole = usable && usable->getCount() == prefs->getCount();
    OSSafeRelease(usable);
    return whole;
}

void com_orvo_driver_FWA_Engine::RestoreStateFromPrefs(OSDictionary* prefs)
{
    if (!prefs || !fDeviceServices)
        return;
    FWAScope::QuietChange change(this, {.fPauseResumed = true});
    fRateChangeCause = "restored from the user's stored settings";
    fDeviceServices->InstallPrefs(prefs);
    fRateChangeCause = nullptr;
    for (const char* key : {"InputNames", "OutputNames"})
    {
        auto* names = OSDynamicCast(OSArray, prefs->getObject(key));
        if (names)
            names->retain();
        else
            names = NewEmptyNames();
        if (key[0] == 'I')
            SetInputNames(names);
        else
            SetOutputNames(names);
        OSSafeRelease(names);
    }
    SetPreferredChannel("PreferredInput", prefs->getObject("PreferredInput"));
    SetPreferredChannel("PreferredOutput", prefs->getObject("PreferredOutput"));
    if (OSNumber* n = NumberFor(prefs, "StreamControlsEnableKey"))
        SetStreamControlsEnable(n->unsigned32BitValue());
    if (fBoxServices)
    {
        DEVICE_GATE;
        FWAEngineBoxServices* box = fBoxServices;
        if (box->DoTalkbackInDriver())
        {
            if (OSNumber* n = NumberFor(prefs, "TalkbackInputChnl"))
                box->SetTalkbackInputChnl(n->unsigned32BitValue());
            if (OSNumber* n = NumberFor(prefs, "ListenbackInputChnl"))
                box->SetListenbackInputChnl(n->unsigned32BitValue());
            if (OSNumber* n = NumberFor(prefs, "TalkbackDimLevel"))
                box->SetTalkbackDimLevel(n->unsigned32BitValue());
            if (OSNumber* n = NumberFor(prefs, "ListenbackDimLevel"))
                box->SetListenbackDimLevel(n->unsigned32BitValue());
            auto outputs = [&](const char* key, void (FWAEngineBoxServices::*set)(UInt32, UInt32))
            {
                auto* a = OSDynamicCast(OSArray, prefs->getObject(key));
                for (unsigned int i = 0; a && i < a->getCount() && i < kTalkbackOutputCount; ++i)
                    if (auto* n = OSDynamicCast(OSNumber, a->getObject(i)))
                        (box->*set)(i, n->unsigned32BitValue());
            };
            outputs("TalkbackOutputs", &FWAEngineBoxServices::SetTalkbackOutput);
            outputs("ListenbackOutputs", &FWAEngineBoxServices::SetListenbackOutput);
        }
        box->RestoreVardexStatePrefs(prefs);
    }
    if (SmpteManager* m = GetSmpteManager())
    {
        {
            DEVICE_GATE;
            m->RestorePrefs(prefs);
        }
        UpdateSMPTEProperties();
        NotifyPlugIn(2, kTimeCodeChanged);
    }
    change.Finish();
}
