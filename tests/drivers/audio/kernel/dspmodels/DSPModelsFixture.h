// A DSP-mixer model started end to end: the real device and engine on a simulated interface of the
// model's box type, the box made by the factory. Streaming itself is not started.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskoHD.h"
#include "device/com_orvo_driver_FWA_BoxDSP.h"
#include "device/models/com_orvo_driver_FWA_BoxDravo.h"
#include "device/models/com_orvo_driver_FWA_BoxGlendoHybrid.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvan.h"
#include "device/models/com_orvo_driver_FWA_BoxPexar.h"
#include "device/models/com_orvo_driver_FWA_BoxZozovoz2.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "libkern/OSContainers.h"
#include "SimModels/SimDSPModels.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "support/TestHelpers.h"

// The models are found by class name: these references keep them in the test program.
inline const OSMetaClass* const kDSPModelClasses[] = {
    &com_orvo_driver_FWA_BoxZozovoz2FW::gMetaClass,   &com_orvo_driver_FWA_BoxZozovoz2USB::gMetaClass,
    &com_orvo_driver_FWA_BoxBriskoHD::gMetaClass,     &com_orvo_driver_FWA_BoxMolvan::gMetaClass,
    &com_orvo_driver_FWA_BoxPexar::gMetaClass,        &com_orvo_driver_FWA_BoxDravo::gMetaClass,
    &com_orvo_driver_FWA_BoxGlendoHybrid::gMetaClass, &com_orvo_driver_FWA_BoxFennoHybrid::gMetaClass,
};

constexpr auto kIn = kIOAudioStreamDirectionInput;
constexpr auto kOut = kIOAudioStreamDirectionOutput;

// Counts the factory resets that reach the device and still runs the base handler, so a test sees
// the real reset as well as its number.
class DSPModelDevice : public com_orvo_driver_FWA_Device
{
public:
    void DeviceHandleFactoryReset() override
    {
        fFactoryResets++;
        com_orvo_driver_FWA_Device::DeviceHandleFactoryReset();
    }
    int fFactoryResets = 0;
};

class DSPModelsFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The virtual clock is in place before the bus is made, so the bus and what is later
        // plugged into it run on simulated time from the start.
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
    }
    void TearDown() override
    {
        // fDevice is null when Start failed or when a test has stopped the device itself, so a
        // device is not stopped twice. Stopping still needs fIface, so it comes before the bus is
        // ended.
        if (fDevice)
            simrig::StopDevice(fDevice, fIface);
        simrig::EndBus(fBus);
    }
    // Plugs the interface (its registers set by prepare before the driver sees it) and starts
    // the device.
    com_orvo_driver_FWA_BoxDSP* Start(UInt32 boxType,
                                      const std::function<void(SimFireWireInterface&)>& prepare = {})
    {
        for (const OSMetaClass* model : kDSPModelClasses)
            EXPECT_NE(model, nullptr);
        // Each call replaces fIface. A test that starts a second model must first stop the running
        // device and clear fDevice, or the interface pointer needed to stop the first one is lost.
        fIface = fBus->AddInterface(boxType);
        if (prepare)
            prepare(*fIface);
        MachineClock::Advance(10 * testsupport::kMs);
        auto* device = new DSPModelDevice;
        // A failed start leaves fDevice unset, so TearDown skips it, and the caller gets null to
        // assert on.
        if (!simrig::StartDevice(device, fIface))
            return nullptr;
        fDevice = device;
        simrig::Settle();
        return Box();
    }
    com_orvo_driver_FWA_BoxDSP* Box() const
    {
        // The result is null without a device and also when the box is not a DSP model, so one
        // null check in a test covers both.
        return fDevice ? OSDynamicCast(com_orvo_driver_FWA_BoxDSP, fDevice->GetBox()) : nullptr;
    }
    SimDSPModelBox* Sim() const { return dynamic_cast<SimDSPModelBox*>(fIface->Behaviour()); }
    com_orvo_driver_FWA_Engine* Engine() const { return fDevice->GetEngine(); }
    com_orvo_driver_FWA_Stream* Stream(IOAudioStreamDirection dir, UInt32 id) const
    {
        // Looks a stream up by its starting channel ID, so tests do not depend on the order in
        // which the engine holds its streams. Null means that no stream of that direction starts
        // there.
        for (UInt32 i = 0; i < Engine()->getNumStreams(dir); ++i)
            if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, Engine()->getStream(dir, i)))
                if (s->getStartingChannelID() == id)
                    return s;
        return nullptr;
    }
    static std::string Name(com_orvo_driver_FWA_Stream* s)
    {
        auto* n = OSDynamicCast(OSString, s->getProperty(kIOAudioStreamDescriptionKey));
        return n ? n->getCStringNoCopy() : "";
    }
    UInt32 EngineNumber(const char* key) const
    {
        auto* n = OSDynamicCast(OSNumber, Engine()->getProperty(key));
        // The odd default marks a property that is absent or not a number, which keeps it apart
        // from a real 0.
        return n ? n->unsigned32BitValue() : 0xDEADBEEF;
    }
    static void Run(const std::function<void()>& body)
    {
        // The guard lives until the body has returned, so it covers exactly that call.
        MachineClock::AutoAdvance run;
        body();
    }
    // The reads of a register since the accesses were last cleared.
    size_t Reads(UInt32 address) const
    {
        size_t n = 0;
        for (const SimFireWireInterface::Access& a : fIface->Accesses())
            n += !a.write && a.address == address;
        return n;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    DSPModelDevice* fDevice = nullptr;
};
