/*
 * Carries the device property and listener calls through to Core Audio without converting, caching
 * or checking anything. ProgramSoundSystem() is the only way to reach the forwarding class, which
 * is local to this source.
 */
#include "links/LinkSoundSystemCalls.h"

namespace
{
class PlatformSoundSystem final : public LinkSoundSystemCalls
{
public:
    OSStatus AddListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                         AudioDevicePropertyID property, AudioDevicePropertyListenerProc proc,
                         void* data) override
    {
        return AudioDeviceAddPropertyListener(device, channel, isInput, property, proc, data);
    }
    OSStatus RemoveListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                            AudioDevicePropertyID property, AudioDevicePropertyListenerProc proc) override
    {
        // The registration is named by device, channel, direction, property and proc; the data
        // pointer given when adding plays no part.
        return AudioDeviceRemovePropertyListener(device, channel, isInput, property, proc);
    }
    OSStatus GetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                         AudioDevicePropertyID property, UInt32* size, void* data) override
    {
        return AudioDeviceGetProperty(device, channel, isInput, property, size, data);
    }
    OSStatus SetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                         AudioDevicePropertyID property, UInt32 size, const void* data) override
    {
        return AudioDeviceSetProperty(device, nullptr, channel, isInput, property, size, data);
    }
};
} // namespace

LinkSoundSystemCalls& ProgramSoundSystem()
{
    // A function-local static, so it exists before the first caller uses it, even during static
    // initialisation.
    static PlatformSoundSystem system;
    return system;
}
