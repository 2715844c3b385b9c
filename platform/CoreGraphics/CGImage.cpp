// Images over cairo image surfaces.
#include "CoreGraphics/CGImage.h"

#include "CGPrivate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Wraps cairo image surfaces of 32-bit pixels as counted images and works out, once per image,
// what drawing at natural size needs. The first GetUnscaled call scans the pixels and fills the
// pattern, the pixman views, the content bounds and a table of see-through counts; std::call_once
// makes other threads wait for that work. IsOpaque only reads the results, so GetUnscaled has to
// come before it, as CGCairoImageIsOpaqueIn arranges.
CGImage::Unscaled CGImage::GetUnscaled() const
{
    std::call_once(
        fUnscaledOnce,
        [this]
        {
            cairo_surface_t* drawn = fSurface;
            const int width = cairo_image_surface_get_width(fSurface);
            const int height = cairo_image_surface_get_height(fSurface);
            const int stride = cairo_image_surface_get_stride(fSurface);
            unsigned char* data = cairo_image_surface_get_data(fSurface);
            if (cairo_image_surface_get_format(fSurface) == CAIRO_FORMAT_RGB24)
                fOpaque = true;
            else if (data != nullptr)
            {
                fOpaque = true;
                for (int y = 0; y < height && fOpaque; ++y)
                {
                    auto const* row = reinterpret_cast<uint32_t const*>(data + size_t(y) * stride);
                    // Alpha is the top byte of each native-endian pixel; the first one below 0xFF
                    // settles the answer and ends both loops.
                    for (int x = 0; x < width; ++x)
                        if ((row[x] >> 24) != 0xFF)
                        {
                            fOpaque = false;
                            break;
                        }
                }
                if (fOpaque)
                {
                    // The same memory as RGB24; the image keeps it (and it never changes).
                    cairo_surface_t* alias =
                        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, width, height, stride);
                    if (cairo_surface_status(alias) == CAIRO_STATUS_SUCCESS)
                        drawn = alias;
                    else
                    {
                        cairo_surface_destroy(alias);
                        alias = nullptr;
                    }
                    fPattern = cairo_pattern_create_for_surface(drawn);
                    if (alias)
                        cairo_surface_destroy(alias); // the pattern holds it
                }
            }
            // No pattern exists yet for an RGB24 picture, which needs no alias, for one with a
            // see-through pixel, or for a surface without data.
            if (!fPattern)
                fPattern = cairo_pattern_create_for_surface(drawn);
            cairo_pattern_set_filter(fPattern, CAIRO_FILTER_GOOD);
            if (data != nullptr)
            {
                auto* bits = reinterpret_cast<uint32_t*>(data);
                fOpaquePixels = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, bits, stride);
                // An opaque picture shares one pixman image between both fields; the extra
                // reference is needed because the destructor unrefs each field.
                fPixels = fOpaque ? pixman_image_ref(fOpaquePixels)
                                  : pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, bits, stride);
            }
            // The part holding every pixel that is not wholly transparent.
            fContent[0] = width;
            fContent[1] = height;
            // The bounds start inside out so that min and max can close in on the pixels found; a
            // wholly transparent picture keeps (width, height)-(0, 0), which is empty.
            fContent[2] = fContent[3] = 0;
            if (fOpaque || data == nullptr)
            {
                fContent[0] = fContent[1] = 0;
                fContent[2] = width;
                fContent[3] = height;
            }
            else
                for (int y = 0; y < height; ++y)
                {
                    auto const* row = reinterpret_cast<uint32_t const*>(data + size_t(y) * stride);
                    for (int x = 0; x < width; ++x)
                        if (row[x] != 0) // of premultiplied pixels only 0 leaves what is under it
                        {
                            fContent[0] = std::min(fContent[0], x);
                            fContent[1] = std::min(fContent[1], y);
                            fContent[2] = std::max(fContent[2], x + 1);
                            fContent[3] = std::max(fContent[3], y + 1);
                        }
                }
            // 2^22 pixels, such as 2048 x 2048. A larger picture that is not opaque gets no table,
            // which would take four bytes a pixel, and IsOpaque answers false for it.
            constexpr size_t kMostCounted = size_t(1) << 22;
            if (!fOpaque && data != nullptr && size_t(width) * size_t(height) <= kMostCounted)
            {
                // The extra row and column of zeros let IsOpaque subtract at the top and left
                // edges with no special case.
                const size_t across = size_t(width) + 1;
                fSeeThrough.assign(across * (size_t(height) + 1), 0);
                fOpaqueBounds[0] = width;
                fOpaqueBounds[1] = height;
                for (int y = 0; y < height; ++y)
                {
                    auto const* row = reinterpret_cast<uint32_t const*>(data + size_t(y) * stride);
                    uint32_t inRow = 0;
                    for (int x = 0; x < width; ++x)
                    {
                        if ((row[x] >> 24) == 0xFF)
                        {
                            fOpaqueBounds[0] = std::min(fOpaqueBounds[0], x);
                            fOpaqueBounds[1] = std::min(fOpaqueBounds[1], y);
                            fOpaqueBounds[2] = std::max(fOpaqueBounds[2], x + 1);
                            fOpaqueBounds[3] = std::max(fOpaqueBounds[3], y + 1);
                        }
                        inRow += (row[x] >> 24) != 0xFF ? 1 : 0;
                        // The entry above plus this row's count so far. In a 2 x 2 picture where
                        // only pixel (1, 0) is see-through, the table's rows are 0 0 0, 0 0 1 and
                        // 0 0 1.
                        fSeeThrough[(size_t(y) + 1) * across + size_t(x) + 1] =
                            fSeeThrough[size_t(y) * across + size_t(x) + 1] + inRow;
                    }
                }
            }
        });
    // The pointers are borrowed from the image; no reference is added for the caller.
    return Unscaled{fPattern,
                    fPixels,
                    fOpaquePixels,
                    fOpaque,
                    cairo_image_surface_get_format(fSurface) == CAIRO_FORMAT_ARGB32,
                    {fContent[0], fContent[1], fContent[2], fContent[3]}};
}

bool CGImage::IsOpaque(int x0, int y0, int x1, int y1) const
{
    const int width = fWidth, height = fHeight;
    if (x0 < 0 || y0 < 0 || x1 > width || y1 > height || x0 >= x1 || y0 >= y1)
        return false;
    if (fOpaque)
        return true;
    // Without a table, false means only that the part is not known to be opaque.
    if (fSeeThrough.empty() || x0 < fOpaqueBounds[0] || y0 < fOpaqueBounds[1] || x1 > fOpaqueBounds[2] ||
        y1 > fOpaqueBounds[3])
        return false;
    const size_t across = size_t(width) + 1;
    auto at = [&](int x, int y) { return fSeeThrough[size_t(y) * across + size_t(x)]; };
    // The count up to the far corner, less what lies left and above, plus the piece taken away
    // twice. In the 2 x 2 example, part (1, 0)-(2, 2) gives 1 - 0 - 0 + 0 = 1, so it is not
    // opaque, while part (0, 0)-(1, 2) gives 0.
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0) == 0;
}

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
    // The scans read 32-bit pixels, so other layouts such as A8 are refused.
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return nullptr;
    // Drawing that cairo still holds back has to reach memory before the pixels are read directly.
    cairo_surface_flush(surface);
    return new CGImage(surface);
}

bool CGCairoImageIsOpaqueIn(CGImageRef image, CGRect part)
{
    if (!cfpriv::IsType(image, cgpriv::kTypeImage))
        return false;
    const CGRect r = CGRectStandardize(part);
    const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    // Only whole coordinates pass: 2.5 is refused. The negated test also catches NaN, and the
    // limit keeps the casts to int in range.
    for (double v : {x0, y0, x1, y1})
        if (!(std::fabs(v) <= 1e6 && v == std::floor(v)))
            return false;
    image->GetUnscaled();
    return image->IsOpaque(int(x0), int(y0), int(x1), int(y1));
}

cairo_surface_t* CGCairoImageGetSurface(CGImageRef image)
{
    // A borrowed surface: the image keeps its own reference.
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
