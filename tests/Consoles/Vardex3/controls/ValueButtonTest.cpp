// Value-bound buttons: which Value calls each gesture makes (one step per gesture), how a Value's
// change shows, the cells and captions they draw, and the text buttons' label split.
#include "ControlsTestKit.h"

#include "controls/UIModifierFlags.h"
#include "controls/ValueButtons.h"

#include <limits>

using namespace ControlsTest;

namespace
{

// Drives the value-bound buttons against spied Values and compares what they log, show and draw
// with exact expected lists. The fixture builds one device with three named Values, and the helper
// Gesture plays a string of mouse events on a view. A press travels from the button to its Value
// and ends up as set and commit entries in the shared fLog; a change travels back through the
// button's SetValue and is checked with GetState. The drawing tests skip the mouse and compare
// recorded canvas operations. Because the log is shared, a gesture test presets and connects
// first, clears the log, and then acts.
class ButtonFixture : public ControlsFixture
{
public:
    void SetUp() override
    {
        ControlsFixture::SetUp();
        // googletest makes a new fixture for each test, so numbers and bindings don't carry over
        // between tests; inside one test they do, which is why the case loops preset again. The
        // range of "other" reaches 300, so the 3 and 255 used by the numeric button fit in it.
        fDevice = std::make_unique<TestDevice>(
            std::vector<TestDevice::Row>{
                {.a = 1, .name = "left"}, {.a = 2, .name = "right"}, {.a = 3, .name = "other", .max = 300}},
            fLog, fNames);
        fLeft = fDevice->Named("left");
        fRight = fDevice->Named("right");
        fOther = fDevice->Named("other");
    }
    std::unique_ptr<TestDevice> fDevice;
    // Looked up by name in fDevice and not deleted here. The buttons under test are locals of the
    // test bodies, so they are gone before the device is.
    SpyValue* fLeft = nullptr;
    SpyValue* fRight = nullptr;
    SpyValue* fOther = nullptr;
};

// One mouse event on a view: d press, i drag inside, o drag outside, u release.
void Gesture(Zorbine::View& view, std::string const& events, unsigned long modifiers)
{
    // Events run from left to right, and a letter without a case does nothing. "doiu" is therefore
    // a press, a drag out, a drag back in and a release inside.
    for (char e : events)
    {
        switch (e)
        {
        case 'd':
            view.DoClick(Zorbine::Point{2, 2}, modifiers, false);
            break;
        case 'i':
            view.DoTrack(Zorbine::Point{3, 3}, modifiers);
            break;
        case 'o':
            // A negative x lies left of a view whose local rectangle starts at 0, so this point is
            // outside whatever the button's width.
            view.DoTrack(Zorbine::Point{-4, 3}, modifiers);
            break;
        case 'u':
            // The release carries no point. Whether it counts as inside or outside follows from
            // the press or drag before it, which is what sets "du" apart from "dou".
            view.DoMouseUp(modifiers);
            break;
        }
    }
}

// Each gesture starts from a known number and must leave exactly the listed entries. The flags in
// an entry come from the modifier keys: shift gives 1, command 2 and option 4, while control adds
// nothing, so shift with control still logs flags 1.
TEST_F(ButtonFixture, SpriteButtonGestures)
{
    struct Case
    {
        char const* name;
        float start;
        std::string events;
        unsigned long modifiers = 0;
        bool momentary = false;
        bool dontBroadcast = false;
        // The whole log in order. For "dou" from 0 the press logs set 1 and commit, the drag
        // outside logs set 0 and commit, and the release adds nothing, so four entries are
        // expected.
        Log expect;
    };
    const std::vector<Case> cases = {
        {.name = "off, command-click: 1 with flag 2 at the press, nothing more at the release",
         .start = 0,
         .events = "du",
         .modifiers = kModifierCommand,
         .expect = {"set left 1 flags 2 from none", "commit"}},
        {.name = "on, click: 0",
         .start = 1,
         .events = "du",
         .modifiers = kModifierShift | kModifierControl,
         .expect = {"set left 0 flags 1 from none", "commit"}},
        {.name = "leaving and coming back undoes and redoes the change",
         .start = 0,
         .events = "doiu",
         .expect = {"set left 1 flags 0 from none", "commit", "set left 0 flags 0 from none", "commit",
                    "set left 1 flags 0 from none", "commit"}},
        {.name = "released outside: no change remains",
         .start = 0,
         .events = "dou",
         .expect = {"set left 1 flags 0 from none", "commit", "set left 0 flags 0 from none", "commit"}},
        {.name = "don't-broadcast: the Value changes, nothing is committed",
         .start = 0,
         .events = "du",
         .dontBroadcast = true,
         .expect = {"set left 1 flags 0 from none"}},
        {.name = "momentary: on while held",
         .start = 0,
         .events = "du",
         .momentary = true,
         .expect = {"set left 1 flags 0 from none", "commit", "set left 0 flags 0 from none", "commit"}},
        {.name = "a Value at 0.5 shows off; the press sets 1",
         .start = 0.5f,
         .events = "du",
         .expect = {"set left 1 flags 0 from none", "commit"}},
    };
    for (Case const& c : cases)
    {
        // Preset comes before Connect because the button takes its first state from the number it
        // finds there. Starting from 0.5 it shows off, so the press sends 1 and not 0.
        fLeft->Preset(c.start);
        GeneralButtonController button(GetSkinImage(kLinkButton), kLinkButtonSize, kLinkButtonPlacement);
        button.SetMomentary(c.momentary);
        button.SetDontBroadcastToHardware(c.dontBroadcast);
        button.Connect(fLeft);
        // Drops whatever the set-up logged, so that the comparison covers the gesture alone.
        fLog.clear();
        Gesture(button, c.events, c.modifiers);
        EXPECT_EQ(fLog, c.expect) << c.name;
    }
}

// Connecting and being told later treat a number between the ends differently: 0.5 found at
// connect shows off, but 0.5 told to a button that is on leaves it on.
TEST_F(ButtonFixture, SpriteButtonShowsItsValue)
{
    struct Case
    {
        char const* name;
        float atConnect;
        // Pointers to fixture members, resolved against this test with this->*who, so a row can
        // name the Value that seems to speak, even one the button isn't bound to.
        std::vector<std::pair<SpyValue * ButtonFixture::*, float>> told;
        eBtnState expect;
    };
    const std::vector<Case> cases = {
        {"0.5 at connect is off", 0.5f, {}, kBtnStateOff},
        {"1 at connect is on", 1, {}, kBtnStateOn},
        {"0.5 told leaves the state", 1, {{&ButtonFixture::fLeft, 0.5f}}, kBtnStateOn},
        {"1 told turns it on", 0, {{&ButtonFixture::fLeft, 1}}, kBtnStateOn},
        {"another Value is not listened to", 0, {{&ButtonFixture::fOther, 1}}, kBtnStateOff},
    };
    for (Case const& c : cases)
    {
        fLeft->Preset(c.atConnect);
        GeneralButtonController button(GetSkinImage(kLinkButton), kLinkButtonSize, kLinkButtonPlacement);
        button.Connect(fLeft);
        fLog.clear();
        // Calls the button's SetValue directly, so fLeft itself keeps the number preset above and
        // the state can change through the call alone.
        for (auto [who, number] : c.told)
            button.SetValue(this->*who, number);
        EXPECT_EQ(button.GetState(), c.expect) << c.name;
        // If the button answered a notification with a set of its own, the Value would notify
        // again and two controls on one Value could keep each other busy.
        EXPECT_EQ(fLog, Log{}) << c.name << ": a change arriving from the Value never writes back";
    }
    // A change through the real Value reaches the button.
    fLeft->Preset(0);
    GeneralButtonController button(GetSkinImage(kLinkButton), kLinkButtonSize, kLinkButtonPlacement);
    button.Connect(fLeft);
    // Here nobody calls the button directly: the notice arrives only if Connect registered the
    // button with fLeft, which the table above doesn't prove.
    fLeft->SetUIControlValue(1, 0, nullptr);
    EXPECT_EQ(button.GetState(), kBtnStateOn);
}

// Binds every kind of button to one Value and then to another, and counts listeners. A binding
// left behind would keep the old Value calling a button that shows something else.
TEST_F(ButtonFixture, RebindingReleasesTheValueShownBefore)
{
    // The Connect methods take different arguments; wrapping each in the same signature lets one
    // loop treat them alike.
    std::vector<std::function<void(Value*)>> connects;
    GeneralButtonController general(GetSkinImage(kLinkButton), kLinkButtonSize, kLinkButtonPlacement);
    TextButtonController text(TextButtonController::kSmall);
    TextButtonNumericController numeric(TextButtonController::kSmall);
    FourStatePhaseButton phase;
    OneThirdButtonSingleToStereoLeft third;
    connects.push_back([&](Value* v) { general.Connect(v); });
    connects.push_back([&](Value* v) { text.Connect(v); });
    connects.push_back([&](Value* v) { numeric.Connect(v, 2); });
    // The phase button takes a pair. It gets fLeft with fRight the first time and fOther with null
    // the second, so for this button the zero count on fRight shows that the second side is
    // released too.
    connects.push_back([&](Value* v) { phase.Connect(v, v == fLeft ? fRight : nullptr); });
    connects.push_back([&](Value* v) { third.Connect(v, nullptr); });
    for (size_t i = 0; i < connects.size(); ++i)
    {
        connects[i](fLeft);
        connects[i](fOther);
        EXPECT_EQ(fLeft->GetNumUIControls(), 0u) << "button " << i;
        EXPECT_EQ(fRight->GetNumUIControls(), 0u) << "button " << i;
        EXPECT_EQ(fOther->GetNumUIControls(), 1u) << "button " << i;
        // Connecting null has to release fOther. Otherwise the next button would find a listener
        // still there and its count would be 2 instead of 1.
        connects[i](nullptr);
    }
    // The loop has already unbound the phase button, so this is a release with nothing bound. The
    // zero count that follows also covers the loop's last button, whose null Connect no later
    // round checks.
    phase.Disconnect();
    EXPECT_EQ(fOther->GetNumUIControls(), 0u);
}

// The picture is drawn shifted left and up behind a clip of one cell, so the offsets tell which
// cell shows. With 24 by 17 cells, -72,-17 is column 3, row 1: red, pressed while off. The rows
// are green, red and yellow; the disabled cells seen here are column 4 for off and column 5 for
// on.
TEST_F(ButtonFixture, SpriteButtonCells)
{
    struct Case
    {
        char const* name;
        // A factory, since the rows need different classes and each case should draw a fresh
        // button.
        std::function<std::unique_ptr<GeneralButtonController>()> make;
        eBtnState state;
        bool enabled = true;
        // Picks the cell of a disabled button that is on: column 5 (-120) when false, column 4
        // (-96), the disabled off cell, when true.
        bool disabledShowsOff = false;
        std::string caption = {};
        Log expect;
    };
    const std::vector<Case> cases = {
        {.name = "green off",
         .make = [] { return std::make_unique<GreenButton>(); },
         .state = kBtnStateOff,
         .expect = {"save", "clip 0,0,24,17", "image ColorButtons 0,0", "restore"}},
        {.name = "red pressed while off",
         .make = [] { return std::make_unique<RedButton>(); },
         .state = kBtnStatePressedWhileOff,
         .expect = {"save", "clip 0,0,24,17", "image ColorButtons -72,-17", "restore"}},
        {.name = "yellow disabled on",
         .make = [] { return std::make_unique<YellowButton>(); },
         .state = kBtnStateOn,
         .enabled = false,
         .expect = {"save", "clip 0,0,24,17", "image ColorButtons -120,-34", "restore"}},
        {.name = "yellow disabled on, shown off",
         .make = [] { return std::make_unique<YellowButton>(); },
         .state = kBtnStateOn,
         .enabled = false,
         .disabledShowsOff = true,
         .expect = {"save", "clip 0,0,24,17", "image ColorButtons -96,-34", "restore"}},
        {.name = "link button caption moves while pressed",
         .make =
             []
         {
             return std::make_unique<GeneralButtonController>(GetSkinImage(kLinkButton), kLinkButtonSize,
                                                              kLinkButtonPlacement);
         },
         .state = kBtnStatePressedWhileOn,
         .caption = "LINK",
         .expect = {"save", "clip 0,0,37,24", "image LinkButton -74,0", "text [LINK] 5,8,25,8 align2",
                    "restore"}},
        {.name = "link button caption at rest",
         .make =
             []
         {
             return std::make_unique<GeneralButtonController>(GetSkinImage(kLinkButton), kLinkButtonSize,
                                                              kLinkButtonPlacement);
         },
         .state = kBtnStateOn,
         .caption = "LINK",
         .expect = {"save", "clip 0,0,37,24", "image LinkButton -37,0", "text [LINK] 4,7,25,8 align2",
                    "restore"}},
    };
    for (Case const& c : cases)
    {
        auto button = c.make();
        button->SetState(c.state);
        button->SetEnable(c.enabled, c.disabledShowsOff);
        // The colour buttons get an empty caption here, and their expected lists hold no text
        // operation, so an empty caption must draw nothing. The link button's caption moves from
        // 4,7 to 5,8 while pressed.
        button->SetText(UString(c.caption, UString::kUTF8Encoding));
        EXPECT_EQ(Record(*button).fOps, c.expect) << c.name;
    }
    GreenButton green;
    EXPECT_EQ(Str(green.GetLocalRect()), "0,0,24,17");
}

// One button drives two Values. A click aims both at the opposite of what is shown, sets the sides
// that aren't there yet, and commits once after the last set.
TEST_F(ButtonFixture, StereoPairButton)
{
    fLeft->Preset(1);
    fRight->Preset(0);
    GeneralButtonControllerSingleToStereo button(GetSkinImage(kLinkButton), kLinkButtonSize,
                                                 kLinkButtonPlacement);
    // The button is both a view and a UIControl, and those base parts may sit at different
    // addresses. The cast registers the UIControl address under the name that the log entries then
    // show after "from".
    fNames.Name(static_cast<UIControl*>(&button), "stereo");
    button.Connect(fLeft, fRight);
    EXPECT_EQ(button.GetState(), kBtnStateOn) << "either side on shows on";
    fLog.clear();
    // Starts from left 1 and right 0, shown as on, so the target is 0. Right is there already and
    // gets no set.
    Gesture(button, "du", kModifierOption);
    EXPECT_EQ(fLog, (Log{"set left 0 flags 4 from stereo", "commit"}))
        << "only the side that differs is set, and committed once";
    fLog.clear();
    Gesture(button, "du", 0);
    EXPECT_EQ(fLog, (Log{"set left 1 flags 0 from stereo", "set right 1 flags 0 from stereo", "commit"}));

    // Told by either Value, whatever the number it carries; a stranger is ignored.
    fLeft->Preset(0);
    fRight->Preset(0);
    // Both Values now hold 0, but Preset alone doesn't move the button, and neither does a call
    // naming fOther: it still shows on.
    button.SetValue(fOther, 0);
    EXPECT_EQ(button.GetState(), kBtnStateOn);
    // The call carries 1, yet the button turns off, because it looks at its two Values, both 0,
    // and not at the number passed.
    button.SetValue(fRight, 1);
    EXPECT_EQ(button.GetState(), kBtnStateOff);

    // Without a first Value the second commits.
    OneThirdButtonSingleToStereoRight right;
    fNames.Name(static_cast<UIControl*>(&right), "third");
    right.Connect(nullptr, fRight);
    fLog.clear();
    Gesture(right, "du", 0);
    EXPECT_EQ(fLog, (Log{"set right 1 flags 0 from third", "commit"}));
}

// The view is 28 wide but a cell is 40, so two pieces are drawn: the cell's first 18 pixels, then
// its last 10. The second piece sits at x 18 and must show the cell from x 30, hence the offset
// -12; for the on cell, which starts at 40, it becomes -52. The right button uses the second row,
// at -20.
TEST_F(ButtonFixture, OneThirdButtonsShowTheCellEnds)
{
    OneThirdButtonSingleToStereoLeft left;
    OneThirdButtonSingleToStereoRight right;
    EXPECT_EQ(Str(left.GetLocalRect()), "0,0,28,20");
    right.SetState(kBtnStateOn);
    EXPECT_EQ(Record(left).fOps, (Log{"save", "clip 0,0,18,20", "image HalfButtons 0,0", "restore", "save",
                                      "clip 18,0,10,20", "image HalfButtons -12,0", "restore"}));
    EXPECT_EQ(Record(right).fOps, (Log{"save", "clip 0,0,18,20", "image HalfButtons -40,-20", "restore",
                                       "save", "clip 18,0,10,20", "image HalfButtons -52,-20", "restore"}));
}

// Clicks walk the pair through none, left, both, right and back to none, changing one Value per
// step. The step from none to left drops the modifier flags even with shift held; the other steps
// pass them on.
TEST_F(ButtonFixture, PhaseButtonGestures)
{
    struct Case
    {
        char const* name;
        // Binds one Value. The button then has two resting states, kNone and kBoth, and the right
        // number plays no part in the result.
        bool mono = false;
        float left = 0, right = 0;
        std::string events;
        unsigned long modifiers = 0;
        // The resting state expected after the last event; the pressed states in between aren't
        // checked here.
        FourStatePhaseButton::eState after;
        Log expect;
    };
    const std::vector<Case> cases = {
        {.name = "none -> left: one side, no flags",
         .left = 0,
         .right = 0,
         .events = "du",
         .modifiers = kModifierShift,
         .after = FourStatePhaseButton::kLeft,
         .expect = {"set left 1 flags 0 from phase", "commit"}},
        {.name = "left -> both: flags with the modifiers",
         .left = 1,
         .right = 0,
         .events = "du",
         .modifiers = kModifierShift,
         .after = FourStatePhaseButton::kBoth,
         .expect = {"set right 1 flags 1 from phase", "commit"}},
        {.name = "both -> right",
         .left = 1,
         .right = 1,
         .events = "du",
         .after = FourStatePhaseButton::kRight,
         .expect = {"set left 0 flags 0 from phase", "commit"}},
        {.name = "right -> none with the modifier flags",
         .left = 0,
         .right = 1,
         .events = "du",
         .modifiers = kModifierCommand | kModifierOption,
         .after = FourStatePhaseButton::kNone,
         .expect = {"set right 0 flags 6 from phase", "commit"}},
        {.name = "out and back in",
         .left = 0,
         .right = 0,
         .events = "doiu",
         .after = FourStatePhaseButton::kLeft,
         .expect = {"set left 1 flags 0 from phase", "commit", "set left 0 flags 0 from phase", "commit",
                    "set left 1 flags 0 from phase", "commit"}},
        {.name = "released outside",
         .left = 0,
         .right = 0,
         .events = "dou",
         .after = FourStatePhaseButton::kNone,
         .expect = {"set left 1 flags 0 from phase", "commit", "set left 0 flags 0 from phase", "commit"}},
        {.name = "mono toggles on",
         .mono = true,
         .left = 0,
         .events = "du",
         .modifiers = kModifierShift,
         .after = FourStatePhaseButton::kBoth,
         .expect = {"set left 1 flags 1 from phase", "commit"}},
        {.name = "mono toggles off",
         .mono = true,
         .left = 1,
         .events = "du",
         .after = FourStatePhaseButton::kNone,
         .expect = {"set left 0 flags 0 from phase", "commit"}},
    };
    for (Case const& c : cases)
    {
        fLeft->Preset(c.left);
        fRight->Preset(c.right);
        FourStatePhaseButton phase;
        fNames.Name(static_cast<UIControl*>(&phase), "phase");
        if (c.mono)
            phase.Connect(fLeft);
        else
            phase.Connect(fLeft, fRight);
        fLog.clear();
        Gesture(phase, c.events, c.modifiers);
        EXPECT_EQ(phase.GetState(), c.after) << c.name;
        EXPECT_EQ(fLog, c.expect) << c.name;
    }
}

TEST_F(ButtonFixture, PhaseButtonCyclesAndKeepsItsPressedState)
{
    fLeft->Preset(0);
    fRight->Preset(0);
    FourStatePhaseButton phase;
    phase.Connect(fLeft, fRight);
    std::vector<std::string> seen;
    for (int click = 0; click < 4; ++click)
    {
        Gesture(phase, "du", 0);
        RecordingCanvas canvas;
        phase.Draw(canvas);
        // Joins the state's number and the first drawing operation. Cells are 23 wide and ordered
        // none, left, right, both, unlike the click order, so the second click shows state 4 with
        // offset -69. Using at() makes an empty recording throw instead of reading past the end.
        seen.push_back(std::to_string(phase.GetState()) + " " + canvas.fOps.at(0));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2 image PhaseFourState -23,0", "4 image PhaseFourState -69,0",
                                              "6 image PhaseFourState -46,0", "0 image PhaseFourState 0,0"}));
    // The echo of its own press leaves the pressed state.
    phase.DoClick(Zorbine::Point{1, 1}, 0, false);
    ASSERT_EQ(phase.GetState(), FourStatePhaseButton::kPressedFromNone);
    // The press has already set left to 1 and so leads to kLeft. Being told exactly that agrees
    // with the pressed state, and leaving it alone keeps the button drawn as held down.
    phase.SetValue(fLeft, 1);
    EXPECT_EQ(phase.GetState(), FourStatePhaseButton::kPressedFromNone);
    // A change from elsewhere moves it.
    fRight->Preset(1);
    // Left is 1 from the press and right is now 1, which gives kBoth. That isn't where a press
    // from none leads, so the pressed state yields.
    phase.SetValue(fRight, 1);
    EXPECT_EQ(phase.GetState(), FourStatePhaseButton::kBoth);

    EXPECT_EQ(FourStatePhaseButton::GetStateFromBooleans(true, false), FourStatePhaseButton::kLeft);
    EXPECT_EQ(FourStatePhaseButton::GetStateFromBooleans(false, true), FourStatePhaseButton::kRight);
    // A pressed state stands for the state its click leads to: from right the next is none, so the
    // two are equivalent, while from none the next is left, so that pair is not.
    EXPECT_TRUE(FourStatePhaseButton::StatesAreEquivalent(FourStatePhaseButton::kPressedFromRight,
                                                          FourStatePhaseButton::kNone));
    EXPECT_FALSE(FourStatePhaseButton::StatesAreEquivalent(FourStatePhaseButton::kPressedFromNone,
                                                           FourStatePhaseButton::kNone));
}

// The rows fit one rule: round the caption width down to a multiple of 4, add 12, and hold the
// result between 0 and a limit set by the view. A caption of 30 gives 28 + 12 = 40, and 7 gives 4
// + 12 = 16. A caption of 200 would give 212 and is cut to 72 on a view 82 wide. NaN has to be
// caught first, since converting it to an integer is undefined; it counts as width 0 and gives 12.
TEST_F(ButtonFixture, TextButtonSplit)
{
    struct Case
    {
        float caption, view;
        int32_t split;
    };
    const std::vector<Case> cases = {
        {.caption = 30, .view = 82, .split = 40},
        {.caption = 200, .view = 82, .split = 72},
        {.caption = 0, .view = 57, .split = 12},
        {.caption = 7, .view = 57, .split = 16},
        {.caption = 8, .view = 57, .split = 20},
        {.caption = -50, .view = 57, .split = 0},
        {.caption = 20, .view = 0, .split = 0},
        {.caption = std::numeric_limits<float>::quiet_NaN(), .view = 76, .split = 12},
    };
    for (Case const& c : cases)
        EXPECT_EQ(TextButtonController::SplitFor(c.caption, c.view), c.split)
            << c.caption << " on " << c.view;
}

// Cells are 82 wide and the button is drawn in two pieces meeting at x 6: the left from the lower
// row, the right from the upper row, lined up with the cell's right end. The small button is 57
// wide, so its right piece skips 82 - 57 = 25 pixels, and the on cell at 82 gives -107. A press
// moves the label from 6,4 to 7,5.
TEST_F(ButtonFixture, TextButtonDrawing)
{
    struct Case
    {
        TextButtonController::eButtonSize size;
        eBtnState state;
        Log expect;
    };
    const std::vector<Case> cases = {
        {TextButtonController::kSmall,
         kBtnStateOn,
         {"save", "clip 0,0,6,20", "image TextButtons -82,-20", "restore", "save", "clip 6,0,51,20",
          "image TextButtons -107,0", "restore", "layout [] 6,4"}},
        {TextButtonController::kMedium,
         kBtnStatePressedWhileOff,
         {"save", "clip 0,0,6,20", "image TextButtons -246,-20", "restore", "save", "clip 6,0,70,20",
          "image TextButtons -252,0", "restore", "layout [] 7,5"}},
        {TextButtonController::kLarge,
         kBtnStateDisabledOn,
         {"save", "clip 0,0,6,20", "image TextButtons -410,-20", "restore", "save", "clip 6,0,76,20",
          "image TextButtons -410,0", "restore", "layout [] 6,4"}},
    };
    for (Case const& c : cases)
    {
        TextButtonController button(c.size);
        button.SetState(c.state);
        EXPECT_EQ(Record(button).fOps, c.expect) << c.size;
    }
    TextButtonController captioned(TextButtonController::kLarge);
    captioned.SetString(UString("POST", UString::kUTF8Encoding));
    // A lower bound, because the exact split depends on the measured width of the caption; 12 is
    // what a caption of width 0 gives.
    EXPECT_GE(captioned.GetSplit(), 12);
    EXPECT_EQ(Record(captioned).With("layout"), Log{"layout [POST] 6,4"});
}

TEST_F(ButtonFixture, TextButtonsAndTheirValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A text button counts anything that differs from 0 as on, so 0.3 and NaN both light it,
    // whereas a sprite button connected at 0.5 shows off.
    for (auto [number, on] :
         std::vector<std::pair<float, bool>>{{0, false}, {0.3f, true}, {1, true}, {nan, true}})
    {
        fLeft->Preset(number);
        TextButtonController button(TextButtonController::kSmall);
        button.Connect(fLeft);
        EXPECT_EQ(button.GetState(), on ? kBtnStateOn : kBtnStateOff) << number;
    }
    fLeft->Preset(0);
    TextButtonController button(TextButtonController::kMedium);
    button.Connect(fLeft);
    fLog.clear();
    // Two clicks share one log, so the second entry pair also proves that the first click had
    // turned the button on.
    Gesture(button, "du", kModifierShift);
    Gesture(button, "du", 0);
    EXPECT_EQ(fLog,
              (Log{"set left 1 flags 1 from none", "commit", "set left 0 flags 0 from none", "commit"}));
}

// The button stands for one number of its Value and is on while the Value holds it. A click sends
// that number; a second click sends 255 when switching off is allowed and nothing when it isn't.
TEST_F(ButtonFixture, NumericTextButton)
{
    fOther->Preset(255);
    TextButtonNumericController three(TextButtonController::kLarge);
    three.Connect(fOther, 3);
    EXPECT_EQ(three.GetState(), kBtnStateOff);
    fLog.clear();
    Gesture(three, "du", 0);
    EXPECT_EQ(fLog, (Log{"set other 3 flags 0 from none", "commit"}));
    fLog.clear();
    Gesture(three, "du", 0); // click-to-off allowed by default
    EXPECT_EQ(fLog, (Log{"set other 255 flags 0 from none", "commit"}));
    three.SetAllowClickToOffState(false);
    // Brings the Value from 255 back to 3, so that the next click is a repeat; the clear in
    // between removes this click's own entries.
    Gesture(three, "du", 0);
    fLog.clear();
    Gesture(three, "du", 0);
    EXPECT_EQ(fLog, Log{}) << "clicking the chosen number again changes nothing";

    three.SetValue(fOther, 3);
    EXPECT_EQ(three.GetState(), kBtnStateOn);
    // The Value still holds 3, so the state follows the number carried by the call, unlike the
    // stereo pair, which looks at its Values.
    three.SetValue(fOther, 2);
    EXPECT_EQ(three.GetState(), kBtnStateOff);

    three.Disconnect();
    EXPECT_EQ(three.GetNumber(), -1);
    EXPECT_EQ(fOther->GetNumUIControls(), 0u);
    fLog.clear();
    Gesture(three, "du", 0);
    EXPECT_EQ(fLog, Log{}) << "a disconnected numeric button is disabled";
    // A number without a Value: the button has to stay off and take a click without anything to
    // set.
    three.Connect(nullptr, 4);
    EXPECT_EQ(three.GetState(), kBtnStateOff);
    Gesture(three, "du", 0);
    EXPECT_EQ(three.GetState(), kBtnStateOff);
}

} // namespace
