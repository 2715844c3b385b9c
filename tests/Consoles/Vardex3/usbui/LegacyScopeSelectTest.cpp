// The classic console's scope select on the real Glendo model and the real stream listener: the
// panel's layout, the menus following device Values 16 and 17 and the host inputs' names, a choice
// travelling through the listener into the Value and back into the menu, the LCD's help over the
// menus, and the listener's selector released with the panel.
#include "controls/ControlsTestKit.h"

#include "HostInputListenerStub.h"
#include "model/LegacyRig.h"

#include "usbui/LegacyScopeSelect.h"
#include "usbui/USBRoutingMenus.h"

#include "analysis/AnalysisFieldStyles.h"
#include "links/StreamListener.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/Menus.h>

#include <memory>

using namespace ControlsTest;

namespace
{

// Builds the scope-select panel with its two menus on a device model, a core device, a stream
// listener and an LCD, then checks both directions of control. Setting a scope Value moves a
// menu's selection and text; choosing an item goes through the listener and comes back as a new
// Value. The parts point at one another without owning, so the fixture fixes the order in which
// they are made and taken down. Drawing is checked as recorded text and time is advanced by hand,
// so no real screen or clock is needed.
constexpr unsigned long kSectionHostInput = 8;

// Headless: a click's pop-up is answered by the offscreen back end's script, also when the run
// has a display (a real pop-up would wait for a person to choose).
class ScopeSelect : public ControlsFixture
{
protected:
    void SetUp() override
    {
        // Comes before the base set-up, so the controls are set up with the offscreen back end
        // already chosen.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        ControlsFixture::SetUp();
    }
    // With withListener false the client is given a null listener, though fListener itself is
    // still made, so a test can check that nothing registered with it.
    void Build(unsigned long enabledHostInputs, bool withListener = true)
    {
        fLCD = std::make_unique<LCDLegacy>();
        fModel = MakeLegacyModel(5);
        fCore = std::make_unique<LegacyCoreDevice>(fModel->GetNumInputChannels(),
                                                   fModel->GetNumOutputChannels(), enabledHostInputs);
        fModel->SetCoreDevice(fCore.get());
        // Names every host input, not just the enabled ones. A blank menu text therefore comes
        // from the limit on enabled inputs and not from a missing name.
        for (unsigned long i = 0; i < DeviceGlendoType::kNumHostInputValues; ++i)
            if (Value* name = HostName(i))
                name->SetStringFromHardware(
                    UString(("Host " + std::to_string(i)).c_str(), UString::kOneByteEncoding));
        fListener = std::make_unique<HostInputListener>(fModel.get(), 8);
        fClient = std::make_unique<ListenerClient>(withListener ? fListener.get() : nullptr);
        fPanel = std::make_unique<LegacyScopeSelect>(fModel.get(), fClient.get(), fLCD.get());
        // Connected last, when the model has its core device and its names, so the menus find
        // their Values in place.
        fPanel->Connect();
    }
    void TearDown() override
    {
        // The panel goes first: it was given plain pointers to the model, the client and the LCD,
        // and it clears itself from the listener as it is destroyed.
        fPanel.reset();
        fListener.reset();
        // The model is null if a test never called Build. The core device is declared after the
        // model and so destroyed before it; unhooking it here keeps the model from holding a dead
        // pointer in between.
        if (fModel)
            fModel->SetCoreDevice(nullptr);
    }
    Value* HostName(unsigned long i) { return fModel->GetValueByName(kSectionHostInput, i, 0, 2); }
    Value* Scope(bool left) { return fModel->GetDeviceValueByName(left ? 16 : 17); }
    // Returns the first text operation of a fresh drawing. "(none)" means no text was drawn, which
    // differs from "text []", an empty text that was drawn.
    static std::string Text(InputSelectMenuLegacy& menu)
    {
        RecordingCanvas canvas;
        menu.Draw(canvas);
        Log texts = canvas.With("text");
        return texts.empty() ? "(none)" : texts.front();
    }

    ManualTimerPump fPump;
    std::unique_ptr<LCDLegacy> fLCD;
    std::unique_ptr<DeviceLegacy> fModel;
    std::unique_ptr<LegacyCoreDevice> fCore;
    std::unique_ptr<HostInputListener> fListener;
    std::unique_ptr<ListenerClient> fClient;
    std::unique_ptr<LegacyScopeSelect> fPanel;
};

TEST_F(ScopeSelect, PanelLayout)
{
    Build(4);
    EXPECT_EQ(Str(fPanel->GetLocalRect()), "0,0,147,70");
    EXPECT_EQ(Str(fPanel->Title()->GetOrigin()), "15,0");
    EXPECT_EQ(Str(fPanel->LeftLabel()->GetOrigin()), "10,20");
    EXPECT_EQ(Str(fPanel->RightLabel()->GetOrigin()), "10,45");
    EXPECT_EQ(Str(fPanel->LeftMenu()->GetRect()), "40,17,100,21");
    EXPECT_EQ(Str(fPanel->RightMenu()->GetRect()), "40,42,100,21");
    // The text is 17 narrower than the menu: 100 gives 83 here, and the default width of 120 gives
    // 103 below.
    EXPECT_EQ(Str(fPanel->LeftMenu()->GetTextRect()), "4,3,83,13") << "the text follows the width";
    EXPECT_TRUE(fPanel->SupportsFeature(Zorbine::View::kViewFeatureMousePosition));
    EXPECT_FALSE(fPanel->SupportsFeature(Zorbine::View::kViewFeatureClicks)) << "clicks go to the menus";

    InputSelectMenuLegacy fresh;
    EXPECT_EQ(Str(fresh.GetLocalRect()), "0,0,120,21");
    EXPECT_EQ(Str(fresh.GetTextRect()), "4,3,103,13");

    RecordingCanvas canvas;
    fPanel->Draw(canvas);
    // The panel itself draws a single fill behind its title; labels and menus do not appear among
    // its own operations.
    EXPECT_EQ(canvas.fOps, Log{"fill " + Str(fPanel->Title()->GetRect()) + " 0.85/0.85/0.85/1"});
}

TEST_F(ScopeSelect, MenusFollowTheScopeValuesAndNames)
{
    Build(4);
    InputSelectMenuLegacy& left = *fPanel->LeftMenu();
    InputSelectMenuLegacy& right = *fPanel->RightMenu();
    EXPECT_EQ(left.GetScopeHostInValue(), Scope(true));
    EXPECT_EQ(right.GetScopeHostInValue(), Scope(false));

    struct Case
    {
        float value;
        uint32_t selection;
        std::string text;
    };
    // Fractions are cut off, so 2.7 selects 2, and a negative value selects 0. With four inputs
    // enabled the last index is 3, so 5 is kept as the selection but shows no name.
    const Case cases[] = {
        {.value = 2.7f, .selection = 2, .text = "text [Host 2] 4,3,83,13 align2"},
        {.value = -1, .selection = 0, .text = "text [Host 0] 4,3,83,13 align2"},
        {.value = 3, .selection = 3, .text = "text [Host 3] 4,3,83,13 align2"},
        {.value = 5, .selection = 5, .text = "text [] 4,3,83,13 align2"}, // beyond the enabled inputs
    };
    for (Case const& c : cases)
    {
        Scope(true)->SetUIControlValue(c.value, 0, nullptr);
        EXPECT_EQ(left.GetSelection(), c.selection) << c.value;
        EXPECT_EQ(Text(left), c.text) << c.value;
    }

    Scope(true)->SetUIControlValue(1, 0, nullptr);
    left.RebuildMenu();
    // The star marks the current item, which follows the Value set to 1 above.
    EXPECT_EQ(Items(left), (Log{"Host 0 = 0", "Host 1 = 1 *", "Host 2 = 2", "Host 3 = 3"}));

    // A rename of the shown host input is drawn; the host input shown before is let go.
    HostName(1)->SetStringFromHardware(UString("Kick", UString::kOneByteEncoding));
    EXPECT_EQ(Text(left), "text [Kick] 4,3,83,13 align2");
    EXPECT_EQ(left.GetNameValue(), HostName(1));

    // Disconnecting drops both the scope Value and the name Value, so the menu draws an empty text
    // and no longer the last name.
    fPanel->Disconnect();
    EXPECT_EQ(left.GetScopeHostInValue(), nullptr);
    EXPECT_EQ(left.GetNameValue(), nullptr);
    EXPECT_EQ(Text(left), "text [] 4,3,83,13 align2");
}

// Choosing item 1 in the right menu selects the listener's second input and writes its position
// into device Value 17, which moves the menu.
TEST_F(ScopeSelect, ChoiceGoesThroughTheStreamListener)
{
    Build(4);
    InputSelectMenuLegacy& right = *fPanel->RightMenu();
    EXPECT_EQ(fListener->GetSelector(), fPanel.get()) << "the panel is the listener's selector";
    right.RebuildMenu();
    right.BroadcastItemSelected(2, 1);
    // The second argument of the choice is an index counted from 0, so 1 picks the second channel,
    // named "capture 1".
    EXPECT_EQ(fListener->GetSelectionR().fChannelInStream, 1u);
    EXPECT_EQ(fListener->GetSelectionR().fName, UString("capture 1", UString::kOneByteEncoding));
    EXPECT_EQ(Scope(false)->GetUIControlValue(), 1);
    EXPECT_EQ(Text(right), "text [Host 1] 4,3,83,13 align2");

    fPanel->LeftMenu()->BroadcastItemSelected(4, 3);
    EXPECT_EQ(Scope(true)->GetUIControlValue(), 3);
    EXPECT_EQ(fListener->GetSelectionL().fChannelInStream, 3u);

    // Indices beyond the enabled host inputs are not passed on.
    right.BroadcastItemSelected(9, 6);
    // The menu moves to 6, but the Value keeps 1. The listener was made with 8, so the limit that
    // stops 6 is the four enabled host inputs.
    EXPECT_EQ(right.GetSelection(), 6u);
    EXPECT_EQ(Scope(false)->GetUIControlValue(), 1);

    // Destroyed here, while the listener still lives, so that the cleared selector can be seen.
    fPanel.reset();
    EXPECT_EQ(fListener->GetSelector(), nullptr) << "the panel leaves the listener without a selector";
}

TEST_F(ScopeSelect, WithoutListenerAChoiceMovesOnlyTheMenu)
{
    Build(4, false);
    fPanel->LeftMenu()->BroadcastItemSelected(3, 2);
    EXPECT_EQ(fPanel->LeftMenu()->GetSelection(), 2u);
    // The Value stays at 0 because a choice reaches it by way of the listener, not straight from
    // the menu.
    EXPECT_EQ(Scope(true)->GetUIControlValue(), 0);
    EXPECT_EQ(fListener->GetSelector(), nullptr);
}

TEST_F(ScopeSelect, OneHostInputShowsButDoesNotPopUp)
{
    Build(1);
    InputSelectMenuLegacy& left = *fPanel->LeftMenu();
    CarbonMenuClearPopUpScript();
    // A second menu that does pop up serves as a marker: if the click on the single-input menu
    // opened anything, the last pop-up would no longer be this one.
    USBRoutingMenu two;
    two.DoClick(Zorbine::Point{0, 0}, 0, false); // the last pop-up is now this one
    left.DoClick(Zorbine::Point{1, 1}, 0, false);
    EXPECT_EQ(Items(left), Log{"Host 0 = 0 *"});
    EXPECT_EQ(CarbonMenuLastPopUp(nullptr, nullptr), two.GetMenu().GetRawOSMenuRef());
    EXPECT_EQ(Text(left), "text [Host 0] 4,3,83,13 align2");
}

TEST_F(ScopeSelect, LCDHelpOverEachMenu)
{
    Build(4);
    // The help strings are numbered, so an entry inserted ahead of these two would shift them and
    // show up here.
    EXPECT_EQ(LCDLegacyStrings::kLCDScopeStreamL, 37);
    EXPECT_EQ(LCDLegacyStrings::kLCDScopeStreamR, 38);
    LCDClient& client = *fPanel->GetLCDClient();
    ASSERT_EQ(client.NumEntries(), 3u);
    EXPECT_EQ(client.GetDescription(0), UString("ScopeChannelSelection", UString::kOneByteEncoding));
    struct Case
    {
        Zorbine::Point at;
        LCDLegacyStrings::eLCDString first;
    };
    // The left menu covers y 17 to 38 and the right one 42 to 63, both from x 40, so the first two
    // points fall inside one menu each. The third is over neither and must still find an entry,
    // the empty one.
    const Case cases[] = {
        {.at = {45, 20}, .first = LCDLegacyStrings::kLCDScopeStreamL},
        {.at = {45, 50}, .first = LCDLegacyStrings::kLCDScopeStreamR},
        {.at = {5, 5}, .first = LCDLegacyStrings::kLCDEmpty},
    };
    for (Case const& c : cases)
    {
        fPanel->DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, c.at, 0);
        // Help appears only after the pointer has rested for the delay, so the timer is moved on
        // by that much before looking.
        fPump.Advance(LCDClient::kDelaySeconds);
        ASSERT_NE(client.GetHovered(), nullptr) << Str(c.at);
        EXPECT_EQ(client.GetHovered()->strings[0], c.first) << Str(c.at);
        EXPECT_EQ(fLCD->GetHelpLine(0), fLCD->HelpText(c.first)) << Str(c.at);
        EXPECT_EQ(fLCD->GetDescription(0), UString("ScopeChannelSelection", UString::kOneByteEncoding));
    }
    // Leaving takes effect at once; the timer is not advanced before the check.
    fPanel->DoMousePosition(Zorbine::View::kMouseLeft, Zorbine::Point{0, 0}, 0);
    EXPECT_EQ(client.GetHovered(), nullptr);
}

} // namespace
