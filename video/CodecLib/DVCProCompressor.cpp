/*
 * Compresses one DIF channel of a picture, segment by segment, into a frame buffer. For each
 * segment of five macroblocks it fetches centred samples, transforms and weights them, searches
 * for the finest quantisation found to fit the bit budget, then codes, packs and redistributes the
 * bits into five DIF blocks. The source buffer must be set first. The scratch, the iterator and
 * the last coarseness belong to the object and change with each segment, so one object serves one
 * thread at a time, and each search starts from the previous result.
 */
#include "DVCProCompressor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "DIFLayout.h"
#include "DVEncoderTables.h"
#include "DVTables.h"
#include "ForwardDCT.h"

namespace
{
constexpr int kBlocks = 30;
// Five macroblocks have 5 * (4 * 104 + 2 * 72) = 2800 area bits. Thirty blocks each spend 4 header
// bits and 4 end-of-block bits, 240 in all, which leaves 2560 for coefficients.
constexpr int kSegmentBudget = 2560;
constexpr int kBlockLimit = 472;
// Far above the segment budget, so a single macroblock marked with it makes the whole segment
// count as too long.
constexpr int kOverflowingMacroblock = 10000;
constexpr int kAreaBits[6] = {104, 104, 104, 104, 72, 72};
// Each offset is that of the block's DC byte, with the bit area right after it: 4 + 4 * 14 + 2 *
// 10 = 80 fills the DIF block exactly.
constexpr int kAreaOffset[6] = {4, 18, 32, 46, 60, 70};

inline int T(double v)
{
    return int(v + 0.5); // truncation toward zero
}
inline short YFromBGR(int b, int g, int r)
{
    // Luma comes out centred on 128: black gives 0 - 112 = -112 (16 as a byte) and white 219 - 112
    // = 107 (235).
    return short(T((25.064 * b + 129.057 * g + 65.738 * r) / 256.0) - 112);
}
inline short CrFromBGR(int b, int g, int r)
{
    // The three weights add up to zero, so a grey pixel gives 0; the same holds for Cb.
    return short(T((112.439 * r - 94.154 * g - 18.285 * b) / 256.0));
}
inline short CbFromBGR(int b, int g, int r)
{
    return short(T((112.439 * b - 74.494 * g - 37.945 * r) / 256.0));
}
inline int Saturate8(int v)
{
    return v < -128 ? 0 : v > 127 ? 255 : v + 128;
}

// The 2-4-8 mode is chosen for blocks whose lines differ more from their neighbours in the other
// field than from those of their own field.
bool Wants248(const short* block)
{
    int rows[8][8];
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x)
            rows[r][x] = Saturate8(block[8 * r + x]);
    // a compares lines with their direct neighbours, b with the next lines of the same field.
    // Lines alternating between 0 and 100 give a = 48 * 100 = 4800 and b = 0, so the block counts
    // as interlaced.
    int a = 0, b = 0;
    for (int k = 1; k <= 6; ++k)
        for (int x = 0; x < 8; ++x)
            a += std::abs(rows[k][x] - ((rows[k - 1][x] + rows[k + 1][x] + 1) >> 1));
    for (int k = 2; k <= 5; ++k)
        for (int x = 0; x < 8; ++x)
            b += std::abs(rows[k][x] - ((rows[k - 2][x] + rows[k + 2][x] + 1) >> 1));
    // a sums 48 differences and b 32, so equal average differences give a = 1.5 * b; the test asks
    // for more than 1.8 * b. A flat block has 0 on both sides and stays in 8-8 mode.
    return 5 * a > 9 * b;
}
} // namespace

// Working data of one segment. Block n is 6 * m + k for macroblock m, with luma at k = 0 to 3, Cr
// at 4 and Cb at 5. Magnitudes and positions are packed, holding count nonzero entries, while
// signs is indexed by zig-zag position. The transform overwrites samples in place.
struct DVCProCompressor::Scratch
{
    alignas(64) short samples[kBlocks][64];
    bool used[kBlocks];
    uint8_t mode[kBlocks];
    short dc[kBlocks];
    uint8_t blockClass[kBlocks];
    uint64_t signs[kBlocks];
    uint16_t magnitudes[kBlocks][64];
    uint8_t positions[kBlocks][64];
    uint8_t count[kBlocks];
    uint16_t quantised[kBlocks][64];
    uint32_t words[128];
    uint8_t bits[kBlocks][kDVBitBufferBytes];
    DVBitStream streams[kBlocks];
};

// The iterator is made for targets in the standard-definition range and stays null otherwise; the
// range test relies on those formats being consecutive in the enum. The scratch is null when its
// allocation fails.
DVCProCompressor::DVCProCompressor(UncompressedFormat source, DVCProFormat target, CompressQuality quality)
    : fSourceFormat(source), fTargetFormat(target), fQuality(quality),
      f411(target == kDV25_525 || target == kDV25_625),
      fStride(target == kDVCPro50_625 || target == kDV25_625 ? 12 : 10), fVAuxPacks(DIFVAuxPacks(target)),
      fIterator(target >= kDVCPro50_525 && target <= kDV25_625 ? MacroBlockIterator::CreateIterator(target)
                                                               : nullptr),
      fScratch(new (std::nothrow) Scratch)
{
    DVBuildSharedTables();
    DVBuildEncoderTables();
    if (fScratch)
    {
        std::memset(fScratch.get(), 0, sizeof(Scratch));
        for (int n = 0; n < kBlocks; ++n)
            fScratch->dc[n] = 1;
    }
}

DVCProCompressor::~DVCProCompressor() = default;

void DVCProCompressor::SetSourceBuffer(const uint8_t* source, int sourceRowBytes)
{
    // The pixels are not copied: the buffer must stay valid until the last segment has been
    // compressed.
    fSource = source;
    fSourceRowBytes = sourceRowBytes;
}

void DVCProCompressor::CompressChannel(int channel, uint8_t* frame)
{
    if (!IsReady())
        return;
    fIterator->SetChannel(channel);
    // Channels fill separate ranges: with 10 sequences of 12000 bytes, channel 1 starts at byte
    // 120000.
    uint8_t* out = frame + long(channel) * fStride * kDIFSequenceBytes;
    DIFSequenceCoordinates positions;
    uint8_t group[16 * kDIFBlockBytes];
    for (int s = 0; s < fStride; ++s)
    {
        WriteDIFHeaderSection(out, s, channel, fStride, fVAuxPacks);
        out += kDIFHeaderSectionBytes;
        if (!fIterator->GetDIFSequenceCoordinates(positions))
            std::memset(positions, 0, sizeof(positions));
        const uint8_t id1 = DIFId1(s, channel);
        // Nine groups of one audio and fifteen video blocks, after the 6 header blocks, make up
        // the sequence's 150 blocks.
        for (int g = 0; g < 9; ++g)
        {
            WriteDIFAudioBlock(group, id1, g);
            for (int j = 0; j < 3; ++j)
            {
                const int segment = 3 * g + j;
                CompressSegment(group + kDIFBlockBytes * (1 + 5 * j), id1, 5 * segment,
                                positions + 5 * segment);
            }
            std::memcpy(out, group, sizeof(group));
            out += sizeof(group);
        }
    }
}

void DVCProCompressor::FetchSamples(const MacroBlockPos* positions)
{
    Scratch& s = *fScratch;
    // 4:2:2 leaves luma blocks 1 and 3 of each macroblock empty; their areas still take overflow
    // from other blocks.
    for (int n = 0; n < kBlocks; ++n)
        s.used[n] = f411 || (n % 6 != 1 && n % 6 != 3);
    if (fSourceFormat != kBGRA && fSourceFormat != k2vuy)
        return;
    const bool bgra = fSourceFormat == kBGRA;
    const int pixelBytes = bgra ? 4 : 2;
    for (int m = 0; m < 5; ++m)
    {
        short(*mb)[64] = s.samples + 6 * m;
        const int x0 = positions[m].x * (f411 ? 32 : 16);
        const int line0 = positions[m].y * 8;
        // Column 22 starts at pixel 704, where 16 pixels remain of 720. Its samples 16 to 31 come
        // from 8 lines further down: p = 20, r = 3 reads pixel 708 of line0 + 11.
        const bool rightEdge = f411 && positions[m].x == 22;
        for (int r = 0; r < 8; ++r)
        {
            if (!f411)
            {
                const uint8_t* row = fSource + long(line0 + r) * fSourceRowBytes + long(x0) * pixelBytes;
                for (int p = 0; p < 16; ++p)
                {
                    short* luma = mb[p < 8 ? 0 : 2] + 8 * r + p % 8;
                    if (bgra)
                        *luma = YFromBGR(row[4 * p], row[4 * p + 1], row[4 * p + 2]);
                    else
                        *luma = short(row[2 * p + 1] - 128);
                }
                for (int c = 0; c < 8; ++c)
                {
                    if (bgra)
                    {
                        // Chroma is taken from the even pixel of each pair without filtering.
                        const uint8_t* px = row + 8 * c;
                        mb[4][8 * r + c] = CrFromBGR(px[0], px[1], px[2]);
                        mb[5][8 * r + c] = CbFromBGR(px[0], px[1], px[2]);
                    }
                    else
                    {
                        mb[5][8 * r + c] = short(row[4 * c] - 128);
                        mb[4][8 * r + c] = short(row[4 * c + 2] - 128);
                    }
                }
                continue;
            }
            // 4:1:1: 32 x 8, or at the right edge 16 x 16 with the lower half in blocks 2 and 3.
            for (int p = 0; p < 32; ++p)
            {
                int line = line0 + r, x = x0 + p;
                if (rightEdge && p >= 16)
                {
                    line += 8;
                    x -= 16;
                }
                const uint8_t* px = fSource + long(line) * fSourceRowBytes + long(x) * pixelBytes;
                short* luma = mb[p / 8] + 8 * r + p % 8;
                if (bgra)
                    *luma = YFromBGR(px[0], px[1], px[2]);
                else
                    *luma = short(px[1] - 128);
                if (p % 4)
                    continue;
                short* cr = mb[4] + 8 * r + p / 4;
                short* cb = mb[5] + 8 * r + p / 4;
                if (!bgra)
                {
                    *cb = short(px[0] - 128);
                    *cr = short(px[2] - 128);
                    continue;
                }
                const uint8_t* rowStart = fSource + long(line) * fSourceRowBytes;
                int sum[3] = {0, 0, 0};
                int divisor, bias;
                // At the left edge there are no pixels at x - 2 and x - 1, so the filter is cut to
                // three taps. Values 200, 100, 100 give (800 + 300 + 100 + 4) / 8 = 150.
                if (x == 0)
                {
                    const int w[3] = {4, 3, 1};
                    for (int i = 0; i < 3; ++i)
                        for (int k = 0; k < 3; ++k)
                            sum[k] += w[i] * rowStart[4 * i + k];
                    divisor = 8;
                    bias = 4;
                }
                else
                {
                    // The last chroma position of column 22 is x = 716, so the five taps reach
                    // pixel 718 and the right edge needs no special case.
                    const int w[5] = {1, 3, 4, 3, 1};
                    for (int i = 0; i < 5; ++i)
                        for (int k = 0; k < 3; ++k)
                            sum[k] += w[i] * rowStart[4 * (x - 2 + i) + k];
                    divisor = 12;
                    bias = 6;
                }
                const int b = (sum[0] + bias) / divisor, g = (sum[1] + bias) / divisor,
                          rr = (sum[2] + bias) / divisor;
                *cr = CrFromBGR(b, g, rr);
                *cb = CbFromBGR(b, g, rr);
            }
        }
    }
}

void DVCProCompressor::PrepareSegment(const MacroBlockPos* positions)
{
    FetchSamples(positions);
    TransformBlocks();
}

void DVCProCompressor::TransformBlocks()
{
    Scratch& s = *fScratch;
    for (int n = 0; n < kBlocks; ++n)
    {
        if (!s.used[n])
        {
            s.count[n] = 0;
            continue;
        }
        short* block = s.samples[n];
        const bool is248 = Wants248(block);
        s.mode[n] = is248 ? 1 : 0;
        is248 ? DVForwardDCT248(block) : DVForwardDCT88(block);
        s.dc[n] = short((block[0] + 2) >> 2);
        const int32_t* order = kInverseZigZag[is248 ? 1 : 0];
        const uint16_t* weights = is248 ? kWeights248 : kWeights88;
        uint64_t signs = 0;
        int largest = 0, count = 0;
        // Index 0 is the DC coefficient, which is stored on its own and not counted in the budget.
        for (int i = 1; i < 64; ++i)
        {
            const int c = block[order[i]];
            if (c < 0)
                signs |= uint64_t(1) << i;
            const uint32_t magnitude = uint32_t(c < 0 ? -c : c);
            // The weight is a 16-bit fraction, followed by a rounded halving: magnitude 103 with
            // weight 32768 gives 51, then (51 + 1) >> 1 = 26.
            const int m = int((((magnitude * weights[i]) >> 16) + 1) >> 1);
            if (m > largest)
                largest = m;
            if (m > 0)
            {
                s.magnitudes[n][count] = uint16_t(m);
                s.positions[n][count] = uint8_t(i);
                ++count;
            }
        }
        s.signs[n] = signs;
        s.count[n] = uint8_t(count);
        const int k = n % 6;
        const int offset = k == 4 ? 1 : k == 5 ? 2 : 0; // Cr, then Cb, start one and two classes up
        // The largest weighted magnitude sets the class, which selects the row of quantiser
        // shifts. A largest value of 30 gives class 2 for luma and 3 for Cr; for Cb the sum 4 is
        // capped to 3.
        const int level = largest <= 11 ? 0 : largest <= 23 ? 1 : largest <= 35 ? 2 : 3;
        s.blockClass[n] = uint8_t(level + offset > 3 ? 3 : level + offset);
    }
}

int DVCProCompressor::CountSegment(int coarseness, int* macroblockTotals) const
{
    const Scratch& s = *fScratch;
    // Coarseness runs opposite to the quantiser number: 1 is the finest step, number 15, and 15
    // the coarsest, number 1.
    const int qno = 16 - coarseness;
    int total = 0;
    for (int m = 0; m < 5; ++m)
    {
        int mbTotal = 0;
        for (int k = 0; k < 6; ++k)
        {
            const int n = 6 * m + k;
            const uint8_t* shifts = kQuantStepTable[qno][s.blockClass[n]];
            int bits = 0, previous = 0;
            for (int i = 0; i < s.count[n]; ++i)
            {
                int a = s.magnitudes[n][i] >> shifts[DVEncoderArea(s.positions[n][i])];
                if (!a)
                    continue;
                a = a > 255 ? 255 : a;
                bits += kAllCodeLengths[a * 64 + s.positions[n][i] - previous];
                previous = s.positions[n][i];
            }
            // Once one block is over the limit, the macroblock keeps the marker value and later
            // blocks add nothing to it.
            if (bits > kBlockLimit)
                mbTotal = kOverflowingMacroblock;
            if (mbTotal < kOverflowingMacroblock)
                mbTotal += bits;
        }
        if (macroblockTotals)
            macroblockTotals[m] = mbTotal;
        total += mbTotal;
    }
    return total;
}

// Starts from the coarseness passed in and accepts the first one whose spare bits are within the
// tolerance in kCloseEnough, which saves counting passes. The result fits the budget unless it is
// 15, the coarsest; bits that then find no room are dropped by DistributeBits.
int DVCProCompressor::PickQNOFast(int c)
{
    int s = kSegmentBudget - CountSegment(c, nullptr);
    if (s >= 0 && s < kCloseEnough[c])
        return c;
    // A large miss is covered in one jump of a step per 256 bits: at c = 10, 1100 spare bits lead
    // to 10 - 4 = 6. If the jump overshoots, the single steps below walk back.
    if (c > 4 && (s >= 512 || s < -512))
    {
        if (s >= 512)
        {
            c -= s >> 8;
            c = c < 1 ? 1 : c;
        }
        else
        {
            c += (-s) >> 8;
            c = c > 15 ? 15 : c;
        }
        s = kSegmentBudget - CountSegment(c, nullptr);
        if (s >= 0 && s < kCloseEnough[c])
            return c;
    }
    if (s < 0)
    {
        while (s < 0 && c < 15)
        {
            ++c;
            s = kSegmentBudget - CountSegment(c, nullptr);
        }
        return c;
    }
    while (c > 1)
    {
        const int finer = c - 1;
        const int t = kSegmentBudget - CountSegment(finer, nullptr);
        if (t < 0)
            return c;
        c = finer;
        if (t < kCloseEnough[c])
            return c;
    }
    return 1;
}

// Moves one step at a time until the next finer setting would no longer fit, with no tolerance for
// spare bits.
int DVCProCompressor::PickQNOExhaustive(int c)
{
    if (CountSegment(c, nullptr) > kSegmentBudget)
    {
        while (c < 15 && CountSegment(c, nullptr) > kSegmentBudget)
            ++c;
        return c;
    }
    while (c > 1 && CountSegment(c - 1, nullptr) <= kSegmentBudget)
        --c;
    return c;
}

void DVCProCompressor::Refine(int c)
{
    for (int m = 0; m < 5; ++m)
        fMacroblockCoarseness[m] = c;
    // At 1 there is no finer step to mix in, and 15 may be over the budget even before refining.
    if (fQuality != kCompressExhaustive || c < 2 || c > 14)
        return;
    int coarse[5], fine[5];
    CountSegment(c, coarse);
    CountSegment(c - 1, fine);
    int best = -1, bestTotal = -1;
    // Bit m of the combination puts macroblock m at c - 1. The fullest total within budget wins:
    // with 500 bits each at c and 540 at c - 1, one finer macroblock gives 2540 and two give 2580,
    // too many, so combination 1 is kept.
    for (int combination = 0; combination < 32; ++combination)
    {
        int total = 0;
        for (int m = 0; m < 5; ++m)
            total += combination >> m & 1 ? fine[m] : coarse[m];
        if (total <= kSegmentBudget && total > bestTotal)
        {
            best = combination;
            bestTotal = total;
        }
    }
    if (best < 0)
        return;
    for (int m = 0; m < 5; ++m)
        fMacroblockCoarseness[m] = best >> m & 1 ? c - 1 : c;
}

void DVCProCompressor::CompressSegment(uint8_t* blocks, uint8_t id1, int firstDBN,
                                       const MacroBlockPos* positions)
{
    if (!IsReady())
        return;
    Scratch& s = *fScratch;
    PrepareSegment(positions);
    const int c = fQuality == kCompressExhaustive ? PickQNOExhaustive(fCoarseness) : PickQNOFast(fCoarseness);
    // The unrefined value is kept as the starting point for the next segment's search.
    fCoarseness = c;
    Refine(c);

    for (int n = 0; n < kBlocks; ++n)
    {
        DVBitStream& stream = s.streams[n];
        stream.buffer = s.bits[n];
        stream.area = kAreaBits[n % 6];
        // Bits after the end of block stay zero in the output; without clearing, the previous
        // segment's bits would show there.
        std::memset(s.bits[n], 0, kDVBitBufferBytes);
        if (!s.used[n])
        {
            PackBlock(stream, 0, nullptr, 0); // 0000 0110
            continue;
        }
        const int qno = 16 - fMacroblockCoarseness[n / 6];
        const uint8_t* shifts = kQuantStepTable[qno][s.blockClass[n]];
        uint32_t nonZero[2] = {0, 0};
        for (int i = 0; i < s.count[n]; ++i)
        {
            s.quantised[n][i] = uint16_t(s.magnitudes[n][i] >> shifts[DVEncoderArea(s.positions[n][i])]);
            if (s.quantised[n][i])
                nonZero[i >> 5] |= 1u << (i & 31);
        }
        uint32_t* out = s.words;
        EncodeBlock(s.quantised[n], s.positions[n], s.count[n], nonZero, s.signs[n], out);
        // The lowest DC bit goes into the header and the upper eight into the DC byte: a DC of 101
        // gives header bit 1 and byte 50.
        const unsigned header = unsigned(s.dc[n] & 1) << 3 | unsigned(s.mode[n]) << 2 | s.blockClass[n];
        PackBlock(stream, header, s.words, int(out - s.words));
    }
    // The blocks of the whole segment must be packed before this, since any of them may take
    // another's overflow.
    DistributeBits(s.streams, kBlocks, 6);

    for (int m = 0; m < 5; ++m)
    {
        uint8_t* block = blocks + kDIFBlockBytes * m;
        block[0] = 0x90;
        block[1] = id1;
        block[2] = uint8_t(firstDBN + m);
        block[3] = uint8_t(16 - fMacroblockCoarseness[m]);
        for (int k = 0; k < 6; ++k)
        {
            const int n = 6 * m + k;
            block[kAreaOffset[k]] = s.used[n] ? uint8_t((s.dc[n] >> 1) & 0xFF) : 0;
            // Just the area is copied: bits beyond it have either been moved into another block or
            // are lost.
            std::memcpy(block + kAreaOffset[k] + 1, s.bits[n], size_t(kAreaBits[k] / 8));
        }
    }
}
