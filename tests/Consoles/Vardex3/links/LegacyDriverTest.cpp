// The earlier FireWire link on the whole path: the driver plug-in's device object over the
// user-side calls, the real driver, box and engine in this process, and a simulated interface on
// the simulated bus. A console edit is written to the interface's mixer registers; a front-panel
// change reaches the console's value on the next poll.
#include <gtest/gtest.h>

#include "IOKit/IOKitLib.h"
#include "LegacyLinkRig.h"
#include "PlugIn.h"
#include "SimulatedInterface.h"

#include <memory>
#include <string>

using namespace legacyrig;

namespace
{
// The name goes to the plug-in and into the device's UID, the type to the link and its model, and
// boxType to the simulated interface; the three have to describe the same interface.
struct Model
{
    const char* name;
    DevType type;
    uint32_t boxType;
};
void PrintTo(const Model& m, std::ostream* os)
{
    *os << m.name;
}

constexpr uint32_t InputOnBusRegister(uint32_t bus, uint32_t input)
{
    // Each bus takes 0x100 bytes and each input four of them: bus 1, input 3 is 0xf000410c. Inputs
    // must stay below 64 or they would run into the bus bits.
    return 0xf0004000 | bus << 8 | input * 4;
}

class LegacyLinkWithDriver : public ::testing::TestWithParam<Model>
{
protected:
    // Builds the path from the bottom up, as each part needs the one below it: interface, engine
    // and its parent in the registry, plug-in device, model, link. When an assertion fails on the
    // way the test body is skipped but TearDown still runs, so that has to cope with a half-built
    // path.
    void SetUp() override
    {
        fInterface = std::make_unique<SimulatedInterface>();
        ASSERT_TRUE(fInterface->Start(GetParam().boxType))
            << "the simulated interface's device does not start";
        io_iterator_t it = IO_OBJECT_NULL;
        ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault,
                                               IOServiceMatching("com_orvo_driver_FWA_Engine"), &it),
                  kIOReturnSuccess);
        fEngine = IOIteratorNext(it);
        IOObjectRelease(it);
        ASSERT_NE(fEngine, IO_OBJECT_NULL);
        ASSERT_EQ(IORegistryEntryGetParentEntry(fEngine, kIOServicePlane, &fEntry), kIOReturnSuccess);
        AudioDriverPlugInHostInfo host{kDeviceID, fEntry, fEngine, nullptr, nullptr};
        SimulatedInterface::Running run;
        PlugInDevice* d = CreateDeviceForName(GetParam().name, host);
        ASSERT_NE(d, nullptr);
        {
            std::lock_guard<std::recursive_mutex> g(PlugIn::Instance().Lock());
            ASSERT_EQ(PlugIn::Instance().Add(d), 0) << "the plug-in's device did not open";
        }
        fSound.fRate = &fRate;
        fSound.SetTalkbackWords(1, 0, 0, 0);
        DeviceInfo info;
        info.fDeviceUID =
            UString((std::string("driver ") + GetParam().name).c_str(), UString::kOneByteEncoding);
        info.fDevType = GetParam().type;
        info.fFireWireDevice = d->DemandInProcessDevice();
        info.fDeviceID = kDeviceID;
        fModel = LegacyLinkRig::MakeModel(info);
        fLink = std::make_unique<CoreDeviceMacFWLegacy>(&fController, info, 5, fModel.get(), fSound);
        for (int i = 0; i < 3; ++i)
            fLink->PollVardexState(); // the plug-in's handshake
    }

    void TearDown() override
    {
        {
            // Taken down in reverse order: the link holds a pointer to the model, and the
            // plug-in's device was made with the engine and its parent, so those are released
            // after it and the interface goes last.
            SimulatedInterface::Running run;
            fLink.reset();
            fModel.reset();
            PlugIn::DestroyInstance();
        }
        if (fEngine)
            IOObjectRelease(fEngine);
        if (fEntry)
            IOObjectRelease(fEntry);
        fInterface.reset();
    }

    static constexpr AudioDeviceID kDeviceID = 78;
    std::unique_ptr<SimulatedInterface> fInterface;
    io_object_t fEngine = IO_OBJECT_NULL, fEntry = IO_OBJECT_NULL;
    Float64 fRate = 48000;
    SoundSystem fSound;
    Controller fController;
    std::unique_ptr<DeviceLegacy> fModel;
    std::unique_ptr<CoreDeviceMacFWLegacy> fLink;
};

TEST_P(LegacyLinkWithDriver, EditsReachTheMixerRegistersAndFrontPanelChangesTheValues)
{
    ASSERT_EQ(fLink->GetLastState().fSynced, 1u) << "the plug-in's handshake did not finish";
    // Starting up may already have written this register, so the edit is proved by a growing
    // count, not by the register having been written.
    const size_t before = fInterface->WritesTo(InputOnBusRegister(1, 3)).size();
    {
        SimulatedInterface::Running run;
        Value* fader = fModel->GetBusInputChannelValueByName(1, 3, 4);
        ASSERT_NE(fader, nullptr);
        fader->CreateUndoEventNotifyListenersAndSetHW(0x4000, 0, nullptr);
        fLink->CommitChanges(true);
    }
    SimulatedInterface::Settle();
    EXPECT_GT(fInterface->WritesTo(InputOnBusRegister(1, 3)).size(), before)
        << "the console's fader did not reach the interface";

    // The volume byte is the upper half of the value, so 0x30 reads as 0x3000, while the pan of
    // 0x50 arrives as it is. The bus and input differ from those of the edit, so the last check
    // can show that the console's fader at 0x4000 was left alone.
    fInterface->FrontPanelInput(2, 5, 0x30, 0x50);
    {
        SimulatedInterface::Running run;
        fLink->PollVardexState();
    }
    EXPECT_EQ(fModel->GetBusInputChannelValueByName(2, 5, 4)->GetHardwareValue(), float(0x3000));
    EXPECT_EQ(fModel->GetBusInputChannelValueByName(2, 5, 3)->GetHardwareValue(), float(0x50));
    EXPECT_EQ(fModel->GetBusInputChannelValueByName(1, 3, 4)->GetHardwareValue(), float(0x4000));
}

// The DSP interfaces report a written bus once. When that report goes by while the input is not
// locked to the interface (a stream resynchronising under load), the next poll has the driver
// write the fader again; its report comes back, and past the hold-off the console's fader stays
// where it was moved instead of falling back to the driver's older value.
class LegacyLinkWithDSPDriver : public LegacyLinkWithDriver
{
protected:
    void SetUp() override
    {
        // The clock is set before the base builds the values and taken away after it has destroyed
        // them, so they live on one clock throughout. gNow outlasts a single test and is put back
        // to 1000 each time.
        ValueTimer::SetClock(&Now);
        gNow = 1000.0;
        LegacyLinkWithDriver::SetUp();
    }
    void TearDown() override
    {
        LegacyLinkWithDriver::TearDown();
        ValueTimer::SetClock(nullptr);
    }
    void Poll()
    {
        SimulatedInterface::Running run;
        fLink->PollVardexState();
    }
};

TEST_P(LegacyLinkWithDSPDriver, AFaderWhoseReportIsLostComesBackOnALaterPoll)
{
    ASSERT_EQ(fLink->GetLastState().fSynced, 1u) << "the plug-in's handshake did not finish";
    fInterface->DeliverStatus(true);
    Poll();
    Value* fader = fModel->GetBusInputChannelValueByName(0, 6, 4);
    ASSERT_NE(fader, nullptr);
    {
        SimulatedInterface::Running run;
        fader->CreateUndoEventNotifyListenersAndSetHW(0x3400, 0, nullptr);
        fLink->CommitChanges(true);
    }
    SimulatedInterface::Settle();
    const std::vector<uint32_t> written = fInterface->WritesTo(InputOnBusRegister(0, 6));
    ASSERT_FALSE(written.empty()) << "the console's fader did not reach the interface";

    fInterface->DeliverStatus(false);
    Poll();
    SimulatedInterface::Settle();
    const std::vector<uint32_t> again = fInterface->WritesTo(InputOnBusRegister(0, 6));
    // Exactly one more write, and with the same word: the poll repeats the lost fader once.
    ASSERT_EQ(again.size(), written.size() + 1) << "the fader whose report was lost is not written again";
    EXPECT_EQ(again.back(), written.back());
    fInterface->DeliverStatus(true);
    Poll();
    EXPECT_EQ(fLink->GetLastState().fBuses[0].fInputs[6].fVolume, 0x3400);

    // Within the hold-off a poll leaves a moved value alone, so the fader would read 0x3400
    // whatever the driver reported. Past kIgnoreSeconds the check shows that the driver's own
    // value has caught up.
    gNow += ValueTimer::kIgnoreSeconds + 0.1;
    Poll();
    EXPECT_EQ(fader->GetHardwareValue(), float(0x3400)) << "the fader fell back to the driver's older value";
}

// These two models report through the DSP status, the Zel3 through a mixer byte stream, so it is
// left out here. name + 5 skips "Orvo ", because a test name may not contain a blank.
INSTANTIATE_TEST_SUITE_P(DSPModels, LegacyLinkWithDSPDriver,
                         ::testing::Values(Model{"Orvo Zozovoz2", 2, 3}, Model{"Orvo Molvan", 4, 9}),
                         [](const ::testing::TestParamInfo<Model>& i)
                         { return std::string(i.param.name + 5); });

INSTANTIATE_TEST_SUITE_P(Models, LegacyLinkWithDriver,
                         ::testing::Values(Model{"Orvo Zozovoz2", 2, 3}, Model{"Orvo Molvan", 4, 9},
                                           Model{"Orvo Zel3", 8, 17}),
                         [](const ::testing::TestParamInfo<Model>& i)
                         { return std::string(i.param.name + 5); });
} // namespace
