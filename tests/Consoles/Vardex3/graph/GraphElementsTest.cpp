// Data sets (spacing, resizing, the z array), backgrounds and tick styles: snapped positions,
// skipped edges and the bytes the bitmap style writes.
#include "GraphTestKit.h"

#include "graph/GraphBkgd.h"
#include "graph/GraphTickStyle.h"

#include <cmath>

using namespace GraphTest;

namespace
{

// Copies n floats out of a raw array so that whole rows can be compared and printed; v must hold
// at least n of them.
std::vector<float> Values(float const* v, unsigned long n)
{
    return std::vector<float>(v, v + n);
}

struct SpacingCase
{
    char const* what;
    bool log = false;
    float from, to;
    unsigned long n;
    std::vector<float> expected;
};

// Logarithmic spacing takes equal steps in log10, so 20 to 20000 in four points moves one decade
// at a time. A start that is 0 or above the end is replaced by the end / 1000: 20000 gives 20, and
// 10 gives 0.01.
TEST(GraphDataSpacing, LinearAndLogarithmicSpacing)
{
    const SpacingCase cases[] = {
        {.what = "linear five", .from = 0, .to = 1, .n = 5, .expected = {0, 0.25f, 0.5f, 0.75f, 1}},
        {.what = "linear one point holds to", .from = 3, .to = 9, .n = 1, .expected = {9}},
        {.what = "log decades",
         .log = true,
         .from = 20,
         .to = 20000,
         .n = 4,
         .expected = {20, std::pow(10.0f, std::log10(20.0f) + 1), std::pow(10.0f, std::log10(20.0f) + 2),
                      20000}},
        {.what = "log from 0 starts three decades down",
         .log = true,
         .from = 0,
         .to = 20000,
         .n = 2,
         .expected = {20, 20000}},
        {.what = "log from above to", .log = true, .from = 100, .to = 10, .n = 2, .expected = {0.01f, 10}},
        {.what = "log to 0 counts as 1", .log = true, .from = 1, .to = 0, .n = 2, .expected = {1, 1}},
    };
    for (SpacingCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The set starts empty, so the spacing call also has to make room for its n points.
        GraphData d(0, 1, 0);
        if (c.log)
            d.LogSpace(c.from, c.to, c.n);
        else
            d.LinSpace(c.from, c.to, c.n);
        ASSERT_EQ(c.n, d.GetCount());
        std::vector<float> x = Values(d.GetX(), c.n);
        // The tolerance scales with the expected value, so an expected 0 has to be met exactly.
        for (size_t i = 0; i < c.n; ++i)
            EXPECT_NEAR(c.expected[i], x[i], std::fabs(c.expected[i]) * 1e-5) << "x[" << i << "]";
        // Equality without tolerance: the end must be stored as given, not as the rounded result
        // of the last step. The one exception is a logarithmic end of 0, which is held as 1.
        EXPECT_EQ(c.to > 0 || !c.log ? c.to : 1.0f, x.back()) << "the last value is exact";
        for (size_t i = 0; i < c.n; ++i)
            EXPECT_EQ(0, d.GetY()[i]);
    }
}

struct Square : GraphDataFunc
{
    float operator()(float x) const override { return x * x; }
};

TEST(GraphDataSpacing, RecalculateFillsYFromTheFunction)
{
    GraphData d(0, 1, 0);
    d.LinSpace(1, 3, 3, Square());
    EXPECT_EQ((std::vector<float>{1, 4, 9}), Values(d.GetY(), 3));
}

TEST(GraphDataSpacing, TheFourArgumentFormFillsXAndYAtOnce)
{
    // Five points from -1 to 3 lie (3 + 1) / 4 = 1 apart. A count of 0, tried at the end, must
    // give an empty set.
    GraphData d(-1, 3, 5, Square());
    ASSERT_EQ(5u, d.GetCount());
    EXPECT_EQ((std::vector<float>{-1, 0, 1, 2, 3}), Values(d.GetX(), 5));
    EXPECT_EQ((std::vector<float>{1, 0, 1, 4, 9}), Values(d.GetY(), 5));
    EXPECT_EQ(nullptr, d.GetZ());
    GraphData flat(10, 20, 3, ConstantGraphDataFunc(-6));
    EXPECT_EQ((std::vector<float>{10, 15, 20}), Values(flat.GetX(), 3));
    EXPECT_EQ((std::vector<float>{-6, -6, -6}), Values(flat.GetY(), 3));
    GraphData none(0, 1, 0, Square());
    EXPECT_EQ(0u, none.GetCount());
}

TEST(GraphDataResize, ZFollowsTheNumberOfPoints)
{
    GraphData d(0, 1, 4);
    // The second argument is the number of dimensions: 3 provides a z array. Going back to 2 with
    // an unchanged count leaves that array alone, but a new count drops it, because its length
    // would no longer match x and y. SetData follows the same rule when it goes from 500 points to
    // 7.
    d.Resize(4, 3);
    float* z = d.GetZ();
    ASSERT_NE(nullptr, z);
    d.Resize(4, 2);
    EXPECT_EQ(z, d.GetZ()) << "same count: z kept";
    d.Resize(5, 3);
    EXPECT_NE(nullptr, d.GetZ());
    d.Resize(500, 2);
    EXPECT_EQ(nullptr, d.GetZ()) << "a z made for 5 points must not serve 500";
    d.Resize(500, 3);
    d.SetData(7, GraphData::NewArray(7), GraphData::NewArray(7));
    EXPECT_EQ(nullptr, d.GetZ());
    EXPECT_EQ(7u, d.GetCount());
}

// A pane of 100 x 50 pixels over 0..100 and 0..10.
class Ticks : public ::testing::Test
{
protected:
    // The minima stay at 0, so an x value equals its pixel column and a y value lies at pixel 50 -
    // 5 * y.
    void SetUp() override
    {
        pane.SetXMax(100, false);
        pane.SetYMax(10, false);
        SizePane(pane, 100, 50);
    }
    CountingPane pane;
};

TEST_F(Ticks, PositionsSnapToPixelCentresAndEdgesAreSkipped)
{
    FullLineTickStyle style(Zorbine::RGBAColor{1, 1, 1, 1}, 1);
    // Each position drops to its whole pixel plus one half: 50.7 becomes 50.5 and 99.2 becomes
    // 99.5. The ticks at 0 and 100 fall on the edges and 120 lies outside, so three lines remain.
    // The rectangles hold two end points, not an origin and a size.
    GraphTicks x{0, 1, 50.7f, 99.2f, 100, 120};
    auto lines = style.XTickLines(pane, x);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ((Zorbine::Rect{1.5f, 0.5f, 1.5f, 50.5f}), lines[0]); // from top to bottom row
    EXPECT_EQ(50.5f, lines[1].x);
    EXPECT_EQ(99.5f, lines[2].x);
    GraphTicks y{0, 5, 10};
    auto rows = style.YTickLines(pane, y);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((Zorbine::Rect{0.5f, 25.5f, 100.5f, 25.5f}), rows[0]);
}

TEST_F(Ticks, ShortTicksCentreOnTheZeroLineClampedIntoTheView)
{
    // A length of 3 reaches 3 pixels to either side of the line y = 0. That line is at pixel 50
    // here, giving 47 to 53; clamped to the top edge it gives a start of -3.
    ShortTickStyle style(Zorbine::RGBAColor{1, 1, 1, 1}, 1, 3);
    GraphTicks x{50};
    EXPECT_EQ((Zorbine::Rect{50.5f, 47, 50.5f, 53}), style.XTickLines(pane, x).at(0))
        << "0 on the bottom edge";
    pane.SetYMin(-10, false);
    pane.SetYMax(-1, false); // 0 above the range: the top edge
    EXPECT_EQ(-3, style.XTickLines(pane, x).at(0).y);
    pane.SetYMin(10, false);
    pane.SetYMax(100, false); // 0 below the range: the bottom edge
    EXPECT_EQ(47, style.XTickLines(pane, x).at(0).y);
}

TEST_F(Ticks, BitmapStyleWritesPremultipliedBytesOnePixelWide)
{
    FullLineTickBitmapStyle style(Zorbine::RGBAColor{1, 1, 1, 0.5f}, 4);
    Bmp bitmap(100, 50, Bmp::kBmpOpaque);
    GraphTicks x{50};
    style.XDrawTicksIntoBitmap(&pane, &x, &bitmap);
    // White at half alpha is 0.5 * 255 = 127.5 in each colour byte, cut to 127, and the alpha byte
    // gets the same.
    unsigned char const* p = bitmap.PixelAt(50, 10);
    EXPECT_EQ((std::vector<int>{127, 127, 127, 127}), (std::vector<int>{p[0], p[1], p[2], p[3]}));
    EXPECT_EQ(0, bitmap.PixelAt(49, 10)[3]) << "one pixel wide whatever the width";
    EXPECT_EQ(0, bitmap.PixelAt(51, 10)[3]);
    EXPECT_EQ(127, bitmap.PixelAt(50, 0)[3]) << "rows from the top edge";
    EXPECT_EQ(127, bitmap.PixelAt(50, 49)[3]);

    Bmp withAlpha(100, 50, Bmp::kBmpIntensityAlpha);
    FullLineTickBitmapStyle red(Zorbine::RGBAColor{1, 0, 0, 0.5f}, 1);
    GraphTicks y{5};
    red.YDrawTicksIntoBitmap(&pane, &y, &withAlpha);
    p = withAlpha.PixelAt(10, 25);
    // In this kind of bitmap the last byte is 255 although the colour is half transparent; the 127
    // shows only in the colour. The y tick at 5 falls on row 25.
    EXPECT_EQ((std::vector<int>{127, 0, 0, 255}), (std::vector<int>{p[0], p[1], p[2], p[3]}));
}

TEST_F(Ticks, BitmapBackgroundClearsBlackAndFillsOtherColours)
{
    Bmp bitmap(4, 2, Bmp::kBmpOpaque);
    // The colour goes first so that the bitmap is not already zero when black is drawn: 0.6 * 255
    // = 153 in the first byte. Black must then leave all 32 bytes at 0, alpha included, even
    // though its own alpha is 1.
    SolidGraphBitmapBkgd(Zorbine::RGBAColor{0.2f, 0.4f, 0.6f, 1}).DrawBkgd(&pane, &bitmap);
    EXPECT_EQ(153, bitmap.PixelAt(3, 1)[0]); // blue first
    SolidGraphBitmapBkgd(Zorbine::RGBAColor{0, 0, 0, 1}).DrawBkgd(&pane, &bitmap);
    for (unsigned i = 0; i < 4 * 2 * 4; ++i)
        ASSERT_EQ(0, bitmap.GetPixels()[i]) << "byte " << i;
}

TEST_F(Ticks, PaneAnswersTransparencyAndBitmapDrawingFromItsElements)
{
    EXPECT_TRUE(pane.SupportsFeature(Zorbine::View::kViewFeatureTransparent));
    EXPECT_FALSE(pane.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
    // An opaque background is enough to make the pane stop reporting itself as transparent.
    pane.SetBackground(std::make_unique<SolidGraphBkgd>(Zorbine::RGBAColor{0, 0, 0, 1}));
    EXPECT_FALSE(pane.SupportsFeature(Zorbine::View::kViewFeatureTransparent));
    EXPECT_FALSE(pane.GetAnyDrawingElementSupportsDirectBitmapDrawing());
    auto ticks = std::make_unique<FullLineTickBitmapStyle>(Zorbine::RGBAColor{1, 1, 1, 1}, 1);
    ticks->SetShown(false); // shown or not, it asks for the bitmap
    pane.SetYTickStyle(std::move(ticks));
    EXPECT_TRUE(pane.GetAnyDrawingElementSupportsDirectBitmapDrawing());
}

} // namespace
