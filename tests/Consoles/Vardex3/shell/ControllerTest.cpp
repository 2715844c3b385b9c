// One interface's controller on a real model with a stand-in link and recording parts: what a tick
// does for each change flag, the commands and menus, copy and paste, and the order in which the
// parts are built and torn down.
#include "ShellRig.h"

#include "controller/DeviceListManagerClient.h"
#include "shell/CnslErrorReport.h"

#include "Base/CnslErrors.h"

#include "osc/OSCSession.h"

#include "hub/KQEQAnalysisController.h"

#include "analysis/TunerKernel.h"

#include "model/UndoListManager.h"
#include "model/Value.h"

#include <algorithm>

namespace
{

using Spec = Zorbine::CommandSpecifier;

class Controller : public ShellRig
{
protected:
    // Builds a controller and then empties fEvents, so what a test compares starts after
    // construction. Tests about the construction order build DeviceController directly instead,
    // because the clear here would drop those events.
    std::unique_ptr<DeviceController> Make(DevType type = 10)
    {
        auto c = std::make_unique<DeviceController>(nullptr, nullptr, nullptr,
                                                    Info(type, "Orvo Karvomk3", "uid-k"));
        fEvents.clear();
        return c;
    }
    // Gives the newest link, so after several Make calls it belongs to the last controller. A
    // controller with a link must have been built first, since back() needs a non-empty container.
    FakeLink& Link() { return *fLinks.back(); }
};

} // namespace

// Flag 0x4 resets the plug-ins, reconnects and clears before the ordinary tick; 0x100 only clears
// before it. Flags 0x10 and 0x80 hold the whole tick back. For 0x14, which is 0x10 | 0x4, the
// holding flag wins: no event is recorded and 0x4 is not acted on either.
TEST_F(Controller, TickFollowsTheChangeFlags)
{
    struct Case
    {
        uint32_t flags;
        Events events;
        // Flags that the tick has served go back to 0. Those that hold the tick back stay set, so
        // the following ticks are held as well.
        uint32_t flagsAfter;
    } const cases[] = {
        {.flags = 0,
         .events = {"state", "talkback", "meters", "plug-in clients", "plug-in work"},
         .flagsAfter = 0},
        {.flags = 0x4,
         .events = {"reset plug-ins", "reconnect", "clear", "state", "talkback", "meters", "plug-in clients",
                    "plug-in work"},
         .flagsAfter = 0},
        {.flags = 0x100,
         .events = {"clear", "state", "talkback", "meters", "plug-in clients", "plug-in work"},
         .flagsAfter = 0},
        {.flags = 0x10, .events = {}, .flagsAfter = 0x10},
        {.flags = 0x80, .events = {}, .flagsAfter = 0x80},
        {.flags = 0x14, .events = {}, .flagsAfter = 0x14},
    };
    for (Case const& c : cases)
    {
        // A new controller for each row keeps flags from carrying over. Make's clear also drops
        // whatever the previous row's controller recorded while it was destroyed at the end of its
        // iteration.
        auto controller = Make();
        Link().fFlags = c.flags;
        controller->DoTimerCallback();
        EXPECT_EQ(fEvents, c.events) << "flags " << c.flags;
        EXPECT_EQ(Link().fFlags, c.flagsAfter) << "flags " << c.flags;
    }
}

// The same flag 0x4 that resets the plug-ins must also reach the pages of OSC clients. The page
// counter is read after the tick, so a rebuild has to reset the existing page object rather than
// replace it.
TEST_F(Controller, ALayoutChangeRebuildsTheOSCClientsPages)
{
    auto controller = Make();
    OSCServer* server = controller->GetOSCServer();
    ASSERT_NE(server, nullptr);
    auto* client = new OSCDevice(server, server->GetNetworkManager(), IpEndpointName("10.0.0.2", 9000),
                                 OSC::kEndpointUDP, UString("pad", UString::kOneByteEncoding));
    auto* page = new OSCScriptedPage(client);
    // The page is attached before the client joins the server, so the client is complete by the
    // time a tick can find it there.
    client->AddPage(UString("/p", UString::kOneByteEncoding), page);
    server->AddOSCDevice(client);

    controller->DoTimerCallback();
    EXPECT_EQ(page->fResets, 0) << "no layout change, no rebuild";
    Link().fFlags = 0x4;
    controller->DoTimerCallback();
    EXPECT_EQ(page->fResets, 1) << "the channel-strip layout changed";
}

TEST_F(Controller, FailedStateReadSkipsTalkbackButNotMetersOrPlugIns)
{
    auto controller = Make();
    Link().fThrowState = true;
    Link().fThrowMeters = true;
    EXPECT_NO_THROW(controller->DoTimerCallback());
    EXPECT_EQ(fEvents, (Events{"state", "meters", "plug-in clients", "plug-in work"}));
}

TEST_F(Controller, UnrecognisedModelsHaveMenusOnlyAndDoNothing)
{
    // Type 23 lies just past 22, the highest type with a default model in the registry test below,
    // and 200 is far outside.
    for (DevType type : {0u, 1u, 23u, 200u})
    {
        // Built directly and not through Make, so fEvents is not cleared in between. The check
        // after the loop therefore covers construction, tick, commands and destruction for all
        // four types.
        DeviceController c(nullptr, nullptr, nullptr, Info(type, "Orvo Napril", "uid-n"));
        EXPECT_EQ(c.GetDevice(), nullptr);
        EXPECT_EQ(c.GetCoreDevice(), nullptr);
        EXPECT_EQ(c.GetWindowManager(), nullptr);
        EXPECT_EQ(c.GetPlugInHost(), nullptr);
        // With no device behind the controller these calls must simply return; an unguarded use of
        // the null model would crash here.
        c.DoTimerCallback();
        c.ReMapChannels();
        EXPECT_FALSE(c.CanHandle(Spec{1, 1}));
        EXPECT_FALSE(c.CanHandle(Spec{1, 5}));
        EXPECT_FALSE(c.CanHandle(Spec{2, 8}));
        EXPECT_FALSE(c.HandleCommand(Spec{9, 3}));
        EXPECT_FALSE(c.HandleCommand(Spec{2, 5}));
        EXPECT_TRUE(c.HandleCommand(Spec{7, 0})) << "create new is handled without a window manager";
        EXPECT_FALSE(c.GetInputPrePost());
        // One menu fewer than the 4 of a controller with a plug-in host, since GetPlugInHost() is
        // null here.
        EXPECT_EQ(c.GetNumMenuBarMenus(), 3u);
        // The vector starts with two entries to show that the call empties what it is given, even
        // when it has no window to add.
        std::vector<WindowDescription> windows(2);
        c.GetWindowDescriptionList(windows);
        EXPECT_TRUE(windows.empty());
        EXPECT_TRUE(Items(c.GetPhonesMenu()).empty());
    }
    EXPECT_TRUE(fEvents.empty());
}

TEST_F(Controller, TalkbackAndPhonesMenus)
{
    // The number after the name becomes the menu command and the last one marks the current
    // choice: {0, 1} gives command 0 with a check mark, {255, 0} gives command 255 without one.
    fPhones = {AssignInfo{UString("Mix 1", UString::kOneByteEncoding), 0, 1},
               AssignInfo{UString("Follow", UString::kOneByteEncoding), 255, 0}};
    auto c = Make();
    EXPECT_EQ(Items(c->GetTalkbackMenu()),
              (std::vector<MenuItemSeen>{Item("ConfigureTalkbackListenback", 8, 1, 'T', 1),
                                         Item("Toggle Talkback", 8, 2, 'T'),
                                         Item("Toggle Listenback", 8, 3, 'L')}));
    EXPECT_EQ(Items(c->GetPhonesMenu()),
              (std::vector<MenuItemSeen>{Item("Mix 1", 9, 0, 0, 0, true), Item("Follow", 9, 255)}));
    EXPECT_TRUE(c->CanHandle(Spec{9, 255}));
    EXPECT_TRUE(c->HandleCommand(Spec{9, 255}));
    EXPECT_EQ(fEvents, (Events{"phones 255"}));
    // The menu is built again from the changed state, so the mark has moved from command 0 to
    // command 255.
    EXPECT_EQ(Items(c->GetPhonesMenu()),
              (std::vector<MenuItemSeen>{Item("Mix 1", 9, 0), Item("Follow", 9, 255, 0, 0, true)}));
    EXPECT_TRUE(c->CanHandle(Spec{11, 2}));
    EXPECT_FALSE(c->HandleCommand(Spec{11, 2})) << "an OSC client choice answers false";

    // Menu-bar places 3 to 6: Configurations, Talkback, Phones and the plug-in host's menu.
    EXPECT_EQ(c->GetNumMenuBarMenus(), 4u);
    EXPECT_EQ(c->GetNthMenuBarMenu(3).GetMenuID(), c->GetConfigMenu().GetMenuID());
    EXPECT_EQ(c->GetNthMenuBarMenu(4).GetMenuID(), c->GetTalkbackMenu().GetMenuID());
    EXPECT_EQ(c->GetNthMenuBarMenu(5).GetMenuID(), c->GetPhonesMenu().GetMenuID());
    // A place out of range gives the talkback menu, as place 9 shows below. Being different from
    // it therefore proves that place 6 is a menu of its own and not the fallback.
    EXPECT_NE(c->GetNthMenuBarMenu(6).GetMenuID(), c->GetTalkbackMenu().GetMenuID());
    EXPECT_EQ(c->GetNthMenuBarMenu(9).GetMenuID(), c->GetTalkbackMenu().GetMenuID());
    EXPECT_TRUE(c->HandleCommand(Spec{128, 1})) << "other groups go to the plug-in host";
}

// Copy remembers the bus selected in the mix-bus value at that moment, and paste writes to the bus
// selected when it runs. The test moves the selection from 1 to 2 between the two to tell both
// cases apart.
TEST_F(Controller, CopyAndPasteOfAMix)
{
    auto c = Make();
    Device* model = c->GetDevice();
    Value* bus = model->GetDeviceValueByName(DeviceController::kParamMixBus);
    ASSERT_NE(bus, nullptr);
    EXPECT_TRUE(c->CanHandle(Spec{1, 4}));
    EXPECT_FALSE(c->CanHandle(Spec{1, 5})) << "nothing copied yet";
    // The selection must be set before the copy, because GetCopyFromBus() is expected to return
    // this 1.
    bus->SetHardwareValue(1, 0);
    EXPECT_TRUE(c->HandleCommand(Spec{1, 4}));
    EXPECT_EQ(model->GetCopyFromBus(), 1u);
    EXPECT_TRUE(c->CanHandle(Spec{1, 5}));
    EXPECT_TRUE(c->HandleCommand(Spec{1, 5})) << "pasting onto the copied bus is enabled";
    // Source and target are both bus 1, so no recording may be opened; otherwise an empty step
    // could end up in the undo list.
    EXPECT_FALSE(c->GetUndoManager()->GetRecording()) << "and does nothing";
    bus->SetHardwareValue(2, 0);
    EXPECT_TRUE(c->HandleCommand(Spec{1, 5}));
    EXPECT_TRUE(c->GetUndoManager()->GetRecording()) << "a paste onto another bus opens one undo step";
    // Closes the step that the paste left open, so that the count below is final.
    c->GetUndoManager()->EndRecording();
    // However many values a paste writes, they form one step at most. Zero passes too, so the
    // check does not depend on the paste having changed a value.
    EXPECT_LE(c->GetUndoManager()->GetNumUndoActions(), 1u);
}

TEST_F(Controller, SwitchesAndDeviceListSettingsFollowTheModelsValues)
{
    // Each switch works where the model has its value and is disabled where it has none.
    int seen[4] = {};
    // Neither model needs to have all the values. A value found is switched and read back, a
    // missing one must leave its command disabled, and seen counts what was really exercised.
    for (DevType type : {2u, 10u})
    {
        auto c = Make(type);
        Device* model = c->GetDevice();
        if (Value* prePost = model->GetDeviceValueByName(DeviceController::kParamInputPrePost))
        {
            ++seen[0];
            const bool before = c->GetInputPrePost();
            EXPECT_TRUE(c->CanHandle(Spec{2, 8}));
            EXPECT_TRUE(c->HandleCommand(Spec{2, 8}));
            EXPECT_NE(c->GetInputPrePost(), before) << type;
            // The getter and the model's value must agree after the switch, so that the menu mark
            // and the device cannot drift apart.
            EXPECT_EQ(prePost->GetUIControlValue() != 0, c->GetInputPrePost());
        }
        else
        {
            EXPECT_FALSE(c->CanHandle(Spec{2, 8})) << type;
            EXPECT_FALSE(c->GetInputPrePost());
        }
        for (unsigned short item : {2, 3})
        {
            Value* v = model->GetDeviceValueByName(item == 2 ? DeviceController::kParamTalkback
                                                             : DeviceController::kParamListenback);
            // Command 2 belongs to talkback and command 3 to listenback. Each is enabled exactly
            // when its own value exists, so a model with one of them does not enable the other.
            EXPECT_EQ(c->CanHandle(Spec{8, item}), v != nullptr) << type << " item " << item;
            if (v == nullptr)
                continue;
            ++seen[1];
            const float was = v->GetUIControlValue();
            EXPECT_TRUE(c->HandleCommand(Spec{8, item}));
            EXPECT_NE(v->GetUIControlValue(), was) << type << " item " << item;
        }
        EXPECT_FALSE(c->CanHandle(Spec{8, 1})) << "left to the console view";
        if (Value* peak = model->GetDeviceValueByName(DeviceController::kParamPeakHold))
        {
            ++seen[2];
            // 5 is the code of a hold time and not a number of seconds; the model's value takes
            // the code as it is.
            c->SetPeakHoldTime(5);
            EXPECT_EQ(peak->GetUIControlValue(), 5.0f) << type;
        }
        if (Value* follows = model->GetDeviceValueByName(DeviceController::kParamHWFollowsConsole))
        {
            ++seen[3];
            // The switches above may have left a recording open. It is closed first, so that it
            // cannot be counted against the setting tested next.
            c->GetUndoManager()->EndRecording();
            const unsigned long steps = c->GetUndoManager()->GetNumUndoActions();
            c->SetHWFollowsConsole(false, false);
            EXPECT_EQ(follows->GetHardwareValue(), 0.0f) << type;
            // Ends a recording once more before counting: a step wrongly opened by the setter
            // would otherwise still be open and might not show in the count.
            c->GetUndoManager()->EndRecording();
            EXPECT_EQ(c->GetUndoManager()->GetNumUndoActions(), steps)
                << "a setting passed down is no undo step";
            c->SetHWFollowsConsole(true, true);
            EXPECT_EQ(follows->GetUIControlValue(), 1.0f) << type;
        }
        // The flag passes through the controller to the link, whose flags were 0 before, so
        // exactly 0x10 is expected.
        c->SetConfigChanged(0x10);
        EXPECT_EQ(Link().fFlags, 0x10u);
        c->ApplicationActivationChanged(false);
        // Looks only at the last event, because the switches and settings above may have recorded
        // others before it.
        EXPECT_EQ(fEvents.back(), "disable");
        EXPECT_FALSE(c->CanHandle(Spec{7, 3})) << "save needs a current configuration";
        EXPECT_TRUE(c->CanHandle(Spec{7, 0}));
        EXPECT_FALSE(c->CanHandle(Spec{7, 4})) << "save to needs a listed configuration";
    }
    // The checks above sit behind tests for a value's presence. Without these counters, a value
    // name that matched neither model would skip its checks and the test would still pass.
    for (int n : seen)
        EXPECT_GT(n, 0) << "the two models together have every switch's value";
}

// Parts depend on those built before them, so they must go in the opposite order. The recording
// hub and listener write a line when built, used and destroyed, which makes both orders visible in
// fEvents.
TEST_F(Controller, PartsAreBuiltInOrderAndTornDownInReverse)
{
    DevTypeParts parts =
        Parts([](DeviceInfo const& i) -> std::unique_ptr<Device> { return CreateDeviceFXModel(i); });
    // Seen again as "source 1", which has to come after the hub is made and before the listener
    // is.
    parts.hubSource = 1;
    // The letters are carried out one by one from left to right, giving the four events A to D
    // after "listener".
    parts.listenerSteps = "ABCD";
    parts.hub = [this](Device*) { return std::make_unique<RecordingHub>(fEvents); };
    parts.listener = [this](Device*) { return std::make_unique<RecordingListener>(fEvents); };
    DevTypeRegistry::Instance().Register(10, parts);
    {
        DeviceController c(nullptr, nullptr, nullptr, Info(10, "Orvo Karvomk3", "uid-k"));
        EXPECT_EQ(fEvents, (Events{"hub", "source 1", "listener", "A", "B", "C", "D"}));
        fEvents.clear();
        // With a listener present, flag 0x10 also stops it at once, without waiting for a tick.
        c.SetConfigChanged(0x10);
        EXPECT_EQ(fEvents, (Events{"stop listening"}));
        fEvents.clear();
    }
    // The listener goes before the hub and the link goes last, so no part is left holding a link
    // that has already been destroyed.
    EXPECT_EQ(fEvents, (Events{"~plug-ins", "~windows", "~listener", "~hub", "~link"}));

    // A part that throws: what was built goes, in reverse order, and the exception passes on.
    fEvents.clear();
    // The window manager is made after the listener's steps and before the plug-in host. When its
    // maker throws, neither of these two exists, so the expected events have no "~windows" and no
    // "~plug-ins".
    parts.windowManager = [](DeviceControllerClient*, Zorbine::RequestHandler*,
                             Device*) -> std::unique_ptr<WindowManager> { throw CnslError(4, "x", 1); };
    DevTypeRegistry::Instance().Register(10, parts);
    // C++ does not run the destructor of an object whose constructor threw. The parts already
    // built must therefore be released by the members that hold them.
    EXPECT_THROW(DeviceController(nullptr, nullptr, nullptr, Info(10, "Orvo Karvomk3", "uid-k")), CnslError);
    EXPECT_EQ(fEvents,
              (Events{"hub", "source 1", "listener", "A", "B", "C", "D", "~listener", "~hub", "~link"}));
}

TEST_F(Controller, TheAnalysisHubReadsTheScopeStreamThroughTheModel)
{
    // The registry's own hub of the effects models, on the stand-in link.
    DevTypeRegistry::Instance().RegisterDefaults();
    DevTypeParts parts =
        Parts([](DeviceInfo const& i) -> std::unique_ptr<Device> { return CreateDeviceFXModel(i); });
    parts.hubSource = 0;
    parts.hub = DevTypeRegistry::Instance().Get(11).hub;
    ASSERT_TRUE(parts.hub);
    DevTypeRegistry::Instance().Register(10, parts);
    auto c = Make();
    KQEQAnalysisController* hub = c->GetKQEQAnalysisController();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->GetAudioSource(), KQEQAnalysisController::kDeviceScopeStream);
    // Lives on the stack and the hub is only given its address. It is destroyed before the
    // controller, which was declared earlier, so it must be taken out of the hub before the test
    // ends.
    StereoKernel tuner(48000, 1024); // a registered client
    hub->SetTuner(&tuner);
    hub->StartAnalysis(true);
    EXPECT_TRUE(hub->IsTimerRunning());
    Link().fScopeRecords = 3;
    // One tick drains all waiting records. 3 records give 192 frames in the ring, 64 from each, so
    // index 191 is the last frame written; the opposite signs show that the two channels are not
    // mixed up.
    hub->DoTimerCallback();
    FFTProcessor const& fft = *hub->GetFFTProcessor();
    EXPECT_EQ(Link().fScopeRecords, 0);
    ASSERT_EQ(fft.GetWritePosition(), 192u);
    EXPECT_EQ(fft.GetRing(0)[191], 0.5f);
    EXPECT_EQ(fft.GetRing(1)[191], -0.5f);
    hub->SetTuner(nullptr);
    // Taking the client away does not stop the hub by itself in this check; the tick that follows
    // finds no client and ends the analysis.
    hub->DoTimerCallback();
    EXPECT_FALSE(hub->IsRunning()) << "no client left";

    // The models whose audio is captured on the computer get a hub that takes the listener's blocks.
    for (DevType type : {5u, 15u, 17u, 19u, 21u})
    {
        DevTypeParts const& p = DevTypeRegistry::Instance().Get(type);
        ASSERT_TRUE(p.hub) << type;
        std::unique_ptr<AnalysisHubPart> part = p.hub(nullptr);
        // Done by hand here because no controller is built; a controller does the same with
        // hubSource, as the "source 1" event shows.
        part->SetAudioSource(p.hubSource);
        EXPECT_EQ(part->GetHub()->GetAudioSource(), KQEQAnalysisController::kHostAudioCapture) << type;
        // The part itself, not the hub inside it, must be an audio processor.
        EXPECT_NE(dynamic_cast<StreamListener::AudioProcessor*>(part.get()), nullptr) << type;
    }
}

// Runs without the fixture on the one shared registry, so the defaults are registered first in
// case another test has replaced entries.
TEST(DevTypeRegistryDefaults, ModelsAndLinksByDevType)
{
    DevTypeRegistry& r = DevTypeRegistry::Instance();
    r.RegisterDefaults();
    struct Case
    {
        DevType type;
        bool model;
        // -1 stands for no hub. Any value from 0 up is the audio source and requires a hub maker.
        long hub;
        const char* steps;
    } const cases[] = {
        {.type = 0, .model = false, .hub = -1, .steps = ""},
        {.type = 1, .model = false, .hub = -1, .steps = ""},
        {.type = 2, .model = true, .hub = -1, .steps = ""},
        {.type = 5, .model = true, .hub = 1, .steps = "ABCD"},
        {.type = 9, .model = true, .hub = -1, .steps = ""},
        {.type = 10, .model = true, .hub = 0, .steps = ""},
        {.type = 15, .model = true, .hub = 1, .steps = "AB"},
        {.type = 17, .model = true, .hub = 1, .steps = "ABC"},
        {.type = 19, .model = true, .hub = 1, .steps = "ABCD"},
        {.type = 21, .model = true, .hub = 1, .steps = "AB"},
        {.type = 22, .model = true, .hub = 0, .steps = ""},
        {.type = 23, .model = false, .hub = -1, .steps = ""},
    };
    for (Case const& c : cases)
    {
        // Beyond the table's values this checks how the entries fit together: a window manager
        // exists exactly where a model does, a hub where the source is 0 or more, and a listener
        // where the step string is not empty.
        DevTypeParts const& p = r.Get(c.type);
        EXPECT_EQ(bool(p.model), c.model) << c.type;
        EXPECT_EQ(p.hubSource, c.hub) << c.type;
        EXPECT_EQ(bool(p.hub), c.hub >= 0) << "a hub wherever there is a hub source: " << c.type;
        EXPECT_STREQ(p.listenerSteps, c.steps) << c.type;
        EXPECT_EQ(bool(p.windowManager), c.model) << c.type;
        EXPECT_EQ(bool(p.listener), c.steps[0] != 0)
            << "a listener wherever there are listener steps: " << c.type;
    }
    // Type 9 builds the model of 8, 22 the model of 16.
    DeviceInfo info;
    info.fDevType = 9;
    // The model made here is a temporary that lives to the end of the statement, long enough for
    // the cast to be compared.
    EXPECT_NE(dynamic_cast<DeviceZel3*>(r.Get(9).model(info).get()), nullptr);
    info.fDevType = 22;
    EXPECT_NE(dynamic_cast<DeviceKarvomk3Hybrid*>(r.Get(22).model(info).get()), nullptr);
    // The Napril link asks the sound system for its device's rate: without such a device its
    // construction fails with the sound system's error.
    for (DevType type : {15u, 21u})
    {
        info.fDevType = type;
        // Kept in a variable because the link maker receives a bare pointer to the model, which
        // has to stay alive during the call.
        auto napril = r.Get(type).model(info);
        EXPECT_THROW(r.Get(type).link(nullptr, info, napril.get()), OrvoOSErr) << type;
    }
}
