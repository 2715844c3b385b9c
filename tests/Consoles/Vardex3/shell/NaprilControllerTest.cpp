// The Napril interfaces as the console's controller runs them: the driver host program serves the
// simulated interface, reached through the socket as the console reaches it; the controller builds
// the model and the real link from the registry (the interface's rate and listeners from a
// stand-in sound system, since the interface's own audio driver lies outside this system) and
// loads the interface's stored state; a moved Value reaches the DSP register, and a controller
// built later loads the saved state back.
#include "SoundSystemFixture.h"
#include "WindowManagerRig.h"

#include "FakeSoundSystem.h"
#include "controller/DevTypeRegistry.h"
#include "controller/DeviceController.h"
#include "links/CoreDeviceNapril.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "usb/NaprilServiceClient.h"

#include "Carbon/CarbonBackend.h"

#include <gtest/gtest.h>

namespace
{

struct NaprilModel
{
    const char* simulated; // the driver host's model name
    DevType type;
    const char* uid; // names the interface's serial number
};

void PrintTo(NaprilModel const& m, std::ostream* os)
{
    *os << m.simulated;
}

class NaprilController : public SoundSystemWithHost, public ::testing::WithParamInterface<NaprilModel>
{
protected:
    void SetUp() override
    {
        SoundSystemWithHost::SetUp();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        fSound.SetValue<Float64>(PropertyCode("nsrt"), 48000.0);
        DevTypeRegistry& registry = DevTypeRegistry::Instance();
        for (DevType type : {CoreDeviceNapril::kNapril, CoreDeviceNapril::kNaprilII})
        {
            DevTypeParts parts = registry.Get(type);
            parts.link = [this](DeviceControllerClient* c, DeviceInfo const& info,
                                Device* m) -> std::unique_ptr<CoreDevice>
            { return std::make_unique<CoreDeviceNapril>(c, info, m, fSound); };
            registry.Register(type, std::move(parts));
        }
    }
    void TearDown() override
    {
        DevTypeRegistry::Instance().RegisterDefaults();
        SoundSystemWithHost::TearDown();
    }
    static DeviceInfo Info(NaprilModel const& m)
    {
        DeviceInfo info;
        info.fDeviceName = UString("Orvo Napril", UString::kOneByteEncoding);
        info.fDeviceUID = UString(m.uid, UString::kOneByteEncoding);
        info.fDevType = m.type;
        info.fDeviceID = 7;
        return info;
    }

    FakeSoundSystem fSound;
};

TEST_P(NaprilController, BuildsTheLinkWritesRegistersAndLoadsTheSavedState)
{
    NaprilModel const& m = GetParam();
    ASSERT_TRUE(Start({m.simulated}, "")) << Logs();
    // A connection of the test's own, to read the interface's registers.
    NaprilServiceFactory factory;
    ASSERT_EQ(factory.GetNumServices(), 1u) << Logs();
    NaprilServiceClient reader(factory.GetNthService(0), nullptr, nullptr);
    ASSERT_TRUE(reader.Open());

    Napril::RegList want;
    {
        DeviceController controller(nullptr, nullptr, nullptr, Info(m));
        auto* link = dynamic_cast<CoreDeviceNapril*>(controller.GetCoreDevice());
        ASSERT_NE(link, nullptr) << "the controller has no Napril link";
        ASSERT_NE(link->GetServiceClient(), nullptr) << "the link found no interface\n" << Logs();
        Device* model = controller.GetDevice();
        EXPECT_TRUE(model->HardwareCanCommunicate());
        EXPECT_FALSE(link->HasPresetState()) << "a new interface has no stored state to load";

        // The sine generator's frequency, moved as a control moves it and committed.
        Value* sine = model->GetDeviceValueByName(NaprilParam::kSineFreq);
        ASSERT_NE(sine, nullptr);
        sine->CreateUndoEventNotifyListenersAndSetHW(1000.0f, 0, nullptr);
        sine->BroadcastToHardware();
        link->CommitChanges(true);
        auto np = m.type == CoreDeviceNapril::kNaprilII ? Napril::Napril2() : Napril::Napril1();
        Napril::RegList rate;
        np->SetSampleRate(48000.0, rate);
        np->AppendSineGenFreqRegs(1000.0, want);
        for (size_t i = 0; i < want.Size(); ++i)
        {
            unsigned long held = 0;
            ASSERT_TRUE(reader.ReadQuadlet(want.fAddresses[i], held));
            EXPECT_EQ(held, want.fValues[i]) << std::hex << want.fAddresses[i];
        }
        controller.DoTimerCallback();
        link->SaveStateToPreset(2, UString());
        EXPECT_TRUE(link->HasPresetState());
    }

    // A controller built later loads the interface's stored state (at start-up only when the
    // program's string table names a supported firmware range, which this test program has none
    // of: here the controller's load is asked for as its menu asks for it).
    DeviceController controller(nullptr, nullptr, nullptr, Info(m));
    auto* link = dynamic_cast<CoreDeviceNapril*>(controller.GetCoreDevice());
    ASSERT_NE(link, nullptr);
    controller.LoadPreset(0);
    EXPECT_TRUE(link->HasPresetState()) << "the controller's load did not take the stored state";
    EXPECT_EQ(controller.GetDevice()->GetDeviceValueByName(NaprilParam::kSineFreq)->GetHardwareValue(),
              1000.0f);
    for (int tick = 0; tick < 3; ++tick)
        controller.DoTimerCallback();
    EXPECT_EQ(link->GetConfigChanged() & CoreDevice::kConfigChangedGone, 0u);
    if (HasFailure())
        ADD_FAILURE() << Logs();
}

// The registry's window manager of the USB family, with fake window contents: the console opens at
// start, the unit whose firmware the program does not know is reported through the console's
// pop-up, and the Devices menu lists the setup window.
TEST_P(NaprilController, OpensItsConsoleThroughItsWindowManager)
{
    NaprilModel const& m = GetParam();
    ASSERT_TRUE(Start({m.simulated}, "")) << Logs();
    Events events;
    wmtest::FakeFactory windows(events);
    ConsoleWindowFactory* former = ConsoleWindowFactory::SetCurrent(&windows);
    {
        DeviceController controller(nullptr, nullptr, nullptr, Info(m));
        ASSERT_TRUE(controller.GetDevice()->HardwareCanCommunicate()) << Logs();
        EXPECT_EQ(events, (Events{"console usb 6", "load elements", "reconnect", "console popup 7"}));
        std::vector<WindowDescription> list;
        controller.GetWindowDescriptionList(list);
        ASSERT_EQ(list.size(), 7u);
        EXPECT_EQ(list[6].fTitle.utf8_str(), "    Setup");
        controller.MakeActive(true, 0);
        EXPECT_EQ(Zorbine::ChainOfCommand::Instance()->GetGopher(), windows.fConsole);
        EXPECT_TRUE(controller.AnyWindowsOpen());
        events.clear();
    }
    EXPECT_EQ(events, (Events{"~console"}));
    ConsoleWindowFactory::SetCurrent(former);
}

INSTANTIATE_TEST_SUITE_P(
    Models, NaprilController,
    ::testing::Values(NaprilModel{"napril1", 15, "com_orvo_driver_NaprilAudio_AudioEngine:A1B2C3"},
                      NaprilModel{"napril2", 21, "com_orvo_driver_NaprilAudio_AudioEngine:B2C3D4"}),
    [](auto const& info) { return std::string(info.param.simulated); });

} // namespace
