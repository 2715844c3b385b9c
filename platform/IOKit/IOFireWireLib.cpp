#include "IOKit/IOFireWireLib.h"

#include <atomic>

namespace
{
std::atomic<IOFireWireLibDeviceMaker> gDeviceMaker{nullptr};
} // namespace

void IOFireWireLibSetDeviceMaker(IOFireWireLibDeviceMaker maker)
{
    gDeviceMaker.store(maker);
}

IOReturn IOFireWireLibCreateDeviceInterface(io_service_t unit, IOFireWireLibDeviceRef* device)
{
    if (!device)
        return kIOReturnBadArgument;
    *device = nullptr;
    const IOFireWireLibDeviceMaker maker = gDeviceMaker.load();
    if (!maker)
        return kIOReturnUnsupported;
    const IOReturn result = maker(unit, device);
    if (result != kIOReturnSuccess)
        *device = nullptr;
    else if (!*device)
        return kIOReturnNoMemory;
    return result;
}
