#include "SimulatedInterface.h"

#include "IOKit/IOKitTransport.h"
#include "SimBusRig.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxZel3.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "firewire/IOFireWireController.h"

namespace
{
using testsupport::kMs;

// Streaming is stood in for: what these tests send needs no isochronous traffic.
class QuietDevice : public com_orvo_driver_FWA_Device
{
public:
    IOReturn StartIsocAndWait() override { return kIOReturnSuccess; }
    void StopIsoc() override {}
    void StopAudioEngine() override {}
};
} // namespace

struct SimulatedInterface::Impl
{
    std::unique_ptr<SimFireWireBus> bus;
    SimFireWireInterface* iface = nullptr;
    QuietDevice* device = nullptr;
};

struct SimulatedInterface::Running::Impl
{
    MachineClock::AutoAdvance run;
};

SimulatedInterface::Running::Running() : fImpl(std::make_unique<Impl>()) {}
SimulatedInterface::Running::~Running() = default;

SimulatedInterface::SimulatedInterface() : fImpl(std::make_unique<Impl>()) {}

bool SimulatedInterface::Start(uint32_t boxType)
{
    MachineClock::UseVirtualClock(1'000'000'000);
    // The factory finds the box classes by name: the Zel classes are linked in here.
    if (!com_orvo_driver_FWA_BoxZel4::metaClass)
        return false;
    fImpl->bus = std::make_unique<SimFireWireBus>();
    if (!fImpl->bus->Controller()->attach(IOService::getResourceService()))
        return false;
    fImpl->iface = fImpl->bus->AddInterface(boxType);
    MachineClock::Advance(10 * kMs);
    auto* device = new QuietDevice;
    if (!simrig::StartDevice(device, fImpl->iface))
        return false;
    fImpl->device = device;
    simrig::Settle();
    IOKitSetTransport(IOKitCreateInProcessTransport());
    return true;
}

SimulatedInterface::~SimulatedInterface()
{
    IOKitSetTransport(nullptr);
    if (fImpl->device)
        simrig::StopDevice(fImpl->device, fImpl->iface);
    MachineClock::Advance(1000 * kMs);
    if (fImpl->bus)
        fImpl->bus->Controller()->detach(IOService::getResourceService());
    fImpl->bus.reset();
    MachineClock::UseRealClock();
}

std::vector<uint32_t> SimulatedInterface::WritesTo(uint32_t address) const
{
    return fImpl->iface ? fImpl->iface->WritesTo(address) : std::vector<uint32_t>{};
}

void SimulatedInterface::Settle()
{
    simrig::Settle();
}
