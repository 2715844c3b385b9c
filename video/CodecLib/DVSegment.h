#pragma once
// The coefficient stage of the DV decoder: variable-length decoding of one 25/50 Mbit/s video
// segment (five macroblocks of six blocks, with the standard's rules for blocks whose codes
// overflow into the free space of their macroblock and then of the segment), and the inverse DCTs
// of the two DCT modes.
#include <cstdint>

inline constexpr int kDVBlockBytes = 80;
inline constexpr int kDVSegmentBytes = 5 * kDVBlockBytes;
inline constexpr int kDVBlocksPerSegment = 30;
// Byte offset and size of each block's area within a video DIF block (after the 3-byte ID and the
// status/quantisation byte).
inline constexpr int kDVBlockAreaOffset[6] = {4, 18, 32, 46, 60, 70};
inline constexpr int kDVBlockAreaBytes[6] = {14, 14, 14, 14, 10, 10};

// Information word per block: class number in bits 4-5, the 2-4-8 mode in bit 6 and, in the first
// block of each macroblock, the macroblock's quantisation number in bits 16-19.
inline int DVInfoClass(uint32_t info)
{
    return int(info >> 4 & 3);
}
inline bool DVInfo248(uint32_t info)
{
    return info >> 6 & 1;
}
inline int DVInfoQuantization(uint32_t info)
{
    return int(info >> 16 & 15);
}

// Decodes the 400-byte segment into 30 blocks of coefficients in natural order (cleared first): AC
// levels times 64, the 9-bit DC shifted up to 16 bits. Damaged codes end their block; nothing is
// read outside the segment and nothing written outside the blocks.
void DVDecodeSegmentCoefficients(const unsigned char* segment, short (*blocks)[64], uint32_t* info);

// In-place inverse DCTs of one block: coefficients with the DC at 8 x the mean, samples out.
void DVInverseDCT88(short* block);
void DVInverseDCT248(short* block);
