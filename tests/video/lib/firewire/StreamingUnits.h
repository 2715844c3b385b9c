// Kernel-side help for the engine's tests: the interface's streaming unit, which the driver's
// harness leaves unregistered, is registered so that the user side finds it. Standard types only:
// shared by kernel-side and user-side test files.
#pragma once

namespace fwisoctest
{
// Registers every FireWire unit under the registry root whose software version is a streaming
// unit's (0x13, 0x23); answers how many.
int RegisterStreamingUnits();
} // namespace fwisoctest
