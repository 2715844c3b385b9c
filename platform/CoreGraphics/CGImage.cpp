// Images over cairo image surfaces.
#include "CoreGraphics/CGImage.h"

#include "CGPrivate.h"

CFTypeID CGImageGetTypeID(void)
{
    return cgpriv::kTypeImage;
}

CGImageRef CGCairoImageCreate(cairo_surface_t* surface)
{
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return nullptr;
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return nullptr;
    cairo_surface_flush(surface);
    return new CGImage(surface);
}

cairo_surface_t* CGCairoImageGetSurface(CGImageRef image)
{
    return cfpriv::IsType(image, cgpriv::kTypeImage) ? image->fSurface : nullptr;
}

size_t CGImageGetWidth(CGImageRef image)
{
    return cfpriv::IsType(image, cgpriv::kTypeImage) ? cairo_image_surface_get_width(image->fSurface) : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return cfpriv::IsType(image, cgpriv::kTypeImage) ? cairo_image_surface_get_height(image->fSurface) : 0;
}

CGImageRef CGImageRetain(CGImageRef image)
{
    if (image)
        CFRetain(image);
    return image;
}

void CGImageRelease(CGImageRef image)
{
    if (image)
        CFRelease(image);
}
