// Control points: construction, bounds, lock keys, selection and redraws; the EQ band handle and
// the width bars on real EQ values (frequency, gain, width) with a recording device link.
#include "GraphTestKit.h"

#include "graph/EQControlPoints.h"

#include "model/ValueControlPoints.h"

#include <cmath>

using namespace GraphTest;

namespace
{

// A pane like the EQ graph's: 20..20000 Hz logarithmic by -24..24 dB, 400 x 200 pixels.
class EQPane : public ::testing::Test
{
protected:
    // With these ranges a decade on x spans 400 / 3, about 133.3 pixels, and one dB on y spans 200
    // / 48, about 4.17 pixels, which puts 0 dB at y pixel 100. The pixel positions checked further
    // down depend on this size.
    void SetUp() override
    {
        ControlsTest::UseSkinPictures();
        pane.SetXMin(20, false);
        pane.SetXMax(20000, false);
        pane.SetYMin(-24, false);
        pane.SetYMax(24, false);
        pane.SetXAxisLog(true, 1);
        SizePane(pane, 400, 200);
    }
    Log log;
    CountingPane pane;
};

TEST_F(EQPane, NewPointStartsAtTheMinimaAndBoundsPullItInWithoutARedraw)
{
    // The start lies outside the coming bounds on both axes, 50 below 100 and 20 above 12, so
    // SetBounds has to move the point to the nearest allowed place, (100, 12).
    SquarePoint p(pane, 50, 20, "p");
    pane.fInvals = 0;
    p.SetBounds(100, 1000, -12, 12);
    EXPECT_EQ(100, p.GetX());
    EXPECT_EQ(12, p.GetY());
    EXPECT_EQ(0, pane.fInvals);

    p.SetBoundToGraph(true);
    p.SetBounds(1, 1e6f, -100, 100); // the pane's range is narrower and wins
    p.MoveTo(50000, -50);
    EXPECT_EQ(20000, p.GetX());
    EXPECT_EQ(-24, p.GetY());
}

TEST_F(EQPane, ABasePointStartsAtTheAxisMinima)
{
    // Adds no position or limits of its own. Its lower x bound is infinite, so the 20 and -24 read
    // below can only come from the pane's axes.
    struct Plain : GraphControlPoint
    {
        using GraphControlPoint::GraphControlPoint;
        Zorbine::Rect GetBox() const override { return {}; }
        bool Contains(Zorbine::Point const&) const override { return false; }
        void DrawControl(Zorbine::DrawingContext&) override {}
    } p(pane);
    EXPECT_EQ(20, p.GetX());
    EXPECT_EQ(-24, p.GetY());
    EXPECT_TRUE(p.IsBoundToGraph());
    EXPECT_TRUE(std::isinf(p.GetXMin()));
}

struct ConstrainCase
{
    char const* what;
    short control, shift;
    float x, y;
};

// Constrain edits the proposed position in place, measured against where the point is now. With
// the point at (100, 0) and (500, 6) proposed, control alone puts y back to 0 and shift alone puts
// x back to 100; holding both keys cancels the two locks.
TEST_F(EQPane, ConstrainLocksByKeyThenLimits)
{
    const ConstrainCase cases[] = {
        {.what = "control alone keeps y", .control = 1, .shift = 0, .x = 500, .y = 0},
        {.what = "shift alone keeps x", .control = 0, .shift = 1, .x = 100, .y = 6},
        {.what = "both free", .control = 1, .shift = 1, .x = 500, .y = 6},
        {.what = "neither free", .control = 0, .shift = 0, .x = 500, .y = 6},
    };
    for (ConstrainCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        SquarePoint p(pane, 100, 0, "p");
        float x = 500, y = 6;
        p.Constrain(&x, &y, c.control, c.shift);
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
    }
    SquarePoint p(pane, 100, 0, "p");
    p.SetBounds(50, 200, -6, 6);
    // A NaN fails every comparison, so a plain range check would let it through. The result 3
    // shows that y was caught as well as x; the value y ends up with is not checked.
    float x = 1000, y = std::nanf("");
    EXPECT_EQ(3, p.Constrain(&x, &y, 0, 0)) << "both reported changed";
    EXPECT_EQ(200, x);
}

TEST_F(EQPane, MovesSelectionAndVisibilityRedrawOnlyOnChange)
{
    SquarePoint p(pane, 100, 0, "p");
    pane.fInvals = 0;
    p.MoveTo(100, 0);
    EXPECT_EQ(0, pane.fInvals) << "same position";
    p.MoveTo(200, 0);
    EXPECT_EQ(1, pane.fInvals);
    p.SetVisible(false);
    p.MoveTo(300, 0);
    EXPECT_EQ(300, p.GetX());
    EXPECT_EQ(1, pane.fInvals) << "a hidden point stores without redrawing";
    p.SetVisible(true);

    p.SetEnabled(false);
    p.Select(true);
    EXPECT_FALSE(p.IsSelected()) << "a disabled point is not selectable";
    p.SetEnabled(true);
    p.Select(true);
    // Selecting accounts for this second redraw: showing the point again and switching it off and
    // on left the count at 1.
    EXPECT_EQ(2, pane.fInvals);
    p.Select(true);
    EXPECT_EQ(2, pane.fInvals) << "no change, no redraw";
    // Hiding a selected point also deselects it, and the redraw goes with that; hiding the
    // unselected point earlier added none.
    p.SetVisible(false);
    EXPECT_FALSE(p.IsSelected());
    EXPECT_EQ(3, pane.fInvals);
    p.SetVisible(false);
    EXPECT_EQ(3, pane.fInvals);
}

// The three values of one band on a recording link (each commit logged).
class EQBand : public EQPane
{
protected:
    // The link is attached before the first values are set, and the log is emptied last, so a test
    // sees only the traffic it causes itself.
    void SetUp() override
    {
        EQPane::SetUp();
        for (Value* v : std::initializer_list<Value*>{&frequency, &gain, &width, &enable})
            v->SetCoreDevice(&link);
        enable.SetMaxValue(1);
        frequency.SetControlPointValue(1000, nullptr);
        gain.SetControlPointValue(0, nullptr);
        width.SetControlPointValue(1, nullptr);
        enable.SetUIControlValue(1, 0, nullptr);
        log.clear();
    }
    // The pane (and the handles it owns) outlives the values: unbind first.
    void TearDown() override
    {
        // The cast picks out the frequency and gain handles; other kinds of point in the pane,
        // such as the width bars, are passed over.
        for (auto const& p : pane.GetControlPoints())
            if (auto* handle = dynamic_cast<FreqGainControlPoint*>(p.get()))
                handle->Disconnect();
    }
    // Order matters here: names and device are built before the values that point to the device,
    // and are destroyed after them. The log they write to sits in the base class and outlives them
    // all.
    ControlsTest::Names names;
    ControlsTest::TestDevice device{{}, log, names};
    ControlsTest::RecordingLink link{log};
    ValueFreq frequency{&device, 1, kPlugInKeyNotExported};
    ValueGain gain{&device, 2, kPlugInKeyNotExported};
    ValueQ width{&device, 3, kPlugInKeyNotExported};
    Value enable{&device, 4, kPlugInKeyNotExported};
};

TEST_F(EQBand, HandleFollowsItsValuesAndDragSendsBothAndCommitsOnce)
{
    // The pane owns the handle; the raw pointer returned stays valid as long as the pane keeps the
    // point.
    auto* handle = pane.AddControlPoint(std::make_unique<FreqGainControlPoint>(pane, 2));
    handle->Connect(&frequency, &gain, &enable);
    EXPECT_FLOAT_EQ(1000, handle->GetX());
    gain.SetControlPointValue(6, nullptr);
    EXPECT_FLOAT_EQ(6, handle->GetY()) << "a change from elsewhere moves the handle";

    log.clear();
    handle->Set(2000, -3);
    EXPECT_FLOAT_EQ(2000, frequency.GetControlPointValue());
    EXPECT_FLOAT_EQ(-3, gain.GetControlPointValue());
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "commit"));

    // The two coordinates are judged separately: the bad x is dropped while y = 4 still goes
    // through, and the handle keeps its old x.
    handle->Set(std::nanf(""), 4);
    EXPECT_FLOAT_EQ(2000, frequency.GetControlPointValue()) << "not a number is not sent";
    EXPECT_FLOAT_EQ(4, gain.GetControlPointValue());
    EXPECT_FLOAT_EQ(2000, handle->GetX());

    handle->Disconnect();
    // A null stands for a value the handle does not have. Without a frequency the commit has to go
    // out through the gain, and still only once.
    handle->Connect(nullptr, &gain, nullptr);
    log.clear();
    handle->Set(2000, 3);
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "commit")) << "committed through the gain value";
}

TEST_F(EQBand, OptionClickSwitchesTheBandAndOtherModifiersDoNot)
{
    auto* handle = pane.AddControlPoint(std::make_unique<FreqGainControlPoint>(pane, 1));
    handle->Connect(&frequency, &gain, &enable);
    // The steps build on each other, because the band keeps its state between clicks: on at the
    // start, off after the first option-click, on after the second, then unchanged by the last
    // two.
    struct Step
    {
        unsigned long modifiers;
        float enabled;
    } const steps[] = {{kOption, 0}, {kOption, 1}, {kOption | kCommand, 1}, {0, 1}};
    for (Step const& s : steps)
    {
        SCOPED_TRACE(s.modifiers);
        handle->Clicked(long(s.modifiers), false);
        EXPECT_EQ(s.enabled, enable.GetUIControlValue());
        EXPECT_EQ(s.enabled == 0, handle->GetBandOff());
    }
}

TEST_F(EQBand, HandleBoxesAndTheDrawingOrderOfTheBoldBacking)
{
    auto* handle = pane.AddControlPoint(std::make_unique<FreqGainControlPoint>(pane, 0));
    handle->Connect(&frequency, &gain, nullptr);
    // The centre is at x = 400 * log10(1000 / 20) / 3, about 226.5, and y = 100. The box reaches 4
    // pixels to each side, or 5.5 when bold, and a hit exactly on the edge counts: 5.5 is inside,
    // 5.6 is not.
    Zorbine::Point centre{pane.XToPixel(1000), pane.YToPixel(0)};
    EXPECT_EQ((Zorbine::Rect{centre.x - 4, centre.y - 4, 8, 8}), handle->GetBox());
    handle->SetBold(true);
    EXPECT_EQ((Zorbine::Rect{centre.x - 5.5f, centre.y - 5.5f, 11, 11}), handle->GetBox());
    EXPECT_TRUE(handle->Contains(Zorbine::Point{centre.x + 5.5f, centre.y}));
    EXPECT_FALSE(handle->Contains(Zorbine::Point{centre.x + 5.6f, centre.y}));
    // Bands 0 and 6 share column 1, which agrees with their identical grey in the table below.
    EXPECT_EQ((std::vector<int>{1, 2, 4, 3, 0, 5, 1}),
              std::vector<int>(kBandColorColumn, kBandColorColumn + 7));
    const Zorbine::RGBAColor solid[7] = {{0.8f, 0.8f, 0.8f, 1}, {1, 0.6f, 0, 1}, {0.1f, 0.2f, 1, 1},
                                         {0.8f, 0, 0, 1},       {1, 1, 0, 1},    {0.4f, 1, 0, 1},
                                         {0.8f, 0.8f, 0.8f, 1}};
    for (int band = 0; band < 7; ++band)
        EXPECT_EQ(solid[band], kSectionColorSolid[band]) << "band " << band;
}

// The band at 1000 Hz with width 1 and its two bars, connected as the EQ graph connects them.
class WidthBars : public EQBand
{
protected:
    // Connect comes before CenterChanged, which places the bars from the connected values. The
    // bars are left disabled, which keeps them out of selections but does not stop a drag.
    void SetUp() override
    {
        EQBand::SetUp();
        lower = pane.AddControlPoint(std::make_unique<BandwidthControlPoint>(pane, true));
        upper = pane.AddControlPoint(std::make_unique<BandwidthControlPoint>(pane, false));
        controller = std::make_unique<BandwidthControlPointController>(lower, upper);
        controller->Connect(&frequency, &width);
        controller->SetBand(3);
        controller->CenterChanged();
        controller->SetVisible(true);
        controller->SetEnabled(false);
        log.clear();
    }
    BandwidthControlPoint* lower = nullptr;
    BandwidthControlPoint* upper = nullptr;
    // Destroyed before the values and the pane, since those belong to the base fixtures; the two
    // bar pointers above do not own anything.
    std::unique_ptr<BandwidthControlPointController> controller;
};

TEST_F(WidthBars, BarsSitAtTheBandEdgesInOctaves)
{
    // Width 1 is shown as 2.21 octaves, half on each side of the centre: 1000 * 2^-1.105 is 464.9
    // and 1000 * 2^1.105 is 2151.0. GetValue works back from the bars to the width.
    EXPECT_NEAR(464.9, lower->GetX(), 0.05);
    EXPECT_NEAR(2151.0, upper->GetX(), 0.05);
    EXPECT_NEAR(1.0, controller->GetValue(), 1e-4);
    EXPECT_FLOAT_EQ(2.21f, controller->BandwidthToDisplaywidth(1));
    EXPECT_EQ(kSectionColorSolid[3], lower->GetColor());
    float px = pane.XToPixel(lower->GetX());
    EXPECT_EQ((Zorbine::Rect{px - 3, 0, 4.5f, 200}), lower->GetBox());
    EXPECT_NEAR(px - 1.25f, lower->GetBar().x, 1e-4);
    EXPECT_NEAR(pane.XToPixel(upper->GetX()) - 0.25f, upper->GetBar().x, 1e-4);
}

struct BarDrag
{
    char const* what;
    float to;
    double stops;
    float q;
};

TEST_F(WidthBars, DraggingABarSetsTheWidthWithinItsBoundsAndRecentres)
{
    // A smaller width value means a wider band. The stops match a display width of 3.21 minus the
    // value, in octaves: 0.01 gives 3.2, so the lower bar stops at 1000 * 2^-1.6 = 329.9, and 3.0
    // gives 0.21, so it stops at 1000 * 2^-0.105 = 929.8.
    const BarDrag cases[] = {
        {.what = "beyond the widest", .to = 250, .stops = 329.9, .q = 0.01f},
        {.what = "beyond the narrowest", .to = 930, .stops = 929.8, .q = 3.0f},
    };
    for (BarDrag const& c : cases)
    {
        SCOPED_TRACE(c.what);
        width.SetControlPointValue(1, nullptr);
        log.clear();
        lower->Set(c.to, 0);
        EXPECT_FLOAT_EQ(c.q, width.GetControlPointValue());
        EXPECT_NEAR(c.stops, lower->GetX(), 0.05);
        // Bars at equal octave distances multiply to the centre squared, here 1000 * 1000.
        EXPECT_NEAR(1e6, double(lower->GetX()) * upper->GetX(), 10)
            << "the other bar follows, symmetric in octaves";
        EXPECT_EQ(1, std::count(log.begin(), log.end(), "commit"));
    }
}

TEST_F(WidthBars, BarsNeverJoinASelectionButCanBeDragged)
{
    pane.SelectAllControlPoints(true);
    EXPECT_FALSE(lower->IsSelected());
    Zorbine::Point at = lower->GetBoxCentre();
    pane.DoClick(at, 0, false);
    EXPECT_EQ(lower, pane.GetCurrentPoint());
    // Twenty pixels to the left are 0.15 of a decade, from 465 Hz down to roughly 329 Hz.
    pane.DoTrack(Zorbine::Point{at.x - 20, at.y}, 0);
    EXPECT_LT(width.GetControlPointValue(), 1.0f) << "dragged outwards: a wider band";
    pane.DoMouseUp(0);
    // A marquee across the whole pane must pass over the bars as well.
    pane.DoClick(Zorbine::Point{0, 0}, 0, false);
    pane.DoTrack(Zorbine::Point{399, 199}, 0);
    EXPECT_FALSE(lower->IsSelected());
}

TEST_F(WidthBars, MovingTheCentreRecentresAndAZeroCentreSendsNothing)
{
    // Both the bars and their limits move with the centre: 2000 * 2^-1.105 is 929.8, and the
    // lowest place allowed becomes 2000 * 2^-1.6, about 659.8.
    frequency.SetControlPointValue(2000, nullptr);
    EXPECT_NEAR(929.8, lower->GetX(), 0.1);
    EXPECT_NEAR(2000 * std::pow(2.0, -1.6), lower->GetXMin(), 0.1);

    // A centre of 0 Hz (a frequency value never set) gives no width to send.
    ValueQ other{&device, 5, kPlugInKeyNotExported};
    other.SetCoreDevice(&link);
    ValueFreq none{&device, 6, kPlugInKeyNotExported};
    BandwidthControlPoint a(pane, true), b(pane, false);
    BandwidthControlPointController zero(&a, &b);
    zero.Connect(&none, &other);
    float before = other.GetControlPointValue();
    // The bar is moved before the log is cleared, then the controller is notified by hand, so
    // anything logged would come from that one call. An octave distance from 0 Hz does not exist,
    // so the width must stay exactly as it was.
    a.MoveTo(0, 0);
    log.clear();
    zero.GraphControlPointChanged(&a, 0, 0);
    EXPECT_EQ(before, other.GetControlPointValue());
    EXPECT_TRUE(log.empty()) << "nothing reaches the hardware";
}

} // namespace
