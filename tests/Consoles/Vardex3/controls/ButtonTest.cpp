// The button state machine: every row of the press, drag and release table, the client notices
// and the look of a disabled button.
#include "ControlsTestKit.h"

#include "controls/ButtonView.h"
#include "controls/UIModifierFlags.h"

using namespace ControlsTest;

namespace
{

// A button that is its own client, so each test can compare the states it passes through with the
// notices it sends. It sets the inherited flags directly.
class TestButton : public ButtonView, public ButtonClient
{
public:
    TestButton(bool momentary, bool allowClickToOff, bool enabled)
    {
        fMomentary = momentary;
        fEnabled = enabled;
        SetAllowClickToOffState(allowClickToOff);
        // The points in Apply depend on this size: (20, 10) is the far corner and x = 21 is the
        // first pixel outside.
        SetDimensions(20, 10);
        SetClient(this);
    }
    // Logs the state as a digit and adds the modifiers only when there are some, so a release with
    // option held reads "1 m2048".
    void ButtonStateChanged(ButtonView* b, eBtnState s, unsigned long modifiers) override
    {
        EXPECT_EQ(b, this);
        fNotices.push_back(std::to_string(s) + (modifiers != 0 ? " m" + std::to_string(modifiers) : ""));
    }
    void SetDisabledShowsOff(bool off) { fDisabledShowsOff = off; }
    Log fNotices;
};

// One event: d down, i drag inside, o drag outside, u up, U up with option held.
void Apply(TestButton& b, char event)
{
    // A letter not listed here does nothing, but the caller still adds a state for it, so a typing
    // mistake in a table row shows up only as a repeated state.
    switch (event)
    {
    case 'd':
        b.DoClick(Zorbine::Point{5, 5}, 0, false);
        break;
    case 'i':
        b.DoTrack(Zorbine::Point{20, 10}, 0); // the far corner: edges are inside
        break;
    case 'o':
        b.DoTrack(Zorbine::Point{21, 5}, 0);
        break;
    case 'u':
        b.DoMouseUp(0);
        break;
    case 'U':
        b.DoMouseUp(kModifierOption);
        break;
    }
}

TEST_F(ControlsFixture, ButtonStateTable)
{
    struct Case
    {
        char const* name;
        bool momentary = false;
        bool allowClickToOff = true;
        bool enabled = true;
        eBtnState start = kBtnStateOff;
        char const* events;
        char const* states; // the state after each event
        Log notices;        // what the client heard
    };
    // The digits are the eBtnState values: 0 off, 1 on, 2 pressed while on, 3 pressed while off, 5
    // disabled on. From on, "doiu" goes to 2, back to 1 when dragged out, to 2 again when dragged
    // in, and to 0 on release. A notice is due only when the state changes, so "dou" from off
    // gives three states but two notices.
    Case const cases[] = {
        {.name = "off: down, up", .events = "du", .states = "31", .notices = {"3", "1"}},
        {.name = "click to off from on: down, out, in, up",
         .start = kBtnStateOn,
         .events = "doiu",
         .states = "2120",
         .notices = {"2", "1", "2", "0"}},
        {.name = "off: down, out, up stays off", .events = "dou", .states = "300", .notices = {"3", "0"}},
        {.name = "no click to off: on stays on",
         .allowClickToOff = false,
         .start = kBtnStateOn,
         .events = "du",
         .states = "31",
         .notices = {"3", "1"}},
        {.name = "no click to off: pressed from off and dragged out latches on",
         .allowClickToOff = false,
         .events = "dou",
         .states = "311",
         .notices = {"3", "1"}},
        {.name = "momentary: down, up",
         .momentary = true,
         .events = "du",
         .states = "30",
         .notices = {"3", "0"}},
        {.name = "momentary from on: down gives 3",
         .momentary = true,
         .start = kBtnStateOn,
         .events = "du",
         .states = "30",
         .notices = {"3", "0"}},
        {.name = "momentary released with option latches",
         .momentary = true,
         .events = "dU",
         .states = "31",
         .notices = {"3", "1 m2048"}},
        {.name = "drag in from off presses", .events = "iu", .states = "31", .notices = {"3", "1"}},
        {.name = "pressed states ignore another down",
         .start = kBtnStatePressedWhileOn,
         .events = "d",
         .states = "2",
         .notices = {}},
        {.name = "disabled-looking states ignore down and drag",
         .start = kBtnStateDisabledOn,
         .events = "diou",
         .states = "5555",
         .notices = {}},
        {.name = "disabled ignores everything",
         .enabled = false,
         .events = "diou",
         .states = "0000",
         .notices = {}},
        {.name = "disabled momentary ignores everything",
         .momentary = true,
         .enabled = false,
         .start = kBtnStateOn,
         .events = "dU",
         .states = "11",
         .notices = {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestButton b(c.momentary, c.allowClickToOff, c.enabled);
        // Setting the start state must not notify the client: the expected notices begin with the
        // first event.
        b.SetState(c.start);
        std::string states;
        // The state is noted after every event, so a wrong step in the middle fails even if the
        // button ends in the right state.
        for (char const* e = c.events; *e != 0; ++e)
        {
            Apply(b, *e);
            states += std::to_string(b.GetState());
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(b.fNotices, c.notices);
    }
}

TEST_F(ControlsFixture, ButtonWithoutAreaHasNoInside)
{
    TestButton b(false, true, true);
    // With edges counted as inside, (0, 0) would lie within a button of zero width; the empty area
    // has to be ruled out first.
    b.SetDimensions(0, 10);
    b.SetState(kBtnStateOff);
    b.DoTrack(Zorbine::Point{0, 0}, 0);
    EXPECT_EQ(b.GetState(), kBtnStateOff);
    // Covers the other direction: after a press, the same drag must let go of the button, where
    // the drag before it had to leave it unpressed.
    b.DoClick(Zorbine::Point{0, 0}, 0, false);
    b.DoTrack(Zorbine::Point{0, 0}, 0);
    EXPECT_EQ(b.GetState(), kBtnStateOff) << "a drag over a button without area counts as outside";
}

TEST_F(ControlsFixture, ButtonStateQueriesAndDisabledLook)
{
    struct Case
    {
        eBtnState state;
        bool on, down, look, lookShowsOff; // look: enabled false; lookShowsOff: with disabled-shows-off
        int disabled, disabledShowsOff;
    };
    // A pressed state answers with the value a normal release would give: pressed while off counts
    // as on, pressed while on as off. The disabled look follows that value, 5 for on and 4 for
    // off. Showing off turns 5 into 4 for the ordinary states, but a state set explicitly to
    // disabled on stays 5, and the unknown state 6 passes through unchanged.
    Case const cases[] = {
        {kBtnStateOff, false, false, false, false, 4, 4},
        {kBtnStateOn, true, false, false, false, 5, 4},
        {kBtnStatePressedWhileOn, false, true, false, false, 4, 4},
        {kBtnStatePressedWhileOff, true, true, false, false, 5, 4},
        {kBtnStateDisabledOff, false, false, false, false, 4, 4},
        {kBtnStateDisabledOn, true, false, false, false, 5, 5},
        {static_cast<eBtnState>(6), false, false, false, false, 6, 6},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE("state " + std::to_string(c.state));
        EXPECT_EQ(ButtonView::GetBooleanState(c.state), c.on);
        EXPECT_EQ(ButtonView::GetIsDown(c.state), c.down);
        TestButton enabled(false, true, true);
        enabled.SetState(c.state);
        // An enabled button reports its state untouched, including the two disabled states.
        EXPECT_EQ(enabled.GetStateWithEnabledStateApplied(), c.state);
        TestButton disabled(false, true, false);
        disabled.SetState(c.state);
        EXPECT_EQ(int(disabled.GetStateWithEnabledStateApplied()), c.disabled);
        // Changed after the state was set and without setting it again, so the look must be worked
        // out at each query.
        disabled.SetDisabledShowsOff(true);
        EXPECT_EQ(int(disabled.GetStateWithEnabledStateApplied()), c.disabledShowsOff);
    }
    TestButton enabled(false, true, true), disabled(false, true, false);
    enabled.SetBooleanState(true);
    // SetBooleanState takes the enabled flag into account and stores 5 or 4 on a disabled button,
    // whereas SetState keeps the state it is given: the disabled rows of the event table stay at 0
    // or 1.
    disabled.SetBooleanState(true);
    EXPECT_EQ(enabled.GetState(), kBtnStateOn);
    EXPECT_EQ(disabled.GetState(), kBtnStateDisabledOn);
    disabled.SetBooleanState(false);
    EXPECT_EQ(disabled.GetState(), kBtnStateDisabledOff);
    EXPECT_TRUE(enabled.fNotices.empty() && disabled.fNotices.empty()) << "set from code: no notice";
}

} // namespace
