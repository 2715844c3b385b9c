/*
 * Turns one captured picture in memory into a file. The PNG path sizes the rows, refuses a picture
 * that is too short, converts its pixels to 32-bit BGRA and lets cairo encode them, while the raw
 * path writes the bytes untouched. Both report failure through their return value and error text,
 * and no state is kept between calls.
 */
#include "cmio-capture/CMIOPictures.h"

#include "CodecLib/PixelConverters.h"

#include <cairo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

size_t CMIOCaptureRowBytes(uint32_t layout, int width)
{
    if (width < 1)
        return 0;
    if (layout == kCMIOCapture2vuy)
        return size_t(width) * 2;
    if (layout == kCMIOCapturev210)
        return size_t(V210RowBytes(width));
    return 0;
}

bool CMIOCaptureWritePNG(const std::string& path, uint32_t layout, int width, int height, bool hdMatrix,
                         const unsigned char* data, size_t size, std::string& error)
{
    const size_t rowBytes = CMIOCaptureRowBytes(layout, width);
    if (rowBytes == 0 || height < 1)
    {
        error = "only '2vuy' and 'v210' pictures become PNG files";
        return false;
    }
    const size_t needed = rowBytes * size_t(height);
    if (!data || size < needed)
    {
        error = "the picture holds " + std::to_string(size) + " bytes, its " + std::to_string(width) + " x " +
                std::to_string(height) + " rows need " + std::to_string(needed);
        return false;
    }
    // The converters work in whole groups of 8 ('2vuy') or 12 ('v210') pixels: the destination rows
    // are wide enough for either, and the source has room for the last row's group.
    const int groupWidth = (width + 23) / 24 * 24;
    // 24 is the smallest width that both group sizes divide: a width of 100 becomes 120, so a row
    // takes 480 bytes and the source gets 240 spare ones.
    const int stride = groupWidth * 4;
    std::vector<unsigned char> source(needed + size_t(groupWidth) * 2);
    std::memcpy(source.data(), data, needed);
    std::vector<unsigned char> picture(size_t(stride) * size_t(height));
    const ColorSpace space = hdMatrix ? kBT709 : kBT601;
    if (layout == kCMIOCapture2vuy)
        Convert2vuyToBGRA8(space, source.data(), picture.data(), stride, width, height, false);
    else
        Convertv210ToBGRA8(space, source.data(), picture.data(), stride, width, height, false);
    // Cairo draws on these pixels without copying them, so picture has to outlive the surface.
    // RGB24 ignores the fourth byte of each pixel, so alpha has no effect.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(picture.data(), CAIRO_FORMAT_RGB24, width, height, stride);
    cairo_status_t status = cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
    {
        error = std::string("cannot write ") + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

bool CMIOCaptureWriteRaw(const std::string& path, const unsigned char* data, size_t size, std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    // Closing flushes buffered bytes and can itself fail, for example on a full disk. It may also
    // change errno, so the write's reason is saved first.
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}
