/*
 * Turns quantised coefficients into code words, packs them into one bit buffer per block and evens
 * out the buffers across a segment. EncodeBlock's words go into PackBlock, whose read and write
 * marks then tell DistributeBits which blocks have bits to give away and which have room.
 * CountBlockBits takes lengths from a table without producing words, so that table must agree with
 * what EncodeBlock emits.
 */
#include "DVBitCoder.h"

#include <cstring>

#include "DVEncoderTables.h"

namespace
{
inline int Bit(const uint8_t* buffer, int position)
{
    return buffer[position >> 3] >> (7 - (position & 7)) & 1;
}

void CopyBits(const uint8_t* from, int fromPosition, uint8_t* to, int toPosition, int n)
{
    while (n > 0)
    {
        const int chunk = n < 16 ? n : 16;
        uint32_t v = 0;
        for (int i = 0; i < chunk; ++i)
            v = v << 1 | uint32_t(Bit(from, fromPosition + i));
        PutBits(to, toPosition, v, chunk);
        fromPosition += chunk;
        toPosition += chunk;
        n -= chunk;
    }
}

// Pairs sources (bits beyond their area) with sinks (room in their area), lowest first.
void Pair(DVBitStream* streams, const int* order, int count)
{
    int source = 0, sink = 0;
    for (;;)
    {
        // PackBlock sets read to the area size, so write above read means overflow; a block that
        // falls short of its area has write below read and is passed over.
        while (source < count && streams[order[source]].write <= streams[order[source]].read)
            ++source;
        while (sink < count && streams[order[sink]].write >= streams[order[sink]].area)
            ++sink;
        if (source >= count || sink >= count)
            return;
        DVBitStream& s = streams[order[source]];
        DVBitStream& k = streams[order[sink]];
        const int overflow = s.write - s.read, room = k.area - k.write;
        // The smaller amount moves, so every round drains a source or fills a sink and the loop
        // ends. With 30 bits over and room for 12, 12 move and 18 wait for the next sink.
        const int n = overflow < room ? overflow : room;
        CopyBits(s.buffer, s.read, k.buffer, k.write, n);
        s.read += n;
        k.write += n;
    }
}
} // namespace

void PutBits(uint8_t* buffer, int position, uint32_t value, int length)
{
    // Zeros are written as well as ones, so the former content of the written range does not
    // matter.
    for (int i = length - 1; i >= 0; --i, ++position)
    {
        const uint8_t mask = uint8_t(0x80 >> (position & 7));
        if (value >> i & 1)
            buffer[position >> 3] |= mask;
        else
            buffer[position >> 3] &= uint8_t(~mask);
    }
}

void EncodeBlock(const uint16_t* amplitudes, const uint8_t* positions, int count, const uint32_t nonZero[2],
                 uint64_t signs, uint32_t*& out)
{
    int previous = 0;
    for (int w = 0; w < 2; ++w)
        for (uint32_t mask = nonZero[w]; mask; mask &= mask - 1)
        {
            const int i = 32 * w + __builtin_ctz(mask);
            // Bits are taken lowest first, so the remaining ones would lie beyond count too.
            if (i >= count)
                return;
            const int a = amplitudes[i] > 255 ? 255 : amplitudes[i];
            const int position = positions[i];
            const int d = position - previous;
            previous = position;
            const uint32_t sign = uint32_t(signs >> position & 1);
            // d - 1 zeros precede this amplitude, and one word codes both where the table has the
            // pair. Otherwise d = 20, for example, gives the 13-bit word 0x1F93 for 19 zeros, then
            // the amplitude with run 0.
            if (kMaxRunForAmpInTable[a] >= d)
            {
                *out++ = kCodeAndLengthTable[CodeIndex(d - 1, a)] | sign;
                continue;
            }
            // d - 1 zeros first, then the amplitude right after them.
            if (d < 17)
                *out++ = kCodeAndLengthTable[CodeIndex(d - 2, 0)];
            else
                *out++ = 13u << 16 | (0x1F80u | uint32_t(d - 1));
            *out++ = kCodeAndLengthTable[CodeIndex(0, a)] | sign;
        }
}

int CountBlockBits(const uint16_t* amplitudes, const uint8_t* positions, int count)
{
    int bits = 0, previous = 0;
    for (int i = 0; i < count; ++i)
    {
        // previous stays put on a zero, so the zero joins the run before the next amplitude.
        if (!amplitudes[i])
            continue;
        const int a = amplitudes[i] > 255 ? 255 : amplitudes[i];
        bits += kAllCodeLengths[a * 64 + positions[i] - previous];
        previous = positions[i];
    }
    return bits;
}

void PackBlock(DVBitStream& stream, unsigned headerBits, const uint32_t* words, int wordCount)
{
    int position = 0;
    PutBits(stream.buffer, position, headerBits, 4);
    position += 4;
    for (int i = 0; i < wordCount; ++i)
    {
        const int length = int(words[i] >> 16);
        PutBits(stream.buffer, position, words[i] & 0xffff, length);
        position += length;
    }
    PutBits(stream.buffer, position, kEndOfBlockWord & 0xffff, int(kEndOfBlockWord >> 16));
    position += int(kEndOfBlockWord >> 16);
    stream.write = position;
    // The area must be set before this call. With area 104, a write of 130 leaves 26 bits to give
    // away, and a write of 80 leaves room for 24.
    stream.read = stream.area;
}

void DistributeBits(DVBitStream* streams, int count, int blocksPerMacroblock)
{
    int order[64];
    for (int i = 0; i < count && i < 64; ++i)
        order[i] = i;
    // Each macroblock fills its own free room first; the pass below then offers what is left to
    // the whole segment.
    for (int m = 0; m + blocksPerMacroblock <= count; m += blocksPerMacroblock)
        Pair(streams, order + m, blocksPerMacroblock);
    Pair(streams, order, count < 64 ? count : 64);
}
