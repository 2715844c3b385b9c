// Engine slaving on running devices: choosing another engine as clock source makes the engine
// follow it (the master property), two devices that choose each other are refused as a loop by
// exactly one of them, and choosing a hardware source again ends it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "SimAudio/SimForeignEngine.h"
#include "SimBusRig.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "audio/IOAudioEngine.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/com_orvo_driver_FWA_ClkCtl.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/OutputProgram.h"
#include "engine/EngineSlave.h"
#include "support/ScopeGuards.h"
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
        // Each interface's own clock runs off by the ppm the test gives it.
        fBus->SetIsochObserver(
            [this](const SimFireWireBus::IsochStreamEvent& e)
            {
                if (!e.started || !e.model)
                    return;
                for (int i = 0; i < 2; ++i)
                    if (e.iface == fIface[i])
                    {
                        e.model->SetClockOffsetPpm(fPpm[i]);
                        std::lock_guard<std::mutex> g(fModelLock);
                        fModel[i] = e.model;
                    }
            });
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
    std::shared_ptr<SimAudioStreamModel> Model(int i)
    {
        std::lock_guard<std::mutex> g(fModelLock);
        return fModel[i];
    }
    // Time passes while interface i takes its clock from the bus, as it does with another engine
    // as its clock: every 5 ms its sample clock is set to the pace of the host's stream.
    void SettleFollowingTheHost(int i, uint64_t ns)
    {
        const double nominal = 8000.0 * 3072 * 65536 / fEngine[i]->getSampleRate()->whole;
        for (uint64_t done = 0; done < ns; done += 5 * kMs)
        {
            OutputProgram* program = fDevice[i]->GetProvider()->GetOutputProgram();
            const std::shared_ptr<SimAudioStreamModel> model = Model(i);
            if (program && model && program->GetInterSampleTime())
                model->SetClockOffsetPpm((nominal / program->GetInterSampleTime() - 1.0) * 1e6);
            simrig::Settle(5 * kMs);
        }
    }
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
    double fPpm[2] = {};
    std::mutex fModelLock;
    std::shared_ptr<SimAudioStreamModel> fModel[2]; // of the streams running now
};

// The nanoseconds per buffer of an engine over a stretch of running, from its loop counts and
// time stamps.
class PeriodProbe
{
public:
    explicit PeriodProbe(IOAudioEngine* engine) : fEngine(engine)
    {
        fEngine->getLoopCountAndTimeStamp(&fLoops, &fTime);
    }
    double NsPerBuffer() const
    {
        UInt32 loops = 0;
        AbsoluteTime time = 0;
        fEngine->getLoopCountAndTimeStamp(&loops, &time);
        return loops > fLoops ? double(time - fTime) / double(loops - fLoops) : 0.0;
    }

private:
    IOAudioEngine* fEngine;
    UInt32 fLoops = 0;
    AbsoluteTime fTime = 0;
};

// Device 1's interface runs 300 ppm fast. Device 0 chooses device 1's engine as its clock, and its
// interface then takes its clock from the host's stream: its slave reaches tracking, its output
// steps into phase with its input, and device 0's buffers then follow device 1's period; with its
// own source again it returns to its interface's period.
TEST_F(EngineSlavingDeviceTest, SlaveFollowsTheMastersPeriod)
{
    fPpm[1] = 300;
    for (int i = 0; i < 2; ++i)
        WithClock([&] { ASSERT_EQ(fEngine[i]->IncrementNonAudioUserClients(), kIOReturnSuccess); });
    simrig::Settle(500 * kMs);
    ASSERT_EQ(Select(0, GetEngineKey(fEngine[1])), kIOReturnSuccess);
    ASSERT_EQ(Slave(0).GetMaster(), fEngine[1]);
    SettleFollowingTheHost(0, 4000 * kMs);
    EXPECT_EQ(Slave(0).GetState(), EngineSlave::kTracking);

    const PeriodProbe master(fEngine[1]), slave(fEngine[0]);
    SettleFollowingTheHost(0, 3000 * kMs);
    const double nominal = 3072.0 * 1e9 / fEngine[0]->getSampleRate()->whole;
    const double masterPeriod = master.NsPerBuffer(), slavePeriod = slave.NsPerBuffer();
    ASSERT_GT(masterPeriod, 0.0);
    EXPECT_NEAR(masterPeriod / nominal, 1.0 - 300e-6, 30e-6) << "the master's interface runs fast";
    EXPECT_NEAR(slavePeriod / masterPeriod, 1.0, 20e-6)
        << "slave " << slavePeriod << " ns, master " << masterPeriod;

    // Its own source again: its buffers take its interface's time.
    ASSERT_EQ(Select(0, 0), kIOReturnSuccess);
    ASSERT_NE(Model(0), nullptr);
    Model(0)->SetClockOffsetPpm(fPpm[0]);
    simrig::Settle(2000 * kMs);
    const PeriodProbe free(fEngine[0]);
    simrig::Settle(2000 * kMs);
    EXPECT_NEAR(free.NsPerBuffer() / nominal, 1.0, 20e-6);
    for (int i = 0; i < 2; ++i)
        WithClock([&] { fEngine[i]->DecrementNonAudioUserClients(); });
}

// An engine id asked of the box while the engine's slave has no master to follow gives the
// default source; with a master the engine entry is taken.
TEST_F(EngineSlavingDeviceTest, BoxRefusesAnEngineSourceWithoutAMaster)
{
    com_orvo_driver_FWA_Box* box = fDevice[0]->GetBox();
    const UInt32 engineID = GetEngineKey(fEngine[1]);
    WithClock([&] { ASSERT_EQ(box->ChangeClockSource(int(engineID)), kIOReturnSuccess); });
    EXPECT_EQ(box->GetCurrentClockSourceID(),
              box->GetClockSources().fEntries[box->GetDefaultClockSourceIndex()].fID);
    ASSERT_EQ(Select(0, engineID), kIOReturnSuccess);
    EXPECT_TRUE(Slave(0).HasMaster());
    EXPECT_TRUE(IsEngineClockSourceID(UInt32(box->GetCurrentClockSourceID())));
    ASSERT_EQ(Select(0, 0), kIOReturnSuccess);
}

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
