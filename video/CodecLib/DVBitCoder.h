#pragma once
// The DV encoder's entropy stage: code words of one block's quantised coefficients, bit counts for
// the quantiser search, the packing of a block's bit stream, and the distribution of the bits that
// overflow a block's area into free room of its macroblock and then of its video segment.
#include <cstdint>

// One DCT block's bit buffer (most significant bit first). `read` is where its overflow starts (the
// area size until bits are moved out); `write` counts the bits written, including bits moved in.
struct DVBitStream
{
    uint8_t* buffer;
    int read;
    int write;
    int area;
};

// Bytes of one block's buffer: room for the longest block plus bits moved in.
inline constexpr int kDVBitBufferBytes = 192;

// Appends one code word ((length << 16) | code) per coded item for the packed coefficients (count
// of them: amplitudes and ascending zig-zag positions), coding those whose bit in `nonZero` is set;
// `signs` has one bit per zig-zag position (1 negative). Amplitudes above 255 code as 255.
void EncodeBlock(const uint16_t* amplitudes, const uint8_t* positions, int count, const uint32_t nonZero[2],
                 uint64_t signs, uint32_t*& out);

// Bits of the codes of a block's quantised amplitudes (the end of block not counted).
int CountBlockBits(const uint16_t* amplitudes, const uint8_t* positions, int count);

// Starts a block's stream with its four header bits, appends the words and the end of block.
void PackBlock(DVBitStream& stream, unsigned headerBits, const uint32_t* words, int wordCount);

// Writes the low `length` bits of `value` at bit `position` of the buffer.
void PutBits(uint8_t* buffer, int position, uint32_t value, int length);

// Moves overflow bits within each macroblock (blocksPerMacroblock streams each), then across the
// whole segment; bits that still find no room are dropped.
void DistributeBits(DVBitStream* streams, int count, int blocksPerMacroblock);
