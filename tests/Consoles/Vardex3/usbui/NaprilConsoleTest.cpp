// The Napril interfaces' console window for both models on their real device models and the real
// link on simulated interfaces: the children and their places per model and strip count, the EQ
// band selector 50 px lower on OUTPUTS, the effects tabs' exact words and the signal-generator
// tab, the stored band selection made valid, and the pop-ups the family offers.
#include "PaneTestKit.h"

#include "links/NaprilLinkRig.h"

#include "console/ConsoleUINapril.h"
#include "controls/ConsoleOverlays.h"
#include "controls/MixMenus.h"
#include "pages/TalkbackUI.h"
#include "strips/ChannelPageUI.h"
#include "strips/ChannelStripScrollUIFX.h"
#include "strips/MeterDisplay.h"
#include "strips/MeterPageUI.h"
#include "tuner/SigGenPageUI.h"

#include "Prefs/Preference.h"
#include "UI/ChainOfCommand.h"

using PaneTest::Log;

namespace
{

struct ConsoleWindows : WindowManagerClient
{
    void WindowClosedNotification(Zorbine::View*) override {}
    void Resize(ConsoleUI*, unsigned long width) override { widths.push_back(width); }
    void Resize(Zorbine::View*, Zorbine::Size) override {}
    void CancelModalWindow() override {}
    std::vector<unsigned long> widths;
};

class NaprilConsole : public NaprilLinkRig
{
protected:
    void SetUp() override
    {
        NaprilLinkRig::SetUp();
        ControlsTest::UseSkinPictures();
        fParent.SetDimensions(3200, 600);
        fParent.ShowHide(true);
    }
    void TearDown() override
    {
        // The console was given a plain pointer to the rig's model, so it has to go before the rig
        // takes the model down.
        fConsole.reset();
        NaprilLinkRig::TearDown();
    }
    // The interface's model and link, then the console as the window manager opens it.
    void Plugged(char const* model)
    {
        // Any console from an earlier pass goes first, since the rig is about to be built anew for
        // another model.
        fConsole.reset();
        BuildOn(model);
    }
    ConsoleUINapril& Open(unsigned long strips = 6)
    {
        // Assigning the new console directly would build it while the old one still existed, so
        // for a moment both would be attached to the same parent and handler.
        fConsole.reset();
        fConsole =
            std::make_unique<ConsoleUINapril>(&fHandler, fModel.get(), &fParent, &fWindows, nullptr, strips);
        ConsoleUI& asConsole = *fConsole;
        // Elements are loaded before they are connected. By the time Open returns, preferences
        // stored beforehand are in force.
        asConsole.LoadUIElements();
        asConsole.ReconnectAll();
        return *fConsole;
    }
    // Preferences are kept per device identifier, so a model must have been plugged before this is
    // called.
    void Store(char const* key, long value)
    {
        Zorbine::Preference prefs(fModel->GetDeviceUID());
        prefs.SetNumericProperty(UString(key, UString::kUTF8Encoding), value);
    }
    // Draws the tabs alone, so the result can be compared whole, without the rest of the window in
    // it.
    Log EffectsTabs()
    {
        ControlsTest::RecordingCanvas canvas;
        fConsole->DoDrawEffectsTabs(canvas);
        return canvas.fOps;
    }

    Zorbine::RequestHandler fHandler;
    Zorbine::View fParent;
    ConsoleWindows fWindows;
    std::unique_ptr<ConsoleUINapril> fConsole;
};

Zorbine::Point At(float x, float y)
{
    return Zorbine::Point{x, y};
}

} // namespace

TEST_F(NaprilConsole, EachModelGetsItsPagesPanelsAndPlaces)
{
    struct Case
    {
        char const* model;
        bool second;
        char const* background;
        // Given relative to the right offset, because everything right of the strips shifts with
        // their number.
        Zorbine::Point talkback; // beyond R
        bool outputMeters;
    };
    const Case cases[] = {
        {.model = "napril1",
         .second = false,
         .background = "BackgroundRightNoTB",
         .talkback = At(288, 7),
         .outputMeters = true},
        {.model = "napril2",
         .second = true,
         .background = "BackgroundRightBlank",
         .talkback = At(285, 7),
         .outputMeters = false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.model);
        Plugged(c.model);
        // Fixes the tab to start from, so the offsets below do not depend on the tab that the
        // previous model's pass ended on.
        Store("ShowChannelTab", ConsoleUIKarvomk3::kInputsTab);
        ConsoleUINapril& console = Open(6);
        // INPUTS shows no more strips than the model has inputs.
        const unsigned long n = console.GetNumStrips();
        // Each strip is 82 wide: six strips give 82 * 6 + 29 = 521. The window is then 82 * 6 +
        // 394 = 886 wide, which leaves 365 to the right of the offset whatever the strip count.
        ASSERT_EQ(console.GetRightOffset(), 82 * n + 29);
        const float r = float(console.GetRightOffset());
        EXPECT_EQ(console.GetDimensions(), (Zorbine::Size{float(82 * n + 394), 499}));
        EXPECT_EQ(console.GetHasOutputMonitoring(), !c.second);
        EXPECT_EQ(ControlsTest::ImageName(console.GetRightBackground()), c.background);

        // The model's meter page and monitor panel.
        if (c.second)
        {
            // The type is tested by a cast, as both models hand out their page and panel through
            // the same getters.
            EXPECT_NE(dynamic_cast<MeterPageUINaprilII*>(console.GetMeterPage()), nullptr);
            EXPECT_NE(dynamic_cast<TalkbackUInaprilII*>(console.GetTalkback()), nullptr);
        }
        else
        {
            EXPECT_NE(dynamic_cast<MeterPageUINapril*>(console.GetMeterPage()), nullptr);
            EXPECT_NE(dynamic_cast<TalkbackUInapril*>(console.GetTalkback()), nullptr);
        }
        EXPECT_EQ(console.GetTalkback()->GetOrigin(), At(r + c.talkback.x, c.talkback.y));
        // The console has no output meters at all on the second model, so their place is checked
        // only where they exist.
        EXPECT_EQ(console.GetOutputMeters() != nullptr, c.outputMeters);
        if (console.GetOutputMeters() != nullptr)
        {
            EXPECT_EQ(console.GetOutputMeters()->GetOrigin(), At(r + 297, 297));
        }

        // The family's own children; no DSP monitor, no reverb page, no preset pop-ups.
        EXPECT_NE(dynamic_cast<MixSelectMenuOneToMany*>(console.GetMixSelector()), nullptr);
        // This place does not involve the right offset: the selector stays put however many strips
        // are shown.
        EXPECT_EQ(console.GetMixSelector()->GetOrigin(), At(155, 77));
        ASSERT_NE(console.GetSigGenPage(), nullptr);
        EXPECT_EQ(console.GetReverbPage(), nullptr);
        EXPECT_EQ(console.GetDSPMonitor(), nullptr);
        EXPECT_EQ(console.GetSoloLight()->GetOrigin(), At(17, 44)) << "the solo light gets no right offset";
        EXPECT_EQ(console.GetLCDOverlay()->GetOrigin(), At(r + 21, 10));
        EXPECT_EQ(console.GetChannelPage()->GetOrigin(), At(r + 16, 136));
        EXPECT_EQ(console.GetInputsRow()->GetOrigin(), At(24, 107));
        EXPECT_EQ(console.GetPopups()->Popup(kLoadHardwarePresetPopup), nullptr);
        EXPECT_EQ(console.GetPopups()->Popup(kSaveHardwarePresetPopup), nullptr);

        // The EQ band selector: y 259 on INPUTS, 198 on OUTPUTS, hidden on MIXES.
        EQBandRadioButtons* selector = console.GetEQBandSelector();
        EXPECT_EQ(selector->GetOrigin(), At(r, 259));
        EXPECT_TRUE(selector->IsVisible());
        console.SetChannelTab(ConsoleUIKarvomk3::kOutputsTab);
        // Reads the offset afresh instead of using r, which was taken on the INPUTS tab and may be
        // out of date after the switch.
        EXPECT_EQ(selector->GetOrigin(), At(float(console.GetRightOffset()), 198))
            << "R follows the tab's strips";
        EXPECT_EQ(console.GetBackgroundEQOffset(), At(20, 198));
        console.SetChannelTab(ConsoleUIKarvomk3::kMixesTab);
        // On MIXES both offsets fall back to zero, which is not a place to draw at; the selector
        // is hidden there.
        EXPECT_EQ(console.GetEQRadioButtonsOffset(), At(0, 0));
        EXPECT_EQ(console.GetBackgroundEQOffset(), At(0, 0));
        EXPECT_FALSE(selector->IsVisible());
    }
}

TEST_F(NaprilConsole, TheBackdropOfTheBandSelectorIsDrawnAtItsOwnPlacePerTab)
{
    Plugged("napril1");
    struct Case
    {
        unsigned long tab;
        // The picture sits 20 to the right of the left edge and shares its height with the
        // selector: 259 on INPUTS and 198 on OUTPUTS.
        char const* backdrop; // the picture behind the selector, or null when none is drawn
    };
    const Case cases[] = {
        {.tab = ConsoleUIKarvomk3::kInputsTab, .backdrop = "image BackgroundEQBand 20,259"},
        {.tab = ConsoleUIKarvomk3::kOutputsTab, .backdrop = "image BackgroundEQBand 20,198"},
        {.tab = ConsoleUIKarvomk3::kMixesTab, .backdrop = nullptr}};
    ConsoleUINapril& console = Open(6);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.tab);
        console.SetChannelTab(c.tab);
        ControlsTest::RecordingCanvas canvas;
        console.Draw(canvas);
        // Filters by the start of the operation, so the comparison below also fails if the picture
        // is drawn twice or in a second place.
        const Log images = canvas.With("image BackgroundEQBand");
        if (c.backdrop == nullptr)
        {
            EXPECT_TRUE(images.empty());
        }
        else
        {
            EXPECT_EQ(images, (Log{c.backdrop}));
        }
    }
}

TEST_F(NaprilConsole, TheEffectsTabsDrawTheirPictureRowAndTheFiveLabelsInOrder)
{
    Plugged("napril2");
    ConsoleUINapril& console = Open(6);
    // This is the order of drawing, not of position: the dynamics label at x 634 comes before the
    // EQ label at x 598.
    const Log labels = {"font 1 10 black70",
                        "text [CHANNELTAB] 539,123,51,8 align2",
                        "text [DYNAMICSTAB] 634,123,51,8 align2",
                        "text [EQTAB] 598,123,27,8 align2",
                        "text [METERTAB] 692,123,41,8 align2",
                        "text [SIGGEN] 741,123,44,8 align2"};
    struct Case
    {
        unsigned long tab;
        char const* picture;
    };
    // The picture holds the rows for all the tabs, one below the other, and is pushed up by 17 for
    // each tab. Tab 4 gives 119 - 4 * 17 = 51.
    const Case cases[] = {{.tab = 0, .picture = "image EffectsTabs 536,119"},
                          {.tab = 4, .picture = "image EffectsTabs 536,51"}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.tab);
        console.SetEffectsTab(c.tab);
        // The clip is one row high and stays where it is while the picture moves behind it, so
        // only the chosen row shows. The restore comes before the labels, which are drawn outside
        // the clip.
        Log expected = {"save", "clip 536,119,252,17", c.picture, "restore"};
        expected.insert(expected.end(), labels.begin(), labels.end());
        EXPECT_EQ(EffectsTabs(), expected);
    }
    // The fifth tab shows the signal generator and nothing else.
    EXPECT_TRUE(console.GetSigGenPage()->IsVisible());
    // The last pass of the loop left tab 4 chosen, and the meter and channel pages must have given
    // way to it.
    EXPECT_FALSE(console.GetMeterPage()->IsVisible());
    EXPECT_FALSE(console.GetChannelPage()->IsVisible());
    console.SetEffectsTab(ConsoleUIKarvomk3::kMeterPage);
    EXPECT_FALSE(console.GetSigGenPage()->IsVisible());
    EXPECT_TRUE(console.GetMeterPage()->IsVisible());
}

TEST_F(NaprilConsole, AStoredBandSelectionIsClampedToTheSevenButtons)
{
    Plugged("napril1");
    struct Case
    {
        long stored;
        unsigned long band;
    };
    // Seven buttons have the indices 0 to 6: 9 is lowered to 6, -3 is raised to 0, and 3 is kept
    // as it is.
    for (Case const& c :
         {Case{.stored = 9, .band = 6}, Case{.stored = -3, .band = 0}, Case{.stored = 3, .band = 3}})
    {
        SCOPED_TRACE(c.stored);
        // Stored before the console is opened. Open replaces the console of the previous pass, so
        // each value is read by a new one.
        Store("BandSelection", c.stored);
        ConsoleUINapril& console = Open(6);
        EXPECT_EQ(console.GetEQBandSelector()->GetSelected(), c.band);
    }
}

TEST_F(NaprilConsole, OnlyTheFamilysPopupsOpenAndTheirAnswerClosesThem)
{
    Plugged("napril1");
    ConsoleUINapril& console = Open(6);
    ConsoleUI& asConsole = console;
    for (ePopupWindow popup : {kLoadHardwarePresetPopup, kSaveHardwarePresetPopup})
    {
        SCOPED_TRACE(int(popup));
        asConsole.OpenModalPopup(popup, nullptr);
        // This family has no window for these two, so a modal state entered here would leave
        // nothing on screen to end it.
        EXPECT_FALSE(asConsole.InModalState()) << "a hardware-preset pop-up dimmed the window";
    }
    for (ePopupWindow popup :
         {kCreateNewPopup, kSaveToPopup, kDeletePopup, kLoadDefaultsPopup, kCommunicationErrorPopup})
    {
        SCOPED_TRACE(int(popup));
        asConsole.OpenModalPopup(popup, nullptr);
        // An ASSERT, because the rest of the pass answers a pop-up that must be open.
        ASSERT_TRUE(asConsole.InModalState());
        auto* shown = dynamic_cast<PopupWindow*>(console.GetPopups()->Popup(popup));
        ASSERT_NE(shown, nullptr);
        console.PopupWindowButtonClicked(shown, PopupWindowClient::kOK);
        // The answer must end the modal state, and the next pass then opens its own pop-up from a
        // clear window.
        EXPECT_FALSE(asConsole.InModalState());
    }
}
