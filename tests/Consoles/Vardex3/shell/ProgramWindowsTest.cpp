// The console program's own windows on an effects interface: the real device list, controller,
// registry parts, window manager and analysis hub with the program's window factory, on offscreen
// windows; the interface is a stand-in link whose scope stream carries a simulated tone. The
// classic and the Napril families' console windows, each on a stand-in link.
#include "FakeDiscovery.h"
#include "ShellRig.h"

#include "SimModels/SimScopeStream.h"
#include "analysis/TunerKernel.h"
#include "analysis/TextView.h"
#include "analysis/hub/KQEQAnalysisController.h"
#include "console/ConsoleUIKarvomk3.h"
#include "console/ConsoleUINapril.h"
#include "links/CoreDeviceNapril.h"
#include "usb/DeviceNapril.h"
#include "graph/GraphData.h"
#include "controller/DeviceListManager.h"
#include "classic/ConsoleUILegacy.h"
#include "controller/ProgramWindows.h"
#include "controller/VardexApp.h"
#include "controller/VardexConstants.h"
#include "controller/WindowManagers.h"
#include "model/UndoListManager.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "UI/ChainOfCommand.h"
#include "support/TestPaths.h"

#include <CoreFoundation/CFBundle.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{

using Spec = Zorbine::CommandSpecifier;

// The skin's pictures as the bundle's resources, on an offscreen screen of 1920 x 1200.
void UseSkinOnAScreen()
{
    CFStringRef path = CFStringCreateWithCString(nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(),
                                                 kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(path);
    CFRelease(path);
    CarbonOffscreenSetScreenSize(1920, 1200);
}

class NoApp : public VardexAppClient
{
public:
    void Quit() override {}
};

// A stand-in link whose scope records come from a simulated stream.
class ToneLink : public FakeLink
{
public:
    using FakeLink::FakeLink;
    void GetScopeData(ScopePacket& packet) override { fStream.Next(reinterpret_cast<uint8_t*>(&packet)); }
    SimScopePackets fStream{SimScopeSignal{SimScopeSignal::kSine, 440.0, 0.5, 48000}};
};

class ProgramWindowsOnAnInterface : public ShellRig
{
protected:
    void SetUp() override
    {
        ShellRig::SetUp();
        UseSkinOnAScreen();
        // The effects models' own window manager and hub, on the stand-in link.
        DevTypeRegistry& registry = DevTypeRegistry::Instance();
        registry.RegisterDefaults();
        DevTypeParts parts =
            Parts([](DeviceInfo const& i) -> std::unique_ptr<Device> { return CreateDeviceFXModel(i); });
        parts.windowManager = registry.Get(10).windowManager;
        parts.hub = registry.Get(10).hub;
        parts.hubSource = 0;
        parts.link = [this](DeviceControllerClient*, DeviceInfo const& info,
                            Device* m) -> std::unique_ptr<CoreDevice>
        {
            auto link = std::make_unique<ToneLink>(fEvents, info, m);
            fTone = link.get();
            return link;
        };
        registry.Register(10, parts);
        fSound.fDevices = {{.id = 11, .uid = fUID, .name = "Orvo Karvomk3", .mapi = 0x1000}};
        // Each run starts with the tuner's place and every window's open flag forgotten.
        Zorbine::Preference prefs(U(fUID));
        for (char const* key : {TunerPlugin::kPrefTop, TunerPlugin::kPrefLeft})
            prefs.SetStringProperty(U(key), UString());
        for (UString const* key : {&kPrefSpectralWindowActive, &kPrefScopeWindowActive, &kPrefXYWindowActive,
                                   &kPrefPhaseWindowActive, &kPrefTunerWindowActive, &kPrefSetupWindowActive})
            prefs.SetNumericProperty(*key, 0);
    }
    void TearDown() override
    {
        fList.reset();
        Zorbine::ChainOfCommand::Instance()->SetGopher(nullptr);
        CarbonDispatchPendingEvents();
        ShellRig::TearDown();
    }
    static UString U(std::string const& s) { return UString(s.c_str(), UString::kUTF8Encoding); }
    std::optional<long> Pref(char const* key) const
    {
        Zorbine::Preference prefs(U(fUID));
        long value = 0;
        if (!prefs.GetNumericProperty(U(key), value))
            return std::nullopt;
        return value;
    }
    DeviceController& Controller() { return *fList->GetControllers().at(0); }
    WindowManagerWithAnalysisWindows& Windows()
    {
        auto* windows = dynamic_cast<WindowManagerWithAnalysisWindows*>(Controller().GetWindowManager());
        EXPECT_NE(windows, nullptr) << "the effects model has no window manager of the analysis windows";
        return *windows;
    }
    TunerConsoleWindow* Tuner() { return dynamic_cast<TunerConsoleWindow*>(Windows().GetConsoleWindow(5)); }
    // Seconds of the tone, polled by the hub as its timer does.
    void Run(double seconds)
    {
        KQEQAnalysisController* hub = Controller().GetKQEQAnalysisController();
        for (double t = 0; t < seconds; t += KQEQAnalysisController::kTimerInterval)
        {
            fTone->fStream.Advance(KQEQAnalysisController::kTimerInterval);
            hub->DoTimerCallback();
        }
    }

    const std::string fUID = "com_orvo_driver_FWA_Engine:program-windows";
    ProgramWindows fWindows;
    FakeDiscovery fSound;
    NoApp fApp;
    ToneLink* fTone = nullptr;
    std::unique_ptr<DeviceListManager> fList;
};

} // namespace

TEST_F(ProgramWindowsOnAnInterface, TheDevicesMenuOpensTheTunerThatFollowsTheToneThroughTheHub)
{
    fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    ASSERT_EQ(fList->GetControllers().size(), 1u);
    ASSERT_NE(fTone, nullptr);
    ASSERT_NE(Controller().GetKQEQAnalysisController(), nullptr);
    Controller()
        .GetDevice()
        ->GetDeviceValueByName(TunerPlugin::kSampleRateParameter)
        ->SetUIControlValue(48000, 0, nullptr);

    std::vector<MenuItemSeen> items = Items(fList->GetDevicesMenu());
    EXPECT_NE(std::find(items.begin(), items.end(), Item("    Tuner", 6, 5)), items.end());
    ASSERT_TRUE(fList->CanHandle(Spec{6, 5}));
    ASSERT_TRUE(fList->HandleCommand(Spec{6, 5}));

    TunerConsoleWindow* tuner = Tuner();
    ASSERT_NE(tuner, nullptr) << "the Devices menu opened no tuner";
    ASSERT_NE(tuner->GetWindowPtr(), nullptr);
    EXPECT_EQ(FrontTitle(), "Orvo Karvomk3 - Tuner");
    EXPECT_EQ(tuner->GetWindowPtr()->GetRect().width, 490);
    EXPECT_EQ(tuner->GetWindowPtr()->GetRect().height, 150);
    EXPECT_EQ(tuner->GetView(), tuner->GetTuner().GetView());
    EXPECT_NE(tuner->GetView(), nullptr);
    EXPECT_EQ(Zorbine::ChainOfCommand::Instance()->GetGopher(), tuner->GetRequestHandler());

    // The hub feeds the tuner's kernel the interface's scope stream: 440 Hz at 48000 Hz.
    TunerKernel* kernel = tuner->GetTuner().GetKernel();
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->fSampleRate, 48000);
    EXPECT_TRUE(Controller().GetKQEQAnalysisController()->IsRunning());
    Run(1.0);
    EXPECT_TRUE(kernel->PulseTrainDetected()) << "the tuner's kernel heard no tone through the hub";
    EXPECT_NEAR(kernel->GetPeriodInSamples(), 48000.0 / 440.0, 0.5);

    // The close box: the window manager closes the tuner, whose place is kept.
    tuner->GetWindowPtr()->SetWindowFrameOrigin(Zorbine::Point{300, 200}, true);
    CarbonInjectCloseBox(FrontWindow());
    CarbonDispatchPendingEvents();
    EXPECT_EQ(Windows().GetConsoleWindow(5), nullptr) << "the closed tuner is still in the window list";
    EXPECT_FALSE(Windows().IsWindowOpen(5));
    EXPECT_EQ(Pref(TunerPlugin::kPrefLeft), 300);
    EXPECT_EQ(Pref(TunerPlugin::kPrefTop), 200);

    // Opened again from the menu, a new tuner stands where the old one was; File Close (sent to
    // the head of the command chain, the tuner) takes the same way out.
    ASSERT_TRUE(fList->HandleCommand(Spec{6, 5}));
    tuner = Tuner();
    ASSERT_NE(tuner, nullptr);
    ASSERT_NE(tuner->GetWindowPtr(), nullptr);
    const Zorbine::Rect frame = tuner->GetWindowPtr()->GetWindowFrameRect();
    EXPECT_EQ(frame.x, 300);
    EXPECT_EQ(frame.y, 200);
    tuner->GetWindowPtr()->SetWindowFrameOrigin(Zorbine::Point{320, 240}, true);
    EXPECT_TRUE(Zorbine::ChainOfCommand::Instance()->DispatchCommand(Spec{2, 2}));
    EXPECT_EQ(Windows().GetConsoleWindow(5), nullptr);
    EXPECT_EQ(Pref(TunerPlugin::kPrefLeft), 320);
    EXPECT_EQ(Pref(TunerPlugin::kPrefTop), 240);

    // Open when the interface goes, it is opened again with the next start.
    ASSERT_TRUE(fList->HandleCommand(Spec{6, 5}));
    fList.reset();
    {
        Zorbine::Preference prefs(U(fUID));
        long open = 0;
        EXPECT_TRUE(prefs.GetNumericProperty(kPrefTunerWindowActive, open) && open == 1);
    }
    fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    ASSERT_EQ(fList->GetControllers().size(), 1u) << "the interface with its tuner open was left out";
    ASSERT_NE(Tuner(), nullptr);
    EXPECT_NE(Tuner()->GetWindowPtr(), nullptr);
}

TEST_F(ProgramWindowsOnAnInterface, TheDevicesMenuOpensTheXYPlotThatDrawsTheToneUntilFileClose)
{
    fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    ASSERT_EQ(fList->GetControllers().size(), 1u);
    {
        Zorbine::Preference prefs(U(fUID));
        prefs.SetStringProperty(kPrefXYWindowWidth, UString());
        prefs.SetStringProperty(kPrefXYWindowHeight, UString());
    }
    ASSERT_TRUE(fList->CanHandle(Spec{6, 3}));
    ASSERT_TRUE(fList->HandleCommand(Spec{6, 3}));
    ASSERT_TRUE(Windows().IsWindowOpen(3)) << "the Devices menu opened no X-Y window";
    auto* xy = dynamic_cast<ScopeWindowXY*>(Windows().GetConsoleWindow(3)->GetView());
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(FrontTitle(), "Orvo Karvomk3 - XYPlot");
    EXPECT_EQ(Windows().GetWindowPtr(3)->GetRect().width, 673);
    EXPECT_EQ(Windows().GetWindowPtr(3)->GetRect().height, 480);
    EXPECT_EQ(Zorbine::ChainOfCommand::Instance()->GetGopher(),
              Windows().GetConsoleWindow(3)->GetRequestHandler());

    // The hub draws the interface's scope stream into the window's view.
    Run(0.5);
    EXPECT_GT(xy->GetScopeView()->GetTrace()->GetCount(), 0u) << "the X-Y view got no points from the hub";

    // File Close reaches the window at the head of the command chain; the window manager closes it,
    // the view leaves the hub, and the size is kept.
    EXPECT_TRUE(Zorbine::ChainOfCommand::Instance()->DispatchCommand(Spec{2, 2}));
    EXPECT_FALSE(Windows().IsWindowOpen(3));
    EXPECT_EQ(Windows().GetConsoleWindow(3), nullptr);
    Run(0.2); // the hub must not reach the closed window's view
    EXPECT_EQ(Pref("XYWindowWidth"), 673);
    EXPECT_EQ(Pref("XYWindowHeight"), 480);
}

TEST_F(ProgramWindowsOnAnInterface, TheDevicesMenuOpensTheOscilloscopePhaseAndSpectralWindowsUntilFileClose)
{
    fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    ASSERT_EQ(fList->GetControllers().size(), 1u);
    struct Case
    {
        eWindowCommand command;
        char const* title;
        bool (*isRightKind)(Zorbine::View*);
    };
    for (Case const& c :
         {
             Case{.command = kScopeWindowCommand,
            .title = "Orvo Karvomk3 - Oscilloscope",
            .isRightKind = [](Zorbine::View* v) { return dynamic_cast<ScopeWindow*>(v) != nullptr; }},
             Case{.command = kPhaseWindowCommand,
             .title = "Orvo Karvomk3 - PhaseAnalysis",
             .isRightKind = [](Zorbine::View* v) { return dynamic_cast<PhaseWindow*>(v) != nullptr; }},
             Case{.command = kSpectralWindowCommand,
             .title = "Orvo Karvomk3 - FFTAnalysis",
             .isRightKind = [](Zorbine::View* v) { return dynamic_cast<SpectralWindow*>(v) != nullptr; }},
         })
    {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(fList->HandleCommand(Spec{6, static_cast<unsigned short>(c.command)}));
        ASSERT_TRUE(Windows().IsWindowOpen(c.command)) << "the Devices menu opened no window";
        EXPECT_TRUE(c.isRightKind(Windows().GetConsoleWindow(c.command)->GetView()));
        EXPECT_EQ(FrontTitle(), c.title);
        Run(0.2); // the hub feeds the open window
        if (auto* scope = dynamic_cast<ScopeWindow*>(Windows().GetConsoleWindow(c.command)->GetView()))
        {
            // The program's oscilloscope names the note of the interval between its rulers.
            scope->RulersChanged(0, float(scope->GetSampleRate() / 440.0));
            EXPECT_NE(scope->GetReadout()->GetTextLayout()->GetText().utf8_str().find("A4 +0"),
                      std::string::npos)
                << scope->GetReadout()->GetTextLayout()->GetText().utf8_str();
        }
        if (auto* spectral = dynamic_cast<SpectralWindow*>(Windows().GetConsoleWindow(c.command)->GetView()))
        {
            // The hub fed the tone to the window's graph.
            GraphData* curve = spectral->GetGraph()->GetFFTCurve();
            EXPECT_GT(
                *std::max_element(curve->GetY(), curve->GetY() + spectral->GetGraph()->GetFFTDisplaySize()),
                KQEQGraphView::kEmptyLevel + 60);
            EXPECT_EQ(spectral->GetDimensions(), SpectralWindow::GetDefaultSize());
        }
        EXPECT_TRUE(Zorbine::ChainOfCommand::Instance()->DispatchCommand(Spec{2, 2}));
        EXPECT_FALSE(Windows().IsWindowOpen(c.command));
        Run(0.1); // and must not reach the closed one
    }
}

TEST_F(ProgramWindowsOnAnInterface, TheEffectsConsoleOpensThroughTheWindowManagerResizesAndClosesByFileClose)
{
    fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    ASSERT_EQ(fList->GetControllers().size(), 1u);
    auto* console = dynamic_cast<ConsoleUIKarvomk3*>(Windows().GetConsoleView());
    ASSERT_NE(console, nullptr) << "the effects model opened no console";
    ASSERT_TRUE(Windows().IsWindowOpen(kConsoleWindowCommand));
    Zorbine::Window* window = Windows().GetConsoleWindowPtr();
    EXPECT_EQ(window->GetRect().width, 82 * 6 + 394);
    EXPECT_EQ(window->GetRect().height, 499);
    EXPECT_EQ(console->GetDevice(), Controller().GetDevice());
    EXPECT_NE(console->GetEQPage(), nullptr) << "the window manager did not load the children";
    EXPECT_FALSE(Controller().GetUndoManager()->GetRecording()) << "opening the console opened an undo step";
    EXPECT_FALSE(Controller().GetUndoManager()->CanUndo()) << "opening the console recorded an undo step";

    // The grow box's drag: the window manager gives the window the console's new width.
    console->ResizePx(82 * 7 + 394);
    EXPECT_EQ(console->GetNumStrips(), 7u);
    EXPECT_EQ(window->GetRect().width, 82 * 7 + 394);
    console->SetChannelTab(ConsoleUIKarvomk3::kInputsTab);

    // File Close through the console's own handler: the window manager closes the window and the
    // console writes its choices.
    ASSERT_TRUE(console->AsRequestHandler()->HandleCommand(Spec{2, 2}));
    EXPECT_FALSE(Windows().IsWindowOpen(kConsoleWindowCommand));
    EXPECT_EQ(Windows().GetConsoleView(), nullptr);
    EXPECT_EQ(Pref("ConsoleWindowWidth"), 7);
    EXPECT_EQ(Pref("ShowChannelTab"), 0);

    // The Devices menu opens it again as it was left.
    ASSERT_TRUE(fList->HandleCommand(Spec{6, 0}));
    console = dynamic_cast<ConsoleUIKarvomk3*>(Windows().GetConsoleView());
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->GetNumStrips(), 7u);
    EXPECT_EQ(console->GetChannelTab(), ConsoleUIKarvomk3::kInputsTab);
    EXPECT_EQ(Windows().GetConsoleWindowPtr()->GetRect().width, 82 * 7 + 394);
    EXPECT_FALSE(Controller().GetUndoManager()->CanUndo());
}

TEST_F(ProgramWindowsOnAnInterface, TheSpectralWindowOpensAgainFromItsActiveFlagAtItsRaisedDefaultSize)
{
    {
        Zorbine::Preference prefs(U(fUID));
        prefs.SetNumericProperty(kPrefSpectralWindowActive, 1);
        prefs.SetStringProperty(kPrefSpectralWindowWidth, UString());
        prefs.SetStringProperty(kPrefSpectralWindowHeight, UString());
    }
    fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    ASSERT_EQ(fList->GetControllers().size(), 1u);
    ASSERT_TRUE(Windows().IsWindowOpen(kSpectralWindowCommand))
        << "the stored flag opened no spectral window";
    auto* spectral =
        dynamic_cast<SpectralWindow*>(Windows().GetConsoleWindow(kSpectralWindowCommand)->GetView());
    ASSERT_NE(spectral, nullptr);
    // 848 x 305 is below the minimum height: the window and its content open at 848 x 307.
    EXPECT_EQ(Windows().GetWindowPtr(kSpectralWindowCommand)->GetRect().width, 848);
    EXPECT_EQ(Windows().GetWindowPtr(kSpectralWindowCommand)->GetRect().height, 307);
    EXPECT_EQ(spectral->GetDimensions(), (Zorbine::Size{848, 307}));
    fList.reset();
    EXPECT_EQ(Pref("SpectralWindowActive"), 1) << "still open when the program went";
    EXPECT_EQ(Pref("SpectralWindowWidth"), 848);
    EXPECT_EQ(Pref("SpectralWindowHeight"), 307);
}

namespace
{

// One interface on a stand-in link with the program's window factory and its model's own window
// manager from the registry; the console window of 6 strips.
class StandInProgramWindows : public ShellRig
{
protected:
    void Plug(DevType type, DevTypeParts::ModelFactory model, std::string const& name, std::string const& uid)
    {
        ShellRig::SetUp();
        UseSkinOnAScreen();
        fUID = uid;
        DevTypeRegistry& registry = DevTypeRegistry::Instance();
        registry.RegisterDefaults();
        DevTypeParts parts = Parts(std::move(model));
        parts.windowManager = registry.Get(type).windowManager;
        registry.Register(type, parts);
        fSound.fDevices = {{.id = 12, .uid = fUID, .name = name, .mapi = 0x2000}};
        Zorbine::Preference prefs(UString(fUID.c_str(), UString::kUTF8Encoding));
        prefs.SetNumericProperty(kPrefConsoleWindowWidth, 6);
    }
    void TearDown() override
    {
        fList.reset();
        Zorbine::ChainOfCommand::Instance()->SetGopher(nullptr);
        CarbonDispatchPendingEvents();
        ShellRig::TearDown();
    }
    long Pref(UString const& key) const
    {
        Zorbine::Preference prefs(UString(fUID.c_str(), UString::kUTF8Encoding));
        long value = -1;
        prefs.GetNumericProperty(key, value);
        return value;
    }

    std::string fUID;
    ProgramWindows fWindows;
    FakeDiscovery fSound;
    NoApp fApp;
    std::unique_ptr<DeviceListManager> fList;
};

// An earlier FireWire interface (a Zozovoz2 on a stand-in link of 8 inputs).
class ClassicProgramWindows : public StandInProgramWindows
{
protected:
    void SetUp() override
    {
        Plug(
            2,
            [](DeviceInfo const& i) -> std::unique_ptr<Device>
            { return std::make_unique<DeviceZozovoz2>(i); },
            "Orvo Zozovoz2", "com_orvo_driver_FWA_Engine:classic-program-windows");
    }
};

} // namespace

TEST_F(ClassicProgramWindows, TheConsoleWindowHoldsTheClassicConsoleSizedByItsStrips)
{
    fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    ASSERT_EQ(fList->GetControllers().size(), 1u);
    auto* windows = dynamic_cast<WindowManagerLegacy*>(fList->GetControllers().at(0)->GetWindowManager());
    ASSERT_NE(windows, nullptr) << "the Zozovoz2 has no classic window manager";
    windows->OpenConsoleUI();
    auto* console = dynamic_cast<ConsoleUILegacy*>(windows->GetConsoleView());
    ASSERT_NE(console, nullptr) << "the program's factory made no classic console";
    Zorbine::Window* window = windows->GetConsoleWindowPtr();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetRect().width, 278 + 82 * 6);
    EXPECT_EQ(window->GetRect().height, 473);
    EXPECT_EQ(console->GetShownStrips(), 6u);

    // The grow box dragged to 5 strips resizes the window through its manager.
    console->DoClick({770 - 2, 473 - 2}, 0, false);
    console->DoTrack({700, 300}, 0);
    console->DoMouseUp(0);
    EXPECT_EQ(console->GetShownStrips(), 5u);
    EXPECT_EQ(window->GetRect().width, 278 + 82 * 5);

    // The device's talkback menu item reaches the console at the head of the command chain.
    Zorbine::ChainOfCommand::Instance()->SetGopher(console->AsRequestHandler());
    EXPECT_TRUE(Zorbine::ChainOfCommand::Instance()->DispatchCommand(Spec{8, 1}));
    EXPECT_TRUE(windows->InModalState());

    windows->CloseConsoleUI();
    EXPECT_EQ(Pref(kPrefConsoleWindowWidth), 5);
    EXPECT_EQ(Pref(kPrefConsoleWindowFirstInput), 0);
}

namespace
{

// A Napril interface of each model, its own device model on a stand-in link; the model follows
// the interface's name.
class NaprilProgramWindows : public StandInProgramWindows, public ::testing::WithParamInterface<DevType>
{
protected:
    void SetUp() override
    {
        const bool second = GetParam() == CoreDeviceNapril::kNaprilII;
        Plug(
            GetParam(),
            [](DeviceInfo const& i) -> std::unique_ptr<Device>
            {
                if (i.fDevType == CoreDeviceNapril::kNaprilII)
                    return std::make_unique<DeviceNaprilII>(i);
                return std::make_unique<DeviceNapril>(i);
            },
            second ? "Orvo Napril II" : "Orvo Napril",
            "com_orvo_driver_NaprilAudio_AudioEngine:program-windows");
    }
};

} // namespace

TEST_P(NaprilProgramWindows, TheConsoleWindowHoldsTheNaprilConsoleOfTheModel)
{
    fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    ASSERT_EQ(fList->GetControllers().size(), 1u);
    DeviceController& controller = *fList->GetControllers().at(0);
    auto* windows = dynamic_cast<WindowManagerWithAnalysisWindows*>(controller.GetWindowManager());
    ASSERT_NE(windows, nullptr) << "the Napril model has no window manager";
    windows->OpenConsoleUI();
    auto* console = dynamic_cast<ConsoleUINapril*>(windows->GetConsoleView());
    ASSERT_NE(console, nullptr) << "the program's factory made no Napril console";
    Zorbine::Window* window = windows->GetConsoleWindowPtr();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetRect().width, 82 * 6 + 394);
    EXPECT_EQ(window->GetRect().height, 499);
    EXPECT_EQ(console->GetDevice(), controller.GetDevice());
    EXPECT_NE(console->GetSigGenPage(), nullptr) << "the window manager did not load the children";
    EXPECT_EQ(console->GetHasOutputMonitoring(), GetParam() != CoreDeviceNapril::kNaprilII);

    ASSERT_TRUE(console->AsRequestHandler()->HandleCommand(Spec{2, 2}));
    EXPECT_EQ(windows->GetConsoleView(), nullptr);

    // The setup pane comes from the program's factory too.
    windows->OpenSetupWindow();
    EXPECT_TRUE(windows->IsWindowOpen(kSetupWindowCommand)) << "the program's factory made no setup pane";
    windows->CloseSetupWindow();
    EXPECT_FALSE(windows->IsWindowOpen(kSetupWindowCommand));
}

INSTANTIATE_TEST_SUITE_P(Models, NaprilProgramWindows,
                         ::testing::Values(DevType(CoreDeviceNapril::kNapril),
                                           DevType(CoreDeviceNapril::kNaprilII)));
