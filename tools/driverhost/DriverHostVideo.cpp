#include "driverhost/DriverHostVideo.h"

#include <strings.h>

namespace
{
struct VideoDevice
{
    const char* name;
    SimVideoConfig::Kind kind;
    uint32_t model;
};
// The unit's "Unit_SW_Version". The PCI video cards are the simulated cards with their own driver
// here (--interface Lumac, OQL-SDI, ...), not scripted ones.
const VideoDevice kVideoDevices[] = {
    {"zel3", SimVideoConfig::Kind::kFireWire, 20},
    {"zel4", SimVideoConfig::Kind::kFireWire, 36},
};
} // namespace

bool DriverHostVideoProfile(const std::string& name, SimVideoConfig::Profile& profile)
{
    for (const VideoDevice& d : kVideoDevices)
    {
        if (strcasecmp(d.name, name.c_str()) != 0)
            continue;
        profile = SimVideoConfig::Profile();
        profile.kind = d.kind;
        profile.model = d.model;
        return true;
    }
    return false;
}

std::string DriverHostVideoDeviceList()
{
    std::string list;
    for (const VideoDevice& d : kVideoDevices)
        list += (list.empty() ? "" : ", ") + std::string(d.name);
    return list;
}

bool DriverHostPlugVideoDevices(const std::vector<std::string>& names,
                                std::vector<std::unique_ptr<SimVideoConfig::Device>>& devices,
                                void (*log)(const std::string&), std::string& error)
{
    for (const std::string& name : names)
    {
        SimVideoConfig::Profile profile;
        if (!DriverHostVideoProfile(name, profile))
        {
            error = "unknown video device " + name + " (the devices are " + DriverHostVideoDeviceList() + ")";
            return false;
        }
        std::unique_ptr<SimVideoConfig::Device> device = SimVideoConfig::Device::Plug(profile);
        if (!device)
        {
            error = "video device " + name + " could not be published";
            return false;
        }
        log("video device " + name + ": " +
            (profile.kind == SimVideoConfig::Kind::kPCI ? SimVideoConfig::kPCIServiceClass
                                                        : SimVideoConfig::kFireWireServiceClass) +
            " published");
        devices.push_back(std::move(device));
    }
    return true;
}
