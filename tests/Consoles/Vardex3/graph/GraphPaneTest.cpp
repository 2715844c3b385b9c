// The pane: axis maps and their inverses, selection by click and marquee with the listener's
// order, dragging single points and groups with the lock keys, and redraw requests.
#include "GraphTestKit.h"

#include "graph/VideoGraphPane.h"

#include <cmath>
#include <limits>

using namespace GraphTest;

namespace
{

// Writes the fields directly, so UpdateAxis has to come after them and before the axis is asked to
// convert anything.
GraphAxis Axis(float min, float max, bool log)
{
    GraphAxis a;
    a.min = min;
    a.max = max;
    a.log = log;
    a.UpdateAxis();
    return a;
}

struct AxisCase
{
    char const* what;
    float min, max;
    bool log = false;
    float coord;
    float fraction;
};

TEST(GraphAxis, FractionsAndInversesOfLinearAndLogAxes)
{
    // Linear: 12 on -24..24 is 36 / 48 = 0.75. Logarithmic: 200 is one of the three decades above
    // 20. Mirrored: -100..100 becomes -2..2 in signed logarithms, and -10 becomes -1, a quarter of
    // the way up.
    const AxisCase cases[] = {
        {.what = "new axis", .min = 0, .max = 1, .coord = 0.25f, .fraction = 0.25f},
        {.what = "linear offset range", .min = -24, .max = 24, .coord = 12, .fraction = 0.75f},
        {.what = "log decade", .min = 20, .max = 20000, .log = true, .coord = 200, .fraction = 1.0f / 3},
        {.what = "log top", .min = 20, .max = 20000, .log = true, .coord = 20000, .fraction = 1},
        {.what = "log mirrored negative",
         .min = -100,
         .max = 100,
         .log = true,
         .coord = -10,
         .fraction = 0.25f},
    };
    for (AxisCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        GraphAxis a = Axis(c.min, c.max, c.log);
        EXPECT_NEAR(c.fraction, a.GetFractionFromCoord(c.coord), 1e-6);
        // The inverse returns the coordinate, negative ones included.
        EXPECT_NEAR(c.coord, a.GetCoordFromFraction(c.fraction), std::fabs(c.coord) * 1e-5);
    }
}

// Values from -1 to 1 all have the signed logarithm 0, which lets a logarithmic axis run through
// zero. Beyond that the sign is kept, so -100 gives -2.
TEST(GraphAxis, LogAxisFoldsTheUnitDecadeOntoTheOrigin)
{
    GraphAxis a = Axis(20, 20000, true);
    EXPECT_EQ(a.GetFractionFromCoord(1), a.GetFractionFromCoord(0.5f));
    EXPECT_EQ(a.GetFractionFromCoord(1), a.GetFractionFromCoord(-1));
    EXPECT_DOUBLE_EQ(-2.0, GraphAxis::SignedLog(-100));
}

TEST(GraphAxis, RangesWithoutExtentMapToTheMiddleAndBackToTheMinimum)
{
    struct Case
    {
        char const* what;
        float min, max;
        bool log;
    } const cases[] = {
        {"linear min == max", 5, 5, false},
        {"log within the unit decade", -0.5f, 1, true},
        {"log min == max", 100, 100, true},
        {"linear infinite", 0, std::numeric_limits<float>::infinity(), false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        GraphAxis a = Axis(c.min, c.max, c.log);
        EXPECT_EQ(0.5f, a.GetFractionFromCoord(c.min));
        EXPECT_TRUE(std::isfinite(a.GetCoordFromFraction(0.3f)));
    }
}

TEST(ModifierKeysTest, JustKeysIgnoreOtherBitsButNotOtherModifiers)
{
    EXPECT_TRUE(ModifierKeys::JustCommandKey(kCommand | 0x400)); // caps lock ignored
    EXPECT_FALSE(ModifierKeys::JustCommandKey(kCommand | kShift));
    EXPECT_TRUE(ModifierKeys::JustOptionKey(kOption));
    EXPECT_FALSE(ModifierKeys::JustOptionKey(kOption | kCommand));
    EXPECT_TRUE(ModifierKeys::JustControlKey(kControl));
    EXPECT_TRUE(ModifierKeys::ShiftKey(kShift | kControl));
}

// Pixel rows count downwards while y counts upwards, hence the minimum at row 100. PixelToX must
// undo the logarithmic map too, or a dragged point would not stay under the mouse.
TEST(GraphPaneMapping, ScalarMapAndDragInverse)
{
    CountingPane pane;
    SizePane(pane, 200, 100);
    EXPECT_EQ(100, pane.XToPixel(0.5f));
    EXPECT_EQ(50, pane.YToPixel(0.5f));
    EXPECT_EQ(100, pane.YToPixel(0)); // the minimum at the bottom edge
    pane.SetXMin(20, false);
    pane.SetXMax(20000, false);
    pane.SetXAxisLog(true, 1);
    EXPECT_NEAR(200, pane.PixelToX(pane.XToPixel(200)), 1e-3);
}

TEST(GraphPaneMapping, ArrayMapWritesExactlyCountValues)
{
    CountingPane pane;
    SizePane(pane, 100, 50);
    pane.SetXMin(-1, false);
    float in[3] = {-1, 0, 1};
    // The sevens are markers: the map should fill three places, and a changed fourth would betray
    // a write past the count.
    float out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    pane.XtoPixel(in, out, 0, 3);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(50, out[1]);
    EXPECT_EQ(100, out[2]);
    EXPECT_EQ(7, out[3]) << "a value past count was written";
    float y[1] = {1};
    pane.YtoPixel(y, out, 0, 1);
    EXPECT_EQ(0, out[0]);
}

TEST(GraphPaneMapping, SmallOrEmptyBoxesKeepAMappingAndMakeAnEmptyBitmap)
{
    CountingPane pane;
    // Width and height are held at 0.1 or more, which keeps zero out of the divisions that turn
    // pixels back into coordinates. The bitmap is still created, only without any columns.
    pane.PreSetBox(Zorbine::Rect{0, 0, -5, 0});
    EXPECT_FLOAT_EQ(0.1f, pane.GetWidth());
    EXPECT_FLOAT_EQ(0.1f, pane.GetHeight());
    ASSERT_NE(nullptr, pane.GetBitmap());
    EXPECT_EQ(0u, pane.GetBitmap()->GetWidth());
}

TEST(GraphPaneMapping, TheVideoPaneRecordsItsBoxWithoutABitmap)
{
    struct Case
    {
        char const* name;
        Zorbine::Rect box;
        float width, height;
    };
    const Case cases[] = {
        {.name = "a box", .box = {5, 7, 200, 80}, .width = 200, .height = 80},
        {.name = "zero size", .box = {0, 0, 0, 0}, .width = 0.1f, .height = 0.1f},
        {.name = "negative width", .box = {0, 0, -5, 30}, .width = 0.1f, .height = 30},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        quellmar::GraphPane pane(nullptr);
        pane.SetXMax(100, false);
        pane.SetYMax(10, false);
        pane.PreSetBox(c.box);
        EXPECT_FLOAT_EQ(c.width, pane.GetWidth());
        EXPECT_FLOAT_EQ(c.height, pane.GetHeight());
        EXPECT_EQ(nullptr, pane.GetBitmap()) << "no off-screen bitmap in the video form";
    }
    // The axes map onto the recorded box as in the console's pane.
    quellmar::GraphPane pane(nullptr);
    ::GraphPane console(nullptr);
    // Both panes are set up through the base class pointer, so the same calls with the same box
    // must give the same pixels in each; only the bitmap differs.
    for (::GraphPane* p : {static_cast<::GraphPane*>(&pane), &console})
    {
        p->SetXMax(100, false);
        p->SetYMax(10, false);
        p->PreSetBox(Zorbine::Rect{0, 0, 200, 80});
    }
    EXPECT_EQ(console.XToPixel(25), pane.XToPixel(25));
    EXPECT_EQ(console.YToPixel(5), pane.YToPixel(5));
    EXPECT_NE(nullptr, console.GetBitmap());
}

// A 100 x 100 pane over 0..100 on both axes with a listener and three points.
class PaneSelection : public ::testing::Test
{
protected:
    // On this pane x equals the pixel column and y = 80 is row 20. Points added later lie on top,
    // so c, two pixels below b and overlapping it, is hit first.
    void SetUp() override
    {
        pane.SetXMax(100, false);
        pane.SetYMax(100, false);
        SizePane(pane, 100, 100);
        a = pane.AddControlPoint(std::make_unique<SquarePoint>(pane, 20, 80, "a"));
        b = pane.AddControlPoint(std::make_unique<SquarePoint>(pane, 40, 80, "b"));
        c = pane.AddControlPoint(std::make_unique<SquarePoint>(pane, 40, 78, "c")); // over b
        for (SquarePoint* p : {a, b, c})
            p->fLog = &log;
    }
    // Pixel of a graph point.
    Zorbine::Point At(float x, float y) const { return Zorbine::Point{pane.XToPixel(x), pane.YToPixel(y)}; }

    // The declaration order is needed: the listener refers to the log and the pane to the
    // listener, so each is built after what it uses and destroyed before it.
    Log log;
    RecordingListener listener{log};
    CountingPane pane{&listener};
    SquarePoint* a = nullptr;
    SquarePoint* b = nullptr;
    SquarePoint* c = nullptr;
};

TEST_F(PaneSelection, ClicksPickTheTopmostVisiblePointAndReportTheSelection)
{
    pane.DoClick(At(40, 81), 0, false);
    // Entries read "clicked", name, modifiers and then "selected", count, point. The point hears
    // of the click before the listener hears of the selection.
    EXPECT_EQ((Log{"clicked c 0", "selected 1 c"}), log);
    EXPECT_EQ(GraphPane::kTrackingControlPoint, pane.GetTrackingMode());

    c->SetVisible(false); // hidden while selected: deselected, and no longer hit
    log.clear();
    pane.DoClick(At(40, 81), 0, false);
    EXPECT_EQ((Log{"clicked b 0", "selected 1 b"}), log);
    EXPECT_EQ("b", Selected(pane));
}

TEST_F(PaneSelection, ClickingKeepsOrReplacesTheSelection)
{
    pane.SelectAllControlPoints(true);
    // Keeping the group on a plain click is what allows several points to be dragged together by
    // one of them.
    pane.DoClick(At(20, 80), 0, false); // already selected: the group stays
    EXPECT_EQ("a b c", Selected(pane));
    pane.DoMouseUp(0);

    a->Select(false);
    pane.DoClick(At(20, 80), 0, false); // not selected: the others go
    EXPECT_EQ("a", Selected(pane));
}

TEST_F(PaneSelection, CommandClickOnASelectedPointDeselectsItAndPicksTheFirstRemaining)
{
    pane.SelectAllControlPoints(true);
    log.clear();
    pane.DoClick(At(20, 80), kCommand, false);
    EXPECT_EQ("b c", Selected(pane));
    // The clicked point has just left the selection, so there is nothing to drag and tracking must
    // not begin. The 256 in the log is the command modifier.
    EXPECT_EQ(GraphPane::kTrackingNothing, pane.GetTrackingMode());
    EXPECT_EQ((Log{"clicked a 256", "selected 2 b"}), log);

    pane.DoClick(At(20, 80), kCommand, false); // toggles back in
    EXPECT_EQ("a b c", Selected(pane));
}

TEST_F(PaneSelection, BackgroundClickReportsSelectionThenBackground)
{
    b->Select(true);
    // With command held the selection survives, so the count stays 1, but no point is current any
    // more, hence "none".
    pane.DoClick(Zorbine::Point{90, 10}, kCommand, true);
    EXPECT_EQ((Log{"selected 1 none", "background 256 double"}), log);
    EXPECT_EQ("b", Selected(pane)) << "command keeps the selection";
    EXPECT_EQ(GraphPane::kTrackingMarquee, pane.GetTrackingMode());

    log.clear();
    pane.DoClick(Zorbine::Point{90, 10}, 0, false);
    EXPECT_EQ((Log{"selected 0 none", "background 0"}), log);
    EXPECT_EQ("", Selected(pane));
}

TEST_F(PaneSelection, MarqueeIncludesEdgesTogglesWithCommandAndSkipsUnmovedSteps)
{
    // From the top left to (40, 80): a and b on the bottom edge, c (y 78) below it.
    pane.DoClick(Zorbine::Point{0, 0}, 0, false);
    // In pixels the corner is (40, 20): a at (20, 20) and b at (40, 20) lie on the edge and count,
    // while c at (40, 22) is outside. Selecting two points gives a single report.
    pane.DoTrack(At(40, 80), 0);
    EXPECT_EQ("a b", Selected(pane)); // (0,100)..(40,80): both on the bottom edge
    EXPECT_EQ((Log{"selected 0 none", "background 0", "selected 2 a"}), log);
    Zorbine::Rect r = pane.GetMarqueeRect();
    EXPECT_NEAR(40, r.width, 1e-4);
    EXPECT_NEAR(20, r.height, 1e-4);

    log.clear();
    pane.DoTrack(At(40, 80), 0); // the corner did not move
    EXPECT_TRUE(log.empty());
    pane.DoMouseUp(0);

    // With command the marquee flips points relative to their state at mouse-down.
    pane.DoClick(Zorbine::Point{0, 0}, kCommand, false);
    pane.DoTrack(At(30, 80), kCommand); // covers a only
    EXPECT_EQ("b", Selected(pane));
    pane.DoTrack(At(100, 0), kCommand); // covers all three
    EXPECT_EQ("c", Selected(pane));
    pane.DoTrack(At(10, 90), kCommand); // none: back to the start states
    EXPECT_EQ("a b", Selected(pane));
}

TEST_F(PaneSelection, MarqueeCornerStaysInsideTheView)
{
    pane.DoClick(Zorbine::Point{50, 50}, 0, false);
    // The free corner is held at (100, 0), and the rectangle is turned round to have a positive
    // size although the drag went upwards.
    pane.DoTrack(Zorbine::Point{500, -30}, 0);
    EXPECT_EQ((Zorbine::Rect{50, 0, 50, 50}), pane.GetMarqueeRect());
}

TEST(GraphPaneTracking, DragInAPaneWithoutPointsStopsTracking)
{
    CountingPane pane;
    SizePane(pane, 50, 50);
    pane.DoClick(Zorbine::Point{10, 10}, 0, false);
    EXPECT_EQ(GraphPane::kTrackingMarquee, pane.GetTrackingMode());
    // The press itself starts a marquee; it is the first drag step that finds no points and ends
    // the tracking.
    pane.DoTrack(Zorbine::Point{30, 30}, 0);
    EXPECT_EQ(GraphPane::kTrackingNothing, pane.GetTrackingMode());
}

struct LockCase
{
    char const* what;
    unsigned long modifiers;
    float x, y;
};

TEST_F(PaneSelection, DragKeepsTheGrabOffsetAndHonoursLockKeys)
{
    const LockCase cases[] = {
        {.what = "free", .modifiers = 0, .x = 60, .y = 50},
        {.what = "control keeps y", .modifiers = kControl, .x = 60, .y = 80},
        {.what = "shift keeps x", .modifiers = kShift, .x = 20, .y = 50},
        {.what = "both move freely", .modifiers = kControl | kShift, .x = 60, .y = 50},
    };
    for (LockCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        a->MoveTo(20, 80);
        Zorbine::Point grab = At(20, 80);
        // The mouse target below carries the same 2 pixels, so the point should land exactly on
        // (60, 50). If the offset were lost, x would come out as 62.
        grab.x += 2; // 2 px right of the centre
        pane.DoClick(grab, 0, false);
        pane.DoTrack(Zorbine::Point{At(60, 50).x + 2, At(60, 50).y}, c.modifiers);
        pane.DoMouseUp(0);
        EXPECT_NEAR(c.x, a->GetX(), 1e-4);
        EXPECT_NEAR(c.y, a->GetY(), 1e-4);
    }
}

// The drag follows a, and b starts at twice its x and 10 above its y. Moving a to (15, 40)
// therefore takes b to (30, 50). For the second step b may go no further than 50, which holds a at
// 50 / 2 = 25, so the ratio survives the stop.
TEST_F(PaneSelection, GroupDragKeepsXRatiosAndYDifferencesAndStopsAtAMembersBound)
{
    a->MoveTo(10, 50);
    b->MoveTo(20, 60);
    c->SetVisible(false);
    a->SetBoundToGraph(true);
    b->SetBounds(0, 50, 0, 100);
    pane.SelectAllControlPoints(true);
    pane.DoClick(At(10, 50), 0, false);
    pane.DoTrack(At(15, 40), 0);
    EXPECT_NEAR(15, a->GetX(), 1e-4);
    EXPECT_NEAR(30, b->GetX(), 1e-4) << "x doubles with a";
    EXPECT_NEAR(50, b->GetY(), 1e-4) << "y keeps its difference";

    pane.DoTrack(At(40, 40), 0); // b would reach 80, beyond its bound 50: a stops at 25
    EXPECT_NEAR(25, a->GetX(), 1e-3);
    EXPECT_NEAR(50, b->GetX(), 1e-3);
}

// A point at x = 0 would stay at 0 under any factor, so it takes the difference instead: a moves
// from 10 to 15 and b from 0 to 5. The group bounds are read during the drag and must hold no NaN.
TEST_F(PaneSelection, GroupMemberAtZeroMovesByDifferenceInsteadOfAnUndefinedRatio)
{
    a->MoveTo(10, 50);
    b->MoveTo(0, 60);
    c->SetVisible(false);
    pane.SelectAllControlPoints(true);
    pane.DoClick(At(10, 50), 0, false);
    pane.DoTrack(At(15, 50), 0);
    EXPECT_NEAR(5, b->GetX(), 1e-4);
    auto bounds = pane.GetGroupBounds();
    for (float v : bounds)
        EXPECT_FALSE(std::isnan(v));
}

TEST_F(PaneSelection, SelectionBatchesRedrawOnceAndSuspenderRestoresTheFlag)
{
    pane.fInvals = 0;
    // Three points change state but only one redraw is asked for, since the batch is treated as
    // one change.
    pane.SelectAllControlPoints(true);
    EXPECT_EQ(1, pane.fInvals);
    {
        // Each guard remembers the flag it found and puts that back. If the inner one simply
        // switched updates on again, the rest of the outer scope would redraw.
        GraphUpdateSuspender outer(pane);
        {
            GraphUpdateSuspender inner(pane);
        }
        EXPECT_FALSE(pane.GetUpdateEnable()) << "the inner guard found it off and leaves it off";
    }
    EXPECT_TRUE(pane.GetUpdateEnable());
    EXPECT_EQ(1, pane.fInvals) << "guards never redraw";
}

// A handle that answers a help tag.
class TaggedPoint : public SquarePoint
{
public:
    using SquarePoint::SquarePoint;
    // Answers wherever it is asked; the 42 is only a mark showing that this point filled in the
    // record.
    bool GetHelpTagForPoint(Zorbine::Point const&, HMHelpContentRec* help) const override
    {
        help->version = 42;
        return true;
    }
};

TEST_F(PaneSelection, HelpTagsComeFromTheTopmostVisibleTaggedPoint)
{
    HMHelpContentRec help{};
    EXPECT_FALSE(pane.GetHelpTagForPoint(At(40, 80), &help)) << "b and c answer no tag";
    auto* tagged = pane.AddControlPoint(std::make_unique<TaggedPoint>(pane, 40, 80, "t"));
    EXPECT_TRUE(pane.GetHelpTagForPoint(At(40, 80), &help));
    EXPECT_EQ(42, help.version);
    // Once it is hidden the search falls through to b and c, which have no tag, so the answer is
    // false again.
    tagged->SetVisible(false);
    EXPECT_FALSE(pane.GetHelpTagForPoint(At(40, 80), &help));
}

TEST(GraphPaneElements, OwnershipAndDataSetBookkeeping)
{
    CountingPane pane;
    SizePane(pane, 10, 10);
    auto data = std::make_unique<GraphData>(0.0f, 1.0f, 3ul);
    GraphData* raw = data.get();
    pane.AddDataSet(std::move(data), std::make_unique<LinePlotStyle>(Zorbine::RGBAColor{1, 1, 1, 1}, 1.0f));
    EXPECT_EQ(1u, pane.GetPlots().size());
    // A second owner is made for an object the pane already holds. Refusing it must not delete the
    // data, since raw and the first plot are used again below.
    pane.AddDataSet(std::unique_ptr<GraphData>(raw),
                    std::make_unique<LinePlotStyle>(Zorbine::RGBAColor{1, 1, 1, 1}, 1.0f));
    EXPECT_EQ(1u, pane.GetPlots().size()) << "a data set the pane holds is refused";
    // The update in between must not bring the drawing data back; it returns only after the plot
    // is shown again.
    pane.SetPlotVisible(raw, false);
    pane.UpdatePlot(raw);
    EXPECT_EQ(nullptr, pane.GetPlotStyleData(raw)) << "hidden plots keep no drawing data";
    pane.SetPlotVisible(raw, true);
    EXPECT_NE(nullptr, pane.GetPlotStyleData(raw));
    GraphData stranger(0, 1, 2);
    pane.UpdatePlot(&stranger); // ignored
    pane.fInvals = 0;
    // All plots are refreshed with one redraw request.
    pane.UpdateAllPlots();
    EXPECT_EQ(1, pane.fInvals);
}

namespace
{

// A style that logs each making of its drawing data: the data's first y value and the y axis' top.
class PaneTestMakingLog : public GraphPlotStyle
{
public:
    explicit PaneTestMakingLog(Log& log) : fLog(log) {}
    // Records the values at the moment of making, so the log tells both how often drawing data was
    // made and from which state. The object returned is empty, as nothing is drawn here.
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const* pane, GraphData* data) override
    {
        fLog.push_back("made y " + Num(data->GetY()[0]) + " top " + Num(pane->GetYMax()));
        return std::make_unique<GraphPlotStyleData>();
    }
    void DrawGraphData(Zorbine::DrawingContext&, GraphPane const*, GraphData*, GraphPlotStyleData*) override
    {
    }
    Log& fLog;
};

} // namespace

TEST(GraphPaneElements, DrawingDataIsMadeOnceWhenNeededFromTheStateThen)
{
    CountingPane pane;
    SizePane(pane, 10, 10);
    Log log;
    auto owned = std::make_unique<GraphData>(0.0f, 1.0f, 3ul);
    GraphData* data = owned.get();
    pane.AddDataSet(std::move(owned), std::make_unique<PaneTestMakingLog>(log));
    // Changes before anyone needs the drawing data make none.
    for (float y : {1.0f, 2.0f})
    {
        data->GetY()[0] = y;
        pane.UpdatePlot(data);
    }
    pane.SetYMax(10, true);
    SizePane(pane, 20, 20);
    EXPECT_EQ(log, Log{});
    // Asking is what triggers the making. The two y changes, the new axis top and the new size
    // have only made older data out of date, so one entry appears, with y 2 and top 10.
    ASSERT_NE(nullptr, pane.GetPlotStyleData(data));
    EXPECT_EQ(log, Log{"made y 2 top 10"}) << "made once, from the last values";
    pane.GetPlots();
    EXPECT_EQ(log.size(), 1u) << "kept until something changes";

    // A hidden plot makes nothing and keeps nothing; shown again, it is made once.
    log.clear();
    pane.SetPlotVisible(data, false);
    data->GetY()[0] = 3;
    pane.UpdatePlot(data);
    // Even a full listing of the plots must not make data for a hidden one. The y of 3 written
    // meanwhile shows up once the plot is visible again.
    EXPECT_EQ(nullptr, pane.GetPlots().at(0).styleData);
    pane.SetPlotVisible(data, true);
    EXPECT_NE(nullptr, pane.GetPlots().at(0).styleData);
    EXPECT_EQ(log, Log{"made y 3 top 10"});
}

} // namespace
