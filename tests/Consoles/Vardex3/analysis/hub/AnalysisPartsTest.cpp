// The parts the analysis views put beside and on their panes: the level meters' bars and held
// extremes over time and their binding to the device's peak-hold-time Value, the correlation bar,
// the ruler's column, grab box and drag reports, and the blinking pause button; their drawing
// read back from an offscreen window.
#include "HubTestKit.h"
#include "PictureKit.h"

#include "hub/PauseButton.h"
#include "hub/ScopeParts.h"

#include "controls/ControlsTestKit.h"
#include "graph/GraphPane.h"

#include <cmath>

namespace
{
using ControlsTest::ManualTimerPump;
using ControlsTest::Record;
using PictureKit::RGB;

// The same box goes to the calls on both sides of SetDimensions. The pane is measured in the tests
// without being placed in a window, so its plot size comes from here.
void Lay(GraphPane& pane, float w, float h)
{
    const Zorbine::Rect box{0, 0, w, h};
    pane.PreSetBox(box);
    pane.SetDimensions(w, h);
    pane.PostSetBox(box);
}

// A pane from -1 to 1 on both axes, 200 x 100 pixels.
struct UnitPane : GraphPane
{
    // With a range of 2 on each axis, one unit spans 100 px across and 50 px down. A value v lies
    // at the fraction (v + 1) / 2 of its axis, so -0.5 is at 0.25; the pixel numbers in the tests
    // follow from this.
    UnitPane() : GraphPane(nullptr)
    {
        SetXMin(-1, false);
        SetXMax(1, false);
        SetYMin(-1, false);
        SetYMax(1, false);
        Lay(*this, 200, 100);
    }
    // Counts the request and then passes it on, so the pane still behaves as usual. Setting up the
    // pane may already have raised the count, which is why tests compare it with a value saved
    // just before the step they check.
    void Inval() override
    {
        ++fInvals;
        GraphPane::Inval();
    }
    int fInvals = 0;
};

// Puts the counter between the test and the real meter: the meter's own calls to Inval land here
// first because the method is virtual, and are then forwarded.
template <class Meter> struct CountingMeter : Meter
{
    void Inval() override
    {
        ++fInvals;
        Meter::Inval();
    }
    int fInvals = 0;
};

class Meters : public ::testing::Test
{
protected:
    // The meter reads the time through this lambda, so a test moves hours ahead by assigning fNow
    // and never waits.
    void SetUp() override
    {
        fMeter.SetClock([this] { return fNow; });
    }
    // The clock is set before the extremes are handed over, because the meter judges whether a
    // hold has run out at the time of the block it is given. Swapping the two lines would date
    // each block with the time of the one before.
    void Block(float minimum, float maximum, double at)
    {
        fNow = at;
        fMeter.SetMinMax(&fPane, minimum, maximum);
    }
    double fNow = 100;
    UnitPane fPane;
    CountingMeter<ScopeLevelMeter> fMeter;
};
} // namespace

TEST(MeterColours, BackgroundAndMeasureToolAreThePalettes)
{
    EXPECT_EQ(kScopeLevelMeterBG, (Zorbine::RGBAColor{0.1f, 0.1f, 0.1f, 1.0f}));
    EXPECT_EQ(kBlueMeasureTool, (Zorbine::RGBAColor{96.0f / 255, 132.0f / 255, 221.0f / 255, 1.0f}));
    EXPECT_FLOAT_EQ(kBlueMeasureTool.red, 0.3764706f);
    EXPECT_FLOAT_EQ(kBlueMeasureTool.green, 0.5176471f);
    EXPECT_FLOAT_EQ(kBlueMeasureTool.blue, 0.8666667f);
    EXPECT_EQ(RulerControlPoint::kGrabHalfWidth, 2.0f);
}

// Checks both mappings with the same block. For -0.5 the fraction is 0.25: the upright meter gives
// (1 - 0.25) x 100 = 75, as y grows downwards, and the horizontal one gives 0.25 x 200 = 50. The
// held marks are moved to pixel centres, half a pixel inside the bar's ends. Without a pane there
// is no axis to map to, and ToPixel answers 0.
TEST_F(Meters, BarsFollowThePaneAxesOfEachOrientation)
{
    ScopeLevelMeter fresh;
    EXPECT_EQ(fresh.GetBarStart(), -1.0f) << "outside the strip until the first block";
    EXPECT_EQ(fresh.GetHeldMinimumMark(), -1.0f);
    EXPECT_EQ(fresh.GetHoldTime(), 0.0);
    EXPECT_EQ(fresh.GetColor(), (Zorbine::RGBAColor{0, 0, 0, 1}));
    EXPECT_EQ(fresh.ToPixel(nullptr, 0.5f), 0.0f);

    Block(-0.5f, 0.5f, 100);
    EXPECT_EQ(fMeter.GetBarStart(), 75.0f) << "(1 - f) x the pane's height";
    EXPECT_EQ(fMeter.GetBarEnd(), 25.0f);
    EXPECT_EQ(fMeter.GetHeldMinimumMark(), 74.5f) << "ceil - 0.5";
    EXPECT_EQ(fMeter.GetHeldMaximumMark(), 25.5f) << "floor + 0.5";

    ScopeLevelMeterHorizontal across;
    across.SetMinMax(&fPane, -0.5f, 0.5f);
    EXPECT_EQ(across.GetBarStart(), 50.0f) << "f x the pane's width";
    EXPECT_EQ(across.GetBarEnd(), 150.0f);
    EXPECT_EQ(across.ToPixel(nullptr, 1), 0.0f);
}

// Plays blocks through the meter and compares the held pair after each one. A minimum counts as an
// extreme only below 0 and a maximum only above 0, so a block such as {0.1, -0.1} offers nothing
// to either side and shows the release by itself.
TEST_F(Meters, HeldExtremesOverTheHoldTime)
{
    struct Step
    {
        // The block's own extremes, which need not be ordered: some steps pass a minimum above the
        // maximum on purpose.
        float minimum, maximum;
        double at;
        // The held values expected after this block, not before it.
        float heldMin, heldMax;
        char const* why;
    };
    struct Case
    {
        // The code handed to SetPeakHoldTime. It is a choice from a list and not a number of
        // seconds: code 2 holds for 2 s, but code 1 for 0 s and code 3 for 4 s.
        long code;
        std::vector<Step> steps;
    };
    // In the case of code 2 the hold taken at 100 ends at 102. At 102.5 both sides give way by
    // 0.05, from 0.5 to 0.45, and at 103 they take the block's -0.2 and 0.3. Had that block begun
    // a new hold, these would still stand at 103.1; instead they give way again, to -0.15 and
    // 0.25.
    const Case cases[] = {
        {.code = 1,
         .steps = {{-0.5f, 0.5f, 100, -0.5f, 0.5f, "a new extreme is held"},
                   {-0.1f, 0.1f, 100.5, -0.1f, 0.1f, "0 s: released at the very next block"}}},
        {.code = 2,
         .steps = {{-0.5f, 0.5f, 100, -0.5f, 0.5f, "held"},
                   {-0.1f, 0.1f, 101.9, -0.5f, 0.5f, "within the 2 s"},
                   {0.1f, -0.1f, 102.5, -0.45f, 0.45f, "expired, no extreme on its side: back by 0.05"},
                   {-0.2f, 0.3f, 103, -0.2f, 0.3f, "then it follows the block's extreme on its side"},
                   {0.4f, -0.4f, 103.1, -0.15f, 0.25f, "the expiry was not moved on"}}},
        {.code = 7,
         .steps = {{-0.5f, 0.5f, 100, -0.5f, 0.5f, "held"},
                   {-0.1f, 0.1f, 10000, -0.5f, 0.5f, "held until the code changes"}}},
        {.code = 3,
         .steps = {{0.2f, 0.6f, 100, 0.0f, 0.6f, "a DC offset leaves the held minimum at 0"},
                   {0.2f, 0.3f, 110, 0.0f, 0.3f, "and after the hold never takes it above 0"}}},
    };
    for (Case const& c : cases)
    {
        // Time jumps back here, from 10000 in the case of code 7 to 100 in the next one. That
        // works because each case brings a different code, and a change of hold time drops the
        // values held so far along with their expiry.
        fNow = 100;
        fMeter.SetPeakHoldTime(c.code);
        for (Step const& s : c.steps)
        {
            Block(s.minimum, s.maximum, s.at);
            EXPECT_NEAR(fMeter.GetHeldMinimum(), s.heldMin, 1e-6) << "code " << c.code << ": " << s.why;
            EXPECT_NEAR(fMeter.GetHeldMaximum(), s.heldMax, 1e-6) << "code " << c.code << ": " << s.why;
        }
    }
    // A held value falling from 0.02 stops at 0 instead of going below.
    fMeter.SetPeakHoldTime(1);
    // With a hold of 0 s the next block already releases the pair. One step of 0.05 would carry
    // 0.02 past zero to -0.03, so the fall has to be limited at 0 on both sides.
    Block(-0.02f, 0.02f, 200);
    Block(0.1f, -0.1f, 201);
    EXPECT_EQ(fMeter.GetHeldMinimum(), 0.0f);
    EXPECT_EQ(fMeter.GetHeldMaximum(), 0.0f);
    EXPECT_EQ(fMeter.GetHeldMaximumMark(), 50.5f) << "the mark sits at the zero line";
}

// The counter is read after the first block, since that block does move the bar. In the last step
// the held minimum stays at -0.5 and only the bar's start moves, from 75 to 62.5, so a single
// request shows that the bar alone is enough to cause one.
TEST_F(Meters, RedrawOnlyWhenABarOrAHeldValueMoves)
{
    fMeter.SetPeakHoldTime(4);
    Block(-0.5f, 0.5f, 100);
    const int invals = fMeter.fInvals;
    Block(-0.5f, 0.5f, 101);
    EXPECT_EQ(fMeter.fInvals, invals) << "identical extremes within the hold";
    Block(-0.25f, 0.5f, 102);
    EXPECT_EQ(fMeter.fInvals, invals + 1) << "the bar moved";
}

// Follows the binding from connection to release. The Value is set before connecting, so the first
// check shows that ConnectPeakHoldTime takes over the current code at once and does not wait for a
// change.
TEST_F(Meters, TheHoldTimeFollowsTheDevicesPeakHoldValue)
{
    HubTest::ScopeDevice device;
    Value* hold = device.fModel->GetDeviceValueByName(3);
    ASSERT_NE(hold, nullptr);
    hold->SetUIControlValue(2, 0, nullptr);
    fMeter.ConnectPeakHoldTime(hold);
    EXPECT_EQ(fMeter.GetHoldTime(), 2.0);
    Block(-0.5f, 0.5f, 100);
    hold->SetUIControlValue(6, 0, nullptr);
    EXPECT_EQ(fMeter.GetHoldTime(), 300.0) << "told by the Value";
    EXPECT_EQ(fMeter.GetHeldMaximum(), 0.0f) << "a new hold clears the held values at once";
    // Cleared values have their mark outside the strip at -1, unlike a held value that has merely
    // fallen to 0, whose mark is still at the zero line.
    EXPECT_EQ(fMeter.GetHeldMaximumMark(), -1.0f);
    // Calls the listener method directly to pass a fraction. Rounding 3.9 would select code 4, so
    // the 4 s of code 3 tell the two apart.
    fMeter.SetValue(hold, 3.9f);
    EXPECT_EQ(fMeter.GetHoldTime(), 4.0) << "the code is truncated: 3";
    Value* other = device.fModel->GetDeviceValueByName(5);
    fMeter.SetValue(other, 5);
    fMeter.SetValue(nullptr, 5);
    EXPECT_EQ(fMeter.GetHoldTime(), 4.0) << "other Values are ignored";
    fMeter.Disconnect();
    hold->SetUIControlValue(5, 0, nullptr);
    EXPECT_EQ(fMeter.GetHoldTime(), 4.0) << "no longer bound";
    fMeter.ConnectPeakHoldTime(nullptr);
    EXPECT_EQ(fMeter.GetHoldTime(), 4.0) << "a null Value leaves the hold time";
}

// The bar runs from the middle to (1 - c) x height / 2, so 0.5 ends at 25 of 100. Coefficients
// outside -1 to 1 end at the nearer edge, infinity included, while NaN has no nearer edge and is
// taken as 0, which leaves the bar without length.
TEST(CorrelationMeter, BarFromTheMiddleHeldAtTheEdges)
{
    struct Case
    {
        float correlation, end;
    };
    const Case cases[] = {
        {1, 0}, {0, 50}, {-1, 100}, {0.5f, 25}, {1.7f, 0}, {-3, 100}, {NAN, 50}, {INFINITY, 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(CorrelationLevelMeter::BarEnd(c.correlation, 100), c.end) << c.correlation;
}

TEST(Ruler, ColumnGrabBoxAndReports)
{
    UnitPane pane;
    RulerControlPoint ruler(pane);
    EXPECT_FALSE(ruler.GetVisible()) << "made hidden";
    EXPECT_FALSE(ruler.IsBoundToGraph());
    EXPECT_FALSE(ruler.IsSelectable());
    // Both Y bounds are 0, which pins the ruler's Y whatever is passed to Set.
    ruler.SetBounds(-44100, 44100, 0, 0);
    ruler.MoveToX(0.3f);
    // Column floor(0.65 x 200) + 0.5; the box 2 px either side over the whole plot height.
    EXPECT_EQ(ruler.Column(), 130.5f);
    EXPECT_EQ(ruler.GetBox(), (Zorbine::Rect{128.5f, 0, 4, 100}));
    struct Hit
    {
        Zorbine::Point p;
        bool inside;
    };
    // All four edges of the box belong to it: the first two points are opposite corners, and the
    // others miss by 0.01 or 0.1 px.
    const Hit hits[] = {
        {{128.5f, 0}, true},    {{132.5f, 100}, true},     {{128.49f, 50}, false},
        {{132.51f, 50}, false}, {{130.5f, 100.1f}, false},
    };
    for (Hit const& h : hits)
        EXPECT_EQ(ruler.Contains(h.p), h.inside) << h.p.x << "," << h.p.y;

    // Stores the position read from the point next to the two arguments of the call, because the
    // arguments arrive as 0 and only the point itself knows where it is.
    struct Listener : GraphControlPointListener
    {
        void GraphControlPointChanged(GraphControlPoint* p, float x, float y) override
        {
            seen.push_back({p->GetX(), p->GetY(), x, y});
        }
        std::vector<std::array<float, 4>> seen;
    } listener;
    ruler.SetListener(&listener);
    // Both X values lie above the bound of 44100, so the second call leaves the ruler where the
    // first one put it.
    ruler.Set(50000, 37);
    ruler.Set(60000, -5);
    ASSERT_EQ(listener.seen.size(), 2u) << "told even when clamped to the same place";
    EXPECT_EQ(listener.seen[1], (std::array<float, 4>{44100, 0, 0, 0}))
        << "y stays 0; the listener reads the ruler";

    const int invals = pane.fInvals;
    ruler.MoveToX(44100);
    EXPECT_EQ(pane.fInvals, invals) << "the same position redraws nothing";
    ruler.MoveToX(0);
    EXPECT_EQ(pane.fInvals, invals) << "a hidden ruler redraws nothing";
    ruler.SetVisible(true);
    ruler.MoveToX(0.5f);
    // The saved count dates from before SetVisible, so showing the ruler and moving it make one
    // request between them.
    EXPECT_EQ(pane.fInvals, invals + 1);
    EXPECT_TRUE(listener.seen.size() == 2) << "MoveToX reports nothing";

    // Y maximum and minimum are now equal. The box loses its height, and Contains then refuses
    // even the point on the ruler's own column at the pane's bottom edge.
    pane.SetYMax(-1, false);
    EXPECT_EQ(ruler.GetBox().height, 0.0f) << "a Y range without extent";
    EXPECT_FALSE(ruler.Contains(Zorbine::Point{ruler.Column(), 100}));
}

// Drives the button through clicks and direct state changes on a hand-moved timer. The pump is
// created before the button and so outlives it.
TEST(PauseButtonTest, FramesBlinkingAndClientReports)
{
    ControlsTest::UseSkinPictures();
    ManualTimerPump pump;
    struct Client : ButtonClient
    {
        void ButtonStateChanged(ButtonView*, eBtnState state, unsigned long) override
        {
            states.push_back(int(state));
        }
        std::vector<int> states;
    } client;
    PauseButton button;
    button.SetClient(&client);
    EXPECT_EQ(button.GetDimensions(), (Zorbine::Size{10, 10}));
    EXPECT_TRUE(button.SupportsFeature(Zorbine::View::kViewFeatureClicks));
    EXPECT_FALSE(button.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
    // A drawn button records exactly four operations with the picture third. In the hidden half of
    // a blink that pattern is missing, and the text "(nothing)" stands for it.
    auto frame = [&]
    {
        auto ops = Record(button).fOps;
        return ops.size() == 4 ? ops[2] : std::string("(nothing)");
    };
    EXPECT_EQ(Record(button).fOps,
              (ControlsTest::Log{"save", "clip 0,0,10,10", "image PauseButton -0,0", "restore"}));
    // The picture is a strip of frames 10 px apart. The disabled states have no frames of their
    // own and share those of the pressed ones, and a number outside the enumeration falls back to
    // the first frame.
    const std::pair<eBtnState, float> frames[] = {{kBtnStateOff, 0},
                                                  {kBtnStateOn, 10},
                                                  {kBtnStatePressedWhileOn, 20},
                                                  {kBtnStatePressedWhileOff, 30},
                                                  {kBtnStateDisabledOff, 20},
                                                  {kBtnStateDisabledOn, 30},
                                                  {eBtnState(9), 0}};
    for (auto const& [state, left] : frames)
        EXPECT_EQ(PauseButton::FrameLeft(state), left) << state;

    button.DoClick(Zorbine::Point{5, 5}, 0, false);
    EXPECT_EQ(frame(), "image PauseButton -30,0") << "pressed while off";
    EXPECT_TRUE(button.GetBlinking()) << "pressing already starts the blink";
    button.DoMouseUp(0);
    EXPECT_EQ(frame(), "image PauseButton -10,0");
    EXPECT_EQ(client.states, (std::vector<int>{3, 1}));
    pump.Advance(1.0);
    EXPECT_EQ(frame(), "(nothing)") << "hidden for a second";
    pump.Advance(1.0);
    EXPECT_EQ(frame(), "image PauseButton -10,0") << "shown the next";
    // This third second ends in a hidden phase, so the click that follows has something to make
    // visible again.
    pump.Advance(1.0);
    button.DoClick(Zorbine::Point{5, 5}, 0, false);
    EXPECT_EQ(frame(), "image PauseButton -20,0") << "visible at once when switched off";
    EXPECT_FALSE(button.GetBlinking());
    button.DoMouseUp(0);
    pump.Advance(5.0);
    EXPECT_EQ(frame(), "image PauseButton -0,0") << "steady";
    EXPECT_EQ(client.states, (std::vector<int>{3, 1, 2, 0}));

    button.SetBooleanState(true);
    EXPECT_FALSE(button.GetBlinking()) << "a state set directly starts nothing";
    EXPECT_EQ(client.states.size(), 4u) << "and is not reported";
    button.StateChanged(kBtnStatePressedWhileOff, 0);
    button.StateChanged(kBtnStateOn, 0);
    EXPECT_TRUE(pump.IsRunning(&button));
    // Two waits of 0.6 s add up to 1.2 s, past the first blink at 1.0 s. If the repeated on state
    // restarted the timer, only 0.6 s would have run and the button would still be drawn.
    pump.Advance(0.6);
    button.StateChanged(kBtnStateOn, 0);
    pump.Advance(0.6);
    EXPECT_EQ(frame(), "(nothing)") << "a repeated on state does not restart the timer";
}

// Checks the meters as pixels. The offscreen backend is selected before the window is made,
// everything is placed and fed, and a single capture then serves all the reads below it.
TEST(MeterPictures, BarsMarksRulerAndCorrelationAsDrawn)
{
    ControlsTest::UseSkinPictures();
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    PictureKit::PictureWindow window(300, 140);
    UnitPane pane;
    pane.PlaceInView(window.Root(), 60, 10);
    pane.ShowHide(true);
    // The pane takes ownership, so the plain pointer kept here is valid only as long as the pane
    // holds the ruler.
    RulerControlPoint* ruler = pane.AddControlPoint(std::make_unique<RulerControlPoint>(pane));
    ruler->SetVisible(true);
    ruler->MoveToX(0);

    double now = 0;
    ScopeLevelMeter held, plain;
    ScopeLevelMeterHorizontal across;
    CorrelationLevelMeter correlation;
    // The list needs a single element type, hence the cast of the horizontal meter. The clock
    // stays at 0 throughout, so the 0.5 extremes are still held when the window is captured.
    for (ScopeLevelMeter* m : {&held, &plain, static_cast<ScopeLevelMeter*>(&across)})
        m->SetClock([&] { return now; });
    // The upright meters share the pane's top and height, and the horizontal one its left edge and
    // width, so a pixel offset in a meter matches the same offset in the pane.
    const std::pair<Zorbine::View*, Zorbine::Rect> places[] = {{&held, {10, 10, 6, 100}},
                                                               {&plain, {20, 10, 6, 100}},
                                                               {&across, {60, 115, 200, 6}},
                                                               {&correlation, {30, 10, 6, 100}}};
    for (auto const& [view, r] : places)
    {
        view->PlaceInView(window.Root(), r.x, r.y);
        view->SetDimensions(r.width, r.height);
        view->ShowHide(true);
    }
    const Zorbine::RGBAColor red{1, 0, 0, 1};
    held.SetColor(red);
    plain.SetColor(red);
    across.SetColor(red);
    correlation.SetColor(red);
    held.SetPeakHoldTime(4);
    plain.SetPeakHoldTime(1); // 0 s: no marks
    held.SetMinMax(&pane, -0.5f, 0.5f);
    held.SetMinMax(&pane, -0.1f, 0.1f); // the marks stay at +-0.5
    plain.SetMinMax(&pane, -0.1f, 0.1f);
    across.SetMinMax(&pane, -0.5f, 0.5f);
    correlation.SetCorrelation(2); // drawn as +1
    window.Capture();

    // The background of 0.1 is 25.5 on a scale of 255 and appears as 25. The bar for -0.1 to 0.1
    // covers rows 45 to 55, so row 46 is red and row 40 grey, and the marks at 25.5 and 74.5 fill
    // rows 25 and 74.
    const RGB grey{25, 25, 25}, redPixel{255, 0, 0};
    EXPECT_EQ(window.At(held, 0, 50), grey) << "kScopeLevelMeterBG";
    EXPECT_EQ(window.At(held, 2, 50), redPixel) << "the bar, 2 px wide at x 3";
    EXPECT_EQ(window.At(held, 3, 46), redPixel);
    EXPECT_EQ(window.At(held, 3, 40), grey) << "above the block's maximum";
    EXPECT_EQ(window.At(held, 1, 25), redPixel) << "held-maximum mark, x 1 .. 5";
    EXPECT_EQ(window.At(held, 4, 74), redPixel) << "held-minimum mark";
    EXPECT_EQ(window.At(held, 5, 74), grey);
    EXPECT_EQ(window.At(plain, 1, 50), grey) << "no marks with a hold time of 0";
    EXPECT_EQ(window.At(across, 100, 2), redPixel) << "the horizontal bar along x";
    EXPECT_EQ(window.At(across, 40, 2), grey);
    EXPECT_EQ(window.At(correlation, 2, 1), redPixel) << "a coefficient above 1 reaches the top edge";
    EXPECT_EQ(window.At(correlation, 2, 70), grey);
    EXPECT_EQ(correlation.GetBarEnd(), 0.0f);
    const RGB blue{96, 132, 221};
    EXPECT_EQ(window.At(pane, 100, 50), blue) << "the ruler's 1-px column";
    EXPECT_NE(window.At(pane, 101, 50), blue);
}
