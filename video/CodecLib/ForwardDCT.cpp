/*
 * Computes the two forward DCTs as separable matrix products in double precision. Each transform
 * first runs down the columns into a temporary array, then ForwardRows does the horizontal pass
 * and writes the block. Rounding happens once, at the very end, and the block is overwritten only
 * after all its samples have been read.
 */
#include "ForwardDCT.h"

#include <cmath>

namespace
{
struct ForwardCosines
{
    double c8[8][8]; // [u][x]: C(u)/2 cos((2x + 1) u pi / 16)
    double c4[4][4]; // [v][z]: C(v)/2 cos((2z + 1) v pi / 8)
    ForwardCosines()
    {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c8[u][x] = (u ? 1.0 : M_SQRT1_2) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0);
        for (int v = 0; v < 4; ++v)
            for (int z = 0; z < 4; ++z)
                c4[v][z] = (v ? 1.0 : M_SQRT1_2) / 2.0 * std::cos((2 * z + 1) * v * M_PI / 8.0);
    }
};
// Filled during static initialisation, so no static initialiser in another source file may call
// the transforms.
const ForwardCosines kFwd;

inline short Round16(double v)
{
    const double r = std::nearbyint(v);
    // Saturates instead of wrapping: a flat block of 4096 has a DC of 32768 and is stored as
    // 32767.
    return short(r < -32768 ? -32768 : r > 32767 ? 32767 : int(r));
}

// The horizontal 8-point transform of every row of t into the block.
void ForwardRows(const double (*t)[8], short* block)
{
    for (int r = 0; r < 8; ++r)
        for (int u = 0; u < 8; ++u)
        {
            double sum = 0;
            for (int x = 0; x < 8; ++x)
                sum += kFwd.c8[u][x] * t[r][x];
            block[8 * r + u] = Round16(sum);
        }
}
} // namespace

void DVForwardDCT88(short* block)
{
    double t[8][8];
    for (int x = 0; x < 8; ++x)
        for (int v = 0; v < 8; ++v)
        {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                sum += kFwd.c8[v][y] * block[8 * y + x];
            t[v][x] = sum;
        }
    ForwardRows(t, block);
}

void DVForwardDCT248(short* block)
{
    double t[8][8];
    for (int x = 0; x < 8; ++x)
        for (int v = 0; v < 4; ++v)
        {
            double sum = 0, difference = 0;
            for (int z = 0; z < 4; ++z)
            {
                const double a = block[8 * (2 * z) + x], b = block[8 * (2 * z + 1) + x];
                // The factor C(v)/2 keeps the DC at sum / 8 here too. Line pairs of 10 and 6
                // throughout give 64 at index 0 and 16 at index 32.
                sum += kFwd.c4[v][z] * (a + b);
                difference += kFwd.c4[v][z] * (a - b);
            }
            t[v][x] = sum;
            t[v + 4][x] = difference;
        }
    ForwardRows(t, block);
}
