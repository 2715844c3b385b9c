// PNG decoding with libpng's simplified reader, which checks the data as it goes and reports
// every malformed file as an error instead of failing hard.
#include "ImageIO/CGImageSource.h"

#include <png.h>
#include <string.h>

#include "CoreFoundation/CFNumber.h"
#include "CoreGraphics/CGCairo.h"
#include "CoreGraphics/CGPrivate.h"

const CFStringRef kCGImageSourceShouldCache = CFSTR("kCGImageSourceShouldCache");

// Keeps the encoded bytes for as long as it lives and at most one decoded image, since only index
// 0 exists.
struct CGImageSource : cfpriv::Object
{
    // Takes over the caller's reference to data without retaining it; the destructor gives it
    // back.
    CGImageSource(CFDataRef data, bool cache)
        : Object(cgpriv::kTypeImageSource), fData(data), fShouldCache(cache)
    {
    }
    ~CGImageSource() override
    {
        CFRelease(fData);
        CGImageRelease(fCached);
    }

    CFDataRef fData; // owned reference
    bool fShouldCache;
    CGImageRef fCached = nullptr;
};

namespace
{

// Images larger than this in either direction are refused (cairo's own limit).
constexpr png_uint_32 kMaxSide = 32767;
// And so is anything that would take more than this many bytes decoded.
constexpr size_t kMaxBytes = size_t(256) << 20;

// The fallback answers for missing options, a missing key and a value that is not a CFBoolean. An
// explicit false wins over a fallback of true.
bool ShouldCache(CFDictionaryRef options, bool fallback)
{
    if (!options)
        return fallback;
    const void* value = nullptr;
    if (!CFDictionaryGetValueIfPresent(options, kCGImageSourceShouldCache, &value) || !value)
        return fallback;
    if (CFGetTypeID(value) != CFBooleanGetTypeID())
        return fallback;
    return CFBooleanGetValue(static_cast<CFBooleanRef>(value));
}

// Returns a new image, or null on any failure. Each early return after the read has begun frees
// the png_image, which holds libpng's reading state.
CGImageRef Decode(const UInt8* bytes, size_t length)
{
    // The length is tested first because png_sig_cmp reads 8 bytes.
    if (!bytes || length < 8 || png_sig_cmp(bytes, 0, 8) != 0)
        return nullptr;

    png_image image;
    // libpng's simplified reader needs the structure cleared and its version set before the first
    // call.
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, length))
        return nullptr;
    // Checked before any pixel memory is allocated. 8192 x 8192 needs exactly 256 MiB and passes;
    // 16384 x 16384 would need 1 GiB and is refused. The size_t cast keeps the product from
    // wrapping at 32 bits.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
        size_t(image.width) * image.height * 4 > kMaxBytes)
    {
        png_image_free(&image);
        return nullptr;
    }

    // cairo's ARGB32 is a native-endian 32-bit word: B, G, R, A in memory on little-endian machines.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    image.format = PNG_FORMAT_BGRA;
#else
    image.format = PNG_FORMAT_ARGB;
#endif
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image.width), int(image.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        png_image_free(&image);
        return nullptr;
    }
    // cairo requires a flush before its pixels are touched directly and cairo_surface_mark_dirty
    // afterwards.
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Rows are written at cairo's own stride. With no background colour given, the alpha channel
    // is kept.
    if (!png_image_finish_read(&image, nullptr, pixels, stride, nullptr))
    {
        png_image_free(&image);
        cairo_surface_destroy(surface);
        return nullptr;
    }

    // Premultiply, as cairo expects.
    for (png_uint_32 y = 0; y < image.height; ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * stride);
        for (png_uint_32 x = 0; x < image.width; ++x)
        {
            uint32_t p = row[x];
            uint32_t a = p >> 24;
            if (a == 255)
                continue;
            // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127)
            // / 255 = 100. Alpha 0 turns every colour to 0.
            auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
        }
    }
    cairo_surface_mark_dirty(surface);
    CGImageRef result = CGCairoImageCreate(surface);
    cairo_surface_destroy(surface);
    return result;
}

} // namespace

CFTypeID CGImageSourceGetTypeID(void)
{
    return cgpriv::kTypeImageSource;
}

CGImageSourceRef CGImageSourceCreateWithDataProvider(CGDataProviderRef provider, CFDictionaryRef options)
{
    CFDataRef data = CGDataProviderCopyData(provider);
    if (!data)
        return nullptr;
    // The source takes over the data reference. Without the option, images are not kept.
    return new CGImageSource(data, ShouldCache(options, false));
}

CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index, CFDictionaryRef options)
{
    if (!cfpriv::IsType(source, cgpriv::kTypeImageSource) || index != 0)
        return nullptr;
    // An image already kept is returned whatever the options say now.
    if (source->fCached)
        return CGImageRetain(source->fCached);
    CGImageRef image = Decode(CFDataGetBytePtr(source->fData), size_t(CFDataGetLength(source->fData)));
    // The source takes a reference of its own, apart from the one the caller receives and
    // releases.
    if (image && ShouldCache(options, source->fShouldCache))
        source->fCached = CGImageRetain(image);
    return image;
}
