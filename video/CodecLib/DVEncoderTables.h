#pragma once
// The DV encoder's shared tables: the variable-length code in the coder's form (code words with
// their sign bit, bit counts for the quantiser search), the DCT weights, the quantisation steps and
// the search's limits. Built once per process; the decoder's code descriptions are the source.
#include <cstdint>

// One row of the DV AC code by code length: run -1 / amplitude 0 is the end of block; amplitude 0
// with run r is the code of r + 1 zero coefficients; otherwise `run` zeros and then `amplitude`. The
// length counts the sign bit of rows with a non-zero amplitude; `code` (sign bit 0) is filled by
// DVBuildEncoderTables.
struct DVCodeRow
{
    int16_t run;
    int16_t amplitude;
    uint16_t length;
    uint16_t code;
};
inline constexpr int kDVCodeRows = 89;
extern DVCodeRow kCodes[kDVCodeRows];

// One more than the largest run coded directly with each amplitude.
extern const uint8_t kMaxRunForAmpInTable[256];

// Code words as (length << 16) | code, sign bit 0, at 256 + run * 32 - amplitude for runs 0-14
// (amplitude 0: run + 1 zero coefficients). The end of block is not in this table: at its index
// lies run 0 / amplitude 32.
inline constexpr int kCodeAndLengthTableSize = 256 + 14 * 32 + 1;
extern uint32_t kCodeAndLengthTable[kCodeAndLengthTableSize];
inline constexpr uint32_t kEndOfBlockWord = 4u << 16 | 0x6u;
inline int CodeIndex(int run, int amplitude)
{
    return 256 + run * 32 - amplitude;
}

// Bits (sign included) of amplitude a after d - 1 zeros, at a * 64 + d; index 0 holds the end of
// block's length.
extern uint8_t kAllCodeLengths[256 * 64];

// The DV weighting function w(0..7), the per-position weights of the two DCT modes in zig-zag order
// (x 65536; entry 0, the DC, is 0) and the quantisation steps as right shifts by QNO, class, area.
extern double kWeights1D[8];
extern uint16_t kWeights88[64];
extern uint16_t kWeights248[64];
extern const uint8_t kQuantStepTable[16][4][4];
// One past the last zig-zag position of each area.
inline constexpr int LastElemenInAreaNum[4] = {6, 21, 43, 64};
// Spare bits by coarseness (16 - QNO) below which the fast search stops.
extern const int kCloseEnough[16];

// The area (0-3) of zig-zag position i.
inline int DVEncoderArea(int i)
{
    return i < LastElemenInAreaNum[0]   ? 0
           : i < LastElemenInAreaNum[1] ? 1
           : i < LastElemenInAreaNum[2] ? 2
                                        : 3;
}

// Builds every table above once per process (safe from any thread).
void DVBuildEncoderTables();
