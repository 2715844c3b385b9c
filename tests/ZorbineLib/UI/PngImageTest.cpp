// Images from PNG resources written into a scratch resources folder of the test's bundle.
#include "Canvas.h"

#include "UI/DrawingContext.h"
#include "UI/PngImage.h"

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

using namespace Zorbine;
using UITest::Near;

namespace
{

// WritePng and the bundle's resources path both go through this function, so a written file lies
// where the loader looks. Without HOME the folder goes under /tmp.
std::string Folder()
{
    char const* home = std::getenv("HOME");
    std::string folder = std::string(home != nullptr ? home : "/tmp") + "/PngResources";
    mkdir(folder.c_str(), 0755);
    return folder;
}

// A width x height PNG: red left half, blue right half.
void WritePng(std::string const& name, int width, int height)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, width / 2.0, height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, width / 2.0, 0, width / 2.0, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    // ASSERT_EQ returns from the function it stands in, so this helper has to be void; a failed
    // write marks the test as failed but does not end it.
    ASSERT_EQ(cairo_surface_write_to_png(s, (Folder() + "/" + name + ".png").c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

class Images : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        CFStringRef path = CFStringCreateWithCString(nullptr, Folder().c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
    }
};

// Turns the int that a failed load throws into a return value, with 0 for a load that succeeds. An
// exception of another type passes through and fails the test.
int Status(char const* name)
{
    try
    {
        PngImage::GetPngImage(name);
    }
    catch (int status)
    {
        return status;
    }
    return 0;
}

TEST_F(Images, SamePointerLoadsOnceEqualTextsLoadTwice)
{
    WritePng("knob", 40, 20);
    // Two named arrays have different addresses, whereas the compiler may merge equal literals
    // into one. Being static, they keep those addresses for the whole run, which matters to a
    // cache that goes by pointer.
    static char const first[] = "knob";
    static char const second[] = "knob";
    PngImage* a = PngImage::GetPngImage(first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetFrameRect(), (Rect{0, 0, 40, 20}));
    EXPECT_EQ(a->GetWidth(), 40);
    EXPECT_EQ(a->GetHeight(), 20);
    // The file is gone: a second call with the same pointer is served from the cache.
    std::remove((Folder() + "/knob.png").c_str());
    EXPECT_EQ(PngImage::GetPngImage(first), a);
    // Another pointer to the same text loads anew, and finds no file now.
    EXPECT_EQ(Status(second), -50);
    WritePng("knob", 40, 20);
    PngImage* b = PngImage::GetPngImage(second);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->GetFrameRect(), a->GetFrameRect());
}

TEST_F(Images, MissingOrBrokenResourcesThrowEachTime)
{
    static char const missing[] = "no-such-image";
    // The folder outlives the run and this test writes the file further down, so a copy from an
    // earlier run has to go first.
    std::remove((Folder() + "/no-such-image.png").c_str());
    EXPECT_EQ(Status(missing), -50);
    EXPECT_EQ(Status(missing), -50);
    // Nothing was cached: once the resource exists it loads.
    WritePng("no-such-image", 4, 4);
    EXPECT_EQ(Status(missing), 0);

    static char const broken[] = "broken";
    FILE* f = std::fopen((Folder() + "/broken.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The first eight bytes are the signature of a real PNG; only what follows is wrong, so the
    // load has to fail on the content after it.
    std::fputs("\x89PNG\r\n\x1a\n not really", f);
    std::fclose(f);
    EXPECT_EQ(Status(broken), -50);
    EXPECT_EQ(Status(nullptr), -50);
}

TEST_F(Images, DrawnAtNaturalSizeAndScaled)
{
    WritePng("meter", 40, 20);
    static char const name[] = "meter";
    PngImage* image = PngImage::GetPngImage(name);
    UITest::Canvas canvas(100, 100);
    DrawingContext dc;
    dc.SetDrawEventContextInfo(canvas.Context(), 1);
    dc.DrawImage(image, Point{5, 5});           // 5..45 x 5..25
    dc.DrawImage(image, Rect{0, 100, 80, -40}); // standardised: 0..80 x 60..100
    // The first copy turns from red to blue at x = 5 + 20 = 25. The second is doubled to 80 x 40
    // and turns at x = 40, so 30 is red and 50 is blue. The white samples lie outside both copies.
    EXPECT_TRUE(Near(canvas.At(10, 10), 255, 0, 0));
    EXPECT_TRUE(Near(canvas.At(40, 20), 0, 0, 255));
    EXPECT_TRUE(Near(canvas.At(50, 10), 255, 255, 255));
    EXPECT_TRUE(Near(canvas.At(10, 30), 255, 255, 255));
    EXPECT_TRUE(Near(canvas.At(30, 90), 255, 0, 0));
    EXPECT_TRUE(Near(canvas.At(50, 65), 0, 0, 255));
    EXPECT_TRUE(Near(canvas.At(78, 98), 0, 0, 255));
    EXPECT_TRUE(Near(canvas.At(90, 80), 255, 255, 255));
    dc.SetDrawEventContextInfo(nullptr, 1);
    EXPECT_NE(GetCGImage(image), nullptr);
    EXPECT_EQ(GetCGImage(nullptr), nullptr);
}

} // namespace

namespace
{
// Copies of a 10-pixel image along a 25-pixel rectangle: three, the last clipped; the outline of a
// rectangle in its colour.
TEST_F(Images, TilesAreRepeatedAcrossTheRectangleAndClippedToIt)
{
    WritePng("tile", 10, 4);
    static char const tile[] = "tile";
    UITest::Canvas canvas(40, 10);
    DrawingContext dc;
    dc.SetDrawEventContextInfo(canvas.Context(), 1);
    // Copies start at x = 5, 15 and 25, each with 5 red and then 5 blue columns. The rectangle
    // ends at 30, so the third shows only its red half; unclipped, x = 31 would be blue.
    dc.TileImageHorizontal(PngImage::GetPngImage(tile), Rect{5, 2, 25, 4});
    dc.FrameRect(Rect{0, 0, 40, 10}, 2, RGBAColor{0, 1, 0, 1});
    dc.SetDrawEventContextInfo(nullptr, 1);
    for (int x : {5, 15, 25})
        EXPECT_TRUE(Near(canvas.At(x + 1, 3), 255, 0, 0)) << x;
    for (int x : {11, 21})
        EXPECT_TRUE(Near(canvas.At(x + 1, 3), 0, 0, 255)) << x;
    EXPECT_TRUE(Near(canvas.At(31, 3), 255, 255, 255)) << "clipped at the rectangle's end";
    EXPECT_TRUE(Near(canvas.At(3, 3), 255, 255, 255));
    EXPECT_TRUE(Near(canvas.At(20, 0), 0, 255, 0)) << "the frame";
    DrawingContext unbound;
    // With no context bound the call throws a long; an int, the type Status catches, would not
    // satisfy this check.
    EXPECT_THROW(unbound.TileImageHorizontal(PngImage::GetPngImage(tile), Rect{0, 0, 5, 5}), long);
}
} // namespace
