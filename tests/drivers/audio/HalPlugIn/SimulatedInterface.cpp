/*
 * Runs the driver's device and box against a simulated FireWire bus on a virtual clock, with the
 * streaming calls stubbed to do nothing. Start builds clock, bus, interface and device in that
 * order and installs the user-side transport last; the destructor unwinds them in reverse.
 * Front-panel input enters through the model behind the interface, whose dynamic type decides
 * whether it travels as a mixer byte stream or as DSP status.
 */
#include "SimulatedInterface.h"

#include "IOKit/IOKitTransport.h"
#include "SimBusRig.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimModels/SimDSPModel.h"
#include "SimModels/SimZelModel.h"
#include "clock/MachineClock.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "device/com_orvo_driver_FWA_BoxDSP.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvan.h"
#include "device/models/com_orvo_driver_FWA_BoxZel3.h"
#include "device/models/com_orvo_driver_FWA_BoxZozovoz2.h"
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
    // Null until Start has added the interface; the methods that use it test for that.
    SimFireWireInterface* iface = nullptr;
    // Set only once the device has started, so the destructor stops only a started one.
    QuietDevice* device = nullptr;
};

struct SimulatedInterface::Running::Impl
{
    MachineClock::AutoAdvance run;
};

SimulatedInterface::Running::Running() : fImpl(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
SimulatedInterface::Running::~Running() = default;

SimulatedInterface::SimulatedInterface() : fImpl(std::make_unique<Impl>()) {}

bool SimulatedInterface::Start(uint32_t boxType)
{
    MachineClock::UseVirtualClock(1'000'000'000);
    // The factory finds the box classes by name: the Zel and these DSP classes are linked in here.
    if (!com_orvo_driver_FWA_BoxZel4::metaClass || !com_orvo_driver_FWA_BoxZozovoz2::metaClass ||
        !com_orvo_driver_FWA_BoxMolvan::metaClass)
        return false;
    fImpl->bus = std::make_unique<SimFireWireBus>();
    if (!fImpl->bus->Controller()->attach(IOService::getResourceService()))
        return false;
    fImpl->iface = fImpl->bus->AddInterface(boxType);
    // Virtual time moves only when told to, so this lets 10 ms pass on the bus before the device
    // starts.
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
    // The transport goes first, so no new user-side call reaches a device that is stopping.
    IOKitSetTransport(nullptr);
    if (fImpl->device)
        simrig::StopDevice(fImpl->device, fImpl->iface);
    // Lets delayed work come due while the bus still exists.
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

void SimulatedInterface::FrontPanelInput(uint32_t bus, uint32_t input, uint8_t volume, uint8_t pan)
{
    SimBoxBehaviour* behaviour = fImpl->iface ? fImpl->iface->Behaviour() : nullptr;
    if (auto* zel = dynamic_cast<SimZelModel*>(behaviour))
    {
        // Select the bus, then the input's volume and pan after those of the inputs before it.
        std::vector<uint8_t> stream = {1, uint8_t(bus)};
        // Pairs carry no input number, only their position. Bus 2, input 1, volume 100, pan 64
        // gives 1,2, 2,0, 2,100, 1,2, 3,0, 3,64.
        for (uint32_t i = 0; i <= input; i++)
            stream.insert(stream.end(), {2, uint8_t(i == input ? volume : 0)});
        stream.insert(stream.end(), {1, uint8_t(bus)});
        for (uint32_t i = 0; i <= input; i++)
            stream.insert(stream.end(), {3, uint8_t(i == input ? pan : 0)});
        zel->SendMixerStream(stream);
    }
    else if (auto* dsp = dynamic_cast<SimDSPModel*>(behaviour))
    {
        // Starts from the current input so that its other settings survive; bus and input must be
        // in range for the model.
        SimDSPModel::Input value = dsp->CurrentMix().buses[bus].inputs[input];
        value.volume = volume;
        value.pan = pan;
        dsp->SetFrontPanelInput(bus, input, value);
        DeliverStatus(true);
    }
    simrig::Settle();
}

void SimulatedInterface::DeliverStatus(bool inputLocked)
{
    // A dynamic_cast of null yields null, so a missing interface and a Zel both end at the return
    // below.
    auto* dsp = dynamic_cast<SimDSPModel*>(fImpl->iface ? fImpl->iface->Behaviour() : nullptr);
    auto* box = dsp ? dynamic_cast<com_orvo_driver_FWA_BoxDSP*>(fImpl->device->GetBox()) : nullptr;
    if (!box || !box->GetProvider())
        return;
    box->GetProvider()->SetLockedUp(inputLocked); // the clock lock the stream would report
    uint8_t q[4];
    // Empties the queue; entries whose first byte is 0 to 7 are taken but not passed on, so 7 is
    // dropped and 8 reaches the box.
    while (dsp->TakeStatus(q))
        if (q[0] > 7)
            box->UpdateDSPStatus(q);
    box->GetProvider()->SetLockedUp(true);
}

void SimulatedInterface::Settle()
{
    simrig::Settle();
}
