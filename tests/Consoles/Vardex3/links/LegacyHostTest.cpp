// The earlier FireWire link as the console runs it: the driver plug-in loaded by the sound system
// of this process, the interface object asked for through the device property on the plug-in's
// run loop, and the driver host program with simulated interfaces behind the socket. A console
// edit is committed to the interface and read back by the next poll; a fader edit, which the
// driver takes only from the interface's own report, still stands once the edit's hold-off is over.
#include <gtest/gtest.h>

#include "ConsoleErrors.h"
#include "HostLinkRig.h"
#include "SoundSystemFixture.h"
#include "links/CoreDeviceMacFWLegacy.h"
#include "model/DeviceControllerClient.h"
#include "model/DeviceLegacy.h"
#include "model/Value.h"
#include "model/ValueTimer.h"

#include "ModelRig.h"
#include "support/TestPaths.h"

#include <functional>
#include <memory>

namespace
{
std::unique_ptr<DeviceLegacy> ModelFor(DeviceInfo const& info)
{
    switch (info.fDevType)
    {
    case 4:
        return std::make_unique<DeviceMolvan>(info);
    case 8:
        return std::make_unique<DeviceZel3>(info);
    default:
        return std::make_unique<DeviceZozovoz2>(info);
    }
}

struct Model
{
    const char* name;
    DevType type;
};

class LegacyLinkOnHost : public LinksOnHost
{
protected:
    void CommitAndReadBack(Model const& m);
    // Ticks the link until done() holds, with a deadline on the machine's clock; a failure names
    // what was waited for, how often the driver's mixer state was read and for how long.
    static testing::AssertionResult PollUntil(CoreDeviceMacFWLegacy& link, const char* what,
                                              std::function<bool()> const& done);
};

testing::AssertionResult LegacyLinkOnHost::PollUntil(CoreDeviceMacFWLegacy& link, const char* what,
                                                     std::function<bool()> const& done)
{
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(testsupport::kGuardMs);
    int polls = 0;
    while (!done() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        link.UpdateVardexState(false);
        ++polls;
    }
    if (done())
        return testing::AssertionSuccess();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    return testing::AssertionFailure() << "waited for " << what << ": the driver's mixer state, read "
                                       << polls << " times in " << ms << " ms, never showed it";
}

// One interface: the link made as the console makes it, in step with the plug-in, a balance and a
// pairing edited and committed, and read back from the interface by the polls.
void LegacyLinkOnHost::CommitAndReadBack(Model const& m)
{
    const AudioDeviceID d = Named(m.name);
    ASSERT_NE(d, kAudioDeviceUnknown);
    alignas(8) uint8_t data[sizeof(void*)] = {kInProcessVersion};
    UInt32 size = sizeof data;
    ASSERT_EQ(AudioDeviceGetProperty(d, 0, false, kInterfaceProperty, &size, data), 0);
    FireWireDevice* driver = nullptr;
    std::memcpy(&driver, data, sizeof driver);
    ASSERT_NE(driver, nullptr) << "the plug-in handed out no interface object";

    DeviceInfo info;
    info.fDeviceUID =
        UString(StringProperty(d, kAudioDevicePropertyDeviceUID).c_str(), UString::kOneByteEncoding);
    info.fDevType = m.type;
    info.fFireWireDevice = driver;
    info.fDeviceID = d;
    std::unique_ptr<DeviceLegacy> model = ModelFor(info);
    FakeController controller;
    auto link = std::make_unique<CoreDeviceMacFWLegacy>(&controller, info, 5, model.get());
    if (Value* follows = model->GetDeviceValueByName(4))
        follows->SetHardwareValue(1, 0); // the interface follows the console's pairing
    // The plug-in's handshake takes a few reads; a bounded number of ticks.
    for (int tick = 0; tick < 10 && link->GetLastState().fSynced == 0; ++tick)
        link->UpdateVardexState(false);
    ASSERT_EQ(link->GetLastState().fSynced, 1u) << "the plug-in never got in step with the interface";

    // The fields the driver keeps itself come back at once: a pair's balance and the pairing.
    Value* balance = model->GetBusInputChannelValueByName(1, 2, 5);
    Value* pair = model->GetInputChannelValueByName(4, 0, 7);
    ASSERT_NE(balance, nullptr);
    ASSERT_NE(pair, nullptr);
    balance->CreateUndoEventNotifyListenersAndSetHW(40, 0, nullptr);
    pair->CreateUndoEventNotifyListenersAndSetHW(1, 0, nullptr);
    link->CommitChanges(true);
    // The host applies the push on its own time: poll until it reads back, with a deadline.
    auto back = [&]
    {
        VardexState const& s = link->GetLastState();
        return s.fBuses[1].fInputs[2].fBalance == 40 && s.fBuses[1].fInputs[3].fBalance == 40 &&
               (s.fStereoPairs & (1u << 2)) != 0;
    };
    ASSERT_TRUE(PollUntil(*link, "the balance and the pairing the console wrote", back));
    EXPECT_TRUE(link->GetInputChannelStripMap().IsInputStereoPair(5)) << "the poll joins the strips";
    EXPECT_EQ(balance->GetHardwareValue(), 40.0f);

    // A fader reaches the driver's state only through the interface's report of its mixer.
    Value* fader = model->GetBusInputChannelValueByName(0, 6, 4);
    ASSERT_NE(fader, nullptr);
    const float before = fader->GetHardwareValue();
    const float moved = before == float(0x3400) ? float(0x2200) : float(0x3400);
    fader->CreateUndoEventNotifyListenersAndSetHW(moved, 0, nullptr);
    link->CommitChanges(true);
    ASSERT_TRUE(PollUntil(*link, "the interface's report of the fader the console wrote",
                          [&] { return link->GetLastState().fBuses[0].fInputs[6].fVolume == moved; }))
        << "(volume " << moved << " written, " << link->GetLastState().fBuses[0].fInputs[6].fVolume
        << " reported)";
    // Past the hold-off the polls are applied again: the fader stays where it was moved.
    gHoldOffNow += ValueTimer::kIgnoreSeconds + 0.1;
    for (int tick = 0; tick < 3; ++tick)
        link->UpdateVardexState(false);
    EXPECT_EQ(fader->GetHardwareValue(), moved) << "the fader went back to " << before;
    EXPECT_EQ(link->GetConfigChanged() & CoreDevice::kConfigChangedGone, 0u);
}

TEST_F(LegacyLinkOnHost, EditsAreCommittedAndReadBackThroughTheHost)
{
    ASSERT_TRUE(Start({"Zozovoz2", "Molvan", "Zel3"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    // The console's notification run loop is its main one: the plug-in hands out its interface
    // object there only.
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    for (Model const& m : {Model{"Orvo Zozovoz2", 2}, Model{"Orvo Molvan", 4}, Model{"Orvo Zel3", 8}})
    {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(ConsoleErrorOf([&] { CommitAndReadBack(m); }), "");
    }
    if (HasFailure())
        ADD_FAILURE() << Logs();
}
} // namespace
