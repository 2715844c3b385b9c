// The general tab with its key dialog and key texts, and the device tab's polls and panes.
#include <memory>

#include "AppFixture.h"
#include "../../../ControlSurfaces/Brannock/RecordedLayoutCheck.h"
#include "support/TestPaths.h"

namespace
{
using apptest::AppFixture;

// Owns a settings window without the application around it, so tests call Idle where the polls
// have to run. Interfaces and preferences are set before Open, which builds the device list first
// and the tabs from it. Tab and pane pointers are valid only as long as that window lives.
class TessalyTabs : public AppFixture
{
protected:
    void TearDown() override
    {
        // The window goes before the idle turn, so its tabs are no longer there to be polled, and
        // the closed dialogs are deleted before the base fixture is torn down.
        fWindow.reset();
        Idle(); // closed dialogs go
        AppFixture::TearDown();
    }
    FWCnslWindow* Open()
    {
        Start();
        // The new window is made before reset deletes an old one, so tests that open several in a
        // loop reset fWindow at the end of each case.
        fWindow.reset(CreateSettingsWindow(nullptr));
        fWindow->Show();
        return fWindow.get();
    }
    GeneralTab* General() { return fWindow->GetGeneralTab(); }
    // Sends the control's message directly, without a mouse click. If no such control is found
    // nothing happens and nothing fails here, so the caller's next expectation has to notice it.
    static void Press(LView* view, PaneIDT id)
    {
        if (auto* c = Pane<LControl>(view, id))
            c->BroadcastValueMessage();
    }
    static EventRecord Key(UInt8 keyCode, char c, UInt16 modifiers)
    {
        EventRecord e{};
        e.what = keyDown;
        // The key code goes into bits 8 to 15 and the character into the low byte: 0x35 with 0x1B
        // gives 0x351B. The cast to UInt8 keeps a character above 0x7F from being sign-extended
        // over the key code.
        e.message = (UInt32(keyCode) << 8) | UInt8(c);
        e.modifiers = modifiers;
        return e;
    }
    // A closed dialog stays in the list until the next idle turn, so those already closing are
    // skipped. Gives null when no dialog is open for input.
    static KeyDlg* OpenDialog()
    {
        for (KeyDlg* d : KeyDlg::GetOpenDialogs())
            if (!d->IsClosing())
                return d;
        return nullptr;
    }

    std::unique_ptr<FWCnslWindow> fWindow;
};

TEST_F(TessalyTabs, KeyTextsNameModifiersKeypadKeysArrowsAndPlainKeys)
{
    Open();
    const KeyNameList& names = General()->GetKeyNames();
    struct Case
    {
        const char* name;
        EventRecord event;
        std::string text;
    };
    // An event with what at 0 means that no key is bound; clearing the key dialog and pressing OK
    // stores the same.
    EventRecord none{};
    // Keypad keys stand in brackets with no dash after the modifiers, and shift alone on the
    // keypad slash is not named. Code 0x4D is shared: the character '/' makes it the keypad key
    // and 0x1E the up arrow. F5 and F15 have the same character, 0x10, so only the key code tells
    // them apart. With caps lock, code 0x00 and 'Q' give q, so there the character decides and not
    // the key code.
    const Case cases[] = {
        {.name = "no binding", .event = none, .text = "(none)"},
        {.name = "command-shift-A from the layout",
         .event = Key(0x00, 'A', cmdKey | shiftKey),
         .text = "⌘⇧- a"},
        {.name = "A with caps lock keeps its character", .event = Key(0x00, 'Q', alphaLock), .text = "q"},
        {.name = "keypad 5", .event = Key(0x57, '5', 0), .text = "[5]"},
        {.name = "keypad enter with option", .event = Key(0x4C, 3, optionKey), .text = "⌥[Enter]"},
        {.name = "up arrow with control", .event = Key(0x7E, 0x1E, controlKey), .text = "⌃- Up Arrow"},
        {.name = "keypad slash with shift alone", .event = Key(0x4D, '/', shiftKey), .text = "[/]"},
        {.name = "shared code as an arrow", .event = Key(0x4D, 0x1E, cmdKey), .text = "⌘Up Arrow"},
        {.name = "keypad star", .event = Key(0x42, '*', 0), .text = "[*]"},
        {.name = "F5", .event = Key(0x60, 0x10, 0), .text = "F5"},
        {.name = "return", .event = Key(0x24, '\r', 0), .text = "Return"},
        {.name = "escape with option", .event = Key(0x35, 0x1B, optionKey), .text = "⌥- Escape"},
        {.name = "F15", .event = Key(0x71, 0x10, 0), .text = "F15"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts with other text, so a function that appended to the string or left it alone would
        // fail.
        std::string text = "old";
        KeyBindingToText(&c.event, text, names);
        EXPECT_EQ(text, c.text);
    }
    std::string entry = "x";
    // An index that names no entry empties the string and does not leave the old x in it.
    GetDetachedIndString(entry, names, 39);
    EXPECT_EQ(entry, "");
    GetDetachedIndString(entry, names, 0);
    EXPECT_EQ(entry, "");
}

TEST_F(TessalyTabs, ThePedalGroupShowsOnlyWithAnInterfaceThatHasAPedal)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> models;
        bool shown;
    };
    const Case cases[] = {
        {.name = "no interface", .models = {}, .shown = false},
        {.name = "models without a pedal", .models = {"Pexar", "Molvan mk3", "Zel3"}, .shown = false},
        {.name = "a Karvomk3", .models = {"Pexar", "Karvomk3"}, .shown = true},
        {.name = "a Vizodi", .models = {"Vizodi"}, .shown = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseInterfaces(c.models);
        Open();
        // Checked first, because panes on a page that isn't shown could count as hidden, and the
        // cases without a pedal would then pass for the wrong reason.
        ASSERT_TRUE(General()->IsVisible()) << "the general tab is the one shown";
        // Walks the IDs as numbers, so the pedal group's panes must keep consecutive IDs from
        // kPedalEnable to kPedalUpText and all of them must exist, as the result is used without a
        // null check.
        for (PaneIDT pane = GeneralTab::kPedalEnable; pane <= GeneralTab::kPedalUpText; ++pane)
            EXPECT_EQ(General()->FindPaneByID(pane)->IsVisible(), c.shown) << pane;
        // A pane outside the group stays visible in every case, which shows that only the group is
        // hidden.
        EXPECT_TRUE(General()->FindPaneByID(GeneralTab::kAutoLaunch)->IsVisible());
        fWindow.reset();
        FreeAudioStuff();
    }
}

// The window as a user sees it on every tab, with interfaces of both kinds of device page, and the
// key dialog: no text leaves its box or runs into another, no pane lies outside its window.
TEST_F(TessalyTabs, EveryTabAndTheKeyDialogKeepTheirTextsClearAndTheirPanesInside)
{
    UseInterfaces({"Karvomk3", "Pexar"});
    Open();
    RecordedLayoutCheck layout;
    LPane* tabs = fWindow->FindPaneByID(FWCnslWindow::kTabControlID);
    ASSERT_NE(tabs, nullptr);
    const std::vector<std::string> titles = TabTitles(fWindow.get());
    ASSERT_EQ(titles.size(), 3u) << "the general tab and one per interface";
    // Tab values count from 1 and the titles from 0, so value 2 shows the page named by titles[1],
    // the first interface.
    for (SInt32 t = 1; t <= SInt32(titles.size()); ++t)
    {
        tabs->SetValue(t);
        layout.CheckEveryWindow("tab " + titles[size_t(t - 1)]);
    }
    // Back to the general tab, whose button opens the dialog.
    tabs->SetValue(1);
    Press(General(), GeneralTab::kPedalDownButton);
    ASSERT_NE(OpenDialog(), nullptr);
    layout.CheckEveryWindow("key dialog");
    // An empty list of faults would also come from a check that saw nothing drawn, so the number
    // of texts is tested as well.
    EXPECT_GT(layout.TextsSeen(), 10u) << "the check saw the window's words drawn";
    EXPECT_TRUE(layout.Faults().empty()) << "layout faults:\n" << layout.Faults();
}

TEST_F(TessalyTabs, ThePedalSwitchEnablesTheKeyButtonsAndAutoLaunchIsStored)
{
    fSystem.prefs.pedal = 1;
    // Both preferences are set before Open, because the tab takes its first values from them. The
    // up binding is left alone and reads as none.
    fSystem.prefs.down = Key(0x31, ' ', 0);
    AddInterface(1, "Karvomk3");
    Open();
    GeneralTab* tab = General();
    EXPECT_EQ(tab->FindPaneByID(GeneralTab::kPedalEnable)->GetValue(), 1);
    EXPECT_EQ(PaneText(tab, GeneralTab::kPedalDownText), "Space");
    EXPECT_EQ(PaneText(tab, GeneralTab::kPedalUpText), "(none)");
    EXPECT_EQ(PaneText(tab, GeneralTab::kDriverVersion), "driver: 1.6 54199");
    tab->FindPaneByID(GeneralTab::kPedalEnable)->SetValue(0);
    EXPECT_EQ(fSystem.prefs.pedal, 0);
    EXPECT_FALSE(tab->FindPaneByID(GeneralTab::kPedalDownButton)->IsEnabled());
    EXPECT_FALSE(tab->FindPaneByID(GeneralTab::kPedalUpButton)->IsEnabled());
    EXPECT_EQ(PaneText(tab, GeneralTab::kPedalDownText), "Space") << "the binding stays";
    tab->FindPaneByID(GeneralTab::kPedalEnable)->SetValue(1);
    EXPECT_TRUE(tab->FindPaneByID(GeneralTab::kPedalDownButton)->IsEnabled());

    tab->FindPaneByID(GeneralTab::kAutoLaunch)->SetValue(1);
    tab->FindPaneByID(GeneralTab::kAutoLaunch)->SetValue(0);
    // Each change of the switch is written at once and in order, 1 and then 0. As the list holds
    // nothing else, opening the tab wrote nothing.
    EXPECT_EQ(fSystem.prefs.bitsWritten, (std::vector<uint32_t>{1, 0}));
}

TEST_F(TessalyTabs, TheKeyDialogCapturesEveryKeyAndOnlyOKStoresIt)
{
    AddInterface(1, "Karvomk3");
    Open();
    GeneralTab* tab = General();
    Press(tab, GeneralTab::kPedalDownButton);
    KeyDlg* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(PaneText(dialog, KeyDlg::kPrompt),
              "Enter the key combination to use when the pedal is depressed:");
    EXPECT_EQ(PaneText(dialog, KeyDlg::kCombination), "(none)");
    // Return and escape are taken as the combination, not as the dialog's buttons.
    EXPECT_TRUE(LCommander::DispatchKeyPress(Key(0x24, '\r', 0)));
    EXPECT_EQ(PaneText(dialog, KeyDlg::kCombination), "Return");
    EXPECT_TRUE(LCommander::DispatchKeyPress(Key(0x35, 0x1B, 0)));
    EXPECT_EQ(PaneText(dialog, KeyDlg::kCombination), "Escape");
    EXPECT_TRUE(dialog->IsWindowVisible());
    // OK stores the combination shown last: Escape had replaced Return, so the stored message is
    // 0x351B.
    Press(dialog, KeyDlg::kOK);
    EXPECT_EQ(fSystem.prefs.down.what, keyDown);
    EXPECT_EQ(fSystem.prefs.down.message, (0x35u << 8) | 0x1B);
    EXPECT_EQ(PaneText(tab, GeneralTab::kPedalDownText), "Escape");
    // Closing only marks the dialog, and the idle turn deletes it. The dialog pointer is stale
    // from here on and is fetched again after the next press.
    Idle();
    EXPECT_TRUE(KeyDlg::GetOpenDialogs().empty()) << "the closed dialog is gone";

    // Released binding: cancel changes nothing, clear and OK stores no binding.
    Press(tab, GeneralTab::kPedalUpButton);
    dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(PaneText(dialog, KeyDlg::kPrompt),
              "Enter the key combination to use when the pedal is released:");
    LCommander::DispatchKeyPress(Key(0x00, 'a', cmdKey));
    Press(dialog, KeyDlg::kCancel);
    // Command-A was captured in the dialog but never reached the preferences: they are written by
    // OK alone.
    EXPECT_EQ(fSystem.prefs.up.what, 0);
    Idle();
    // Changed behind the open tab, so the dialog can show s only if it reads the preference when
    // it opens.
    fSystem.prefs.up = Key(0x01, 's', 0);
    Press(tab, GeneralTab::kPedalUpButton);
    dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(PaneText(dialog, KeyDlg::kCombination), "s") << "it starts from the stored binding";
    Press(dialog, KeyDlg::kClear);
    EXPECT_EQ(PaneText(dialog, KeyDlg::kCombination), "(none)");
    Press(dialog, KeyDlg::kOK);
    EXPECT_EQ(fSystem.prefs.up.what, 0);
    EXPECT_EQ(PaneText(tab, GeneralTab::kPedalUpText), "(none)");
}

TEST_F(TessalyTabs, TheChannelNamesButtonOpensTaviskFromTheResourcesAndSaysWhenItCannot)
{
    Open();
    Press(General(), GeneralTab::kChannelNames);
    ASSERT_EQ(fLaunches.size(), 1u);
    // The application is looked for in the resources folder of the source tree, whose path the
    // build passes in as TESSALY_RESOURCES.
    EXPECT_EQ(fLaunches[0].url, testsupport::SourcePath(TESSALY_RESOURCES "/Tavisk.app"));
    EXPECT_EQ(fLaunches[0].flags, 0x900u);
    // Tested before the launch is made to fail, so the one alert expected below belongs to the
    // second press.
    EXPECT_TRUE(fAlerts.empty());
    fLaunchStatus = -10814;
    Press(General(), GeneralTab::kChannelNames);
    EXPECT_EQ(fAlerts, (std::vector<std::string>{
                           "The channel names application could not be opened (error -10814)."}));
}

TEST_F(TessalyTabs, AMissingTaviskIsSaidThroughTheSystemsLaunch)
{
    tessaly::ResetServices(); // the platform's own opening of applications
    Open();
    Press(General(), GeneralTab::kChannelNames);
    EXPECT_EQ(fAlerts, (std::vector<std::string>{
                           "The channel names application could not be opened (error -10814)."}));
}

TEST_F(TessalyTabs, ABandwidthVerdictThatChangesResetsTheListOnceAndOnlyThen)
{
    struct Case
    {
        const char* name;
        bool before, after;
        bool resets;
    };
    const Case cases[] = {
        {.name = "stays enough", .before = true, .after = true, .resets = false},
        {.name = "stays short", .before = false, .after = false, .resets = false},
        {.name = "becomes short", .before = true, .after = false, .resets = true},
        {.name = "becomes enough", .before = false, .after = true, .resets = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fSystem.devices.clear();
        fake::Device& d = AddInterface(1, "Karvomk3");
        // The verdict has to be in place before Open, because the tab takes its baseline from it.
        SetBandwidth(d, c.before);
        Open();
        DeviceTab* tab = TabOf(fWindow.get(), 0);
        ASSERT_NE(tab, nullptr);
        // The marker differs from both verdicts, 0 and 1, so a tab without a baseline can't be
        // mistaken for one that has read a verdict.
        EXPECT_EQ(DeviceTab::kNoBaseline, 0x123456);
        EXPECT_EQ(tab->GetCapabilityBaseline(), c.before ? 1 : 0);
        SetBandwidth(d, c.after);
        // Only the difference from this count is tested, so reads made while the window was
        // opening don't matter.
        const int before = fSystem.Reads("dev#");
        Idle();
        EXPECT_EQ(fSystem.Reads("dev#") - before, c.resets ? 1 : 0);
        // The rebuilt list holds new records: the old window's tab leaves them alone.
        Idle();
        Idle();
        // Two more idle turns add no read. When the verdict becomes short, the baseline is 1 and
        // the verdict 0: the first turn resets the list, and the difference stays at 1 although
        // the old window is still open.
        EXPECT_EQ(fSystem.Reads("dev#") - before, c.resets ? 1 : 0);
        fWindow.reset();
        FreeAudioStuff();
    }
}

TEST_F(TessalyTabs, AConfigurationChangeRebuildsOnlyThatInterfacesPage)
{
    AddInterface(1, "Karvomk3");
    AddInterface(2, "Molvan mk3");
    Open();
    // TabOf counts interfaces only, in name order and from 0, so the general tab has no number
    // here.
    DeviceTab* karvo = TabOf(fWindow.get(), 0);
    DeviceTab* molvan = TabOf(fWindow.get(), 1);
    ASSERT_TRUE(karvo && molvan);
    // The page pointers are kept only for comparison. A rebuilt page may already be deleted, so
    // they must not be followed after Idle.
    const DevSetup* karvoPage = karvo->GetSetupPage();
    const DevSetup* molvanPage = molvan->GetSetupPage();
    // At 192 kHz the Molvan mk3 page has no bank rows.
    fSystem.Find(2)->rate = 192000;
    // Writing the rate into the fake device tells no one, so the change is announced separately,
    // for device 2 alone. The page is rebuilt in the idle turn that follows.
    fSystem.FireDevice(2, Code4("nsrt"));
    Idle();
    EXPECT_EQ(karvo->GetSetupPage(), karvoPage);
    EXPECT_NE(molvan->GetSetupPage(), molvanPage);
    EXPECT_EQ(PaneText(molvan, kRowLabelBase + 2), "Main Out Assign");
}

TEST_F(TessalyTabs, TheDeviceTabsOwnPanesReachTheDriverAndTheVideoSettings)
{
    fake::Device& zel = AddInterface(1, "Zel3");
    zel.videoTask = 2;
    Open();
    DeviceTab* tab = TabOf(fWindow.get(), 0);
    ASSERT_NE(tab, nullptr);
    Press(tab, DeviceTab::kOpenVideoSettings);
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].console, 1);
    EXPECT_EQ(fMessages[0].key, 3);
    // The tab's button sends 4, where the application's menu command sends 1 with the same key.
    EXPECT_EQ(fMessages[0].value, 4);
    EXPECT_EQ(fMessages[0].flags, 0u);

    tab->FindPaneByID(DeviceTab::kStreamControls)->SetValue(1);
    EXPECT_EQ(zel.streamControls, 1u);
    // Once the video application lets go, the page has the box for the mixer's delaying.
    zel.videoTask = 0;
    // Value 2 is the first interface's page, as 1 is the general tab. It has to be the page in
    // front for its panes to count as shown.
    fWindow->FindPaneByID(FWCnslWindow::kTabControlID)->SetValue(2);
    fSystem.FireDevice(1, Code4("nsrt"));
    Idle();
    ASSERT_TRUE(Shown(tab, DeviceTab::kDelayDuringConversion));
    EXPECT_EQ(tab->FindPaneByID(DeviceTab::kDelayDuringConversion)->GetValue(), 1);
    tab->FindPaneByID(DeviceTab::kDelayDuringConversion)->SetValue(0);
    // One change of the box makes one driver call, and showing the stored value before it made
    // none.
    EXPECT_EQ(zel.driver->Count("SetVardexDelayingDuringConversion"), 1);
    EXPECT_EQ(tab->FindPaneByID(DeviceTab::kDelayDuringConversion)->GetValue(), 0);
}
} // namespace
