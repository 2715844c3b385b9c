/*
 * Brings driver objects up and down on a simulated FireWire bus while the test controls time.
 * AttachProvider pairs with ReleaseBoxRig for tests that need no started device, and StartDevice
 * pairs with StopDevice for those that do. Settle lets queued work finish in between. EndBus comes
 * last, because it destroys the bus that the interfaces and units belong to.
 */
#include "SimBusRig.h"

#include <gtest/gtest.h>

#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"

namespace simrig
{
com_orvo_driver_FWA_FWProvider* AttachProvider(SimFireWireInterface* iface)
{
    MachineClock::Advance(10 * kMs);
    auto* provider = OSDynamicCast(com_orvo_driver_FWA_FWProvider,
                                   com_orvo_driver_FWA_Provider::provider(iface->Unit(), nullptr));
    // A null provider skips this branch and is returned as it is. One whose set-up fails is
    // stopped before its reference is dropped.
    if (provider && !provider->InitHardware())
    {
        provider->Stop();
        provider->release();
        return nullptr;
    }
    return provider;
}

void ReleaseBoxRig(com_orvo_driver_FWA_Box* box, com_orvo_driver_FWA_FWProvider* provider,
                   com_orvo_driver_FWA_Device* device, std::unique_ptr<SimFireWireBus>& bus)
{
    if (box)
        box->release();
    if (provider)
    {
        provider->Stop();
        provider->release();
    }
    if (device)
        device->release();
    EndBus(bus);
}

bool StartDevice(com_orvo_driver_FWA_Device* device, SimFireWireInterface* iface)
{
    EXPECT_TRUE(device->init(nullptr));
    SInt32 score = 0;
    EXPECT_EQ(device->probe(iface->Unit(), &score), device);
    bool started = false;
    {
        // The guard lives only for this block, so time no longer advances by itself when a failed
        // start is cleaned up.
        MachineClock::AutoAdvance run;
        device->attach(iface->Unit());
        started = device->start(iface->Unit());
    }
    if (!started)
    {
        device->detach(iface->Unit());
        device->release();
    }
    return started;
}

void StopDevice(com_orvo_driver_FWA_Device* device, SimFireWireInterface* iface,
                const std::function<void()>& afterStop)
{
    IOFireWireUnit* unit = iface->Unit();
    {
        MachineClock::AutoAdvance run;
        device->stop(unit);
        if (afterStop)
            afterStop();
        device->detach(unit);
    }
    device->release();
}

void Settle(uint64_t ns)
{
    MachineClock::AutoAdvance run;
    MachineClock::WaitUntilQuiet();
    // Moving the clock can make timers due, and their work needs the second wait.
    MachineClock::Advance(ns);
    MachineClock::WaitUntilQuiet();
}

void EndBus(std::unique_ptr<SimFireWireBus>& bus)
{
    MachineClock::Advance(1000 * kMs);
    // The bus goes while the clock is still virtual, since it ran on that time.
    bus.reset();
    MachineClock::UseRealClock();
}
} // namespace simrig
