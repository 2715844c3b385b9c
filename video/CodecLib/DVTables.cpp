/*
 * Holds the constant tables of the DV decoder and derives the two large ones from them.
 * DVBuildSharedTables is the way in: behind a once flag it expands dvTable1 and the prefix codes
 * into gHuffTable, so that a single lookup on 16 stream bits yields level, run and length, then
 * has DVCreateADequantizeTable combine scans, quantisation steps and DCT weights into factors.
 * gDequantizeTable stays null until that has run, so the build must come before the first lookup.
 */
#include "DVTables.h"

#include <cmath>
#include <mutex>

// The DV variable-length codes by length (sign not counted). Amplitude 0: a run of zeros.
const DVCodeDescription dvTable1[kDVCodeCount] = {
    {0x0, 2, 0, 1},     {0x2, 3, 0, 2},     {0x7, 4, 1, 1},     {0x8, 4, 0, 3},     {0x9, 4, 0, 4},
    {0x14, 5, 2, 1},    {0x15, 5, 1, 2},    {0x16, 5, 0, 5},    {0x17, 5, 0, 6},    {0x30, 6, 3, 1},
    {0x31, 6, 4, 1},    {0x32, 6, 0, 7},    {0x33, 6, 0, 8},    {0x68, 7, 5, 1},    {0x69, 7, 6, 1},
    {0x6a, 7, 2, 2},    {0x6b, 7, 1, 3},    {0x6c, 7, 1, 4},    {0x6d, 7, 0, 9},    {0x6e, 7, 0, 10},
    {0x6f, 7, 0, 11},   {0xe0, 8, 7, 1},    {0xe1, 8, 8, 1},    {0xe2, 8, 9, 1},    {0xe3, 8, 10, 1},
    {0xe4, 8, 3, 2},    {0xe5, 8, 4, 2},    {0xe6, 8, 2, 3},    {0xe7, 8, 1, 5},    {0xe8, 8, 1, 6},
    {0xe9, 8, 1, 7},    {0xea, 8, 0, 12},   {0xeb, 8, 0, 13},   {0xec, 8, 0, 14},   {0xed, 8, 0, 15},
    {0xee, 8, 0, 16},   {0xef, 8, 0, 17},   {0x1e0, 9, 11, 1},  {0x1e1, 9, 12, 1},  {0x1e2, 9, 13, 1},
    {0x1e3, 9, 14, 1},  {0x1e4, 9, 5, 2},   {0x1e5, 9, 6, 2},   {0x1e6, 9, 3, 3},   {0x1e7, 9, 4, 3},
    {0x1e8, 9, 2, 4},   {0x1e9, 9, 2, 5},   {0x1ea, 9, 1, 8},   {0x1eb, 9, 0, 18},  {0x1ec, 9, 0, 19},
    {0x1ed, 9, 0, 20},  {0x1ee, 9, 0, 21},  {0x1ef, 9, 0, 22},  {0x3e0, 10, 5, 3},  {0x3e1, 10, 3, 4},
    {0x3e2, 10, 3, 5},  {0x3e3, 10, 2, 6},  {0x3e4, 10, 1, 9},  {0x3e5, 10, 1, 10}, {0x3e6, 10, 1, 11},
    {0x7ce, 11, 1, 0},  {0x7cf, 11, 2, 0},  {0x7d0, 11, 6, 3},  {0x7d1, 11, 4, 4},  {0x7d2, 11, 3, 6},
    {0x7d3, 11, 1, 12}, {0x7d4, 11, 1, 13}, {0x7d5, 11, 1, 14}, {0xfac, 12, 3, 0},  {0xfad, 12, 4, 0},
    {0xfae, 12, 5, 0},  {0xfaf, 12, 6, 0},  {0xfb0, 12, 7, 2},  {0xfb1, 12, 8, 2},  {0xfb2, 12, 9, 2},
    {0xfb3, 12, 10, 2}, {0xfb4, 12, 7, 3},  {0xfb5, 12, 8, 3},  {0xfb6, 12, 4, 5},  {0xfb7, 12, 3, 7},
    {0xfb8, 12, 2, 7},  {0xfb9, 12, 2, 8},  {0xfba, 12, 2, 9},  {0xfbb, 12, 2, 10}, {0xfbc, 12, 2, 11},
    {0xfbd, 12, 1, 15}, {0xfbe, 12, 1, 16}, {0xfbf, 12, 1, 17},
};

uint32_t gHuffTable[65536];

const int32_t kInverseZigZag[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  32, 1,  33, 8,  40, 2,  34, 9,  41, 16, 48, 24, 56, 17, 49, 10, 42, 3,  35, 4,  36,
     11, 43, 18, 50, 25, 57, 26, 58, 19, 51, 12, 44, 5,  37, 6,  38, 13, 45, 20, 52, 27, 59,
     28, 60, 21, 53, 14, 46, 7,  39, 15, 47, 22, 54, 29, 61, 30, 62, 23, 55, 31, 63},
};

const int32_t gDequantizeLineTable[4][16] = {
    {5, 5, 4, 4, 3, 3, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0},
    {7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 0, 0, 0, 0},
    {8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 0},
    {13, 12, 12, 8, 8, 11, 11, 6, 6, 5, 5, 4, 4, 10, 9, 9},
};

const int16_t kQuantizationSteps[14][4] = {
    {1, 1, 1, 1}, {1, 1, 1, 2},  {1, 1, 2, 2},    {1, 2, 2, 4},     {2, 2, 4, 4},
    {2, 4, 4, 8}, {4, 4, 8, 8},  {4, 8, 8, 16},   {8, 8, 16, 16},   {2, 2, 2, 2},
    {2, 2, 2, 4}, {4, 8, 8, 16}, {8, 16, 16, 32}, {16, 16, 32, 32},
};

namespace
{
alignas(16) int16_t gDequantizeStorage[28][64];

// Left-aligns the code in 16 bits and gives the same entry to each index that starts with it,
// whatever bits follow. The end of block, 0110 of length 4, leaves 12 free bits and so fills the
// 4096 indices 0x6000-0x6fff.
void FillCodes(uint32_t code, int length, int level, int run)
{
    // The cast through uint16_t keeps a negative level's sign bits inside the upper half. The
    // largest level, 255 x 64 = 16320, fits 16 signed bits.
    const uint32_t entry =
        uint32_t(uint16_t(int16_t(level * 64))) << 16 | uint32_t(run & 0xff) << 8 | uint32_t(length);
    const int free = 16 - length;
    const uint32_t first = code << free;
    for (uint32_t i = 0; i < (1u << free); ++i)
        gHuffTable[first + i] = entry;
}

void BuildHuffTable()
{
    for (uint32_t& e : gHuffTable)
        e = 0;
    for (const DVCodeDescription& d : dvTable1)
    {
        if (d.amplitude == 0)
        {
            FillCodes(d.code, d.length, 0, d.run - 1);
            continue;
        }
        // The sign bit is appended here, so the stored length includes it: code 00 becomes 000 for
        // +1 and 001 for -1, both of length 3.
        FillCodes(uint32_t(d.code) << 1, d.length + 1, d.amplitude, d.run);
        FillCodes(uint32_t(d.code) << 1 | 1, d.length + 1, -d.amplitude, d.run);
    }
    FillCodes(kDVEndOfBlockCode, kDVEndOfBlockLength, 0, kDVEndOfBlockRun);
    // A run of no zeros and an escaped amplitude of 0 are no codes (left at length 0).
    for (uint32_t r = 1; r < 64; ++r)
        FillCodes(uint32_t(kDVZeroRunPrefix) << 6 | r, 13, 0, int(r) - 1);
    for (uint32_t a = 1; a < 256; ++a)
    {
        // Prefix, amplitude and sign use up all 16 bits, so each of these codes fills exactly one
        // index.
        FillCodes((uint32_t(kDVEscapePrefix) << 8 | a) << 1, 16, int(a), 0);
        FillCodes((uint32_t(kDVEscapePrefix) << 8 | a) << 1 | 1, 16, -int(a), 0);
    }
}

double CS(int k)
{
    return std::cos(k * M_PI / 16.0);
}

double W(int k)
{
    switch (k)
    {
    case 0:
        return 1.0;
    case 1:
        return CS(4) / (4.0 * CS(7) * CS(2));
    case 2:
        return CS(4) / (2.0 * CS(6));
    case 3:
        return 1.0 / (2.0 * CS(5));
    case 4:
        return 7.0 / 8.0;
    case 5:
        return CS(4) / CS(3);
    case 6:
        return CS(4) / CS(2);
    default:
        return CS(4) / CS(1);
    }
}

bool gTablesBuilt = false;
std::once_flag gTablesOnce;
} // namespace

int16_t (*gDequantizeTable)[64] = nullptr;

int DVArea(int z)
{
    return z <= 5 ? 0 : z <= 20 ? 1 : z <= 42 ? 2 : 3;
}

double DVWeight(int mode, int position)
{
    const int r = position / 8, k = position % 8;
    // In 2-4-8 mode rows 4-7 share the weights of rows 0-3, and each row counts as twice its
    // vertical frequency: rows 1 and 5 both use W(2).
    return mode == 0 ? W(r) * W(k) / 2.0 : W(2 * (r % 4)) * W(k) / 2.0;
}

int DVCreateADequantizeTable()
{
    for (int mode = 0; mode < 2; ++mode)
        for (int line = 0; line < 14; ++line)
            for (int z = 0; z < 64; ++z)
            {
                const int p = kInverseZigZag[mode][z];
                int factor = 512;
                if (z != 0)
                    factor = int(std::trunc(256.0 / DVWeight(mode, p))) * kQuantizationSteps[line][DVArea(z)];
                gDequantizeStorage[14 * mode + line][p] = int16_t(factor);
            }
    gDequantizeTable = gDequantizeStorage;
    return 0;
}

bool DVBuildSharedTables()
{
    // A caller that arrives during the build waits for it to finish, so the plain bool can be read
    // afterwards without a lock.
    std::call_once(gTablesOnce,
                   []
                   {
                       BuildHuffTable();
                       gTablesBuilt = DVCreateADequantizeTable() == 0;
                   });
    return gTablesBuilt;
}
