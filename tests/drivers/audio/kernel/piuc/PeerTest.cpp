// The plug-in's side of the 'PIUC' connection through the user-side calls, against a simulated
// interface started in this process (the real device, box and engine on the simulated bus) and
// the in-process transport. The same checks run through the driver host elsewhere.
#include <gtest/gtest.h>

#include <memory>

#include "IOKit/IOKitTransport.h"
#include "PeerChecks.h"
#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "hid/IOHIDSystem.h"
#include "support/TestHelpers.h"

namespace
{
using testsupport::kMs;

// The real device; streaming itself is stood in for (the bus programs have tests of their own),
// so that clients that keep the engine running need no isochronous traffic here.
class PeerDevice : public com_orvo_driver_FWA_Device
{
public:
    IOReturn StartIsocAndWait() override { return kIOReturnSuccess; }
    void StopIsoc() override {}
    void StopAudioEngine() override {}
};

using simrig::Settle;

class PiucPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fHID = IOHIDSystem::publish();
        fBus = std::make_unique<SimFireWireBus>();
        // The bus under the registry's resources, so that matching from user space finds the engine.
        ASSERT_TRUE(fBus->Controller()->attach(IOService::getResourceService()));
        // A Karvo: the factory finds its class by name, so the class is linked in here.
        ASSERT_NE(com_orvo_driver_FWA_BoxKarvo::metaClass, nullptr);
        fIface = fBus->AddInterface(1);
        MachineClock::Advance(10 * kMs);
        auto* device = new PeerDevice;
        ASSERT_TRUE(simrig::StartDevice(device, fIface)) << "the simulated interface's device does not start";
        fDevice = device;
        Settle();
        IOKitSetTransport(IOKitCreateInProcessTransport());
    }

    void TearDown() override
    {
        IOKitSetTransport(nullptr);
        if (fDevice)
            simrig::StopDevice(fDevice, fIface);
        MachineClock::Advance(1000 * kMs);
        if (fBus)
            fBus->Controller()->detach(IOService::getResourceService());
        fBus.reset();
        if (fHID)
        {
            fHID->terminate();
            fHID->release();
        }
        MachineClock::UseRealClock();
    }

    IOHIDSystem* fHID = nullptr;
    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    PeerDevice* fDevice = nullptr;
};

TEST_F(PiucPeer, PlugInSideThroughTheUserCalls)
{
    ASSERT_NE(fDevice, nullptr);
    PiucPeerOptions options;
    options.pressPedal = [this](bool down)
    {
        fDevice->Pedal(down);
        Settle();
    };
    options.takeKeyEvents = [this]
    {
        std::vector<PiucPeerKeyEvent> out;
        for (const IOHIDSystem::KeyboardEvent& e : fHID->copyRecordedEvents())
            out.push_back({e.eventType, e.flags, e.key, e.charCode});
        fHID->clearRecordedEvents();
        return out;
    };
    PiucPeerReport report;
    {
        MachineClock::AutoAdvance run;
        report = RunPiucPeerChecks(options);
    }
    EXPECT_TRUE(report.Passed()) << report.Text();
    EXPECT_TRUE(report.skipped.empty()) << report.Text();
    EXPECT_GT(report.checks, 60);
    RecordProperty("checks", report.checks);
    // The connection is closed and the engine has no owner again.
    EXPECT_EQ(fDevice->GetEngine()->GetPlugInClients()->getCount(), 0u);
    EXPECT_EQ(fDevice->GetEngine()->GetOwner(), nullptr);
}
} // namespace
