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

// The device of a name (any case): "zel3", "zel4"; null when there is none.
const DriverHostVideoDevice* DriverHostFindVideoDevice(const std::string& name);
// The names, separated by ", ".
std::string DriverHostVideoDeviceList();
