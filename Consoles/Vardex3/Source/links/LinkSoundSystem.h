#pragma once
// The sound-system device calls the links make, as one table: the platform's own functions in the
// console, a stand-in in tests that need a device with given answers.
#include "CoreAudio/AudioHardware.h"

struct LinkSoundSystem
{
    OSStatus (*getProperty)(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                            UInt32* size, void* data);
    OSStatus (*setProperty)(AudioDeviceID device, const AudioTimeStamp* when, UInt32 channel, Boolean isInput,
                            AudioDevicePropertyID id, UInt32 size, const void* data);
    OSStatus (*addListener)(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                            AudioDevicePropertyListenerProc proc, void* data);
    OSStatus (*removeListener)(AudioDeviceID device, UInt32 channel, Boolean isInput,
                               AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc);
    OSStatus (*streamGetProperty)(AudioStreamID stream, UInt32 channel, AudioDevicePropertyID id,
                                  UInt32* size, void* data);

    // The process's sound system.
    static LinkSoundSystem const& Platform();
};

// A four-character property code as the sound system numbers it.
constexpr AudioDevicePropertyID PropertyCode(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}
