#pragma once
// What the links' tests against the driver host program share: the device property through which
// the driver plug-in hands out its interface object and the version that asks for it, and the
// values' hold-off clock, which a test moves past the hold-off itself.
#include "CoreAudio/AudioHardware.h"

#include <cstdint>

constexpr AudioDevicePropertyID kInterfaceProperty = 0x4D617069; // 'Mapi'
constexpr uint32_t kInProcessVersion = 10;

inline double gHoldOffNow = 1000.0;
inline double HoldOffNow()
{
    return gHoldOffNow;
}
