/*
 * Gives the drawing tests a white canvas: code under test draws through the CGContextRef, and the
 * tests read the result from the same surface's memory, as single pixels or as a count of dark
 * ones.
 */
#pragma once
// An offscreen cairo image surface with a drawing context over it, read back pixel by pixel.
#include "CoreGraphics/CGCairo.h"

#include <cstdint>

namespace UITest
{

struct Pixel
{
    int r, g, b, a;
};

class Canvas
{
public:
    Canvas(int width, int height)
        : fSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          fContext(CGCairoContextCreateForSurface(fSurface))
    {
        // A new ARGB32 surface is transparent black, which DarkPixels would count as ink
        // everywhere, so it is painted white first.
        cairo_t* cr = cairo_create(fSurface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    ~Canvas()
    {
        CGContextRelease(fContext);
        cairo_surface_destroy(fSurface);
    }
    Canvas(Canvas const&) = delete;
    Canvas& operator=(Canvas const&) = delete;

    CGContextRef Context() const { return fContext; }

    Pixel At(int x, int y) const
    {
        cairo_surface_flush(fSurface);
        // The stride is in bytes and can exceed 4 * width. Neither x nor y is range-checked.
        unsigned char const* row =
            cairo_image_surface_get_data(fSurface) + y * cairo_image_surface_get_stride(fSurface);
        uint32_t p = reinterpret_cast<uint32_t const*>(row)[x];
        return Pixel{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF), int(p >> 24)};
    }

    // Pixels in the rectangle darker than mid-grey.
    int DarkPixels(int x0, int y0, int x1, int y1) const
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                Pixel p = At(x, y);
                // The channel sum decides, so pure red (255 of 384) also counts as dark.
                if (p.r + p.g + p.b < 3 * 128)
                    ++count;
            }
        return count;
    }

private:
    cairo_surface_t* fSurface;
    CGContextRef fContext;
};

inline bool Near(Pixel p, int r, int g, int b, int tolerance = 8)
{
    auto close = [tolerance](int a, int e) { return a - e <= tolerance && e - a <= tolerance; };
    return close(p.r, r) && close(p.g, g) && close(p.b, b);
}

} // namespace UITest
