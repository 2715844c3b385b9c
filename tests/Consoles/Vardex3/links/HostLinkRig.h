#pragma once
// What the links' tests against the driver host program share: the device property through which
// the driver plug-in hands out its interface object and the version that asks for it, and the
// values' hold-off clock, which a test moves past the hold-off itself, and a fixture of the sound
// system with the driver host that runs the values on that clock.
#include "CoreAudio/AudioHardware.h"
#include "SoundSystemFixture.h"
#include "model/ValueTimer.h"

#include <cstdint>

constexpr AudioDevicePropertyID kInterfaceProperty = 0x4D617069; // 'Mapi'
constexpr uint32_t kInProcessVersion = 10;

inline double gHoldOffNow = 1000.0;
inline double HoldOffNow()
{
    return gHoldOffNow;
}

class LinksOnHost : public SoundSystemWithHost
{
protected:
    void SetUp() override
    {
        SoundSystemWithHost::SetUp();
        ValueTimer::SetClock(&HoldOffNow);
    }
    void TearDown() override
    {
        ValueTimer::SetClock(nullptr);
        SoundSystemWithHost::TearDown();
    }
};
