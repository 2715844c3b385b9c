// What one tick of the shared-state links asks of the driver host: the mixer state, the talkback
// state and the meters are read once each, the talkback control property once for each of its three
// switches, and nothing else. Counted at this process's transport, with the driver plug-in of the
// sound system and the driver host program behind the socket.
#include <gtest/gtest.h>

#include "ConsoleErrors.h"
#include "HostLinkRig.h"
#include "RequestCounter.h"
#include "SoundSystemFixture.h"
#include "links/CoreDeviceGlendo.h"
#include "links/CoreDeviceMacFWLegacy.h"
#include "model/DeviceControllerClient.h"
#include "model/DeviceLegacy.h"
#include "model/Value.h"
#include "model/ValueTimer.h"

#include "ModelRig.h"
#include "support/TestPaths.h"

#include <map>
#include <memory>

namespace talkback_poll_test
{
// The driver methods a tick of these links calls.
constexpr uint32_t kReadMeters = 0, kReadState = 3, kTalkbackControl = 8, kTalkbackState = 10;
// The talkback switches among the device parameters.
constexpr unsigned long kTalkbackOn = 26, kListenbackOn = 27, kLinkOn = 28;

class TalkbackPollOnHost : public LinksOnHost
{
protected:
    // As Start, with the counter in front of the host's socket from the first request on.
    bool StartCounted(const std::vector<std::string>& models)
    {
        if (!LayOutExtensions(testsupport::BuildPath(TEST_MOSKETT_BUNDLE)) || !StartHost(models))
            return false;
        std::shared_ptr<IOKitTransport> socket = IOKitCreateSocketTransport(fSocket);
        if (!socket)
            return false;
        fCounter = std::make_shared<RequestCounter>(socket);
        IOKitSetTransport(fCounter);
        CFRunLoopRef mine = CFRunLoopGetCurrent();
        return AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine) == 0;
    }
    DeviceInfo Record(const char* name, DevType type)
    {
        const AudioDeviceID d = Named(name);
        DeviceInfo info;
        alignas(8) uint8_t data[sizeof(void*)] = {kInProcessVersion};
        UInt32 size = sizeof data;
        if (d == kAudioDeviceUnknown ||
            AudioDeviceGetProperty(d, 0, false, kInterfaceProperty, &size, data) != 0)
            return info;
        info.fDeviceUID =
            UString(StringProperty(d, kAudioDevicePropertyDeviceUID).c_str(), UString::kOneByteEncoding);
        info.fDevType = type;
        info.fDeviceID = d;
        std::memcpy(&info.fFireWireDevice, data, sizeof info.fFireWireDevice);
        return info;
    }

    std::shared_ptr<RequestCounter> fCounter;
};

// One tick as the controller runs it, with the requests it made.
template <class Link> std::map<uint32_t, int> TickCounted(RequestCounter& counter, Link& link, int& requests)
{
    counter.Reset();
    link.UpdateVardexState(false);
    link.UpdateTalkbackState(false);
    link.UpdateLevelMeters();
    requests = counter.Requests();
    return counter.Calls();
}

// The link in step with the plug-in, then: a tick makes the requests its polls need and no more,
// and each switch lands on its own parameter.
template <class Link> void CheckTheRequestsOfATick(RequestCounter& counter, Link& link, Device& model)
{
    for (int tick = 0; tick < 10 && link.GetLastState().fSynced == 0; ++tick)
        link.UpdateVardexState(false);
    ASSERT_EQ(link.GetLastState().fSynced, 1u) << "the plug-in never got in step with the interface";

    int requests = 0;
    const std::map<uint32_t, int> calls = TickCounted(counter, link, requests);
    const std::map<uint32_t, int> tick = {
        {kReadMeters, 1}, {kReadState, 1}, {kTalkbackControl, 3}, {kTalkbackState, 1}};
    EXPECT_EQ(calls, tick) << "driver methods called by one tick (selector, count)";
    EXPECT_EQ(requests, 6) << "requests of one tick";

    // Listenback on at the driver, the model told otherwise: the next poll puts the three switches
    // right.
    Value* talkback = model.GetDeviceValueByName(kTalkbackOn);
    Value* listenback = model.GetDeviceValueByName(kListenbackOn);
    Value* linked = model.GetDeviceValueByName(kLinkOn);
    ASSERT_TRUE(talkback && listenback && linked);
    link.SetListenbackEnable(true);
    talkback->SetHardwareValue(1, 0);
    listenback->SetHardwareValue(0, 0);
    linked->SetHardwareValue(1, 0);
    EXPECT_EQ(TickCounted(counter, link, requests), tick);
    EXPECT_EQ(talkback->GetHardwareValue(), 0.0f);
    EXPECT_EQ(listenback->GetHardwareValue(), 1.0f);
    EXPECT_EQ(linked->GetHardwareValue(), 0.0f);
    link.SetListenbackEnable(false);
}

TEST_F(TalkbackPollOnHost, ATickMakesTheRequestsOfItsPollsAndNoMore)
{
    ASSERT_TRUE(StartCounted({"Zozovoz2", "Glendo"})) << Logs();
    FakeController controller;
    {
        SCOPED_TRACE("Zozovoz2");
        DeviceInfo info = Record("Orvo Zozovoz2", 2);
        ASSERT_NE(info.fFireWireDevice, nullptr) << "the plug-in handed out no interface object" << Logs();
        DeviceZozovoz2 model(info);
        EXPECT_EQ(ConsoleErrorOf(
                      [&]
                      {
                          CoreDeviceMacFWLegacy link(&controller, info, 5, &model);
                          CheckTheRequestsOfATick(*fCounter, link, model);
                      }),
                  "");
    }
    {
        SCOPED_TRACE("Glendo");
        DeviceInfo info = Record("Orvo Glendo", CoreDeviceGlendo::kGlendo);
        ASSERT_NE(info.fFireWireDevice, nullptr) << "the plug-in handed out no interface object" << Logs();
        DeviceGlendo model(info);
        EXPECT_EQ(ConsoleErrorOf(
                      [&]
                      {
                          CoreDeviceGlendo link(&controller, info, &model);
                          CheckTheRequestsOfATick(*fCounter, link, model);
                      }),
                  "");
    }
    if (HasFailure())
        ADD_FAILURE() << Logs();
}
} // namespace talkback_poll_test
