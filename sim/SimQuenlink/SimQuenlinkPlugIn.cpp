// The card system's sound-system plug-in bundle. It holds no code of its own: every entry point
// passes the call to the simulated card system in the program that loads the bundle.
#include "CoreAudio/AudioDriverPlugIn.h"

// Only declared here: the program that loads the bundle must export these functions under exactly
// these names. C linkage leaves parameter types out of the symbol, so a signature changed on one
// side alone still links and passes wrong arguments.
extern "C"
{
    OSStatus SimQuenlinkPlugInOpen(AudioDriverPlugInHostInfo* info);
    OSStatus SimQuenlinkPlugInClose(AudioDeviceID device);
    OSStatus SimQuenlinkPlugInDeviceGetPropertyInfo(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID,
                                                    UInt32*, Boolean*);
    OSStatus SimQuenlinkPlugInDeviceGetProperty(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID,
                                                UInt32*, void*);
    OSStatus SimQuenlinkPlugInDeviceSetProperty(AudioDeviceID, const AudioTimeStamp*, UInt32, Boolean,
                                                AudioDevicePropertyID, UInt32, const void*);
}

// Default visibility keeps the entry points exported even when the bundle is built with hidden
// symbols, and C linkage gives them the plain names by which the sound system finds them.
#define ENTRY extern "C" __attribute__((visibility("default"))) OSStatus

ENTRY AudioDriverPlugInOpen(AudioDriverPlugInHostInfo* info)
{
    return SimQuenlinkPlugInOpen(info);
}

ENTRY AudioDriverPlugInClose(AudioDeviceID device)
{
    return SimQuenlinkPlugInClose(device);
}

ENTRY AudioDriverPlugInDeviceGetPropertyInfo(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                             AudioDevicePropertyID id, UInt32* outSize, Boolean* outWritable)
{
    return SimQuenlinkPlugInDeviceGetPropertyInfo(device, channel, isInput, id, outSize, outWritable);
}

// ioSize goes through as the caller's own pointer: it brings the buffer's size in and can carry
// the size used back out.
ENTRY AudioDriverPlugInDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                         AudioDevicePropertyID id, UInt32* ioSize, void* out)
{
    return SimQuenlinkPlugInDeviceGetProperty(device, channel, isInput, id, ioSize, out);
}

ENTRY AudioDriverPlugInDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp* when, UInt32 channel,
                                         Boolean isInput, AudioDevicePropertyID id, UInt32 size,
                                         const void* data)
{
    return SimQuenlinkPlugInDeviceSetProperty(device, when, channel, isInput, id, size, data);
}

// Streams have no private properties, so the three stream entry points refuse every property id.
// The out parameters stay unwritten, so a caller must check the status before it reads them.
ENTRY AudioDriverPlugInStreamGetPropertyInfo(AudioDeviceID, io_object_t, UInt32, AudioDevicePropertyID,
                                             UInt32*, Boolean*)
{
    return kAudioHardwareUnknownPropertyError;
}

ENTRY AudioDriverPlugInStreamGetProperty(AudioDeviceID, io_object_t, UInt32, AudioDevicePropertyID, UInt32*,
                                         void*)
{
    return kAudioHardwareUnknownPropertyError;
}

// Refused without reading the data, so a set on a stream changes nothing.
ENTRY AudioDriverPlugInStreamSetProperty(AudioDeviceID, io_object_t, const AudioTimeStamp*, UInt32,
                                         AudioDevicePropertyID, UInt32, const void*)
{
    return kAudioHardwareUnknownPropertyError;
}
