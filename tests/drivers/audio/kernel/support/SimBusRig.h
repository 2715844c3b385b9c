// Set-up and tear-down shared by the driver tests that run on the simulated FireWire bus, under
// the virtual clock: an interface on a settled bus with the FireWire provider for its unit, or a
// device started on it as the registry would; and the order things go away in at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "support/TestHelpers.h"

class SimFireWireBus;
class SimFireWireInterface;
class com_orvo_driver_FWA_Box;
class com_orvo_driver_FWA_Device;
class com_orvo_driver_FWA_FWProvider;

namespace simrig
{
using testsupport::kMs;

// Lets the bus settle after the interface's bus reset (10 ms) and makes the FireWire provider for
// the interface's unit with its host side set up; nullptr when either step fails.
com_orvo_driver_FWA_FWProvider* AttachProvider(SimFireWireInterface* iface);

// Releases the box, stops and releases the provider, then releases the device (any of them may be
// null), and ends the bus.
void ReleaseBoxRig(com_orvo_driver_FWA_Box* box, com_orvo_driver_FWA_FWProvider* provider,
                   com_orvo_driver_FWA_Device* device, std::unique_ptr<SimFireWireBus>& bus);

// Initialises, probes, attaches and starts the device on the interface's unit (matching's part)
// while time moves. A device that does not start is detached and released and
// false returned.
bool StartDevice(com_orvo_driver_FWA_Device* device, SimFireWireInterface* iface);

// Stops and detaches a started device while time moves (running afterStop in between), and
// releases it.
void StopDevice(com_orvo_driver_FWA_Device* device, SimFireWireInterface* iface,
                const std::function<void()>& afterStop = {});

// Runs the pending work until the clock is quiet, the clock on for ns more (5 ms unless given),
// and again until quiet.
void Settle(uint64_t ns = 5 * kMs);

// Lets the bus wind down (1 s), removes it and returns to the real clock.
void EndBus(std::unique_ptr<SimFireWireBus>& bus);
} // namespace simrig
