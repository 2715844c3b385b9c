#pragma once
// The shared tables of the DV decoder: the variable-length codes of the DV standard, the two
// zig-zag scans, the dequantisation factors and their line numbers. Built once per process.
#include <cstdint>

// One code of the DV variable-length code: `length` bits (most significant first) without the sign
// bit that follows every code with a non-zero amplitude. Amplitude 0 marks a run of `run` zero
// coefficients. Beside these: the end of block (0110), a run of 0-63 zeros as 1111110 and six bits,
// and amplitudes 0-255 as 1111111, eight bits and the sign.
struct DVCodeDescription
{
    uint16_t code;
    uint8_t length;
    uint8_t run;
    uint8_t amplitude;
};
inline constexpr int kDVCodeCount = 88;
extern const DVCodeDescription dvTable1[kDVCodeCount];
inline constexpr uint16_t kDVEndOfBlockCode = 0x6;
inline constexpr int kDVEndOfBlockLength = 4;
inline constexpr uint16_t kDVZeroRunPrefix = 0x7e; // 1111110, then the run in 6 bits
inline constexpr uint16_t kDVEscapePrefix = 0x7f;  // 1111111, then the amplitude in 8 bits and the sign

// The code table indexed by the next 16 bits of a stream: the level times 64 in the upper 16 bits
// (signed), the run in bits 8-15, the code length in bits 0-7. A run of zeros carries level 0 and
// run - 1 (the decoder steps past one coefficient after every code); the end of block carries run
// kDVEndOfBlockRun; length 0 marks bits that are no code.
extern uint32_t gHuffTable[65536];
inline constexpr int kDVEndOfBlockRun = 127;

// Natural (row-major) position of each zig-zag index: the 8-8 scan, then the 2-4-8 scan (rows 0-3
// of a 2-4-8 block are the sums of the two fields' lines, rows 4-7 their differences).
extern const int32_t kInverseZigZag[2][64];

// Dequantisation line by class number (0-3) and quantisation number (0-15).
extern const int32_t gDequantizeLineTable[4][16];
// Quantisation step of each line (0-13) by area (zig-zag index 1-5, 6-20, 21-42, 43-63).
extern const int16_t kQuantizationSteps[14][4];
// The area of each zig-zag index (the DC, index 0, counts as area 0 with step 1).
int DVArea(int zigzagIndex);
// The DCT weighting of the two modes at natural position p (row-major).
double DVWeight(int mode, int position);

// 2 x 14 lines of 64 factors in natural order: lines 0-13 for 8-8 blocks, 14-27 for 2-4-8 blocks.
// A coefficient c dequantises to (c x factor) >> 14.
extern int16_t (*gDequantizeTable)[64];
// Builds gDequantizeTable; 0 on success.
int DVCreateADequantizeTable();

// Builds every shared table once per process (safe from any thread); true when they are built.
bool DVBuildSharedTables();
