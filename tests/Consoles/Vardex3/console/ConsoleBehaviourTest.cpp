// The effects console's behaviour: tab clicks and what each tab shows, the focus mirrored in
// device Value 2 and followed by the pages, the effect-enable shortcut through the real enable
// Values, the DSP-resources message for every case of its matrix, File/Close, the pop-ups, the
// band selector shared with the strips, and the view choices kept per device.
#include "ConsoleRig.h"

#include "controls/ConsoleOverlays.h"
#include "controls/MixMenus.h"
#include "model/ValueControlPoints.h"
#include "pages/DynamicsPageUI.h"
#include "pages/DynamicsSmallUI.h"
#include "pages/EQPageUI.h"
#include "pages/ReverbPageUI.h"
#include "strips/ChannelPageUI.h"
#include "strips/ChannelStripScrollUIFX.h"
#include "strips/InputUIKarvomk3.h"
#include "strips/MeterPageUI.h"
#include "strips/MixesUIKarvomk3.h"

using namespace ConsoleTest;

namespace
{

using Msg = LCDGlareOverlay::eResourcesMessage;

// Drives the effects console the way a user or another control would, through clicks, writes to
// device Values and callbacks from menus and pop-ups, then checks which rows and pages show and
// which strip has the focus. The fixture opens one console of six strips on a DevType 10 rig with
// 24 mono inputs. The resources matrix and the preferences test build their own rigs, since they
// need other models or a second opening. Focus changes are mostly written to the Value rather than
// to the console, so its listening is tested too.
class ConsoleBehaviour : public ::testing::Test
{
protected:
    void SetUp() override { fConsole = fRig.Open(6); }
    // A change another control makes.
    static void Set(Value* value, float ui) { value->SetUIControlValue(ui, 0, nullptr); }
    // Channel and direction travel as one combined id in device Value 2. The console is not called
    // here; it has to learn of the change from the Value.
    void Focus(unsigned long channel, bool isOutput)
    {
        Set(fRig.Device(2), float(Device::CreateIOID(channel, isOutput)));
    }
    // Page 1 holds the EQ's enable switch and page 9 that of the dynamics; on both the switch is
    // parameter 1.
    Value* Enable(bool isOutput, unsigned long channel, unsigned long page)
    {
        return isOutput ? fRig.fModel.GetOutputChannelValueByName(channel, page, 1)
                        : fRig.fModel.GetInputChannelValueByName(channel, page, 1);
    }

    // Declared before the console, so it is destroyed after it: the console can still reach the
    // model and its Values while it closes.
    ConsoleRig fRig{10, StripsTest::MonoInputs(24)};
    std::unique_ptr<ConsoleUIKarvomk3> fConsole;
};

} // namespace

TEST_F(ConsoleBehaviour, TabClicksIncludeTheRightEdgeAndAClickOnTheShownTabChangesNothing)
{
    struct Case
    {
        char const* what;
        Zorbine::Point at;
        unsigned long tab, page;
        bool beyondR = false; // x is taken beyond the right offset of the moment
    };
    // The rows build on each other, each starting from the state left by the one before. A click
    // that hits nothing therefore repeats the previous result: the one between the tab rows keeps
    // tab 2 and page 0 from OUTPUTS, and the last keeps page 4 from REVERB. The edges are exact: x
    // 94 is still INPUTS and 95 is MIXES, just as 72 beyond the offset is CHANNEL and 73 is EQ.
    const Case cases[] = {
        {.what = "INPUTS", .at = {17, 76}, .tab = 0, .page = 0},
        {.what = "the right edge of INPUTS", .at = {94, 99}, .tab = 0, .page = 0},
        {.what = "MIXES", .at = {95, 80}, .tab = 1, .page = 0},
        {.what = "OUTPUTS", .at = {251, 99}, .tab = 2, .page = 0},
        {.what = "between the tab rows", .at = {100, 110}, .tab = 2, .page = 0},
        {.what = "EQ", .at = {73, 119}, .tab = 2, .page = 1, .beyondR = true},
        {.what = "the right edge of CHANNEL", .at = {72, 136}, .tab = 2, .page = 0, .beyondR = true},
        {.what = "DYNAMICS", .at = {108, 125}, .tab = 2, .page = 2, .beyondR = true},
        {.what = "METER", .at = {215, 125}, .tab = 2, .page = 3, .beyondR = true},
        {.what = "REVERB", .at = {267, 136}, .tab = 2, .page = 4, .beyondR = true},
        {.what = "an effects tab without R", .at = {73, 125}, .tab = 2, .page = 4},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The offset is added at the moment of the click, not in the table, because it changes
        // with the number of strips the current tab shows.
        fConsole->DoClick(c.beyondR ? fConsole->AddRightOffset(c.at) : c.at, 0, false);
        EXPECT_EQ(c.tab, fConsole->GetChannelTab());
        EXPECT_EQ(c.page, fConsole->GetEffectsPage());
        EXPECT_EQ(c.tab == 0, fConsole->GetInputsRow()->IsVisible());
        EXPECT_EQ(c.tab == 1, fConsole->GetMixesRow()->IsVisible());
        EXPECT_EQ(c.tab == 2, fConsole->GetOutputsRow()->IsVisible());
        // For page 4, the reverb, all four of these expect a hidden page.
        EXPECT_EQ(c.page == 0, fConsole->GetChannelPage()->IsVisible());
        EXPECT_EQ(c.page == 1, fConsole->GetEQPage()->IsVisible());
        EXPECT_EQ(c.page == 2, fConsole->GetDynamicsPage()->IsVisible());
        EXPECT_EQ(c.page == 3, fConsole->GetMeterPage()->IsVisible());
    }
    // The EQ band selector stands under the strips of INPUTS and OUTPUTS, never on MIXES nor in a
    // full-window mode; the tab strip's picture follows the tab.
    struct Tab
    {
        unsigned long tab;
        bool selector;
        unsigned long strips; // 24 inputs, 25 mix columns, 4 output strips
        float y;
        char const* sprite;
    };
    // INPUTS and MIXES fill the six strips, while OUTPUTS has only four to show, which also moves
    // the selector's x. The tab picture is one image shifted up by 23 for each tab: 76, 53, 30.
    for (Tab const& t :
         {Tab{0, true, 6, 259, "image ChannelTabs 17,76"}, Tab{1, false, 6, 259, "image ChannelTabs 17,53"},
          Tab{2, true, 4, 148, "image ChannelTabs 17,30"}})
    {
        SCOPED_TRACE(t.tab);
        fConsole->SetChannelTab(t.tab);
        EXPECT_EQ(t.strips, fConsole->GetNumStrips());
        EXPECT_EQ(t.selector, fConsole->GetEQBandSelector()->IsVisible());
        if (t.selector)
        {
            EXPECT_EQ((Zorbine::Point{float(fConsole->GetRightOffset()), t.y}),
                      fConsole->GetEQBandSelector()->GetOrigin());
        }
        ControlsTest::RecordingCanvas canvas;
        fConsole->DoDrawChannelTabs(canvas);
        EXPECT_EQ(t.sprite, canvas.With("image").at(0));
    }
    fConsole->SetChannelTab(3);
    EXPECT_EQ(2u, fConsole->GetChannelTab()) << "a tab above 2 was taken";
    fConsole->SwitchToFullWindowMode(ConsoleUIKarvomk3::kFullWindowMode);
    EXPECT_FALSE(fConsole->GetEQBandSelector()->IsVisible());
    ControlsTest::RecordingCanvas canvas;
    fConsole->DoDrawBackground(canvas);
    EXPECT_EQ(std::string::npos, canvas.Joined().find("BackgroundEQ"))
        << "EQ band background in full-window mode";
    // Leaving the full-window mode has to bring the selector back by itself, as the tab is still
    // OUTPUTS and no tab is chosen again.
    fConsole->SwitchToFullWindowMode(EQPageConsoleClient::kNormalMode);
    EXPECT_TRUE(fConsole->GetEQBandSelector()->IsVisible());
}

TEST_F(ConsoleBehaviour, TheFocusFollowsValueTwoAndTheEffectSwitchesJumpToTheirPage)
{
    // A FOCUS button elsewhere moves the pages to input strip 5.
    Focus(5, false);
    EXPECT_EQ(5u, fConsole->GetActiveInputID());
    EXPECT_EQ(5u, fConsole->GetChannelPage()->GetStrip());
    EXPECT_EQ(5u, fConsole->GetEQPage()->GetStrip());
    EXPECT_FALSE(fConsole->GetEQPage()->GetIsOutput());
    fConsole->SetEffectsTab(ConsoleUIKarvomk3::kEQPage);

    // Switching on the dynamics of output 3: focus on output 3, the DYNAMICS page, input 5 kept.
    auto* dynamics = dynamic_cast<ValuePreemptiveSimpleEffectsEnable*>(Enable(true, 3, 9));
    ASSERT_NE(nullptr, dynamics);
    // The open console is registered as this switch's client. The end of the test reads the same
    // pointer again and expects null.
    EXPECT_EQ(fConsole.get(), dynamics->GetConsoleClient());
    Set(dynamics, 1);
    EXPECT_TRUE(fConsole->GetActiveIOIsOutput());
    EXPECT_EQ(3u, fConsole->GetActiveIOID());
    // The active input and the active channel are kept apart: focusing an output changes only the
    // latter, so the channel page stays on input 5 while the EQ page turns to the output.
    EXPECT_EQ(5u, fConsole->GetActiveInputID());
    EXPECT_EQ(5u, fConsole->GetChannelPage()->GetStrip()) << "the channel page left the active input";
    EXPECT_EQ(float(Device::CreateIOID(3, true)), fRig.Device(2)->GetUIControlValue());
    EXPECT_EQ(ConsoleUIKarvomk3::kDynamicsPage, fConsole->GetEffectsPage());
    EXPECT_TRUE(fConsole->GetEQPage()->GetIsOutput());

    // With the option key held nothing moves; switching off neither.
    Set(fRig.Device(2), float(Device::CreateIOID(5, false)));
    fConsole->SetEffectsTab(ConsoleUIKarvomk3::kMeterPage);
    // The second argument carries the modifier keys, and 4 is the option key; the fixture's Set
    // passes 0 there. The switch does go on, but neither focus nor page follows.
    Enable(false, 8, 1)->SetUIControlValue(1, 4, nullptr);
    Set(Enable(false, 9, 1), 0);
    EXPECT_EQ(5u, fConsole->GetActiveIOID());
    EXPECT_EQ(ConsoleUIKarvomk3::kMeterPage, fConsole->GetEffectsPage());

    // The EQ of input 8 without the option key: the EQ page of input 8.
    Set(Enable(false, 8, 1), 0);
    // The option-key step left this switch on, so it is turned off first; otherwise writing 1
    // would change nothing and would not count as switching on.
    Set(Enable(false, 8, 1), 1);
    EXPECT_EQ(8u, fConsole->GetActiveInputID());
    EXPECT_EQ(ConsoleUIKarvomk3::kEQPage, fConsole->GetEffectsPage());
    fConsole->EffectEnabled(fRig.Device(3)); // not an enable switch
    EXPECT_EQ(ConsoleUIKarvomk3::kEQPage, fConsole->GetEffectsPage());

    // A focus on no enabled strip moves to the first channel of the first strip, and Value 2 with it.
    Focus(28, false);
    // The rig has inputs 0 to 23, so 28 names no strip. The console falls back to input 0 and
    // writes that id into Value 2, so that other listeners agree with the focus it really shows.
    EXPECT_EQ(0u, fConsole->GetActiveInputID());
    EXPECT_EQ(float(Device::CreateIOID(0, false)), fRig.Device(2)->GetUIControlValue());

    // Closing releases the enable switches.
    fConsole.reset();
    // The switch belongs to the rig's model and outlives the console, so a client pointer left in
    // it would lead to a destroyed object at the next switching.
    EXPECT_EQ(nullptr, dynamics->GetConsoleClient());
}

TEST(ConsoleDSPResources, TheMessageMatrix)
{
    struct Case
    {
        DevType type;
        float rate;
        unsigned long page;
        unsigned long inactive; // IO id of the first channel without effects
        unsigned long focus;    // IO id
        Msg message;
    };
    // An output's id is 0xFF00 plus its number, so every output id is above every input id. 0xFFFF
    // lies above both and means that no channel lacks effects.
    constexpr unsigned long kOut = 0xFF00, kNone = 0xFFFF;
    constexpr unsigned long kCh = 0, kEQ = 1, kDyn = 2, kMeter = 3, kRev = 4;
    // The resource rows compare ids as numbers: a focus at or above the first inactive id gets the
    // message. With 12 inactive, focus 12 and output 0 get it and 11 does not; with output 3
    // inactive, input 20 and output 2 are still below it. The rate can decide first: DevType 10 at
    // 176400 refuses the EQ though no channel is inactive, while the channel and meter pages show
    // nothing. The reverb at 48000 ignores the inactive id.
    const Case cases[] = {
        {10, 176400, kEQ, kNone, 5, LCDGlareOverlay::kNotAt4xRates},
        {10, 176400, kCh, kNone, 5, LCDGlareOverlay::kNoMessage},
        {10, 176400, kMeter, kNone, 5, LCDGlareOverlay::kNoMessage},
        {10, 176400, kRev, kNone, 5, LCDGlareOverlay::kNotAt4xRates},
        {10, 96000, kRev, kNone, 5, LCDGlareOverlay::kReverbOnlyAt1x},
        {10, 48000, kRev, 0, 5, LCDGlareOverlay::kNoMessage},
        {10, 48000, kDyn, 12, 12, LCDGlareOverlay::kNotEnoughResourcesOptical},
        {10, 48000, kDyn, 12, 11, LCDGlareOverlay::kNoMessage},
        {10, 48000, kDyn, 12, kOut | 0, LCDGlareOverlay::kNotEnoughResourcesOptical},
        {10, 48000, kEQ, kOut | 3, 20, LCDGlareOverlay::kNoMessage},
        {10, 48000, kEQ, kOut | 3, kOut | 2, LCDGlareOverlay::kNoMessage},
        {10, 48000, kEQ, kOut | 3, kOut | 3, LCDGlareOverlay::kNotEnoughResourcesOptical},
        {10, 48000, kEQ, kNone, kOut | 5, LCDGlareOverlay::kNoMessage},
        {12, 48000, kDyn, 12, 12, LCDGlareOverlay::kNotEnoughResources},
        {12, 176400, kEQ, kNone, 5, LCDGlareOverlay::kNoMessage},
        {12, 176400, kEQ, 0, 5, LCDGlareOverlay::kNotEnoughResources},
        {21, 96000, kEQ, 0, 1, LCDGlareOverlay::kNotAt2xRates},
        {15, 96000, kDyn, 0, kOut | 1, LCDGlareOverlay::kNotAt2xRates},
    };
    DevType built = 0;
    std::unique_ptr<ConsoleRig> rig;
    std::unique_ptr<ConsoleUIKarvomk3> console;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "DevType " << c.type << " at " << c.rate << " page " << c.page
                                          << " inactive " << std::hex << c.inactive << " focus " << c.focus);
        // A rig is kept for consecutive rows of the same DevType. The old console must be closed
        // before the rig is replaced, because it still refers to that rig's model. Starting from
        // 0, a type not in the table, makes the first row build one.
        if (c.type != built)
        {
            console.reset();
            rig = std::make_unique<ConsoleRig>(c.type, StripsTest::MonoInputs(24));
            console = rig->Open(6);
            built = c.type;
        }
        // All four settings are written for each row, since the console is reused and would
        // otherwise carry over values from the row before. The message is read only after the last
        // of them.
        rig->Device(5)->SetUIControlValue(c.rate, 0, nullptr);
        console->SetEffectsTab(c.page);
        rig->Device(2)->SetUIControlValue(float(c.focus), 0, nullptr);
        rig->Device(9)->SetUIControlValue(float(c.inactive), 0, nullptr);
        EXPECT_EQ(c.message, console->GetLCDOverlay()->GetShowResourcesMessage());
    }
}

TEST_F(ConsoleBehaviour, FileCloseAsksTheWindowManagerAndNothingElseIsHandled)
{
    Zorbine::RequestHandler* handler = fConsole->AsRequestHandler();
    EXPECT_EQ(static_cast<Zorbine::View*>(fConsole.get()), fConsole->AsViewPtr());
    // Both refused commands share one number with Close, which is 2,2: the first has the same menu
    // and the second the same item, so matching only one half is not enough.
    EXPECT_FALSE(handler->CanHandle(Zorbine::CommandSpecifier{2, 3}));
    EXPECT_FALSE(handler->HandleCommand(Zorbine::CommandSpecifier{6, 2}));
    EXPECT_TRUE(fRig.fWindows.fClosed.empty());
    EXPECT_TRUE(handler->CanHandle(Zorbine::CommandSpecifier{2, 2}));
    EXPECT_TRUE(handler->HandleCommand(Zorbine::CommandSpecifier{2, 2}));
    // The request only reaches the recording window manager. The console is not destroyed by it
    // and still belongs to the fixture.
    EXPECT_EQ(std::vector<Zorbine::View*>{fConsole.get()}, fRig.fWindows.fClosed);
}

TEST_F(ConsoleBehaviour, PopupsDimTheConsoleUntilAnsweredAndKindsItLacksOpenNothing)
{
    // Going modal for a kind without a window would dim the console with no button to end it.
    for (ePopupWindow kind : {5u, 6u, 7u, 8u})
    {
        fConsole->OpenModalPopup(kind, nullptr);
        EXPECT_FALSE(fConsole->InModalState()) << "kind " << kind;
    }
    for (ePopupWindow kind :
         {kCreateNewPopup, kSaveToPopup, kDeletePopup, kLoadHardwarePresetPopup, kSaveHardwarePresetPopup})
    {
        SCOPED_TRACE(kind);
        fConsole->OpenModalPopup(kind, nullptr);
        EXPECT_TRUE(fConsole->InModalState());
        auto* popup = dynamic_cast<PopupWindow*>(fConsole->GetPopups()->Popup(kind));
        ASSERT_NE(nullptr, popup);
        // The answer is delivered through the client callback with the pop-up itself as sender.
        // Each round has to leave the modal state before the next kind is opened.
        fConsole->PopupWindowButtonClicked(popup, PopupWindowClient::kCancel);
        EXPECT_FALSE(fConsole->InModalState());
    }
}

TEST_F(ConsoleBehaviour, TheBandSelectorTellsTheStripsAndIsStoredAtOnce)
{
    // Starting on INPUTS makes the jump to MIXES at the end a real change of tab.
    fConsole->SetChannelTab(ConsoleUIKarvomk3::kInputsTab);
    auto& strip = dynamic_cast<InputUIKarvomk3&>(*fConsole->GetInputsRow()->GetStrip(0));
    // Index 6 is the highest one accepted and makes the strips show their small dynamics; 2 hides
    // them again. The refused 7 leaves the stored 6 as it was.
    fConsole->RadioStateChanged(fConsole->GetEQBandSelector(), 6, 0);
    EXPECT_EQ(6, fRig.Stored("BandSelection"));
    EXPECT_TRUE(strip.SmallDynamics().IsVisible());
    fConsole->RadioStateChanged(fConsole->GetEQBandSelector(), 7, 0);
    EXPECT_EQ(6, fRig.Stored("BandSelection")) << "an index above 6 was taken";
    fConsole->RadioStateChanged(fConsole->GetEQBandSelector(), 2, 0);
    EXPECT_EQ(2, fRig.Stored("BandSelection"));
    EXPECT_FALSE(strip.SmallDynamics().IsVisible());

    // Choosing a mix in the mix selector shows MIXES.
    fConsole->GetMixSelector()->ItemSelected(fConsole->GetMixSelector(), 3, 2);
    EXPECT_EQ(ConsoleUIKarvomk3::kMixesTab, fConsole->GetChannelTab());
    EXPECT_TRUE(fConsole->GetMixesRow()->IsVisible());
}

TEST(ConsolePreferences, TheViewChoicesRoundTripThroughThePreferences)
{
    ConsoleRig rig(10, StripsTest::MonoInputs(24));
    rig.Store("BandSelection", 9); // clamped to 6
    {
        // The console lives only in this block, so the preferences are read after it has closed,
        // and the second opening starts from them alone.
        auto console = rig.Open(7);
        EXPECT_EQ(6u, console->GetEQBandSelector()->GetSelected());
        // Each strip is 82 wide and the rest of the window takes 394, so 1050 makes room for 8
        // strips. The width is stored as that count, not in pixels.
        console->ResizePx(82 * 8 + 394);
        console->SetChannelTab(ConsoleUIKarvomk3::kOutputsTab);
        console->SetEffectsTab(ConsoleUIKarvomk3::kReverbPage);
        // Focusing input 9 and then output 4 leaves two different numbers to store, one for the
        // active input and one for the active channel with its direction.
        rig.Device(2)->SetUIControlValue(float(Device::CreateIOID(9, false)), 0, nullptr);
        rig.Device(2)->SetUIControlValue(float(Device::CreateIOID(4, true)), 0, nullptr);
    }
    const std::pair<char const*, long> written[] = {
        {"ShowChannelTab", 2},     {"ShowPage", 4},           {"ActiveInID", 9},   {"ActiveIOID", 4},
        {"ActiveIOIDIsOutput", 1}, {"ConsoleWindowWidth", 8}, {"BandSelection", 6}};
    for (auto const& [key, value] : written)
        EXPECT_EQ(value, rig.Stored(key)) << key;

    auto again = rig.Open(8);
    EXPECT_EQ(ConsoleUIKarvomk3::kOutputsTab, again->GetChannelTab());
    EXPECT_EQ(ConsoleUIKarvomk3::kReverbPage, again->GetEffectsPage());
    EXPECT_EQ(9u, again->GetActiveInputID());
    EXPECT_EQ(4u, again->GetActiveIOID());
    EXPECT_TRUE(again->GetActiveIOIsOutput());
    EXPECT_EQ(6u, again->GetEQBandSelector()->GetSelected());
    EXPECT_TRUE(again->GetReverbPage()->IsVisible());
}
