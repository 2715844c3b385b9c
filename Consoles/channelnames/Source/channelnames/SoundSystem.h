#pragma once
// The sound-system calls of the channel-names application, through one table so that tests can
// answer them themselves. The table starts with the sound system's own calls.
#include "CoreAudio/AudioHardware.h"

struct ChannelNamesSoundSystem
{
    OSStatus (*hardwareGetPropertyInfo)(AudioHardwarePropertyID, UInt32*, Boolean*);
    OSStatus (*hardwareGetProperty)(AudioHardwarePropertyID, UInt32*, void*);
    OSStatus (*hardwareSetProperty)(AudioHardwarePropertyID, UInt32, const void*);
    OSStatus (*hardwareAddPropertyListener)(AudioHardwarePropertyID, AudioHardwarePropertyListenerProc,
                                            void*);
    OSStatus (*hardwareRemovePropertyListener)(AudioHardwarePropertyID, AudioHardwarePropertyListenerProc);
    OSStatus (*deviceGetPropertyInfo)(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, UInt32*,
                                      Boolean*);
    OSStatus (*deviceGetProperty)(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, UInt32*, void*);
    OSStatus (*deviceSetProperty)(AudioDeviceID, const AudioTimeStamp*, UInt32, Boolean,
                                  AudioDevicePropertyID, UInt32, const void*);
    OSStatus (*deviceAddPropertyListener)(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID,
                                          AudioDevicePropertyListenerProc, void*);
    OSStatus (*deviceRemovePropertyListener)(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID,
                                             AudioDevicePropertyListenerProc);
};

// The table in use; tests replace its entries and put the real ones back with
// ResetChannelNamesSoundSystem.
ChannelNamesSoundSystem& ChannelNamesSound();
void ResetChannelNamesSoundSystem();
