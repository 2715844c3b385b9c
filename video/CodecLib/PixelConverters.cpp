/*
 * Turns decoded video macroblocks and whole packed pictures into bytes for display, using integer
 * arithmetic alone. The macroblock stores pick luma and chroma blocks by sampling layout and
 * either write '2vuy' bytes or send each pixel through one shared YCbCr-to-BGRA routine. The
 * picture converters read packed rows and choose their coefficients by colour space at run time.
 * No state is kept between calls; callers supply the buffers and must leave room for the
 * rounded-up pixel groups that the row converters write.
 */
#include "PixelConverters.h"
#include "CodecClamp.h"

#include <cstring>

namespace
{
// The upper 16 bits of a signed 32-bit product (floor of a x b / 65536).
inline int Hi(int a, int b)
{
    // The shift rounds a negative product down, not toward zero: Hi(-1, 1) is -1. Both factors
    // must fit in signed 16 bits, which keeps the product within an int.
    return (a * b) >> 16;
}
inline int16_t Sat16(int v)
{
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
using codeclib::Clamp;
// A decoded sample (level - 128) as an 8-bit '2vuy' byte, 1-254.
inline unsigned char Byte(short v)
{
    // Clamping before the offset keeps out 0 and 255, the codes 8-bit digital video reserves for
    // timing: a sample of 200 becomes 126, then 254.
    return (unsigned char)(Clamp(v, -127, 126) + 128);
}

struct Coefficients
{
    int y, crToR, cbToG, crToG, cbToB;
};
constexpr Coefficients k601 = {kYToRGB601v, kCrToR601v, kCbToG601v, kCrToG601v, kCbToB601v};
constexpr Coefficients k709 = {kYToRGB709v, kCrToR709v, kCbToG709v, kCrToG709v, kCbToB709v};

// One decoded pixel to BGRA.
inline void StorePixel(const Coefficients& k, short y, short cb, short cr, unsigned char* p)
{
    // y + 112 is the level less the black level 16. The result is 16 times the 8-bit value and the
    // 8 rounds it: level 235 gives 219 * 64 = 14016, Hi makes that 4079, and 4087 clamps to 4080,
    // which shifts to 255.
    const int Y = Sat16(Hi(Sat16(Sat16(y + 112) * 64), k.y) + 8);
    // Brings chroma to the same factor of 16 as Y. A sample of 256 saturates at 32767 instead of
    // wrapping to a negative value.
    const int CR = Sat16(cr * 128), CB = Sat16(cb * 128);
    const int r = int16_t(Y + Hi(CR, k.crToR));
    const int g = int16_t(Y + Hi(CB, k.cbToG) + Hi(CR, k.crToG));
    const int b = int16_t(Y + Hi(CB, k.cbToB));
    p[0] = (unsigned char)(Clamp(b, 0, 4080) >> 4);
    p[1] = (unsigned char)(Clamp(g, 0, 4080) >> 4);
    p[2] = (unsigned char)(Clamp(r, 0, 4080) >> 4);
    p[3] = 255;
}

// The block lines stored by a template over N: all 8, or lines 0, 2, 4, 6.
template <int N> constexpr int kLines = 8 / N;
} // namespace

template <int N> void Store411_2vuy(const short* mb, unsigned char* destination, int rowBytes, bool rightEdge)
{
    const short* cr = mb + 4 * 64;
    const short* cb = mb + 5 * 64;
    for (int l = 0; l < kLines<N>; ++l)
    {
        const int line = l * N;
        for (int half = 0; half < 2; ++half)
        {
            unsigned char* row = destination + l * rowBytes;
            // The second 16 pixels start 32 bytes further on, or at the right edge kLines<N> rows
            // down: 8 rows for N = 1, 4 for N = 2.
            if (half == 1)
                row += rightEdge ? kLines<N> * rowBytes : 32;
            for (int px = 0; px < 16; px += 2)
            {
                const int pixel = half * 16 + px;
                const short* luma = mb + (pixel / 8) * 64 + line * 8;
                unsigned char* q = row + 2 * px;
                // One chroma sample serves four pixels. With half 1 and px 4, pixel is 20: luma
                // block 2, sample 4, chroma column 5.
                const int c = pixel / 4;
                const bool first = (pixel % 4) == 0;
                q[0] = first ? Byte(cb[line * 8 + c]) : 0;
                q[1] = Byte(luma[pixel % 8]);
                q[2] = first ? Byte(cr[line * 8 + c]) : 0;
                q[3] = Byte(luma[pixel % 8 + 1]);
            }
        }
    }
}

template <int N>
void Convert411_YCbCrtoRGB(const short* mb, unsigned char* destination, int rowBytes, bool rightEdge)
{
    const short* cr = mb + 4 * 64;
    const short* cb = mb + 5 * 64;
    for (int l = 0; l < kLines<N>; ++l)
    {
        const int line = l * N;
        for (int pixel = 0; pixel < 32; ++pixel)
        {
            unsigned char* row = destination + l * rowBytes;
            int x = pixel;
            if (pixel >= 16)
            {
                row += rightEdge ? kLines<N> * rowBytes : 64;
                x -= 16;
            }
            // Indexed by pixel and not by x, which has been wrapped for the second half. Chroma is
            // repeated, not interpolated: pixels 20 to 23 share column 5.
            const int c = line * 8 + pixel / 4;
            StorePixel(k601, mb[(pixel / 8) * 64 + line * 8 + pixel % 8], cb[c], cr[c], row + 4 * x);
        }
    }
}

template <int N> void Convert422_YCbCrtoRGB(const short* mb, unsigned char* destination, int rowBytes)
{
    const short* cr = mb + 4 * 64;
    const short* cb = mb + 5 * 64;
    for (int l = 0; l < kLines<N>; ++l)
    {
        const int line = l * N;
        for (int pixel = 0; pixel < 16; ++pixel)
        {
            const short* luma = mb + (pixel < 8 ? 0 : 2 * 64) + line * 8;
            const int c = line * 8 + pixel / 2;
            StorePixel(k601, luma[pixel % 8], cb[c], cr[c], destination + l * rowBytes + 4 * pixel);
        }
    }
}

// Both halves write from the given destination, so the caller must place half 1 itself.
template <int N>
void Convert16x8_YCbCrtoRGB(const short* mb, unsigned char* destination, int rowBytes, int half)
{
    const short* luma0 = mb + (half ? 2 : 0) * 64;
    const short* cr = mb + (half ? 5 : 4) * 64;
    const short* cb = mb + (half ? 7 : 6) * 64;
    for (int l = 0; l < kLines<N>; ++l)
    {
        const int line = l * N;
        for (int pixel = 0; pixel < 16; ++pixel)
        {
            const short* luma = luma0 + (pixel < 8 ? 0 : 64) + line * 8;
            const int c = line * 8 + pixel / 2;
            StorePixel(k709, luma[pixel % 8], cb[c], cr[c], destination + l * rowBytes + 4 * pixel);
        }
    }
}

// The template bodies are in this source file, so callers elsewhere can link only to these line
// steps, 1 and 2.
template void Store411_2vuy<1>(const short*, unsigned char*, int, bool);
template void Store411_2vuy<2>(const short*, unsigned char*, int, bool);
template void Convert411_YCbCrtoRGB<1>(const short*, unsigned char*, int, bool);
template void Convert411_YCbCrtoRGB<2>(const short*, unsigned char*, int, bool);
template void Convert422_YCbCrtoRGB<1>(const short*, unsigned char*, int);
template void Convert422_YCbCrtoRGB<2>(const short*, unsigned char*, int);
template void Convert16x8_YCbCrtoRGB<1>(const short*, unsigned char*, int, int);
template void Convert16x8_YCbCrtoRGB<2>(const short*, unsigned char*, int, int);

void Convert16BitTov210Row(const short* lumaRow, const short* chromaRow, unsigned int* destination, int width)
{
    // Width 1280 rounds up to 54 groups: 1296 pixels or 3456 bytes, the same as
    // V210RowBytes(1280).
    const int groups = (width + 23) / 24;
    for (int g = 0; g < groups * 4; ++g)
    {
        // Six pixels: three Cb, Cr pairs and six lumas into four words.
        const short* y = lumaRow + 6 * g;
        const short* c = chromaRow + 6 * g;
        // The mask keeps a value out of the neighbouring 10-bit field but does not clamp: 1024
        // would become 0.
        auto v = [](short s) { return (unsigned int)s & 0x3ff; };
        unsigned int* w = destination + 4 * g;
        w[0] = v(c[0]) | v(y[0]) << 10 | v(c[1]) << 20;
        w[1] = v(y[1]) | v(c[2]) << 10 | v(y[2]) << 20;
        w[2] = v(c[3]) | v(y[3]) << 10 | v(c[4]) << 20;
        w[3] = v(y[4]) | v(c[5]) << 10 | v(y[5]) << 20;
    }
}

namespace
{
// For any other colour space k stays unset and the result is false; the converters then return
// with the destination untouched.
bool Coefficients8192(ColorSpace space, Coefficients& k)
{
    if (space == kBT601)
        k = {Constants<kBT601>::kYToRGBv, Constants<kBT601>::kCToRv, Constants<kBT601>::kCbToGv,
             Constants<kBT601>::kCrToGv, Constants<kBT601>::kCToBv};
    else if (space == kBT709)
        k = {Constants<kBT709>::kYToRGBv, Constants<kBT709>::kCToRv, Constants<kBT709>::kCbToGv,
             Constants<kBT709>::kCrToGv, Constants<kBT709>::kCToBv};
    else
        return false;
    return true;
}
} // namespace

void Convert2vuyToBGRA8(ColorSpace space, const unsigned char* source, unsigned char* destination,
                        int destinationRowBytes, int width, int height, bool everyOtherLine)
{
    Coefficients k;
    if (!Coefficients8192(space, k) || height <= 0 || width <= 0)
        return;
    const long sourceRowBytes = long(width) * 2 * (everyOtherLine ? 2 : 1);
    const int pixels = (width + 7) / 8 * 8;
    for (int row = 0; row < height; ++row)
    {
        const unsigned char* s = source + row * sourceRowBytes;
        unsigned char* d = destination + long(row) * destinationRowBytes;
        for (int x = 0; x < pixels; ++x)
        {
            const unsigned char* pair = s + 4 * (x / 2);
            // Here the factor is 32 and the 16 rounds: level 235 gives 219 * 128 = 28032, Hi makes
            // that 8159, and 8175 clamps to 8160, which shifts to 255.
            const int Y = Hi((s[2 * x + 1] - 16) * 128, k.y) + 16;
            const int cb = (pair[0] - 128) * 256, cr = (pair[2] - 128) * 256;
            const int r = int16_t(Y + Hi(cr, k.crToR));
            const int g = int16_t(Y + Hi(cb, k.cbToG) + Hi(cr, k.crToG));
            const int b = int16_t(Y + Hi(cb, k.cbToB));
            d[4 * x + 0] = (unsigned char)(Clamp(b, 0, 8160) >> 5);
            d[4 * x + 1] = (unsigned char)(Clamp(g, 0, 8160) >> 5);
            d[4 * x + 2] = (unsigned char)(Clamp(r, 0, 8160) >> 5);
            d[4 * x + 3] = 255;
        }
    }
}

void Convertv210ToBGRA8(ColorSpace space, const unsigned char* source, unsigned char* destination,
                        int destinationRowBytes, int width, int height, bool everyOtherLine)
{
    Coefficients k;
    if (!Coefficients8192(space, k) || height <= 0 || width <= 0)
        return;
    const long sourceRowBytes = long(V210RowBytes(width)) * (everyOtherLine ? 2 : 1);
    // Width 1280 gives 107 units, so a destination row needs room for 1284 pixels.
    const int groups = (width + 11) / 12;
    for (int row = 0; row < height; ++row)
    {
        const unsigned char* s = source + row * sourceRowBytes;
        unsigned char* d = destination + long(row) * destinationRowBytes;
        for (int g = 0; g < 2 * groups; ++g)
        {
            // Six pixels from four little-endian words.
            unsigned int w[4];
            for (int i = 0; i < 4; ++i)
            {
                const unsigned char* b = s + 16 * g + 4 * i;
                w[i] = b[0] | b[1] << 8 | b[2] << 16 | (unsigned int)b[3] << 24;
            }
            auto f = [&](int word, int field) { return int(w[word] >> (10 * field) & 0x3ff); };
            // These word and field pairs undo the packing order of Convert16BitTov210Row.
            const int ys[6] = {f(0, 1), f(1, 0), f(1, 2), f(2, 1), f(3, 0), f(3, 2)};
            const int cbs[3] = {f(0, 0), f(1, 1), f(2, 2)};
            const int crs[3] = {f(0, 2), f(2, 0), f(3, 1)};
            for (int p = 0; p < 6; ++p)
            {
                const int yv = ys[p] * 64 - 4096;
                // Codes below 64 count as black. Code 1023 makes yv 61376, too large for signed 16
                // bits, so the product is unsigned and the multiplier about half the '2vuy' one.
                // Code 940 gives 56064 and Y = 8160, or 32 * 255.
                const int Y = int((unsigned(yv < 0 ? 0 : yv) * 9539u) >> 16);
                const int cb = cbs[p / 2] * 64 - 32768, cr = crs[p / 2] * 64 - 32768;
                const int r = int16_t(Y + Hi(cr, k.crToR));
                const int gr = int16_t(Y + Hi(cb, k.cbToG) + Hi(cr, k.crToG));
                const int b = int16_t(Y + Hi(cb, k.cbToB));
                unsigned char* q = d + 4 * (6 * g + p);
                // Y has no rounding term in this converter, so the half unit is added here: 8160
                // >> 4 is 510, and 511 >> 1 is 255.
                q[0] = (unsigned char)(((Clamp(b, 0, 8160) >> 4) + 1) >> 1);
                q[1] = (unsigned char)(((Clamp(gr, 0, 8160) >> 4) + 1) >> 1);
                q[2] = (unsigned char)(((Clamp(r, 0, 8160) >> 4) + 1) >> 1);
                q[3] = 255;
            }
        }
    }
}
