// Kernel-side help for the engine's tests: the interface's streaming unit, which the driver's
// harness leaves unregistered, is registered so that the user side finds it; and the interface's
// node writes to a host address as it does at a vertical sync. Standard types only: shared by
// kernel-side and user-side test files.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace fwisoctest
{
// Registers every FireWire unit under the registry root whose software version is a streaming
// unit's (0x13, 0x23); answers how many.
int RegisterStreamingUnits();
// A write from the streaming unit's node to the host address; done hears the response code on
// the controller's work loop. False when there is no such unit.
bool WriteFromInterface(uint16_t addressHi, uint32_t addressLo, const std::vector<uint8_t>& bytes,
                        std::function<void(uint32_t rcode)> done);
} // namespace fwisoctest
