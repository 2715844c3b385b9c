/*
 * Allocates a block of four-byte pixels, lets callers clear, set, raise or scroll them, and hands
 * the result to a drawing context by way of a cairo surface and a CGImage. The writers ask OrderOf
 * for the channel offsets of the layout chosen at construction, so the same call works in both
 * layouts. PixelAt is the bounds check for the single-pixel writers. An image with a zero side has
 * no buffer, and the methods test for that before touching memory.
 */
#include "analysis/Bmp.h"

#include "CoreGraphics/CGCairo.h"

#include <cstring>
#include <limits>
#include <vector>

Bmp::ByteOrder Bmp::OrderOf(eTransparency layout)
{
    if (layout == kBmpIntensityAlpha)
    {
        return {3, 2, 1, 0};
    }
    return {2, 1, 0, 3};
}

Bmp::Bmp(unsigned long width, unsigned long height, eTransparency transparency)
    : fWidth(0), fHeight(0),
      fTransparency(transparency == kBmpIntensityAlpha ? kBmpIntensityAlpha : kBmpOpaque)
{
    constexpr unsigned long kMax = std::numeric_limits<uint32_t>::max();
    // Dividing the limit instead of multiplying the sizes keeps the check itself from wrapping,
    // and height is tested for zero first because it is a divisor. Past this point width * height
    // * 4 fits.
    if (width > kMax || height > kMax ||
        (height != 0 && width > std::numeric_limits<unsigned long>::max() / 4 / height))
    {
        throw -50;
    }
    fWidth = uint32_t(width);
    fHeight = uint32_t(height);
    if (width != 0 && height != 0)
    {
        fBuffer = std::make_unique<Zorbine::AutoVMBuffer>(width * height * 4);
    }
}

Bmp::~Bmp() = default;

unsigned char* Bmp::GetPixels() const
{
    return fBuffer ? static_cast<unsigned char*>(fBuffer->GetAddress()) : nullptr;
}

unsigned char* Bmp::PixelAt(unsigned long x, unsigned long y) const
{
    if (!fBuffer || x >= fWidth || y >= fHeight)
    {
        return nullptr;
    }
    // The cast makes the row offset an unsigned long product. In an image 100 wide, pixel (3, 2)
    // starts at byte (3 + 200) * 4 = 812.
    return GetPixels() + (x + y * (unsigned long)fWidth) * 4;
}

void Bmp::Clear()
{
    if (fBuffer)
    {
        // Zero bytes are transparent in the intensity layout and black in the opaque one; either
        // way MaxPixel then accepts any non-zero intensity.
        std::memset(GetPixels(), 0, fBuffer->GetSize());
    }
}

static unsigned char ComponentByte(float c)
{
    float v = c * 255.0f;
    // Written as a negation so that NaN also ends up as 0 and never reaches the integer
    // conversion. A component of 0.5 gives 127.5 and is stored as 127.
    if (!(v > 0.0f))
    {
        return 0;
    }
    return v >= 255.0f ? 255 : static_cast<unsigned char>(static_cast<int>(v));
}

void Bmp::Clear(Zorbine::RGBAColor const& colour)
{
    if (!fBuffer)
    {
        return;
    }
    ByteOrder order = OrderOf(fTransparency);
    unsigned char pixel[4];
    pixel[order.red] = ComponentByte(colour.red);
    pixel[order.green] = ComponentByte(colour.green);
    pixel[order.blue] = ComponentByte(colour.blue);
    pixel[order.intensity] = ComponentByte(colour.alpha);
    unsigned char* p = GetPixels();
    unsigned long count = (unsigned long)fWidth * fHeight;
    for (unsigned long i = 0; i < count; ++i)
    {
        std::memcpy(p + i * 4, pixel, 4);
    }
}

void Bmp::MaxPixel(unsigned long x, unsigned long y, unsigned char r, unsigned char g, unsigned char b,
                   unsigned char intensity)
{
    unsigned char* p = PixelAt(x, y);
    if (p == nullptr)
    {
        return;
    }
    ByteOrder order = OrderOf(fTransparency);
    // The comparison is strict, so on equal intensity the earlier colour stays, and an intensity
    // of 0 never writes.
    if (p[order.intensity] < intensity)
    {
        p[order.red] = r;
        p[order.green] = g;
        p[order.blue] = b;
        p[order.intensity] = intensity;
    }
}

void Bmp::SetPixel(unsigned long x, unsigned long y, unsigned char r, unsigned char g, unsigned char b,
                   unsigned char intensity)
{
    unsigned char* p = PixelAt(x, y);
    if (p == nullptr)
    {
        return;
    }
    ByteOrder order = OrderOf(fTransparency);
    p[order.red] = r;
    p[order.green] = g;
    p[order.blue] = b;
    p[order.intensity] = intensity;
}

void Bmp::ShiftDown(unsigned long n)
{
    if (!fBuffer || n == 0 || n >= fHeight)
    {
        return;
    }
    unsigned long row = (unsigned long)fWidth * 4;
    // Source and destination can overlap, hence memmove. With 4 rows and n = 1, rows 0 to 2 land
    // in rows 1 to 3 and the old row 3 is lost.
    std::memmove(GetPixels() + n * row, GetPixels(), (fHeight - n) * row);
}

void Bmp::DrawIntoContext(Zorbine::DrawingContext& context, Zorbine::Rect const& /*source*/,
                          Zorbine::Rect const& destination) const
{
    if (!fBuffer || fWidth == 0 || fHeight == 0)
    {
        return;
    }
    int stride = int(fWidth) * 4;
    cairo_surface_t* surface = nullptr;
    // Cairo does not copy the bytes it is given, so this vector lives outside the branch and
    // outlasts the surface that points into it.
    std::vector<unsigned char> converted;
    if (fTransparency == kBmpOpaque)
    {
        // Blue, green, red and an unused byte is the drawing library's own 24-bit layout on a
        // little-endian machine: drawn straight from the buffer.
        surface = cairo_image_surface_create_for_data(GetPixels(), CAIRO_FORMAT_RGB24, int(fWidth),
                                                      int(fHeight), stride);
    }
    else
    {
        // The drawing library wants premultiplied alpha: the intensity layout is converted once per
        // draw into blue, green, red, alpha scaled by alpha.
        converted.resize((size_t)stride * fHeight);
        unsigned char const* in = GetPixels();
        for (size_t i = 0; i < converted.size(); i += 4)
        {
            unsigned a = in[i];
            // Adding 127 rounds the division to the nearest value: 200 at alpha 128 becomes 25727
            // / 255 = 100, and alpha 255 leaves a channel unchanged.
            converted[i] = (unsigned char)((in[i + 1] * a + 127) / 255);
            converted[i + 1] = (unsigned char)((in[i + 2] * a + 127) / 255);
            converted[i + 2] = (unsigned char)((in[i + 3] * a + 127) / 255);
            converted[i + 3] = (unsigned char)a;
        }
        surface = cairo_image_surface_create_for_data(converted.data(), CAIRO_FORMAT_ARGB32, int(fWidth),
                                                      int(fHeight), stride);
    }
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return;
    }
    CGImageRef image = CGCairoImageCreate(surface);
    cairo_surface_destroy(surface);
    if (image == nullptr)
    {
        return;
    }
    try
    {
        context.DrawCGImage(image, destination);
    }
    catch (...)
    {
        // The image is released on this path too before the exception goes on to the caller.
        CGImageRelease(image);
        throw;
    }
    CGImageRelease(image);
}
