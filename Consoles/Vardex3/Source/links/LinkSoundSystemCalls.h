#pragma once
// The sound-system calls a device link makes on its device (properties and property listeners),
// behind one small interface so that a link can be driven without a sound system. Every call
// answers the sound system's status unchanged.
#include "CoreAudio/AudioHardware.h"

class LinkSoundSystemCalls
{
public:
    virtual ~LinkSoundSystemCalls() = default;
    virtual OSStatus AddListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                 AudioDevicePropertyID property, AudioDevicePropertyListenerProc proc,
                                 void* data) = 0;
    virtual OSStatus RemoveListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                    AudioDevicePropertyID property, AudioDevicePropertyListenerProc proc) = 0;
    virtual OSStatus GetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                 AudioDevicePropertyID property, UInt32* size, void* data) = 0;
    virtual OSStatus SetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                 AudioDevicePropertyID property, UInt32 size, const void* data) = 0;
};

// The program's own sound system (the platform's device calls).
LinkSoundSystemCalls& ProgramSoundSystem();
