#include "StreamingUnits.h"

#include "firewire/IOFireWireUnit.h"
#include "iocore/IORegistryEntry.h"
#include "libkern/OSContainers.h"

namespace
{
int Walk(IORegistryEntry* entry, int depth)
{
    if (!entry || depth > 8)
        return 0;
    int found = 0;
    if (auto* unit = OSDynamicCast(IOFireWireUnit, entry))
    {
        auto* version = OSDynamicCast(OSNumber, unit->getProperty("Unit_SW_Version"));
        if (version && (version->unsigned32BitValue() == 0x13 || version->unsigned32BitValue() == 0x23))
        {
            unit->registerService();
            ++found;
        }
    }
    OSIterator* children = entry->getChildIterator(gIOServicePlane);
    if (!children)
        return found;
    while (OSObject* child = children->getNextObject())
        found += Walk(OSDynamicCast(IORegistryEntry, child), depth + 1);
    children->release();
    return found;
}
} // namespace

int fwisoctest::RegisterStreamingUnits()
{
    return Walk(IORegistryEntry::getRegistryRoot(), 0);
}
