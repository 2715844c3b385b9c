// PNG decoding of small files written here with libpng, and of damaged ones.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CoreGraphics/CGCairo.h"
#include "CoreFoundation/CFNumber.h"
#include "ImageIO/ImageIO.h"

namespace
{

// Encodes with libpng's simplified API. The format decides how pixels is read: bytes for most
// cases here, 16-bit linear values for the LINEAR format, and indexes into colormap for the
// COLORMAP one. A row stride of 0 means tightly packed rows.
std::vector<UInt8> WritePng(png_uint_32 width, png_uint_32 height, png_uint_32 format, const void* pixels,
                            const void* colormap = nullptr, png_uint_32 colormapEntries = 0)
{
    png_image image;
    // libpng needs the unused fields, its opaque pointer among them, to be zero.
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = colormapEntries;
    png_alloc_size_t size = 0;
    // The first pass only measures, and the second writes into a buffer of that size and stores
    // the real length in size. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels, 0, colormap));
    std::vector<UInt8> bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, colormap));
    bytes.resize(size);
    return bytes;
}

// Each reference is dropped as soon as the next object exists, so decoding also depends on the
// provider keeping the data and the source keeping the provider. Returns null if either the source
// or the image cannot be made; otherwise the caller releases the image.
CGImageRef Decode(const std::vector<UInt8>& bytes, CFDictionaryRef options = nullptr)
{
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(bytes.size()));
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    CFRelease(data);
    CGImageSourceRef source = CGImageSourceCreateWithDataProvider(provider, options);
    CGDataProviderRelease(provider);
    if (!source)
        return nullptr;
    CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
    CFRelease(source);
    return image;
}

// The premultiplied pixel as 0xAARRGGBB.
uint32_t PixelAt(CGImageRef image, int x, int y)
{
    cairo_surface_t* s = CGCairoImageGetSurface(image);
    // The stride counts bytes and may exceed width times 4, so the row is found with byte
    // arithmetic before the cast to 32-bit pixels.
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x];
}

TEST(CGImageSource, DecodesEveryColourTypeToPremultipliedARGB)
{
    const UInt8 rgba[] = {255, 0, 0, 128, 0, 255, 0, 255};
    const UInt8 rgb[] = {10, 20, 30, 200, 100, 50};
    const UInt8 grey[] = {200, 0};
    const UInt8 greyAlpha[] = {100, 255, 255, 0};
    const UInt8 paletteIndex[] = {1, 0};
    const UInt8 palette[] = {0, 0, 255, 255, 255, 255, 0, 51}; // blue, translucent yellow
    const UInt16 rgba16[] = {65535, 65535, 65535, 65535, 0, 0, 0, 65535};

    struct Case
    {
        const char* name;
        std::vector<UInt8> png;
        uint32_t first, second;
    };
    // Colours are multiplied by alpha: red 255 at alpha 128 becomes 0x80800000. The palette
    // indexes are 1 then 0, so yellow at alpha 51 comes first, 255 * 51 / 255 = 0x33, and then
    // opaque blue. Grey is spread over all three channels, 200 giving C8C8C8. The 16-bit case uses
    // just 0 and 65535, which conversion from linear light leaves at the ends of the range.
    const Case cases[] = {
        {"rgba", WritePng(2, 1, PNG_FORMAT_RGBA, rgba), 0x80800000, 0xFF00FF00},
        {"rgb", WritePng(2, 1, PNG_FORMAT_RGB, rgb), 0xFF0A141E, 0xFFC86432},
        {"grey", WritePng(2, 1, PNG_FORMAT_GRAY, grey), 0xFFC8C8C8, 0xFF000000},
        {"grey with alpha", WritePng(2, 1, PNG_FORMAT_GA, greyAlpha), 0xFF646464, 0x00000000},
        {"palette", WritePng(2, 1, PNG_FORMAT_RGBA_COLORMAP, paletteIndex, palette, 2), 0x33333300,
         0xFF0000FF},
        {"16 bit", WritePng(2, 1, PNG_FORMAT_LINEAR_RGB_ALPHA, rgba16), 0xFFFFFFFF, 0xFF000000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CGImageRef image = Decode(c.png);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(CGImageGetWidth(image), 2u);
        EXPECT_EQ(CGImageGetHeight(image), 1u);
        EXPECT_EQ(PixelAt(image, 0, 0), c.first) << std::hex << PixelAt(image, 0, 0);
        EXPECT_EQ(PixelAt(image, 1, 0), c.second) << std::hex << PixelAt(image, 1, 0);
        CGImageRelease(image);
    }
}

// A PNG whose header claims the given size (with a correct checksum) and holds no image data.
std::vector<UInt8> HeaderOnly(uint32_t width, uint32_t height)
{
    // The PNG signature, then the big-endian length of the header's data. That length is 13
    // because it leaves out the 4-byte chunk type, which is why chunk holds 17 bytes.
    std::vector<UInt8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    UInt8 chunk[17] = {'I',
                       'H',
                       'D',
                       'R',
                       UInt8(width >> 24),
                       UInt8(width >> 16),
                       UInt8(width >> 8),
                       UInt8(width),
                       UInt8(height >> 24),
                       UInt8(height >> 16),
                       UInt8(height >> 8),
                       UInt8(height),
                       8,
                       6,
                       0,
                       0,
                       0};
    for (UInt8 b : chunk)
        png.push_back(b);
    // The checksum covers type and data but not the length, and is stored high byte first. Being
    // correct, it lets the decoder get as far as judging the claimed size.
    uLong crc = crc32(0, chunk, 17);
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(UInt8(crc >> shift));
    return png;
}

TEST(CGImageSource, DamagedDataGivesNoImage)
{
    const UInt8 pixels[16 * 16 * 4] = {};
    std::vector<UInt8> good = WritePng(16, 16, PNG_FORMAT_RGBA, pixels);
    // Keeps the fixed offsets below inside the file: byte 20, and the last 12 bytes.
    ASSERT_GT(good.size(), 60u);

    std::vector<UInt8> truncated(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<UInt8> badHeaderCrc = good;
    // Signature, length and type fill bytes 0 to 15 and the width 16 to 19, so byte 20 is the top
    // byte of the height. The stored checksum no longer matches it.
    badHeaderCrc[20] ^= 0x40;                                // inside IHDR
    // An end chunk has no data, so it is 12 bytes: length, type and checksum, 4 each.
    std::vector<UInt8> noEnd(good.begin(), good.end() - 12); // IEND missing
    std::vector<UInt8> signatureOnly(good.begin(), good.begin() + 8);
    std::vector<UInt8> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'};
    std::vector<UInt8> zeroSize = HeaderOnly(0, 16);
    // At 4 bytes a pixel this claims 40 GB, so it must be turned down without a buffer of that
    // size being filled.
    std::vector<UInt8> huge = HeaderOnly(100000, 100000);
    std::vector<UInt8> headerWithoutData = HeaderOnly(16, 16);

    const std::vector<UInt8>* damaged[] = {&truncated, &badHeaderCrc, &signatureOnly,    &text,
                                           &zeroSize,  &huge,         &headerWithoutData};
    for (const auto* bytes : damaged)
        EXPECT_EQ(Decode(*bytes), nullptr) << "case " << (bytes - damaged[0]);
    // A missing end chunk after complete image data is tolerated.
    CGImageRef image = Decode(noEnd);
    EXPECT_NE(image, nullptr);
    CGImageRelease(image);
    EXPECT_EQ(Decode({}), nullptr);
}

TEST(CGImageSource, ShouldCacheKeepsTheDecodedImage)
{
    const UInt8 pixels[4] = {1, 2, 3, 255};
    std::vector<UInt8> png = WritePng(1, 1, PNG_FORMAT_RGBA, pixels);
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, png.data(), CFIndex(png.size()));
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    CFRelease(data);

    // The same provider serves both rounds, so it has to stay readable after the first source is
    // released.
    for (bool cache : {true, false})
    {
        const void* keys[] = {kCGImageSourceShouldCache};
        const void* values[] = {cache ? kCFBooleanTrue : kCFBooleanFalse};
        CFDictionaryRef options =
            CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        CGImageSourceRef source = CGImageSourceCreateWithDataProvider(provider, options);
        CFRelease(options);
        ASSERT_NE(source, nullptr);
        CGImageRef first = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
        CGImageRef second = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
        ASSERT_NE(first, nullptr);
        // With caching on, both calls must return the same object; with it off, two different
        // ones. The first image is still held here, so its address cannot have been reused for the
        // second.
        EXPECT_EQ(first == second, cache);
        // The file holds one image, so index 1 is already out of range.
        EXPECT_EQ(CGImageSourceCreateImageAtIndex(source, 1, nullptr), nullptr);
        // Each create call gave its own reference, so both are released even when the pointers are
        // equal.
        CGImageRelease(first);
        CGImageRelease(second);
        CFRelease(source);
    }
    CGDataProviderRelease(provider);
    EXPECT_EQ(CGImageSourceCreateWithDataProvider(nullptr, nullptr), nullptr);
    EXPECT_EQ(CGImageSourceCreateImageAtIndex(nullptr, 0, nullptr), nullptr);
}

// The URL may be null and is still passed on, as CGDataProviderCreateWithURL is expected to answer
// null with null. CFRelease does not accept null, hence the test before it. The caller releases
// the provider.
CGDataProviderRef ProviderForFile(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
    CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
    if (url)
        CFRelease(url);
    return provider;
}

TEST(CGImageSource, ImagesFromFilesThroughAURLProvider)
{
    // A scratch folder of its own, never the user's files.
    std::string folderTemplate = (std::filesystem::temp_directory_path() / "orvo-imageio-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer and the real
    // folder name is read from it afterwards.
    ASSERT_NE(mkdtemp(folderTemplate.data()), nullptr);
    const std::string folder = folderTemplate;
    std::string path = folder + "/provider-test.png";
    // Just the first pixel is given, opaque blue; the other five are zero and fully transparent.
    const UInt8 pixels[3 * 2 * 4] = {0, 0, 255, 255};
    std::vector<UInt8> png = WritePng(3, 2, PNG_FORMAT_RGBA, pixels);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);

    CGDataProviderRef provider = ProviderForFile(path);
    ASSERT_NE(provider, nullptr);
    CGImageSourceRef source = CGImageSourceCreateWithDataProvider(provider, nullptr);
    CGDataProviderRelease(provider);
    CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
    CFRelease(source);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 3u);
    EXPECT_EQ(CGImageGetHeight(image), 2u);
    EXPECT_EQ(PixelAt(image, 0, 0), 0xFF0000FFu);
    CGImageRelease(image);
    remove(path.c_str());

    // The file must be removed before this point, both for this check and because rmdir takes only
    // an empty folder.
    EXPECT_EQ(ProviderForFile(path), nullptr);   // gone
    EXPECT_EQ(ProviderForFile(folder), nullptr); // a folder
    rmdir(folder.c_str());
    EXPECT_EQ(CGDataProviderCreateWithURL(nullptr), nullptr);
}

} // namespace
