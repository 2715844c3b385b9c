// The window managers on offscreen windows with fake contents: sizes and places from the
// preferences, open flags across a teardown, activation and the head of the command chain, the
// modal state and the firmware-update flow, the Devices-menu lists, and teardown.
#include "WindowManagerRig.h"

#include "controller/VardexConstants.h"
#include "model/ConsoleTrace.h"

#include "UI/ChainOfCommand.h"
#include "XML/XMLSerializableUtils.h"
#include "support/TestPaths.h"

#include <optional>

using namespace wmtest;

namespace
{

enum class Kind
{
    kEffects,
    kLegacy,
    kGlendo,
    kNapril,
    kNaprilII
};

class WindowManagers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonOffscreenSetScreenSize(1920, 1200);
        // A name of this run's own: the preferences stored under it (windows open at closing,
        // their sizes) must not reach a later run of the same test in the process.
        static int runs = 0;
        fUID = std::string("wm-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(++runs);
        fDevice = std::make_unique<WinDevice>(fUID, true);
    }
    void TearDown() override
    {
        fManager.reset();
        Zorbine::ChainOfCommand::Instance()->SetGopher(nullptr);
        CarbonDispatchPendingEvents();
    }

    WindowManagerWithAnalysisWindows& Make(Kind kind = Kind::kEffects)
    {
        fManager.reset();
        switch (kind)
        {
        case Kind::kEffects:
            fManager = std::make_unique<WindowManagerWithAnalysisWindows>(&fClient, nullptr, fDevice.get(),
                                                                          fFactory);
            break;
        case Kind::kLegacy:
            fManager = std::make_unique<WindowManagerLegacy>(&fClient, nullptr, fDevice.get(), fFactory);
            break;
        case Kind::kGlendo:
            fManager = std::make_unique<WindowManagerGlendo>(&fClient, nullptr, fDevice.get(), fFactory);
            break;
        case Kind::kNapril:
            fManager = std::make_unique<WindowManagerNapril>(&fClient, nullptr, fDevice.get(), fFactory);
            break;
        case Kind::kNaprilII:
            fManager = std::make_unique<WindowManagerNaprilII>(&fClient, nullptr, fDevice.get(), fFactory);
            break;
        }
        return *fManager;
    }
    void SetPref(UString const& key, long value)
    {
        Zorbine::Preference prefs(U(fUID));
        prefs.SetNumericProperty(key, value);
    }
    std::optional<long> Pref(UString const& key)
    {
        Zorbine::Preference prefs(U(fUID));
        long value = 0;
        if (!prefs.GetNumericProperty(key, value))
            return std::nullopt;
        return value;
    }
    static Zorbine::Rect Frame(Zorbine::Window* w) { return w->GetRect(); }
    static Zorbine::RequestHandler* Gopher() { return Zorbine::ChainOfCommand::Instance()->GetGopher(); }
    bool Logged(std::string const& what) const
    {
        return std::find(fEvents.begin(), fEvents.end(), what) != fEvents.end();
    }

    std::string fUID;
    Events fEvents;
    FakeFactory fFactory{fEvents};
    WindowsClient fClient{fEvents};
    std::unique_ptr<WinDevice> fDevice;
    std::unique_ptr<WindowManagerWithAnalysisWindows> fManager;
};

TEST_F(WindowManagers, ConsoleWindowSizeFollowsTheStoredStripCountClamped)
{
    struct Case
    {
        Kind kind;
        std::optional<long> stored;
        std::string view; // what the factory was asked for
        float width, height;
    };
    Case const cases[] = {
        {.kind = Kind::kEffects, .stored = {}, .view = "console effects 6", .width = 886, .height = 499},
        {.kind = Kind::kEffects, .stored = 1, .view = "console effects 3", .width = 640, .height = 499},
        {.kind = Kind::kEffects, .stored = 40, .view = "console effects 32", .width = 3018, .height = 499},
        {.kind = Kind::kLegacy, .stored = {}, .view = "console classic 6", .width = 770, .height = 473},
        {.kind = Kind::kLegacy, .stored = 0, .view = "console classic 1", .width = 360, .height = 473},
        {.kind = Kind::kLegacy, .stored = 33, .view = "console classic 32", .width = 2902, .height = 473},
        {.kind = Kind::kGlendo, .stored = -5, .view = "console classic 1", .width = 360, .height = 473},
        {.kind = Kind::kNapril, .stored = {}, .view = "console usb 6", .width = 886, .height = 499},
        {.kind = Kind::kNaprilII, .stored = 2, .view = "console usb 3", .width = 640, .height = 499},
    };
    for (Case const& c : cases)
    {
        fManager.reset();
        fUID += "x"; // a fresh preference set per case
        fDevice = std::make_unique<WinDevice>(fUID, false);
        if (c.stored)
            SetPref(kPrefConsoleWindowWidth, *c.stored);
        fEvents.clear();
        Make(c.kind).OpenWindowsAccordingToPrefs();
        Zorbine::Window* window = fManager->GetConsoleWindowPtr();
        ASSERT_NE(window, nullptr) << c.view;
        EXPECT_EQ(Frame(window).width, c.width) << c.view;
        EXPECT_EQ(Frame(window).height, c.height) << c.view;
        // The effects and USB consoles load their elements before the first reconnection.
        const bool loads = c.kind == Kind::kEffects || c.kind == Kind::kNapril || c.kind == Kind::kNaprilII;
        Events expected = {c.view};
        if (loads)
            expected.push_back("load elements");
        expected.push_back("reconnect");
        EXPECT_EQ(fEvents, expected) << c.view;
        // The console asks for another width: the height stays its family's.
        fManager->Resize(fFactory.fConsole, 1000);
        EXPECT_EQ(Frame(window).width, 1000) << c.view;
        EXPECT_EQ(Frame(window).height, c.height) << c.view;
    }
}

TEST_F(WindowManagers, AnalysisWindowSizesFromPreferencesRaisedToTheMinimumAndBounded)
{
    struct Case
    {
        eWindowCommand command;
        UString const* widthKey;
        UString const* heightKey;
        std::optional<long> width, height;
        std::string asked; // the view's size as the factory was asked for it
        std::string title;
    };
    Case const cases[] = {
        {1,
         &kPrefSpectralWindowWidth,
         &kPrefSpectralWindowHeight,
         {},
         {},
         "analysis 1 848x307",
         "Orvo Box - FFTAnalysis"},
        {1, &kPrefSpectralWindowWidth, &kPrefSpectralWindowHeight, 300, 200, "analysis 1 500x307",
         "Orvo Box - FFTAnalysis"},
        {1,
         &kPrefSpectralWindowWidth,
         &kPrefSpectralWindowHeight,
         300,
         {},
         "analysis 1 848x307",
         "Orvo Box - FFTAnalysis"},
        {2,
         &kPrefScopeWindowWidth,
         &kPrefScopeWindowHeight,
         {},
         {},
         "analysis 2 800x400",
         "Orvo Box - Oscilloscope"},
        {2, &kPrefScopeWindowWidth, &kPrefScopeWindowHeight, 100, 100, "analysis 2 500x400",
         "Orvo Box - Oscilloscope"},
        {2, &kPrefScopeWindowWidth, &kPrefScopeWindowHeight, 1200, 900, "analysis 2 1200x900",
         "Orvo Box - Oscilloscope"},
        {3, &kPrefXYWindowWidth, &kPrefXYWindowHeight, {}, {}, "analysis 3 673x480", "Orvo Box - XYPlot"},
        {4,
         &kPrefPhaseWindowWidth,
         &kPrefPhaseWindowHeight,
         {},
         {},
         "analysis 4 673x480",
         "Orvo Box - PhaseAnalysis"},
        // A damaged set cannot ask for a window of any size.
        {4, &kPrefPhaseWindowWidth, &kPrefPhaseWindowHeight, 2000000000, 90000, "analysis 4 8192x8192",
         "Orvo Box - PhaseAnalysis"},
    };
    for (Case const& c : cases)
    {
        fManager.reset();
        fUID += "x";
        fDevice = std::make_unique<WinDevice>(fUID, true);
        if (c.width)
            SetPref(*c.widthKey, *c.width);
        if (c.height)
            SetPref(*c.heightKey, *c.height);
        WindowManagerWithAnalysisWindows& wm = Make();
        wm.OpenWindowsAccordingToPrefs();
        fEvents.clear();
        wm.MakeActive(true, c.command);
        EXPECT_EQ(fEvents, (Events{c.asked, "connect " + std::to_string(c.command)})) << c.asked;
        Zorbine::Window* window = wm.GetWindowPtr(c.command);
        ASSERT_NE(window, nullptr) << c.asked;
        EXPECT_EQ(FrontTitle(), c.title);
        EXPECT_EQ(Gopher(), wm.GetConsoleWindow(c.command)->GetRequestHandler()) << c.asked;
    }
}

TEST_F(WindowManagers, PlacesAreStoredOnClosingAndUsedOnlyWhenBothKeysArePresent)
{
    WindowManagerWithAnalysisWindows& wm = Make();
    wm.OpenWindowsAccordingToPrefs();
    wm.MakeActive(true, 2);
    Zorbine::Window* scope = wm.GetWindowPtr(2);
    scope->SetWindowFrameOrigin(Zorbine::Point{120.75f, 90.5f}, false);
    wm.GetConsoleWindowPtr()->SetWindowFrameOrigin(Zorbine::Point{40, 60}, false);
    wm.WindowClosedNotification(scope);
    wm.CloseConsoleUI();
    EXPECT_EQ(Pref(kPrefScopeWindowLeft), 120); // the fraction dropped
    EXPECT_EQ(Pref(kPrefScopeWindowTop), 90);
    EXPECT_EQ(Pref(kPrefConsoleWindowPosLeft), 40);
    EXPECT_EQ(Pref(kPrefConsoleWindowPosTop), 60);

    wm.MakeActive(true, 2);
    EXPECT_EQ(wm.GetWindowPtr(2)->GetWindowFrameRect().x, 120);
    EXPECT_EQ(wm.GetWindowPtr(2)->GetWindowFrameRect().y, 90);
    wm.MakeActive(true, 0);
    EXPECT_EQ(wm.GetConsoleWindowPtr()->GetWindowFrameRect().x, 40);

    // Only the top of the X-Y plot: it stays where the framework creates it.
    SetPref(kPrefXYWindowTop, 10);
    wm.MakeActive(true, 3);
    EXPECT_NE(wm.GetWindowPtr(3)->GetWindowFrameRect().y, 10);
    EXPECT_NE(wm.GetWindowPtr(3)->GetWindowFrameRect().x, 0);
}

TEST_F(WindowManagers, OpenFlagsSurviveTheTeardownAndReopenTheWindowsInOrder)
{
    WindowManagerWithAnalysisWindows& wm = Make();
    wm.OpenWindowsAccordingToPrefs();
    wm.MakeActive(true, 2);
    wm.MakeActive(true, 5);
    fManager.reset();
    EXPECT_EQ(Pref(kPrefScopeWindowActive), 1);
    EXPECT_EQ(Pref(kPrefTunerWindowActive), 1);
    for (UString const* key :
         {&kPrefSpectralWindowActive, &kPrefXYWindowActive, &kPrefPhaseWindowActive, &kPrefSetupWindowActive})
        EXPECT_EQ(Pref(*key), 0) << key->utf8_str();

    fEvents.clear();
    Make().OpenWindowsAccordingToPrefs();
    EXPECT_EQ(fEvents, (Events{"console effects 6", "load elements", "reconnect", "analysis 2 800x400",
                               "connect 2", "open tuner", "start tuner"}));
    EXPECT_TRUE(fManager->IsWindowOpen(2));
    EXPECT_TRUE(fManager->IsWindowOpen(5));

    // A model without the analysis features gets only its console window.
    fManager.reset();
    fDevice->fAnalysis = false;
    fEvents.clear();
    Make().OpenWindowsAccordingToPrefs();
    EXPECT_EQ(fEvents, (Events{"console effects 6", "load elements", "reconnect"}));
}

TEST_F(WindowManagers, MakeActiveOpensOrActivatesAndMovesTheGopher)
{
    WindowManagerWithAnalysisWindows& wm = Make();
    wm.OpenWindowsAccordingToPrefs();
    Zorbine::ChainOfCommand::Instance()->SetGopher(nullptr);
    fEvents.clear();
    for (eWindowCommand k = 0; k <= 9; ++k)
        wm.MakeActive(false, k);
    wm.MakeActive(true, 9);
    EXPECT_TRUE(fEvents.empty());
    EXPECT_EQ(Gopher(), nullptr);

    wm.MakeActive(true, 2); // closed: opened
    Zorbine::Window* scope = wm.GetWindowPtr(2);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(Gopher(), wm.GetConsoleWindow(2)->GetRequestHandler());
    wm.MakeActive(true, 0);
    EXPECT_EQ(Gopher(), fFactory.fConsole);
    fEvents.clear();
    wm.MakeActive(true, 2); // open: brought to the front, not made again
    EXPECT_TRUE(fEvents.empty());
    EXPECT_EQ(wm.GetWindowPtr(2), scope);
    EXPECT_EQ(Gopher(), wm.GetConsoleWindow(2)->GetRequestHandler());

    // The platform's activation report moves the gopher too and tells the controller.
    fEvents.clear();
    fClient.fActivations.clear();
    wm.WindowActivationChanged(wm.GetConsoleWindowPtr(), false);
    EXPECT_EQ(Gopher(), fFactory.fConsole);
    EXPECT_EQ(fClient.fActivations, (Events{"deactivated"}));
    wm.WindowActivationChanged(nullptr, true);
    EXPECT_EQ(fClient.fActivations, (Events{"deactivated"}));
}

// With the console's trace on, activation, closing and MakeActive say so on standard error, a
// window named by its kind; with it off, nothing is printed.
TEST_F(WindowManagers, TheTraceNamesEachWindowByItsKind)
{
    WindowManagerWithAnalysisWindows& wm = Make();
    wm.OpenWindowsAccordingToPrefs();
    for (eWindowCommand k = 1; k <= 4; ++k)
        wm.MakeActive(true, k);
    const struct
    {
        eWindowCommand command;
        const char* kind; // null: the title alone
    } cases[] = {{.command = 0, .kind = nullptr},
                 {.command = 1, .kind = "FFTAnalysis"},
                 {.command = 2, .kind = "Oscilloscope"},
                 {.command = 3, .kind = "XYPlot"},
                 {.command = 4, .kind = "PhaseAnalysis"}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.command);
        ASSERT_NE(wm.GetConsoleWindow(c.command), nullptr);
        std::string want = "Orvo Box";
        if (c.kind != nullptr)
            want += " " + Zorbine::LookupString(c.kind).utf8_str();
        EXPECT_EQ(wm.GetWindowTitle(wm.GetConsoleWindow(c.command)).utf8_str(), want);
    }
    EXPECT_EQ(wm.GetWindowTitle(nullptr).utf8_str(), "Orvo Box") << "not in the map";

    auto traced = [&](bool on)
    {
        SetConsoleTrace(on);
        ::testing::internal::CaptureStderr();
        wm.WindowActivationChanged(wm.GetWindowPtr(2), true);
        wm.MakeActive(true, 2);
        std::string text = ::testing::internal::GetCapturedStderr();
        SetConsoleTrace(false);
        return text;
    };
    EXPECT_EQ(traced(false), "");
    EXPECT_EQ(traced(true), "Orvo Box: WindowActivationChanged\n"
                            "Orvo Box: Orvo Box " +
                                Zorbine::LookupString("Oscilloscope").utf8_str() +
                                " active\n"
                                "Orvo Box: MakeActive(true, 2)\n");
}

TEST_F(WindowManagers, ModalStateRedirectsActivationAndEndsOnlyByCancel)
{
    // Without the analysis features the modal spectrum window does not open, yet it is modal.
    fDevice->fAnalysis = false;
    WindowManagerWithAnalysisWindows& wm = Make();
    wm.OpenModalWindow(1);
    EXPECT_EQ(wm.GetModalWindow(), 1u);
    EXPECT_FALSE(wm.AnyWindowsOpen());
    EXPECT_FALSE(wm.InModalState());
    wm.CancelModalWindow(); // no entry: only the state is cleared
    EXPECT_EQ(wm.GetModalWindow(), 8u);
    EXPECT_FALSE(wm.AnyWindowsOpen());
    wm.CancelModalWindow(); // nothing modal: nothing happens
    EXPECT_TRUE(fEvents.empty());

    // With no firmware window in this class, a modal 7 swallows every activation.
    wm.OpenModalWindow(7);
    Zorbine::ChainOfCommand::Instance()->SetGopher(nullptr);
    wm.MakeActive(true, 0);
    EXPECT_FALSE(wm.AnyWindowsOpen());
    EXPECT_EQ(Gopher(), nullptr);

    // A modal setup window: activation goes to it; cancelling closes it and opens the console.
    fManager.reset();
    fDevice->fAnalysis = true;
    WindowManagerWithAnalysisWindows& modal = Make();
    modal.OpenModalWindow(6);
    ASSERT_TRUE(modal.IsWindowOpen(6));
    modal.MakeActive(true, 2);
    EXPECT_FALSE(modal.IsWindowOpen(2));
    EXPECT_EQ(Gopher(), modal.GetConsoleWindow(6)->GetRequestHandler());
    modal.OpenModalPopup(3, &fClient); // goes to the setup pane, which has no pop-ups
    EXPECT_FALSE(Logged("console popup 3"));
    fEvents.clear();
    modal.CancelModalWindow();
    EXPECT_EQ(fEvents,
              (Events{"~setup", "closed", "console effects 6", "load elements", "reconnect", "reconnect"}));
    EXPECT_FALSE(modal.IsWindowOpen(6));
    EXPECT_EQ(Gopher(), fFactory.fConsole);
    modal.OpenModalPopup(3, &fClient);
    EXPECT_TRUE(Logged("console popup 3"));
    fFactory.fConsole->fModal = true;
    EXPECT_TRUE(modal.InModalState());
}

TEST_F(WindowManagers, ClosingNotifiesTheControllerAndFileCloseClosesTheConsole)
{
    const Zorbine::CommandSpecifier close{2, 2};
    WindowManagerWithAnalysisWindows& tunerOnly = Make();
    EXPECT_FALSE(tunerOnly.AnyWindowsOpen());
    EXPECT_FALSE(tunerOnly.CanHandle(close));
    tunerOnly.OpenWindowsAccordingToPrefs();
    tunerOnly.CloseConsoleUI();
    tunerOnly.MakeActive(true, 5);
    EXPECT_TRUE(tunerOnly.AnyWindowsOpen());
    EXPECT_TRUE(tunerOnly.CanHandle(close));
    EXPECT_FALSE(tunerOnly.CanHandle(Zorbine::CommandSpecifier{2, 3}));

    fEvents.clear();
    tunerOnly.WindowClosedNotification(static_cast<Zorbine::Window*>(nullptr));
    EXPECT_EQ(fEvents, (Events{"closed"}));
    EXPECT_TRUE(tunerOnly.HandleCommand(close)); // no console open: only the notice
    EXPECT_EQ(fEvents, (Events{"closed", "closed"}));
    EXPECT_FALSE(tunerOnly.HandleCommand(Zorbine::CommandSpecifier{2, 3}));

    tunerOnly.MakeActive(true, 0);
    fEvents.clear();
    EXPECT_TRUE(tunerOnly.HandleCommand(close));
    EXPECT_EQ(fEvents, (Events{"~console", "closed"}));
    EXPECT_EQ(tunerOnly.GetConsoleWindowPtr(), nullptr);

    // The tuner's close box: the tuner closes its window and stays until the next opening.
    fEvents.clear();
    tunerOnly.WindowClosedNotification(fFactory.fTuner->GetWindowPtr());
    EXPECT_EQ(fEvents, (Events{"close tuner", "closed"}));
    EXPECT_FALSE(tunerOnly.AnyWindowsOpen());

    // The platform's other window events change nothing (the slot keeps its historical spelling).
    fEvents.clear();
    Zorbine::Window::WindowEventClient& owner = tunerOnly;
    owner.WindowVisiblilityChanged(nullptr, false);
    owner.WindowSizeChanged(nullptr, Zorbine::Rect{0, 0, 10, 10});
    owner.DoTextInput(UString(), 0, 27);
    EXPECT_TRUE(fEvents.empty());
}

TEST_F(WindowManagers, ViewsAskForTheirWindowToCloseOrResize)
{
    WindowManagerWithAnalysisWindows& wm = Make();
    wm.OpenWindowsAccordingToPrefs();
    wm.MakeActive(true, 1);
    Zorbine::View* view = wm.GetConsoleWindow(1)->GetView();
    wm.Resize(view, Zorbine::Size{900.9f, 350.2f});
    EXPECT_EQ(Frame(wm.GetWindowPtr(1)).width, 900);
    EXPECT_EQ(Frame(wm.GetWindowPtr(1)).height, 350);
    Zorbine::View stranger;
    wm.Resize(&stranger, Zorbine::Size{10, 10});
    wm.WindowClosedNotification(&stranger);
    EXPECT_TRUE(wm.IsWindowOpen(1));
    fEvents.clear();
    wm.WindowClosedNotification(view);
    EXPECT_EQ(fEvents, (Events{"~analysis 1", "closed"}));
    EXPECT_FALSE(wm.IsWindowOpen(1));
}

TEST_F(WindowManagers, TitleRenamesOnlyTheConsoleAndChannelsBringItToTheFront)
{
    WindowManagerWithAnalysisWindows& wm = Make();
    wm.OpenWindowsAccordingToPrefs();
    wm.MakeActive(true, 1);
    CarbonDispatchPendingEvents();
    wm.SetWindowTitle(U("Orvo Box - Live"));
    std::vector<WindowDescription> list;
    wm.GetWindowDescriptionList(list);
    EXPECT_EQ(list[0].fTitle.utf8_str(), "Orvo Box - Live");
    EXPECT_TRUE(list[1].fActive);
    EXPECT_FALSE(list[0].fActive);
    fEvents.clear();
    fClient.fActivations.clear();
    wm.MakeChannelVisible(7);
    EXPECT_EQ(fEvents, (Events{"channel 7"}));
    ASSERT_FALSE(fClient.fActivations.empty());
    EXPECT_EQ(fClient.fActivations.back(), "activated");
    EXPECT_EQ(Gopher(), fFactory.fConsole);
    EXPECT_TRUE(fManager->IsWindowActive(0));
}

TEST_F(WindowManagers, DevicesMenuListsByFamily)
{
    struct Case
    {
        Kind kind;
        std::vector<std::string> titles;
    };
    std::vector<std::string> const six = {"Orvo Box",   "    FFTAnalysis",   "    Oscilloscope",
                                          "    XYPlot", "    PhaseAnalysis", "    Tuner"};
    std::vector<std::string> seven = six;
    seven.push_back("    Setup");
    Case const cases[] = {
        {Kind::kLegacy, {"Orvo Box"}}, {Kind::kGlendo, six},     {Kind::kEffects, six},
        {Kind::kNapril, seven},        {Kind::kNaprilII, seven},
    };
    for (Case const& c : cases)
    {
        WindowManagerWithAnalysisWindows& wm = Make(c.kind);
        wm.OpenWindowsAccordingToPrefs();
        std::vector<WindowDescription> list(3);
        wm.GetWindowDescriptionList(list);
        ASSERT_EQ(list.size(), c.titles.size());
        for (size_t i = 0; i < list.size(); ++i)
        {
            EXPECT_EQ(list[i].fTitle.utf8_str(), c.titles[i]);
            EXPECT_EQ(list[i].fWindowCommand, i);
            EXPECT_TRUE(list[i].fEnabled) << c.titles[i];
        }
    }
}

TEST_F(WindowManagers, FirmwareUpdateFlowOfTheFirstUSBModel)
{
    WindowManagerWithAnalysisWindows& wm = Make(Kind::kNapril);
    wm.OpenModalWindow(7);
    EXPECT_EQ(fEvents, (Events{"open updater"}));
    EXPECT_EQ(wm.GetConsoleWindowPtr(), nullptr);
    std::vector<WindowDescription> list;
    wm.GetWindowDescriptionList(list);
    ASSERT_EQ(list.size(), 7u);
    EXPECT_TRUE(list[0].fEnabled);
    for (size_t i = 1; i < 7; ++i)
        EXPECT_FALSE(list[i].fEnabled) << i;

    // Every activation goes to the updater.
    fEvents.clear();
    wm.MakeActive(true, 0);
    EXPECT_TRUE(fEvents.empty());
    EXPECT_EQ(Gopher(), fFactory.fUpdater);

    // Its close box closes it but leaves the modal state: the next activation makes a new one.
    wm.WindowClosedNotification(fFactory.fUpdater->GetWindowPtr());
    EXPECT_EQ(fEvents, (Events{"close updater", "~updater", "closed"}));
    fEvents.clear();
    wm.MakeActive(true, 3);
    EXPECT_EQ(fEvents, (Events{"open updater"}));
    EXPECT_FALSE(wm.IsWindowOpen(3));

    // Cancel ends the modal state and opens the console.
    fEvents.clear();
    wm.CancelModalWindow();
    EXPECT_EQ(fEvents, (Events{"close updater", "~updater", "closed", "console usb 6", "load elements",
                               "reconnect", "reconnect"}));
    EXPECT_EQ(Gopher(), fFactory.fConsole);
    wm.GetWindowDescriptionList(list);
    for (WindowDescription const& d : list)
        EXPECT_TRUE(d.fEnabled);
}

TEST_F(WindowManagers, DeletingTheUSBWindowManagerClosesTheUpdaterFirst)
{
    WindowManagerWithAnalysisWindows& wm = Make(Kind::kNapril);
    wm.OpenModalWindow(7);
    wm.OpenModalWindow(6); // the setup pane, modal in its turn
    fEvents.clear();
    fManager.reset();
    EXPECT_EQ(fEvents, (Events{"close updater", "~updater", "~setup"}));
    EXPECT_EQ(Pref(kPrefSetupWindowActive), 1);

    // The second USB model has its own setup pane and no updater.
    fEvents.clear();
    WindowManagerWithAnalysisWindows& second = Make(Kind::kNaprilII);
    second.OpenModalWindow(7);
    second.OpenFirmwareUpdateWindow();
    EXPECT_TRUE(fEvents.empty());
    second.MakeActive(true, 6);
    EXPECT_TRUE(fEvents.empty()); // modal 7 still holds every activation
    second.CancelModalWindow();
    second.MakeActive(true, 6);
    EXPECT_TRUE(Logged("setup napril II"));
    EXPECT_EQ(Frame(second.GetWindowPtr(6)).width, 400);
    EXPECT_EQ(Frame(second.GetWindowPtr(6)).height, 300);
}

TEST_F(WindowManagers, TeardownWithEveryWindowOpenAndAReplacedTuner)
{
    WindowManagerWithAnalysisWindows& wm = Make(Kind::kNapril);
    wm.OpenWindowsAccordingToPrefs();
    for (eWindowCommand k = 1; k <= 6; ++k)
        wm.MakeActive(true, k);
    // A second tuner replaces the first even while its window is open; the map never names the
    // deleted one.
    OwnWindow* first = fFactory.fTuner;
    fEvents.clear();
    wm.OpenTunerWindow();
    EXPECT_EQ(fEvents, (Events{"~tuner", "open tuner", "start tuner"}));
    EXPECT_NE(fFactory.fTuner, first);
    EXPECT_EQ(wm.GetConsoleWindow(5), fFactory.fTuner);
    fEvents.clear();
    fManager.reset();
    EXPECT_EQ(fEvents, (Events{"~console", "~analysis 1", "~analysis 2", "~analysis 3", "~analysis 4",
                               "close tuner", "~setup", "~tuner"}));
    for (UString const* key : {&kPrefSpectralWindowActive, &kPrefScopeWindowActive, &kPrefXYWindowActive,
                               &kPrefPhaseWindowActive, &kPrefTunerWindowActive, &kPrefSetupWindowActive})
        EXPECT_EQ(Pref(*key), 1) << key->utf8_str();
}

TEST_F(WindowManagers, AConsoleViewThatFailsLeavesNoWindow)
{
    fFactory.fThrow = true;
    WindowManagerWithAnalysisWindows& wm = Make();
    EXPECT_THROW(wm.OpenWindowsAccordingToPrefs(), std::runtime_error);
    EXPECT_EQ(wm.GetConsoleWindowPtr(), nullptr);
    EXPECT_FALSE(wm.AnyWindowsOpen());

    // A program without console views: nothing opens, the window manager heads the chain.
    ConsoleWindowFactory nothing;
    WindowManagerWithAnalysisWindows bare(&fClient, nullptr, fDevice.get(), nothing);
    bare.OpenWindowsAccordingToPrefs();
    bare.MakeActive(true, 0);
    EXPECT_FALSE(bare.AnyWindowsOpen());
    EXPECT_EQ(Gopher(), &bare);
    Zorbine::ChainOfCommand::Instance()->SetGopher(nullptr);
}

// A pop-up request travels from the window manager to the console view's real pop-ups: the console
// is modal from the opening to the answer, and a console of another family does not offer it.
TEST_F(WindowManagers, PopUpRequestsReachTheConsolesPopUps)
{
    CFStringRef skin = CFStringCreateWithCString(nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(),
                                                 kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(skin);
    CFRelease(skin);
    fFactory.fRealPopups = true;
    WindowManagerWithAnalysisWindows& wm = Make();
    wm.OpenWindowsAccordingToPrefs();
    wm.OpenModalPopup(kLoadHardwarePresetPopup, &fClient);
    EXPECT_TRUE(wm.InModalState());
    auto* load =
        dynamic_cast<LoadHardwarePresetPopup*>(fFactory.fConsole->fPopups->Popup(kLoadHardwarePresetPopup));
    ASSERT_NE(load, nullptr);
    load->OSButtonClicked(&load->CancelButton(), 0);
    EXPECT_FALSE(wm.InModalState());

    WindowManagerWithAnalysisWindows& usb = Make(Kind::kNapril);
    usb.OpenWindowsAccordingToPrefs();
    usb.OpenModalPopup(kLoadHardwarePresetPopup, &fClient);
    EXPECT_FALSE(usb.InModalState());
    usb.OpenModalPopup(kCommunicationErrorPopup, &fClient);
    EXPECT_TRUE(usb.InModalState());
    usb.CancelModalWindow(); // no modal window: the notice stays
    EXPECT_TRUE(usb.InModalState());
}

} // namespace
