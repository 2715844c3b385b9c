// The sound-system plug-in of the PCI video card's audio engine. The engine publishes the name of
// each channel in "IOAudioEngineChannelNames", keyed "InputChannel%u" or "OutputChannel%u" with the
// device's channel number (from 1); the plug-in answers those names and leaves every other property
// to the sound system.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "CoreAudio/AudioDriverPlugIn.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"

// C linkage keeps the entry-point names unmangled and default visibility exports them, so the host
// can look them up by name.
#define ORVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
// Guards gDevices and also the strings inside it: NameOf hands out a pointer into the map, so its
// callers must hold this lock until they have finished with the name.
std::mutex gLock;
std::map<AudioDeviceID, std::map<std::string, std::string>> gDevices; // key -> name, per device opened

std::string Text(CFStringRef s)
{
    // The type is checked before conversion because published values need not be strings. Text
    // that does not fit in 256 bytes with its terminator fails to convert and comes back empty,
    // like a null or a non-string.
    char text[256] = {};
    if (!s || CFGetTypeID(s) != CFStringGetTypeID() ||
        !CFStringGetCString(s, text, sizeof text, kCFStringEncodingUTF8))
        return {};
    return text;
}

// Builds the same spelling the engine publishes, for example "InputChannel3" for input channel 3.
// The longest result, "OutputChannel" with ten digits, fits the buffer.
std::string KeyOf(UInt32 channel, Boolean isInput)
{
    char key[32];
    std::snprintf(key, sizeof key, "%s%u", isInput ? "InputChannel" : "OutputChannel", unsigned(channel));
    return key;
}

// Call with gLock held. Null covers an unopened device, channel 0 and a channel with no published
// name, which the callers all report as an unknown property.
const std::string* NameOf(AudioDeviceID device, UInt32 channel, Boolean isInput)
{
    const auto found = gDevices.find(device);
    if (found == gDevices.end() || channel == 0)
        return nullptr;
    const auto name = found->second.find(KeyOf(channel, isInput));
    return name == found->second.end() ? nullptr : &name->second;
}

// Called once per dictionary pair, with the map being filled as context. A pair with an empty or
// unconvertible key or value is skipped, so a stored name is never empty.
void AddName(const void* key, const void* value, void* context)
{
    const std::string k = Text(static_cast<CFStringRef>(key));
    const std::string v = Text(static_cast<CFStringRef>(value));
    if (!k.empty() && !v.empty())
        (*static_cast<std::map<std::string, std::string>*>(context))[k] = v;
}
} // namespace

ORVO_EXPORT OSStatus AudioDriverPlugInOpen(AudioDriverPlugInHostInfo* info)
{
    if (!info)
        return kAudioHardwareIllegalOperationError;
    // The names are gathered in a local map before the lock is taken, so other calls are not held
    // up by the registry read.
    std::map<std::string, std::string> names;
    CFStringRef key =
        CFStringCreateWithCString(kCFAllocatorDefault, "IOAudioEngineChannelNames", kCFStringEncodingUTF8);
    // This call returns a reference the plug-in owns, hence the release further down whether or
    // not the value is a dictionary.
    CFTypeRef published =
        key ? IORegistryEntryCreateCFProperty(info->mIOAudioEngine, key, kCFAllocatorDefault, 0) : nullptr;
    if (key)
        CFRelease(key);
    // The null test must come first, since CFGetTypeID needs a real object.
    if (published && CFGetTypeID(published) == CFDictionaryGetTypeID())
        CFDictionaryApplyFunction(static_cast<CFDictionaryRef>(published), &AddName, &names);
    if (published)
        CFRelease(published);
    std::lock_guard<std::mutex> l(gLock);
    // Opening a device again replaces its names. With nothing published an empty map is stored,
    // and the open still succeeds.
    gDevices[info->mDeviceID] = std::move(names);
    return kAudioHardwareNoError;
}

ORVO_EXPORT OSStatus AudioDriverPlugInClose(AudioDeviceID device)
{
    std::lock_guard<std::mutex> l(gLock);
    // Erasing an ID that was never opened does nothing, so closing succeeds either way.
    gDevices.erase(device);
    return kAudioHardwareNoError;
}

ORVO_EXPORT OSStatus AudioDriverPlugInDeviceGetPropertyInfo(AudioDeviceID device, UInt32 channel,
                                                            Boolean isInput, AudioDevicePropertyID property,
                                                            UInt32* outSize, Boolean* outWritable)
{
    std::lock_guard<std::mutex> l(gLock);
    // Succeeds only where a name exists, so this answer agrees with what
    // AudioDriverPlugInDeviceGetProperty will do for the same channel.
    if (property != kAudioDevicePropertyChannelNameCFString || !NameOf(device, channel, isInput))
        return kAudioHardwareUnknownPropertyError;
    // Both outputs are optional. The size is that of the string reference, not of the text.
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
    // Held until the text has been copied into the new string, because a close or reopen on
    // another thread could free the name.
    std::lock_guard<std::mutex> l(gLock);
    const std::string* name =
        property == kAudioDevicePropertyChannelNameCFString ? NameOf(device, channel, isInput) : nullptr;
    if (!name)
        return kAudioHardwareUnknownPropertyError;
    // Checked after the name, so an unknown property is reported as such even when the buffer is
    // too small.
    if (!ioSize || *ioSize < sizeof(CFStringRef) || !outData)
        return kAudioHardwareBadPropertySizeError;
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, name->c_str(), kCFStringEncodingUTF8);
    // On failure the caller's buffer and size are left as they were.
    if (!text)
        return kAudioHardwareUnspecifiedError;
    *static_cast<CFStringRef*>(outData) = text;
    *ioSize = sizeof(CFStringRef);
    return kAudioHardwareNoError;
}

// Names come only from the registry, so every attempt to set a property is refused.
ORVO_EXPORT OSStatus AudioDriverPlugInDeviceSetProperty(AudioDeviceID, const AudioTimeStamp*, UInt32, Boolean,
                                                        AudioDevicePropertyID, UInt32, const void*)
{
    return kAudioHardwareUnknownPropertyError;
}

// Names belong to device channels; the three stream entry points answer nothing themselves.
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
