#pragma once
// What the controls' render benchmarks share: the window's plain background and quiet client, and
// the check that the window drew what the bare cairo pass drew, so that the ratio between the two
// means something.
#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>

#include "UI/DrawingContext.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <cairo.h>

#include <cstdint>

// The window's content under the views measured: one colour.
class BenchBackground : public Zorbine::View
{
public:
    explicit BenchBackground(Zorbine::RGBAColor colour = Zorbine::RGBAColor{0, 0, 0, 1}) : fColour(colour) {}
    void DoDraw(Zorbine::DrawingContext& dc) override { dc.FillRect(GetLocalRect(), fColour); }

private:
    Zorbine::RGBAColor fColour;
};

class BenchWindowClient : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// Pixels of the front window's content (width x height from its top left) that differ from the
// bare surface by more than 8 in any colour channel.
inline int MismatchedPixels(cairo_surface_t* bare, int width, int height)
{
    cairo_surface_t* shot = CarbonCopyWindowImage(FrontWindow());
    ::Rect structure, content;
    GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
    GetWindowBounds(FrontWindow(), kWindowContentRgn, &content);
    const int dx = content.left - structure.left, dy = content.top - structure.top;
    cairo_surface_flush(shot);
    int mismatched = 0;
    for (int y = 0; y < height; ++y)
    {
        auto const* ours = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(shot) +
                                                             (y + dy) * cairo_image_surface_get_stride(shot));
        auto const* theirs = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(bare) +
                                                               y * cairo_image_surface_get_stride(bare));
        for (int x = 0; x < width; ++x)
        {
            const uint32_t a = ours[x + dx], b = theirs[x];
            for (int shift = 0; shift < 24; shift += 8)
            {
                const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
                if (d > 8 || d < -8)
                {
                    ++mismatched;
                    break;
                }
            }
        }
    }
    cairo_surface_destroy(shot);
    return mismatched;
}
