// The eight entry points of the sound system's driver plug-in interface, the model classes picked
// by device name, and the exported table of global settings. Every entry point holds the plug-in's
// lock, so a close racing a property call never meets a freed device.
#include <cstring>
#include <new>

#include "DeviceModels.h"
#include "GeneralPrefsAPI.h"
#include "PlugIn.h"

// C linkage leaves the names unmangled, so they can be looked up by name, and default visibility
// keeps them exported even in a build that hides its other symbols. On the const table at the end,
// extern "C" also gives external linkage, which a plain const at namespace scope would not have.
#define ORVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
struct Model
{
    const char* prefix;
    PlugInDevice* (*make)(const AudioDriverPlugInHostInfo&);
};

// Longer names stand before the names that are their prefixes.
const Model kModels[] = {
    {"Orvo Molvan mk3", MakeDeviceImplMolvanmk3},
    {"Orvo BriskoHD", MakeDeviceImplBriskoHD},
    {"Orvo Zozovoz2", MakeDeviceImplZozovoz2},
    {"Orvo Fenno", MakeDeviceImplFenno},
    {"Orvo Glendo", MakeDeviceImplGlendo},
    {"Orvo Pexar mk3 Hybrid", MakeDeviceImplPexarmk3Hybrid},
    {"Orvo Pexar mk3", MakeDeviceImplPexarmk3},
    {"Orvo Molvan", MakeDeviceImplMolvan},
    {"Orvo Pexar", MakeDeviceImplPexar},
    {"Orvo Dravo", MakeDeviceImplDravo},
    {"Orvo Zel3", MakeDeviceImplZel3},
    {"Orvo Zel4", MakeDeviceImplZel4},
    {"Orvo Karvomk3 Hybrid", MakeDeviceImplKarvomk3Hybrid},
    {"Orvo Karvomk3", MakeDeviceImplKarvomk3},
    {"Orvo Vizodi", MakeDeviceImplVizodi},
    {"Orvo Briskomk3 Hybrid", MakeDeviceImplBriskomk3Hybrid},
    {"Orvo Briskomk3", MakeDeviceImplBriskomk3},
    {"Orvo Karvo", MakeDeviceImplKarvo},
    {"Orvo Brisko", MakeDeviceImplBrisko},
    {"Orvo Sorvik", MakeDeviceImplSorvik},
};

// Runs an entry point under the plug-in's lock and translates what it raises.
template <typename F> OSStatus Guarded(F&& f)
{
    // The entry points have C linkage, so nothing may be thrown past them. The guard is destroyed
    // while the stack unwinds, so the handler runs with the lock already released.
    try
    {
        PlugIn& p = PlugIn::Instance();
        std::lock_guard<std::recursive_mutex> g(p.Lock());
        return f(p);
    }
    catch (...)
    {
        return CurrentHALError();
    }
}

// Adds the device lookup to Guarded. Lookup and call happen under one hold of the lock, so a close
// on another thread cannot take the device away before f returns.
template <typename F> OSStatus OnDevice(AudioDeviceID id, F&& f)
{
    return Guarded(
        [&](PlugIn& p)
        {
            p.PollForRunLoop();
            PlugInDevice* d = p.Find(id);
            // The cast gives both branches the type OSStatus. An id with no device here gets the
            // same answer as an unknown property.
            return d ? f(*d) : static_cast<OSStatus>(kAudioHardwareUnknownPropertyError);
        });
}
} // namespace

PlugInDevice* CreateDeviceForName(const char* name, const AudioDriverPlugInHostInfo& info)
{
    // The first matching row wins, and text after the prefix is ignored. "Orvo Pexar mk3 (2)"
    // fails on "Orvo Pexar mk3 Hybrid" at the "(", then matches "Orvo Pexar mk3"; were "Orvo
    // Pexar" listed earlier, it would take the device instead.
    for (const Model& m : kModels)
        if (std::strncmp(name, m.prefix, std::strlen(m.prefix)) == 0)
            return m.make(info);
    // A name that matches no row still gets a device, built as the Karvo model.
    return MakeDeviceImplKarvo(info);
}

// Reads the device's name, builds the model for it and hands the object to the plug-in. It does
// not use Guarded because an OrvoException must become the illegal-operation error here and a
// raised OSStatus must reach the host unchanged.
ORVO_EXPORT OSStatus AudioDriverPlugInOpen(AudioDriverPlugInHostInfo* info)
{
    if (!info)
        return kAudioHardwareIllegalOperationError;
    char name[128] = {};
    UInt32 size = sizeof name;
    // The name is asked for before the plug-in's lock is taken, so the lock is not held during
    // this call into the sound system.
    if (AudioDeviceGetProperty(info->mDeviceID, 0, false, kAudioDevicePropertyDeviceName, &size, name) != 0)
        return kAudioHardwareIllegalOperationError;
    // Ends the text even if the name filled the whole buffer, since the prefix comparison expects
    // a C string.
    name[sizeof name - 1] = 0;
    try
    {
        PlugIn& p = PlugIn::Instance();
        std::lock_guard<std::recursive_mutex> g(p.Lock());
        PlugInDevice* d = nullptr;
        try
        {
            d = CreateDeviceForName(name, *info);
        }
        catch (const OrvoException&)
        {
            return kAudioHardwareIllegalOperationError;
        }
        if (!d)
            return kAudioHardwareIllegalOperationError;
        try
        {
            // Until Add returns 0 the device belongs to this function, so both a refusal and an
            // exception delete it, still under the lock. After a 0 it must not be touched here.
            const OSStatus r = p.Add(d);
            if (r != 0)
                delete d;
            return r;
        }
        catch (...)
        {
            delete d;
            // Rethrown so that the outer handlers choose the status to return.
            throw;
        }
    }
    catch (const OSStatus& status)
    {
        return status;
    }
    catch (const OrvoException&)
    {
        return kAudioHardwareIllegalOperationError;
    }
    catch (...)
    {
        return CurrentHALError();
    }
}

ORVO_EXPORT OSStatus AudioDriverPlugInClose(AudioDeviceID device)
{
    return Guarded(
        [&](PlugIn& p)
        {
            // Whatever Remove finds, the host gets 0 unless something is raised.
            p.Remove(device);
            return static_cast<OSStatus>(0);
        });
}

ORVO_EXPORT OSStatus AudioDriverPlugInDeviceGetPropertyInfo(AudioDeviceID device, UInt32 channel,
                                                            Boolean isInput, AudioDevicePropertyID id,
                                                            UInt32* outSize, Boolean* outWritable)
{
    return OnDevice(device, [&](PlugInDevice& d)
                    { return d.GetPropertyInfo(channel, isInput, id, outSize, outWritable); });
}

ORVO_EXPORT OSStatus AudioDriverPlugInDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                                        AudioDevicePropertyID id, UInt32* ioSize, void* out)
{
    return OnDevice(device,
                    [&](PlugInDevice& d) { return d.GetProperty(channel, isInput, id, ioSize, out); });
}

// The time stamp is left unnamed and unused: a requested time for the change has no effect.
ORVO_EXPORT OSStatus AudioDriverPlugInDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp*,
                                                        UInt32 channel, Boolean isInput,
                                                        AudioDevicePropertyID id, UInt32 size,
                                                        const void* data)
{
    return OnDevice(device, [&](PlugInDevice& d) { return d.SetProperty(channel, isInput, id, size, data); });
}

ORVO_EXPORT OSStatus AudioDriverPlugInStreamGetPropertyInfo(AudioDeviceID device, io_object_t stream,
                                                            UInt32 channel, AudioDevicePropertyID id,
                                                            UInt32* outSize, Boolean* outWritable)
{
    return OnDevice(device, [&](PlugInDevice& d)
                    { return d.GetStreamPropertyInfo(stream, channel, id, outSize, outWritable); });
}

ORVO_EXPORT OSStatus AudioDriverPlugInStreamGetProperty(AudioDeviceID device, io_object_t stream,
                                                        UInt32 channel, AudioDevicePropertyID id,
                                                        UInt32* ioSize, void* out)
{
    return OnDevice(device,
                    [&](PlugInDevice& d) { return d.GetStreamProperty(stream, channel, id, ioSize, out); });
}

// No stream property can be set. The call still goes through OnDevice, so the run-loop poll takes
// place as in the other calls.
ORVO_EXPORT OSStatus AudioDriverPlugInStreamSetProperty(AudioDeviceID device, io_object_t,
                                                        const AudioTimeStamp*, UInt32, AudioDevicePropertyID,
                                                        UInt32, const void*)
{
    return OnDevice(device,
                    [](PlugInDevice&) { return static_cast<OSStatus>(kAudioHardwareUnknownPropertyError); });
}

// ---- the table of global settings

namespace
{
const EventKind kNullEvent = 0, kKeyDownEvent = 3;

// The counterpart of Guarded for the settings table: a raised OSStatus is returned as it is, and
// anything else becomes the illegal-operation error. Callers check their pointers first, so a null
// argument is refused without taking the lock.
template <typename F> int32_t Settings(F&& f)
{
    try
    {
        PlugIn& p = PlugIn::Instance();
        std::lock_guard<std::recursive_mutex> g(p.Lock());
        // Runs before f and under the same lock; if it raises, f is skipped and the setting is
        // neither read nor changed.
        p.GeneralPrefsAPIProlog();
        f(p);
        return 0;
    }
    catch (const OSStatus& status)
    {
        return status;
    }
    catch (...)
    {
        return kAudioHardwareIllegalOperationError;
    }
}

void KeyToEvent(uint32_t key, EventRecord* e)
{
    if (key == PlugIn::kNoKey)
    {
        // Only the event kind is written for "no key"; message and modifiers keep what the caller
        // had there, so the kind must be checked first.
        e->what = kNullEvent;
        return;
    }
    // The stored key holds the message in its upper 16 bits and the modifiers in its lower 16:
    // 0x00240100 becomes message 0x24 with modifiers 0x0100.
    e->what = kKeyDownEvent;
    e->message = key >> 16;
    e->modifiers = static_cast<EventModifiers>(key & 0xFFFF);
}

uint32_t EventToKey(const EventRecord* e)
{
    // Any event other than a key-down clears the setting, which makes the null event from
    // KeyToEvent convert back to kNoKey.
    if (e->what != kKeyDownEvent)
        return PlugIn::kNoKey;
    // The reverse packing: message 0x24 and modifiers 0x0100 give 0x00240100. The shift drops
    // message bits above the low 16.
    return (static_cast<uint32_t>(e->message) << 16) | static_cast<uint32_t>(e->modifiers);
}

int32_t GetAutoLaunchEnabledBits(uint32_t* bits)
{
    // The caller's variable is assigned inside the guarded call, so it stays unchanged when the
    // read raises.
    return bits ? Settings([&](PlugIn& p) { *bits = p.GetAutoLaunchEnabledBits(); })
                : kAudioHardwareIllegalOperationError;
}
int32_t SetAutoLaunchEnabledBits(uint32_t bits)
{
    return Settings([&](PlugIn& p) { p.SetAutoLaunchEnabledBits(bits); });
}
int32_t GetPedalEnabled(uint8_t* flag)
{
    return flag ? Settings([&](PlugIn& p) { *flag = p.GetPedalEnabled(); })
                : kAudioHardwareIllegalOperationError;
}
int32_t SetPedalEnabled(uint8_t flag)
{
    return Settings([&](PlugIn& p) { p.SetPedalEnabled(flag); });
}
int32_t GetPedalDownKey(EventRecord* e)
{
    // The flag passed to GetPedalKey picks the key: true for pedal down, false for pedal up.
    return e ? Settings([&](PlugIn& p) { KeyToEvent(p.GetPedalKey(true), e); })
             : kAudioHardwareIllegalOperationError;
}
int32_t SetPedalDownKey(const EventRecord* e)
{
    return e ? Settings([&](PlugIn& p) { p.SetPedalKey(true, EventToKey(e)); })
             : kAudioHardwareIllegalOperationError;
}
int32_t GetPedalUpKey(EventRecord* e)
{
    return e ? Settings([&](PlugIn& p) { KeyToEvent(p.GetPedalKey(false), e); })
             : kAudioHardwareIllegalOperationError;
}
int32_t SetPedalUpKey(const EventRecord* e)
{
    return e ? Settings([&](PlugIn& p) { p.SetPedalKey(false, EventToKey(e)); })
             : kAudioHardwareIllegalOperationError;
}
int32_t GetDriverVersionString(char* text, uint32_t size)
{
    // A constant needs neither the lock nor the prolog, so this one bypasses Settings.
    CopyBounded(text, size, "1.6 54199");
    return 0;
}
} // namespace

// The entries are matched to the fields of GeneralPrefsAPI by position, so a change of order there
// must be repeated here. Several share a signature, and the compiler would not notice a swap.
ORVO_EXPORT const GeneralPrefsAPI kGeneralPrefsAPI = {
    GetAutoLaunchEnabledBits, SetAutoLaunchEnabledBits, GetPedalEnabled, SetPedalEnabled,
    GetPedalDownKey,          SetPedalDownKey,          GetPedalUpKey,   SetPedalUpKey,
    GetDriverVersionString,
};
