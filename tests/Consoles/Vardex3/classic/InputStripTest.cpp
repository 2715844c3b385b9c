// The classic input strip: the eight layouts chosen from the Values a channel has (on the models
// that have them, and with Values hidden where no model does), what each layout binds and draws,
// pairs, the pad and phantom lock flags, the mono/stereo buttons under hardware-follows-console,
// and the help the strip gives the LCD.
#include "ClassicRig.h"

#include "controls/ChannelNameViews.h"
#include "controls/Knobs.h"
#include "controls/LevelMeters.h"
#include "controls/RadioButtons.h"
#include "controls/ValueButtons.h"
#include "strips/HalfButtons.h"

#include <gtest/gtest.h>

using namespace ClassicTest;

namespace
{

void Click(ButtonView& button)
{
    button.DoClick({1, 1}, 0, false);
    button.DoMouseUp(0);
}

// One input strip of a model, built, placed and connected as the row does it.
struct StripRig
{
    explicit StripRig(DevType type, std::set<unsigned long> pairs = {}, std::set<unsigned long> hidden = {})
        : models(type, pairs)
    {
        models.hidden->input = hidden;
        strip = std::make_unique<InputUILegacy>(&models.handler, models.model.get(), &models.parent, &lcd);
        strip->PlaceInView(&models.parent, 0, 0);
        strip->ShowHide(true);
    }
    void Connect(unsigned long n)
    {
        strip->Disconnect();
        strip->Connect(n);
    }
    ModelRig models;
    LCDLegacy lcd;
    std::unique_ptr<InputUILegacy> strip;
};

struct LayoutCase
{
    char const* name;
    DevType type;
    unsigned long strip;
    std::set<unsigned long> hidden{}; // input strip parameters the model does not answer
    int layout;
    char const* trim;    // the knob's place, or "hidden"
    char const* button;  // the text button's place and caption, or "hidden"
    bool halves = false; // the two half buttons shown
    bool trio = false;   // the pad, phantom and four-state phase buttons shown
    std::vector<std::string> labels;
};

TEST(ClassicInputStrip, EachLayoutBindsPlacesAndLabelsItsControls)
{
    ControlsTest::ManualTimerPump pump;
    const LayoutCase cases[] = {
        {.name = "nothing",
         .type = 8,
         .strip = 0,
         .layout = 1,
         .trim = "hidden",
         .button = "hidden",
         .labels = {"MONO", "STEREO"}},
        {.name = "trim only",
         .type = 5,
         .strip = 0,
         .hidden = {3, 6, 21},
         .layout = 2,
         .trim = "0,0",
         .button = "hidden",
         .labels = {"MONO", "STEREO"}},
        {.name = "card",
         .type = 17,
         .strip = 0,
         .layout = 3,
         .trim = "0,23",
         .button = "0,2 [MUTE]",
         .labels = {"MONO", "STEREO"}},
        {.name = "trim and phase",
         .type = 5,
         .strip = 2,
         .layout = 4,
         .trim = "0,0",
         .button = "0,55 []",
         .labels = {"PHASE", "MONO", "STEREO"}},
        {.name = "trim and pad",
         .type = 4,
         .strip = 0,
         .layout = 5,
         .trim = "0,11",
         .button = "0,55 [PAD]",
         .labels = {"MONO", "STEREO"}},
        {.name = "pad and phantom halves",
         .type = 5,
         .strip = 0,
         .hidden = {6},
         .layout = 6,
         .trim = "0,0",
         .button = "hidden",
         .halves = true,
         .labels = {"PAD", "48V", "MONO", "STEREO"}},
        {.name = "full",
         .type = 5,
         .strip = 0,
         .layout = 7,
         .trim = "0,0",
         .button = "hidden",
         .trio = true,
         .labels = {"PHASESYM", "PAD", "48V", "MONO", "STEREO"}},
        {.name = "boost and level",
         .type = 2,
         .strip = 0,
         .layout = 8,
         .trim = "hidden",
         .button = "0,22 [BOOST]",
         .halves = true,
         .labels = {"-10dB", "+4dB", "MONO", "STEREO"}},
        // Trim and phase with only one of pad and phantom fall through to the last rules.
        {.name = "phase without pad",
         .type = 5,
         .strip = 0,
         .hidden = {3},
         .layout = 1,
         .trim = "hidden",
         .button = "hidden",
         .labels = {"MONO", "STEREO"}},
    };
    for (LayoutCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        StripRig rig(c.type, {}, c.hidden);
        rig.Connect(c.strip);
        InputUILegacy& s = *rig.strip;
        EXPECT_EQ(s.GetLayout(), c.layout);
        const Zorbine::Point knob = s.Trim().GetOrigin();
        EXPECT_EQ(s.Trim().IsVisible() ? Num(knob.x) + "," + Num(knob.y) : "hidden", c.trim);
        const Zorbine::Point at = s.TextButton().GetOrigin();
        std::string button = "hidden";
        if (s.TextButton().IsVisible())
        {
            auto texts = Texts(s.TextButton());
            button = Num(at.x) + "," + Num(at.y) + " [" + (texts.empty() ? "" : texts[0]) + "]";
        }
        EXPECT_EQ(button, c.button);
        EXPECT_EQ(s.LeftHalf().IsVisible() && s.RightHalf().IsVisible(), c.halves);
        EXPECT_EQ(s.Pad().IsVisible() && s.Phantom().IsVisible() && s.Phase().IsVisible(), c.trio);
        EXPECT_FALSE(s.DualTrim().IsVisible());
        EXPECT_EQ(Texts(s), c.labels);
        // The text button and the knob are bound to what the layout names.
        if (c.layout == 5)
        {
            EXPECT_EQ(s.TextButton().BoundValue(), rig.models.Input(c.strip, 3));
        }
        if (c.layout == 3)
        {
            EXPECT_EQ(s.TextButton().BoundValue(), rig.models.Input(c.strip, 1));
            EXPECT_EQ(s.MonoStereo().GetOrigin().y, 78);
        }
        if (c.trim != std::string("hidden"))
        {
            EXPECT_EQ(s.Trim().BoundValue(), rig.models.Input(c.strip, 2));
        }
    }
}

TEST(ClassicInputStrip, TheLevelHalvesSetTheInputLevelAsOneChoice)
{
    ControlsTest::ManualTimerPump pump;
    StripRig rig(2);
    rig.Connect(0);
    Value* level = rig.models.Input(0, 5);
    ASSERT_NE(level, nullptr);
    Click(rig.strip->RightHalf());
    EXPECT_EQ(level->GetUIControlValue(), 1) << "+4 dB";
    Click(rig.strip->LeftHalf());
    EXPECT_EQ(level->GetUIControlValue(), 0) << "-10 dB";
    Click(rig.strip->LeftHalf());
    EXPECT_EQ(level->GetUIControlValue(), 0) << "a click on the chosen half leaves it chosen";
    EXPECT_TRUE(ButtonView::GetBooleanState(rig.strip->LeftHalf().GetState()));
    // Boost is the text button's.
    Click(rig.strip->TextButton());
    EXPECT_EQ(rig.models.Input(0, 4)->GetUIControlValue(), 1);
}

TEST(ClassicInputStrip, APairBindsBothChannelsOfItsControls)
{
    ControlsTest::ManualTimerPump pump;
    // The Glendo's first two inputs have a trim each: the pair shows the dual trim.
    StripRig glendo(5, {0});
    glendo.Connect(0);
    InputUILegacy& g = *glendo.strip;
    ASSERT_TRUE(g.IsStereo());
    EXPECT_EQ(g.GetLayout(), 7);
    EXPECT_TRUE(g.DualTrim().IsVisible());
    EXPECT_FALSE(g.Trim().IsVisible());
    EXPECT_EQ(g.DualTrim().BoundValue(0), glendo.models.Input(0, 2, 0));
    EXPECT_EQ(g.DualTrim().BoundValue(3), glendo.models.Input(0, 2, 1));
    // Pad and phantom drive both channels; the phase button steps through the pair's states.
    Click(g.Pad());
    EXPECT_EQ(glendo.models.Input(0, 3, 0)->GetUIControlValue(), 1);
    EXPECT_EQ(glendo.models.Input(0, 3, 1)->GetUIControlValue(), 1);
    EXPECT_FALSE(g.Phase().IsMono());

    // A pair of the Glendo's other inputs: the two phase halves, one per channel.
    StripRig pair(5, {2});
    pair.Connect(2);
    InputUILegacy& p = *pair.strip;
    ASSERT_TRUE(p.IsStereo());
    EXPECT_EQ(p.GetLayout(), 4);
    EXPECT_FALSE(p.TextButton().IsVisible());
    Click(p.RightHalf());
    EXPECT_EQ(pair.models.Input(2, 6, 0)->GetUIControlValue(), 0);
    EXPECT_EQ(pair.models.Input(2, 6, 1)->GetUIControlValue(), 1);
    EXPECT_EQ(Texts(p), (std::vector<std::string>{"PHASE", "PHASEL", "PHASER", "MONO", "STEREO"}));
    EXPECT_EQ(p.MonoStereo().GetSelected(), 1u);
}

TEST(ClassicInputStrip, TheLockFlagsDisablePadAndPhantom)
{
    ControlsTest::ManualTimerPump pump;
    // Mono: the channel's own flag decides.
    {
        StripRig rig(5);
        Value* flag = rig.models.Input(0, 23);
        ASSERT_NE(flag, nullptr) << "the Glendo's first input has the lock flag";
        ModelRig::Set(rig.models.Input(0, 3), 1); // pad on
        ModelRig::Set(flag, 1);
        rig.Connect(0);
        EXPECT_FALSE(rig.strip->ShouldEnablePadAndPhantomButtons());
        EXPECT_EQ(rig.strip->Pad().GetStateWithEnabledStateApplied(), kBtnStateDisabledOn)
            << "after Connect a disabled button still shows its Value";
        ModelRig::Set(flag, 0);
        EXPECT_TRUE(rig.strip->ShouldEnablePadAndPhantomButtons());
        EXPECT_EQ(rig.strip->Pad().GetStateWithEnabledStateApplied(), kBtnStateOn);
        ModelRig::Set(flag, 1);
        EXPECT_EQ(rig.strip->Pad().GetStateWithEnabledStateApplied(), kBtnStateDisabledOff)
            << "after a flag change a disabled button shows off";
        EXPECT_EQ(rig.strip->Phantom().GetStateWithEnabledStateApplied(), kBtnStateDisabledOff);
    }
    // A pair: only both flags on disable them.
    {
        StripRig rig(5, {0});
        rig.Connect(0);
        ModelRig::Set(rig.models.Input(0, 23, 0), 1);
        EXPECT_TRUE(rig.strip->ShouldEnablePadAndPhantomButtons());
        ModelRig::Set(rig.models.Input(0, 23, 1), 1);
        EXPECT_FALSE(rig.strip->ShouldEnablePadAndPhantomButtons());
    }
}

TEST(ClassicInputStrip, MonoStereoFollowsHardwareFollowsConsole)
{
    ControlsTest::ManualTimerPump pump;
    StripRig rig(2);
    Value* follows = rig.models.DeviceValue(4);
    ASSERT_NE(follows, nullptr);
    ModelRig::Set(follows, 0);
    rig.Connect(0);
    InputUILegacy& s = *rig.strip;
    EXPECT_FALSE(s.MonoStereo().IsRadioEnabled());
    auto monoStereoHelp = [&] { return Help(s.Client()).substr(0, Help(s.Client()).find('\n')); };
    EXPECT_EQ(monoStereoHelp(), "0,87,81,20: LCDStereoness1 LCDStereoness2 LCDEnableHWFC1 LCDEnableHWFC2");
    // A click is ignored while the interface does not follow the console.
    s.MonoStereo().DoClick({50, 5}, 0, false);
    s.MonoStereo().DoMouseUp(0);
    EXPECT_EQ(rig.models.Input(0, 7)->GetUIControlValue(), 0);

    ModelRig::Set(follows, 1);
    EXPECT_TRUE(s.MonoStereo().IsRadioEnabled());
    EXPECT_EQ(monoStereoHelp(), "0,87,81,20: LCDStereoness1 LCDStereoness2 LCDWithShiftInputs -");
    EXPECT_EQ(s.Client().NumEntries(), 5u) << "re-registering rewrote the entries in place";

    // The pair Value at anything but 0 or 1 keeps the buttons' choice.
    s.MonoStereo().SetValue(rig.models.Input(0, 7), 0.5f);
    EXPECT_EQ(s.MonoStereo().GetSelected(), 0u);
}

TEST(ClassicInputStrip, HelpTablesOfTheLayoutsMatchTheGoldenFile)
{
    ControlsTest::ManualTimerPump pump;
    struct Setup
    {
        char const* name;
        DevType type;
        std::set<unsigned long> pairs;
        unsigned long strip;
        std::set<unsigned long> hidden;
    };
    const Setup setups[] = {
        {"trim only (Glendo, pad, phantom and phase hidden)", 5, {}, 0, {3, 6, 21}},
        {"card (Tarnel)", 17, {}, 0, {}},
        {"trim and phase (Glendo)", 5, {}, 2, {}},
        {"trim and phase, pair (Glendo)", 5, {2}, 2, {}},
        {"trim and pad (Molvan)", 4, {}, 0, {}},
        {"pad and phantom halves (Glendo, phase hidden)", 5, {}, 0, {6}},
        {"full (Glendo)", 5, {}, 0, {}},
        {"full, pair (Glendo)", 5, {0}, 0, {}},
        {"boost and level (Zozovoz2)", 2, {}, 0, {}},
        {"nothing (Zel3)", 8, {}, 0, {}},
    };
    std::string text;
    for (Setup const& s : setups)
    {
        StripRig rig(s.type, s.pairs, s.hidden);
        rig.Connect(s.strip);
        text += "== " + std::string(s.name) + ": layout " + std::to_string(rig.strip->GetLayout()) + "\n" +
                Help(rig.strip->Client());
    }
    ExpectGolden(text, "help-input-strip.golden");
}

TEST(ClassicInputStrip, TheLCDShowsTheControlUnderTheRestingMouse)
{
    ControlsTest::ManualTimerPump pump;
    StripRig rig(4);
    rig.Connect(0);
    InputUILegacy& s = *rig.strip;
    const Zorbine::Rect trim = s.Trim().GetRect();
    s.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {trim.x + 5, trim.y + 5}, 0);
    pump.Advance(0.4);
    EXPECT_TRUE(rig.lcd.GetHelpLine(0).empty()) << "nothing before half a second";
    pump.Advance(0.1);
    EXPECT_EQ(rig.lcd.GetHelpLine(0).utf8_str(), rig.lcd.HelpText(LCDLegacyStrings::kLCDTrim).utf8_str());
    EXPECT_EQ(rig.lcd.GetLCDClient(), &s.Client());
    // Elsewhere in the strip: the descriptions with empty help lines.
    s.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {40, 120}, 0);
    pump.Advance(0.5);
    EXPECT_TRUE(rig.lcd.GetHelpLine(0).empty());
    EXPECT_EQ(rig.lcd.GetLCDClient(), &s.Client());
    // Values of the mouse-position kind beyond "left" do nothing; leaving clears half a second later.
    s.DoMousePosition(static_cast<Zorbine::View::MousePosInfo>(2), {40, 120}, 0);
    s.DoMousePosition(Zorbine::View::kMouseLeft, {40, 120}, 0);
    pump.Advance(0.5);
    EXPECT_TRUE(rig.lcd.AllLinesEmpty());
    EXPECT_FALSE(s.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
    EXPECT_TRUE(s.SupportsFeature(Zorbine::View::kViewFeatureMousePosition));
}

TEST(ClassicInputStrip, BeforeItsFirstConnectItDrawsTheEmptyStrip)
{
    ControlsTest::ManualTimerPump pump;
    ModelRig models(2);
    LCDLegacy lcd;
    InputUILegacy strip(&models.handler, models.model.get(), &models.parent, &lcd);
    ControlsTest::RecordingCanvas canvas;
    strip.Draw(canvas);
    EXPECT_EQ(canvas.With("image"), (ControlsTest::Log{"image Grill 5,12", "image ChannelNameWell 0,109"}));
    EXPECT_EQ(Texts(strip), (std::vector<std::string>{"MONO", "STEREO"}));
    // Without a device nothing connects.
    InputUILegacy none(&models.handler, nullptr, &models.parent, &lcd);
    none.Connect(0);
    EXPECT_EQ(none.GetLayout(), InputUILegacy::kUnconnected);
}

} // namespace
