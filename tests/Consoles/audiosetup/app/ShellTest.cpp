// The application shell: its commands, the idle poll that quits or replaces the window, the
// session and dock events, the about box, the error report around the event loop, the pane
// classes it registers and the bandwidth alert other programs ask for.
#include <memory>

#include "AppFixture.h"
#include "PowerPlant/URegistrar.h"

namespace
{
using apptest::AppFixture;

// Owns the application itself, so each test chooses when it starts. Interfaces and preferences are
// set first and Run comes after, because start-up builds the device list and the tabs from what is
// there. Enabled needs a running application, since it uses fApp without a check.
class TessalyShell : public AppFixture
{
protected:
    void TearDown() override
    {
        // The application is destroyed while the base fixture's services are still in place; the
        // base teardown comes second for that reason.
        fApp.reset();
        AppFixture::TearDown();
    }
    // The application, started as the program starts it (it builds the device list itself).
    FWCnslApp& Run()
    {
        // The new application is constructed before the assignment destroys an old one, so the
        // tests that loop over cases reset fApp first and two never exist together.
        fApp = std::make_unique<FWCnslApp>();
        // A source that returns false delivers no event, so each ProcessNextEvent in these tests
        // is a turn with only the idle work in it.
        fApp->SetEventSource([](UInt32, EventRecord&) { return false; });
        fApp->StartUp();
        return *fApp;
    }
    bool Enabled(CommandT command)
    {
        // Starts as false, so a command whose status nobody sets reads as disabled.
        bool enabled = false;
        fApp->FindCommandStatus(command, enabled);
        return enabled;
    }
    // Sends a Carbon event to the application target and returns what the handlers answered. With
    // keep the caller gets the event, can read the parameters a handler put into it, and must
    // release it; without keep it is released here.
    static OSStatus Send(UInt32 eventClass, UInt32 kind, EventRef* keep = nullptr)
    {
        EventRef e = nullptr;
        CreateEvent(nullptr, eventClass, kind, 0, 0, &e);
        const OSStatus status = SendEventToEventTarget(e, GetApplicationEventTarget());
        if (keep)
            *keep = e;
        else
            ReleaseEvent(e);
        return status;
    }

    std::unique_ptr<FWCnslApp> fApp;
};

TEST_F(TessalyShell, RegistersEveryPaneClassOfTheLayoutsInItsOrder)
{
    const char* const ids[] = {"brda", "butn", "capt", "colv", "etxt", "gbox", "icnp", "larr", "mpvw",
                               "pict", "pbar", "slid", "tabg", "Tatc", "wind", "view", "POPM", "NMBX",
                               "TBCT", "TXBX", "GNVW", "DVVW", "FWDG", "CKVW", "KYDG"};
    // Stops the test on a difference in length, because the loop below uses one index for both
    // arrays.
    ASSERT_EQ(std::size(ids), std::size(kPaneClasses));
    for (size_t i = 0; i < std::size(ids); ++i)
    {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(PP_FourCCText(kPaneClasses[i].id), ids[i]);
        EXPECT_TRUE(URegistrar::IsRegistered(kPaneClasses[i].id));
    }
}

TEST_F(TessalyShell, StartsWithTheWindowShownAndTabsPerInterfaceInNameOrder)
{
    // The names are added out of alphabetical order, so the expected row of tabs can't come from
    // the order or the IDs of the devices: Pexar has ID 1 and ends up last.
    AddInterface(1, "Pexar");
    AddInterface(2, "Karvomk3");
    AddInterface(3, "Molvan mk3");
    FWCnslApp& app = Run();
    ASSERT_NE(app.GetWindow(), nullptr);
    EXPECT_TRUE(app.GetWindow()->IsWindowVisible());
    EXPECT_EQ(TabTitles(app.GetWindow()),
              (std::vector<std::string>{"General", "Karvomk3", "Molvan mk3", "Pexar"}));
    EXPECT_TRUE(fAlerts.empty());
}

TEST_F(TessalyShell, TheVideoSettingsCommandIsEnabledOnlyWithAZelListed)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> models;
        bool enabled;
    };
    const Case cases[] = {
        {.name = "no interface", .models = {}, .enabled = false},
        {.name = "other models", .models = {"Karvomk3", "Pexar mk3", "Sorvik"}, .enabled = false},
        {.name = "a Zel3", .models = {"Karvomk3", "Zel3"}, .enabled = true},
        {.name = "a Zel4", .models = {"Zel4"}, .enabled = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseInterfaces(c.models);
        Run();
        EXPECT_EQ(Enabled(cmd_OpenVideoSettings), c.enabled);
        // Quit serves as the control: it stays enabled in every case, so a disabled video command
        // is due to the device list and not to commands being refused in general.
        EXPECT_TRUE(Enabled(cmd_Quit));
        // The application goes before the device list is freed, because its window has a tab for
        // each listed interface. The next case then builds both afresh.
        fApp.reset();
        FreeAudioStuff();
    }
}

TEST_F(TessalyShell, ShowSettingsAndReopenShowAHiddenWindowAndVideoSettingsSendsItsMessage)
{
    // Spells out the numbers, since the rest of the test uses the names and would still pass if a
    // constant were renumbered.
    EXPECT_EQ(std::vector<CommandT>({cmd_About, cmd_ShowSettings, cmd_Quit, cmd_OpenVideoSettings}),
              std::vector<CommandT>({1, 3, 10, 12345}));
    AddInterface(1, "Zel3");
    FWCnslApp& app = Run();
    EXPECT_FALSE(Enabled(cmd_ShowSettings)) << "the window is visible";
    // Closing only hides the window: it is still there for the reopen event below to show again.
    app.GetWindow()->AttemptClose();
    EXPECT_TRUE(Enabled(cmd_ShowSettings));
    EventRecord reopen{};
    reopen.what = kHighLevelEventKind;
    // A high-level event carries its ID in the where field, with the upper 16 bits in v and the
    // lower 16 in h. An ID of 0x12345678 would be split into 0x1234 and 0x5678.
    reopen.where = Point{SInt16(kReopenEventID >> 16), SInt16(kReopenEventID & 0xFFFF)};
    app.DispatchEvent(reopen);
    EXPECT_TRUE(app.GetWindow()->IsWindowVisible());
    app.GetWindow()->Hide();
    EXPECT_TRUE(app.ObeyCommand(cmd_ShowSettings, nullptr));
    EXPECT_TRUE(app.GetWindow()->IsWindowVisible());

    EXPECT_TRUE(app.ObeyCommand(cmd_OpenVideoSettings, nullptr));
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].console, 1);
    EXPECT_EQ(fMessages[0].key, 3);
    EXPECT_EQ(fMessages[0].value, 1);
    EXPECT_EQ(fMessages[0].flags, 0u);
    fLaunchStatus = -10814;
    app.ObeyCommand(cmd_OpenVideoSettings, nullptr);
    // The whole list is compared, so this also shows that the successful launch before it raised
    // no alert. The failed one puts its error number into the text.
    EXPECT_EQ(fAlerts,
              (std::vector<std::string>{"The video setup application could not be opened (error -10814)."}));
}

TEST_F(TessalyShell, WithTheWindowHiddenAndNoInterfaceItQuitsOnlyWhenAutoLaunchIsOn)
{
    struct Case
    {
        const char* name;
        uint32_t autoLaunchBits;
        bool interface;
        bool visible;
        bool quits;
    };
    // The first case meets all three conditions for quitting, and each of the others breaks just
    // one. The off case uses 2 and not 0: it is non-zero but has the lowest bit clear, so only a
    // test of that bit tells it from 1.
    const Case cases[] = {
        {.name = "auto-launch on", .autoLaunchBits = 1, .interface = false, .visible = false, .quits = true},
        {.name = "auto-launch off",
         .autoLaunchBits = 2,
         .interface = false,
         .visible = false,
         .quits = false},
        {.name = "window visible", .autoLaunchBits = 1, .interface = false, .visible = true, .quits = false},
        {.name = "an interface left",
         .autoLaunchBits = 1,
         .interface = true,
         .visible = false,
         .quits = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fake system keeps its devices from case to case, so an interface added by one case
        // would otherwise count in the next.
        fSystem.devices.clear();
        if (c.interface)
            AddInterface(1, "Karvomk3");
        fSystem.prefs.autoLaunchBits = c.autoLaunchBits;
        FWCnslApp& app = Run();
        if (!c.visible)
            app.GetWindow()->AttemptClose();
        // One turn of the loop is enough for the poll to decide.
        app.ProcessNextEvent();
        EXPECT_EQ(app.IsQuitting(), c.quits);
        fApp.reset();
        FreeAudioStuff();
    }
}

TEST_F(TessalyShell, AChangedDeviceListReplacesTheWindowKeepingItShownOrHidden)
{
    AddInterface(1, "Pexar");
    FWCnslApp& app = Run();
    for (bool visible : {true, false})
    {
        SCOPED_TRACE(visible);
        visible ? app.GetWindow()->Show() : app.GetWindow()->Hide();
        // The ID is the device count plus one: the first pass adds Karvomk3 as 2, the second
        // Sorvik as 3.
        AddInterface(AudioDeviceID(fSystem.devices.size() + 1), visible ? "Karvomk3" : "Sorvik");
        Reenumerate();
        // The window is replaced in the next turn of the loop, not inside Reenumerate. A pointer
        // taken before this call may be stale, so the window is fetched again each time.
        app.ProcessNextEvent();
        ASSERT_NE(app.GetWindow(), nullptr);
        EXPECT_EQ(app.GetWindow()->IsWindowVisible(), visible);
    }
    EXPECT_EQ(TabTitles(app.GetWindow()),
              (std::vector<std::string>{"General", "Karvomk3", "Pexar", "Sorvik"}));
    // An unplugged interface goes the same way.
    const std::shared_ptr<fake::Driver> unplugged = fSystem.devices.front().driver; // the plug-in's, alive
    // Destroys the device record together with its reference to the driver, so the copy above has
    // to be taken first. The front device is Pexar, the first one added, and its tab is the one
    // that disappears.
    fSystem.devices.pop_front();
    Reenumerate();
    app.ProcessNextEvent();
    EXPECT_EQ(TabTitles(app.GetWindow()), (std::vector<std::string>{"General", "Karvomk3", "Sorvik"}));
}

TEST_F(TessalyShell, SwitchingTheSessionAwayRemovesTheWindowAndBackBringsItAsItWas)
{
    AddInterface(1, "Karvomk3");
    FWCnslApp& app = Run();
    for (bool visible : {true, false})
    {
        SCOPED_TRACE(visible);
        visible ? app.GetWindow()->Show() : app.GetWindow()->Hide();
        Send(kSessionEventClass, kSessionDeactivated);
        // While the session is away there is no window at all, so GetWindow gives null until the
        // activation event.
        EXPECT_EQ(app.GetWindow(), nullptr);
        EXPECT_EQ(ReadPrefs().size(), tessaly::kPrefsFileSize);
        Send(kSessionEventClass, kSessionActivated);
        ASSERT_NE(app.GetWindow(), nullptr);
        // The visibility has to be remembered apart from the window, since the old one no longer
        // exists when the new one is made.
        EXPECT_EQ(app.GetWindow()->IsWindowVisible(), visible);
    }
}

TEST_F(TessalyShell, TheDockTileGetsTheDockMenuAndItsCommandsReachTheMenus)
{
    AddInterface(1, "Karvomk3");
    Run();
    EventRef e = nullptr;
    // The event is kept because the handler answers through it: the menu comes back as a
    // parameter.
    EXPECT_EQ(Send(kEventClassApplication, kDockMenuRequest, &e), noErr);
    MenuRef menu = nullptr;
    EXPECT_EQ(GetEventParameter(e, kDockMenuParam, kDockMenuParamType, nullptr, sizeof menu, nullptr, &menu),
              noErr);
    // The event may go before the menu is used, because the menu reference was copied out and has
    // its own retain.
    ReleaseEvent(e);
    ASSERT_NE(menu, nullptr);
    EXPECT_GT(CountMenuItems(menu), 0);
    ReleaseMenu(menu); // the retain handed to the system
    // With this status Carbon offers the event to the next handler, while noErr would end it here.
    EXPECT_EQ(Send(kEventClassCommand, kEventCommandProcess), eventNotHandledErr)
        << "a command event without a command passes on";
}

TEST_F(TessalyShell, TheAboutBoxShowsAndAClickAnywhereInItHidesIt)
{
    FWCnslApp& app = Run();
    EXPECT_TRUE(app.ObeyCommand(cmd_About, nullptr));
    LWindow* about = app.GetAboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->IsWindowVisible());
    // Clicks a pane inside the box first, since a child pane could take the click for itself; the
    // second round clicks the window directly.
    about->GetSubPanes().front()->Click(EventRecord{}, Point{25, 20});
    EXPECT_FALSE(about->IsWindowVisible());
    app.ObeyCommand(cmd_About, nullptr);
    about = app.GetAboutWindow();
    about->Click(EventRecord{}, Point{5, 5});
    EXPECT_FALSE(about->IsWindowVisible());
}

TEST_F(TessalyShell, AnErrorInATurnOfTheLoopIsReportedAndTheLoopGoesOn)
{
    FWCnslApp& app = Run();
    int turns = 0;
    app.SetEventSource(
        [&turns](UInt32, EventRecord&) -> bool
        {
            // The count goes up before the throw, so the first turn raises the error and the
            // second, with turns at 1, returns normally.
            if (turns++ == 0)
                throw FWCnslError{"Somewhere", 7, FWCnslError::kModelNotSupported};
            return false;
        });
    // The exception must not leave this call, or the test would end here. It is caught inside the
    // turn and becomes one alert.
    app.ProcessNextEvent();
    app.ProcessNextEvent();
    EXPECT_EQ(turns, 2);
    EXPECT_EQ(fAlerts.size(), 1u);
    EXPECT_FALSE(app.IsQuitting());
}

TEST_F(TessalyShell, AKeyOneMessageShowsTheBandwidthAlertForItsVideoFormat)
{
    // The position is the message value, so value 2 must name DVCPRO and value 7 Full Raster.
    const char* const formats[] = {"Uncompressed 8 Bit", "Uncompressed 10 Bit", "DVCPRO",
                                   "DVCPRO 50",          "DVCPRO 720p",         "DVCPRO 1080i60",
                                   "DVCPRO 1080i50",     "Full Raster"};
    std::vector<std::string> titles;
    // Replaces the fixture's presenter in order to see the titles too, and so has to fill fAlerts
    // itself.
    SetAlertPresenter(
        [&](const AlertRequest& r)
        {
            titles.push_back(r.title);
            fAlerts.push_back(r.text);
            return 1;
        });
    MsgListener listener;
    for (long value = 0; value < 8; ++value)
        listener.HandleMsg(1, value);
    // Values just outside and far outside the range for key 1, then other keys with values that
    // key 1 would accept. Key 3 with value 1 is the pair the shell's own video settings command
    // sends.
    for (auto [key, value] : {std::pair{1L, 8L}, {1L, -1L}, {1L, 100L}, {2L, 0L}, {3L, 1L}})
        listener.HandleMsg(key, value);
    ASSERT_EQ(fAlerts.size(), 8u) << "only key 1 with a value from 0 to 7 shows anything";
    for (size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(formats[i]);
        EXPECT_EQ(fAlerts[i],
                  std::string("There isn't enough FireWire bandwidth to do ") + formats[i] +
                      " video. Try disabling unused audio banks, disconnecting other peripherals or "
                      "connect using the 1394b/800 connectors");
        EXPECT_EQ(titles[i], "FireWire Bandwidth Error:");
    }
}
} // namespace
