// BGRA pictures to '2vuy' and 'v210', in 16-bit fixed point: each 8-bit component shifted left by
// 6, multiplied by its coefficient keeping the upper 16 bits of the product.
#include <cstring>

#include "DVTables.h"
#include "PixelConverters.h"

namespace
{
// Luma coefficients need the full unsigned range: 40254, used for green below, would not fit
// int16_t.
inline int MulHiU(uint16_t k, int v)
{
    return int((uint32_t(k) * uint32_t(v)) >> 16);
}
inline int MulHiS(int16_t k, int v)
{
    return (int32_t(k) * v) >> 16; // arithmetic: rounds toward minus infinity
}

struct Sums
{
    int y, cb, cr;
};

// Returns the sums with 6 fractional bits and without the video offsets, so black gives 0 in all
// three. Each product is rounded down before the addition, hence changing the order of these steps
// changes the low bits.
template <ColorSpace space> Sums SumsOf(const uint8_t* bgra)
{
    using C = Constants<space>;
    const int b = bgra[0] << 6, g = bgra[1] << 6, r = bgra[2] << 6;
    return {MulHiU(C::kRToYv, r) + MulHiU(C::kGToYv, g) + MulHiU(C::kBToYv, b),
            MulHiS(C::kRToCbCrv[0], r) + MulHiS(C::kGToCbCrv[0], g) + MulHiS(C::kBToCbCrv[0], b),
            MulHiS(C::kRToCbCrv[1], r) + MulHiS(C::kGToCbCrv[1], g) + MulHiS(C::kBToCbCrv[1], b)};
}

inline uint8_t Sat8(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
inline uint32_t Sat10(int v)
{
    return uint32_t(v < 0 ? 0 : v > 1023 ? 1023 : v);
}

// Writes Cb Y Cr Y for each pixel pair. The chroma comes from the even pixel alone, with no
// averaging over the pair.
template <ColorSpace space> void RowTo2vuy(const uint8_t* row, uint8_t* out, int width)
{
    for (int x = 0; x < width; x += 2)
    {
        const Sums even = SumsOf<space>(row + 4 * x);
        const int odd = x + 1 < width ? SumsOf<space>(row + 4 * (x + 1)).y : even.y;
        // The constants join offset and rounding: 8224 = 128 x 64 + 32, and 1056 = 16 x 64 + 32
        // for luma.
        out[2 * x] = Sat8((even.cb + 8224) >> 6);
        out[2 * x + 1] = Sat8((even.y + 1056) >> 6);
        // With an odd width the last pixel has only two bytes left in the row. At width 5, x = 4
        // writes bytes 8 and 9 of 10; writing Cr and a second Y would run into the next row.
        if (x + 1 < width)
        {
            out[2 * x + 2] = Sat8((even.cr + 8224) >> 6);
            out[2 * x + 3] = Sat8((odd + 1056) >> 6);
        }
    }
}

template <ColorSpace space> void RowTov210(const uint8_t* row, uint8_t* out, int width)
{
    if (width <= 0)
        return;
    // Output comes in whole units of 24 pixels and 64 bytes, so the destination row must have room
    // for the round-up: a width of 25 writes 128 bytes.
    const int units = (width + 23) / 24;
    for (int unit = 0; unit < units; ++unit)
        for (int group = 0; group < 4; ++group)
        {
            // Six pixels: Y0-Y5 and the chroma of pixels 0, 2, 4.
            uint32_t y[6], cb[3], cr[3];
            for (int i = 0; i < 6; ++i)
            {
                int x = 24 * unit + 6 * group + i;
                // Positions past the right edge repeat the last pixel, so padding never reads
                // beyond the source row.
                x = x < width ? x : width - 1;
                const Sums s = SumsOf<space>(row + 4 * x);
                // Shifting by 4 instead of 6 keeps two more bits for the 10-bit result. The
                // offsets scale along: 1032 = 64 x 16 + 8, and 8200 = 512 x 16 + 8.
                y[i] = Sat10((s.y + 1032) >> 4);
                if (i % 2 == 0)
                {
                    cb[i / 2] = Sat10((s.cb + 8200) >> 4);
                    cr[i / 2] = Sat10((s.cr + 8200) >> 4);
                }
            }
            // Three 10-bit fields go into each word, lowest first, with the top two bits zero. A
            // black group starts with 512 | 64 << 10 | 512 << 20 = 0x20010200, stored below as
            // bytes 00 02 01 20 whatever the byte order of the host.
            const uint32_t words[4] = {cb[0] | y[0] << 10 | cr[0] << 20, y[1] | cb[1] << 10 | y[2] << 20,
                                       cr[1] | y[3] << 10 | cb[2] << 20, y[4] | cr[2] << 10 | y[5] << 20};
            uint8_t* o = out + 64 * unit + 16 * group;
            for (int w = 0; w < 4; ++w)
                for (int k = 0; k < 4; ++k)
                    o[4 * w + k] = uint8_t(words[w] >> (8 * k));
        }
}
} // namespace

void ConvertBGRA8to2vuy(ColorSpace space, const uint8_t* source, int sourceRowBytes, uint8_t* destination,
                        int width, int height)
{
    for (int line = 0; line < height; ++line)
    {
        const uint8_t* row = source + long(line) * sourceRowBytes;
        // Output rows are packed at 2 x width bytes with no padding, unlike the source, which has
        // its own stride.
        uint8_t* out = destination + long(line) * width * 2;
        space == kBT709 ? RowTo2vuy<kBT709>(row, out, width) : RowTo2vuy<kBT601>(row, out, width);
    }
}

void ConvertBGRA8tov210Row(ColorSpace space, const uint8_t* sourceRow, uint8_t* destinationRow, int width)
{
    space == kBT709 ? RowTov210<kBT709>(sourceRow, destinationRow, width)
                    : RowTov210<kBT601>(sourceRow, destinationRow, width);
}

void ConvertBGRA8tov210(ColorSpace space, const uint8_t* source, int sourceRowBytes, uint8_t* destination,
                        int width, int height)
{
    const int rowBytes = V210RowBytes(width);
    for (int line = 0; line < height; ++line)
        ConvertBGRA8tov210Row(space, source + long(line) * sourceRowBytes,
                              destination + long(line) * rowBytes, width);
}

// Converts 16 x 8 pixels into one half of a macroblock of eight 64-sample blocks: luma in blocks
// 0-3 (two for each half), Cr in 4-5, Cb in 6-7. The coefficients are fixed here, with no choice
// of colour space.
void Convert16x8_RGBtoYCbCr(const uint8_t* source, int sourceRowBytes, int16_t* macroblock, int half,
                            const uint8_t** prefetch)
{
    constexpr uint16_t kRToYv = 11966, kGToYv = 40254, kBToYv = 4064, kRToCbv = 6596, kGToCbv = 22189,
                       kBToCbv = 28784, kRToCrv = 28784, kGToCrv = 26145, kBToCrv = 2639;
    // The list and its single entries may be null; the prefetch is a hint and does not affect the
    // result.
    if (prefetch)
        for (int r = 0; r < 8; ++r)
            if (prefetch[r])
                __builtin_prefetch(prefetch[r]);
    int16_t* luma = macroblock + 64 * 2 * half;
    int16_t* cr = macroblock + 64 * (4 + half);
    int16_t* cb = macroblock + 64 * (6 + half);
    for (int r = 0; r < 8; ++r)
    {
        const uint8_t* row = source + long(r) * sourceRowBytes;
        for (int p = 0; p < 16; ++p)
        {
            const int b = row[4 * p] << 6, g = row[4 * p + 1] << 6, red = row[4 * p + 2] << 6;
            const int ys = MulHiU(kRToYv, red) + MulHiU(kGToYv, g) + MulHiU(kBToYv, b);
            // Subtracting 7136 = 112 x 64 - 32 rounds and centres in one step: black gives -112
            // (16 - 128) and white 107 (235 - 128). The index sends pixel 11 of row 2 to 64 + 16 +
            // 3 = 83, in the second block.
            luma[(p / 8) * 64 + 8 * r + p % 8] = int16_t((ys - 7136) >> 6);
            if (p % 2)
                continue;
            cr[8 * r + p / 2] =
                int16_t((MulHiU(kRToCrv, red) - MulHiU(kGToCrv, g) - MulHiU(kBToCrv, b) + 32) >> 6);
            cb[8 * r + p / 2] =
                int16_t((MulHiU(kBToCbv, b) - MulHiU(kGToCbv, g) - MulHiU(kRToCbv, red) + 32) >> 6);
        }
    }
}

namespace
{
inline int V210Field(const uint8_t* group, int word, int field)
{
    const uint8_t* w = group + 4 * word;
    const uint32_t v = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    return int(v >> (10 * field) & 1023);
}
// Word and field of Y0-Y5, and of Cb and Cr of the pairs 0-2, in a 16-byte group.
constexpr int kYWord[6] = {0, 1, 1, 2, 3, 3}, kYField[6] = {1, 0, 2, 1, 0, 2};
// These positions mirror the word layout that RowTov210 writes; the two must change together.
constexpr int kCbWord[3] = {0, 1, 2}, kCbField[3] = {0, 1, 2};
constexpr int kCrWord[3] = {0, 2, 3}, kCrField[3] = {2, 0, 1};
} // namespace

void Fetch16x8_v210(const uint8_t* group, int phase, int sourceRowBytes, int16_t* macroblock, int half)
{
    // An even x lies at 0, 2 or 4 of its 6-pixel group: phase 0, 2 or 1; at 4 its unit is the
    // group's second half.
    const int first = phase == 0 ? 0 : phase == 2 ? 2 : 4;
    const uint8_t* base = group - (first == 4 ? 8 : 0);
    int16_t* luma = macroblock + 64 * 2 * half;
    int16_t* cr = macroblock + 64 * (4 + half);
    int16_t* cb = macroblock + 64 * (6 + half);
    for (int r = 0; r < 8; ++r)
    {
        const uint8_t* row = base + long(r) * sourceRowBytes;
        for (int p = 0; p < 16; ++p)
        {
            const int q = first + p;
            const uint8_t* g = row + 16 * (q / 6);
            const int k = q % 6;
            // The samples stay at 10-bit scale, four times that of Convert16x8_RGBtoYCbCr: black
            // is 64 - 512 = -448 here and -112 there.
            luma[(p / 8) * 64 + 8 * r + p % 8] = int16_t(V210Field(g, kYWord[k], kYField[k]) - 512);
            if (k % 2)
                continue;
            cb[8 * r + p / 2] = int16_t(V210Field(g, kCbWord[k / 2], kCbField[k / 2]) - 512);
            cr[8 * r + p / 2] = int16_t(V210Field(g, kCrWord[k / 2], kCrField[k / 2]) - 512);
        }
    }
}

// The two buffers must not overlap, because later outputs read inputs at lower positions: out[5]
// takes in[2] after out[2] has been written.
void ZigZag(const short* in, short* out)
{
    for (int i = 0; i < 64; ++i)
        out[i] = in[kInverseZigZag[0][i]];
}

void ZigZag248(const short* in, short* out)
{
    for (int i = 0; i < 64; ++i)
        out[i] = in[kInverseZigZag[1][i]];
}
