/*
 * Finds FireWire video models in a fixed table by name, in any case, and lists the names for
 * messages.
 */
#include "driverhost/DriverHostVideo.h"

#include <cstring>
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

const DriverHostVideoDevice* DriverHostFindVideoDevice(const std::string& name, bool* fresh)
{
    const char* kFresh = ":fresh";
    const size_t suffix = std::strlen(kFresh);
    // The strict comparison keeps the pointer arithmetic inside the string and rejects a bare
    // ":fresh". "ZEL3:Fresh" has 10 characters; dropping 6 leaves "ZEL3", which matches zel3.
    const bool isFresh = name.size() > suffix && strcasecmp(name.c_str() + name.size() - suffix, kFresh) == 0;
    const std::string model = isFresh ? name.substr(0, name.size() - suffix) : name;
    for (const DriverHostVideoDevice& d : kVideoDevices)
        if (strcasecmp(d.name, model.c_str()) == 0)
        {
            // Written only on a match; an unknown name leaves the caller's flag untouched.
            if (fresh)
                *fresh = isFresh;
            return &d;
        }
    return nullptr;
}

std::string DriverHostVideoDeviceList()
{
    std::string list;
    for (const DriverHostVideoDevice& d : kVideoDevices)
        list += (list.empty() ? "" : ", ") + std::string(d.name);
    return list;
}
