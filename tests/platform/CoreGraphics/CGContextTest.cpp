// Drawing checked pixel by pixel on cairo image surfaces (origin top left, y down).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CGTestImage.h"
#include "CoreGraphics/CGCairo.h"
#include "CoreGraphics/CoreGraphics.h"

namespace
{

// The channels of one pixel as stored, 0 to 255, the colours already multiplied by alpha as cairo
// keeps them in ARGB32.
struct Pixel
{
    int r, g, b, a;
};

// Gives a test a fresh 100 x 100 surface painted white and a context on it, and reads pixels back
// from the surface's memory. The tests draw through fContext and then ask At, IsWhite or IsColour
// about single pixels, with x to the right and y down from the top left.
class Canvas : public ::testing::Test
{
protected:
    // A new ARGB32 surface is transparent black, so it is painted white first; otherwise an
    // untouched pixel could not be told from a black one by its colours. The fill colour is then
    // left at opaque black, which a test that sets no colour draws with.
    void SetUp() override
    {
        fSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
        fContext = CGCairoContextCreateForSurface(fSurface);
        ASSERT_NE(fContext, nullptr);
        CGContextSetRGBFillColor(fContext, 1, 1, 1, 1);
        CGContextFillRect(fContext, CGRectMake(0, 0, 100, 100));
        CGContextSetRGBFillColor(fContext, 0, 0, 0, 1);
    }
    void TearDown() override
    {
        // The context goes before the surface it draws on; the surface reference destroyed next is
        // the fixture's own.
        CGContextRelease(fContext);
        cairo_surface_destroy(fSurface);
    }

    // Reads one pixel. The flush makes cairo finish what it still holds back before the memory is
    // read. Rows are found by the stride, which may be longer than 100 pixels. A pixel is a 32-bit
    // number with alpha in the top byte, then red, green and blue, so shifting works the same on
    // either byte order. The coordinates are not checked against the size.
    Pixel At(int x, int y)
    {
        cairo_surface_flush(fSurface);
        const unsigned char* row =
            cairo_image_surface_get_data(fSurface) + y * cairo_image_surface_get_stride(fSurface);
        uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF), int(p >> 24)};
    }
    // Exact, unlike IsColour, so even a pixel touched faintly at an antialiased edge counts as not
    // white. Alpha is not looked at.
    bool IsWhite(int x, int y)
    {
        Pixel p = At(x, y);
        return p.r == 255 && p.g == 255 && p.b == 255;
    }
    // Compares the three colours and leaves alpha out. The tolerance allows for rounding in
    // blending: half black over white is 127.5, which may be stored as 127 or 128.
    bool IsColour(int x, int y, int r, int g, int b, int tolerance = 2)
    {
        Pixel p = At(x, y);
        return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
               std::abs(p.b - b) <= tolerance;
    }

    cairo_surface_t* fSurface = nullptr;
    CGContextRef fContext = nullptr;
};

// Checks two things about FillRect: a rectangle of negative size covers the same pixels as its
// upright form, and a path the caller is building is neither used nor lost.
TEST_F(Canvas, FillRectStandardisesAndLeavesThePathAlone)
{
    CGContextSetRGBFillColor(fContext, 1, 0, 0, 1);
    CGContextFillRect(fContext, CGRectMake(10, 10, -4, 6)); // x 6..10, y 10..16
    EXPECT_TRUE(IsColour(6, 12, 255, 0, 0));
    EXPECT_TRUE(IsColour(9, 15, 255, 0, 0));
    // The far edges do not belong to the rectangle: it ends at x 10 and y 16, so columns 6 to 9
    // and rows 10 to 15 are red, and column 10 and row 16 stay white.
    EXPECT_TRUE(IsWhite(10, 12));
    EXPECT_TRUE(IsWhite(5, 12));
    EXPECT_TRUE(IsWhite(7, 16));
    EXPECT_TRUE(CGContextIsPathEmpty(fContext));

    // A path built before FillRect is still there afterwards.
    CGContextAddRect(fContext, CGRectMake(50, 50, 10, 10));
    CGContextSetRGBFillColor(fContext, 0, 0, 1, 1);
    // Blue goes down while the path added above is still waiting. If FillRect put its rectangle
    // into the same path, the green fill below would also turn (82, 82) green.
    CGContextFillRect(fContext, CGRectMake(80, 80, 5, 5));
    EXPECT_FALSE(CGContextIsPathEmpty(fContext));
    CGContextSetRGBFillColor(fContext, 0, 1, 0, 1);
    // Unlike FillRect, FillPath uses the current path up, so the context has an empty path
    // afterwards.
    CGContextFillPath(fContext);
    EXPECT_TRUE(CGContextIsPathEmpty(fContext));
    EXPECT_TRUE(IsColour(55, 55, 0, 255, 0));
    EXPECT_TRUE(IsColour(82, 82, 0, 0, 255));
}

TEST_F(Canvas, StrokeUsesWidthAndStrokeColour)
{
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 10, 50);
    CGPathAddLineToPoint(path, nullptr, 90, 50);
    CGContextSetLineWidth(fContext, 6);
    CGContextSetRGBStrokeColor(fContext, 0, 0, 1, 1);
    CGContextAddPath(fContext, path);
    CGContextStrokePath(fContext);
    CGPathRelease(path);
    EXPECT_TRUE(IsColour(50, 48, 0, 0, 255));
    EXPECT_TRUE(IsColour(50, 52, 0, 0, 255));
    EXPECT_TRUE(IsWhite(50, 54));
    EXPECT_TRUE(IsWhite(5, 50));  // butt caps: nothing before the start
    EXPECT_TRUE(IsWhite(92, 50)); // nor after the end
}

// Successive clips narrow each other. The rectangle lets x 0 to 50 through and the path x 20 to 80
// and y 40 to 100, which leaves x 20 to 50 and y 40 to 100 to be filled. The pixels tested lie
// inside both, outside the first, and twice outside the second.
TEST_F(Canvas, ClipToRectAndToPathIntersect)
{
    CGContextClipToRect(fContext, CGRectMake(0, 0, 50, 100));
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathAddRect(path, nullptr, CGRectMake(20, 100, 60, -60)); // standardised: y 40..100
    CGContextAddPath(fContext, path);
    // Clip uses up the current path as well as narrowing the clip, so the fill below starts from
    // no path.
    CGContextClip(fContext);
    CGPathRelease(path);
    CGContextFillRect(fContext, CGRectMake(0, 0, 100, 100));
    EXPECT_TRUE(IsColour(30, 60, 0, 0, 0));
    EXPECT_TRUE(IsWhite(60, 60)); // outside the rectangle clip
    EXPECT_TRUE(IsWhite(30, 30)); // outside the path clip
    EXPECT_TRUE(IsWhite(10, 60));
}

// The context's alpha multiplies the colour's alpha, and pictures are faded by it in the same way.
TEST_F(Canvas, AlphaMultipliesEverythingDrawn)
{
    struct Case
    {
        double contextAlpha, colourAlpha;
        int expectedGrey;
    };
    // Black over white leaves 255 x (1 - context alpha x colour alpha): 0.5 x 0.5 is 0.25, which
    // leaves 191. Setting the alpha replaces the one before, as the last row shows after a row
    // with 0, and a value above 1 counts as 1. The squares lie side by side, so each is blended
    // with untouched white.
    const Case cases[] = {{1, 1, 0}, {0.5, 1, 128}, {0.5, 0.5, 191}, {0, 1, 255}, {2.0, 1, 0}};
    int x = 0;
    for (const Case& c : cases)
    {
        CGContextSetAlpha(fContext, c.contextAlpha);
        CGContextSetRGBFillColor(fContext, 0, 0, 0, c.colourAlpha);
        CGContextFillRect(fContext, CGRectMake(x, 0, 10, 10));
        EXPECT_TRUE(IsColour(x + 5, 5, c.expectedGrey, c.expectedGrey, c.expectedGrey))
            << "alpha " << c.contextAlpha << " x " << c.colourAlpha << " gave " << At(x + 5, 5).r;
        x += 10;
    }
    // Images too.
    CGImageRef image = RedOverBlueImage(8, 4, 1);
    // The picture's first row is red, and at half strength over white it gives 255, 128, 128.
    CGContextSetAlpha(fContext, 0.5);
    CGCairoContextDrawImageTopDown(fContext, CGRectMake(60, 60, 8, 4), image);
    CGImageRelease(image);
    EXPECT_TRUE(IsColour(61, 60, 255, 128, 128));
}

// Two nested saves with changes in each. The inner restore must bring back what the outer level
// had set, and the outer one what held before both.
TEST_F(Canvas, SavedStateRestoresAlphaClipColoursAndTransform)
{
    CGContextSetRGBFillColor(fContext, 0, 0, 1, 1);
    CGContextSaveGState(fContext);
    CGContextSetAlpha(fContext, 0.25);
    CGContextClipToRect(fContext, CGRectMake(0, 0, 10, 10));
    CGContextSetRGBFillColor(fContext, 1, 0, 0, 1);
    CGContextTranslateCTM(fContext, 50, 50);
    CGContextSaveGState(fContext);
    CGContextSetAlpha(fContext, 1);
    CGContextRestoreGState(fContext);
    // The alpha of 1 set under the inner save is gone, and the 0.25 of the outer level is back,
    // not the 1 the context began with.
    EXPECT_DOUBLE_EQ(CGCairoContextGetAlpha(fContext), 0.25);
    CGContextRestoreGState(fContext);
    CGContextRestoreGState(fContext); // unmatched: nothing happens

    EXPECT_DOUBLE_EQ(CGCairoContextGetAlpha(fContext), 1.0);
    // This square tells the leftovers apart. A clip still in force would hide it, since it lies
    // outside 0 to 10; a translation still in force would move it to 70 to 80, where (75, 75) is
    // looked at; a colour left over would make it red.
    CGContextFillRect(fContext, CGRectMake(20, 20, 10, 10));
    EXPECT_TRUE(IsColour(25, 25, 0, 0, 255)); // no clip, no translation, opaque blue
    EXPECT_TRUE(IsWhite(75, 75));
}

// A context made on somebody else's cairo context must undo its open saves when it goes, or the
// owner would be left with a moved transform and with saves on cairo's stack that nobody restores.
TEST(CGCairoContext, ReleaseGivesBackSavedStatesOfTheOwnersCairoContext)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(surface);
    CGContextRef c = CGCairoContextCreate(cr);
    // Making the context sets the line width to 1, where cairo's own default is 2. The same 1 is
    // expected again after the release, not the 7 set under the saves.
    EXPECT_EQ(cairo_get_line_width(cr), 1.0);
    CGContextSaveGState(c);
    CGContextSaveGState(c);
    CGContextSetLineWidth(c, 7);
    CGContextTranslateCTM(c, 3, 3);
    // Both saves are still open here. The release has to restore twice to reach the state without
    // the translation.
    CGContextRelease(c);
    EXPECT_EQ(cairo_get_line_width(cr), 1.0);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    EXPECT_EQ(m.x0, 0.0);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Saved states give back the transform, the clip and the line, whichever of them changed under
// which of the nested saves, also when only drawing happened under a save or when the cairo context
// was used directly; the cairo context's owner finds its own state as it was.
TEST(CGCairoContext, NestedSavesGiveBackWhatChangedUnderThem)
{
    using Step = std::function<void(CGContextRef)>;
    // The steps are plain callables taking the context, so the table below can list sequences of
    // them. The two C functions fit as they are.
    Step save = CGContextSaveGState, restore = CGContextRestoreGState;
    Step draw = [](CGContextRef c) { CGContextFillRect(c, CGRectMake(1, 1, 2, 2)); };
    Step move = [](CGContextRef c) { CGContextTranslateCTM(c, 7, 9); };
    Step clip = [](CGContextRef c) { CGContextClipToRect(c, CGRectMake(0, 0, 5, 5)); };
    // Changes width and cap and also strokes with them, so that the new line settings are really
    // used for drawing under the save and not just recorded.
    Step widen = [](CGContextRef c)
    {
        CGContextSetLineWidth(c, 9);
        CGContextSetLineCap(c, kCGLineCapRound);
        CGContextMoveToPoint(c, 2, 2);
        CGContextAddLineToPoint(c, 8, 2);
        CGContextStrokePath(c);
    };
    // Changes cairo's transform without going through a CG call, so the context cannot have noted
    // the change itself; a restore must undo it all the same.
    Step direct = [](CGContextRef c) { cairo_scale(CGCairoContextGetCairo(c), 2, 3); };
    // One sequence of steps run on a fresh context. When leftSaved is set the sequence has more
    // saves than restores, so the context's own state is not looked at and just the owner's is.
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        bool leftSaved = false; // states still saved when the context goes
    };
    // What matters in these sequences is under which save a change comes. A context may put off
    // saving cairo's state until something changes, and then a change under the inner save, under
    // the outer one, or under both needs different work at the restores. Drawing without any
    // change and use of cairo directly are mixed in for the same reason.
    for (const Case& k : {
             Case{.name = "moved under the inner save", .steps = {save, draw, save, move, restore, restore}},
             Case{.name = "clipped under the outer save after drawing",
             .steps = {save, draw, save, draw, restore, clip, draw, restore}},
             Case{.name = "moved under both", .steps = {save, move, save, draw, move, restore, restore}},
             Case{.name = "line changed and stroked", .steps = {save, widen, restore}},
             Case{.name = "moved, then clipped under one save", .steps = {save, move, clip, draw, restore}},
             Case{.name = "moved, then cairo used directly", .steps = {save, move, direct, restore}},
             Case{.name = "moved under the outer save, clipped under the inner",
             .steps = {save, move, save, clip, move, restore, restore}},
             Case{.name = "moved and clipped, left saved",
             .steps = {save, move, save, move, clip},
             .leftSaved = true},
             Case{.name = "cairo used directly", .steps = {save, draw, save, direct, draw, restore, restore}},
             Case{.name = "left saved",
             .steps = {save, draw, save, move, clip, save, widen},
             .leftSaved = true},
         })
    {
        SCOPED_TRACE(k.name);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
        cairo_t* cr = cairo_create(surface);
        CGContextRef c = CGCairoContextCreate(cr);
        // Set before the first save, so this width of 2 is what the restores have to bring back;
        // the stroke further down measures it.
        CGContextSetLineWidth(c, 2);
        for (const Step& step : k.steps)
            step(c);
        // With the saves balanced the context must be back at its beginning: the identity
        // transform, a clip of the whole 20 x 20 surface and the line set above. With states left
        // open these would still be the changed ones.
        if (!k.leftSaved)
        {
            CGAffineTransform m = CGContextGetCTM(c);
            EXPECT_EQ(std::vector<CGFloat>({1, 0, 0, 1, 0, 0}),
                      std::vector<CGFloat>({m.a, m.b, m.c, m.d, m.tx, m.ty}));
            CGRect box = CGContextGetClipBoundingBox(c);
            EXPECT_EQ(std::vector<CGFloat>({0, 0, 20, 20}),
                      std::vector<CGFloat>({box.origin.x, box.origin.y, box.size.width, box.size.height}));
            // The line set before the saves: 2 wide with butt ends, over rows 14 and 15 of x 4..16.
            cairo_surface_flush(surface);
            // The steps may have drawn where the line is about to go, so the pixels are wiped to
            // transparent through the memory itself. Cairo has to be flushed before such a write
            // and told of it with mark_dirty afterwards, or it could go on working from what it
            // knew.
            memset(cairo_image_surface_get_data(surface), 0,
                   size_t(cairo_image_surface_get_stride(surface)) * 20);
            cairo_surface_mark_dirty(surface);
            // A line at y 15 that is 2 wide covers y 14 to 16, so exactly rows 14 and 15 in full.
            // The width 9 of the widen step would reach rows 13 and 16 too, and its round cap
            // would colour pixels left of x 4, which is why (3, 15) is tested.
            CGContextMoveToPoint(c, 4, 15);
            CGContextAddLineToPoint(c, 16, 15);
            CGContextStrokePath(c);
            cairo_surface_flush(surface);
            // The alpha alone, read straight from the surface. The caller flushes first, since
            // this does not.
            auto alphaAt = [&](int x, int y)
            {
                const unsigned char* row =
                    cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
                return reinterpret_cast<const uint32_t*>(row)[x] >> 24;
            };
            EXPECT_EQ(255u, alphaAt(10, 14));
            EXPECT_EQ(255u, alphaAt(10, 15));
            EXPECT_EQ(0u, alphaAt(10, 13));
            EXPECT_EQ(0u, alphaAt(10, 16));
            EXPECT_EQ(0u, alphaAt(3, 15));
        }
        // With states left saved, it is this release that has to unwind them; the checks below
        // then read the owner's cairo context, which outlives the CG one.
        CGContextRelease(c);
        // The owner's state: its transform, clip and line as before.
        cairo_matrix_t owner;
        cairo_get_matrix(cr, &owner);
        EXPECT_EQ(std::vector<double>({1, 0, 0, 1, 0, 0}),
                  std::vector<double>({owner.xx, owner.yx, owner.xy, owner.yy, owner.x0, owner.y0}));
        double x1, y1, x2, y2;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        EXPECT_EQ(std::vector<double>({0, 0, 20, 20}), std::vector<double>({x1, y1, x2, y2}));
        // The width 2 was set through the context after it was made, so it goes with the context,
        // and the 1 from its making remains.
        EXPECT_EQ(1.0, cairo_get_line_width(cr)); // as a new context left it
        EXPECT_EQ(CAIRO_LINE_CAP_BUTT, cairo_get_line_cap(cr));
        EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_status(cr));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

// Saves stacked with no change between them, then a change under the innermost: every restore gives
// back the transform its own save saw, also when a change comes between restores.
TEST(CGCairoContext, StackedSavesEachGiveBackTheirOwnTransform)
{
    // The x translation by level: 0 at the first save, 1 at the next three. The change to 11 is
    // made under the fourth save alone.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
    cairo_t* cr = cairo_create(surface);
    CGContextRef c = CGCairoContextCreate(cr);
    // Reads the transform afresh at each call, so the expected numbers below follow the calls one
    // by one.
    auto tx = [&] { return CGContextGetCTM(c).tx; };
    CGContextSaveGState(c);
    CGContextTranslateCTM(c, 1, 0);
    CGContextSaveGState(c);
    // Nothing changes between these saves. An implementation may keep them as one with a count,
    // but each must still need a restore of its own.
    CGContextSaveGState(c);
    CGContextSaveGState(c);
    CGContextTranslateCTM(c, 10, 0);
    EXPECT_EQ(11, tx());
    CGContextRestoreGState(c);
    EXPECT_EQ(1, tx());
    // A change between two restores belongs to the third save, whose own value is 1. The next
    // restore must therefore take 101 back to 1, and the one after it must find 1 again.
    CGContextTranslateCTM(c, 100, 0);
    EXPECT_EQ(101, tx());
    CGContextRestoreGState(c);
    EXPECT_EQ(1, tx());
    CGContextRestoreGState(c);
    EXPECT_EQ(1, tx());
    // The last restore belongs to the save made before the first translation, so the shift by 1
    // goes as well.
    CGContextRestoreGState(c);
    EXPECT_EQ(0, tx());
    CGContextRelease(c);
    EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_status(cr));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// A drawing between Begin and End leaves the cairo context as Begin left it: transform and clip
// changed without a saved state, cairo used directly, states left saved; a restore without a save
// changes nothing.
TEST(CGCairoContext, EndGivesBackWhatTheDrawingChanged)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
    cairo_t* cr = cairo_create(surface);
    CGContextRef c = CGCairoContextCreate(cr);
    // Two drawings through one context: the first changes the state without a save, the second
    // also leaves a save open at the end. The second round shows besides that the context can
    // begin again after an end.
    for (int drawing = 0; drawing < 2; ++drawing)
    {
        SCOPED_TRACE("drawing " + std::to_string(drawing));
        cairo_translate(cr, 2, 3); // the owner's own state, kept
        // From here to EndDrawing the state of the cairo context is on loan. The translation by
        // (2, 3) made just before belongs to what must come back.
        CGCairoContextBeginDrawing(c);
        CGContextSetRGBFillColor(c, 1, 0, 0, 1);
        // The drawing has saved nothing, so this restore must not reach back beyond BeginDrawing.
        // The red component still being 1 shows that the colour set inside the drawing was left
        // alone.
        CGContextRestoreGState(c); // unmatched
        CGFloat fill[4];
        CGCairoContextGetFillColor(c, fill);
        EXPECT_EQ(1.0, fill[0]);
        CGContextTranslateCTM(c, 5, 5);
        CGContextClipToRect(c, CGRectMake(0, 0, 4, 4));
        // Changed on the cairo context itself, so the end has to bring back settings that no CG
        // call has touched, and not just transform and clip.
        cairo_set_operator(CGCairoContextGetCairo(c), CAIRO_OPERATOR_XOR);
        if (drawing == 1)
        {
            CGContextSaveGState(c);
            CGContextScaleCTM(c, 2, 2);
        }
        CGCairoContextEndDrawing(c);
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        EXPECT_EQ(std::vector<double>({1, 0, 0, 1, 2, 3}),
                  std::vector<double>({m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}));
        double x1, y1, x2, y2;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        // Clip extents are in user space: the surface's 0 to 20 seen through a translation of (2,
        // 3) is -2 to 18 across and -3 to 17 down. The 4 x 4 clip of the drawing would show here
        // if it had stayed.
        EXPECT_EQ(std::vector<double>({-2, -3, 18, 17}), std::vector<double>({x1, y1, x2, y2}));
        EXPECT_EQ(CAIRO_OPERATOR_OVER, cairo_get_operator(cr));
        // Takes the owner's translation away again, so the next round starts from (2, 3) and does
        // not add up to (4, 6).
        cairo_identity_matrix(cr);
    }
    CGContextRelease(c);
    EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_status(cr));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// What the context is told of a whole-pixel clip is its answer only while it holds: the answer
// always agrees with cairo's own (a rectangle list only for a clip of whole pixels that maps back to
// upright rectangles), after the clip changes, a state is restored, the cairo context is handed out
// or the drawing begins again.
TEST(CGCairoContext, WhatIsKnownOfTheClipFollowsItsChanges)
{
    using Step = std::function<void(CGContextRef)>;
    // Some steps on a context that has been told its clip is of whole pixels, and whether that
    // should still be its answer after them.
    struct Case
    {
        const char* name;
        Step steps;
        bool wholePixels;
    };
    // The clip lies on the device's pixels, so moving or scaling the coordinates, even by
    // fractions or with a flip, leaves it whole, and it still maps back to an upright rectangle. A
    // rotation does not change the clip either, but in the turned space it is no upright rectangle
    // any more, so the answer becomes no.
    const Case cases[] = {
        {.name = "as told", .steps = [](CGContextRef) {}, .wholePixels = true},
        {.name = "translated and scaled",
         .steps =
             [](CGContextRef c)
         {
             CGContextTranslateCTM(c, 0.5, 0.25);
             CGContextScaleCTM(c, 2, -3);
         },
         .wholePixels = true},
        {.name = "rotated",
         .steps = [](CGContextRef c) { CGContextRotateCTM(c, 0.5); },
         .wholePixels = false},
        {.name = "clipped to part pixels",
         .steps = [](CGContextRef c) { CGContextClipToRect(c, CGRectMake(12.5, 12, 10, 10)); },
         .wholePixels = false},
        {.name = "clipped to a path",
         .steps =
             [](CGContextRef c)
         {
             CGContextMoveToPoint(c, 20, 20);
             CGContextAddLineToPoint(c, 40, 25);
             CGContextAddLineToPoint(c, 25, 40);
             CGContextClip(c);
         },
         .wholePixels = false},
        {.name = "clipped in a state given back",
         .steps =
             [](CGContextRef c)
         {
             // The clip at 12.5 covers pixels in part, but it goes with the saved state. What was
             // known before the save has to come back with the restore.
             CGContextSaveGState(c);
             CGContextClipToRect(c, CGRectMake(12.5, 12, 10, 10));
             CGContextRestoreGState(c);
         },
         .wholePixels = true},
        {.name = "clipped through cairo",
         .steps =
             [](CGContextRef c)
         {
             // The clip is narrowed with cairo calls after the context has handed its cairo
             // context out, so what it was told of the clip no longer holds.
             cairo_t* cr = CGCairoContextGetCairo(c);
             cairo_rectangle(cr, 12.5, 12, 10, 10);
             cairo_clip(cr);
         },
         .wholePixels = false},
        {.name = "cairo handed out, clip untouched",
         .steps = [](CGContextRef c) { CGCairoContextGetCairo(c); },
         .wholePixels = true},
        {.name = "begun again over a part-pixel clip",
         .steps =
             [](CGContextRef c)
         {
             // Ends the drawing, narrows the owner's clip to part pixels and begins again. What
             // was noted in the first drawing must not be carried into the second. The loop's own
             // EndDrawing then closes this second one.
             cairo_t* cr = CGCairoContextGetCairo(c);
             CGCairoContextEndDrawing(c);
             cairo_rectangle(cr, 12.5, 12, 10, 10);
             cairo_clip(cr);
             CGCairoContextBeginDrawing(c);
         },
         .wholePixels = false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 60);
        cairo_t* cr = cairo_create(surface);
        // The owner's clip is 10 to 50 on both axes, whole pixels, and is set before the context
        // is made, so the note given after BeginDrawing is true.
        cairo_rectangle(cr, 10, 10, 40, 40);
        cairo_clip(cr);
        CGContextRef c = CGCairoContextCreate(cr);
        CGCairoContextBeginDrawing(c);
        // The context takes this from its caller. It holds for the clip as it is now, not for what
        // the steps make of it.
        CGCairoContextNoteClipWholePixels(c);
        k.steps(c);
        // Cairo's own opinion: the list has a success status just when the clip can be given as
        // rectangles in user space. The list has to be destroyed whatever its status is.
        cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
        bool listed = list->status == CAIRO_STATUS_SUCCESS;
        cairo_rectangle_list_destroy(list);
        // First checks that the table agrees with cairo, then that the context agrees with the
        // table; a wrong row in the table cannot pass unnoticed.
        EXPECT_EQ(k.wholePixels, listed);
        EXPECT_EQ(k.wholePixels, CGCairoContextIsClipWholePixels(c));
        CGCairoContextEndDrawing(c);
        CGContextRelease(c);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

// Fills half discs and looks 20 pixels below and 20 above the centre, which shows through which
// side the arc ran.
TEST_F(Canvas, ArcDirectionFollowsTheClockwiseFlag)
{
    // Half discs around (50, 50), radius 30; on this y-down surface increasing angles turn from the
    // positive x axis towards the bottom.
    struct Case
    {
        double start, end;
        bool clockwise;
        bool lowerHalf;
    };
    const Case cases[] = {
        {0, M_PI, false, true},  // counter-clockwise: angles increase through pi/2
        {0, M_PI, true, false},  // clockwise: angles decrease through -pi/2
        {M_PI, 0, true, true},   // start > end, clockwise: through pi/2
        {M_PI, 0, false, false}, // start > end, counter-clockwise: through 3pi/2
    };
    for (const Case& c : cases)
    {
        // Each case starts from a white surface, since the half disc of the one before would
        // otherwise still fill the other half.
        CGContextSetRGBFillColor(fContext, 1, 1, 1, 1);
        CGContextFillRect(fContext, CGRectMake(0, 0, 100, 100));
        CGMutablePathRef path = CGPathCreateMutable();
        CGPathAddArc(path, nullptr, 50, 50, 30, c.start, c.end, c.clockwise);
        // Closes the arc with the straight line between its ends, through the centre, so the fill
        // is one half of the disc.
        CGPathCloseSubpath(path);
        CGContextSetRGBFillColor(fContext, 0, 0, 0, 1);
        CGContextAddPath(fContext, path);
        CGContextFillPath(fContext);
        CGPathRelease(path);
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.end << (c.clockwise ? " cw" : " ccw"));
        // Exactly one of the two pixels may be painted. Testing both catches an arc that ran all
        // the way round as well as one on the wrong side.
        EXPECT_EQ(!IsWhite(50, 70), c.lowerHalf);
        EXPECT_EQ(!IsWhite(50, 30), !c.lowerHalf);
    }

    // In a y-up (unflipped) coordinate system, the same counter-clockwise arc lies on the upper
    // half of the surface: the direction is that of the coordinates, not of the screen.
    CGContextSetRGBFillColor(fContext, 1, 1, 1, 1);
    CGContextFillRect(fContext, CGRectMake(0, 0, 100, 100));
    CGContextSaveGState(fContext);
    // Together these map y to 100 - y. The arc's middle at (50, 80) lands on (50, 20), in the
    // upper half of the surface, although the angles still increase from 0 to pi.
    CGContextTranslateCTM(fContext, 0, 100);
    CGContextScaleCTM(fContext, 1, -1);
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathAddArc(path, nullptr, 50, 50, 30, 0, M_PI, false);
    CGContextAddPath(fContext, path);
    CGContextSetRGBFillColor(fContext, 0, 0, 0, 1);
    CGContextFillPath(fContext);
    CGPathRelease(path);
    CGContextRestoreGState(fContext);
    EXPECT_FALSE(IsWhite(50, 30));
    EXPECT_TRUE(IsWhite(50, 70));
}

// An arc added to a path that has a current point is joined to it by a straight line, here from
// (10, 90) to the arc's start at (30, 50). Stroking the path makes that line visible.
TEST_F(Canvas, ArcFromACurrentPointJoinsWithALine)
{
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 10, 90);
    CGPathAddArc(path, nullptr, 50, 50, 20, M_PI, 0, true); // through pi/2: the lower half
    // The arc ends at angle 0, which is (50 + 20, 50). The current point must be there so that
    // what is added next goes on from the arc's end.
    CGPoint end = CGPathGetCurrentPoint(path);
    EXPECT_NEAR(end.x, 70, 1e-9);
    EXPECT_NEAR(end.y, 50, 1e-9);
    CGContextSetLineWidth(fContext, 2);
    CGContextAddPath(fContext, path);
    CGContextStrokePath(fContext);
    CGPathRelease(path);
    // Half way along the joining line x is 20 and y is 70; the line is 2 wide, so this pixel is
    // touched.
    EXPECT_FALSE(IsWhite(20, 70)); // on the joining line from (10, 90) to (30, 50)
    EXPECT_FALSE(IsWhite(50, 70)); // bottom of the arc
}

// The path rules without drawing: what counts as empty, what happens without a current point or on
// null, and that a copy lives apart from its source.
TEST(CGPath, EmptinessCopiesAndIgnoredElements)
{
    CGMutablePathRef path = CGPathCreateMutable();
    EXPECT_TRUE(CGPathIsEmpty(path));
    CGPathAddLineToPoint(path, nullptr, 5, 5); // no current point: ignored
    CGPathCloseSubpath(path);
    EXPECT_TRUE(CGPathIsEmpty(path));
    EXPECT_TRUE(CGPathIsEmpty(nullptr));
    EXPECT_EQ(CGPathCreateMutableCopy(nullptr), nullptr);

    CGPathMoveToPoint(path, nullptr, 1, 2);
    // The line is added to the copy alone, so the source's current point stays at 1 while the
    // copy's goes on to 7.
    CGMutablePathRef copy = CGPathCreateMutableCopy(path);
    CGPathAddLineToPoint(copy, nullptr, 7, 8);
    EXPECT_EQ(CGPathGetCurrentPoint(path).x, 1);
    EXPECT_EQ(CGPathGetCurrentPoint(copy).x, 7);
    // The source goes first, and the copy is used further on, so it may not share anything that
    // dies with the source.
    CGPathRelease(path);
    EXPECT_FALSE(CGPathIsEmpty(copy));

    CGAffineTransform shift = CGAffineTransformMakeTranslation(10, 20);
    // The transform is applied to the point as it goes into the path: (1, 1) moved by (10, 20) is
    // kept as (11, 21).
    CGPathMoveToPoint(copy, &shift, 1, 1);
    EXPECT_EQ(CGPathGetCurrentPoint(copy).x, 11);
    EXPECT_EQ(CGPathGetCurrentPoint(copy).y, 21);
    CGPathRelease(copy);
}

// Transforms add up from call to call, the newest acting first on the coordinates. A scale that
// cannot be inverted must leave the transform as it was.
TEST_F(Canvas, TransformsMoveDrawingAndSingularScalesAreIgnored)
{
    CGContextTranslateCTM(fContext, 40, 40);
    // Cairo goes into an error state when given a matrix that cannot be inverted, and from then on
    // draws nothing, so this scale must not reach it. The fill below shows that drawing goes on.
    CGContextScaleCTM(fContext, 0, 1); // not invertible: ignored, drawing goes on
    CGContextScaleCTM(fContext, 2, 2);
    CGContextFillRect(fContext, CGRectMake(0, 0, 5, 5)); // 40..50
    EXPECT_TRUE(IsColour(48, 48, 0, 0, 0));
    EXPECT_TRUE(IsWhite(52, 45));
    // After the turn a point (x, y) lands on (40 - 2y, 40 + 2x). The rectangle with x 10 to 15 and
    // y -2 to 0 thus covers x 40 to 44 and y 60 to 70 of the surface.
    CGContextRotateCTM(fContext, M_PI / 2); // x axis now points down
    CGContextSetRGBFillColor(fContext, 1, 0, 0, 1);
    CGContextFillRect(fContext, CGRectMake(10, -2, 5, 2)); // y 60..70, x 40..44
    EXPECT_TRUE(IsColour(42, 65, 255, 0, 0));
}

TEST_F(Canvas, ImagesAreDrawnAtNaturalSizeScaledAndUpright)
{
    // Eight pixels wide and four high: two red rows over two blue ones, as the checks below read
    // them back.
    CGImageRef image = RedOverBlueImage(8, 4, 1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 8u);
    EXPECT_EQ(CGImageGetHeight(image), 4u);

    // Drawn the way a y-up page expects: the first row at the rectangle's maximum y, so upside
    // down on this y-down surface.
    CGContextDrawImage(fContext, CGRectMake(10, 10, 8, 4), image);
    // Surface row 10 shows the picture's last row and row 13 its first.
    EXPECT_TRUE(IsColour(12, 10, 0, 0, 255));
    EXPECT_TRUE(IsColour(12, 13, 255, 0, 0));

    // A caller that flips around the rectangle gets it upright.
    CGContextSaveGState(fContext);
    // Maps y to 64 - y, which takes 30 to 34 onto itself turned over. The picture is then turned
    // twice, once by this and once by DrawImage, and so stands upright.
    CGContextTranslateCTM(fContext, 0, 2 * 30 + 4);
    CGContextScaleCTM(fContext, 1, -1);
    CGContextDrawImage(fContext, CGRectMake(10, 30, 8, 4), image);
    CGContextRestoreGState(fContext);
    EXPECT_TRUE(IsColour(12, 30, 255, 0, 0));
    EXPECT_TRUE(IsColour(12, 33, 0, 0, 255));

    // Top down: upright, natural size and scaled twice.
    CGCairoContextDrawImageTopDown(fContext, CGRectMake(50, 10, 8, 4), image);
    // The corners of the picture at natural size, rows 10 to 13 and columns 50 to 57; column 58 is
    // the first one outside.
    EXPECT_TRUE(IsColour(50, 10, 255, 0, 0));
    EXPECT_TRUE(IsColour(57, 13, 0, 0, 255));
    EXPECT_TRUE(IsWhite(58, 12));
    // At twice the size red fills rows 50 to 53 and blue rows 54 to 57. Column 66 and row 58 lie
    // just outside and must be fully white, so the scaling may not smear over the rectangle's
    // edge.
    CGCairoContextDrawImageTopDown(fContext, CGRectMake(50, 50, 16, 8), image);
    EXPECT_TRUE(IsColour(51, 50, 255, 0, 0));
    EXPECT_TRUE(IsColour(65, 52, 255, 0, 0));
    EXPECT_TRUE(IsColour(51, 57, 0, 0, 255));
    EXPECT_TRUE(IsWhite(66, 52));
    EXPECT_TRUE(IsWhite(51, 58));
    CGImageRelease(image);
}

// Upright images, pixel for pixel as the general way draws them (clipped to the rectangle, the
// picture's edges stretched, scaled with the good filter), at natural size on whole and fractional
// pixels, scaled, turned, faded, over a path in progress, and beside a clip.
// How many pixels of the top-left size x size square of two image surfaces differ in the bits of
// mask.
int DifferingPixels(cairo_surface_t* ours, cairo_surface_t* general, int size, uint32_t mask)
{
    // Both surfaces are read from memory, so what cairo still holds back has to be written out
    // first. Neither surface may be smaller than size in either direction, as that is not checked.
    cairo_surface_flush(ours);
    cairo_surface_flush(general);
    int differing = 0;
    for (int y = 0; y < size; ++y)
    {
        // The two surfaces each have their own stride, so the row addresses are worked out
        // separately.
        auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(ours) +
                                                    y * cairo_image_surface_get_stride(ours));
        auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(general) +
                                                    y * cairo_image_surface_get_stride(general));
        for (int x = 0; x < size; ++x)
            differing += (a[x] & mask) != (b[x] & mask);
    }
    return differing;
}

// Draws the same picture twice, through CGCairoContextDrawImageTopDown and by plain cairo calls,
// onto equal backgrounds, and allows no difference in a single bit. The context may choose quicker
// ways for easy cases, and this holds them to the result of the general one.
TEST(CGCairoContext, UprightImagesMatchTheGeneralDrawingPixelForPixel)
{
    // 5 x 3 pixels of differing colours and alpha.
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 5, 3);
    cairo_surface_flush(pixels);
    for (int y = 0; y < 3; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pixels) +
                                                y * cairo_image_surface_get_stride(pixels));
        for (int x = 0; x < 5; ++x)
        {
            uint32_t a = 0xFF - 0x30 * uint32_t(x + y);
            uint32_t r = a * uint32_t(x) / 4, g = a * uint32_t(y) / 2, b = a / 2;
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    // The pixels were written behind cairo's back, so it has to be told before it uses the surface
    // as a source.
    cairo_surface_mark_dirty(pixels);
    CGImageRef image = CGCairoImageCreate(pixels);

    // One placement of the 5 x 3 picture. The defaults stand for full strength, no transform, no
    // path and no clip, so a row names just what it is about.
    struct Case
    {
        const char* name;
        CGRect rect;
        double alpha = 1;
        CGAffineTransform ctm = CGAffineTransformIdentity;
        bool pathInProgress = false;
        CGRect clip = {}; // in the transformed space; none when empty
    };
    // The rows near a clip turn on shared pixels. A picture from 2.5 that is 5 wide ends at 7.5,
    // and a clip starting there meets it inside pixel 7, so that pixel still changes. One that
    // ends at 7 before a clip from 8 shares nothing. Scaled by 2, a picture ending at 7 ends at
    // 14, while the clip from 7.25 starts at 14.5.
    const Case cases[] = {
        {.name = "natural size, whole pixels", .rect = CGRectMake(3, 4, 5, 3)},
        {.name = "natural size, moved by whole pixels",
         .rect = CGRectMake(3, 4, 5, 3),
         .ctm = CGAffineTransformMake(1, 0, 0, 1, 7, 2)},
        {.name = "natural size, faded, path in progress",
         .rect = CGRectMake(3, 4, 5, 3),
         .alpha = 0.4,
         .pathInProgress = true},
        {.name = "natural size, half pixels", .rect = CGRectMake(3.5, 4, 5, 3)},
        {.name = "natural size, moved by half pixels",
         .rect = CGRectMake(3, 4, 5, 3),
         .ctm = CGAffineTransformMake(1, 0, 0, 1, 0, 0.5)},
        {.name = "scaled", .rect = CGRectMake(2, 2, 11, 7)},
        {.name = "context scaled",
         .rect = CGRectMake(2, 2, 5, 3),
         .ctm = CGAffineTransformMake(2, 0, 0, 2, 0, 0)},
        {.name = "context flipped",
         .rect = CGRectMake(2, 2, 5, 3),
         .ctm = CGAffineTransformMake(1, 0, 0, -1, 0, 16)},
        {.name = "context turned",
         .rect = CGRectMake(2, 2, 5, 3),
         .ctm = CGAffineTransformMake(0, 1, -1, 0, 16, 0)},
        // Near the clip's edge: a picture that reaches a pixel of the clip is drawn as it would be
        // without any clip, one a pixel or more away changes nothing.
        {.name = "ending at a clip that starts half way into its last pixel",
         .rect = CGRectMake(2.5, 4, 5, 3),
         .clip = CGRectMake(7.5, 0, 10, 20)},
        {.name = "ending a pixel before the clip",
         .rect = CGRectMake(2, 4, 5, 3),
         .clip = CGRectMake(8, 0, 10, 20)},
        {.name = "ending where the clip starts",
         .rect = CGRectMake(2, 4, 5, 3),
         .clip = CGRectMake(7, 0, 10, 20)},
        {.name = "below the clip, scaled",
         .rect = CGRectMake(2, 2.3, 11, 7),
         .clip = CGRectMake(0, 9.1, 20, 5)},
        {.name = "context scaled, beside the clip",
         .rect = CGRectMake(2, 2, 5, 3),
         .ctm = CGAffineTransformMake(2, 0, 0, 2, 0, 0),
         .clip = CGRectMake(7.25, 0, 5, 10)},
        {.name = "context turned, beside the clip",
         .rect = CGRectMake(2, 2, 5, 3),
         .ctm = CGAffineTransformMake(0, 1, -1, 0, 16, 0),
         .clip = CGRectMake(0, 4.75, 10, 5)},
        {.name = "far from the clip", .rect = CGRectMake(2, 2, 5, 3), .clip = CGRectMake(12, 12, 4, 4)},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        cairo_surface_t* ours = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
        cairo_surface_t* general = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
        // Both targets start from the same opaque colour, so a pixel left out and one blended
        // wrongly both show up.
        for (cairo_surface_t* s : {ours, general})
        {
            cairo_t* cr = cairo_create(s);
            cairo_set_source_rgb(cr, 0.2, 0.9, 0.4);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        CGContextRef c = CGCairoContextCreateForSurface(ours);
        // The transform goes on before the clip, since the table gives the clip in the transformed
        // space.
        CGContextConcatCTM(c, k.ctm);
        if (k.clip.size.width > 0)
            CGContextClipToRect(c, k.clip);
        CGContextSetAlpha(c, k.alpha);
        // An open path that the caller has begun. Drawing a picture may need a rectangle path of
        // its own, and must neither draw this one nor lose it, which the check after the drawing
        // asks.
        if (k.pathInProgress)
        {
            CGContextMoveToPoint(c, 1, 1);
            CGContextAddLineToPoint(c, 18, 18);
        }
        CGCairoContextDrawImageTopDown(c, k.rect, image);
        EXPECT_EQ(!k.pathInProgress, CGContextIsPathEmpty(c));
        CGContextRelease(c);

        // The reference, with cairo alone: transform, the case's clip, then a clip to the
        // rectangle, then the picture stretched to fill it.
        cairo_t* cr = cairo_create(general);
        cairo_matrix_t ctm;
        cairo_matrix_init(&ctm, k.ctm.a, k.ctm.b, k.ctm.c, k.ctm.d, k.ctm.tx, k.ctm.ty);
        cairo_transform(cr, &ctm);
        if (k.clip.size.width > 0)
        {
            cairo_rectangle(cr, k.clip.origin.x, k.clip.origin.y, k.clip.size.width, k.clip.size.height);
            cairo_clip(cr);
        }
        cairo_rectangle(cr, k.rect.origin.x, k.rect.origin.y, k.rect.size.width, k.rect.size.height);
        cairo_clip(cr);
        cairo_matrix_t m;
        // Maps the picture's 5 x 3 pixels onto the rectangle. For the row called scaled, 11 x 7,
        // that is a factor of 2.2 across and 7/3 down, starting at (2, 2).
        cairo_matrix_init(&m, k.rect.size.width / 5, 0, 0, k.rect.size.height / 3, k.rect.origin.x,
                          k.rect.origin.y);
        cairo_transform(cr, &m);
        cairo_set_source_surface(cr, pixels, 0, 0);
        // A filter that reads beside the picture finds its edge pixels repeated. Without this it
        // would read transparent ones there and fade the edges of a scaled picture or one at half
        // pixels.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint_with_alpha(cr, k.alpha);
        cairo_destroy(cr);

        EXPECT_EQ(0, DifferingPixels(ours, general, 20, 0xFFFFFFFF));
        cairo_surface_destroy(ours);
        cairo_surface_destroy(general);
    }
    CGImageRelease(image);
    cairo_surface_destroy(pixels);
}

// Pictures at natural size under clips of whole-pixel rectangles (kept by the context instead of
// cairo, or copied straight onto the target when cairo's clip is a known rectangle) against cairo
// clipping to the same rectangles and painting the picture: the same pixels, for opaque pictures
// and translucent ones, onto targets with and without alpha. Fractional rectangles, too many of
// them, faded or transformed drawing take cairo's way and must match as well.
TEST(CGCairoContext, PicturesUnderRectangleClipsMatchCairoPixelForPixel)
{
    // The second drawing of each case goes one pixel right and down, so that it overlaps the
    // first.
    auto moved = [](CGRect r)
    { return CGRectMake(r.origin.x + 1, r.origin.y + 1, r.size.width, r.size.height); };
    // An RGB picture's unused byte is neither 0 nor 0xFF, as whatever made it may leave it. A
    // picture with empty edges has nothing (pixels of 0) in its first column, its last two and its
    // last row, as a glare drawn over part of a view has.
    enum class Kind
    {
        Opaque,
        Translucent,
        RGB,
        EmptyEdges
    };
    // Makes a 7 x 5 picture of the kind asked for. The colours grow with x and y, so a picture
    // drawn shifted by a pixel would differ. The caller owns the surface and destroys it.
    auto picture = [](Kind kind)
    {
        const bool opaque = kind == Kind::Opaque || kind == Kind::RGB, rgb = kind == Kind::RGB;
        cairo_surface_t* pixels =
            cairo_image_surface_create(rgb ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, 7, 5);
        cairo_surface_flush(pixels);
        for (int y = 0; y < 5; ++y)
        {
            auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pixels) +
                                                    y * cairo_image_surface_get_stride(pixels));
            for (int x = 0; x < 7; ++x)
            {
                // The translucent one opaque at the top left, so that parts of it are.
                uint32_t a = opaque || (y < 3 && x < 5) ? 0xFF : 0xFF - 0x20 * uint32_t(x + y);
                uint32_t r = a * uint32_t(x) / 6, g = a * uint32_t(y) / 4, b = a / 3;
                row[x] = (rgb ? 0x5Au : a) << 24 | r << 16 | g << 8 | b;
                // Leaves columns 1 to 4 of rows 0 to 3. Three of those rows are opaque and the
                // last one is translucent, so such a picture has empty, opaque and blended parts
                // at once.
                if (kind == Kind::EmptyEdges && (x == 0 || x >= 5 || y == 4))
                    row[x] = 0;
            }
        }
        cairo_surface_mark_dirty(pixels);
        return pixels;
    };
    // One combination of clips and placement, drawn twice a pixel apart. The known rectangle is in
    // the space before the transform, the clips are in the one after it.
    struct Case
    {
        const char* name;
        // The inner list is one call, whose rectangles add up; the calls of the outer list narrow
        // each other. An inner list with nothing in it is a clip that lets nothing through.
        std::vector<std::vector<CGRect>> clips; // each a CGContextClipToRects, in the transformed space
        CGRect rect = CGRectMake(3, 4, 7, 5);
        CGAffineTransform ctm = CGAffineTransformIdentity;
        double alpha = 1;
        CGRect known = {}; // cairo's own clip, told to the context; none when empty
        bool pathInProgress = false;
        bool saveAround = false; // the clips inside a saved state given back before a second drawing
        // Onto targets with alpha only: onto an RGB target cairo's own ways of painting a picture
        // through a clip that covers a pixel in part round that pixel differently among themselves
        // for some covers (the picture's pattern as the context sets it up against the one here).
        bool alphaTargetsOnly = false;
    };
    // Some of the rows in numbers. Clips of 2 to 8 and 5 to 11 leave 5 to 8; clips of 2 to 4 and 6
    // to 8 leave nothing, and then no pixel may change. A bar from 5.5 covers row 5 by half, while
    // a line from 5 to 7 over it covers that row in full, so together the row is whole. If the
    // line is narrower than the bar, part of the row is whole and part is half.
    const Case cases[] = {
        {.name = "one rectangle inside the picture", .clips = {{CGRectMake(4, 5, 3, 2)}}},
        {.name = "one rectangle at its top left", .clips = {{CGRectMake(3, 4, 5, 3)}}},
        {.name = "known clip at its top left", .known = CGRectMake(0, 0, 8, 7)},
        {.name = "two rectangles, overlapping", .clips = {{CGRectMake(3, 4, 4, 5), CGRectMake(5, 6, 5, 2)}}},
        {.name = "a bar and a line apart", .clips = {{CGRectMake(3, 7, 2, 2), CGRectMake(3, 4, 2, 1)}}},
        {.name = "reaching beyond the picture", .clips = {{CGRectMake(0, 0, 20, 6)}}},
        {.name = "nested clips intersect", .clips = {{CGRectMake(2, 2, 6, 6)}, {CGRectMake(5, 5, 6, 6)}}},
        {.name = "nested clips that share nothing",
         .clips = {{CGRectMake(2, 2, 2, 2)}, {CGRectMake(6, 6, 2, 2)}}},
        {.name = "no rectangles at all", .clips = {{}}},
        {.name = "empty rectangle", .clips = {{CGRectMake(4, 4, 0, 3)}}},
        {.name = "moved by whole pixels",
         .clips = {{CGRectMake(1, 1, 4, 3)}},
         .ctm = CGAffineTransformMake(1, 0, 0, 1, 4, 2)},
        {.name = "path in progress", .clips = {{CGRectMake(4, 5, 3, 2)}}, .pathInProgress = true},
        {.name = "faded", .clips = {{CGRectMake(4, 5, 3, 2), CGRectMake(3, 8, 6, 1)}}, .alpha = 0.4},
        {.name = "known clip of cairo's", .known = CGRectMake(5, 2, 10, 5)},
        {.name = "known clip and rectangles",
         .clips = {{CGRectMake(3, 4, 4, 5), CGRectMake(5, 6, 5, 2)}},
         .known = CGRectMake(4, 0, 5, 20)},
        {.name = "known clip beside the picture", .known = CGRectMake(11, 0, 5, 20)},
        {.name = "picture and known clip reaching off the target",
         .rect = CGRectMake(-3, 16, 7, 5),
         .known = CGRectMake(-10, -10, 40, 40)},
        {.name = "known clip, faded", .alpha = 0.5, .known = CGRectMake(5, 2, 10, 5)},
        {.name = "known clip, picture at half pixels",
         .rect = CGRectMake(3.5, 4, 7, 5),
         .known = CGRectMake(5, 2, 10, 5)},
        {.name = "rectangle of half pixels", .clips = {{CGRectMake(4.5, 5, 3, 2)}}},
        {.name = "half pixels after whole ones",
         .clips = {{CGRectMake(2, 2, 8, 8)}, {CGRectMake(4, 5.5, 3, 2)}}},
        {.name = "too many rectangles",
         .clips = {{CGRectMake(3, 4, 1, 1), CGRectMake(5, 4, 1, 1), CGRectMake(7, 4, 1, 1),
                    CGRectMake(3, 6, 1, 1), CGRectMake(5, 6, 1, 1)}}},
        {.name = "context scaled",
         .clips = {{CGRectMake(2, 2, 3, 2)}},
         .rect = CGRectMake(1, 1, 7, 5),
         .ctm = CGAffineTransformMake(2, 0, 0, 2, 0, 0)},
        {.name = "moved by half pixels",
         .clips = {{CGRectMake(4, 5, 3, 2)}},
         .ctm = CGAffineTransformMake(1, 0, 0, 1, 0.5, 0)},
        {.name = "given back by a restore", .clips = {{CGRectMake(4, 5, 3, 2)}}, .saveAround = true},
        // Bars whose top edges fall within a pixel, as a level meter's are.
        {.name = "bar, top within a pixel", .clips = {{CGRectMake(4, 4.3, 3, 4.7)}}},
        {.name = "bars and lines apart",
         .clips = {{CGRectMake(3, 5.75, 2, 3.25), CGRectMake(3, 4, 2, 1), CGRectMake(6, 6.5, 2, 2.5),
                    CGRectMake(6, 4, 2, 2)}}},
        {.name = "a line in the bar's first row",
         .clips = {{CGRectMake(3, 5.5, 2, 3.5), CGRectMake(3, 5, 2, 2)}}},
        {.name = "a narrower line in the bar's first row",
         .clips = {{CGRectMake(3, 5.5, 2, 3.5), CGRectMake(3, 5, 1, 2)}}},
        {.name = "a line in the first row of one of two bars",
         .clips = {{CGRectMake(3, 5.5, 2, 3.5), CGRectMake(3, 5, 2, 2), CGRectMake(5, 5.5, 2, 3.5)}},
         .known = CGRectMake(0, 0, 20, 20)},
        {.name = "bars side by side", .clips = {{CGRectMake(3, 5.5, 2, 3.5), CGRectMake(5, 5.25, 2, 3.75)}}},
        {.name = "bar, known clip below its first row",
         .clips = {{CGRectMake(4, 4.5, 3, 4.5)}},
         .known = CGRectMake(0, 6, 20, 14)},
        {.name = "bar, known clip through it",
         .clips = {{CGRectMake(4, 4.5, 3, 4.5)}},
         .known = CGRectMake(5, 0, 1, 20)},
        {.name = "bar, known clip",
         .clips = {{CGRectMake(3, 4.8, 5, 4.2)}},
         .known = CGRectMake(0, 0, 20, 20)},
        {.name = "bar inside whole rectangles",
         .clips = {{CGRectMake(2, 2, 8, 8)}, {CGRectMake(4, 5.5, 3, 3.5)}}},
        {.name = "bar, moved",
         .clips = {{CGRectMake(1, 1.5, 3, 4.5)}},
         .ctm = CGAffineTransformMake(1, 0, 0, 1, 3, 3)},
        {.name = "bar, faded",
         .clips = {{CGRectMake(4, 4.3, 3, 4.7)}},
         .alpha = 0.5,
         .known = CGRectMake(0, 0, 20, 20)},
        {.name = "bar, bottom within a pixel too", .clips = {{CGRectMake(4, 4.3, 3, 4.5)}}},
    };
    // Bar tops over a table of levels: every 1/32 of a pixel over one row and at the ends of the
    // cover cairo gives the first row, under a known clip (straight onto the target) and without,
    // beside a second bar or with a held-peak line across the first row.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The cases keep bare pointers to these names. A deque leaves its elements in place when it
    // grows at the end; a vector would move the strings, and the pointers would then lead nowhere.
    std::deque<std::string> names;
    std::vector<double> tops;
    for (int k = 0; k < 32; ++k)
        tops.push_back(5 + k / 32.0);
    // Tops very near a whole pixel above or below, where the cover of the first row is almost full
    // or almost nothing and rounding decides, and one with next to nothing left above the bottom
    // edge at 9.
    for (double t : {5 + 1 / 256.0, 5 + 1 / 512.0, 5 + 3 / 512.0, 5 + 255 / 256.0, 5 + 511 / 512.0, 8.9999})
        tops.push_back(t);
    // As a meter works them out, in floats: the edges fall on a fraction of 1/256 of a pixel.
    for (float level : {0.1f, 0.3f, 0.55f, 0.7f, 0.9f})
        tops.push_back((1 - level) * 4.0f + 5.0f);
    // 43 tops, each with and without a known clip and with and without the line, add 172 cases.
    // With top 5.25 and the line, the rectangles are a bar from 5.25 to 9, a line over rows 5 and
    // 6, and a second bar from 5.75 to 9.
    for (double top : tops)
        for (bool known : {false, true})
            for (bool line : {false, true})
            {
                names.push_back("bar top at " + std::to_string(top) + (known ? ", known clip" : "") +
                                (line ? ", a line across its first row" : ""));
                const float t = float(top), height = 9.0f - t; // the bottom edge 9 as cairo places it
                // The second bar's top moves against the first one's: 11 - top, ending at 9. Its
                // first row is then covered by another fraction than the first bar's, unless both
                // fall on the same one.
                Case k{.name = names.back().c_str(),
                       .clips = {{CGRectMake(3, t, 3, height), CGRectMake(6, 4, 2, 1),
                                  CGRectMake(6, 11 - top, 2, top - 2)}}};
                // The line starts at the top of the row the bar begins in and is 2 high, so it
                // covers the bar's partly covered row completely. It takes the place of the small
                // rectangle above the second bar.
                if (line)
                    k.clips = {{CGRectMake(3, t, 3, height), CGRectMake(3, std::floor(top), 3, 2),
                                CGRectMake(6, 11 - top, 2, top - 2)}};
                if (known)
                    k.known = CGRectMake(0, 0, 20, 20);
                k.alphaTargetsOnly = true;
                all.push_back(k);
            }
    // Each case runs for the four kinds of picture and the two target formats, and those with a
    // known clip twice over, once for each way the context can come to know it.
    for (Kind kind : {Kind::Opaque, Kind::Translucent, Kind::RGB, Kind::EmptyEdges})
        for (cairo_format_t format : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24})
            for (const Case& k : all)
                // A known clip is cairo's, or kept by the context for its owner (cairo unclipped).
                for (bool kept : {false, true})
                {
                    // Leaves out the bar tops on targets without alpha, and the kept way for cases
                    // that have no known clip to keep.
                    if ((k.alphaTargetsOnly && format != CAIRO_FORMAT_ARGB32) ||
                        (kept && k.known.size.width <= 0))
                        continue;
                    SCOPED_TRACE(testing::Message() << k.name
                                                    << (kind == Kind::RGB           ? ", RGB"
                                                        : kind == Kind::Opaque      ? ", opaque"
                                                        : kind == Kind::Translucent ? ", translucent"
                                                                                    : ", empty edges")
                                                    << (format == CAIRO_FORMAT_RGB24 ? ", onto RGB24" : "")
                                                    << (kept ? ", known clip kept by the context" : ""));
                    cairo_surface_t* pixels = picture(kind);
                    CGImageRef image = CGCairoImageCreate(pixels);
                    cairo_surface_t* ours = cairo_image_surface_create(format, 20, 20);
                    cairo_surface_t* general = cairo_image_surface_create(format, 20, 20);
                    // Both targets begin with the same translucent colour, so on the one with
                    // alpha the target's alpha has to be blended correctly as well.
                    for (cairo_surface_t* t : {ours, general})
                    {
                        cairo_t* cr = cairo_create(t);
                        cairo_set_source_rgba(cr, 0.2, 0.9, 0.4, 0.7);
                        cairo_paint(cr);
                        cairo_destroy(cr);
                    }
                    cairo_t* ourCairo = cairo_create(ours);
                    // When the clip is cairo's, it is set before the context is made and the
                    // context is told of it further down. When it is to be kept, cairo stays
                    // unclipped and the context alone holds it.
                    if (k.known.size.width > 0 && !kept)
                    {
                        cairo_rectangle(ourCairo, k.known.origin.x, k.known.origin.y, k.known.size.width,
                                        k.known.size.height);
                        cairo_clip(ourCairo);
                    }
                    CGContextRef c = CGCairoContextCreate(ourCairo);
                    // The context keeps the cairo context alive for itself, so this reference can
                    // go at once.
                    cairo_destroy(ourCairo);
                    CGCairoContextBeginDrawing(c);
                    if (kept)
                        EXPECT_TRUE(CGCairoContextKeepClipRect(c, k.known));
                    else if (k.known.size.width > 0)
                        CGCairoContextNoteClipRect(c, k.known);
                    // Comes after the known clip, which is in the untransformed space, and before
                    // the clips, which are not.
                    CGContextConcatCTM(c, k.ctm);
                    // Saved after the transform, so the restore between the two drawings takes the
                    // clips away and leaves the transform.
                    if (k.saveAround)
                        CGContextSaveGState(c);
                    for (const auto& rects : k.clips)
                        CGContextClipToRects(c, rects.data(), rects.size());
                    CGContextSetAlpha(c, k.alpha);
                    if (k.pathInProgress)
                    {
                        CGContextMoveToPoint(c, 1, 1);
                        CGContextAddLineToPoint(c, 18, 18);
                    }
                    // The first drawing, under the case's clips. The open path has to be there
                    // still afterwards, as in the other picture test.
                    CGCairoContextDrawImageTopDown(c, k.rect, image);
                    EXPECT_EQ(!k.pathInProgress, CGContextIsPathEmpty(c));
                    if (k.saveAround)
                    {
                        // The alpha was set inside the saved state and goes with it, so it is set
                        // again for the second drawing. The reference hands its alpha to the paint
                        // call and has nothing to repeat.
                        CGContextRestoreGState(c);
                        CGContextSetAlpha(c, k.alpha);
                    }
                    // A second drawing a pixel further on, over the first.
                    CGCairoContextDrawImageTopDown(c, moved(k.rect), image);
                    CGCairoContextEndDrawing(c);
                    CGContextRelease(c);

                    cairo_t* cr = cairo_create(general);
                    if (k.known.size.width > 0)
                    {
                        cairo_rectangle(cr, k.known.origin.x, k.known.origin.y, k.known.size.width,
                                        k.known.size.height);
                        cairo_clip(cr);
                    }
                    cairo_matrix_t ctm;
                    cairo_matrix_init(&ctm, k.ctm.a, k.ctm.b, k.ctm.c, k.ctm.d, k.ctm.tx, k.ctm.ty);
                    cairo_transform(cr, &ctm);
                    // Clips to the picture's rectangle inside its own save, so the clip of the
                    // first picture does not cut off the second, which reaches a pixel beyond it.
                    auto paint = [&](CGRect r)
                    {
                        cairo_save(cr);
                        cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
                        cairo_clip(cr);
                        cairo_set_source_surface(cr, pixels, r.origin.x, r.origin.y);
                        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
                        cairo_paint_with_alpha(cr, k.alpha);
                        cairo_restore(cr);
                    };
                    // This save holds the case's clips and is restored exactly once: between the
                    // two pictures when the case has a saved state around its clips, otherwise
                    // after both.
                    cairo_save(cr);
                    for (const auto& rects : k.clips)
                    {
                        // The rectangles of one call go into one path. Drawn in the same direction
                        // under cairo's default winding rule, overlapping ones add up and do not
                        // cancel out. Without rectangles the path is empty, and clipping to it
                        // shuts everything out.
                        for (const CGRect& r : rects)
                            cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
                        cairo_clip(cr);
                    }
                    paint(k.rect);
                    if (k.saveAround)
                        cairo_restore(cr);
                    paint(moved(k.rect));
                    if (!k.saveAround)
                        cairo_restore(cr);
                    cairo_destroy(cr);

                    // An RGB target's unused byte is not compared.
                    EXPECT_EQ(0, DifferingPixels(ours, general, 20,
                                                 format == CAIRO_FORMAT_RGB24 ? 0x00FFFFFF : 0xFFFFFFFF));
                    cairo_surface_destroy(ours);
                    cairo_surface_destroy(general);
                    CGImageRelease(image);
                    cairo_surface_destroy(pixels);
                }
}

// Draws image at rect through a clip the context keeps onto ours and through cairo's own clip onto
// general (two targets of one format holding the same pixels): how many pixels then differ, in the
// bits the target's format holds.
int KeptClipDrawingDiffers(cairo_surface_t* ours, cairo_surface_t* general, int target, CGImageRef image,
                           CGRect clip, CGRect rect)
{
    // The clip goes to the context directly after the drawing has begun, as keeping it asks for.
    // The caller has to pass a rectangle of whole pixels; otherwise the expectation here fails.
    CGContextRef c = CGCairoContextCreateForSurface(ours);
    CGCairoContextBeginDrawing(c);
    EXPECT_TRUE(CGCairoContextKeepClipRect(c, clip));
    CGCairoContextDrawImageTopDown(c, rect, image);
    CGCairoContextEndDrawing(c);
    CGContextRelease(c);

    cairo_t* cr = cairo_create(general);
    cairo_rectangle(cr, clip.origin.x, clip.origin.y, clip.size.width, clip.size.height);
    cairo_clip(cr);
    // No edge repeating and no filter are set: rect has to have the picture's own size and lie on
    // whole pixels, so that each target pixel takes exactly one of the picture's. Outside the
    // picture cairo reads transparent pixels, which change nothing.
    cairo_set_source_surface(cr, CGCairoImageGetSurface(image), rect.origin.x, rect.origin.y);
    cairo_paint(cr);
    cairo_destroy(cr);

    // The top byte of an RGB24 pixel means nothing and may differ between the two ways, so it is
    // left out there.
    const bool rgb = cairo_image_surface_get_format(general) == CAIRO_FORMAT_RGB24;
    return DifferingPixels(ours, general, target, rgb ? 0x00FFFFFF : 0xFFFFFFFF);
}

// An opaque picture copied under a known clip, row by row, through clips of every width from one
// pixel to wider than the copy of short rows handles (the pieces of a short row overlap), onto
// targets with and without alpha, from pictures with alpha and without.
TEST(CGCairoContext, OpaquePartsOfEveryWidthMatchCairoPixelForPixel)
{
    // The widths run from 1 to 23. The clip starts at x 3, one pixel into a picture that covers 2
    // to 26, so the widest clip ends exactly at the picture's right edge.
    constexpr int kWide = 24, kHigh = 3, kTarget = 32;
    for (cairo_format_t from : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24})
        for (cairo_format_t onto : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24})
            for (int width = 1; width < kWide; ++width)
            {
                SCOPED_TRACE(testing::Message()
                             << width << " pixels wide" << (from == CAIRO_FORMAT_RGB24 ? ", RGB picture" : "")
                             << (onto == CAIRO_FORMAT_RGB24 ? ", onto RGB24" : ""));
                cairo_surface_t* pixels = cairo_image_surface_create(from, kWide, kHigh);
                cairo_surface_flush(pixels);
                for (int y = 0; y < kHigh; ++y)
                {
                    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pixels) +
                                                            y * cairo_image_surface_get_stride(pixels));
                    // Red rises and blue falls by 10 from column to column and green by 80 from
                    // row to row, so no two pixels of the picture are alike. A piece of a row
                    // copied one pixel off, or from the wrong row, gives a difference.
                    for (int x = 0; x < kWide; ++x)
                        row[x] = (from == CAIRO_FORMAT_RGB24 ? 0x5Au : 0xFFu) << 24 | uint32_t(x * 10) << 16 |
                                 uint32_t(y * 80) << 8 | uint32_t(0xFF - x * 10);
                }
                cairo_surface_mark_dirty(pixels);
                CGImageRef image = CGCairoImageCreate(pixels);
                // Both targets are left as created, with the same empty pixels, so pixels written
                // outside the clip would show.
                cairo_surface_t* ours = cairo_image_surface_create(onto, kTarget, kTarget);
                cairo_surface_t* general = cairo_image_surface_create(onto, kTarget, kTarget);
                // The clip starts one pixel into the picture, so that each row is copied from within.
                const CGRect clip = CGRectMake(3, 2, width, kHigh);
                const CGRect rect = CGRectMake(2, 2, kWide, kHigh);

                EXPECT_EQ(0, KeptClipDrawingDiffers(ours, general, kTarget, image, clip, rect));
                cairo_surface_destroy(ours);
                cairo_surface_destroy(general);
                CGImageRelease(image);
                cairo_surface_destroy(pixels);
            }
}

// A translucent picture blended under a known clip: every alpha from 0 to 255, with colours up to
// the alpha and beyond it (pixels whatever made them may leave), over targets of varied pixels with
// alpha and without, in parts small and large, against cairo's blending.
TEST(CGCairoContext, BlendedPicturesOfEveryAlphaMatchCairoPixelForPixel)
{
    // Large enough for the bigger picture: it covers 3 to 51, and its clip 1 to 53 across and 2 to
    // 54 down.
    constexpr int kTarget = 72;
    // 16 x 16 pixels hold each of the 256 alphas once, 48 x 48 nine times over. The two sizes give
    // parts small and large, should the blending treat them differently.
    for (int side : {16, 48})
        for (cairo_format_t onto : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24})
        {
            SCOPED_TRACE(testing::Message()
                         << side << " pixels square" << (onto == CAIRO_FORMAT_RGB24 ? ", onto RGB24" : ""));
            cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
            cairo_surface_flush(pixels);
            for (int y = 0; y < side; ++y)
            {
                auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pixels) +
                                                        y * cairo_image_surface_get_stride(pixels));
                for (int x = 0; x < side; ++x)
                {
                    // The alpha counts up along the rows; k mixes the colours. In the small
                    // picture, pixel (3, 2) has alpha 35 and k 27. Since 27 is no multiple of 8
                    // the limit is 35, and red is 27 x 5 = 135, which modulo 36 gives 27.
                    const uint32_t a = uint32_t(y * side + x) % 256, k = uint32_t(x * 7 + y * 3);
                    // Every eighth pixel's colour beyond its alpha.
                    const uint32_t most = k % 8 == 0 ? 0xFF : a;
                    row[x] = a << 24 | (k * 5 % (most + 1)) << 16 | (k * 11 % (most + 1)) << 8 |
                             (k * 13 % (most + 1));
                }
            }
            cairo_surface_mark_dirty(pixels);
            CGImageRef image = CGCairoImageCreate(pixels);
            cairo_surface_t* ours = cairo_image_surface_create(onto, kTarget, kTarget);
            cairo_surface_t* general = cairo_image_surface_create(onto, kTarget, kTarget);
            for (cairo_surface_t* t : {ours, general})
            {
                cairo_surface_flush(t);
                for (int y = 0; y < kTarget; ++y)
                {
                    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(t) +
                                                            y * cairo_image_surface_get_stride(t));
                    for (int x = 0; x < kTarget; ++x)
                    {
                        // Alphas and colours of the target vary from pixel to pixel, with the
                        // colours no higher than the alpha. Pixel (10, 4) has alpha 414 modulo
                        // 256, which is 158, with red 30, green 20 and blue 14.
                        const uint32_t a = uint32_t(x * 37 + y * 11) % 256;
                        row[x] = a << 24 | (uint32_t(x * 3) % (a + 1)) << 16 |
                                 (uint32_t(y * 5) % (a + 1)) << 8 | (uint32_t(x + y) % (a + 1));
                    }
                }
                cairo_surface_mark_dirty(t);
            }
            // The clip is larger than the picture on all four sides, so the picture is blended
            // whole and the rows around it inside the clip must stay as they were.
            const CGRect clip = CGRectMake(1, 2, side + 4, side + 4);
            const CGRect rect = CGRectMake(3, 3, side, side);

            EXPECT_EQ(0, KeptClipDrawingDiffers(ours, general, kTarget, image, clip, rect));
            cairo_surface_destroy(ours);
            cairo_surface_destroy(general);
            CGImageRelease(image);
            cairo_surface_destroy(pixels);
        }
}

// What the context works out once for a drawing about the target (whole device pixels or not) is
// worked out again for the next: a target moved by half a pixel between two drawings through one
// context is drawn on as cairo draws on it.
TEST(CGCairoContext, TargetMovedBetweenDrawingsIsDrawnAsCairoDraws)
{
    // The two targets are used through all the rounds without being wiped, so a pixel that differs
    // in one round would also show in a later one unless it were painted over.
    constexpr int kTarget = 24;
    CGImageRef image = RedOverBlueImage(6, 6, 0.5);
    cairo_surface_t* ours = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTarget, kTarget);
    cairo_surface_t* general = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTarget, kTarget);
    const CGRect clip = CGRectMake(2, 2, 12, 12);
    const CGRect rect = CGRectMake(4, 3, 6, 6);
    // One cairo context and one CG context serve the three rounds; that is what would let
    // something worked out for an earlier offset live on. The reference makes a new cairo context
    // each time.
    cairo_t* cr = cairo_create(ours);
    CGContextRef c = CGCairoContextCreate(cr);
    for (double offset : {0.0, 0.5, 3.0})
    {
        // The offset moves user space against the surface's pixels. At 0.5 a rectangle of whole
        // numbers, such as the clip, lies across pixel borders, so a straight copy of pixels would
        // be wrong there. At 3 it lies on whole pixels again.
        cairo_surface_set_device_offset(ours, offset, offset);
        cairo_surface_set_device_offset(general, offset, offset);
        // The clip set in the round before belonged to the old offset, and a new clip would only
        // narrow it further.
        cairo_reset_clip(cr);
        cairo_rectangle(cr, clip.origin.x, clip.origin.y, clip.size.width, clip.size.height);
        cairo_clip(cr);
        CGCairoContextBeginDrawing(c);
        // The rectangle is given in user space. Whether it also means whole pixels on the surface
        // depends on the offset of this round.
        CGCairoContextNoteClipRect(c, clip);
        CGCairoContextDrawImageTopDown(c, rect, image);
        CGCairoContextEndDrawing(c);

        cairo_t* g = cairo_create(general);
        cairo_rectangle(g, clip.origin.x, clip.origin.y, clip.size.width, clip.size.height);
        cairo_clip(g);
        // The second clip is the picture's own rectangle; with the edges repeated, painting
        // without it would go on beyond the picture.
        cairo_rectangle(g, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        cairo_clip(g);
        cairo_set_source_surface(g, CGCairoImageGetSurface(image), rect.origin.x, rect.origin.y);
        cairo_pattern_set_extend(cairo_get_source(g), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(g), CAIRO_FILTER_GOOD);
        cairo_paint(g);
        cairo_destroy(g);
        SCOPED_TRACE(testing::Message() << "target moved by " << offset);
        EXPECT_EQ(0, DifferingPixels(ours, general, kTarget, 0xFFFFFFFF));
    }
    CGContextRelease(c);
    cairo_destroy(cr);
    cairo_surface_destroy(ours);
    cairo_surface_destroy(general);
    CGImageRelease(image);
}

// A clip the context keeps to itself is given to cairo before any other drawing, is what the
// clip's bounding box reports, and goes with the state it was made in.
TEST_F(Canvas, KeptRectangleClipsHoldForEveryDrawing)
{
    CGContextSaveGState(fContext);
    const CGRect rects[] = {CGRectMake(10, 10, 10, 10), CGRectMake(30, 10, 10, 10)};
    CGContextClipToRects(fContext, rects, 2);
    // The bounding box spans both rectangles and the gap between them: x 10 to 40, so 30 wide.
    // Asking for it must not lose the gap, which the pixel at (25, 15) tests after the fill.
    CGRect box = CGContextGetClipBoundingBox(fContext);
    EXPECT_DOUBLE_EQ(10, box.origin.x);
    EXPECT_DOUBLE_EQ(30, box.size.width);
    CGContextSetRGBFillColor(fContext, 1, 0, 0, 1);
    CGContextFillRect(fContext, CGRectMake(0, 0, 100, 100));
    EXPECT_TRUE(IsColour(15, 15, 255, 0, 0));
    EXPECT_TRUE(IsColour(35, 15, 255, 0, 0));
    EXPECT_TRUE(IsWhite(25, 15));
    // Takes the two rectangles away again; the next clip lies outside both and would let nothing
    // through if they still held.
    CGContextRestoreGState(fContext);

    CGContextSaveGState(fContext);
    CGContextClipToRect(fContext, CGRectMake(45, 45, 10, 10));
    CGContextSetRGBStrokeColor(fContext, 0, 0, 1, 1);
    CGContextSetLineWidth(fContext, 4);
    // Not a filled rectangle this time but a stroke, 4 wide. Its left side runs from y 38 to 62,
    // and the clip lets 45 to 55 through, so (50, 50) is blue and (50, 58) is cut off.
    CGContextStrokeRect(fContext, CGRectMake(50, 40, 20, 20)); // its left side x 48 to 52
    EXPECT_TRUE(IsColour(50, 50, 0, 0, 255));
    EXPECT_TRUE(IsWhite(50, 58));
    CGContextRestoreGState(fContext);

    CGContextSetRGBFillColor(fContext, 0, 1, 0, 1);
    CGContextFillRect(fContext, CGRectMake(80, 80, 5, 5)); // no clip any more
    EXPECT_TRUE(IsColour(82, 82, 0, 255, 0));
}

// Flush and synchronize both end in the one procedure set here, which gets the info pointer back
// unchanged. The counter must outlive the last call that can reach it.
TEST_F(Canvas, FlushCallsTheBackEnd)
{
    int calls = 0;
    CGCairoContextSetFlushProc(
        fContext, [](CGContextRef, void* info) { ++*static_cast<int*>(info); }, &calls);
    CGContextFlush(fContext);
    CGContextSynchronize(fContext);
    EXPECT_EQ(calls, 2);
}

// An image can be made from a surface with colours but not from one holding alpha alone, nor from
// null. A null image has width 0, so callers can ask without checking first.
TEST(CGImage, OnlyImageSurfacesOfAlphaOrRGBFormats)
{
    cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
    EXPECT_EQ(CGCairoImageCreate(a8), nullptr);
    cairo_surface_destroy(a8);
    EXPECT_EQ(CGCairoImageCreate(nullptr), nullptr);
    EXPECT_EQ(CGImageGetWidth(nullptr), 0u);
}

TEST(CGDataProvider, HandsOutItsData)
{
    const UInt8 bytes[] = {1, 2, 3};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, 3);
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    // Released before the provider is asked for anything: the provider has to hold on to the data
    // by itself.
    CFRelease(data);
    CFDataRef copy = CGDataProviderCopyData(provider);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(CFDataGetLength(copy), 3);
    EXPECT_EQ(CFDataGetBytePtr(copy)[2], 3);
    // The copy is a reference of the caller's own, released here apart from the provider.
    CFRelease(copy);
    CGDataProviderRelease(provider);
    EXPECT_EQ(CGDataProviderCreateWithCFData(nullptr), nullptr);
    EXPECT_EQ(CGDataProviderCopyData(nullptr), nullptr);
}

// Hiding the cursor counts. The hide hook runs when the count leaves 0 and the show hook when it
// comes back to 0; the calls in between just count.
TEST(CGDisplay, CursorHidesCountAndHooksRun)
{
    // Receives the hook calls by way of the info pointer. It lives on the stack of this test.
    struct Seen
    {
        int hides = 0, shows = 0, associations = 0;
        bool connected = true;
    } seen;
    // Set to zeros first, so a hook that is not filled in is null and not a stray address.
    CGCairoCursorHooks hooks{};
    hooks.hideCursor = [](void* info) { ++static_cast<Seen*>(info)->hides; };
    hooks.showCursor = [](void* info) { ++static_cast<Seen*>(info)->shows; };
    hooks.associateMouse = [](void* info, bool connected)
    {
        ++static_cast<Seen*>(info)->associations;
        static_cast<Seen*>(info)->connected = connected;
    };
    hooks.info = &seen;
    CGCairoSetCursorHooks(&hooks);

    CGDisplayHideCursor(kCGDirectMainDisplay);
    CGDisplayHideCursor(kCGDirectMainDisplay);
    // Two hides were counted, but the hook has run once, as the check on hides further down shows.
    EXPECT_EQ(CGCairoGetCursorHideCount(), 2);
    CGDisplayShowCursor(kCGDirectMainDisplay);
    EXPECT_EQ(seen.shows, 0); // still hidden once
    CGDisplayShowCursor(kCGDirectMainDisplay);
    // The count stops at 0. If it went to -1 here, the next hide would bring it to 0 and leave the
    // cursor visible.
    CGDisplayShowCursor(kCGDirectMainDisplay); // extra show: no effect
    EXPECT_EQ(seen.hides, 1);
    EXPECT_EQ(seen.shows, 1);
    EXPECT_EQ(CGCairoGetCursorHideCount(), 0);

    // Taking the mouse off the cursor runs the hook with false and is remembered; putting it back
    // runs the hook again, which makes two.
    CGAssociateMouseAndMouseCursorPosition(false);
    EXPECT_FALSE(seen.connected);
    EXPECT_FALSE(CGCairoIsMouseAssociated());
    CGAssociateMouseAndMouseCursorPosition(true);
    EXPECT_EQ(seen.associations, 2);

    // The deltas are whatever was last stored, with their signs kept.
    CGCairoSetLastMouseDelta(-3, 7);
    int32_t dx = 0, dy = 0;
    CGGetLastMouseDelta(&dx, &dy);
    EXPECT_EQ(dx, -3);
    EXPECT_EQ(dy, 7);
    // The hooks are shared by the whole process and point at a local variable, so they have to be
    // taken off before the test returns.
    CGCairoSetCursorHooks(nullptr);
}

} // namespace

// A background left to the context as its underlay gives the pixels of painting it first and then
// drawing, whatever the first drawing is: an opaque rectangle over all of it, or anything that
// leaves some of it showing (or blends with it), or nothing at all.
TEST(CGCairoContext, UnderlayGivesThePixelsOfPaintingItFirst)
{
    using Step = std::function<void(CGContextRef)>;
    // Covers x 10 to 70 and y 10 to 60. The cases below are measured against these edges.
    const CGRect area = CGRectMake(10, 10, 60, 50);
    CGImageRef image = RedOverBlueImage(8, 8, 0.5);
    // 80 x 120 pixels, so the opaque half is rows 0 to 59, and the area ends at row 59. One row
    // less would let the background show through.
    CGImageRef tall = RedOverBlueImage(80, 120, 0.5);
    // What is drawn first after the underlay has been set, run once over a background painted
    // beforehand and then over one left to the context.
    struct Case
    {
        const char* name;
        Step first;
    };
    // If the first drawing hides the area completely the background need not be painted at all,
    // and the cases try the borders of that: a rectangle a pixel or half a pixel too small, a
    // colour or context alpha that lets the background through, a narrower clip. Leaving the
    // background out in one of these would let the old pixels show.
    const Case cases[] = {
        {.name = "opaque rectangle exactly over the area",
         .first = [&](CGContextRef c) { CGContextFillRect(c, area); }},
        {.name = "opaque rectangle beyond the area, under a translation",
         .first =
             [](CGContextRef c)
         {
             // Moved by 5 the rectangle covers 5 to 95, so it still holds the area; judging it by
             // its untransformed coordinates would also say so, but for the wrong pixels.
             CGContextTranslateCTM(c, 5, 5);
             CGContextFillRect(c, CGRectMake(0, 0, 90, 90));
         }},
        {.name = "opaque rectangle short of the area by a pixel",
         .first = [](CGContextRef c) { CGContextFillRect(c, CGRectMake(10, 10, 59, 50)); }},
        {.name = "opaque rectangle short of the area by half a pixel",
         .first = [](CGContextRef c) { CGContextFillRect(c, CGRectMake(10.5, 10, 60, 50)); }},
        {.name = "translucent colour",
         .first =
             [](CGContextRef c)
         {
             CGContextSetRGBFillColor(c, 0, 0, 1, 0.5);
             CGContextFillRect(c, CGRectMake(0, 0, 100, 100));
         }},
        {.name = "opaque colour at a context alpha",
         .first =
             [](CGContextRef c)
         {
             CGContextSetAlpha(c, 0.5);
             CGContextFillRect(c, CGRectMake(0, 0, 100, 100));
         }},
        {.name = "clip inside the area",
         .first =
             [](CGContextRef c)
         {
             CGContextClipToRect(c, CGRectMake(20, 20, 30, 30));
             CGContextFillRect(c, CGRectMake(0, 0, 100, 100));
         }},
        {.name = "clip of partly covered pixels",
         .first =
             [](CGContextRef c)
         {
             // The partly covered pixels of this clip are column and row 9, column 70 and row 60,
             // which lie outside the area. Inside the area the cover is full.
             CGContextClipToRect(c, CGRectMake(9.5, 9.5, 61, 51));
             CGContextFillRect(c, CGRectMake(0, 0, 100, 100));
         }},
        {.name = "scaled transform",
         .first =
             [](CGContextRef c)
         {
             CGContextScaleCTM(c, 2, 2);
             CGContextFillRect(c, CGRectMake(0, 0, 50, 50));
         }},
        {.name = "path fill and stroke",
         .first =
             [](CGContextRef c)
         {
             CGContextAddRect(c, CGRectMake(0, 0, 100, 100));
             CGContextFillPath(c);
             CGContextAddRect(c, CGRectMake(20, 20, 10, 10));
             CGContextStrokePath(c);
         }},
        {.name = "stroked rectangle",
         .first = [](CGContextRef c) { CGContextStrokeRect(c, CGRectMake(15, 15, 20, 20)); }},
        {.name = "picture", .first = [&](CGContextRef c) { CGContextDrawImage(c, area, image); }},
        // Pictures at natural size: the upper half of `tall` is opaque and holds the area when drawn at 0, 0.
        {.name = "opaque part of a picture over the area",
         .first = [&](CGContextRef c)
         { CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall); }},
        {.name = "opaque part of a picture over the area, the clip known",
         .first =
             [&](CGContextRef c)
         {
             // The note is true: both surfaces have their cairo context clipped to the area before
             // the drawing starts.
             CGCairoContextNoteClipRect(c, area);
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall);
         }},
        {.name = "translucent part of a picture over the area",
         .first = [&](CGContextRef c)
         { CGCairoContextDrawImageTopDown(c, CGRectMake(0, -40, 80, 120), tall); }},
        {.name = "opaque part of a picture under a clip inside the area",
         .first =
             [&](CGContextRef c)
         {
             CGContextClipToRect(c, CGRectMake(20, 20, 30, 30));
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall);
         }},
        {.name = "opaque part of a picture under a clip over the area",
         .first =
             [&](CGContextRef c)
         {
             // The first rectangle holds the area by itself; the second lies inside it and adds
             // nothing.
             const CGRect two[] = {CGRectMake(0, 0, 90, 90), CGRectMake(10, 10, 5, 5)};
             CGContextClipToRects(c, two, 2);
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall);
         }},
        // Bars whose top edges fall within a pixel (their bottoms on whole pixels): the background
        // is still wanted under the partly covered first row when it lies in the area, and nowhere
        // else.
        {.name = "opaque part of a picture under a bar whose first row is in the area",
         .first =
             [&](CGContextRef c)
         {
             // Row 10 is covered by three quarters and is the area's first row, so a quarter of
             // the background still shows in it, while the rows below are hidden by the opaque
             // picture.
             CGContextClipToRect(c, CGRectMake(0, 10.25, 90, 79.75));
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall);
         }},
        {.name = "the same, the clip known",
         .first =
             [&](CGContextRef c)
         {
             CGCairoContextNoteClipRect(c, area);
             CGContextClipToRect(c, CGRectMake(0, 10.75, 90, 79.25));
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall);
         }},
        {.name = "opaque part of a picture under a bar whose first row is above the area",
         .first =
             [&](CGContextRef c)
         {
             CGCairoContextNoteClipRect(c, area);
             // The partly covered row is 9, above the area, so in the area itself the picture
             // hides the background completely.
             CGContextClipToRect(c, CGRectMake(0, 9.5, 90, 80.5));
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall);
         }},
        {.name = "opaque part of a picture under a bar and a line apart",
         .first =
             [&](CGContextRef c)
         {
             CGCairoContextNoteClipRect(c, area);
             // The bar covers row 10, the area's first, by half. The line ends at y 6 and so lies
             // wholly above the area.
             const CGRect two[] = {CGRectMake(0, 10.5, 90, 79.5), CGRectMake(0, 2.25, 90, 3.75)};
             CGContextClipToRects(c, two, 2);
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall);
         }},
        {.name = "opaque part of a picture under a bar narrower than the area",
         .first =
             [&](CGContextRef c)
         {
             CGCairoContextNoteClipRect(c, area);
             // The bar leaves the columns outside 12 to 32 to the background, over the full height
             // of the area.
             CGContextClipToRect(c, CGRectMake(12, 10.5, 20, 79.5));
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 80, 120), tall);
         }},
        {.name = "cairo context handed out",
         .first =
             [](CGContextRef c)
         {
             // Whatever is done with a cairo context handed out goes unseen, so the background has
             // to be down before that. The operator used here replaces pixels instead of blending,
             // and a background painted later would wipe them out.
             cairo_t* cr = CGCairoContextGetCairo(c);
             cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
             cairo_set_source_rgba(cr, 0, 1, 0, 0.25);
             cairo_rectangle(cr, 0, 0, 40, 40);
             cairo_fill(cr);
         }},
        {.name = "nothing", .first = [](CGContextRef) {}},
    };
    const int size = 100;
    // Gives both surfaces the same translucent old pixels. They differ from the background, so a
    // place where it was forgotten shows, and so does paint outside the area.
    auto surfaceWithOldPixels = [&]
    {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgba(cr, 0.8, 0.1, 0.6, 0.75);
        cairo_paint(cr);
        cairo_destroy(cr);
        return s;
    };
    // Compares row by row, 4 bytes for each of the 100 pixels, and leaves out the padding a longer
    // stride may add. Alpha is compared too.
    auto same = [&](cairo_surface_t* a, cairo_surface_t* b)
    {
        cairo_surface_flush(a);
        cairo_surface_flush(b);
        for (int y = 0; y < size; ++y)
            if (std::memcmp(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a),
                            cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b),
                            size * 4) != 0)
                return false;
        return true;
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // The background may come down at two moments: when the caller asks for it at the end of
        // the drawing, or, if it does not ask, when the context is released.
        for (bool releaseOnly : {false, true})
        {
            SCOPED_TRACE(releaseOnly ? "painted when the context goes" : "painted at the end");
            cairo_surface_t* expected = surfaceWithOldPixels();
            {
                cairo_t* cr = cairo_create(expected);
                // The clip to the area stays on for the drawing too, so what lies outside keeps
                // its old pixels in both surfaces.
                cairo_rectangle(cr, area.origin.x, area.origin.y, area.size.width, area.size.height);
                cairo_clip(cr);
                cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
                cairo_paint(cr);
                CGContextRef c = CGCairoContextCreate(cr);
                k.first(c);
                CGContextRelease(c);
                cairo_destroy(cr);
            }
            cairo_surface_t* actual = surfaceWithOldPixels();
            {
                cairo_t* cr = cairo_create(actual);
                cairo_rectangle(cr, area.origin.x, area.origin.y, area.size.width, area.size.height);
                cairo_clip(cr);
                CGContextRef c = CGCairoContextCreate(cr);
                // Set before any drawing, under the same clip as the expected surface. From here
                // the area's old pixels are stale until the first drawing or the background covers
                // them.
                CGCairoContextSetUnderlay(c, area, 0.93, 0.93, 0.93);
                k.first(c);
                if (!releaseOnly)
                {
                    // The pixels have to be right already now, with the context still alive. The
                    // comparison after the release then shows that the background is not painted a
                    // second time over the drawing.
                    CGCairoContextPaintUnderlay(c);
                    EXPECT_TRUE(same(expected, actual));
                }
                CGContextRelease(c);
                cairo_destroy(cr);
            }
            EXPECT_TRUE(same(expected, actual));
            cairo_surface_destroy(expected);
            cairo_surface_destroy(actual);
        }
    }
    CGImageRelease(tall);
    CGImageRelease(image);
}

// The background filled straight into the target's pixels is the pixel cairo paints: colours over
// the whole range of each part, areas reaching off the target or of half pixels, targets moved by a
// device offset (whole and half pixels) or scaled, and targets without alpha.
TEST(CGCairoContext, UnderlayColoursAndPlacesAreCairos)
{
    // An area for the background and a target to put it on. The offsets, scale and format are
    // those of the target; the defaults are an unmoved ARGB32 surface.
    struct Place
    {
        const char* name;
        CGRect area;
        double offsetX = 0, offsetY = 0, scale = 1;
        cairo_format_t format = CAIRO_FORMAT_ARGB32;
    };
    // On the moved target the area lands on x 1 to 11 and y 7 to 13, on the scaled one on x 6 to
    // 26 and y 8 to 20. The one wholly off starts at x 40 of a 32 pixel wide target, so no pixel
    // may change.
    const Place places[] = {
        {"inside", CGRectMake(3, 4, 10, 6)},
        {"reaching off the target", CGRectMake(-5, 20, 40, 30)},
        {"wholly off the target", CGRectMake(40, 2, 5, 5)},
        {"half pixels", CGRectMake(3.5, 4, 10, 6)},
        {"target moved", CGRectMake(3, 4, 10, 6), -2, 3},
        {"target moved by half a pixel", CGRectMake(3, 4, 10, 6), 0.5, 0},
        {"target scaled", CGRectMake(3, 4, 10, 6), 0, 0, 2},
        {"target without alpha", CGRectMake(3, 4, 10, 6), 0, 0, 1, CAIRO_FORMAT_RGB24},
    };
    std::vector<std::array<double, 3>> colours;
    // 257 steps from 0 to 1: red rises, green falls, and blue runs through its range seven times,
    // so the three parts of one colour mostly differ and a mix-up of channels would show.
    for (int k = 0; k <= 256; ++k)
    {
        const double v = k / 256.0;
        colours.push_back({v, 1 - v, std::fmod(v * 7, 1.0)});
    }
    // Values where rounding to a byte is decided: 1/510 lies half way between levels 0 and 1,
    // 127.5/255 half way between 127 and 128, and 1 - 1e-9 just below the top.
    for (double v : {0.0, 1.0, 0.5 / 65535, 1 / 510.0, 0.93, 1 - 1e-9, 127.5 / 255})
        colours.push_back({v, v, v});
    constexpr int kSize = 32;
    for (const Place& p : places)
        for (const auto& colour : colours)
        {
            SCOPED_TRACE(testing::Message()
                         << p.name << ", colour " << colour[0] << " " << colour[1] << " " << colour[2]);
            cairo_surface_t* ours = cairo_image_surface_create(p.format, kSize, kSize);
            cairo_surface_t* general = cairo_image_surface_create(p.format, kSize, kSize);
            for (cairo_surface_t* t : {ours, general})
            {
                // Painted before the offset and the scale are set, so that the old pixels fill the
                // target to its edges.
                cairo_t* cr = cairo_create(t);
                cairo_set_source_rgba(cr, 0.2, 0.4, 0.6, 0.5);
                cairo_paint(cr);
                cairo_destroy(cr);
                cairo_surface_set_device_offset(t, p.offsetX, p.offsetY);
                cairo_surface_set_device_scale(t, p.scale, p.scale);
            }
            cairo_t* cr = cairo_create(ours);
            CGContextRef c = CGCairoContextCreate(cr);
            cairo_destroy(cr);
            // Cairo is not clipped here, so the area alone must keep the background in its place.
            // Nothing is drawn between setting and painting it, so what is compared is the
            // background itself.
            CGCairoContextSetUnderlay(c, p.area, colour[0], colour[1], colour[2]);
            CGCairoContextPaintUnderlay(c);
            CGContextRelease(c);

            cr = cairo_create(general);
            // The reference clips to the area and paints, so at half pixels its edge columns are
            // blended with the old pixels, and the context's way has to do the same.
            cairo_rectangle(cr, p.area.origin.x, p.area.origin.y, p.area.size.width, p.area.size.height);
            cairo_clip(cr);
            cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
            cairo_paint(cr);
            cairo_destroy(cr);

            EXPECT_EQ(0, DifferingPixels(ours, general, kSize,
                                         p.format == CAIRO_FORMAT_RGB24 ? 0x00FFFFFF : 0xFFFFFFFF));
            cairo_surface_destroy(ours);
            cairo_surface_destroy(general);
        }
}

// The arc touches the line from the current point to the corner and the line from the corner to
// the second point, and ends where it touches the latter.
TEST(CGPath, ArcToPointEndsOnTheSecondTangent)
{
    struct Case
    {
        char const* name;
        double x0, y0, x1, y1, x2, y2, radius;
        double endX, endY;
    };
    // At a right angle the arc ends as far from the corner as its radius: corner (10, 0) and
    // radius 2 give (10, 2), and turning the other way with radius 3 gives (10, -3). Where no arc
    // fits, with the points on one line, a radius of 0 or the corner on the current point, the
    // path ends at the corner itself.
    const Case cases[] = {
        {.name = "left turn",
         .x0 = 0,
         .y0 = 0,
         .x1 = 10,
         .y1 = 0,
         .x2 = 10,
         .y2 = 10,
         .radius = 2,
         .endX = 10,
         .endY = 2},
        {.name = "right turn",
         .x0 = 0,
         .y0 = 0,
         .x1 = 10,
         .y1 = 0,
         .x2 = 10,
         .y2 = -10,
         .radius = 3,
         .endX = 10,
         .endY = -3},
        {.name = "points on one line",
         .x0 = 0,
         .y0 = 0,
         .x1 = 5,
         .y1 = 0,
         .x2 = 9,
         .y2 = 0,
         .radius = 2,
         .endX = 5,
         .endY = 0},
        {.name = "radius 0",
         .x0 = 0,
         .y0 = 0,
         .x1 = 10,
         .y1 = 0,
         .x2 = 10,
         .y2 = 10,
         .radius = 0,
         .endX = 10,
         .endY = 0},
        {.name = "corner on the current point",
         .x0 = 4,
         .y0 = 4,
         .x1 = 4,
         .y1 = 4,
         .x2 = 9,
         .y2 = 0,
         .radius = 2,
         .endX = 4,
         .endY = 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CGMutablePathRef path = CGPathCreateMutable();
        CGPathMoveToPoint(path, nullptr, c.x0, c.y0);
        CGPathAddArcToPoint(path, nullptr, c.x1, c.y1, c.x2, c.y2, c.radius);
        EXPECT_NEAR(CGPathGetCurrentPoint(path).x, c.endX, 1e-9);
        EXPECT_NEAR(CGPathGetCurrentPoint(path).y, c.endY, 1e-9);
        CGPathRelease(path);
    }

    // Without a current point nothing is added; a translation maps the corner like any point.
    CGMutablePathRef path = CGPathCreateMutable();
    // The tangent would start at the current point, so without one there is no arc to work out.
    CGPathAddArcToPoint(path, nullptr, 10, 0, 10, 10, 2);
    EXPECT_TRUE(CGPathIsEmpty(path));
    const CGAffineTransform shift = {1, 0, 0, 1, 100, 50};
    CGPathMoveToPoint(path, &shift, 0, 0);
    // Worked out as in the first row of the table and then moved: (10, 2) becomes (110, 52). Start
    // point and arc are given the same shift, so they stay together.
    CGPathAddArcToPoint(path, &shift, 10, 0, 10, 10, 2);
    EXPECT_NEAR(CGPathGetCurrentPoint(path).x, 110, 1e-9);
    EXPECT_NEAR(CGPathGetCurrentPoint(path).y, 52, 1e-9);
    CGPathRelease(path);
}

// Builds a rounded square from four arcs, each ending on the next side, so that the straight sides
// come from the lines that join them.
TEST_F(Canvas, ArcToPointRoundsTheCorner)
{
    // A square of side 60 from (20, 20) with corners of radius 15: the corner pixel stays white,
    // the inside next to the rounding is filled.
    CGMutablePathRef path = CGPathCreateMutable();
    // Starts in the middle of the top side and not at a corner, so the first arc has a straight
    // piece to leave from and the last one joins up again.
    CGPathMoveToPoint(path, nullptr, 50, 20);
    CGPathAddArcToPoint(path, nullptr, 80, 20, 80, 80, 15);
    CGPathAddArcToPoint(path, nullptr, 80, 80, 20, 80, 15);
    CGPathAddArcToPoint(path, nullptr, 20, 80, 20, 20, 15);
    CGPathAddArcToPoint(path, nullptr, 20, 20, 80, 20, 15);
    // The last arc ends at (35, 20); closing draws the rest of the top side back to (50, 20).
    CGPathCloseSubpath(path);
    CGContextSetRGBFillColor(fContext, 0, 0, 0, 1);
    CGContextAddPath(fContext, path);
    CGContextFillPath(fContext);
    CGPathRelease(path);
    // The rounding at the top left has its centre at (35, 35). The middle of pixel (21, 21) is
    // about 19 away from it, more than the radius of 15, so it stays white. Pixel (30, 30) is
    // about 6 away and is filled.
    for (auto [x, y] : {std::pair{21, 21}, {78, 21}, {78, 78}, {21, 78}})
        EXPECT_TRUE(IsWhite(x, y)) << x << "," << y;
    for (auto [x, y] : {std::pair{30, 30}, {70, 30}, {70, 70}, {30, 70}, {50, 21}})
        EXPECT_FALSE(IsWhite(x, y)) << x << "," << y;
}

// A view's part of the window kept by the context for its owner (cairo unclipped, clipped only for
// a drawing that needs it, and clipped again by the owner for the next view) gives the pixels of
// cairo's own clip to it, whatever the view draws.
TEST(CGCairoContext, OwnersClipKeptByTheContextGivesCairosPixels)
{
    using Step = std::function<void(CGContextRef)>;
    CGImageRef picture = RedOverBlueImage(30, 30, 0.5);
    CGImageRef opaque = RedOverBlueImage(30, 30, 1);
    // A bar from 14.4 to 25 whose first row is covered in part, and beside it a line over rows 12
    // and 13. Both overlap the first view's part but lie outside the second one's.
    const CGRect bar[] = {CGRectMake(12, 14.4, 6, 10.6), CGRectMake(20, 12, 6, 2)};
    struct Case
    {
        const char* name;
        Step draw;
    };
    // Each case draws beyond the edges of the view's part or changes the clip, and goes through
    // another kind of call, so that a kind of drawing that forgets the kept clip paints outside
    // the part.
    const Case cases[] = {
        {"rectangle over all", [](CGContextRef c) { CGContextFillRect(c, CGRectMake(0, 0, 60, 60)); }},
        {"stroke across its edges",
         [](CGContextRef c)
         {
             // With a width of 3 around 8.5 the left and top sides cover 7 to 10 and end right
             // where the first part begins. The right side covers 37 to 40 and ends right at that
             // part's edge.
             CGContextSetLineWidth(c, 3);
             CGContextStrokeRect(c, CGRectMake(8.5, 8.5, 30, 30));
         }},
        {"translucent fill at an alpha",
         [](CGContextRef c)
         {
             CGContextSetAlpha(c, 0.5);
             CGContextSetRGBFillColor(c, 0, 0, 1, 0.7);
             CGContextFillRect(c, CGRectMake(2, 2, 40, 40));
         }},
        {"clip in a saved state, then a fill after it",
         [](CGContextRef c)
         {
             // The inner clip may cause the kept one to be given to cairo inside the saved state.
             // The restore then takes it away from cairo, and the fill after it must be held to
             // the part all the same.
             CGContextSaveGState(c);
             CGContextClipToRect(c, CGRectMake(12, 12, 8, 30));
             CGContextFillRect(c, CGRectMake(0, 0, 60, 60));
             CGContextRestoreGState(c);
             CGContextSetRGBFillColor(c, 0, 1, 0, 0.5);
             CGContextFillRect(c, CGRectMake(0, 20, 60, 4));
         }},
        {"bars within a pixel, picture, then a fill",
         [&](CGContextRef c)
         {
             // The picture is drawn under bars within the part, then the fill runs with the bars
             // gone and just the part's own clip left.
             CGContextSaveGState(c);
             CGContextClipToRects(c, bar, 2);
             CGCairoContextDrawImageTopDown(c, CGRectMake(5, 5, 30, 30), picture);
             CGContextRestoreGState(c);
             CGContextFillRect(c, CGRectMake(30, 30, 20, 3));
         }},
        {"bars within a pixel, filled",
         [&](CGContextRef c)
         {
             CGContextClipToRects(c, bar, 2);
             CGContextFillRect(c, CGRectMake(0, 0, 60, 60));
         }},
        {"pictures at natural size, opaque and not, then a stroke",
         [&](CGContextRef c)
         {
             CGCairoContextDrawImageTopDown(c, CGRectMake(0, 0, 30, 30), opaque);
             CGCairoContextDrawImageTopDown(c, CGRectMake(14, 16, 30, 30), picture);
             CGContextStrokeRect(c, CGRectMake(4, 4, 40, 40));
         }},
        {"picture scaled", [&](CGContextRef c) { CGContextDrawImage(c, CGRectMake(3, 3, 45, 41), picture); }},
        {"path clip and fill",
         [](CGContextRef c)
         {
             CGContextMoveToPoint(c, 0, 0);
             CGContextAddLineToPoint(c, 50, 10);
             CGContextAddLineToPoint(c, 10, 50);
             CGContextClosePath(c);
             CGContextClip(c);
             CGContextFillRect(c, CGRectMake(0, 0, 60, 60));
         }},
        {"cairo handed out",
         [](CGContextRef c)
         {
             // The paint has no shape of its own and fills whatever the clip leaves open, so a
             // cairo context handed out without the kept clip would colour the whole window.
             cairo_t* cr = CGCairoContextGetCairo(c);
             cairo_set_source_rgba(cr, 0.1, 0.5, 0.9, 0.8);
             cairo_paint(cr);
         }},
        {"cairo lent, given back",
         [](CGContextRef c)
         {
             // The clip is of whole pixels in both ways of setting it, so the answer must not
             // depend on which one is in use.
             EXPECT_TRUE(CGCairoContextIsClipWholePixels(c));
             cairo_t* cr = CGCairoContextGetCairoGivingBack(c);
             cairo_set_source_rgb(cr, 0.6, 0.2, 0.1);
             // Covers rows 5 to 11, of which rows 10 and 11 lie in the first part and none in the
             // second.
             cairo_rectangle(cr, 5, 5, 50, 7);
             cairo_fill(cr);
         }},
        {"moved, then its clip's box",
         [](CGContextRef c)
         {
             // The box is given in the moved space: for the first part it is (7, 6) with size 30 x
             // 25. Filling it covers exactly the part, whichever way the clip is held.
             CGContextTranslateCTM(c, 3, 4);
             const CGRect box = CGContextGetClipBoundingBox(c);
             CGContextFillRect(c, box);
         }},
    };
    // Two views' parts of the window, one after the other through the same context.
    const CGRect parts[] = {CGRectMake(10, 10, 30, 25), CGRectMake(25, 30, 30, 20)};
    // Draws the two parts with one context, the clip either kept by the context or set in cairo
    // and noted. The two calls differ in nothing else, so a difference in the pixels comes from
    // the keeping.
    auto draw = [&](cairo_surface_t* target, const Case& k, bool kept)
    {
        cairo_t* cr = cairo_create(target);
        CGContextRef c = CGCairoContextCreate(cr);
        for (const CGRect& part : parts)
        {
            // The owner's step between two views: without it the second part would be narrowed by
            // the first one's clip in the way that clips cairo itself.
            cairo_reset_clip(cr);
            CGCairoContextBeginDrawing(c);
            // Keeping comes first after the beginning, while nothing has been saved or clipped
            // yet, and cairo has no clip at this point.
            if (kept)
                EXPECT_TRUE(CGCairoContextKeepClipRect(c, part));
            else
            {
                cairo_rectangle(cr, part.origin.x, part.origin.y, part.size.width, part.size.height);
                cairo_clip(cr);
                CGCairoContextNoteClipRect(c, part);
            }
            // Set anew for each part, as some of the cases change the fill colour.
            CGContextSetRGBFillColor(c, 0.9, 0.3, 0.2, 1);
            k.draw(c);
            CGCairoContextEndDrawing(c);
        }
        CGContextRelease(c);
        cairo_destroy(cr);
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        cairo_surface_t* ours = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 60);
        cairo_surface_t* general = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 60);
        for (cairo_surface_t* t : {ours, general})
        {
            cairo_t* cr = cairo_create(t);
            cairo_set_source_rgba(cr, 0.2, 0.9, 0.4, 0.7);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        // The reference is the same CG drawing under cairo's own clip, not a rewrite in plain
        // cairo calls.
        draw(ours, k, true);
        draw(general, k, false);
        EXPECT_EQ(0, DifferingPixels(ours, general, 60, 0xFFFFFFFF));
        cairo_surface_destroy(ours);
        cairo_surface_destroy(general);
    }
    // Not such a rectangle, or not first: the owner clips.
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    CGContextRef c = CGCairoContextCreateForSurface(target);
    CGCairoContextBeginDrawing(c);
    // A refusal is a plain false, which tells the owner to clip cairo itself. Here the left edge
    // lies within a pixel; next a state is saved; at the end a rectangle is kept already. Between
    // them, once the state is given back, the same whole rectangle is accepted, so the refusals
    // left nothing behind.
    EXPECT_FALSE(CGCairoContextKeepClipRect(c, CGRectMake(1.5, 1, 4, 4)));
    CGContextSaveGState(c);
    EXPECT_FALSE(CGCairoContextKeepClipRect(c, CGRectMake(1, 1, 4, 4)));
    CGContextRestoreGState(c);
    EXPECT_TRUE(CGCairoContextKeepClipRect(c, CGRectMake(1, 1, 4, 4)));
    EXPECT_FALSE(CGCairoContextKeepClipRect(c, CGRectMake(1, 1, 4, 4)));
    CGCairoContextEndDrawing(c);
    CGContextRelease(c);
    cairo_surface_destroy(target);
    CGImageRelease(picture);
    CGImageRelease(opaque);
}

// What the context tells of the clip's bounds without giving a clip it keeps to cairo: whole pixels
// holding all the clip lets through, in the present space, or nothing when it does not know them so.
TEST(CGCairoContext, KnownClipBoundsHoldTheClipWithoutCairo)
{
    // A clip made in up to three ways and the bounds the context should report for it without
    // being asked to touch cairo. With known false the bounds are not compared.
    struct Case
    {
        const char* name;
        CGRect kept = {};          // the owner's rectangle kept by the context; none when empty
        CGRect noted = {};         // cairo's clip told to the context; none when empty
        std::vector<CGRect> clips; // one CGContextClipToRects, after the transform
        CGAffineTransform ctm = CGAffineTransformIdentity;
        bool known = true;
        CGRect bounds = {};
    };
    // The bars reach from x 2 to 11 and down to 13, the owner's rectangle lets y 5 to 11 through,
    // so the bounds are (2, 5) with size 9 x 6. A bar from 2.5 counts its first row as a whole
    // one, from 2. Moved by (2, 1), a rectangle at (2, 3) is reported at (0, 2). A clip that lets
    // nothing through is known too, as an empty rectangle; one ending at x 3.5 is not known.
    const Case cases[] = {
        {.name = "nothing known", .known = false},
        {.name = "the owner's rectangle", .kept = CGRectMake(2, 3, 10, 6), .bounds = CGRectMake(2, 3, 10, 6)},
        {.name = "cairo's clip told", .noted = CGRectMake(1, 1, 4, 4), .bounds = CGRectMake(1, 1, 4, 4)},
        {.name = "bars within the owner's rectangle",
         .kept = CGRectMake(0, 5, 20, 6),
         .clips = {CGRectMake(2, 3.5, 3, 9.5), CGRectMake(8, 7.25, 3, 5.75)},
         .bounds = CGRectMake(2, 5, 9, 6)},
        {.name = "a bar's first row within a pixel",
         .clips = {CGRectMake(4, 2.5, 3, 4.5)},
         .bounds = CGRectMake(4, 2, 3, 5)},
        {.name = "moved by whole pixels",
         .kept = CGRectMake(2, 3, 10, 6),
         .ctm = CGAffineTransformMake(1, 0, 0, 1, 2, 1),
         .bounds = CGRectMake(0, 2, 10, 6)},
        {.name = "nothing through it",
         .kept = CGRectMake(0, 0, 5, 5),
         .clips = {CGRectMake(8, 8, 2, 2)},
         .bounds = CGRectMake(0, 0, 0, 0)},
        {.name = "moved by half a pixel",
         .kept = CGRectMake(2, 3, 10, 6),
         .ctm = CGAffineTransformMake(1, 0, 0, 1, 0.5, 0),
         .known = false},
        {.name = "scaled",
         .kept = CGRectMake(2, 3, 10, 6),
         .ctm = CGAffineTransformMake(2, 0, 0, 2, 0, 0),
         .known = false},
        {.name = "a clip given to cairo", .clips = {CGRectMake(1, 1, 2.5, 2)}, .known = false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
        cairo_t* cr = cairo_create(surface);
        CGContextRef c = CGCairoContextCreate(cr);
        CGCairoContextBeginDrawing(c);
        if (k.kept.size.width > 0)
        {
            // Cairo is clipped to the same rectangle here as well, and the context is still
            // expected to accept it.
            cairo_rectangle(cr, k.kept.origin.x, k.kept.origin.y, k.kept.size.width, k.kept.size.height);
            cairo_clip(cr);
            EXPECT_TRUE(CGCairoContextKeepClipRect(c, k.kept));
        }
        if (k.noted.size.width > 0)
        {
            cairo_rectangle(cr, k.noted.origin.x, k.noted.origin.y, k.noted.size.width, k.noted.size.height);
            cairo_clip(cr);
            CGCairoContextNoteClipRect(c, k.noted);
        }
        // The clip above is set in the space before this transform, and the bounds are asked for
        // in the one after it.
        CGContextConcatCTM(c, k.ctm);
        if (!k.clips.empty())
            CGContextClipToRects(c, k.clips.data(), k.clips.size());
        // Values that no row expects, so a call that answers yes without filling in the rectangle
        // fails the comparison.
        CGRect bounds = CGRectMake(-1, -1, -1, -1);
        ASSERT_EQ(k.known, CGCairoContextGetKnownClipBounds(c, &bounds));
        if (k.known)
        {
            EXPECT_EQ(k.bounds.origin.x, bounds.origin.x);
            EXPECT_EQ(k.bounds.origin.y, bounds.origin.y);
            EXPECT_EQ(k.bounds.size.width, bounds.size.width);
            EXPECT_EQ(k.bounds.size.height, bounds.size.height);
            // Whatever cairo is given holds no more than that.
            double x0, y0, x1, y1;
            // Asked for after the bounds, because a clip that is kept has to be in place in cairo
            // before the context can be lent out.
            cairo_t* given = CGCairoContextGetCairoGivingBack(c);
            cairo_clip_extents(given, &x0, &y0, &x1, &y1);
            // A clip that lets nothing through has no extent worth comparing.
            if (x1 > x0 && y1 > y0)
            {
                // The bounds may be larger than cairo's clip but must not cut into it: a caller
                // that skips drawing outside them would otherwise leave out pixels that show.
                EXPECT_LE(bounds.origin.x, x0);
                EXPECT_LE(bounds.origin.y, y0);
                EXPECT_GE(bounds.origin.x + bounds.size.width, x1);
                EXPECT_GE(bounds.origin.y + bounds.size.height, y1);
            }
        }
        CGCairoContextEndDrawing(c);
        CGContextRelease(c);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}
