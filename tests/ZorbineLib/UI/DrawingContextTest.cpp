// The drawing context and paths, drawn into offscreen surfaces and checked pixel by pixel.
#include "Canvas.h"

#include "UI/DrawingContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Zorbine;
using UITest::Canvas;
using UITest::Near;

namespace
{

RGBAColor const kRed{1, 0, 0, 1};
RGBAColor const kBlue{0, 0, 1, 1};

// A drawing context bound to a 60 x 60 white canvas, as during a draw event.
class BoundContext : public ::testing::Test
{
protected:
    BoundContext() : fCanvas(60, 60) { fDC.SetDrawEventContextInfo(fCanvas.Context(), 1); }
    // Unbinds while the canvas still exists: the members are destroyed after this body, fDC first
    // and then fCanvas.
    ~BoundContext() override { fDC.SetDrawEventContextInfo(nullptr, 1); }

    Canvas fCanvas;
    DrawingContext fDC;
};

TEST(DrawingContextUnbound, DrawingCallsThrowMinus603AndDrawNothing)
{
    DrawingContext dc;
    Path path;
    path.AddRect(Rect{0, 0, 10, 10});
    // Wrapping each call in a lambda lets one loop apply the same check to every entry, and the
    // index in the failure message tells which entry broke.
    std::function<void()> const calls[] = {
        [&] { dc.SetAlpha(0.5f); },
        [&] {
            dc.FillRect(Rect{0, 0, 5, 5}, kRed);
        },
        [&] {
            dc.Clip(Rect{0, 0, 5, 5});
        },
        [&] { dc.Clip(path); },
        [&] { dc.StrokePath(path, 1, kRed, DrawingContext::kAntiAliasDefault); },
        [&] { dc.FillPath(path, kRed); },
        [&] {
            // The null arguments here and below must still end in -603: without a bound context,
            // the missing context is reported even when there is nothing to draw.
            dc.DrawCGImage(nullptr, Rect{0, 0, 5, 5});
        },
        [&] {
            dc.DrawImage(nullptr, Point{0, 0});
        },
        [&] {
            dc.DrawString(UString("text", UString::kUTF8Encoding), Rect{0, 0, 50, 20}, kTextAlignLeft);
        },
        [&] {
            dc.DrawTextLayout(nullptr, Point{0, 0});
        },
        [&] { dc.SaveGState(); },
        [&] { dc.RestoreGState(); },
    };
    for (size_t i = 0; i < std::size(calls); ++i)
    {
        try
        {
            calls[i]();
            ADD_FAILURE() << "call " << i << " did not throw";
        }
        catch (long status)
        {
            // The handler catches a long only. A status thrown as an int would not match it and
            // would fail the test as an unexpected exception.
            EXPECT_EQ(status, -603) << "call " << i;
        }
    }
}

TEST(DrawingContextUnbound, FontMeasuringTransformsAndScaledImagesWork)
{
    // These calls need no draw event: measuring depends on the font alone, and the transform calls
    // must return quietly with no context.
    DrawingContext dc;
    EXPECT_EQ(dc.GetDrawEventContextInfo(), nullptr);
    EXPECT_NO_THROW(dc.SetupFont(kFontRegular, 14, kRed));
    EXPECT_GT(dc.StringWidth(UString("Level", UString::kUTF8Encoding)), 0.0f);
    EXPECT_EQ(dc.StringWidth(UString()), 0.0f);
    EXPECT_NO_THROW(dc.TranslateCTM(3, 4));
    EXPECT_NO_THROW(dc.RotateCTM(1));
    // The Rect overload accepts a null image even when unbound, unlike the Point overload, which
    // the test above expects to throw.
    EXPECT_NO_THROW(dc.DrawImage(nullptr, Rect{0, 0, 5, 5}));
}

TEST_F(BoundContext, SetAlphaMultipliesTheDrawEventAlpha)
{
    struct Case
    {
        float eventAlpha, alpha, expected;
    };
    // All cases share one CGContext, so the second also shows that nothing accumulates: the first
    // leaves its alpha at 0.5, yet 0.5 * 0.5 must give 0.25 and not 0.125. In the third, an alpha
    // of 1 keeps the event's 0.25 instead of making the drawing opaque.
    for (Case c : {Case{1, 0.5f, 0.5f}, Case{0.5f, 0.5f, 0.25f}, Case{0.25f, 1, 0.25f}})
    {
        fDC.SetDrawEventContextInfo(fCanvas.Context(), c.eventAlpha);
        fDC.SetAlpha(c.alpha);
        EXPECT_FLOAT_EQ(CGCairoContextGetAlpha(fCanvas.Context()), c.expected);
    }
}

TEST_F(BoundContext, RectanglesWithNegativeExtentsAreStandardised)
{
    fDC.FillRect(Rect{10, 10, -4, 6}, kRed); // x 6..10, y 10..16
    // Columns 6 and 9 are the first and last inside the standardised rectangle. Columns 10 and 5,
    // checked next, lie just outside, so a shift by one pixel either way is caught.
    EXPECT_TRUE(Near(fCanvas.At(6, 12), 255, 0, 0));
    EXPECT_TRUE(Near(fCanvas.At(9, 15), 255, 0, 0));
    EXPECT_TRUE(Near(fCanvas.At(10, 12), 255, 255, 255));
    EXPECT_TRUE(Near(fCanvas.At(5, 12), 255, 255, 255));

    Path path;
    path.AddRect(Rect{40, 40, -10, -10}); // 30..40
    fDC.FillPath(path, kBlue);
    EXPECT_TRUE(Near(fCanvas.At(35, 35), 0, 0, 255));
    EXPECT_TRUE(Near(fCanvas.At(45, 45), 255, 255, 255));

    // A clip rectangle with a negative height: only y 20..30 of the fill lands.
    fDC.SaveGState();
    fDC.Clip(Rect{0, 30, 60, -10});
    fDC.FillRect(Rect{0, 0, 60, 60}, kBlue);
    fDC.RestoreGState();
    // All three samples lie inside the 60 x 60 fill, so only the clip can keep rows 35 and 15
    // white. Row 35 also shows that the height ran upwards from y 30.
    EXPECT_TRUE(Near(fCanvas.At(20, 25), 0, 0, 255));
    EXPECT_TRUE(Near(fCanvas.At(20, 35), 255, 255, 255));
    EXPECT_TRUE(Near(fCanvas.At(20, 15), 255, 255, 255));
}

TEST_F(BoundContext, ArcDirectionFollowsTheAngleOrder)
{
    // Both arcs cover the lower half circle (y down); the direction decides where the arc ends,
    // and so where a following line starts: at the end angle's point.
    struct Case
    {
        float start, end;
        int lineStartX; // the arc's end point: x 10 for pi, x 50 for 0
    };
    // With y down, angle 0 is at (50, 30), pi/2 at (30, 50) and pi at (10, 30). Both cases must
    // pass through pi/2, so the arc runs by rising angle when start < end and by falling angle
    // otherwise.
    for (Case c : {Case{0, 3.14159f, 10}, Case{3.14159f, 0, 50}})
    {
        Canvas canvas(60, 60);
        fDC.SetDrawEventContextInfo(canvas.Context(), 1);
        Path path;
        path.AddArc(20, Point{30, 30}, c.start, c.end);
        path.AddLine(30, 58);
        fDC.StrokePath(path, 3, kRed, DrawingContext::kAntiAliasDefault);
        EXPECT_TRUE(Near(canvas.At(30, 50), 255, 0, 0)) << c.start;     // the arc's bottom
        EXPECT_TRUE(Near(canvas.At(30, 10), 255, 255, 255)) << c.start; // nothing above
        // For an end point at x 10, the line from (10, 30) to (30, 58) has its middle at (20, 44),
        // and the mirrored column is 40. Both samples are about 17 to 18 from the centre, while
        // the arc's stroke begins at 18.5, so only the line can colour them.
        int midX = (c.lineStartX + 30) / 2;                             // the line's middle
        int otherX = 60 - midX;
        EXPECT_TRUE(Near(canvas.At(midX, 44), 255, 0, 0)) << c.start;
        EXPECT_TRUE(Near(canvas.At(otherX, 44), 255, 255, 255)) << c.start;
    }
}

TEST_F(BoundContext, StrokeAndPathClip)
{
    Path line;
    line.CreateSubpath(5, 50);
    line.AddLine(55, 50);
    // A width of 4 centred on y 50 covers 48 to 52, so row 50 is blue and row 44 is untouched.
    fDC.StrokePath(line, 4, kBlue, DrawingContext::kAntiAliasOff);
    EXPECT_TRUE(Near(fCanvas.At(30, 50), 0, 0, 255));
    EXPECT_TRUE(Near(fCanvas.At(30, 44), 255, 255, 255));

    Path triangle;
    triangle.CreateSubpath(0, 0);
    triangle.AddLine(40, 0);
    triangle.AddLine(0, 40);
    triangle.CloseSubpath();
    {
        // The guard saves the state here and restores it at the closing brace, which also removes
        // the clip set inside the block.
        DrawingContext::WithSavedState saved(fDC);
        fDC.Clip(triangle);
        fDC.FillRect(Rect{0, 0, 60, 40}, kRed);
    }
    EXPECT_TRUE(Near(fCanvas.At(5, 5), 255, 0, 0));
    // This point is inside the filled rectangle but beyond the triangle's slanted edge x + y = 40,
    // so it stays white only because of the clip.
    EXPECT_TRUE(Near(fCanvas.At(35, 35), 255, 255, 255));
    // The clip ended with the guard.
    fDC.FillRect(Rect{50, 0, 10, 10}, kRed);
    // Here x + y is 60, outside the triangle, so a clip that outlived the block would have left
    // this pixel white.
    EXPECT_TRUE(Near(fCanvas.At(55, 5), 255, 0, 0));
}

TEST_F(BoundContext, EmptyOrDegenerateStringsDrawNothing)
{
    UString const text("Mixer", UString::kUTF8Encoding);
    // The first rectangle is usable and goes with the empty string; the others go with real text.
    // Unlike FillRect and Clip, DrawString does not standardise a negative width or height but
    // draws nothing.
    Rect const rects[] = {{0, 0, 60, 30}, {0, 0, 0, 30}, {0, 0, 60, -30}, {0, 0, -60, 30}};
    fDC.DrawString(UString(), rects[0], kTextAlignLeft);
    for (size_t i = 1; i < std::size(rects); ++i)
    {
        EXPECT_NO_THROW(fDC.DrawString(text, rects[i], kTextAlignLeft));
    }
    EXPECT_EQ(fCanvas.DarkPixels(0, 0, 60, 60), 0);
}

TEST_F(BoundContext, StringsAreAlignedAndCentredByAscent)
{
    // DejaVu Sans: the one family every machine of the project has.
    struct Case
    {
        TextAlignment alignment;
        bool left, middle, right; // which thirds get ink
    };
    // The default alignment is expected to act as left. Six narrow letters at size 12 fit well
    // within one third of the 200-pixel width, so each alignment puts ink in exactly one third.
    for (Case c : {Case{kTextAlignLeft, true, false, false}, Case{kTextAlignDefault, true, false, false},
                   Case{kTextAlignRight, false, false, true}, Case{kTextAlignCenter, false, true, false}})
    {
        Canvas canvas(200, 40);
        DrawingContext dc;
        dc.SetDrawEventContextInfo(canvas.Context(), 1);
        dc.SetupFont(kFontRegular, 12, RGBAColor{0, 0, 0, 1});
        dc.DrawString(UString("IIIIII", UString::kUTF8Encoding), Rect{0, 0, 200, 40}, c.alignment);
        EXPECT_EQ(canvas.DarkPixels(0, 0, 70, 40) > 0, c.left) << c.alignment;
        EXPECT_EQ(canvas.DarkPixels(70, 0, 130, 40) > 0, c.middle) << c.alignment;
        EXPECT_EQ(canvas.DarkPixels(130, 0, 200, 40) > 0, c.right) << c.alignment;
        // Vertically centred: ink in the middle band, none at the top and bottom edges.
        EXPECT_EQ(canvas.DarkPixels(0, 0, 200, 8), 0);
        // The rectangle's middle is at y 20: rows 14 to 25 must have ink, while the outer 8 rows
        // on each side must have none.
        EXPECT_EQ(canvas.DarkPixels(0, 32, 200, 40), 0);
        EXPECT_GT(canvas.DarkPixels(0, 14, 200, 26), 0);
        dc.SetDrawEventContextInfo(nullptr, 1);
    }
}

TEST_F(BoundContext, TextLayoutIsDrawnWithItsTopLeftAtThePoint)
{
    std::unique_ptr<TextLayout> layout = TextLayout::Create();
    layout->SetText(UString("HHHH", UString::kUTF8Encoding));
    layout->SetFont(kFontRegular, 20);
    fDC.DrawTextLayout(layout.get(), Point{20, 20});
    float bottom = 20 + layout->LineHeight();
    // The ranges stop before row and column 19, which leaves one pixel beside the layout's corner
    // for soft glyph edges.
    EXPECT_EQ(fCanvas.DarkPixels(0, 0, 60, 19), 0);
    EXPECT_EQ(fCanvas.DarkPixels(0, 0, 19, 60), 0);
    EXPECT_GT(fCanvas.DarkPixels(20, 20, 60, int(bottom)), 0);
    // With a context bound, a null layout is ignored; the same call throws -603 when unbound.
    EXPECT_NO_THROW(fDC.DrawTextLayout(nullptr, Point{0, 0}));
}

TEST_F(BoundContext, SavedStateRestoresFontColourAndGraphicsState)
{
    UString const text("Gain", UString::kUTF8Encoding);
    fDC.SetupFont(kFontRegular, 10, kRed);
    float narrow = fDC.StringWidth(text);
    // Sets green directly on the CGContext, past the DrawingContext, so that the later check shows
    // the graphics state coming back as well as the font.
    CGContextSetRGBFillColor(fCanvas.Context(), 0, 1, 0, 1);
    {
        DrawingContext::WithSavedState saved(fDC);
        fDC.SetupFont(kFontRegular, 30, kBlue);
        // The size is three times as large, but the bound is only twice the width, since text
        // width need not scale exactly with font size.
        EXPECT_GT(fDC.StringWidth(text), 2 * narrow);
        fDC.FillRect(Rect{0, 0, 1, 1}, kBlue);
    }
    EXPECT_FLOAT_EQ(fDC.StringWidth(text), narrow);
    CGFloat fill[4];
    CGCairoContextGetFillColor(fCanvas.Context(), fill);
    EXPECT_EQ(fill[1], 1.0);

    // The restored colour is the one drawn with: red text.
    Canvas canvas(100, 30);
    fDC.SetDrawEventContextInfo(canvas.Context(), 1);
    fDC.DrawString(UString("MMMM", UString::kUTF8Encoding), Rect{0, 0, 100, 30}, kTextAlignLeft);
    // The thresholds count only nearly solid pixels: the pinkish edge pixels of red glyphs on
    // white fall out of the red count, and white has too much red to count as blue. A blue pixel
    // would mean that the colour set inside the guard survived.
    int red = 0, blue = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x)
        {
            UITest::Pixel p = canvas.At(x, y);
            red += p.r > 200 && p.g < 60 && p.b < 60;
            blue += p.b > 200 && p.r < 60;
        }
    EXPECT_GT(red, 10);
    EXPECT_EQ(blue, 0);
}

// The style is kept by a saved state only once it is about to change: nested states, with the size
// changed at different depths (or measured, which lays out with the style), each give back the size
// it had when they were saved; a restore with nothing saved changes nothing.
TEST_F(BoundContext, NestedSavedStatesGiveBackTheSizeOfTheirSave)
{
    UString const text("Gain", UString::kUTF8Encoding);
    struct Case
    {
        const char* name;
        const char* steps; // s save, r restore, digit: the font at 10 times that size, m measure
        int expected;      // the size after the steps, in tens
    };
    // The expected size is the one in force at the matching save. In "s2s3r", size 20 is set in
    // the outer state and 30 in the inner, and one restore gives 20. In "ssr3r", the inner state
    // goes unused, and the outer one must still give back 10 after the change to 30.
    const Case cases[] = {
        {"changed in one state", "s3r", 1},
        {"changed in the inner of two", "ss3rr", 1},
        {"changed in the inner, checked between", "ss3r", 1},
        {"changed in both", "s2s3r", 2},
        {"changed in both, both given back", "s2s3rr", 1},
        {"changed after an inner state went", "ssr3r", 1},
        {"changed before the inner state", "s3sr", 3},
        {"changed outside any state", "sr3", 3},
        {"a restore with nothing saved", "r3r", 3},
        {"measured in a state, then changed", "sms3rmr", 1},
        {"changed, measured and restored in turn", "s2ms3mrs4rr", 1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        DrawingContext dc;
        dc.SetDrawEventContextInfo(fCanvas.Context(), 1);
        dc.SetupFont(kFontRegular, 10, kRed);
        // Never bound, since measuring works without a context. Equal widths of the same text
        // stand for equal font sizes.
        DrawingContext reference;
        int depth = 0;
        for (char const* p = c.steps; *p != '\0'; ++p)
        {
            if (*p == 's')
            {
                dc.SaveGState();
                ++depth;
            }
            else if (*p == 'r')
            {
                dc.RestoreGState();
                // Stays at 0 for a restore with nothing saved, as in "r3r", so depth counts only
                // the states still open.
                depth = depth > 0 ? depth - 1 : 0;
            }
            else if (*p == 'm')
                dc.StringWidth(text);
            else
                dc.SetupFont(kFontRegular, 10 * static_cast<unsigned long>(*p - '0'), kRed);
        }
        reference.SetupFont(kFontRegular, 10 * static_cast<unsigned long>(c.expected), kRed);
        EXPECT_FLOAT_EQ(dc.StringWidth(text), reference.StringWidth(text));
        // Every case draws on the same CGContext, so states left open by strings such as "ss3r"
        // are closed here and do not carry over into the next case.
        for (; depth > 0; --depth)
            dc.RestoreGState();
        dc.SetDrawEventContextInfo(nullptr, 1);
    }
}

// A string drawn again in the same context: every change of text, font, size, colour, alignment or
// width shows at once, and going back to an earlier string, also after more strings than the context
// keeps laid out, gives the pixels of a fresh context.
TEST(DrawingContextStrings, RedrawnStringsMatchAFreshContext)
{
    struct Case
    {
        char const* text;
        FontID font;
        unsigned long size;
        RGBAColor colour;
        TextAlignment alignment;
        float width;
    };
    RGBAColor const black{0, 0, 0, 1};
    // Each entry up to the seventh changes one thing from the entry before: text, font, size,
    // colour, alignment, then width. The width changes while the text is right-aligned, because
    // there it moves the ink. The last entry repeats the first, to test going back to an earlier
    // string.
    Case const cases[] = {
        {.text = "Pan L",
         .font = kFontRegular,
         .size = 11,
         .colour = black,
         .alignment = kTextAlignLeft,
         .width = 80},
        {.text = "Pan R",
         .font = kFontRegular,
         .size = 11,
         .colour = black,
         .alignment = kTextAlignLeft,
         .width = 80},
        {.text = "Pan R",
         .font = kFontBold,
         .size = 11,
         .colour = black,
         .alignment = kTextAlignLeft,
         .width = 80},
        {.text = "Pan R",
         .font = kFontBold,
         .size = 13,
         .colour = black,
         .alignment = kTextAlignLeft,
         .width = 80},
        {.text = "Pan R",
         .font = kFontBold,
         .size = 13,
         .colour = kRed,
         .alignment = kTextAlignLeft,
         .width = 80},
        {.text = "Pan R",
         .font = kFontBold,
         .size = 13,
         .colour = kRed,
         .alignment = kTextAlignRight,
         .width = 80},
        {.text = "Pan R",
         .font = kFontBold,
         .size = 13,
         .colour = kRed,
         .alignment = kTextAlignRight,
         .width = 60},
        {.text = "Pan L",
         .font = kFontRegular,
         .size = 11,
         .colour = black,
         .alignment = kTextAlignLeft,
         .width = 80},
    };
    // Each call gets a blank canvas, but dc is the caller's, so whatever the context remembers
    // between strings is carried along. It is unbound before the canvas goes out of scope.
    auto draw = [](DrawingContext& dc, Case const& c)
    {
        Canvas canvas(80, 24);
        dc.SetDrawEventContextInfo(canvas.Context(), 1);
        dc.SetupFont(c.font, c.size, c.colour);
        dc.DrawString(UString(c.text, UString::kUTF8Encoding), Rect{0, 0, c.width, 24}, c.alignment);
        dc.SetDrawEventContextInfo(nullptr, 1);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 80; ++x)
            {
                UITest::Pixel p = canvas.At(x, y);
                pixels.push_back(uint32_t(p.r << 24 | p.g << 16 | p.b << 8 | p.a));
            }
        return pixels;
    };
    // The reference pixels: each case is drawn by a context that has drawn nothing before.
    std::vector<std::vector<uint32_t>> fresh;
    for (Case const& c : cases)
    {
        DrawingContext dc;
        fresh.push_back(draw(dc, c));
    }
    // If a change left the pixels the same, the comparison below could not notice a stale layout.
    // The loop stops before the last case, which is a return to the first and not a single change.
    for (size_t i = 1; i + 1 < std::size(cases); ++i)
        ASSERT_NE(fresh[i], fresh[i - 1]) << "case " << i << " looks like the one before";

    DrawingContext dc;
    // Round 0 draws the strings for the first time, round 1 repeats them, and round 2 repeats them
    // after the 600 other strings. The pixels must match the fresh ones each time.
    for (int round = 0; round < 3; ++round)
    {
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(draw(dc, cases[i]), fresh[i]) << "case " << i << ", round " << round;
        // Before the last round, more different strings than are kept laid out.
        if (round == 1)
            for (int n = 0; n < 600; ++n)
                draw(dc, Case{.text = std::to_string(n).c_str(),
                              .font = kFontRegular,
                              .size = 11,
                              .colour = black,
                              .alignment = kTextAlignLeft,
                              .width = 80});
    }
}

TEST(Path, CopiesAreIndependent)
{
    Path a;
    EXPECT_TRUE(a.IsEmpty());
    a.CreateSubpath(1, 2);
    a.AddLine(3, 4);
    // One copy is constructed and the other assigned over an existing path, so both ways of
    // copying are covered.
    Path b(a);
    Path c;
    c = a;
    // Assigning a path to itself must keep its contents, which the IsEmpty check on a confirms.
    a = a;
    EXPECT_FALSE(a.IsEmpty());
    EXPECT_FALSE(b.IsEmpty());
    EXPECT_FALSE(c.IsEmpty());
    Path empty;
    // Emptying b must leave a and c alone, although all three held the same path.
    b = empty;
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_FALSE(a.IsEmpty());
    EXPECT_FALSE(c.IsEmpty());
}

} // namespace
