// A sound system answered by the test itself, in place of the channel-names application's calls:
// devices with unique ids, names, a settable channel-name property and channels with default and
// custom names; calls that fail where a test says; every listener registration and every name
// written recorded, and notifications sent as the sound system would send them.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "channelnames/SoundSystem.h"

#include <CoreFoundation/CFString.h>

namespace fakehal
{
// DeviceGet answers this id with a channel's default name, and
// kAudioDevicePropertyChannelNameCFString with the custom one, so the two can be told apart in a
// test.
constexpr AudioDevicePropertyID kMnam = 0x4D6E616D;

// An empty customName means none was set, and DeviceGet then answers with defaultName.
// customReadFails affects only the custom name's read; the default name can still be read.
struct FakeChannel
{
    std::string defaultName, customName;
    bool customReadFails = false;
};

// Each flag breaks one call: infoFails makes DeviceInfo fail, uidFails and nameFails the matching
// reads in DeviceGet. namesWritable is only reported by DeviceInfo; DeviceSet doesn't consult it.
struct FakeDevice
{
    AudioDeviceID id = 0;
    std::string uid, name;
    bool namesWritable = true;
    bool infoFails = false, uidFails = false, nameFails = false;
    // Position in the list gives the channel number, counted from 1: inputs[0] is input channel 1.
    std::vector<FakeChannel> inputs, outputs;
};

// One DeviceAdd call, kept argument for argument, so that a test can check the channel and section
// asked for and Notify can call the listener back with its own client.
struct Registration
{
    AudioDeviceID device;
    UInt32 channel;
    Boolean section;
    AudioDevicePropertyID property;
    AudioDevicePropertyListenerProc proc;
    void* client;
};

// One accepted DeviceSet call. The name is held as text, so it stays readable after the caller has
// released its string.
struct Written
{
    AudioDeviceID device;
    UInt32 channel;
    bool isInput;
    std::string name;
};

// Everything the fake calls read or change. Install and Restore both replace it with a fresh
// value, so no devices, registrations or counts pass from one test to the next.
struct State
{
    std::vector<FakeDevice> devices;
    bool deviceListFails = false;
    std::vector<Registration> registrations;
    // There is room for one hardware listener only: a later HardwareAdd replaces the earlier proc
    // and client.
    AudioHardwarePropertyListenerProc hardwareProc = nullptr;
    void* hardwareClient = nullptr;
    std::vector<Written> written;
    int runLoopSets = 0;
};

// A function-local static in an inline function is one object for the whole program, so the fake
// calls and the test sources that include this header share the same state.
inline State& S()
{
    static State s;
    return s;
}

// The pointer goes into the devices vector, so adding, clearing or assigning devices can
// invalidate it. Look the device up again after such a change.
inline FakeDevice* Find(AudioDeviceID id)
{
    for (FakeDevice& d : S().devices)
        if (d.id == id)
            return &d;
    return nullptr;
}

// A null string becomes "(null)", which keeps it apart from an empty one in a test's comparison.
inline std::string Text(CFStringRef s)
{
    if (!s)
        return "(null)";
    char buf[1024] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// Follows the property-read convention: size holds the room on entry and the bytes written on
// return. The string comes from a Create call, so whoever receives it owns a reference and has to
// release it.
inline OSStatus GiveString(std::string const& text, UInt32* size, void* out)
{
    if (*size < sizeof(CFStringRef))
        return kAudioHardwareBadPropertySizeError;
    *static_cast<CFStringRef*>(out) = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    *size = sizeof(CFStringRef);
    return 0;
}

inline OSStatus HardwareInfo(AudioHardwarePropertyID id, UInt32* size, Boolean*)
{
    if (id != kAudioHardwarePropertyDevices || S().deviceListFails)
        return kAudioHardwareUnknownPropertyError;
    *size = UInt32(S().devices.size() * sizeof(AudioDeviceID));
    return 0;
}

// Writes as many ids as fit and reports the bytes really used. With three devices and room for 8
// bytes, two 4-byte ids are written and size stays 8; with room for 10 it becomes 8.
inline OSStatus HardwareGet(AudioHardwarePropertyID id, UInt32* size, void* out)
{
    if (id != kAudioHardwarePropertyDevices || S().deviceListFails)
        return kAudioHardwareUnknownPropertyError;
    auto* ids = static_cast<AudioDeviceID*>(out);
    UInt32 n = 0;
    for (FakeDevice const& d : S().devices)
        if ((n + 1) * sizeof(AudioDeviceID) <= *size)
            ids[n++] = d.id;
    *size = n * sizeof(AudioDeviceID);
    return 0;
}

// Only the run loop property is counted; any other id is accepted without effect.
inline OSStatus HardwareSet(AudioHardwarePropertyID id, UInt32, const void*)
{
    if (id == kAudioHardwarePropertyRunLoop)
        ++S().runLoopSets;
    return 0;
}

inline OSStatus HardwareAdd(AudioHardwarePropertyID, AudioHardwarePropertyListenerProc proc, void* client)
{
    S().hardwareProc = proc;
    S().hardwareClient = client;
    return 0;
}

// Empties the single slot whichever proc is passed, so a removal by one listener object also drops
// a registration made later by another.
inline OSStatus HardwareRemove(AudioHardwarePropertyID, AudioHardwarePropertyListenerProc)
{
    S().hardwareProc = nullptr;
    S().hardwareClient = nullptr;
    return 0;
}

inline FakeChannel* ChannelOf(FakeDevice* d, UInt32 channel, bool input)
{
    std::vector<FakeChannel>& list = input ? d->inputs : d->outputs;
    // Channel 0 and numbers past the end give null, which DeviceGet turns into an error. That
    // error is how a caller finds the end of a channel list.
    return channel >= 1 && channel <= list.size() ? &list[channel - 1] : nullptr;
}

inline OSStatus DeviceInfo(AudioDeviceID id, UInt32, Boolean, AudioDevicePropertyID p, UInt32* size,
                           Boolean* writable)
{
    FakeDevice* d = Find(id);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (p == kAudioDevicePropertyChannelNameCFString)
    {
        if (d->infoFails)
            return kAudioHardwareUnknownPropertyError;
        *size = sizeof(CFStringRef);
        // The caller may pass null when it doesn't want to know whether the property can be set.
        if (writable)
            *writable = d->namesWritable;
        return 0;
    }
    return kAudioHardwareUnknownPropertyError;
}

inline OSStatus DeviceGet(AudioDeviceID id, UInt32 channel, Boolean input, AudioDevicePropertyID p,
                          UInt32* size, void* out)
{
    FakeDevice* d = Find(id);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (p == kAudioDevicePropertyDeviceUID)
        return d->uidFails ? kAudioHardwareUnknownPropertyError : GiveString(d->uid, size, out);
    if (p == kAudioDevicePropertyDeviceNameCFString)
        return d->nameFails ? kAudioHardwareBadDeviceError : GiveString(d->name, size, out);
    if (p == kMnam || p == kAudioDevicePropertyChannelNameCFString)
    {
        FakeChannel* c = ChannelOf(d, channel, input != 0);
        if (!c)
            return kAudioHardwareUnknownPropertyError;
        if (p == kMnam)
            return GiveString(c->defaultName, size, out);
        if (c->customReadFails)
            return kAudioHardwareUnknownPropertyError;
        // Without a custom name the default one is returned, so this read succeeds for every
        // existing channel unless customReadFails is set.
        return GiveString(c->customName.empty() ? c->defaultName : c->customName, size, out);
    }
    return kAudioHardwareUnknownPropertyError;
}

inline OSStatus DeviceSet(AudioDeviceID id, const AudioTimeStamp*, UInt32 channel, Boolean input,
                          AudioDevicePropertyID p, UInt32 size, const void* data)
{
    FakeDevice* d = Find(id);
    if (!d || p != kAudioDevicePropertyChannelNameCFString || size != sizeof(CFStringRef) || !data)
        return kAudioHardwareIllegalOperationError;
    CFStringRef s = *static_cast<const CFStringRef*>(data);
    // Recorded before the channel is looked up, so a write to a channel the device doesn't have
    // still shows up in written, though no name changes.
    S().written.push_back({id, channel, input != 0, Text(s)});
    if (FakeChannel* c = ChannelOf(d, channel, input != 0))
        c->customName = Text(s);
    return 0;
}

inline OSStatus DeviceAdd(AudioDeviceID id, UInt32 channel, Boolean section, AudioDevicePropertyID p,
                          AudioDevicePropertyListenerProc proc, void* client)
{
    S().registrations.push_back({id, channel, section, p, proc, client});
    return 0;
}

// Matches device, property and proc but neither channel nor section, so one call removes every
// registration of that proc for the property on this device.
inline OSStatus DeviceRemove(AudioDeviceID id, UInt32, Boolean, AudioDevicePropertyID p,
                             AudioDevicePropertyListenerProc proc)
{
    auto& r = S().registrations;
    r.erase(std::remove_if(r.begin(), r.end(),
                           [&](Registration const& x)
                           { return x.device == id && x.property == p && x.proc == proc; }),
            r.end());
    return 0;
}

// Puts the fake in place with no device; Restore puts the real calls back.
inline void Install()
{
    S() = State();
    ChannelNamesSoundSystem& t = ChannelNamesSound();
    // The members are filled by position, so this order has to follow the declaration of
    // ChannelNamesSoundSystem.
    t = ChannelNamesSoundSystem{HardwareInfo, HardwareGet, HardwareSet, HardwareAdd, HardwareRemove,
                                DeviceInfo,   DeviceGet,   DeviceSet,   DeviceAdd,   DeviceRemove};
}

inline void Restore()
{
    // The real calls go back first; clearing the state afterwards drops the recorded listeners
    // without calling them.
    ResetChannelNamesSoundSystem();
    S() = State();
}

// A device of the maker with inputs and outputs named "<kind> n".
inline FakeDevice MakeDevice(AudioDeviceID id, std::string const& name, int inputs, int outputs)
{
    FakeDevice d;
    d.id = id;
    // The id at the end keeps unique ids distinct between devices. The part before it is one of
    // the prefixes the model lists, so a device made here is listed unless a test changes it.
    d.uid = "com_orvo_driver_FWA_Engine:" + std::to_string(id);
    d.name = name;
    for (int i = 1; i <= inputs; ++i)
        d.inputs.push_back({"Analog " + std::to_string(i), ""});
    for (int i = 1; i <= outputs; ++i)
        d.outputs.push_back({"Output " + std::to_string(i), ""});
    return d;
}

// Sends a device-property notification to every listener registered for it, as the sound system does.
inline void Notify(AudioDeviceID id, UInt32 channel, bool input, AudioDevicePropertyID p)
{
    // Works on a copy, because a listener may add or remove registrations while it runs, which
    // would invalidate iterators into the shared vector.
    std::vector<Registration> const now = S().registrations;
    for (Registration const& r : now)
        if (r.device == id && r.property == p)
            r.proc(id, channel, input, p, r.client);
}

inline void NotifyDeviceList()
{
    if (S().hardwareProc)
        S().hardwareProc(kAudioHardwarePropertyDevices, S().hardwareClient);
}
} // namespace fakehal
