// BGRA pictures to '2vuy' and 'v210', in 16-bit fixed point: each 8-bit component shifted left by
// 6, multiplied by its coefficient keeping the upper 16 bits of the product.
#include <cstring>

#include "PixelConverters.h"

namespace
{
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

template <ColorSpace space> void RowTo2vuy(const uint8_t* row, uint8_t* out, int width)
{
    for (int x = 0; x < width; x += 2)
    {
        const Sums even = SumsOf<space>(row + 4 * x);
        const int odd = x + 1 < width ? SumsOf<space>(row + 4 * (x + 1)).y : even.y;
        out[2 * x] = Sat8((even.cb + 8224) >> 6);
        out[2 * x + 1] = Sat8((even.y + 1056) >> 6);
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
    const int units = (width + 23) / 24;
    for (int unit = 0; unit < units; ++unit)
        for (int group = 0; group < 4; ++group)
        {
            // Six pixels: Y0-Y5 and the chroma of pixels 0, 2, 4.
            uint32_t y[6], cb[3], cr[3];
            for (int i = 0; i < 6; ++i)
            {
                int x = 24 * unit + 6 * group + i;
                x = x < width ? x : width - 1;
                const Sums s = SumsOf<space>(row + 4 * x);
                y[i] = Sat10((s.y + 1032) >> 4);
                if (i % 2 == 0)
                {
                    cb[i / 2] = Sat10((s.cb + 8200) >> 4);
                    cr[i / 2] = Sat10((s.cr + 8200) >> 4);
                }
            }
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
