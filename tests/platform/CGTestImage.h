// A small picture for the drawing tests of CoreGraphics and of the Carbon views.
#pragma once

#include <cairo.h>

#include "CoreGraphics/CGCairo.h"

// width x height pixels: the upper half opaque red, the lower half blue at the given alpha.
inline CGImageRef RedOverBlueImage(int width, int height, double lowerAlpha)
{
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(pixels);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, width, height / 2);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 1, lowerAlpha);
    cairo_rectangle(cr, 0, height / 2, width, height - height / 2);
    cairo_fill(cr);
    cairo_destroy(cr);
    CGImageRef image = CGCairoImageCreate(pixels);
    cairo_surface_destroy(pixels);
    return image;
}
