#pragma once
// The sound-system calls a device link makes on its device (properties, property listeners and the
// physical format of its streams), behind one small interface so that a link can be driven without
// a sound system: the platform's own functions in the console, a stand-in in tests that need a
// device with given answers. Every call answers the sound system's status unchanged.
#include "CoreAudio/AudioHardware.h"

class LinkSoundSystem
{
public:
    virtual ~LinkSoundSystem() = default;
    virtual OSStatus GetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                 AudioDevicePropertyID id, UInt32* size, void* data) = 0;
    // Takes effect at once (no time stamp).
    virtual OSStatus SetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                 AudioDevicePropertyID id, UInt32 size, const void* data) = 0;
    virtual OSStatus AddListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                 AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc,
                                 void* data) = 0;
    virtual OSStatus RemoveListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                    AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc) = 0;
    virtual OSStatus StreamGetProperty(AudioStreamID stream, UInt32 channel, AudioDevicePropertyID id,
                                       UInt32* size, void* data) = 0;

    // The process's sound system.
    static LinkSoundSystem& Platform();
};

// A four-character property code as the sound system numbers it.
constexpr AudioDevicePropertyID PropertyCode(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}
