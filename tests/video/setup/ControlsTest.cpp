// Knobs, radio groups, check and pair buttons: what the user's clicks and drags change and report,
// and what setting them from code does not report.
#include "SetupFixture.h"

#include "setup/Controls.h"

#include <vector>

using namespace Zorbine;
using quellmartest::InWindow;
using quellmartest::U;

namespace
{
// ValueChanged is the hook through which the knob reports. Recording every value lets a test check
// both that a report came and that none did.
class CountingKnob : public KnobView
{
public:
    using KnobView::KnobView;
    void ValueChanged(float v) override { fReported.push_back(v); }
    std::vector<float> fReported;
};

// Sets its range after the base constructor has run. With a step of 1, one unit of drag moves the
// value by one, which keeps the expected values below easy to work out.
class RangeKnob : public PCIKnobView
{
public:
    RangeKnob(View* parent, float minimum, float maximum) : PCIKnobView(parent, 0, 0)
    {
        fMinimum = minimum;
        fMaximum = maximum;
        fStep = 1;
    }
    void ValueChanged(float v) override { fReported.push_back(v); }
    std::vector<float> fReported;
};

// The recorded indexes count from 1, as GetNthButton does for this group.
class CountingRadio : public PCIRadioButtonView
{
public:
    using PCIRadioButtonView::PCIRadioButtonView;
    void ButtonChanged(int index) override { fReported.push_back(index); }
    std::vector<int> fReported;
};

class CountingCheck : public CheckButtonView
{
public:
    using CheckButtonView::CheckButtonView;
    void ButtonChanged(bool on) override { fReported.push_back(on); }
    std::vector<bool> fReported;
};
} // namespace

// Frames 4 to 61 over the range; a range without extent shows frame 4 instead of dividing by zero.
TEST(PCIKnobFrame, FramesOverTheRange)
{
    // The 57 steps between frames 4 and 61 are spread over the range: the middle gives 4 + 0.5 *
    // 57 = 32.5, shown as frame 32. Values outside the range stay at the end frames, and a
    // reversed range is treated like an empty one.
    struct Case
    {
        char const* what;
        float value, minimum, maximum;
        int frame;
    } const cases[] = {
        {"minimum", 0, 0, 1, 4},
        {"maximum", 1, 0, 1, 61},
        {"middle", 0.5f, 0, 1, 32},
        {"trim range minimum", -12, -12, 12, 4},
        {"trim range maximum", 12, -12, 12, 61},
        {"below the range", -3, 0, 1, 4},
        {"above the range", 7, 0, 1, 61},
        {"empty range", 5, 5, 5, 4},
        {"reversed range", 0.5f, 1, 0, 4},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PCIKnobFrame(c.value, c.minimum, c.maximum), c.frame);
    }
}

TEST_F(InWindow, AFireWireKnobTracksOnlyInsideItsDialAndClampsItsValue)
{
    CountingKnob knob(Root(), U("Sharpness"), 10, 10);
    // The last argument marks a double click. This point is in the view but off the dial, so it
    // must neither set the default nor start a drag.
    knob.DoClick(Zorbine::Point{2, 2}, 0, true);
    EXPECT_TRUE(knob.fReported.empty()) << "a double click outside the dial does not reset";
    EXPECT_FALSE(knob.IsTracking());

    knob.DoClick(Zorbine::Point{20, 20}, 0, false);
    ASSERT_TRUE(knob.IsTracking());
    knob.DoTrack(Zorbine::Point{500, 0}, 0); // far beyond the range
    EXPECT_FLOAT_EQ(knob.GetValue(), 1.0f);
    // The point given to DoTrack is a movement, added to the value already clamped: 1.0 - 10 *
    // 0.01 = 0.9. The excess of the earlier drag is not kept, so the knob answers at once when the
    // mouse turns back.
    knob.DoTrack(Zorbine::Point{-10, 0}, 0); // back at once
    EXPECT_FLOAT_EQ(knob.GetValue(), 0.9f);
    knob.DoMouseUp(0);
    EXPECT_FALSE(knob.IsTracking());
    // One report for each of the two drags; the press and the release add none.
    EXPECT_EQ(knob.fReported.size(), 2u);

    knob.DoClick(Zorbine::Point{20, 20}, 0, true);
    EXPECT_FLOAT_EQ(knob.GetValue(), 0.5f) << "a double click in the dial sets the default";
    EXPECT_EQ(knob.fReported.size(), 3u);

    knob.SetValue(0.25f);
    // A value outside the range is ignored here, not clamped as a drag would be, so the knob keeps
    // 0.25.
    knob.SetValue(2.0f);
    EXPECT_FLOAT_EQ(knob.GetValue(), 0.25f);
    EXPECT_EQ(knob.fReported.size(), 3u) << "SetValue never reports";
    // Rounded to two decimals; cutting off the rest would give 0.25.
    EXPECT_EQ(knob.ValueToString(0.256f).utf8_str(), "0.26");
}

TEST_F(InWindow, APCIKnobShowsItsEndFramesAndClampsDrags)
{
    RangeKnob knob(Root(), -12, 12);
    knob.SetValue(-12);
    EXPECT_EQ(knob.GetIndicatorFrame(), 4);
    knob.DoClick(Zorbine::Point{5, 5}, 0, false);
    knob.DoTrack(Zorbine::Point{1000, 0}, 0);
    EXPECT_FLOAT_EQ(knob.GetValue(), 12);
    EXPECT_EQ(knob.GetIndicatorFrame(), 61);
    // Movement to the right raises the value and movement down lowers it, so 3 down takes the
    // clamped 12 to 9.
    knob.DoTrack(Zorbine::Point{0, 3}, 0); // dx - dy = -3
    EXPECT_FLOAT_EQ(knob.GetValue(), 9);
    knob.DoMouseUp(0);
    ASSERT_EQ(knob.fReported.size(), 2u);

    // Both ends are 5, so the drag has no range to move in, and working out the frame must still
    // give a valid one.
    RangeKnob flat(Root(), 5, 5);
    flat.DoClick(Zorbine::Point{5, 5}, 0, false);
    flat.DoTrack(Zorbine::Point{10, 0}, 0);
    EXPECT_EQ(flat.GetIndicatorFrame(), 4) << "a range without extent";
    flat.DoMouseUp(0);
}

TEST_F(InWindow, APCIRadioGroupLaysOutWhenAllButtonsAreThereAndReportsOnlyReleasesInside)
{
    // The 3 announces how many buttons will follow. The layout waits for the last of them, so
    // positions and dimensions mean nothing until IsLaidOut answers true.
    CountingRadio radio(Root(), U("Output"), 3, 10, 10, false);
    radio.AddButton(U("Composite"), UString());
    radio.AddButton(U("Component"), U("YPbPr"));
    EXPECT_FALSE(radio.IsLaidOut());
    radio.AddButton(U("RGB"), UString());
    ASSERT_TRUE(radio.IsLaidOut());
    EXPECT_EQ(radio.GetDimensions().height, 28 * 4 + 16);
    EXPECT_GE(radio.GetDimensions().width, kMinWidth);
    // The first button is chosen from the start, before any click or SetButton.
    EXPECT_TRUE(radio.GetNthButton(1)->IsLit());
    EXPECT_FALSE(radio.GetNthButton(3)->IsLit());

    // The click position is taken from the button's own rectangle, so the test holds wherever the
    // layout puts it. The rectangle can only be read after the group is laid out.
    Zorbine::Rect const third = radio.GetNthButton(3)->GetRect();
    const Zorbine::Point inThird{third.x + 2, third.y + 2};
    radio.DoClick(inThird, 0, false);
    EXPECT_TRUE(radio.GetNthButton(3)->IsLit()) << "the pressed button lights";
    // Dragging out before the release cancels the click: the choice stays 1, nothing is reported
    // and the light returns to the first button.
    radio.DoTrack(Zorbine::Point{-50, -50}, 0);
    radio.DoMouseUp(0);
    EXPECT_EQ(radio.GetButton(), 1) << "released outside every button";
    EXPECT_TRUE(radio.fReported.empty());
    EXPECT_TRUE(radio.GetNthButton(1)->IsLit());

    // Without a drag in between, the release counts at the place of the press.
    radio.DoClick(inThird, 0, false);
    radio.DoMouseUp(0);
    EXPECT_EQ(radio.GetButton(), 3);
    EXPECT_EQ(radio.fReported, std::vector<int>{3});

    radio.SetButton(2);
    EXPECT_EQ(radio.fReported, std::vector<int>{3}) << "SetButton never reports";
    EXPECT_TRUE(radio.GetNthButton(2)->IsLit());
    EXPECT_FALSE(radio.GetNthButton(3)->IsLit());
}

TEST_F(InWindow, ATwoButtonRadioChangesOnReleaseInsideTheOtherButton)
{
    // The buttons of this group count from 0, unlike those of the PCI group, so the second one
    // reports 1. The clicks go to the button itself instead of through the group.
    struct Radio : RadioButtonView
    {
        using RadioButtonView::RadioButtonView;
        void ButtonChanged(ButtonID id) override { reported.push_back(id); }
        std::vector<int> reported;
    } radio(Root(), U("Pulldown"), U("2:3"), U("2:3:3:2"), 10, 10);
    RadioButtonView::Button* other = radio.GetNthButton(1);
    other->DoClick(Zorbine::Point{1, 1}, 0, false);
    other->DoTrack(Zorbine::Point{-100, 1}, 0);
    other->DoMouseUp(0);
    EXPECT_EQ(radio.GetButton(), 0);
    EXPECT_TRUE(radio.reported.empty());
    EXPECT_TRUE(radio.GetNthButton(0)->IsLit());
    other->DoClick(Zorbine::Point{1, 1}, 0, false);
    other->DoMouseUp(0);
    EXPECT_EQ(radio.GetButton(), 1);
    EXPECT_EQ(radio.reported, std::vector<int>{1});
}

TEST_F(InWindow, CheckAndPairButtonsToggleOnClicksOnly)
{
    CountingCheck check(Root(), U("Pause field 2"), 10, 10);
    // The check button toggles on the press itself; no DoMouseUp is needed, unlike the radio
    // groups.
    check.DoClick(Zorbine::Point{1, 1}, 0, false);
    EXPECT_TRUE(check.GetButton());
    check.SetButton(false);
    EXPECT_EQ(check.fReported, std::vector<bool>{true});

    // The pair button reports to a listener object and not to an override. The listener is
    // declared before the button, so it outlives it.
    struct Listener : PairButtonView::Listener
    {
        void PairButtonChanged(PairButtonView* b) override { states.push_back(b->GetState()); }
        std::vector<bool> states;
    } listener;
    PairButtonView pair(Root(), &listener, 40, 40);
    pair.DoClick(Zorbine::Point{1, 1}, 0, false);
    pair.DoClick(Zorbine::Point{1, 1}, 0, false);
    // The second click left the state false, so this is a real change, and its absence from the
    // list shows that setting from code is silent.
    pair.SetState(true);
    EXPECT_EQ(listener.states, (std::vector<bool>{true, false}));
}

TEST_F(InWindow, TheOutputBankSelectorChoosesOnReleaseAndRebuildsItsToolTips)
{
    // The choices are numbered 0 for Off, 1 for the first bank and 2 for the second. The first
    // bank is chosen at the start.
    struct Selector : OutputBankSelectorView
    {
        using OutputBankSelectorView::OutputBankSelectorView;
        void ButtonChanged(ButtonID id) override { reported.push_back(id); }
        std::vector<int> reported;
    } selector(Root(), U("Analog"), kRowMiddle, false, 10, 10);
    EXPECT_EQ(selector.GetButton(), 1);
    EXPECT_EQ(selector.GetDimensions().width, 68 + selector.GetBank1().GetDimensions().width +
                                                  selector.GetBank2().GetDimensions().width +
                                                  selector.GetOff().GetDimensions().width);
    // A key is built from the button and the selector's label, with "Not-" in front of the
    // button's name while that button is not the chosen one.
    EXPECT_EQ(selector.GetBank1().GetToolTipKey(), "HELP-Bank1-Analog");
    EXPECT_EQ(selector.GetOff().GetToolTipKey(), "HELP-Not-Off-Analog");

    Zorbine::Rect const off = selector.GetOff().GetRect();
    selector.DoClick(Zorbine::Point{off.x + 2, off.y + 2}, 0, false);
    selector.DoTrack(Zorbine::Point{-20, -20}, 0);
    selector.DoMouseUp(0);
    EXPECT_EQ(selector.GetButton(), 1) << "released outside every button";
    EXPECT_TRUE(selector.reported.empty());
    EXPECT_TRUE(selector.GetBank1().IsLit());

    selector.DoClick(Zorbine::Point{off.x + 2, off.y + 2}, 0, false);
    selector.DoMouseUp(0);
    EXPECT_EQ(selector.GetButton(), 0);
    EXPECT_EQ(selector.reported, std::vector<int>{0});
    // A new choice changes two keys: Off loses its "Not-" and the first bank gains one. Both must
    // be rebuilt, or the tips would describe the former choice.
    EXPECT_EQ(selector.GetOff().GetToolTipKey(), "HELP-Off-Analog");
    EXPECT_EQ(selector.GetBank1().GetToolTipKey(), "HELP-Not-Bank1-Analog");

    selector.SetStereo(true);
    EXPECT_EQ(selector.GetBank2().GetToolTipKey(), "HELP-Not-Bank2-Analog-Stereo");
    EXPECT_EQ(selector.GetOff().GetToolTipKey(), "HELP-Off-Analog") << "Off has no stereo form";
    selector.Enable(false);
    // A disabled selector has no tool tip key at all, not the one of its last state.
    EXPECT_TRUE(selector.GetBank2().GetToolTipKey().empty());
    selector.SetButton(2);
    EXPECT_EQ(selector.reported, std::vector<int>{0}) << "SetButton never reports";
}
