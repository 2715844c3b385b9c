// The classic console window's view: its size for n strips and the right-hand panel that moves
// with them, the grow box's choice of n with its hysteresis, the two preference keys kept at
// teardown, the talkback command and the modal pop-ups, the mix selector's help, its drawing, and
// the card system's LCD.
#include "ClassicRig.h"
#include "ControllerClientStub.h"

#include "controls/ConfigPopups.h"
#include "controls/ConsoleOverlays.h"
#include "controls/MixMenus.h"
#include "pages/TalkbackDialog.h"
#include "pages/TalkbackUILegacy.h"
#include "strips/DSPMonitor.h"

#include <gtest/gtest.h>

using namespace ClassicTest;

namespace
{

// Builds a console over a stubbed device model, with a window and a controller client that stand
// in for the real ones. Tests that check stored preferences depend on this rig's lifetime, because
// the console writes them when it is destroyed.
struct ConsoleRig
{
    // The default uid is evaluated anew on each call, so each rig that names none asks FreshUID
    // for its own. A test passes a uid when it wants to read the preferences back after the rig is
    // gone.
    explicit ConsoleRig(DevType type = 2, unsigned long inputs = 18, unsigned long strips = 6,
                        UString uid = FreshUID("console"))
        : models(type, {}, inputs, uid)
    {
        console = std::make_unique<ConsoleUILegacy>(&models.handler, models.model.get(), &models.parent,
                                                    &windows, &controller, strips);
        // Connects the strips after construction, so a test starts with a console that already
        // shows its channels.
        console->ReconnectAll();
    }
    // Members are destroyed in reverse order. The console holds pointers into models, windows and
    // controller, so it must stay declared after them; its teardown then still finds them alive.
    ModelRig models;
    RecordingWindows windows;
    StubControllerClient controller;
    std::unique_ptr<ConsoleUILegacy> console;
};

// Makes a handler the head of the command chain for a scope.
struct Gopher
{
    // The former head is read in the initializer, before the body replaces it; the destructor
    // needs it to put the chain back.
    explicit Gopher(Zorbine::RequestHandler* h) : former(Zorbine::ChainOfCommand::Instance()->GetGopher())
    {
        Zorbine::ChainOfCommand::Instance()->SetGopher(h);
    }
    ~Gopher() { Zorbine::ChainOfCommand::Instance()->SetGopher(former); }
    Zorbine::RequestHandler* former;
};

// Width is 278 + 82n, so six strips give 278 + 492 = 770. The right-hand panel starts 267 pixels
// before the right edge: 770 - 267 = 503, and with two strips 442 - 267 = 175. Panel children keep
// a fixed distance from that offset, the LCD 11 pixels.
TEST(ClassicConsole, TheWindowIs278Plus82nBy473AndThePanelMovesWithN)
{
    // Declared before the rig in each test so that it outlives the console. Time moves only when a
    // test calls Advance, so delays need no real waiting.
    ControlsTest::ManualTimerPump pump;
    ConsoleRig rig;
    ConsoleUILegacy& c = *rig.console;
    EXPECT_EQ(Place(c), "0,0 770x473 shown");
    EXPECT_EQ(c.GetRightOffset(), 503u);
    EXPECT_EQ(Place(c.LCD()), "514,33 243x112 shown");
    EXPECT_EQ(Place(c.Solo()).substr(0, 7), "698,157");
    EXPECT_EQ(Place(c.Talkback()).substr(0, 7), "607,199");
    EXPECT_EQ(Place(c.MixSelect()).substr(0, 7), "722,341");
    // The negative height means the rectangle extends upwards from y 368: x becomes 503 + 104 =
    // 607 and y becomes 368 - 35 = 333, while the height stays -35.
    EXPECT_EQ(ControlsTest::Str(c.AddRightOffset(Zorbine::Rect{104, 368, 146, -35})), "607,333,146,-35")
        << "a rectangle's origin is normalised, its size kept";
    c.Resize(2);
    EXPECT_EQ(Place(c), "0,0 442x473 shown");
    EXPECT_EQ(Place(c.LCD()), "186,33 243x112 shown");
    EXPECT_EQ(Place(c.Row().Master()).substr(0, 7), "175,151");
    EXPECT_EQ(c.GetPreferredStrips(), 6u) << "a programmatic resize keeps the preference";
    // One entry only: building the console at its preferred six strips asked the window for no
    // width, and Resize asked once.
    EXPECT_EQ(rig.windows.fWidths, (std::vector<unsigned long>{442}));
}

// Dragging compares the wanted strip area, pixels less 278, with the area now shown. Plain
// division would turn 720 pixels into 442 / 82, five strips; the hysteresis keeps six until the
// edge has moved clearly further. Unlike Resize, ResizePx also changes the preferred count.
TEST(ClassicConsole, TheGrowBoxPicksTheStripCountWithHysteresis)
{
    ControlsTest::ManualTimerPump pump;
    struct Step
    {
        unsigned long px;
        unsigned long strips; // shown after the drag
    };
    // From 6 strips (770 pixels).
    const Step steps[] = {
        {720, 6},   // 442 against 492: 50 pixels narrower keeps the strips
        {708, 5},   // 430: 62 narrower
        {860, 7},   // 582
        {359, 1},   // below the minimum width: one strip
        {5000, 18}, // no more than the device's strips
    };
    ConsoleRig rig;
    ConsoleUILegacy& c = *rig.console;
    for (Step const& s : steps)
    {
        // Hysteresis depends on the count now shown, so each step must start from six strips
        // again, or its result would depend on the step before.
        c.ResizePx(6 * 82 + 278); // back to 6
        // Drops the width requested by the reset, leaving only what the step itself asks for.
        rig.windows.fWidths.clear();
        c.ResizePx(s.px);
        EXPECT_EQ(c.GetShownStrips(), s.strips) << s.px;
        EXPECT_EQ(c.GetPreferredStrips(), s.strips) << s.px;
        // A changed count asks the window for the exact width of that count, so 708 wanted pixels
        // become 278 + 82 * 5 = 688. An unchanged count asks for nothing.
        if (s.strips != 6)
        {
            EXPECT_EQ(rig.windows.fWidths, (std::vector<unsigned long>{278 + 82 * s.strips})) << s.px;
        }
        else
        {
            EXPECT_TRUE(rig.windows.fWidths.empty()) << s.px;
        }
    }
    // The mouse on the grow box: its x is the wanted width.
    c.ResizePx(770);
    c.DoClick({100, 100}, 0, false);
    // The same x gives five strips in the table above, so staying at six shows that tracking never
    // started.
    c.DoTrack({708, 400}, 0);
    EXPECT_EQ(c.GetShownStrips(), 6u) << "a click outside the grow box drags nothing";
    // The last pixel inside the view, in the bottom right corner where the grow box is drawn from
    // 755,458.
    c.DoClick({770 - 1, 473 - 1}, 0, false);
    ASSERT_TRUE(c.IsTracking());
    c.DoTrack({708.9f, 400}, 0);
    EXPECT_EQ(c.GetShownStrips(), 5u);
    // Far outside the range of an unsigned integer, where a direct conversion from float is
    // undefined in C++; the value has to be limited first.
    c.DoTrack({-1e30f, 400}, 0);
    EXPECT_EQ(c.GetShownStrips(), 1u) << "a negative x counts as 0";
    c.DoMouseUp(0);
    EXPECT_FALSE(c.IsTracking());
    // More than 32 strips still give at most 32.
    ConsoleRig wide(2, 40);
    // The device has 40 inputs here, so the limit that applies is the console's 32 and not the
    // device's count.
    wide.console->ResizePx(100000);
    EXPECT_EQ(wide.console->GetShownStrips(), 32u);
}

TEST(ClassicConsole, FewerStripsThanPreferredShowsThemAndKeepsThePreference)
{
    ControlsTest::ManualTimerPump pump;
    const UString uid = FreshUID("console-pref");
    {
        ConsoleRig rig(2, 3, 6, uid);
        EXPECT_EQ(rig.console->GetShownStrips(), 3u);
        // Three inputs need 278 + 82 * 3 = 524 pixels, so the console asks the window to shrink
        // from the six-strip width.
        EXPECT_EQ(rig.windows.fWidths, (std::vector<unsigned long>{524}));
        EXPECT_EQ(rig.console->GetPreferredStrips(), 6u);
        rig.console->Row().MakeChannelVisible(2);
    }
    long width = 0;
    ASSERT_TRUE(ReadPref(uid, "ConsoleWindowWidth", width));
    // Despite its name the key holds a strip count, not pixels, and it is the preferred six rather
    // than the three shown.
    EXPECT_EQ(width, 6);
}

TEST(ClassicConsole, TeardownKeepsBothKeysOfEveryDevicesOwnSet)
{
    ControlsTest::ManualTimerPump pump;
    // UIDs that differ only in what a stored name must escape keep sets of their own.
    const UString plain("classic-set-A", UString::kUTF8Encoding);
    const UString escaped("classic-set-%0041", UString::kUTF8Encoding);
    const UString control("classic-set-\x01", UString::kUTF8Encoding);
    const struct
    {
        UString uid;
        unsigned long strips;
        long first;
    } devices[] = {{plain, 4, 3}, {escaped, 5, 6}, {control, 7, 9}};
    for (auto const& d : devices)
    {
        // Starts each device from a known first input, so the scroll below has a fixed starting
        // point.
        StorePref(d.uid, "ConsoleWindowFirstInput", 0);
        ConsoleRig rig(2, 18, 6, d.uid);
        rig.console->ResizePx(278 + 82 * d.strips);
        // Scrolls just far enough to make this channel the last one shown. For the first device
        // channel 3 + 4 - 1 = 6 is wanted with four strips, so the first visible becomes 3.
        rig.console->Row().MakeChannelVisible(d.first + d.strips - 1);
        ASSERT_EQ(rig.console->Row().GetFirstVisible(), unsigned(d.first));
    }
    // Read back only after all three consoles have written. If two uids shared a stored name, the
    // later one would have overwritten the earlier one's numbers.
    for (auto const& d : devices)
    {
        long width = 0, first = -1;
        EXPECT_TRUE(ReadPref(d.uid, "ConsoleWindowWidth", width)) << d.uid.utf8_str();
        EXPECT_TRUE(ReadPref(d.uid, "ConsoleWindowFirstInput", first)) << d.uid.utf8_str();
        EXPECT_EQ(width, long(d.strips)) << d.uid.utf8_str();
        EXPECT_EQ(first, d.first) << d.uid.utf8_str();
    }
}

TEST(ClassicConsole, TheTalkbackCommandOpensTheDialogOnlyWhenNothingModalIsUp)
{
    ControlsTest::ManualTimerPump pump;
    ConsoleRig rig;
    ConsoleUILegacy& c = *rig.console;
    // Declared after the rig, so the former head is restored before the console is destroyed and
    // the chain is not left pointing at it.
    Gopher head(&c);
    const Zorbine::CommandSpecifier talkback{8, 1};
    EXPECT_TRUE(c.CanHandle(talkback));
    EXPECT_FALSE(c.CanHandle({8, 2}));
    EXPECT_FALSE(c.HandleCommand({2, 2})) << "other commands pass on";

    // The talkback panel's configure spot reaches the console through the command chain.
    const Zorbine::Rect spot = TalkbackUILegacy::kConfigureSpot;
    c.Talkback().DoClick({spot.x + 2, spot.y + 2}, 0, false);
    EXPECT_TRUE(c.InModalState());
    EXPECT_NE(c.Dialog().GetFadeState(), PopupWindowFader::kHidden);
    EXPECT_EQ(c.Dialog().NumRows(), rig.models.model->GetNumOutputChannelStrips());
    EXPECT_FALSE(c.CanHandle(talkback)) << "refused while the dialog is up";
    EXPECT_FALSE(c.HandleCommand(talkback)) << "nothing opens: the command is not handled";

    // Done closes it and the console is no longer dimmed.
    c.Dialog().OSButtonClicked(&c.Dialog().DoneButton(), 0);
    // No time has been advanced since the click, so the modal state ends at once and does not wait
    // for a fade.
    EXPECT_FALSE(c.InModalState());
    EXPECT_TRUE(c.CanHandle(talkback));
    // Goes through the chain this time rather than calling the console directly, and opens the
    // dialog a second time.
    EXPECT_TRUE(Zorbine::ChainOfCommand::Instance()->DispatchCommand(talkback));
    EXPECT_TRUE(c.InModalState());
    // A resize while it is open keeps the fader over the whole view.
    c.Resize(3);
    EXPECT_EQ(c.Popups().Fader().GetDimensions().width, 278 + 82 * 3);
}

TEST(ClassicConsole, OffersTheConfigurationAndHardwarePresetPopupsOnly)
{
    ControlsTest::ManualTimerPump pump;
    ConsoleRig rig;
    ConsoleUILegacy& c = *rig.console;
    c.OpenModalPopup(kLoadDefaultsPopup, &rig.controller);
    EXPECT_FALSE(c.InModalState()) << "this console has no load-defaults pop-up";
    for (ePopupWindow kind :
         {kCreateNewPopup, kSaveToPopup, kDeletePopup, kLoadHardwarePresetPopup, kSaveHardwarePresetPopup})
    {
        c.OpenModalPopup(kind, &rig.controller);
        EXPECT_TRUE(c.InModalState()) << kind;
        auto* popup = dynamic_cast<PopupWindow*>(c.Popups().Popup(kind));
        ASSERT_NE(popup, nullptr);
        // Each pop-up must be closed before the next is opened, otherwise the modal state left
        // over would satisfy the next check by itself.
        c.PopupWindowButtonClicked(popup, PopupWindowClient::kCancel);
        EXPECT_FALSE(c.InModalState()) << kind;
    }
}

TEST(ClassicConsole, TheMixSelectorsAreaShowsTheBusOnTheLCD)
{
    ControlsTest::ManualTimerPump pump;
    ConsoleRig rig;
    ConsoleUILegacy& c = *rig.console;
    EXPECT_EQ(Help(c.MixSelectClient()), "607,333,146,35: LCDBusSelect - - -\n");
    // The point 753,368 is the far corner of the area, which still counts as inside.
    c.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {607 + 146, 333 + 35}, 0);
    // Help appears after the mouse has rested for half a second, and clearing it below takes the
    // same delay.
    pump.Advance(0.5);
    EXPECT_EQ(c.LCD().GetHelpLine(0).utf8_str(),
              c.LCD().HelpText(LCDLegacyStrings::kLCDBusSelect).utf8_str());
    c.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {600, 333}, 0);
    pump.Advance(0.5);
    EXPECT_TRUE(c.LCD().AllLinesEmpty()) << "outside the area the console's help clears";
    // After a resize the area moved with the panel.
    c.Resize(3);
    // With three strips the panel starts at 524 - 267 = 257, so the area's x is 257 + 104 = 361.
    // The earlier rectangle is still listed before it.
    EXPECT_EQ(Help(c.MixSelectClient()),
              "607,333,146,35: LCDBusSelect - - -\n361,333,146,35: LCDBusSelect - - -\n");
    EXPECT_TRUE(c.SupportsFeature(Zorbine::View::kViewFeatureMousePosition));
    EXPECT_FALSE(c.SupportsFeature(Zorbine::View::kViewFeatureTransparent));
}

TEST(ClassicConsole, DrawsItsBackgroundsTilesAndCaptions)
{
    ControlsTest::ManualTimerPump pump;
    ConsoleRig rig;
    ControlsTest::RecordingCanvas six;
    rig.console->Draw(six);
    // The log is compared whole, so painting order counts. Tiles are laid every 100 pixels and
    // clipped to 100 + 403 = 503, which cuts the last one where the right background begins; the
    // clip is restored before that background is drawn.
    EXPECT_EQ(six.fOps, (ControlsTest::Log{
                            "fill 0,0,770,473 1/1/1/1",
                            "image BackgroundLeftLegacy 0,0",
                            "save",
                            "clip 100,0,403,473",
                            "image BackgroundTileLegacy 100,0",
                            "image BackgroundTileLegacy 200,0",
                            "image BackgroundTileLegacy 300,0",
                            "image BackgroundTileLegacy 400,0",
                            "image BackgroundTileLegacy 500,0",
                            "restore",
                            "image BackgroundRightLegacy 503,0",
                            "image GrowBox 755,458",
                            "font 1 12 black70",
                            "text [MIX] 611,346,30,9 align2",
                            "font 1 10 black70",
                        }));
    rig.console->Resize(1);
    ControlsTest::RecordingCanvas one;
    rig.console->Draw(one);
    // The panel starts at 360 - 267 = 93, left of the 100 where tiling would begin, so there is no
    // gap to fill.
    EXPECT_TRUE(one.With("image BackgroundTile").empty()) << "one strip: no tile";
    // The card system: its right background and the DSP caption beside the indicator.
    ConsoleRig card(17);
    ControlsTest::RecordingCanvas canvas;
    card.console->Draw(canvas);
    EXPECT_EQ(canvas.With("image BackgroundRight"), (ControlsTest::Log{"image BackgroundRightPCI 503,0"}));
    EXPECT_EQ(canvas.With("text [DSP]"), (ControlsTest::Log{"text [DSP] 612,172,88,7 align1"}));
    ASSERT_NE(card.console->DSPIndicator(), nullptr);
    EXPECT_EQ(card.console->DSPIndicator()->GetBoundValue(), card.models.DeviceValue(10));
}

// The first line adds the sequencer's and the console's counts and sets them against the card's: 5
// + 4 = 9 of 8. More in use than the card has turns the text red.
TEST(ClassicConsole, TheCardsLCDCountsFadersWithoutWrapping)
{
    ControlsTest::ManualTimerPump pump;
    ConsoleRig rig(17);
    auto* lcd = dynamic_cast<LCDLegacyPCI*>(&rig.console->LCD());
    ASSERT_NE(lcd, nullptr);
    Value* sequencer = rig.models.DeviceValue(13);
    Value* console = rig.models.DeviceValue(14);
    Value* card = rig.models.DeviceValue(15);
    ASSERT_TRUE(sequencer != nullptr && console != nullptr && card != nullptr);
    lcd->SetValue(sequencer, 5);
    lcd->SetValue(console, 4);
    lcd->SetValue(card, 8);
    auto lines = lcd->UsageLines();
    EXPECT_EQ(lines[0].utf8_str(), "9 outOf 8 fadersInUse");
    EXPECT_EQ(lines[1].utf8_str(), "SequencerUsing 5 faders");
    EXPECT_EQ(lines[2].utf8_str(), "VardexUsing 4 faders");
    ControlsTest::RecordingCanvas red;
    lcd->Draw(red);
    EXPECT_EQ(red.With("font").front(), "font 1 11 red");
    // A count at the 32-bit end plus two sums beyond 32 bits: still more than the card's nine.
    lcd->SetValue(sequencer, 5e9f);
    lcd->SetValue(console, 2);
    lcd->SetValue(card, 9);
    EXPECT_EQ(lcd->UsageLines()[0].utf8_str(), "4294967297 outOf 9 fadersInUse");
    ControlsTest::RecordingCanvas stillRed;
    lcd->Draw(stillRed);
    EXPECT_EQ(stillRed.With("font").front(), "font 1 11 red");
}

// Only type 17 counts as a card here. That one property brings the DSP indicator and the higher
// LCD, at y 9 instead of 33, while types 5 and 19 differ from type 2 in the background alone.
TEST(ClassicConsole, TheModelsFeaturesChooseThePanel)
{
    ControlsTest::ManualTimerPump pump;
    struct Case
    {
        DevType type;
        char const* background;
        bool card;
    };
    const Case cases[] = {{2, "BackgroundRightLegacy", false},
                          {5, "BackgroundRightGL", false},
                          {19, "BackgroundRightGL", false},
                          {17, "BackgroundRightPCI", true}};
    for (Case const& k : cases)
    {
        ConsoleRig rig(k.type);
        EXPECT_EQ(ControlsTest::ImageName(rig.console->RightBackground()), k.background) << k.type;
        EXPECT_EQ(rig.console->IsCard(), k.card) << k.type;
        EXPECT_EQ(rig.console->DSPIndicator() != nullptr, k.card) << k.type;
        // The trailing space in the card's text ends the y coordinate, so a place such as 514,90
        // would not match.
        EXPECT_EQ(Place(rig.console->LCD()).substr(0, 6), k.card ? "514,9 " : "514,33") << k.type;
    }
}

} // namespace
