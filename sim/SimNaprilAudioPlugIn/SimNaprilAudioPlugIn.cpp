// The sound-system plug-in of a simulated Napril unit's audio engine. The engine names it in its
// registry entry and publishes its channel names there too (SimNaprilAudio.h): the plug-in answers
// the names, channel by channel, and leaves every other property to the sound system.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CoreAudio/AudioDriverPlugIn.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "SimNapril/SimNaprilAudio.h"

// The build may hide symbols by default. The macro makes each entry point visible, and extern "C"
// keeps its plain name so that the sound system can find it by that name.
#define ORVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
// Element i is the name of channel i + 1. The two lists may differ in length, and an empty one
// means the device has no names on that side.
struct Names
{
    std::vector<std::string> input, output;
};

// Guards gDevices. NameOf takes no lock itself and returns a pointer into the map, so its caller
// must hold gLock for as long as it uses that pointer.
std::mutex gLock;
std::map<AudioDeviceID, Names> gDevices; // the devices opened, with their names

// Copies one side's names out of the dictionary as UTF-8. A missing key or a value that is not an
// array gives an empty list.
std::vector<std::string> NamesIn(CFDictionaryRef names, const char* side)
{
    std::vector<std::string> out;
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, side, kCFStringEncodingUTF8);
    const void* value = key ? CFDictionaryGetValue(names, key) : nullptr;
    // CFRelease must not be given null, hence the test. The value belongs to the dictionary, not
    // to the key, so it stays usable and is not released here.
    if (key)
        CFRelease(key);
    if (!value || CFGetTypeID(value) != CFArrayGetTypeID())
        return out;
    auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
    {
        const void* item = CFArrayGetValueAtIndex(array, i);
        char text[256] = {};
        // A name that does not fit in 256 bytes with its terminator ends the list too. Ending it,
        // where skipping would go on, keeps the numbering: past a bad second entry the third name
        // would otherwise be given to channel 2.
        if (!item || CFGetTypeID(item) != CFStringGetTypeID() ||
            !CFStringGetCString(static_cast<CFStringRef>(item), text, sizeof text, kCFStringEncodingUTF8))
            break; // the names end at the first that is none
        out.emplace_back(text);
    }
    return out;
}

// The name of a channel (from 1) of the device, or null.
const std::string* NameOf(AudioDeviceID device, UInt32 channel, Boolean isInput)
{
    const auto found = gDevices.find(device);
    // Channel 0 means the device as a whole, and without this test channel - 1 would wrap around.
    if (found == gDevices.end() || channel == 0)
        return nullptr;
    const std::vector<std::string>& names = isInput ? found->second.input : found->second.output;
    // With two names, channel 2 gives names[1] and channel 3 gives null.
    return channel <= names.size() ? &names[channel - 1] : nullptr;
}
} // namespace

// The registry is read before gLock is taken, so only the map update is locked. Opening succeeds
// without published names too; the property calls then find no name.
ORVO_EXPORT OSStatus AudioDriverPlugInOpen(AudioDriverPlugInHostInfo* info)
{
    if (!info)
        return kAudioHardwareIllegalOperationError;
    Names names;
    CFStringRef key =
        CFStringCreateWithCString(kCFAllocatorDefault, SimNapril::kChannelNamesKey, kCFStringEncodingUTF8);
    CFTypeRef published =
        key ? IORegistryEntryCreateCFProperty(info->mIOAudioEngine, key, kCFAllocatorDefault, 0) : nullptr;
    if (key)
        CFRelease(key);
    if (published && CFGetTypeID(published) == CFDictionaryGetTypeID())
    {
        names.input = NamesIn(static_cast<CFDictionaryRef>(published), "Input");
        names.output = NamesIn(static_cast<CFDictionaryRef>(published), "Output");
    }
    // The create call gave this function its own reference. The names are already copied into
    // strings, so it can go.
    if (published)
        CFRelease(published);
    std::lock_guard<std::mutex> l(gLock);
    // Opening the same device again replaces its names.
    gDevices[info->mDeviceID] = std::move(names);
    return kAudioHardwareNoError;
}

ORVO_EXPORT OSStatus AudioDriverPlugInClose(AudioDeviceID device)
{
    std::lock_guard<std::mutex> l(gLock);
    // Erasing an unknown device does nothing, so closing twice succeeds.
    gDevices.erase(device);
    return kAudioHardwareNoError;
}

ORVO_EXPORT OSStatus AudioDriverPlugInDeviceGetPropertyInfo(AudioDeviceID device, UInt32 channel,
                                                            Boolean isInput, AudioDevicePropertyID property,
                                                            UInt32* outSize, Boolean* outWritable)
{
    std::lock_guard<std::mutex> l(gLock);
    // The size question gives the same answer as the value question below: a channel without a
    // name has no such property.
    if (property != kAudioDevicePropertyChannelNameCFString || !NameOf(device, channel, isInput))
        return kAudioHardwareUnknownPropertyError;
    if (outSize)
        *outSize = sizeof(CFStringRef);
    if (outWritable)
        *outWritable = false;
    return kAudioHardwareNoError;
}

// The name as a new string the caller releases.
ORVO_EXPORT OSStatus AudioDriverPlugInDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                                        AudioDevicePropertyID property, UInt32* ioSize,
                                                        void* outData)
{
    // Held until the string is made, because name points into gDevices.
    std::lock_guard<std::mutex> l(gLock);
    const std::string* name =
        property == kAudioDevicePropertyChannelNameCFString ? NameOf(device, channel, isInput) : nullptr;
    if (!name)
        return kAudioHardwareUnknownPropertyError;
    // A larger buffer is accepted and its size reported back as that of one reference. Until the
    // string exists neither output is touched.
    if (!ioSize || *ioSize < sizeof(CFStringRef) || !outData)
        return kAudioHardwareBadPropertySizeError;
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, name->c_str(), kCFStringEncodingUTF8);
    if (!text)
        return kAudioHardwareUnspecifiedError;
    *static_cast<CFStringRef*>(outData) = text;
    *ioSize = sizeof(CFStringRef);
    return kAudioHardwareNoError;
}

// Refuses every property, in line with the names being reported as not writable.
ORVO_EXPORT OSStatus AudioDriverPlugInDeviceSetProperty(AudioDeviceID, const AudioTimeStamp*, UInt32, Boolean,
                                                        AudioDevicePropertyID, UInt32, const void*)
{
    return kAudioHardwareUnknownPropertyError;
}

ORVO_EXPORT OSStatus AudioDriverPlugInStreamGetPropertyInfo(AudioDeviceID, io_object_t, UInt32,
                                                            AudioDevicePropertyID, UInt32*, Boolean*)
{
    return kAudioHardwareUnknownPropertyError;
}

ORVO_EXPORT OSStatus AudioDriverPlugInStreamGetProperty(AudioDeviceID, io_object_t, UInt32,
                                                        AudioDevicePropertyID, UInt32*, void*)
{
    return kAudioHardwareUnknownPropertyError;
}

ORVO_EXPORT OSStatus AudioDriverPlugInStreamSetProperty(AudioDeviceID, io_object_t, const AudioTimeStamp*,
                                                        UInt32, AudioDevicePropertyID, UInt32, const void*)
{
    return kAudioHardwareUnknownPropertyError;
}
