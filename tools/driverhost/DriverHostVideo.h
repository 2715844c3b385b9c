// The scripted video devices the driver host can publish beside its interfaces ("--video-device"):
// a PCI video card or a FireWire video interface behind its driver's 'cnfg' service.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SimVideoConfig/SimVideoConfig.h"

// The device of a name (any case): "lumac", "oql-sdi", "zel3", "zel4"; false when there is none.
bool DriverHostVideoProfile(const std::string& name, SimVideoConfig::Profile& profile);
// The names, separated by ", ".
std::string DriverHostVideoDeviceList();
// Publishes the named devices in order; null entries are not returned: false (with the reason)
// when one cannot be published.
bool DriverHostPlugVideoDevices(const std::vector<std::string>& names,
                                std::vector<std::unique_ptr<SimVideoConfig::Device>>& devices,
                                void (*log)(const std::string&), std::string& error);
