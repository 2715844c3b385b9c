// A 32-bit-per-pixel image in memory that the graphs and analysis displays draw into pixel by
// pixel and then draw into a view. Rows run from the top, 4 bytes per pixel at byte offset
// (x + y * width) * 4. The byte order of a pixel depends on the layout, and every writer of this
// class (Clear with a colour, MaxPixel, SetPixel) follows it:
//   kBmpIntensityAlpha: intensity (drawn as alpha, not premultiplied), blue, green, red
//   kBmpOpaque:         blue, green, red, intensity (not drawn)
// MaxPixel compares against the intensity byte wherever the layout puts it.
#pragma once

#include "UI/AutoVMBuffer.h"
#include "UI/DrawingContext.h"
#include "UI/UITypes.h"

#include <cstdint>
#include <memory>

class Bmp
{
public:
    enum eTransparency
    {
        kBmpIntensityAlpha = 0,
        kBmpOpaque = 1
    };

    // Byte index of each channel inside a pixel of the layout.
    struct ByteOrder
    {
        unsigned red, green, blue, intensity;
    };
    static ByteOrder OrderOf(eTransparency layout);

    // Allocates zeroed pixels when both sizes are non-zero; otherwise the image has none. Sizes
    // beyond 32 bits or a block that cannot be had throw -50 (int).
    Bmp(unsigned long width, unsigned long height, eTransparency transparency);
    virtual ~Bmp();
    Bmp(Bmp const&) = delete;
    Bmp& operator=(Bmp const&) = delete;

    uint32_t GetWidth() const { return fWidth; }
    uint32_t GetHeight() const { return fHeight; }
    eTransparency GetTransparency() const { return fTransparency; }
    // The first byte of the pixels, or null.
    unsigned char* GetPixels() const;
    // The 4 bytes of one pixel, or null outside the image.
    unsigned char* PixelAt(unsigned long x, unsigned long y) const;

    // Every byte 0.
    void Clear();
    // Every pixel the colour, each component times 255 truncated (clamped to 0 .. 255), alpha as
    // the intensity.
    void Clear(Zorbine::RGBAColor const& colour);
    // Writes the pixel when its stored intensity is smaller than the new one.
    void MaxPixel(unsigned long x, unsigned long y, unsigned char r, unsigned char g, unsigned char b,
                  unsigned char intensity);
    // Writes the pixel unconditionally.
    void SetPixel(unsigned long x, unsigned long y, unsigned char r, unsigned char g, unsigned char b,
                  unsigned char intensity);
    // Moves rows 0 .. height - n - 1 down by n rows; the top n rows keep their old bytes. Nothing
    // when n is 0 or at least the height.
    void ShiftDown(unsigned long n);
    // Draws the image scaled into the destination; the source rectangle is not used. Nothing for
    // an image without pixels.
    void DrawIntoContext(Zorbine::DrawingContext& context, Zorbine::Rect const& source,
                         Zorbine::Rect const& destination) const;

private:
    std::unique_ptr<Zorbine::AutoVMBuffer> fBuffer;
    uint32_t fWidth;
    uint32_t fHeight;
    eTransparency fTransparency;
};
