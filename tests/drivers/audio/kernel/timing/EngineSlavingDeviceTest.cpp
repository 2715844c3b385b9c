// Engine slaving on running devices: choosing another engine as clock source makes the engine
// follow it (the master property), two devices that choose each other are refused as a loop by
// exactly one of them, and choosing a hardware source again ends it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "SimAudio/SimForeignEngine.h"
#include "SimBusRig.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "audio/IOAudioEngine.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/com_orvo_driver_FWA_ClkCtl.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/EngineSlave.h"
#include "engine/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "support/TestHelpers.h"

namespace
{
using testsupport::kMs;

void WithClock(const std::function<void()>& body)
{
    MachineClock::AutoAdvance run;
    body();
}

class EngineSlavingDeviceTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The box factory finds the model by name: keep its class in the program.
        const OSMetaClass* volatile karvo = &com_orvo_driver_FWA_BoxKarvo::gMetaClass;
        (void)karvo;
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
        for (int i = 0; i < 2; ++i)
        {
            fIface[i] = fBus->AddInterface(1, 0x0001F20000100001ull + UInt64(i));
            MachineClock::Advance(10 * kMs);
            auto* device = new com_orvo_driver_FWA_Device;
            ASSERT_TRUE(simrig::StartDevice(device, fIface[i])) << "device " << i;
            fDevice[i] = device;
            simrig::Settle();
            ASSERT_NE(fDevice[i]->GetBox(), nullptr);
            fControl[i] = fDevice[i]->GetBox()->GetClockControl();
            ASSERT_NE(fControl[i], nullptr);
            fEngine[i] = fDevice[i]->GetEngine();
            ASSERT_NE(fEngine[i], nullptr);
            ASSERT_NE(fEngine[i]->GetEngineSlave(), nullptr);
        }
    }
    void TearDown() override
    {
        fForeign.reset();
        for (int i = 0; i < 2; ++i)
            if (fDevice[i])
                simrig::StopDevice(fDevice[i], fIface[i]);
        simrig::EndBus(fBus);
    }
    IOReturn Select(int i, UInt32 value)
    {
        IOReturn r = kIOReturnError;
        WithClock([&] { r = fControl[i]->setValue(SInt32(value)); });
        return r;
    }
    EngineSlave& Slave(int i) { return *fEngine[i]->GetEngineSlave(); }
    IOAudioEngine* MasterProperty(int i)
    {
        return OSDynamicCast(IOAudioEngine, fEngine[i]->getProperty(kMasterProperty));
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface[2] = {};
    com_orvo_driver_FWA_Device* fDevice[2] = {};
    com_orvo_driver_FWA_ClkCtl* fControl[2] = {};
    com_orvo_driver_FWA_Engine* fEngine[2] = {};
    std::unique_ptr<SimForeignEngine> fForeign;
};

TEST_F(EngineSlavingDeviceTest, ChosenEngineBecomesTheMaster)
{
    fForeign = SimForeignEngine::Publish({"OtherDriver:alpha", true, "Alpha", 2, 2});
    ASSERT_NE(fForeign, nullptr);
    ASSERT_EQ(Select(0, GetEngineKey(fForeign->Engine())), kIOReturnSuccess);
    EXPECT_EQ(Slave(0).GetMaster(), fForeign->Engine());
    EXPECT_EQ(MasterProperty(0), fForeign->Engine());
    EXPECT_FALSE(Slave(0).IsLoopDetected());
    // A hardware source again: no master, no property.
    ASSERT_EQ(Select(0, 0), kIOReturnSuccess);
    EXPECT_FALSE(Slave(0).HasMaster());
    EXPECT_EQ(MasterProperty(0), nullptr);
}

// Device 0 follows device 1 through its clock control; device 1 then follows device 0 (its
// slave told directly, under its gate: its clock control does not list an engine of this driver
// that was published before it). Device 1's choice makes device 0's clock control check again,
// and exactly the engine at the lower address stops following.
TEST_F(EngineSlavingDeviceTest, DevicesChoosingEachOtherAreRefusedAsALoop)
{
    ASSERT_EQ(Select(0, GetEngineKey(fEngine[1])), kIOReturnSuccess);
    ASSERT_EQ(Slave(0).GetMaster(), fEngine[1]);
    auto follow = [&](IOAudioEngine* master)
    {
        WithClock(
            [&]
            {
                FWAScope::GateClosed gate(fEngine[1]->getWorkLoop());
                Slave(1).SetMaster(master);
            });
    };
    follow(fEngine[0]);
    ASSERT_EQ(Slave(1).GetMaster(), fEngine[0]);
    const int low = fEngine[0] < fEngine[1] ? 0 : 1;
    EXPECT_TRUE(Slave(low).IsLoopDetected());
    EXPECT_FALSE(Slave(1 - low).IsLoopDetected());
    EXPECT_EQ(Slave(low).GetState(), EngineSlave::kIdle);
    // Device 1 gives up its master: the loop is gone for both.
    follow(nullptr);
    EXPECT_FALSE(Slave(0).IsLoopDetected());
    EXPECT_FALSE(Slave(1).IsLoopDetected());
    EXPECT_EQ(MasterProperty(1), nullptr);
    ASSERT_EQ(Select(0, 0), kIOReturnSuccess);
    EXPECT_EQ(MasterProperty(0), nullptr);
}
} // namespace
