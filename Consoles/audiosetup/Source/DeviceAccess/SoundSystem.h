// The calls the device access layer makes to the sound system and to the driver plug-in's bundle,
// gathered in one table so that a test can answer them itself. By default they are the platform's.
#pragma once

#include "CoreAudio/AudioHardware.h"

struct SoundSystemCalls
{
    OSStatus (*hardwareGetPropertyInfo)(AudioHardwarePropertyID, UInt32* size, Boolean* writable);
    OSStatus (*hardwareGetProperty)(AudioHardwarePropertyID, UInt32* size, void* data);
    OSStatus (*hardwareSetProperty)(AudioHardwarePropertyID, UInt32 size, const void* data);
    OSStatus (*hardwareAddPropertyListener)(AudioHardwarePropertyID, AudioHardwarePropertyListenerProc,
                                            void* client);
    OSStatus (*hardwareRemovePropertyListener)(AudioHardwarePropertyID, AudioHardwarePropertyListenerProc);
    OSStatus (*deviceGetPropertyInfo)(AudioDeviceID, UInt32 channel, Boolean isInput, AudioDevicePropertyID,
                                      UInt32* size, Boolean* writable);
    OSStatus (*deviceGetProperty)(AudioDeviceID, UInt32 channel, Boolean isInput, AudioDevicePropertyID,
                                  UInt32* size, void* data);
    OSStatus (*deviceSetProperty)(AudioDeviceID, const AudioTimeStamp* when, UInt32 channel, Boolean isInput,
                                  AudioDevicePropertyID, UInt32 size, const void* data);
    OSStatus (*deviceAddPropertyListener)(AudioDeviceID, UInt32 channel, Boolean isInput,
                                          AudioDevicePropertyID, AudioDevicePropertyListenerProc,
                                          void* client);
    OSStatus (*deviceRemovePropertyListener)(AudioDeviceID, UInt32 channel, Boolean isInput,
                                             AudioDevicePropertyID, AudioDevicePropertyListenerProc);
    OSStatus (*streamGetProperty)(AudioStreamID, UInt32 channel, AudioDevicePropertyID, UInt32* size,
                                  void* data);

    // The driver plug-in's bundle at a path: a handle (null when there is none), its loading (the
    // result is not examined), a data symbol's address (null when missing) and its release.
    void* (*createBundle)(const char* path);
    void (*loadBundleExecutable)(void* bundle);
    void* (*bundleDataPointer)(void* bundle, const char* symbol);
    void (*releaseBundle)(void* bundle);

    // The packed version number of the bundle with that identifier; false when there is none.
    bool (*bundleVersionForIdentifier)(const char* identifier, UInt32* version);
};

// The calls in force.
const SoundSystemCalls& SoundSystem();
// Replaces them (null: the platform's again); returns the previous table.
const SoundSystemCalls* SetSoundSystem(const SoundSystemCalls* calls);
// The platform's calls.
const SoundSystemCalls& PlatformSoundSystem();

// A four-character code.
constexpr UInt32 Code4(const char (&c)[5])
{
    return (UInt32(UInt8(c[0])) << 24) | (UInt32(UInt8(c[1])) << 16) | (UInt32(UInt8(c[2])) << 8) |
           UInt32(UInt8(c[3]));
}
