// The Glendo and the Fenno as the console's controller runs them: found by the console's discovery
// in this program's sound system (the driver plug-in against the driver host program), built with
// the real device link and stream listener, ticked; a fader moved in the console is committed to
// the driver, and the listener's inputs follow the model's two analysis parameters.
#include "SoundSystemFixture.h"

#include "controller/DeviceController.h"
#include "links/CoreDeviceGlendo.h"
#include "links/StreamListener.h"
#include "model/Device.h"
#include "model/Value.h"
#include "shell/HardwarePnPListenerMac.h"

#include "Carbon/CarbonBackend.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace
{

struct Model
{
    const char* simulated; // the driver host's model name
    const char* name;      // the sound-system device's name
    DevType type;
};

void PrintTo(Model const& m, std::ostream* os)
{
    *os << m.simulated;
}

class GlendoController : public SoundSystemWithHost, public ::testing::WithParamInterface<Model>
{
protected:
    void SetUp() override
    {
        SoundSystemWithHost::SetUp();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    }
    // Runs the main run loop, calling step between turns, until done() holds; false at the deadline.
    static bool RunUntil(
        std::function<bool()> const& done, std::function<void()> const& step = [] {})
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            step();
            if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true) == kCFRunLoopRunFinished)
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // nothing to run yet
        }
        return done();
    }
};

TEST_P(GlendoController, BuildsWithTheRealLinkAndListenerAndTicks)
{
    Model const& m = GetParam();
    ASSERT_TRUE(Start({m.simulated}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    HardwarePnPListener discovery;
    std::vector<DeviceInfo> found;
    discovery.GetAvailableDevices(found);
    ASSERT_EQ(found.size(), 1u) << Logs();
    EXPECT_EQ(found[0].fDeviceName.utf8_str(), m.name);
    ASSERT_EQ(found[0].fDevType, m.type);

    DeviceController controller(nullptr, nullptr, nullptr, found[0]);
    auto* link = dynamic_cast<CoreDeviceGlendo*>(controller.GetCoreDevice());
    ASSERT_NE(link, nullptr) << "the controller has no Glendo link";
    Device* model = controller.GetDevice();
    StreamListener* listener = controller.GetStreamListener();
    ASSERT_NE(listener, nullptr) << "the controller has no stream listener";
    EXPECT_EQ(listener->GetCurrentDevice().fDeviceUID, found[0].fDeviceUID);
    ASSERT_GE(listener->GetInputList().size(), 6u);
    // Built with the inputs the analysis parameters name (0-based input numbers).
    EXPECT_EQ(listener->GetSelectionL().fDeviceChannel,
              model->GetDeviceValueByName(16)->GetUIControlValue() + 1);
    EXPECT_EQ(listener->GetSelectionR().fDeviceChannel,
              model->GetDeviceValueByName(17)->GetUIControlValue() + 1);

    auto tick = [&] { controller.DoTimerCallback(); };
    ASSERT_TRUE(RunUntil([&] { return link->GetLastState().fSynced == 1; }, tick))
        << "the ticks never got the console in step with the interface\n"
        << Logs();

    // A fader of mix 1 goes through the link into the driver, committed as a control commits it;
    // the ticks go on reading the interface.
    Value* fader = model->GetBusInputChannelValueByName(0, 2, 4);
    ASSERT_NE(fader, nullptr);
    fader->CreateUndoEventNotifyListenersAndSetHW(0x2000, 0, nullptr);
    fader->BroadcastToHardware();
    for (int n = 0; n < 3; ++n)
        tick();
    EXPECT_EQ(link->GetConfigChanged() & CoreDevice::kConfigChangedGone, 0u);
    EXPECT_EQ(link->GetLastState().fSynced, 1u);

    // Without an analysis hub the listener still captures and drains its hand-offs.
    EXPECT_TRUE(RunUntil([&] { return listener->GetSignalCount() >= 2; }))
        << "the listener handed off no captured audio twice";

    // The analysis parameters choose the captured inputs (0-based input numbers).
    model->GetDeviceValueByName(16)->SetUIControlValue(3, 0, nullptr);
    model->GetDeviceValueByName(17)->SetUIControlValue(5, 0, nullptr);
    EXPECT_EQ(listener->GetSelectionL().fDeviceChannel, 4u);
    EXPECT_EQ(listener->GetSelectionR().fDeviceChannel, 6u);

    // The device gone: capture stops, and the tick leaves the flag for the device list.
    controller.SetConfigChanged(CoreDevice::kConfigChangedGone);
    tick();
    EXPECT_NE(link->GetConfigChanged() & CoreDevice::kConfigChangedGone, 0u);
    if (HasFailure())
        ADD_FAILURE() << Logs();
}

INSTANTIATE_TEST_SUITE_P(Models, GlendoController,
                         ::testing::Values(Model{"Glendo", "Orvo Glendo", 5},
                                           Model{"Fenno", "Orvo Fenno", 19}),
                         [](auto const& info) { return std::string(info.param.simulated); });

} // namespace
