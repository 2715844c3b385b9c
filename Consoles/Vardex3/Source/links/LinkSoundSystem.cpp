/*
 * Forwards each property, listener and stream call to the Core Audio function of the same purpose
 * and hands its status back, so callers must check it themselves. The forwarding object holds no
 * state, and Platform() gives out the one instance.
 */
#include "links/LinkSoundSystem.h"

namespace
{
class PlatformSoundSystem final : public LinkSoundSystem
{
public:
    OSStatus GetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                         UInt32* size, void* data) override
    {
        return AudioDeviceGetProperty(device, channel, isInput, id, size, data);
    }
    OSStatus SetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                         UInt32 size, const void* data) override
    {
        // The null is the time stamp, an argument the matching get call does not have.
        return AudioDeviceSetProperty(device, nullptr, channel, isInput, id, size, data);
    }
    OSStatus AddListener(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                         AudioDevicePropertyListenerProc proc, void* data) override
    {
        return AudioDeviceAddPropertyListener(device, channel, isInput, id, proc, data);
    }
    OSStatus RemoveListener(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                            AudioDevicePropertyListenerProc proc) override
    {
        return AudioDeviceRemovePropertyListener(device, channel, isInput, id, proc);
    }
    OSStatus StreamGetProperty(AudioStreamID stream, UInt32 channel, AudioDevicePropertyID id, UInt32* size,
                               void* data) override
    {
        return AudioStreamGetProperty(stream, channel, id, size, data);
    }
};
} // namespace

LinkSoundSystem& LinkSoundSystem::Platform()
{
    // Built on the first call, once even if threads race to it, and kept until the program ends,
    // so links may hold the reference.
    static PlatformSoundSystem system;
    return system;
}
