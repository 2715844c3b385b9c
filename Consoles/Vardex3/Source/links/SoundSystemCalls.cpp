/*
 * Fills one shared, constant table with the platform's audio functions, in the member order the
 * struct declares.
 */
#include "links/SoundSystemCalls.h"

SoundSystemCalls const& SoundSystemCalls::Platform()
{
    static const SoundSystemCalls calls{&AudioDeviceGetProperty, &AudioDeviceSetProperty,
                                        &AudioDeviceAddPropertyListener, &AudioDeviceRemovePropertyListener,
                                        &AudioStreamGetProperty};
    return calls;
}
