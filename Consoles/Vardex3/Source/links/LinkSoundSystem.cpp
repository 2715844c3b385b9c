#include "links/LinkSoundSystem.h"

LinkSoundSystem const& LinkSoundSystem::Platform()
{
    static const LinkSoundSystem calls{&AudioDeviceGetProperty, &AudioDeviceSetProperty,
                                       &AudioDeviceAddPropertyListener, &AudioDeviceRemovePropertyListener,
                                       &AudioStreamGetProperty};
    return calls;
}
