// A driver plug-in for the sound system's tests. It links nothing: what it calls comes from the
// program that loads it. It reads each device's name at open (a call back into the sound system),
// answers 'lnam' with "Test: " and that name, a private 'tcnt' with the number of open devices and
// a stream's 'tstr' with the stream's starting channel ID; a set of 'tfir' fires 'tfir' as changed.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "CoreAudio/AudioDriverPlugIn.h"

namespace
{
// Counts the entries of gDevices across the whole plug-in, so with two devices open the answer is
// 2 whichever of them is asked.
const AudioDevicePropertyID kCount = 0x74636E74;  // 'tcnt'
const AudioDevicePropertyID kFire = 0x74666972;   // 'tfir'
// Answered by the stream entry points; the device entry points treat this ID as an unknown
// property.
const AudioDevicePropertyID kStream = 0x74737472; // 'tstr'

// What is kept of an open device: the name read at open, and the host's callback through which a
// property change is reported later.
struct Open
{
    std::string name;
    AudioDriverPlugInDevicePropertyChangedProc changed;
};
// Guards gDevices. Being recursive, it lets a thread that already holds it enter another of these
// functions without deadlocking on itself.
std::recursive_mutex gLock;
std::map<AudioDeviceID, Open> gDevices;
} // namespace

// C linkage and default visibility keep the plain function name in the object's dynamic symbols,
// so that a loading program can look it up by name.
extern "C" __attribute__((visibility("default"))) OSStatus
AudioDriverPlugInOpen(AudioDriverPlugInHostInfo* info)
{
    char name[128] = {};
    UInt32 size = sizeof name;
    // The call back into the sound system comes before gLock is taken, so the plug-in holds no
    // lock of its own while foreign code runs. A failure here leaves no entry behind.
    if (AudioDeviceGetProperty(info->mDeviceID, 0, false, kAudioDevicePropertyDeviceName, &size, name) != 0)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard<std::recursive_mutex> g(gLock);
    // Opening a device that already has an entry overwrites it, so the count doesn't grow.
    gDevices[info->mDeviceID] = {name, info->mDevicePropertyChangedProc};
    return 0;
}

extern "C" __attribute__((visibility("default"))) OSStatus AudioDriverPlugInClose(AudioDeviceID device)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    // Erasing a device that has no entry changes nothing, and the close still reports success.
    gDevices.erase(device);
    return 0;
}

extern "C" __attribute__((visibility("default"))) OSStatus
AudioDriverPlugInDeviceGetPropertyInfo(AudioDeviceID device, UInt32, Boolean, AudioDevicePropertyID id,
                                       UInt32* outSize, Boolean* outWritable)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    if (!gDevices.count(device))
        return kAudioHardwareBadDeviceError;
    if (id != kCount && id != kFire && id != kAudioDevicePropertyDeviceNameCFString)
        return kAudioHardwareUnknownPropertyError;
    // The name travels as a CFString reference, so its size is that of a pointer, not of the text.
    if (outSize)
        *outSize = id == kAudioDevicePropertyDeviceNameCFString ? sizeof(CFStringRef) : sizeof(UInt32);
    if (outWritable)
        *outWritable = id == kFire;
    return 0;
}

extern "C" __attribute__((visibility("default"))) OSStatus
AudioDriverPlugInDeviceGetProperty(AudioDeviceID device, UInt32, Boolean, AudioDevicePropertyID id,
                                   UInt32* ioSize, void* out)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    auto d = gDevices.find(device);
    if (d == gDevices.end())
        return kAudioHardwareBadDeviceError;
    if (id == kAudioDevicePropertyDeviceNameCFString)
    {
        if (*ioSize != sizeof(CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        // The new string is handed out without a release here: the reference passes to the caller,
        // who must release it.
        CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, ("Test: " + d->second.name).c_str(),
                                                  kCFStringEncodingUTF8);
        std::memcpy(out, &s, sizeof s);
        return 0;
    }
    if (id == kCount)
    {
        if (*ioSize != sizeof(UInt32))
            return kAudioHardwareBadPropertySizeError;
        const UInt32 n = static_cast<UInt32>(gDevices.size());
        std::memcpy(out, &n, sizeof n);
        return 0;
    }
    return kAudioHardwareUnknownPropertyError;
}

extern "C" __attribute__((visibility("default"))) OSStatus
AudioDriverPlugInDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp*, UInt32 channel,
                                   Boolean isInput, AudioDevicePropertyID id, UInt32, const void*)
{
    // The callback is copied out under the lock and called after the inner block has released it.
    // The host may therefore query this plug-in again while it handles the change, even from
    // another thread, without waiting on gLock.
    AudioDriverPlugInDevicePropertyChangedProc changed = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(gLock);
        auto d = gDevices.find(device);
        if (d == gDevices.end())
            return kAudioHardwareBadDeviceError;
        if (id != kFire)
            return kAudioHardwareUnknownPropertyError;
        changed = d->second.changed;
    }
    // The value passed in is ignored: the set itself is the trigger, and the host's status becomes
    // the result.
    return changed(device, channel, isInput, kFire);
}

extern "C" __attribute__((visibility("default"))) OSStatus
AudioDriverPlugInStreamGetPropertyInfo(AudioDeviceID, io_object_t, UInt32, AudioDevicePropertyID id,
                                       UInt32* outSize, Boolean* outWritable)
{
    if (id != kStream)
        return kAudioHardwareUnknownPropertyError;
    if (outSize)
        *outSize = sizeof(UInt32);
    if (outWritable)
        *outWritable = false;
    return 0;
}

extern "C" __attribute__((visibility("default"))) OSStatus
AudioDriverPlugInStreamGetProperty(AudioDeviceID, io_object_t stream, UInt32, AudioDevicePropertyID id,
                                   UInt32* ioSize, void* out)
{
    if (id != kStream)
        return kAudioHardwareUnknownPropertyError;
    if (*ioSize != sizeof(UInt32))
        return kAudioHardwareBadPropertySizeError;
    CFTypeRef v = IORegistryEntryCreateCFProperty(stream, CFSTR("IOAudioStreamStartingChannelID"),
                                                  kCFAllocatorDefault, 0);
    // Stays 0 when the registry entry lacks the property or holds something other than a number,
    // and the call still succeeds.
    UInt32 n = 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n);
    // CFRelease must not be given null, which is what a missing property yields.
    if (v)
        CFRelease(v);
    std::memcpy(out, &n, sizeof n);
    return 0;
}

extern "C" __attribute__((visibility("default"))) OSStatus
AudioDriverPlugInStreamSetProperty(AudioDeviceID, io_object_t, const AudioTimeStamp*, UInt32,
                                   AudioDevicePropertyID, UInt32, const void*)
{
    return kAudioHardwareUnknownPropertyError;
}
