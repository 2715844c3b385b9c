// The analysis pixel buffer: both byte layouts for every writer, bounds, shifting and drawing.
#include "analysis/Bmp.h"

#include "CoreGraphics/CGCairo.h"
#include "UI/DrawingContext.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

namespace
{

using PixelBytes = std::array<int, 4>;

// Returns a pixel's four bytes in memory order, so what each index means depends on the layout.
// PixelAt gives null outside the image, so the coordinates must lie inside it.
PixelBytes At(Bmp const& bmp, unsigned long x, unsigned long y)
{
    unsigned char const* p = bmp.PixelAt(x, y);
    return {p[0], p[1], p[2], p[3]};
}

TEST(BmpTest, EveryWriterFollowsTheLayoutsByteOrder)
{
    struct Case
    {
        const char* name;
        Bmp::eTransparency layout;
        PixelBytes clear; // Clear(1, 0.5, 0, 1) -> red 255, green 127, blue 0, alpha 255
        PixelBytes pixel; // red 10, green 20, blue 30, intensity 40
    } cases[] = {
        {.name = "opaque: blue, green, red, intensity",
         .layout = Bmp::kBmpOpaque,
         .clear = {0, 127, 255, 255},
         .pixel = {30, 20, 10, 40}},
        {.name = "intensity first: intensity, blue, green, red",
         .layout = Bmp::kBmpIntensityAlpha,
         .clear = {255, 0, 127, 255},
         .pixel = {40, 30, 20, 10}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bmp bmp(3, 2, c.layout);
        EXPECT_EQ(At(bmp, 2, 1), (PixelBytes{0, 0, 0, 0})) << "pixels start zeroed";
        // The green of 0.5 * 255 = 127.5 is expected as 127, so the conversion to bytes truncates
        // rather than rounds.
        bmp.Clear(Zorbine::RGBAColor{1, 0.5f, 0, 1});
        EXPECT_EQ(At(bmp, 0, 0), c.clear);
        EXPECT_EQ(At(bmp, 2, 1), c.clear);
        // This second clear is needed: the coloured one left every intensity at 255, and MaxPixel
        // would then refuse the write with intensity 40 that follows.
        bmp.Clear();
        bmp.MaxPixel(1, 1, 10, 20, 30, 40);
        EXPECT_EQ(At(bmp, 1, 1), c.pixel);
        // A different pixel from the one MaxPixel wrote, so each writer is judged by its own
        // bytes.
        bmp.SetPixel(2, 0, 10, 20, 30, 40);
        EXPECT_EQ(At(bmp, 2, 0), c.pixel);
        // The byte order the layout reports is the one the writers used.
        Bmp::ByteOrder order = Bmp::OrderOf(c.layout);
        unsigned char const* p = bmp.PixelAt(2, 0);
        EXPECT_EQ(p[order.red], 10);
        EXPECT_EQ(p[order.green], 20);
        EXPECT_EQ(p[order.blue], 30);
        EXPECT_EQ(p[order.intensity], 40);
        // Pixels sit at (x + y * width) * 4.
        EXPECT_EQ(bmp.PixelAt(1, 1), bmp.GetPixels() + (1 + 1 * 3) * 4);
    }
}

// The red value tells which write survived: 1 belongs to intensity 100, 2 to intensity 80 and 9 to
// writes that must be refused.
TEST(BmpTest, MaxPixelKeepsTheBrightestWrite)
{
    for (auto layout : {Bmp::kBmpOpaque, Bmp::kBmpIntensityAlpha})
    {
        SCOPED_TRACE(layout);
        Bmp bmp(4, 4, layout);
        Bmp::ByteOrder order = Bmp::OrderOf(layout);
        bmp.MaxPixel(0, 0, 1, 1, 1, 100);
        bmp.MaxPixel(0, 0, 2, 2, 2, 80);
        EXPECT_EQ(bmp.PixelAt(0, 0)[order.red], 1);
        // The reverse order of pixel (0, 0): here the dim write comes first and must be replaced.
        bmp.MaxPixel(1, 0, 2, 2, 2, 80);
        bmp.MaxPixel(1, 0, 1, 1, 1, 100);
        EXPECT_EQ(bmp.PixelAt(1, 0)[order.red], 1);
        EXPECT_EQ(bmp.PixelAt(1, 0)[order.intensity], 100);
        bmp.MaxPixel(1, 0, 9, 9, 9, 100); // equal intensity keeps the pixel
        EXPECT_EQ(bmp.PixelAt(1, 0)[order.red], 1);
        // Outside the image nothing is written.
        bmp.MaxPixel(4, 0, 9, 9, 9, 255);
        // y equal to the height is already outside; were it clamped, it would land in row 3, whose
        // intensity is checked below.
        bmp.MaxPixel(0, 4, 9, 9, 9, 255);
        // ULONG_MAX * 4 wraps to -4, just before the buffer, so the coordinate has to be tested
        // before any offset is computed.
        bmp.SetPixel(ULONG_MAX, 0, 9, 9, 9, 255);
        // Index 4 + 0 * 4 lies inside the buffer, as pixel (0, 1). Null here shows that x is
        // tested against the width itself, not only the combined index against the total.
        EXPECT_EQ(bmp.PixelAt(4, 0), nullptr);
        EXPECT_EQ(bmp.PixelAt(0, 3)[order.intensity], 0);
    }
}

TEST(BmpTest, ShiftDownMovesRowsAndIgnoresShiftsOfTheWholeHeight)
{
    Bmp bmp(2, 3, Bmp::kBmpOpaque);
    for (unsigned long y = 0; y < 3; ++y)
    {
        for (unsigned long x = 0; x < 2; ++x)
        {
            // Red is 10 * y + x, so a value names the pixel it came from: 21 is column 1 of row 2.
            bmp.SetPixel(x, y, (unsigned char)(10 * y + x), 0, 0, 1);
        }
    }
    // Index 2 is red in the opaque layout. The lambda captures the bitmap by reference, so it
    // reads the state after the latest shift.
    auto red = [&](unsigned long x, unsigned long y) { return bmp.PixelAt(x, y)[2]; };
    bmp.ShiftDown(1);
    // Column 1 held 1, 11, 21. Each row moves one down, 21 drops out, and the vacated top row
    // keeps its old content instead of being cleared.
    EXPECT_EQ((std::array<int, 3>{red(1, 0), red(1, 1), red(1, 2)}), (std::array<int, 3>{1, 1, 11}));
    // The height itself, values beyond it and 0 all leave the rows as the first shift left them;
    // the same bitmap is used throughout, so a change would carry into the next round.
    for (unsigned long n : {3ul, 4ul, 1000ul, ULONG_MAX, 0ul})
    {
        SCOPED_TRACE(n);
        bmp.ShiftDown(n);
        EXPECT_EQ((std::array<int, 3>{red(0, 0), red(0, 1), red(0, 2)}), (std::array<int, 3>{0, 0, 10}));
    }
    bmp.ShiftDown(2);
    EXPECT_EQ(red(0, 2), 0);
}

TEST(BmpTest, AnImageWithoutPixelsDoesNothing)
{
    for (auto size : {std::array<unsigned long, 2>{0, 10}, std::array<unsigned long, 2>{10, 0}})
    {
        Bmp bmp(size[0], size[1], Bmp::kBmpOpaque);
        EXPECT_EQ(bmp.GetPixels(), nullptr);
        bmp.Clear();
        bmp.Clear(Zorbine::RGBAColor{1, 1, 1, 1});
        bmp.MaxPixel(0, 0, 1, 1, 1, 1);
        bmp.ShiftDown(1);
        Zorbine::DrawingContext context; // not in a draw event: drawing would throw
        // The unbound context also shows that the empty image returns before it uses the context.
        EXPECT_NO_THROW(bmp.DrawIntoContext(context, {}, Zorbine::Rect{0, 0, 10, 10}));
    }
    EXPECT_THROW(Bmp(1ul << 33, 1, Bmp::kBmpOpaque), int);
    // Each side is acceptable alone, but 2^62 pixels of 4 bytes make 2^64, which wraps to 0 in a
    // 64-bit size. The constructor has to detect this before allocating.
    EXPECT_THROW(Bmp(1ul << 31, 1ul << 31, Bmp::kBmpOpaque), int);
}

// A cairo image surface with a drawing context bound to it.
struct Canvas
{
    // Members are initialised in declaration order, so the surface must stay above the context
    // that is created from it.
    cairo_surface_t* fSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    CGContextRef fContext = CGCairoContextCreateForSurface(fSurface);
    Zorbine::DrawingContext fDrawing;

    Canvas()
    {
        // Paints the surface white through a temporary cairo context. A new ARGB32 surface is
        // transparent, and the blending checks need a known opaque background.
        cairo_t* cr = cairo_create(fSurface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
        fDrawing.SetDrawEventContextInfo(fContext, 1);
    }
    ~Canvas()
    {
        // Unbinds first, so the drawing context, which outlives this body as a member, is not left
        // with a released context.
        fDrawing.SetDrawEventContextInfo(nullptr, 1);
        CGContextRelease(fContext);
        cairo_surface_destroy(fSurface);
    }
    // Red, green, blue of a pixel.
    std::array<int, 3> At(int x, int y)
    {
        // Cairo requires a flush before its pixel memory is read directly, as drawing may still be
        // pending.
        cairo_surface_flush(fSurface);
        unsigned char const* row =
            cairo_image_surface_get_data(fSurface) + y * cairo_image_surface_get_stride(fSurface);
        // ARGB32 pixels are 32-bit values in native byte order, so shifting the whole word finds
        // red, green and blue on any machine.
        uint32_t p = reinterpret_cast<uint32_t const*>(row)[x];
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }
};

TEST(BmpTest, DrawsBothLayoutsWithoutTouchingThePixels)
{
    // Top row red, bottom row blue; drawn at the same size into the top-left 2 x 2 pixels.
    Canvas opaque;
    Bmp bmp(2, 2, Bmp::kBmpOpaque);
    bmp.SetPixel(0, 0, 255, 0, 0, 0);
    bmp.SetPixel(1, 0, 255, 0, 0, 0);
    bmp.SetPixel(0, 1, 0, 0, 255, 0);
    bmp.SetPixel(1, 1, 0, 0, 255, 0);
    // The first rectangle starts at (5, 5), yet the pixels appear at (0, 0): the second one places
    // the image.
    bmp.DrawIntoContext(opaque.fDrawing, Zorbine::Rect{5, 5, 1, 1}, Zorbine::Rect{0, 0, 2, 2});
    EXPECT_EQ(opaque.At(0, 0), (std::array<int, 3>{255, 0, 0})) << "the intensity byte is not drawn";
    // Blue in the lower row also shows that the image is not drawn upside down.
    EXPECT_EQ(opaque.At(1, 1), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(opaque.At(3, 3), (std::array<int, 3>{255, 255, 255}));

    // The intensity layout draws its intensity as alpha over what is there.
    Canvas blended;
    Bmp alpha(2, 2, Bmp::kBmpIntensityAlpha);
    alpha.SetPixel(0, 0, 0, 0, 0, 255);   // opaque black
    alpha.SetPixel(1, 0, 0, 0, 0, 0);     // transparent
    alpha.SetPixel(0, 1, 255, 0, 0, 128); // half red
    alpha.DrawIntoContext(blended.fDrawing, {}, Zorbine::Rect{0, 0, 2, 2});
    EXPECT_EQ(blended.At(0, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(blended.At(1, 0), (std::array<int, 3>{255, 255, 255}));
    // Alpha 128 of red over white leaves red at 255 and green at about 255 * (1 - 128 / 255) =
    // 127; the tolerance allows for rounding in the blend.
    std::array<int, 3> half = blended.At(0, 1);
    EXPECT_EQ(half[0], 255);
    EXPECT_NEAR(half[1], 127, 2);
    EXPECT_EQ(alpha.PixelAt(0, 1)[0], 128) << "the buffer keeps its layout";
    EXPECT_EQ(alpha.PixelAt(0, 1)[3], 255);

    // Outside a draw event the drawing context's error comes through.
    Zorbine::DrawingContext idle;
    // This bitmap has pixels, so unlike an empty one it does reach the context.
    EXPECT_THROW(bmp.DrawIntoContext(idle, {}, Zorbine::Rect{0, 0, 2, 2}), long);
}

} // namespace
