#include "DVSegment.h"

#include <cmath>
#include <cstring>

#include "DVTables.h"

namespace
{
constexpr int kSegmentBits = kDVSegmentBytes * 8;

// 16 bits of the segment from bit `pos`; bits at or after `end` read as 0.
inline uint32_t Peek16(const unsigned char* s, int pos, int end)
{
    uint32_t v = 0;
    const int byte = pos >> 3;
    for (int i = 0; i < 3; ++i)
        v = v << 8 | (byte + i < kDVSegmentBytes ? s[byte + i] : 0);
    v = (v << (pos & 7)) >> 8 & 0xffff;
    const int avail = end - pos;
    if (avail < 16)
        v &= avail <= 0 ? 0 : 0xffffu << (16 - avail) & 0xffff;
    return v;
}

inline uint32_t GetBits(const unsigned char* s, int pos, int n)
{
    return Peek16(s, pos, kSegmentBits) >> (16 - n);
}

struct BitRange
{
    int start;
    int end;
};

// Free space of blocks that ended early, read in order as one stream.
struct Pool
{
    BitRange ranges[kDVBlocksPerSegment];
    int count = 0;
    int index = 0;
    int pos = 0;

    void Add(int start, int end)
    {
        if (end > start)
            ranges[count++] = {start, end};
    }
    void Rewind()
    {
        index = 0;
        pos = count ? ranges[0].start : 0;
    }
    int Remaining() const
    {
        int n = 0;
        for (int i = index; i < count; ++i)
            n += ranges[i].end - (i == index ? pos : ranges[i].start);
        return n;
    }
    // Takes n bits (n <= 16, at most what remains).
    uint32_t Take(const unsigned char* s, int n)
    {
        uint32_t v = 0;
        while (n > 0 && index < count)
        {
            const int chunk = ranges[index].end - pos < n ? ranges[index].end - pos : n;
            v = v << chunk | GetBits(s, pos, chunk);
            pos += chunk;
            n -= chunk;
            if (pos == ranges[index].end && ++index < count)
                pos = ranges[index].start;
        }
        return v;
    }
    // Takes all remaining bits of this pool's ranges into `other` (the segment's pool).
    void MoveRestTo(Pool& other) const
    {
        for (int i = index; i < count; ++i)
            other.Add(i == index ? pos : ranges[i].start, ranges[i].end);
    }
};

struct BlockState
{
    int position = 1;      // next zig-zag index
    bool complete = false; // end of block seen (or the block was damaged)
    uint32_t pending = 0;  // bits of a code cut off at the end of the space read so far
    int pendingBits = 0;
    const int32_t* zigzag = nullptr;
};

// Applies one decoded code; false when the block has ended.
inline bool Apply(uint32_t entry, BlockState& b, short* block)
{
    const int run = int(entry >> 8 & 0xff);
    if (run == kDVEndOfBlockRun)
        return false;
    b.position += run;
    if (b.position > 63)
        return false; // damaged: the codes run past the block
    block[b.zigzag[b.position]] = short(int16_t(entry >> 16));
    ++b.position; // after the last coefficient the end of block still follows
    return true;
}

// First pass: a block's codes inside its own area. Returns where its free space starts (the area's
// end when it has none).
int DecodeInArea(const unsigned char* s, int pos, int end, BlockState& b, short* block)
{
    while (pos < end)
    {
        const uint32_t entry = gHuffTable[Peek16(s, pos, end)];
        const int length = int(entry & 0xff);
        if (length == 0)
        {
            b.complete = true; // no such code: the rest of the block is lost
            return end;
        }
        if (length > end - pos)
            break;
        pos += length;
        if (!Apply(entry, b, block))
        {
            b.complete = true;
            return pos;
        }
    }
    b.pendingBits = end - pos;
    b.pending = b.pendingBits ? GetBits(s, pos, b.pendingBits) : 0;
    return end;
}

// Later passes: an unfinished block continues in the pool.
void DecodeInPool(const unsigned char* s, Pool& pool, BlockState& b, short* block)
{
    while (!b.complete)
    {
        const int available = b.pendingBits + pool.Remaining();
        // The next 16 bits: the pending bits, then the pool's, zero-filled.
        const int fromPool = 16 - b.pendingBits < pool.Remaining() ? 16 - b.pendingBits : pool.Remaining();
        const int saveIndex = pool.index, savePos = pool.pos;
        uint32_t bits = b.pending << fromPool | pool.Take(s, fromPool);
        bits <<= 16 - b.pendingBits - fromPool;
        pool.index = saveIndex;
        pool.pos = savePos;
        const uint32_t entry = gHuffTable[bits & 0xffff];
        const int length = int(entry & 0xff);
        if (length == 0)
        {
            b.complete = true;
            return;
        }
        if (length > available)
        {
            // Out of space: keep what is left for the next pass.
            const int rest = pool.Remaining();
            b.pending = b.pending << rest | pool.Take(s, rest);
            b.pendingBits += rest;
            return;
        }
        if (length >= b.pendingBits)
        {
            pool.Take(s, length - b.pendingBits);
            b.pending = 0;
            b.pendingBits = 0;
        }
        else
        {
            b.pendingBits -= length;
            b.pending &= (1u << b.pendingBits) - 1;
        }
        if (!Apply(entry, b, block))
            b.complete = true;
    }
}

// Cosine tables of the inverse transforms.
struct Cosines
{
    float c8[8][8]; // [x][u]: C(u)/2 cos((2x + 1) u pi / 16)
    float c4[4][4]; // [z][v]: C(v) cos((2z + 1) v pi / 8)
    Cosines()
    {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                c8[x][u] = float((u ? 1.0 : M_SQRT1_2) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0));
        for (int z = 0; z < 4; ++z)
            for (int v = 0; v < 4; ++v)
                c4[z][v] = float((v ? 1.0 : M_SQRT1_2) * std::cos((2 * z + 1) * v * M_PI / 8.0));
    }
};
const Cosines kCos;

inline short Round16(float v)
{
    const float r = std::nearbyint(v);
    return short(r < -32768.f ? -32768 : r > 32767.f ? 32767 : int(r));
}

// Horizontal 8-point inverse of every row into t.
inline void InverseRows(const short* block, float (*t)[8])
{
    for (int r = 0; r < 8; ++r)
    {
        const short* in = block + 8 * r;
        for (int x = 0; x < 8; ++x)
        {
            float sum = 0;
            for (int u = 0; u < 8; ++u)
                sum += kCos.c8[x][u] * in[u];
            t[r][x] = sum;
        }
    }
}
} // namespace

void DVDecodeSegmentCoefficients(const unsigned char* segment, short (*blocks)[64], uint32_t* info)
{
    std::memset(blocks, 0, sizeof(short) * 64 * kDVBlocksPerSegment);
    BlockState state[kDVBlocksPerSegment];
    Pool mbPool[5];
    for (int m = 0; m < 5; ++m)
    {
        const int dif = m * kDVBlockBytes;
        const int qno = segment[dif + 3] & 15;
        for (int k = 0; k < 6; ++k)
        {
            const int n = 6 * m + k;
            const int start = (dif + kDVBlockAreaOffset[k]) * 8;
            const int end = start + kDVBlockAreaBytes[k] * 8;
            // DC (9 bits, signed), DCT mode (1 bit), class (2 bits).
            const uint32_t header = GetBits(segment, start, 12);
            const int dc = int(header >> 3) - (header & 0x800 ? 512 : 0);
            const bool mode248 = header >> 2 & 1;
            info[n] = uint32_t(header & 3) << 4 | uint32_t(mode248) << 6 | (k == 0 ? uint32_t(qno) << 16 : 0);
            blocks[n][0] = short(dc * 128);
            state[n].zigzag = kInverseZigZag[mode248 ? 1 : 0];
            const int freeStart = DecodeInArea(segment, start + 12, end, state[n], blocks[n]);
            if (state[n].complete)
                mbPool[m].Add(freeStart, end);
        }
    }
    // Second pass: unfinished blocks continue in their macroblock's free space, in block order.
    Pool segmentPool;
    for (int m = 0; m < 5; ++m)
    {
        mbPool[m].Rewind();
        for (int k = 0; k < 6; ++k)
            if (!state[6 * m + k].complete)
                DecodeInPool(segment, mbPool[m], state[6 * m + k], blocks[6 * m + k]);
        mbPool[m].MoveRestTo(segmentPool);
    }
    // Third pass: what is still unfinished continues in the segment's remaining free space.
    segmentPool.Rewind();
    for (int n = 0; n < kDVBlocksPerSegment; ++n)
        if (!state[n].complete)
            DecodeInPool(segment, segmentPool, state[n], blocks[n]);
}

void DVInverseDCT88(short* block)
{
    float t[8][8];
    InverseRows(block, t);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
        {
            float sum = 0;
            for (int v = 0; v < 8; ++v)
                sum += kCos.c8[y][v] * t[v][x];
            block[8 * y + x] = Round16(sum);
        }
}

void DVInverseDCT248(short* block)
{
    float t[8][8];
    InverseRows(block, t);
    for (int x = 0; x < 8; ++x)
        for (int z = 0; z < 4; ++z)
        {
            float sum = 0, difference = 0;
            for (int v = 0; v < 4; ++v)
            {
                sum += kCos.c4[z][v] * t[v][x];
                difference += kCos.c4[z][v] * t[v + 4][x];
            }
            block[8 * (2 * z) + x] = Round16((sum + difference) / 2);
            block[8 * (2 * z + 1) + x] = Round16((sum - difference) / 2);
        }
}
