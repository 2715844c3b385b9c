// The FireWire video interfaces the driver host can plug beside its interfaces ("--video-device"):
// the video side of a Zel3 or Zel4 as a node of the simulated FireWire bus, whose configuration
// unit the built-in video configuration driver takes (DriverHostSimulation::PlugVideo). Standard
// types only: tests of the user side include this.
#pragma once

#include <cstdint>
#include <string>

struct DriverHostVideoDevice
{
    const char* name;
    bool zel4;
    uint32_t audioBoxType; // the audio interface of the same box, whose GUID the video node shares
};

// The device of a name (any case): "zel3", "zel4"; null when there is none. A name may end in
// ":fresh": the interface comes as from the factory (the video library sets it up on first use,
// for playback only); without it, as a user who captured with it before left it (set up, playback
// only off).
const DriverHostVideoDevice* DriverHostFindVideoDevice(const std::string& name, bool* fresh = nullptr);
// The names, separated by ", ".
std::string DriverHostVideoDeviceList();
