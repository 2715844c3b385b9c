// Radio groups: the choice made at the press and sent to the Value, the pressed cell following the
// mouse, a Value's index shown, and two separate buttons acting as one choice.
#include "ControlsTestKit.h"

#include "controls/RadioButtons.h"
#include "controls/UIModifierFlags.h"

#include <limits>

using namespace ControlsTest;

namespace
{

// Three buttons 20 x 10 side by side; the sprite's columns are the buttons, its rows the
// unselected, selected and pressed cells.
std::vector<RadioButton> ThreeButtons()
{
    std::vector<RadioButton> buttons;
    for (int i = 0; i < 3; ++i)
    {
        // Every rectangle of a button starts at the same x: 0, 20 or 40. With frame and cell in
        // the same column, the sprite needs no sideways shift when drawn, only 0, -10 or -20
        // downwards for the row.
        const float x = 20.0f * i;
        buttons.push_back(RadioButton{.frame = {x, 0, 20, 10},
                                      .hitRect = {x, 0, 20, 10},
                                      .unselectedCell = {x, 0, 20, 10},
                                      .selectedCell = {x, 10, 20, 10},
                                      .pressedCell = {x, 20, 20, 10}});
    }
    return buttons;
}

class RadioFixture : public ControlsFixture, public RadioButtonsClient
{
protected:
    void SetUp() override
    {
        // The base goes first, as the device built below is given the fixture's log and names.
        ControlsFixture::SetUp();
        // The range is far wider than three buttons need, so that -3 and 5e9 are still valid for
        // the Value and it is the radio group that has to cope with them.
        fDevice = std::make_unique<TestDevice>(
            std::vector<TestDevice::Row>{{.a = 1, .name = "choice", .min = -10, .max = 1e10f}}, fLog, fNames);
        fChoice = fDevice->Named("choice");
    }
    // Reached only by a group without a Value of its own. The controller reports to its Value
    // instead, so a "chose" entry in its tests would be an error.
    void RadioStateChanged(RadioButtons*, unsigned long index, unsigned long modifiers) override
    {
        fLog.push_back("chose " + std::to_string(index) + " m" + std::to_string(modifiers));
    }
    std::unique_ptr<TestDevice> fDevice;
    SpyValue* fChoice = nullptr;
};

TEST_F(RadioFixture, IndexFromUIValue)
{
    // Fractions are cut off, and negative numbers and NaN give 0. 4294967296 is one more than 32
    // bits can hold and is limited to 0xFFFFFFFF. The limits have to be applied before converting,
    // because C++ leaves the conversion of a float outside the integer's range undefined.
    const std::vector<std::pair<float, unsigned long>> table = {{0, 0},
                                                                {2.7f, 2},
                                                                {-1, 0},
                                                                {std::numeric_limits<float>::quiet_NaN(), 0},
                                                                {4294967296.0f, 0xFFFFFFFFul},
                                                                {1e20f, 0xFFFFFFFFul}};
    for (auto [ui, index] : table)
        EXPECT_EQ(RadioButtons::IndexFromUIValue(ui), index) << ui;
}

TEST_F(RadioFixture, ControllerShowsTheValuesIndex)
{
    struct Case
    {
        float atConnect;
        // Values sent to the group after it is connected, in order; most rows need none.
        std::vector<float> told = {};
        unsigned long selected;
    };
    // The two ends differ: -1 becomes index 0 and moves the selection there, while 5e9 becomes
    // 0xFFFFFFFF, for which there is no button, so button 1 stays selected.
    const std::vector<Case> cases = {
        {.atConnect = 2.7f, .selected = 2},
        {.atConnect = 1, .told = {3}, .selected = 1}, // no button 3: the selection stays
        {.atConnect = 2, .told = {-1}, .selected = 0},
        {.atConnect = 1, .told = {5e9f}, .selected = 1},
        {.atConnect = -3, .selected = 0},
    };
    for (Case const& c : cases)
    {
        fChoice->Preset(c.atConnect);
        RadioButtonsController group(GetSkinImage(kEQBandButtons), Zorbine::Size{60, 10});
        // The buttons go in before Connect, so that the index read from the Value on connecting
        // has a button to select.
        group.SetRadioPlacement(ThreeButtons());
        group.Connect(fChoice);
        for (float v : c.told)
            group.SetValue(fChoice, v);
        EXPECT_EQ(group.GetSelected(), c.selected) << c.atConnect;
    }
    // Through the real Value, and not from another one.
    fChoice->Preset(0);
    RadioButtonsController group(GetSkinImage(kEQBandButtons), Zorbine::Size{60, 10});
    group.SetRadioPlacement(ThreeButtons());
    group.Connect(fChoice);
    // Goes through the Value, which passes the change on to the controls connected to it; the loop
    // above called the group's SetValue itself.
    fChoice->SetUIControlValue(2, 0, nullptr);
    EXPECT_EQ(group.GetSelected(), 2u);
    SpyValue stranger("stranger", fLog, fNames);
    group.SetValue(&stranger, 1);
    EXPECT_EQ(group.GetSelected(), 2u);
    group.Connect(nullptr);
    EXPECT_EQ(group.GetSelected(), 0u);
    // Also covers the groups of the loop above. They were destroyed while still connected, so each
    // must have taken itself off the Value's list.
    EXPECT_EQ(fChoice->GetNumUIControls(), 0u);
}

// Events: "d x,y" press, "t x,y" drag, "u" release, each with the case's modifiers.
void Play(Zorbine::View& view, std::vector<std::string> const& events, unsigned long modifiers)
{
    for (std::string const& e : events)
    {
        float x = 0, y = 0;
        // A release has no coordinates, so only longer events are scanned, from the third
        // character on, past the letter and the space.
        if (e.size() > 2)
            std::sscanf(e.c_str() + 2, "%f,%f", &x, &y);
        if (e[0] == 'd')
            view.DoClick(Zorbine::Point{x, y}, modifiers, false);
        else if (e[0] == 't')
            view.DoTrack(Zorbine::Point{x, y}, modifiers);
        else
            view.DoMouseUp(modifiers);
    }
}

TEST_F(RadioFixture, ControllerGestures)
{
    struct Case
    {
        char const* name;
        std::vector<std::string> events;
        unsigned long modifiers = 0;
        bool enabled = true;
        Log expect;
        unsigned long selected;
        // The state after the last event, so it is true only in rows that end without a release. A
        // press beside all the buttons counts as well.
        bool pressed;
    };
    // Button 1 covers x 20 to 40, so "d 25,5" chooses it. The point 60,10 is the far corner of
    // button 2, 40 + 20 and 0 + 10, and still counts as a hit, while x 61 is beyond every button.
    // The choice is sent with the press, so later drags cannot change it.
    const std::vector<Case> cases = {
        {.name = "shift-click on button 1: sent at the press",
         .events = {"d 25,5"},
         .modifiers = kModifierShift,
         .expect = {"set choice 1 flags 1 from none", "commit"},
         .selected = 1,
         .pressed = true},
        {.name = "the right edge belongs to the button",
         .events = {"d 60,10", "u"},
         .expect = {"set choice 2 flags 0 from none", "commit"},
         .selected = 2,
         .pressed = false},
        {.name = "clicking the chosen button sends it again",
         .events = {"d 5,5", "u"},
         .expect = {"set choice 0 flags 0 from none", "commit"},
         .selected = 0,
         .pressed = false},
        {.name = "dragging to another button changes nothing",
         .events = {"d 25,5", "t 45,5", "u"},
         .expect = {"set choice 1 flags 0 from none", "commit"},
         .selected = 1,
         .pressed = false},
        {.name = "a click beside every button chooses nothing but presses",
         .events = {"d 61,5"},
         .expect = {},
         .selected = 0,
         .pressed = true},
        {.name = "disabled: nothing",
         .events = {"d 25,5"},
         .enabled = false,
         .expect = {},
         .selected = 0,
         .pressed = false},
    };
    for (Case const& c : cases)
    {
        fChoice->Preset(0);
        RadioButtonsController group(GetSkinImage(kEQBandButtons), Zorbine::Size{60, 10});
        group.SetRadioPlacement(ThreeButtons());
        group.SetClient(this); // the controller reports to its Value, not to the client
        group.Connect(fChoice);
        group.EnableRadioButtons(c.enabled);
        // Clears whatever connecting and enabling logged, so that the comparison sees only the
        // gesture.
        fLog.clear();
        Play(group, c.events, c.modifiers);
        EXPECT_EQ(fLog, c.expect) << c.name;
        EXPECT_EQ(group.GetSelected(), c.selected) << c.name;
        EXPECT_EQ(group.IsPressed(), c.pressed) << c.name;
    }
}

TEST_F(RadioFixture, PressedCellFollowsTheMouse)
{
    RadioButtons group(GetSkinImage(kEQBandButtons), Zorbine::Size{60, 10});
    group.SetRadioPlacement(ThreeButtons());
    group.SetState(1);
    // Each call draws the group again and keeps the three images, one for each button in order;
    // at(1) is therefore the middle button.
    auto images = [&] { return Record(group).With("image"); };
    EXPECT_EQ(images(),
              (Log{"image EQBandButtons 0,0", "image EQBandButtons 0,-10", "image EQBandButtons 0,0"}));
    // The gesture is split over several Play calls so that the group can be drawn between its
    // events.
    Play(group, {"d 25,5"}, 0);
    EXPECT_EQ(images().at(1), "image EQBandButtons 0,-20");
    // x 41 is just past the button's right edge at 40. The cell falls back to the selected row,
    // not the unselected one, because the choice was already made at the press.
    Play(group, {"t 41,5"}, 0);
    EXPECT_EQ(images().at(1), "image EQBandButtons 0,-10");
    Play(group, {"t 39,9"}, 0);
    EXPECT_EQ(images().at(1), "image EQBandButtons 0,-20");
    Play(group, {"u"}, 0);
    EXPECT_EQ(images().at(1), "image EQBandButtons 0,-10");
    EXPECT_EQ(group.GetSelected(), 1u);

    // The whole sprite is drawn for each button, shifted to the right row, so the clip to the
    // button's frame is what keeps the other cells out. Each clip has its own save and restore, or
    // it would narrow the next one.
    EXPECT_EQ(Record(group).fOps, (Log{"save", "clip 0,0,20,10", "image EQBandButtons 0,0", "restore", "save",
                                       "clip 20,0,20,10", "image EQBandButtons 0,-10", "restore", "save",
                                       "clip 40,0,20,10", "image EQBandButtons 0,0", "restore", "alpha 1"}));
    // The reduced alpha applies to the whole group, and it is set back to 1 afterwards so that
    // later drawing is not dimmed.
    group.EnableRadioButtons(false);
    EXPECT_EQ(Record(group).With("alpha"), (Log{"alpha 0.6", "alpha 1"}));
}

TEST_F(RadioFixture, OverlappingAndEmptyHitRects)
{
    auto buttons = ThreeButtons();
    buttons[1].hitRect = {10, 0, 20, 10}; // overlaps button 0 from x 10 to 20
    buttons[2].hitRect = {40, 0, 0, 10};  // never hit
    RadioButtons group(GetSkinImage(kEQBandButtons), Zorbine::Size{60, 10});
    group.SetRadioPlacement(buttons);
    // A plain group, unlike the controller, reports its choices to this client.
    group.SetClient(this);
    Play(group, {"d 15,5", "u", "d 40,5", "u"}, kModifierOption);
    // x 15 lies in the hit rectangles of both button 0 (0 to 20) and button 1 (10 to 30); the
    // button listed first gets the click. The option modifier reaches the client unchanged,
    // printed as 2048.
    EXPECT_EQ(fLog, (Log{"chose 0 m2048", "chose 1 m2048"}));
    EXPECT_EQ(group.GetSelected(), 1u);
}

class SetFixture : public RadioFixture
{
protected:
    void SetUp() override
    {
        // Creates the device and its Value, which the sets in the tests connect to.
        RadioFixture::SetUp();
        // The size matters to the gestures: 1,1 has to be inside a button and 30,1 outside.
        for (ButtonView* b : {&fFirst, &fSecond})
            b->SetDimensions(20, 10);
    }
    // One digit for each button, the first one on the left: "10" means the first is on, "01" the
    // second and "11" both.
    std::string States() const
    {
        return std::to_string(fFirst.GetState()) + std::to_string(fSecond.GetState());
    }
    // These outlive each set, which gets pointers to them and is a local of the test.
    ButtonView fFirst, fSecond;
};

TEST_F(SetFixture, TwoButtonsAsOneChoice)
{
    struct Case
    {
        char const* name;
        float start;
        char button; // '1' or '2'
        std::string events;
        bool enabled = true;
        Log expect;
        std::string states; // first, second after the gesture
    };
    // In the "dou" row the mouse leaves before the release, so the press comes to nothing. In the
    // disabled row the first button is on from connecting, and the click still turns the second on
    // by itself; the set does not step in to turn the first off, hence "11".
    const std::vector<Case> cases = {
        {.name = "0.5 shows the first; clicking the second sends 1",
         .start = 0.5f,
         .button = '2',
         .events = "du",
         .expect = {"set choice 1 flags 0 from none", "commit"},
         .states = "01"},
        {.name = "clicking the chosen second again keeps it on and sends nothing",
         .start = 1,
         .button = '2',
         .events = "du",
         .expect = {},
         .states = "01"},
        {.name = "clicking the first sends 0",
         .start = 1,
         .button = '1',
         .events = "du",
         .expect = {"set choice 0 flags 0 from none", "commit"},
         .states = "10"},
        {.name = "pressing the chosen first and leaving keeps it on",
         .start = 0,
         .button = '1',
         .events = "dou",
         .expect = {},
         .states = "10"},
        {.name = "disabled: the Value is left alone",
         .start = 0,
         .button = '2',
         .events = "du",
         .enabled = false,
         .expect = {},
         .states = "11"},
    };
    for (Case const& c : cases)
    {
        // The buttons belong to the fixture and keep their state from one case to the next, so
        // both are turned off first.
        fFirst.SetState(kBtnStateOff);
        fSecond.SetState(kBtnStateOff);
        fChoice->Preset(c.start);
        ButtonRadioSet set(&fFirst, &fSecond);
        // Connecting before disabling lets the set show the Value first, which is what turns the
        // first button on in the disabled case.
        set.Connect(fChoice);
        set.Enable(c.enabled);
        fLog.clear();
        ButtonView& b = c.button == '1' ? fFirst : fSecond;
        for (char e : c.events)
        {
            if (e == 'd')
                b.DoClick(Zorbine::Point{1, 1}, 0, false);
            else if (e == 'o')
                b.DoTrack(Zorbine::Point{30, 1}, 0);
            else
                b.DoMouseUp(0);
        }
        EXPECT_EQ(fLog, c.expect) << c.name;
        EXPECT_EQ(States(), c.states) << c.name;
    }
}

TEST_F(SetFixture, ValueChangesShowTheChoice)
{
    fChoice->Preset(0);
    ButtonRadioSet set(&fFirst, &fSecond);
    set.Connect(fChoice);
    EXPECT_EQ(States(), "10");
    fChoice->SetUIControlValue(1, 0, nullptr);
    EXPECT_EQ(States(), "01");
    // Half way between the two choices, the second button stays on.
    set.SetValue(fChoice, 0.5f);
    EXPECT_EQ(States(), "01");
    set.Enable(false);
    // A disabled set ignores its Value's changes, so a 0 that would otherwise turn the first
    // button on has no effect.
    set.SetValue(fChoice, 0);
    EXPECT_EQ(States(), "01");
    set.Enable(true);
    SpyValue stranger("stranger", fLog, fNames);
    // Ignored because it does not come from the connected Value; the set is enabled again by now,
    // so that cannot be the reason.
    set.SetValue(&stranger, 0);
    EXPECT_EQ(States(), "01");
    // Connecting shows the new Value at once, which moves the choice back to the first button.
    set.Connect(&stranger);
    EXPECT_EQ(fChoice->GetNumUIControls(), 0u) << "binding anew releases the Value bound before";
    EXPECT_EQ(States(), "10");
}

} // namespace
