/*
 * Finds streaming units by walking the service plane down from the registry root, and does one of
 * two jobs with them. One registers every match and counts them; the other takes the first match
 * and has its controller handle a write that appears to come from that unit's node. Both pass a
 * lambda to the same depth-first walk, which runs it before returning.
 */
#include "StreamingUnits.h"

#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireUnit.h"
#include "iocore/IORegistryEntry.h"
#include "libkern/OSContainers.h"

namespace
{
// Calls each streaming unit under entry.
void Walk(IORegistryEntry* entry, int depth, const std::function<void(IOFireWireUnit*)>& each)
{
    // Also catches a child that is not a registry entry, for which the cast below gives null. The
    // root is depth 0.
    if (!entry || depth > 8)
        return;
    if (auto* unit = OSDynamicCast(IOFireWireUnit, entry))
    {
        auto* version = OSDynamicCast(OSNumber, unit->getProperty("Unit_SW_Version"));
        if (version && (version->unsigned32BitValue() == 0x13 || version->unsigned32BitValue() == 0x23))
            each(unit);
    }
    OSIterator* children = entry->getChildIterator(gIOServicePlane);
    if (!children)
        return;
    while (OSObject* child = children->getNextObject())
        Walk(OSDynamicCast(IORegistryEntry, child), depth + 1, each);
    children->release();
}
} // namespace

int fwisoctest::RegisterStreamingUnits()
{
    int found = 0;
    Walk(IORegistryEntry::getRegistryRoot(), 0,
         [&](IOFireWireUnit* unit)
         {
             unit->registerService();
             ++found;
         });
    return found;
}

bool fwisoctest::WriteFromInterface(uint16_t addressHi, uint32_t addressLo, const std::vector<uint8_t>& bytes,
                                    std::function<void(uint32_t rcode)> done)
{
    IOFireWireUnit* unit = nullptr;
    // The walk cannot stop early, so the lambda keeps the first unit and ignores later ones.
    Walk(IORegistryEntry::getRegistryRoot(), 0, [&](IOFireWireUnit* u) { unit = unit ? unit : u; });
    if (!unit || !unit->getController())
        return false;
    UInt32 generation = 0;
    UInt16 node = 0;
    unit->getNodeIDGeneration(generation, node);
    // The lambda holds its own copy of done, which therefore outlives this call.
    unit->getController()->HandleIncomingWrite(
        node, kFWSpeed400MBit, FWAddress(addressHi, addressLo, unit->getController()->getLocalNodeID()),
        bytes.data(), static_cast<UInt32>(bytes.size()), [done](UInt32 rcode) { done(rcode); });
    return true;
}
