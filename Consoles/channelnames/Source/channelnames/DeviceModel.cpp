/*
 * Reads the sound system's devices into fDevices and passes its change notices on to a subclass.
 * RefreshDevices lists the devices, keeps those that pass IsWritableOrvoDevice, registers
 * DeviceListenerProc for each new one and reads their channels through ReadChannels. Notices come
 * in through the two static procedures, which turn the client pointer back into the listener and
 * call DoDeviceAddedOrRemoved, DoChannelNameChanged or ReloadChannelNames. Calls to the sound
 * system go through ChannelNamesSound, and the strings it returns have to be released here.
 */
#include "channelnames/DeviceModel.h"

#include "channelnames/SoundSystem.h"

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFString.h>

#include <algorithm>

namespace
{
constexpr AudioDevicePropertyID kDefaultName = 0x4D6E616D; // 'Mnam', the plug-in's default channel name
// Device listeners are registered once for all channels and both directions with these two values,
// and are removed with the same ones.
constexpr UInt32 kAllChannels = 0xFFFFFFFFu;
constexpr Boolean kBothSections = 0xFF;

bool gInited = false;

// The two unique-id prefixes of the maker's audio devices, tested in this order.
constexpr char const* kOrvoUIDPrefixes[] = {"com_orvo_driver_FWA_Engine", "com_orvo_driver_PCIAudio"};

// A CFString property of a device (element, section); null when the sound system refuses.
CFStringRef CopyStringProperty(unsigned long devID, unsigned long channel, bool isInput,
                               AudioDevicePropertyID id)
{
    // On success the caller owns the string and must release it, which TakeText does.
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    if (ChannelNamesSound().deviceGetProperty(AudioDeviceID(devID), UInt32(channel), isInput, id, &size,
                                              &s) != 0)
        return nullptr;
    return s;
}

// The text of a CFString, which is released.
UString TakeText(CFStringRef s)
{
    UString text = CFToUString(s);
    if (s)
        CFRelease(s);
    return text;
}

bool BeginsWith(UString const& text, char const* prefix)
{
    UString const p(prefix, UString::kOneByteEncoding);
    // The length test has to come first: std::equal reads as many characters of the text as the
    // prefix has.
    return text.length() >= p.length() && std::equal(p.begin(), p.end(), text.begin());
}
} // namespace

Channel::Channel(unsigned long num, UString const& defaultName, UString const& customName, bool isInput)
    : fDefaultName(defaultName), fCustomName(customName), fNum(uint32_t(num)), fIsInput(isInput)
{
}

Device::Device(unsigned long devID, UString const& name) : fDeviceID(uint32_t(devID)), fName(name) {}

void Device::AddInput(unsigned long num, UString const& defaultName, UString const& customName)
{
    fInputs.push_back(Channel(num, defaultName, customName, true));
}

void Device::AddOutput(unsigned long num, UString const& defaultName, UString const& customName)
{
    fOutputs.push_back(Channel(num, defaultName, customName, false));
}

void InitHalRunLoop()
{
    if (gInited)
        return;
    // The sound system delivers its notices on the run loop it is given, so the first call must
    // come from the thread that is to handle them. Later calls do nothing until ResetHalRunLoop
    // clears the flag.
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    ChannelNamesSound().hardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof loop, &loop);
    gInited = true;
}

void ResetHalRunLoop()
{
    gInited = false;
}

DeviceListener::DeviceListener()
{
    InitHalRunLoop();
    ChannelNamesSound().hardwareAddPropertyListener(kAudioHardwarePropertyDevices, HardwareListenerProc,
                                                    this);
}

DeviceListener::~DeviceListener()
{
    // The listeners are taken back so that no notification reaches a listener that is gone.
    ChannelNamesSound().hardwareRemovePropertyListener(kAudioHardwarePropertyDevices, HardwareListenerProc);
    for (uint32_t id : fListenedDevices)
        for (AudioDevicePropertyID p :
             {kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyChannelNameCFString})
            ChannelNamesSound().deviceRemovePropertyListener(id, kAllChannels, kBothSections, p,
                                                             DeviceListenerProc);
}

bool DeviceListener::IsWritableOrvoDevice(unsigned long const& devID)
{
    UInt32 size = 0;
    Boolean writable = false;
    if (ChannelNamesSound().deviceGetPropertyInfo(
            AudioDeviceID(devID), 0, false, kAudioDevicePropertyChannelNameCFString, &size, &writable) != 0 ||
        !writable)
        return false;
    CFStringRef uid = CopyStringProperty(devID, 0, false, kAudioDevicePropertyDeviceUID);
    if (uid == nullptr)
        return false;
    UString const text = TakeText(uid);
    for (char const* prefix : kOrvoUIDPrefixes)
        if (BeginsWith(text, prefix))
            return true;
    return false;
}

void DeviceListener::ReadChannels(Device& device, bool isInput) const
{
    // Channels count from 1 and the first refusal ends the list, so no channel count is asked for:
    // a device that answers for 1 to 8 and refuses 9 has 8 channels.
    for (unsigned long n = 1;; ++n)
    {
        CFStringRef defaultName = CopyStringProperty(device.GetDevID(), n, isInput, kDefaultName);
        if (defaultName == nullptr)
            return;
        CFStringRef customName =
            CopyStringProperty(device.GetDevID(), n, isInput, kAudioDevicePropertyChannelNameCFString);
        if (customName == nullptr)
        {
            // A channel needs both names; the one already obtained is released before the
            // half-read channel is given up.
            CFRelease(defaultName);
            return;
        }
        UString const d = TakeText(defaultName), c = TakeText(customName);
        if (isInput)
            device.AddInput(n, d, c);
        else
            device.AddOutput(n, d, c);
    }
}

void DeviceListener::RefreshDevices()
{
    // Cleared first, so a failed query leaves an empty list and not the old devices.
    fDevices.clear();
    UInt32 size = 0;
    if (ChannelNamesSound().hardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0)
        return;
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
    if (ChannelNamesSound().hardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) != 0)
        return;
    // The list may have shrunk between the two calls: with space for 3 ids of 4 bytes and 8 bytes
    // returned, 2 ids remain and no unfilled one is read.
    ids.resize(std::min<size_t>(ids.size(), size / sizeof(AudioDeviceID)));
    for (AudioDeviceID id : ids)
    {
        unsigned long const devID = id;
        if (!IsWritableOrvoDevice(devID))
            continue;
        // Each device is listened to once; a listener registered twice would hear every change twice.
        if (std::find(fListenedDevices.begin(), fListenedDevices.end(), id) == fListenedDevices.end())
        {
            for (AudioDevicePropertyID p :
                 {kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyChannelNameCFString})
                ChannelNamesSound().deviceAddPropertyListener(id, kAllChannels, kBothSections, p,
                                                              DeviceListenerProc, this);
            // While fDevices is rebuilt by each scan, this list is kept across scans, and the
            // destructor walks it to remove the listeners.
            fListenedDevices.push_back(id);
        }
        CFStringRef name = CopyStringProperty(devID, 0, false, kAudioDevicePropertyDeviceNameCFString);
        if (name == nullptr)
            return; // the device went away while it was read: the next device-list notice scans again
        Device device(devID, TakeText(name));
        ReadChannels(device, true);
        ReadChannels(device, false);
        fDevices.push_back(device);
    }
}

bool DeviceListener::GetChannelCustomName(UString& out, unsigned long devID, unsigned long channel,
                                          bool isInput)
{
    CFStringRef s = CopyStringProperty(devID, channel, isInput, kAudioDevicePropertyChannelNameCFString);
    if (s == nullptr)
        return false;
    out = TakeText(s);
    return true;
}

void DeviceListener::SetChannelName(UString name, unsigned long devID, unsigned long channel, bool isInput)
{
    if (channel == 0)
        return;
    CFStringRef s = UStringToCF(name);
    // The property's value is the string reference itself, so the size passed is that of the
    // pointer. The null time asks for the change at once.
    ChannelNamesSound().deviceSetProperty(AudioDeviceID(devID), nullptr, UInt32(channel), isInput,
                                          kAudioDevicePropertyChannelNameCFString, sizeof s, &s);
    if (s)
        CFRelease(s);
}

void DeviceListener::ReloadChannelNames(unsigned long devID, bool isInput)
{
    auto listed = std::find_if(fDevices.begin(), fDevices.end(),
                               [&](Device const& d) { return d.GetDevID() == devID; });
    if (listed == fDevices.end())
        return;
    // The names are read into a separate device, so the listed one stays as it was until the
    // channel counts have been compared.
    Device now(devID, listed->GetName());
    ReadChannels(now, isInput);
    std::vector<Channel> const before = isInput ? listed->GetInputs() : listed->GetOutputs();
    std::vector<Channel> const after = isInput ? now.GetInputs() : now.GetOutputs();
    if (before.size() != after.size())
    {
        // The device's layout changed with its names: the window is built again.
        DoDeviceAddedOrRemoved();
        // DoDeviceAddedOrRemoved may rebuild fDevices, which would invalidate the iterator, so
        // nothing that uses it may follow.
        return;
    }
    // The replacement is put together by appending: the direction that was not reloaded is copied
    // from the listed device, the other comes from the fresh read.
    Device updated(devID, listed->GetName());
    for (Channel const& c : isInput ? listed->GetOutputs() : listed->GetInputs())
        isInput ? updated.AddOutput(c) : updated.AddInput(c);
    for (Channel const& c : after)
        isInput ? updated.AddInput(c) : updated.AddOutput(c);
    *listed = updated;
    // The model is already updated when the names are announced, and the loop runs over a local
    // copy, so a callback that rebuilds fDevices does not disturb it.
    for (Channel const& c : after)
        DoChannelNameChanged(c.GetCustomName(), devID, c.GetNum(), isInput);
}

OSStatus DeviceListener::HardwareListenerProc(AudioHardwarePropertyID propertyID, void* clientData)
{
    // Exceptions are stopped here, as they must not pass into the sound system that made the call;
    // the result is 0 either way.
    try
    {
        if (propertyID == kAudioHardwarePropertyDevices && clientData != nullptr)
            static_cast<DeviceListener*>(clientData)->DoDeviceAddedOrRemoved();
    }
    catch (...)
    {
    }
    return 0;
}

OSStatus DeviceListener::DeviceListenerProc(AudioDeviceID devID, UInt32 channel, Boolean isInput,
                                            AudioDevicePropertyID propertyID, void* clientData)
{
    // Notices about a device being alive also arrive here and are ignored; changes of the device
    // list come through HardwareListenerProc.
    if (clientData == nullptr || propertyID != kAudioDevicePropertyChannelNameCFString)
        return 0;
    auto* listener = static_cast<DeviceListener*>(clientData);
    try
    {
        if (channel == 0)
        {
            // Many names changed at once (of one direction, or of both for the wildcard section).
            if (isInput == kBothSections || isInput != 0)
                listener->ReloadChannelNames(devID, true);
            // Section 1 reloads only the inputs and 0 only the outputs, while 0xFF meets both
            // conditions and reloads both.
            if (isInput == kBothSections || isInput == 0)
                listener->ReloadChannelNames(devID, false);
            return 0;
        }
        // The notice says which channel changed but does not carry the new name, so the name is
        // fetched.
        UString text;
        listener->GetChannelCustomName(text, devID, channel, isInput != 0);
        listener->DoChannelNameChanged(text, devID, channel, isInput != 0);
    }
    catch (...)
    {
    }
    return 0;
}
