#include "driverhost/DriverHostVideo.h"

#include <strings.h>

namespace
{
// The PCI video cards are the simulated cards with their own driver here (--interface Lumac,
// OQL-SDI, ...).
const DriverHostVideoDevice kVideoDevices[] = {
    {"zel3", false, 17},
    {"zel4", true, 33},
};
} // namespace

const DriverHostVideoDevice* DriverHostFindVideoDevice(const std::string& name)
{
    for (const DriverHostVideoDevice& d : kVideoDevices)
        if (strcasecmp(d.name, name.c_str()) == 0)
            return &d;
    return nullptr;
}

std::string DriverHostVideoDeviceList()
{
    std::string list;
    for (const DriverHostVideoDevice& d : kVideoDevices)
        list += (list.empty() ? "" : ", ") + std::string(d.name);
    return list;
}
