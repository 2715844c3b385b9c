// Plot styles on small fixtures: the vertices of the line styles, the anti-aliased pixel and
// trace, the marker line, the persistence trail's segments and levels, and the phase styles'
// segments and dots.
#include "GraphTestKit.h"

#include "analysis/ColorMap.h"

#include <cmath>

using namespace GraphTest;

namespace
{

// Feeds small hand-made data sets to plot styles and checks the vertices they compute or the
// pixels they set. Data turns vectors into a GraphData; y and z must be as long as x, and an empty
// z leaves the data without a z array. Styles that precompute go through Plots: Make sets the
// ranges and size first, since vertices are in pane pixels, then Add hands data and style to the
// pane and returns the computed plot data. Bitmap styles that draw straight from the data are
// called directly on a local Bmp, with the pane supplying the mapping.
std::unique_ptr<GraphData> Data(std::vector<float> const& x, std::vector<float> const& y,
                                std::vector<float> const& z = {})
{
    auto d = std::make_unique<GraphData>(0.0f, 1.0f, 0ul);
    d->Resize(x.size(), z.empty() ? 2 : 3);
    std::copy(x.begin(), x.end(), d->GetX());
    std::copy(y.begin(), y.end(), d->GetY());
    if (!z.empty())
        std::copy(z.begin(), z.end(), d->GetZ());
    return d;
}

// A pane of w x h pixels over 0..xMax and 0..yMax.
class Plots : public ::testing::Test
{
protected:
    // Sets the upper limits and the size and leaves the lower limits alone, so a test that needs a
    // negative range sets its minimum after this call. At 100 pixels over 0 to 100, y 94.3 maps to
    // row 5.7, as rows count downwards.
    void Make(float w, float h, float xMax, float yMax)
    {
        pane.SetXMax(xMax, false);
        pane.SetYMax(yMax, false);
        SizePane(pane, w, h);
    }
    // Inside this template Data names the expected plot data type, not the helper function above.
    // The result belongs to the pane. It is null when the style made no plot data and also when it
    // made another type, so callers assert on it before use.
    template <class Data> Data* Add(std::unique_ptr<GraphData> d, std::unique_ptr<GraphPlotStyle> style)
    {
        // Taken before the move, because the pane looks up plot data by this pointer.
        GraphData* raw = d.get();
        pane.AddDataSet(std::move(d), std::move(style));
        return dynamic_cast<Data*>(pane.GetPlotStyleData(raw));
    }
    CountingPane pane;
};

// Values of 1e9 and -1e9 map far above and below the pane. With clip the rows stop one line width
// outside it, at 0 - 2 and 100 + 2; without clip they stop at 2^23 either way. The clamped points
// stay in the curve, which remains one subpath.
TEST_F(Plots, LineRowsAreClampedByClipOrTheUnclippedLimit)
{
    Make(100, 100, 100, 100);
    struct Case
    {
        char const* what;
        bool clip;
        float top, bottom;
    } const cases[] = {
        {"clip one width out", true, -2, 102},
        {"without clip", false, -8388608, 8388608},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto* d = Add<CGPathPlotStyleData>(
            Data({0, 50, 100}, {1e9f, 50, -1e9f}),
            std::make_unique<LinePlotStyle>(Zorbine::RGBAColor{1, 1, 1, 1}, 2.0f, c.clip));
        ASSERT_NE(nullptr, d);
        auto points = d->fPath.Points();
        ASSERT_EQ(3u, points.size());
        EXPECT_EQ(c.top, points[0].y);
        EXPECT_EQ(50, points[1].y);
        EXPECT_EQ(c.bottom, points[2].y);
        EXPECT_EQ(1u, d->fPath.GetSubpaths().size());
    }
}

// The NaN is the second of four points. It is left out and splits the curve: the first point
// stands alone, and the last two form the second subpath.
TEST_F(Plots, APointWithoutAPositionBreaksTheCurveInsteadOfPoisoningIt)
{
    Make(100, 100, 100, 100);
    auto* d = Add<CGPathPlotStyleData>(Data({0, 25, 50, 75}, {10, std::nanf(""), 30, 40}),
                                       std::make_unique<LinePlotStyle>(Zorbine::RGBAColor{1, 1, 1, 1}, 1.0f));
    ASSERT_NE(nullptr, d);
    auto const& subpaths = d->fPath.GetSubpaths();
    ASSERT_EQ(2u, subpaths.size());
    EXPECT_EQ(1u, subpaths[0].points.size());
    EXPECT_EQ(2u, subpaths[1].points.size());
}

TEST_F(Plots, StraightLineSnapsToPixelCentresAndFilledCurveClosesAtItsLevel)
{
    Make(100, 100, 100, 100);
    auto* straight =
        Add<CGPathPlotStyleData>(Data({10.2f, 10.7f}, {94.3f, 94.3f}),
                                 std::make_unique<StraightLinePlotStyle>(Zorbine::RGBAColor{}, 1.0f));
    ASSERT_NE(nullptr, straight);
    // Snapping takes the centre of the pixel a coordinate lies in: 10.2 and 10.7 both become 10.5,
    // and row 5.7 becomes 5.5.
    auto p = straight->fPath.Points();
    EXPECT_NEAR(10.5f, p[0].x, 1e-5);
    EXPECT_NEAR(5.5f, p[0].y, 1e-5);
    EXPECT_NEAR(10.5f, p[1].x, 1e-5) << "10.7 rounds to the half at 10.5";

    auto* filled = Add<CGPathPlotStyleData>(Data({10, 20, 30}, {50, 70, 50}),
                                            std::make_unique<FilledToYPlotStyle>(Zorbine::RGBAColor{}, 0.0f));
    ASSERT_NE(nullptr, filled);
    auto const& sub = filled->fPath.GetSubpaths().at(0);
    EXPECT_TRUE(sub.closed);
    // Three data points give five vertices: the curve, with a corner added at each end on the fill
    // level. Level 0 is row 100, and y 70 is row 30.
    const std::vector<Zorbine::Point> expected{{10, 100}, {10, 50}, {20, 30}, {30, 50}, {30, 100}};
    ASSERT_EQ(expected.size(), sub.points.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR(expected[i].x, sub.points[i].x, 1e-4) << i;
        EXPECT_NEAR(expected[i].y, sub.points[i].y, 1e-4) << i;
    }
}

struct PixelCase
{
    char const* what;
    float x, y;
    std::vector<std::array<int, 3>> expected; // column, row, intensity
};

// The offset from the pixel's centre sets what the neighbours receive. At 5.75 the offset is 0.25,
// so the right neighbour gets 50 of 200 while the pixel itself keeps 200. At a corner both offsets
// are 0.5: 100 for each side neighbour, 50 for the diagonal one and 150 for the pixel itself. The
// intensities therefore do not add up to a constant.
TEST(AntiAliasedPixel, WeightsSharePointOffsetsWithTheNeighbours)
{
    const PixelCase cases[] = {
        {.what = "pixel centre", .x = 5.5f, .y = 5.5f, .expected = {{5, 5, 200}}},
        {.what = "pixel corner",
         .x = 5,
         .y = 5,
         .expected = {{5, 5, 150}, {4, 5, 100}, {5, 4, 100}, {4, 4, 50}}},
        {.what = "right of centre", .x = 5.75f, .y = 5.5f, .expected = {{5, 5, 200}, {6, 5, 50}}},
    };
    for (PixelCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bmp bitmap(10, 10, Bmp::kBmpOpaque);
        SetAntiAliasedPixel(c.x, c.y, 200, 200, 200, 200, &bitmap, true);
        // Counting lit pixels over the whole bitmap catches a stray one that the expected list
        // does not name.
        int lit = 0;
        for (unsigned r = 0; r < 10; ++r)
            for (unsigned col = 0; col < 10; ++col)
                lit += bitmap.PixelAt(col, r)[3] != 0;
        EXPECT_EQ(int(c.expected.size()), lit);
        for (auto const& e : c.expected)
            EXPECT_EQ(e[2], bitmap.PixelAt(e[0], e[1])[3]) << e[0] << "," << e[1];
    }
}

TEST_F(Plots, AntiAliasedTraceEntersFromTheLeftButNotPastTheMaximum)
{
    Make(10, 10, 10, 10);
    pane.SetXMin(2, false);
    pane.SetXMax(8, false);
    LinePlotBitmapStyleAntialiased style(Zorbine::RGBAColor{1, 1, 1, 1});
    auto data = Data({0, 4, 8, 9}, {5, 5, 5, 5});
    Bmp bitmap(10, 10, Bmp::kBmpOpaque);
    // No plot data is passed; the style reads the points themselves and uses the pane for the
    // mapping.
    style.DrawGraphData(&bitmap, &pane, data.get(), nullptr);
    // x maps by (x - 2) * 10 / 6: the point at 0 lies left of the view, 4 at 3.33; the segment
    // between them fills columns 0..3 on row 5; 8 (at the maximum) is not drawn.
    EXPECT_NE(0, bitmap.PixelAt(0, 5)[3]);
    EXPECT_NE(0, bitmap.PixelAt(3, 5)[3]);
    // Column 6 lies between the points at 4 and 8. It stays dark because the segment leading to
    // the point at the maximum is not drawn.
    EXPECT_EQ(0, bitmap.PixelAt(6, 5)[3]);
    EXPECT_EQ(0, bitmap.PixelAt(9, 5)[3]);

    Bmp untouched(10, 10, Bmp::kBmpOpaque);
    // Minimum and maximum are now both 2, so the scale would divide by zero; the style has to
    // leave all 10 * 10 * 4 bytes untouched.
    pane.SetXMax(2, false); // a range without extent
    style.DrawGraphData(&untouched, &pane, data.get(), nullptr);
    for (unsigned i = 0; i < 400; ++i)
        ASSERT_EQ(0, untouched.GetPixels()[i]);
}

TEST_F(Plots, MarkerLineNeedsExactlyTwoPointsAndSnapsItsColumn)
{
    Make(20, 20, 20, 20);
    StraightLineBitmapPlotStyle vertical(Zorbine::RGBAColor{1, 1, 1, 1}, true);
    // One point too few and one too many: neither may set a single byte.
    for (auto const& pts : {std::vector<float>{5}, std::vector<float>{5, 5, 5}})
    {
        Bmp bitmap(20, 20, Bmp::kBmpOpaque);
        auto d = Data(pts, std::vector<float>(pts.size(), 10));
        vertical.DrawGraphData(&bitmap, &pane, d.get(), nullptr);
        for (unsigned i = 0; i < 20 * 20 * 4; ++i)
            ASSERT_EQ(0, bitmap.GetPixels()[i]) << pts.size() << " points";
    }
    Bmp bitmap(20, 20, Bmp::kBmpOpaque);
    // y 5 to 15 covers rows 5 to 15 of the 20, so row 10 is lit and row 4, just above the end, is
    // not.
    auto d = Data({10.7f, 10.7f}, {5, 15});
    vertical.DrawGraphData(&bitmap, &pane, d.get(), nullptr);
    EXPECT_EQ(255, bitmap.PixelAt(10, 10)[3]) << "10.7 lies in the column of the centre 10.5";
    EXPECT_EQ(0, bitmap.PixelAt(11, 10)[3]);
    EXPECT_EQ(0, bitmap.PixelAt(10, 4)[3]);
}

// Of 1000 points the newest 300 are kept, numbers 700 to 999, in 30 segments of 10. A segment also
// takes the first point of the next one, so the trail has no gaps where the level changes.
TEST_F(Plots, PersistenceTrailKeepsTheNewestPointsInThirtySegments)
{
    Make(100, 100, 1, 1);
    std::vector<float> x(1000), y(1000);
    for (int i = 0; i < 1000; ++i)
        x[i] = y[i] = float(i) / 1000;
    // Held as a raw pointer so that PathLevel can be called after the pane has taken ownership.
    auto* style = new XYPlotWithPersistence(std::make_unique<SimpleColorMap>(Zorbine::RGBAColor{1, 1, 1, 1}),
                                            300, 0.2f, 0.0f);
    auto* d = Add<PathVectorPlotStyleData>(Data(x, y), std::unique_ptr<GraphPlotStyle>(style));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(30u, d->fPaths.size());
    auto first = d->fPaths.front().Points();
    EXPECT_NEAR(70.0f, first.front().x, 1e-3) << "point 700 with weight 1 (exponent 0): undistorted";
    EXPECT_EQ(11u, first.size()) << "10 points and the first of the next segment";
    EXPECT_NEAR(99.9f, d->fPaths.back().Points().back().x, 1e-3);
    // Levels rise in equal steps from the minimum of 0.2: segment 1 of 30 gets 0.2 + 0.8 / 30,
    // about 0.227, and the last one gets exactly 1.
    EXPECT_NEAR(0.2f + 0.8f / 30, style->PathLevel(1, 30), 1e-6);
    EXPECT_FLOAT_EQ(1.0f, style->PathLevel(30, 30));
}

TEST_F(Plots, WarpPullsOlderPointsTowardsTheOrigin)
{
    Make(100, 100, 1, 1);
    // The four points share one position, so any difference between their vertices comes from the
    // weight by age. The oldest has weight 0.1 and lands at pixel 10 instead of 100.
    auto* d = Add<PathVectorPlotStyleData>(
        Data({1, 1, 1, 1}, {0, 0, 0, 0}),
        std::make_unique<XYPlotWithPersistence>(std::make_unique<JetColorMap>(), 4, 0.0f, 1.0f));
    ASSERT_NE(nullptr, d);
    auto pts = d->fPaths.front().Points();
    EXPECT_NEAR(10.0f, pts[0].x, 1e-3); // 0.1 ^ 1
    EXPECT_NEAR(32.5f, pts[1].x, 1e-3); // 0.1 + 0.9 / 4
}

TEST_F(Plots, PhaseSegmentsDropDimStepsAndWrapsByForm)
{
    Make(100, 100, 4, 100);
    pane.SetXMin(-4, false);
    // Two points make at most one segment, so the expected count says whether it was kept. From
    // 3.1 to -3.1 is a jump of 6.2 across a rectangular plot, but on the circle the ends are only
    // 2 pi - 6.2, about 0.08, apart. A step of 3.14 is half a turn there and is dropped.
    struct Case
    {
        char const* what;
        bool polar;
        std::vector<float> x, z;
        size_t segments;
    } const cases[] = {
        {"dim segment dropped", false, {0, 0.1f}, {-60, -57}, 0},
        {"bright segment kept", false, {0, 0.1f}, {0, -6}, 1},
        {"wrap dropped when rectangular", false, {3.1f, -3.1f}, {0, 0}, 0},
        {"wrap kept on the circle", true, {3.1f, -3.1f}, {0, 0}, 1},
        {"half turn dropped on the circle", true, {0, 3.14f}, {0, 0}, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<GraphPlotStyle> style;
        if (c.polar)
            style = std::make_unique<PolarPhaseLinePlot>(std::make_unique<JetColorMap>(), -60.0f, 0.9f);
        else
            style = std::make_unique<PhaseLinePlot>(std::make_unique<JetColorMap>(), -60.0f, 1.0f);
        auto* d = Add<PathColorVectorPlotStyleData>(Data(c.x, {1, 1}, c.z), std::move(style));
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.segments, d->fPaths.size());
    }
}

// Ranges of -1 to 1 put the origin at pixel 100, 50. Radius 1 then spans 100 pixels across but 50
// up, so angle 0 ends at 100, 0 and a quarter turn at 200, 50. Both pane mappings must agree on
// this.
TEST_F(Plots, PolarPhaseAngleZeroPointsUpAndPositiveAnglesTurnClockwise)
{
    Make(200, 100, 1, 1);
    pane.SetXMin(-1, false);
    pane.SetYMin(-1, false);
    for (bool polarPane : {false, true})
    {
        SCOPED_TRACE(polarPane ? "polar mapping" : "array mapping");
        // Set before Add, because the vertices are computed with the mapping in force at that
        // time.
        pane.SetPolar(polarPane);
        float const quarter = 1.5707964f;
        auto* d = Add<PathColorVectorPlotStyleData>(
            Data({0, quarter}, {1, 1}, {0, 0}),
            std::make_unique<PolarPhaseLinePlot>(std::make_unique<JetColorMap>(), -60.0f, 0.9f));
        ASSERT_EQ(1u, d->fPaths.size());
        auto p = d->fPaths[0].path.Points();
        EXPECT_NEAR(100, p[0].x, 1e-3);
        EXPECT_NEAR(0, p[0].y, 1e-3);
        EXPECT_NEAR(200, p[1].x, 1e-3);
        EXPECT_NEAR(50, p[1].y, 1e-3);
    }
}

TEST_F(Plots, PhaseSegmentsAreOrderedByIntensity)
{
    Make(100, 100, 4, 100);
    // A segment counts as bright as its brighter end: 0, -30 and -50 for the three here. Ascending
    // order reverses them, so the brightest is drawn last and ends up on top.
    auto* d = Add<PathColorVectorPlotStyleData>(
        Data({0, 1, 2, 3}, {10, 20, 30, 40}, {0, -30, -50, -55}),
        std::make_unique<PhaseLinePlot>(std::make_unique<JetColorMap>(), -60.0f, 1.0f));
    ASSERT_EQ(3u, d->fPaths.size());
    EXPECT_EQ(30, d->fPaths[0].path.Points()[0].y) << "dimmest (max(-50, -55)) first";
    EXPECT_EQ(10, d->fPaths[2].path.Points()[0].y);
}

TEST_F(Plots, PhaseDotKeepsTheBrightestPointPerPixel)
{
    Make(20, 20, 20, 20);
    // The bright point comes first and the dim one second on the same pixel, so a style that let
    // the last point win would fail here. The dot reaches column 11 but not column 13.
    auto* d = Add<BitmapStyleData>(
        Data({10, 10}, {10, 10}, {0, -30}),
        std::make_unique<PhaseScatterPlot>(std::make_unique<SimpleColorMap>(Zorbine::RGBAColor{1, 1, 1, 1}),
                                           -60.0f, 1.0f));
    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, d->fBitmap);
    EXPECT_EQ(255, d->fBitmap->PixelAt(10, 10)[0]) << "the bright point's intensity stays";
    EXPECT_EQ(255, d->fBitmap->PixelAt(11, 10)[0]);
    EXPECT_EQ(0, d->fBitmap->PixelAt(13, 10)[0]);
}

// The limit itself is excluded: 399 / 10 is 39.9 and still spreads, 400 / 10 is 40 and does not.
TEST_F(Plots, AntiAliasedTraceSpreadsOnlyBelowFortyUnitsPerPixel)
{
    struct Case
    {
        char const* what;
        float xMax;
        bool spread;
    } const cases[] = {
        {"39.9 units per pixel", 399, true},
        {"40 units per pixel", 400, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Make(10, 10, c.xMax, 10);
        LinePlotBitmapStyleAntialiased style(Zorbine::RGBAColor{1, 1, 1, 1});
        // One point at a pixel corner: its neighbours are lit only with spread.
        auto data = Data({c.xMax / 2}, {5});
        Bmp bitmap(10, 10, Bmp::kBmpOpaque);
        style.DrawGraphData(&bitmap, &pane, data.get(), nullptr);
        // The point maps to 5, 5, so 4, 4 is its diagonal neighbour and can be lit by spreading
        // alone.
        EXPECT_EQ(c.spread, bitmap.PixelAt(4, 4)[3] != 0);
    }
}

TEST_F(Plots, ScatterSkipsPointsLeftOfTheBitmapAndNewerPointsWin)
{
    Make(100, 100, 1, 1);
    auto* d = Add<BitmapStyleData>(
        Data({-0.004f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}),
        std::make_unique<XYScatterPlotWithPersistence>(std::make_unique<JetColorMap>(), 10, 0.5f, 0.0f));
    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, d->fBitmap);
    EXPECT_EQ(0, d->fBitmap->PixelAt(0, 50)[0]) << "pixel x -0.4 is not column 0";
    unsigned char r = 0, g = 0, b = 0, a = 0;
    // The newest of three points has level 0.5 + 2/3 * 0.5, about 0.83. The fraction is taken over
    // the 3 points present, not the limit of 10.
    JetColorMap().Map(0.5f + 2.0f / 3 * 0.5f, r, g, b, a);
    unsigned char const* p = d->fBitmap->PixelAt(50, 50);
    // The bitmap's bytes run alpha, blue, green, red, the reverse of the order in which Map
    // returns them.
    EXPECT_EQ((std::vector<int>{a, b, g, r}), (std::vector<int>{p[0], p[1], p[2], p[3]}))
        << "the newest point's level";
}

// Empty input, or a phase plot without z, yields plot data with no paths instead of null, so null
// keeps one meaning: the style precomputes nothing.
TEST_F(Plots, StylesWithoutWhatTheyNeedMakeEmptyData)
{
    Make(20, 20, 20, 20);
    auto* trail = Add<PathVectorPlotStyleData>(
        Data({}, {}),
        std::make_unique<XYPlotWithPersistence>(std::make_unique<JetColorMap>(), 10, 0.0f, 1.0f));
    ASSERT_NE(nullptr, trail);
    EXPECT_TRUE(trail->fPaths.empty());
    // Looked up by hand, since Add returns null for a wrong type as well and could not show that
    // no plot data exists.
    GraphData* live = nullptr;
    {
        auto d = Data({1, 2}, {1, 2});
        live = d.get();
        pane.AddDataSet(std::move(d),
                        std::make_unique<LinePlotStyleNoPrecompute>(Zorbine::RGBAColor{}, 1.0f));
    }
    EXPECT_EQ(nullptr, pane.GetPlotStyleData(live)) << "drawn from the data on every frame";
    auto* phase = Add<PathColorVectorPlotStyleData>(Data({1, 2}, {1, 2}), // no z
                                                    std::make_unique<PhaseLinePlot>(nullptr, -60.0f, 1.0f));
    ASSERT_NE(nullptr, phase);
    EXPECT_TRUE(phase->fPaths.empty());
}

} // namespace
