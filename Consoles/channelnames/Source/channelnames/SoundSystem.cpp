/*
 * Holds one writable table of audio hardware calls, filled at start with the CoreAudio functions
 * and handed out by reference, so a replaced entry takes effect for callers that go through it.
 */
#include "channelnames/SoundSystem.h"

namespace
{
constexpr ChannelNamesSoundSystem kReal{AudioHardwareGetPropertyInfo,
                                        AudioHardwareGetProperty,
                                        AudioHardwareSetProperty,
                                        AudioHardwareAddPropertyListener,
                                        AudioHardwareRemovePropertyListener,
                                        AudioDeviceGetPropertyInfo,
                                        AudioDeviceGetProperty,
                                        AudioDeviceSetProperty,
                                        AudioDeviceAddPropertyListener,
                                        AudioDeviceRemovePropertyListener};
ChannelNamesSoundSystem gCalls = kReal;
} // namespace

ChannelNamesSoundSystem& ChannelNamesSound()
{
    return gCalls;
}

void ResetChannelNamesSoundSystem()
{
    // Copies into the same object, so references handed out earlier stay valid.
    gCalls = kReal;
}
