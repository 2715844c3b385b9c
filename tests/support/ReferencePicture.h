#pragma once
// A picture drawn by a test against its reference PNG: every pixel's colour (alpha ignored) must
// match. With ORVO_UPDATE_GOLDEN=1 the picture becomes the reference first. A picture that
// differs is written to $HOME (the test's scratch folder) under the reference's name for a look.
// Header only: the test programs that use it link cairo and the Carbon stand-in themselves.
#include "UI/View.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace ReferencePicture
{

inline uint32_t Pixel(cairo_surface_t* s, int x, int y)
{
    auto row = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(s) +
                                                 y * cairo_image_surface_get_stride(s));
    return row[x] & 0xFFFFFF;
}

// The front window's pixels under a view, width x height from the view's origin, after the view
// is drawn anew. The caller destroys the picture.
inline cairo_surface_t* CaptureView(Zorbine::View& view, int width, int height)
{
    view.Inval();
    CarbonDispatchPendingEvents();
    cairo_surface_t* shot = CarbonCopyWindowImage(FrontWindow());
    ::Rect structure;
    GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
    const Zorbine::Point origin = view.ViewToScreen(Zorbine::Point{0, 0});
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, shot, -(origin.x - structure.left), -(origin.y - structure.top));
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(shot);
    cairo_surface_flush(out);
    return out;
}

// Compares the first width x height pixels of image with folder/name.
inline void ExpectMatches(cairo_surface_t* image, std::string const& folder, std::string const& name,
                          int width, int height)
{
    const std::string golden = folder + "/" + name;
    if (char const* update = std::getenv("ORVO_UPDATE_GOLDEN"); update != nullptr && *update == '1')
    {
        mkdir(folder.c_str(), 0755);
        ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_write_to_png(image, golden.c_str()));
    }
    cairo_surface_t* reference = cairo_image_surface_create_from_png(golden.c_str());
    if (cairo_surface_status(reference) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(reference);
        FAIL() << "cannot read " << golden;
    }
    int differing = 0;
    std::string first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (Pixel(image, x, y) != Pixel(reference, x, y) && differing++ == 0)
                first = std::to_string(x) + "," + std::to_string(y);
    if (differing > 0)
    {
        const std::string actual =
            std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/" + name;
        cairo_surface_write_to_png(image, actual.c_str());
        ADD_FAILURE() << name << ": " << differing << " pixels differ, first at " << first
                      << "; picture written to " << actual;
    }
    cairo_surface_destroy(reference);
}

} // namespace ReferencePicture
