// The DV encoder: its code tables against the decoder's, the block coder and bit distribution, the
// forward transforms, the DIF layout, and whole frames round-tripped through the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CodecLib/ChannelCompressor.h"
#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/DIFLayout.h"
#include "CodecLib/DVBitCoder.h"
#include "CodecLib/DVCProCompressor.h"
#include "CodecLib/DVEncoderTables.h"
#include "CodecLib/DVSegment.h"
#include "CodecLib/DVTables.h"
#include "CodecLib/ForwardDCT.h"
#include "DVTestEncoder.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace dvencodertest
{
namespace
{
// Checks the DV encoder from its tables up to whole frames, mostly by using the decoder as the
// reference. At the bottom, CodeBlock fills one stream of a Segment, Assemble distributes the
// overflowing bits and lays out five DIF blocks, and ExpectDecodes reads them back through the
// decoder. At the top, Compress encodes a picture and LumaPsnr decodes the frame and measures the
// loss. The tests between them cover the forward transforms, weights, DIF headers and quantiser
// searches. The code tables are shared global state and must be built before a test reads them.
struct Tables
{
    Tables()
    {
        DVBuildSharedTables();
        DVBuildEncoderTables();
    }
};
// Built during static initialisation, so the tests that read kCodes and the other tables directly
// find them filled without creating a compressor first.
const Tables kTables;

// The 30 block streams of one segment with their buffers; every block empty (header bits 0 and the
// end of block) unless set.
struct Segment
{
    uint8_t bits[30][kDVBitBufferBytes] = {};
    // The streams hold pointers into bits of this same object, so a Segment must not be copied:
    // the copy's streams would still write into the original.
    DVBitStream streams[30];
    Segment()
    {
        for (int n = 0; n < 30; ++n)
        {
            // Five macroblocks of six blocks: the first four have 104 bits (13 bytes) of room and
            // the last two 72 bits (9 bytes). The DC byte in front of each area is not counted.
            streams[n] = {bits[n], 0, 0, n % 6 < 4 ? 104 : 72};
            // An empty block still takes 8 bits, 4 of header and 4 of end of block. That is the
            // starting value of write that the overflow test counts from.
            PackBlock(streams[n], 0, nullptr, 0);
        }
    }
    // Distributes the bits and writes the five DIF blocks as the compressor does (DC 0, QNO 15).
    std::vector<uint8_t> Assemble()
    {
        // Has to come before the copy below, which takes only the first area / 8 bytes of a
        // buffer. Bits beyond the area would be lost unless they had been moved into blocks with
        // room.
        DistributeBits(streams, 30, 6);
        std::vector<uint8_t> out(400, 0);
        for (int m = 0; m < 5; ++m)
        {
            out[size_t(80 * m)] = 0x90;
            out[size_t(80 * m + 3)] = 15;
            // The + 1 steps over the DC byte, which stays 0 from the vector's fill.
            for (int k = 0; k < 6; ++k)
                std::memcpy(&out[size_t(80 * m + kDVBlockAreaOffset[k] + 1)], bits[6 * m + k],
                            size_t(streams[6 * m + k].area / 8));
        }
        return out;
    }
};

// Codes one block of (zig-zag position, signed amplitude) pairs into stream n.
void CodeBlock(Segment& s, int n, const std::vector<std::pair<int, int>>& coefficients)
{
    // The pairs must come in ascending position, from 1 to 63, because the run of zeros before a
    // coefficient is taken from the distance to the one before it.
    uint16_t amplitudes[64];
    uint8_t positions[64];
    uint32_t nonZero[2] = {0, 0};
    uint64_t signs = 0;
    int count = 0;
    for (const auto& [position, value] : coefficients)
    {
        amplitudes[count] = uint16_t(std::abs(value));
        positions[count] = uint8_t(position);
        // This mask is indexed by place in the list, while signs is indexed by zig-zag position.
        // For {3, 4}, {9, -1} nonZero[0] is binary 11, but the sign is bit 9.
        if (value)
            nonZero[count >> 5] |= 1u << (count & 31);
        if (value < 0)
            signs |= uint64_t(1) << position;
        ++count;
    }
    uint32_t words[128];
    uint32_t* out = words;
    // EncodeBlock moves out past the last word it wrote, so the difference from words is the
    // number of words to pack.
    EncodeBlock(amplitudes, positions, count, nonZero, signs, out);
    PackBlock(s.streams[n], 0, words, int(out - words));
}

// Decodes a segment and checks block n against its coefficients (levels times 64, 8-8 scan).
void ExpectDecodes(const std::vector<uint8_t>& segment, int n,
                   const std::vector<std::pair<int, int>>& coefficients)
{
    short blocks[30][64];
    uint32_t info[30];
    DVDecodeSegmentCoefficients(segment.data(), blocks, info);
    short expected[64] = {};
    // The decoder's output is in natural order, so the zig-zag position is mapped through the 8-8
    // scan. The largest value, 255 * 64 = 16320, still fits a short.
    for (const auto& [position, value] : coefficients)
        expected[kInverseZigZag[0][position]] = short(value * 64);
    // Starts at 1 because position 0 is the DC, which this helper does not check. A failing ASSERT
    // leaves only this function, so a caller in a loop has to ask HasFatalFailure itself.
    for (int p = 1; p < 64; ++p)
        ASSERT_EQ(blocks[n][p], expected[p]) << "natural position " << p;
}

int PackedBits(const std::vector<std::pair<int, int>>& coefficients)
{
    Segment s;
    CodeBlock(s, 0, coefficients);
    // Before distribution, write is the full coded length, even where it exceeds the block's area.
    return s.streams[0].write;
}
} // namespace

TEST(DVEncoderTables, CodeWordsAreTheDecodersCodes)
{
    // The decoder's descriptions, with the end of block, by (length, code) are the coder's rows.
    int matched = 0;
    for (const DVCodeRow& row : kCodes)
    {
        SCOPED_TRACE("run " + std::to_string(row.run) + " amplitude " + std::to_string(row.amplitude));
        // A negative run marks the end of block row. It is checked against the constants and not
        // counted in matched.
        if (row.run < 0)
        {
            EXPECT_EQ(row.amplitude, 0);
            EXPECT_EQ(row.code, kDVEndOfBlockCode);
            EXPECT_EQ(row.length, kDVEndOfBlockLength);
            continue;
        }
        bool found = false;
        for (const DVCodeDescription& d : dvTable1)
        {
            if (d.amplitude != row.amplitude)
                continue;
            // The two tables count runs differently for pure zero runs: with amplitude 0 the
            // decoder's run is one higher than the coder's. With an amplitude they agree.
            if (row.amplitude ? d.run == row.run : d.run == row.run + 1)
            {
                found = true;
                // Rows with an amplitude include the sign as their last bit, left 0 here, so they
                // are the decoder's code shifted by one and one bit longer. Zero runs have no
                // sign.
                EXPECT_EQ(row.code, row.amplitude ? d.code << 1 : d.code);
                EXPECT_EQ(row.length, row.amplitude ? d.length + 1 : d.length);
            }
        }
        EXPECT_TRUE(found);
        matched += found;
    }
    EXPECT_EQ(matched, kDVCodeCount);

    // Every pair with a direct code is below its amplitude's run limit, and nothing beyond it.
    const std::pair<int, int> limits[] = {{0, 6},  {1, 15}, {2, 11}, {3, 9},  {4, 5},  {5, 5},
                                          {6, 4},  {7, 4},  {8, 3},  {11, 3}, {12, 2}, {17, 2},
                                          {18, 1}, {22, 1}, {23, 1}, {255, 1}};
    // The limit is exclusive: 11 for amplitude 2 means that runs 0 to 10 have a direct code and
    // run 11 must be split. The bit counts in EncodeBlockEdgeCases show both sides of that border.
    for (const auto& [a, limit] : limits)
        EXPECT_EQ(kMaxRunForAmpInTable[a], limit) << "amplitude " << a;
    for (int a = 1; a < 23; ++a)
        for (int run = 0; run < kMaxRunForAmpInTable[a]; ++run)
            EXPECT_NE(kCodeAndLengthTable[CodeIndex(run, a)], 0u) << run << "/" << a;
}

// Run 0 / amplitude 32 shares its index with the end of block; it must code as an escaped amplitude.
TEST(DVEncoderTables, MagnitudeThirtyTwoIsNoEndOfBlock)
{
    // An entry holds the length in its upper half and the code in its lower half. Here the code is
    // seven ones, the amplitude 32 in 8 bits, and a 0 for the sign: 0xFE40.
    EXPECT_EQ(kCodeAndLengthTable[CodeIndex(0, 32)], 16u << 16 | (0xFE00u | 32u << 1));
    // Both signs are tried at run 0, and a third coefficient follows: if 32 were taken for an end
    // of block, it would be missing after decoding.
    const std::vector<std::pair<int, int>> block = {{1, 32}, {2, -32}, {5, 7}};
    Segment s;
    CodeBlock(s, 0, block);
    ExpectDecodes(s.Assemble(), 0, block);
}

TEST(DVBitCoder, EncodeBlockEdgeCases)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> coefficients;
        int bits; // packed: 4 header bits, the codes, the end of block
    };
    // A first coefficient at position p follows p - 1 zeros. Where run and amplitude have no joint
    // code, the run gets a 13-bit code of its own and the amplitude follows as if after no zeros.
    // Amplitude 2 shows the border: after 10 zeros 13 bits are enough, after 11 it takes 13 + 4.
    const Case cases[] = {
        {"empty block", {}, 8},
        {"amplitude 1 at position 1", {{1, 1}}, 8 + 3},
        {"amplitude 23 after no zeros", {{1, -23}}, 8 + 16},
        {"amplitude 5 after 20 zeros", {{21, 5}}, 8 + 13 + 6},
        {"amplitude 255 after 40 zeros", {{41, 255}}, 8 + 13 + 16},
        {"amplitude 2 after 10 zeros", {{11, 2}}, 8 + 13},
        {"amplitude 2 after 11 zeros", {{12, -2}}, 8 + 13 + 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PackedBits(c.coefficients), c.bits);
        uint16_t amplitudes[64];
        uint8_t positions[64];
        int n = 0;
        for (const auto& [p, v] : c.coefficients)
        {
            amplitudes[n] = uint16_t(std::abs(v));
            positions[n++] = uint8_t(p);
        }
        // CountBlockBits leaves out the 8 fixed bits of header and end of block.
        EXPECT_EQ(CountBlockBits(amplitudes, positions, n), c.bits - 8);
    }
    // The exact words of two of them.
    Segment s;
    CodeBlock(s, 0, {{1, -23}});
    // 0000 | 1111111 00010111 1 | 0110
    EXPECT_EQ(s.bits[0][0], 0x0F);
    EXPECT_EQ(s.bits[0][1], 0xE2);
    EXPECT_EQ(s.bits[0][2], 0xF6);
    EXPECT_EQ(s.bits[0][3], 0x00);
    Segment t;
    CodeBlock(t, 0, {{1, 1}});
    EXPECT_EQ(t.bits[0][0], 0x00); // 0000 000 0 then 110
    // Only the top three bits belong to the end of block here, so the mask keeps the check to
    // them.
    EXPECT_EQ(t.bits[0][1] & 0xE0, 0xC0);
}

// Every amplitude after every run decodes back through the decoder, counted as coded.
TEST(DVBitCoder, EveryRunAndAmplitudeDecodes)
{
    // Amplitudes 1 to 40 are taken one by one, then in steps of 23 up to 247. d is the position,
    // so the run is d - 1, and even positions get a negative amplitude.
    for (int a = 1; a < 256; a += (a < 40 ? 1 : 23))
        for (int d = 1; d < 64; ++d)
        {
            SCOPED_TRACE("amplitude " + std::to_string(a) + " d " + std::to_string(d));
            const std::vector<std::pair<int, int>> block = {{d, (d % 2) ? a : -a}};
            Segment s;
            // Block 6 is the first block of the second macroblock, so the macroblock offset in
            // Assemble is exercised as well.
            CodeBlock(s, 6, block);
            uint16_t amplitude = uint16_t(a);
            uint8_t position = uint8_t(d);
            // The quantiser search relies on counted lengths, so the count must equal what packing
            // really produces.
            EXPECT_EQ(s.streams[6].write, 8 + CountBlockBits(&amplitude, &position, 1));
            ExpectDecodes(s.Assemble(), 6, block);
            // Stops at the first bad pair; otherwise the loops would go on and report thousands of
            // failures.
            if (HasFatalFailure())
                return;
        }
}

TEST(DVBitCoder, OverflowGoesToTheMacroblockFirstThenTheSegment)
{
    // Block 0 overflows its 104 bits; blocks 1-3 are full to the bit, so its overflow goes into Cr
    // (block 4) before Cb (block 5).
    std::vector<std::pair<int, int>> nine;
    // 8 + 9 * 16 = 152 bits against an area of 104.
    for (int p = 1; p <= 9; ++p)
        nine.push_back({p, 100}); // 9 x 16 bits: 48 bits over
    Segment small;
    CodeBlock(small, 0, nine);
    // Setting write to the area's size is enough to mark a block as full; its contents do not
    // matter to the distribution.
    for (int n = 1; n <= 3; ++n)
        small.streams[n].write = 104;
    DistributeBits(small.streams, 30, 6);
    // read reaching write means that every overflowing bit found a place.
    EXPECT_EQ(small.streams[0].read, small.streams[0].write);
    EXPECT_EQ(small.streams[4].write, 8 + 48);
    EXPECT_EQ(small.streams[5].write, 8);

    // More than the macroblock holds: the rest goes to the next macroblock's first block with room.
    std::vector<std::pair<int, int>> big;
    // 8 + 63 * 16 = 1016 bits, 912 more than the block's own area.
    for (int p = 1; p < 64; ++p)
        big.push_back({p, p % 2 ? 100 : -100}); // 63 x 16 bits
    Segment s;
    CodeBlock(s, 0, big);
    for (int n = 1; n <= 3; ++n)
        s.streams[n].write = 104;
    // Blocks 6 and 7 are full too, so the first room in the second macroblock is in block 8.
    for (int n = 6; n <= 7; ++n)
        s.streams[n].write = 104;
    DistributeBits(s.streams, 30, 6);
    EXPECT_EQ(s.streams[0].read, s.streams[0].write);
    EXPECT_EQ(s.streams[4].write, 72);
    EXPECT_EQ(s.streams[5].write, 72);
    EXPECT_EQ(s.streams[8].write, 104);
    EXPECT_EQ(s.streams[9].write, 104);
    EXPECT_EQ(s.streams[10].write, 72);
    // 912 bits over: 64 + 64 in its own macroblock, then 96 + 96 + 64 + 64, four times 96, 64, 16.
    EXPECT_EQ(s.streams[16].write, 72);
    EXPECT_EQ(s.streams[17].write, 8 + 16);
    // Block 18 begins the fourth macroblock and must stay empty: the overflow ended in block 17,
    // with 912 - 128 - 320 - 384 - 64 = 16 bits.
    EXPECT_EQ(s.streams[18].write, 8);

    // The same overflow, now decoded. Block 9 has coefficients of its own and also receives some
    // of block 0's bits behind its end of block; neither may disturb the other.
    Segment t;
    CodeBlock(t, 0, big);
    CodeBlock(t, 9, {{3, 4}, {9, -1}});
    const auto segment = t.Assemble();
    ExpectDecodes(segment, 0, big);
    ExpectDecodes(segment, 9, {{3, 4}, {9, -1}});
}

TEST(DVForwardDCT, InvertedByTheDecodersTransforms)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-128, 127);
    for (int mode = 0; mode < 2; ++mode)
        for (int trial = 0; trial < 20; ++trial)
        {
            SCOPED_TRACE(mode ? "2-4-8" : "8-8");
            short block[64], original[64];
            long sum = 0;
            for (int i = 0; i < 64; ++i)
            {
                // The transforms work in place, so the samples are kept in original for the
                // comparison after the inverse.
                original[i] = block[i] = short(sample(random));
                sum += block[i];
            }
            mode ? DVForwardDCT248(block) : DVForwardDCT88(block);
            // The DC is scaled to an eighth of the sum: a flat block of value v gives 64 * v / 8 =
            // 8 * v. This holds for both transforms.
            EXPECT_NEAR(block[0], double(sum) / 8, 0.5);
            mode ? DVInverseDCT248(block) : DVInverseDCT88(block);
            // Forward and inverse both round to integers, so a difference of up to 2 is accepted.
            for (int i = 0; i < 64; ++i)
                ASSERT_NEAR(block[i], original[i], 2) << i;
        }
}

TEST(DVEncoderTables, WeightsAndQuantisationSteps)
{
    const double w[8] = {1.0, 0.98079, 0.92388, 0.89998, 0.875, 0.85043, 0.76537, 0.72090};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(kWeights1D[i], w[i], 1e-4) << i;
    // Entry 0 is the DC position, and its weight is 0 in both tables.
    EXPECT_EQ(kWeights88[0], 0);
    EXPECT_EQ(kWeights248[0], 0);
    // The weights are fractions of 65536: position 1 is 0.98079 * 65536, rounded to 64277.
    EXPECT_EQ(kWeights88[1], uint16_t(std::floor(65536 * w[1] + 0.5))); // natural position 1
    // A weight of exactly 1 would be 65536, one more than 16 bits can hold.
    EXPECT_EQ(kWeights248[1], 65535);                                   // position 32: w(0) w(0) clipped
    EXPECT_EQ(kWeights88[63], uint16_t(std::floor(65536 * kWeights1D[7] * kWeights1D[7] + 0.5)));
    // The steps agree with the decoder's dequantisation by class and QNO.
    for (int qno = 0; qno < 16; ++qno)
        for (int c = 0; c < 4; ++c)
            for (int area = 0; area < 4; ++area)
                EXPECT_EQ(1 << kQuantStepTable[qno][c][area],
                          kQuantizationSteps[gDequantizeLineTable[c][qno]][area])
                    << qno << "/" << c << "/" << area;
    // Pins the first two borders between quantiser areas: they lie between positions 5 and 6 and
    // between 20 and 21.
    EXPECT_EQ(DVEncoderArea(5), 0);
    EXPECT_EQ(DVEncoderArea(6), 1);
    EXPECT_EQ(DVEncoderArea(20), 1);
    EXPECT_EQ(DVEncoderArea(21), 2);
    EXPECT_EQ(DVEncoderArea(43), 3);
}

TEST(DIFLayout, HeaderSectionAndPacks)
{
    // 480 bytes are six DIF blocks of 80: one header, two subcode and three VAUX blocks.
    uint8_t even[480], odd[480];
    // The two calls differ in sequence parity, channel and sequence count, since each of these
    // changes some bytes of the section.
    WriteDIFHeaderSection(even, 0, 0, 10, kVAuxSourcePacks25);
    WriteDIFHeaderSection(odd, 1, 1, 12, kVAuxSourcePacks50PAL);
    const uint8_t header[8] = {0x1F, 0x07, 0x00, 0x3F, 0xF9, 0xF9, 0x79, 0xF9};
    EXPECT_EQ(std::memcmp(even, header, 8), 0);
    // The high nibble is the sequence number, 1, and the low nibble F stands for channel 1;
    // compare 0x07 for sequence 0 of channel 0.
    EXPECT_EQ(odd[1], 0x1F);
    // Twelve sequences give 0xBF where ten give 0x3F.
    EXPECT_EQ(odd[3], 0xBF);
    for (int i = 8; i < 80; ++i)
        EXPECT_EQ(even[i], 0xFF) << i;
    const uint8_t sub0[16] = {0x3F, 0x07, 0x00, 0x80, 0x00, 0xFF, 0x13, 0x40,
                              0,    0,    0,    0xF0, 0x01, 0xFF, 0x14, 0x00};
    EXPECT_EQ(std::memcmp(even + 80, sub0, 16), 0);
    // Sync block numbers run on from the first subcode block: it holds six, so the second starts
    // at 6.
    const uint8_t sub1[11] = {0x3F, 0x07, 0x01, 0x80, 0x06, 0xFF, 0x13, 0x40, 0, 0, 0};
    EXPECT_EQ(std::memcmp(even + 160, sub1, 11), 0);
    // The last of six sync blocks of 8 bytes: 5 * 8 = 40 bytes after the 3 id bytes. The filler
    // checked below begins at 3 + 6 * 8 = 51.
    EXPECT_EQ(even[160 + 3 + 40], 0x80); // sync block 0x0B
    EXPECT_EQ(even[160 + 3 + 41], 0x0B);
    for (int i = 51; i < 80; ++i)
        EXPECT_EQ(even[160 + i], 0xFF);
    for (int k = 3; k < 6; ++k)
    {
        EXPECT_EQ(even[80 * k], 0x50);
        EXPECT_EQ(even[80 * k + 2], k - 3);
    }
    // The place of the source packs depends on the sequence's parity: offset 48 of the third VAUX
    // block (5 * 80 + 48 = 448) in even sequences, right behind the id of the first (3 * 80 + 3 =
    // 243) in odd ones. The other place stays filled with 0xFF.
    EXPECT_EQ(std::memcmp(even + 448, kVAuxSourcePacks25, 10), 0);
    EXPECT_EQ(std::memcmp(odd + 243, kVAuxSourcePacks50PAL, 10), 0);
    EXPECT_EQ(even[243], 0xFF);
    EXPECT_EQ(odd[448], 0xFF);

    struct Packs
    {
        DVCProFormat format;
        uint8_t byte3, byte4, byte7;
    };
    // Among these formats only bytes 3, 4 and 7 of the ten differ, so the table lists just those
    // and the rest is fixed in expected.
    const Packs packs[] = {{kDV25_525, 0xC0, 0xFF, 0xC8},      {kDV25_625, 0xE0, 0xFF, 0xC8},
                           {kDVCPro50_525, 0xC4, 0xFF, 0xC8},  {kDVCPro50_625, 0xE4, 0xFF, 0xC8},
                           {kDVCPro1080i60, 0xD4, 0x7F, 0xCA}, {kDVCPro1080i50, 0xF4, 0x7F, 0xCA},
                           {kDVCPro720p, 0xD8, 0x7F, 0xCA},    {kDVCPro720pStride12, 0xF8, 0x7F, 0xCA}};
    for (const Packs& p : packs)
    {
        const uint8_t* v = DIFVAuxPacks(p.format);
        ASSERT_NE(v, nullptr);
        const uint8_t expected[10] = {0x60, 0xFF, 0xFF, p.byte3, p.byte4, 0x61, 0x3F, p.byte7, 0xFC, 0xFF};
        EXPECT_EQ(std::memcmp(v, expected, 10), 0) << p.format;
    }
    // A full raster format has no packs and gives null, so a caller must check before it reads
    // from the pointer.
    EXPECT_EQ(DIFVAuxPacks(kDVCPro720FullRaster), nullptr);
    // The low nibble is 7, F, 3 and B for channels 0 to 3: bit 3 is set for odd channels, and bit
    // 2 is cleared for channels 2 and 3.
    EXPECT_EQ(DIFId1(3, 3), 0x3B);
    EXPECT_EQ(DIFId1(0, 1), 0x0F);
    EXPECT_EQ(DIFId1(0, 2), 0x03);
}

namespace
{
struct EncodeCase
{
    DVCProFormat format;
    const char* name;
    int frameBytes;
};
// A frame is channels * sequences * 12000 bytes: 10 sequences give 120000, 12 give 144000, and the
// two-channel formats take twice that.
const EncodeCase kEncodeFormats[] = {
    {kDV25_525, "dvc ", 120000},
    {kDV25_625, "dvpp", 144000},
    {kDVCPro50_525, "dv5n", 240000},
    {kDVCPro50_625, "dv5p", 288000},
};

std::vector<uint8_t> To2vuy(const TestPicture& p)
{
    std::vector<uint8_t> out(size_t(p.width) * 2 * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; x += 2)
        {
            // One chroma pair serves two pixels and is taken from the even one. The width must be
            // even, or y[i + 1] would reach into the next row.
            const size_t i = size_t(y * p.width + x);
            uint8_t* o = &out[size_t(y * p.width * 2 + 2 * x)];
            o[0] = p.cb[i];
            o[1] = p.y[i];
            o[2] = p.cr[i];
            o[3] = p.y[i + 1];
        }
    return out;
}

// start is for bottom-up pictures: it points at the row to be read first, with a negative
// rowBytes, and takes the place of picture.data(). The frame is prefilled with 0xAB, so bytes that
// the compressor skipped would not pass for zeros.
std::vector<uint8_t> Compress(DVCProFormat f, UncompressedFormat source, const std::vector<uint8_t>& picture,
                              int rowBytes, CompressQuality quality, const uint8_t* start = nullptr)
{
    std::vector<uint8_t> frame(size_t(DVCompressedFrameBytes(f)), 0xAB);
    ChannelCompressor compressor(source, f);
    EXPECT_TRUE(compressor.Compress(quality, start ? start : picture.data(), rowBytes, frame.data(),
                                    int(frame.size())));
    return frame;
}

double LumaPsnr(DVCProFormat f, const std::vector<uint8_t>& frame, const TestPicture& p)
{
    const int rowBytes = DVOutputRowBytes(f, k2vuy);
    std::vector<uint8_t> out(size_t(rowBytes) * p.height);
    ChannelDecompressor decoder(f, k2vuy);
    EXPECT_TRUE(decoder.Decompress(frame.data(), frame.size(), out.data(), rowBytes,
                                   ChannelDecompressor::kFullFrame));
    double s = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const double e = out[size_t(y * rowBytes + 2 * x + 1)] - p.y[size_t(y * p.width + x)];
            s += e * e;
        }
    const double mse = s / double(p.y.size());
    // An exact match would divide by zero, so it is reported as 99 dB, above the limits used here.
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}
} // namespace

TEST(ChannelCompressor, PatternsDecodeCloseToTheirSource)
{
    for (const EncodeCase& c : kEncodeFormats)
        for (CompressQuality q : {kCompressFast, kCompressExhaustive})
            for (bool detail : {false, true})
            {
                SCOPED_TRACE(std::string(c.name) + (q == kCompressFast ? " fast" : " exhaustive") +
                             (detail ? " detailed" : " smooth"));
                const TestPicture p =
                    MakeTestPicture(kFormatDimenstions[c.format][0], kFormatDimenstions[c.format][1], detail);
                const auto source = To2vuy(p);
                const auto frame = Compress(c.format, k2vuy, source, p.width * 2, q);
                ASSERT_EQ(int(frame.size()), c.frameBytes);
                // 38 dB is a mean squared error of about 10, 30 dB one of 65. Detailed pictures
                // need coarser quantisers to fit the fixed frame size, so they get the lower
                // limit.
                EXPECT_GT(LumaPsnr(c.format, frame, p), detail ? 30.0 : 38.0);
            }
}

TEST(ChannelCompressor, FrameLayoutOfEveryFormat)
{
    for (const EncodeCase& c : kEncodeFormats)
    {
        SCOPED_TRACE(c.name);
        const int w = kFormatDimenstions[c.format][0], h = kFormatDimenstions[c.format][1];
        std::vector<uint8_t> grey(size_t(w) * 2 * h, 128);
        // Exactly the frame's bytes are written.
        std::vector<uint8_t> frame(size_t(c.frameBytes) + 64, 0xAB);
        ChannelCompressor compressor(k2vuy, c.format);
        ASSERT_TRUE(compressor.Compress(kCompressFast, grey.data(), w * 2, frame.data(), int(frame.size())));
        for (size_t i = size_t(c.frameBytes); i < frame.size(); ++i)
            ASSERT_EQ(frame[i], 0xAB);
        const int channels = DVCompressedChannels(c.format), sequences = DVCompressedSequences(c.format);
        for (int ch = 0; ch < channels; ++ch)
            for (int s = 0; s < sequences; ++s)
            {
                // Sequences are stored channel by channel, 150 blocks of 80 bytes each.
                const uint8_t* seq = &frame[size_t((ch * sequences + s) * 12000)];
                uint8_t expected[480];
                WriteDIFHeaderSection(expected, s, ch, sequences, DIFVAuxPacks(c.format));
                ASSERT_EQ(std::memcmp(seq, expected, 480), 0) << ch << "/" << s;
                // After the 480 header bytes come nine groups of one audio and 15 video blocks:
                // 480 + 9 * 16 * 80 = 12000. Video blocks are numbered through the sequence, so
                // the last one is 15 * 8 + 14 = 134.
                for (int g = 0; g < 9; ++g)
                {
                    const uint8_t* audio = seq + 480 + g * 1280;
                    EXPECT_EQ(audio[0], 0x70);
                    EXPECT_EQ(audio[1], DIFId1(s, ch));
                    EXPECT_EQ(audio[2], g);
                    for (int v = 0; v < 15; ++v)
                    {
                        const uint8_t* video = audio + 80 * (1 + v);
                        ASSERT_EQ(video[0], 0x90);
                        ASSERT_EQ(video[1], DIFId1(s, ch));
                        ASSERT_EQ(video[2], 15 * g + v);
                        // Flat grey: QNO 15, 8-8, classes 0 / 1 / 2, no AC codes.
                        ASSERT_EQ(video[3], 15);
                        for (int k = 0; k < 6; ++k)
                        {
                            const int area = kDVBlockAreaOffset[k];
                            const bool dummy = c.format <= kDVCPro50_625 && (k == 1 || k == 3);
                            const int cls = dummy ? 0 : k == 4 ? 1 : k == 5 ? 2 : 0;
                            // Samples of 128 count as zero, so flat grey has a DC of 0.
                            ASSERT_EQ(video[area], 0) << "DC";
                            // The high nibble carries the class, with the bit for the 2-4-8
                            // transform (0x40) clear. The low nibble 0110 is the end of block,
                            // directly behind the header because there are no coefficients.
                            ASSERT_EQ(video[area + 1], uint8_t(cls << 4 | 0x6)) << "block " << k;
                        }
                    }
                }
            }
    }
}

TEST(ChannelCompressor, InterlacedMotionPicksTheFieldTransform)
{
    const int w = 720, h = 480;
    std::vector<uint8_t> source(size_t(w) * 2 * h);
    // Even bytes are chroma, constant at 128. Luma alternates between 40 and 200 from line to
    // line, so each field is flat on its own while the frame has the strongest vertical detail.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            source[size_t(y * 2 * w + x)] = x % 2 ? (y % 2 ? 200 : 40) : 128;
    const auto frame = Compress(kDV25_525, k2vuy, source, 2 * w, kCompressFast);
    // The first video block: 480 header bytes, then one audio block of 80.
    const uint8_t* video = &frame[480 + 80];
    EXPECT_EQ(video[4 + 1] & 0x40, 0x40); // luma block 0: the 2-4-8 bit
    EXPECT_EQ(video[60 + 1] & 0x40, 0);   // Cr is flat
    // The same picture as planes, for LumaPsnr.
    const TestPicture flat = [&]
    {
        TestPicture p;
        p.width = w;
        p.height = h;
        p.y.resize(size_t(w * h));
        p.cb.assign(size_t(w * h), 128);
        p.cr.assign(size_t(w * h), 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p.y[size_t(y * w + x)] = y % 2 ? 200 : 40;
        return p;
    }();
    EXPECT_GT(LumaPsnr(kDV25_525, frame, flat), 30.0);
}

TEST(ChannelCompressor, BottomUpSourcesAndBGRA)
{
    for (const EncodeCase& c : kEncodeFormats)
    {
        SCOPED_TRACE(c.name);
        const int w = kFormatDimenstions[c.format][0], h = kFormatDimenstions[c.format][1];
        const TestPicture p = MakeTestPicture(w, h);
        const auto topDown = To2vuy(p);
        std::vector<uint8_t> flipped(topDown.size());
        for (int y = 0; y < h; ++y)
            std::memcpy(&flipped[size_t((h - 1 - y) * w * 2)], &topDown[size_t(y * w * 2)], size_t(w * 2));
        const auto a = Compress(c.format, k2vuy, topDown, w * 2, kCompressFast);
        // Reading starts at the last row in memory, which is the top of the picture, and steps
        // backwards. The frame must equal the top-down one byte for byte.
        const auto b =
            Compress(c.format, k2vuy, flipped, -w * 2, kCompressFast, &flipped[size_t((h - 1) * w * 2)]);
        EXPECT_EQ(a, b);

        // The same picture as BGRA pixels.
        std::vector<uint8_t> bgra(size_t(w) * 4 * h);
        for (size_t i = 0; i < p.y.size(); ++i)
        {
            // Video-range YCbCr to RGB: 1.1644 is 255 / 219. The results are in the order R, G, B,
            // and the index 2 - k below stores them as B, G, R.
            const double Y = 1.1644 * (p.y[i] - 16), cb = p.cb[i] - 128.0, cr = p.cr[i] - 128.0;
            const double rgb[3] = {Y + 1.5961 * cr, Y - 0.3916 * cb - 0.8129 * cr, Y + 2.0172 * cb};
            for (int k = 0; k < 3; ++k)
                bgra[4 * i + size_t(2 - k)] = uint8_t(std::lround(std::clamp(rgb[k], 0.0, 255.0)));
            bgra[4 * i + 3] = 255;
        }
        const auto fromBGRA = Compress(c.format, kBGRA, bgra, w * 4, kCompressFast);
        // The limit is lower than for '2vuy' because rounding and clamping to 8-bit RGB, and the
        // way back, cost accuracy of their own.
        EXPECT_GT(LumaPsnr(c.format, fromBGRA, p), 34.0);
    }
}

TEST(ChannelCompressor, DeterministicAndQualitiesShareTheLayout)
{
    // Noise of growing strength across the picture: segments need every kind of quantiser.
    std::mt19937 random(3);
    std::vector<uint8_t> source(size_t(1440) * 576);
    for (size_t i = 0; i < source.size(); ++i)
    {
        // x is the byte column. The noise spans x / 12 while the base drops by x / 24, so the mean
        // stays near 128: at the right edge the values run from 69 to 188, and at the left edge
        // they are flat 128.
        const int x = int(i % 1440);
        std::uniform_int_distribution<int> noise(0, x / 12);
        source[i] = uint8_t(128 - x / 24 + noise(random));
    }
    ChannelCompressor compressor(k2vuy, kDVCPro50_625);
    // The buffers start out different, so a byte left unwritten shows up as a mismatch. Using one
    // compressor for both frames also checks that nothing carried over from the first changes the
    // second.
    std::vector<uint8_t> first(288000), second(288000, 1);
    ASSERT_TRUE(compressor.Compress(kCompressExhaustive, source.data(), 1440, first.data(), 288000));
    ASSERT_TRUE(compressor.Compress(kCompressExhaustive, source.data(), 1440, second.data(), 288000));
    EXPECT_EQ(first, second);
    const auto fast = Compress(kDVCPro50_625, k2vuy, source, 1440, kCompressFast);
    int differentQNO = 0;
    for (size_t b = 0; b < 288000; b += 80)
    {
        // The quality may change only the contents of video blocks: the three id bytes agree
        // everywhere, and the other sections agree completely. Byte 3 of a video block holds the
        // QNO.
        ASSERT_EQ(std::memcmp(&fast[b], &first[b], 3), 0) << "block " << b / 80;
        if (first[b] == 0x90 && first[b + 3] != fast[b + 3])
            ++differentQNO;
        if (first[b] != 0x90)
        {
            ASSERT_EQ(std::memcmp(&fast[b], &first[b], 80), 0) << "block " << b / 80;
        }
    }
    // If no QNO differed, the comparison of the two qualities below would mean nothing.
    EXPECT_GT(differentQNO, 0);
    // Both decode close to the noise (the exhaustive search a little closer).
    TestPicture p;
    p.width = 720;
    p.height = 576;
    // Only luma is collected, from the odd bytes, since LumaPsnr reads nothing else but the
    // dimensions.
    for (size_t i = 1; i < source.size(); i += 2)
        p.y.push_back(source[i]);
    const double exhaustive = LumaPsnr(kDVCPro50_625, first, p), fastPsnr = LumaPsnr(kDVCPro50_625, fast, p);
    EXPECT_GT(fastPsnr, 28.0);
    EXPECT_GE(exhaustive, fastPsnr);
}

TEST(ChannelCompressor, RefusesWhatItCannotWrite)
{
    const std::vector<uint8_t> grey(size_t(720) * 2 * 576, 128);
    struct Case
    {
        const char* name;
        DVCProFormat format;
        const uint8_t* source;
        int rowBytes;
        int frameBytes;
    };
    // Apart from the formats that cannot be written at all, each case spoils one argument of a
    // valid call. The short destinations lack a single byte, which pins the exact limit of the
    // size check.
    const Case cases[] = {
        {"destination one byte short", kDV25_525, grey.data(), 1440, 119999},
        {"no source", kDV25_525, nullptr, 1440, 120000},
        {"zero row bytes", kDV25_525, grey.data(), 0, 120000},
        {"high-definition destination one byte short", kDVCPro720pStride12, grey.data(), 1920, 287999},
        {"a format outside the family", DVCProFormat(10), grey.data(), 1440, 288000},
        {"full raster", kDVCPro1080FullRaster, grey.data(), 1440, 288000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame(288000, 0xAB);
        // Construction with an unsupported format has to succeed quietly; the refusal comes from
        // Compress.
        ChannelCompressor compressor(k2vuy, c.format);
        EXPECT_FALSE(compressor.Compress(kCompressFast, c.source, c.rowBytes, frame.data(), c.frameBytes));
        // A refusal must come before the first write, so the fill pattern has to be intact.
        EXPECT_EQ(frame, std::vector<uint8_t>(288000, 0xAB));
    }
    EXPECT_EQ(DVCompressedFrameBytes(kDVCPro720pStride12), 288000);
    EXPECT_EQ(DVCompressedFrameBytes(kDVCPro1080i50), 576000);
    EXPECT_EQ(DVCompressedFrameBytes(kDVCPro1080i60), 480000);
    EXPECT_EQ(DVCompressedFrameBytes(kDVCPro720p), 240000);
}

TEST(DVCProCompressor, FlatGreyStepsDownToTheFinestQuantiser)
{
    const std::vector<uint8_t> grey(size_t(720) * 2 * 480, 128);
    DVCProCompressor compressor(k2vuy, kDV25_525, kCompressFast);
    ASSERT_TRUE(compressor.IsReady());
    compressor.SetSourceBuffer(grey.data(), 1440);
    // The coarseness is carried from one segment to the next and starts at 6. It runs against the
    // QNO: 1 is the finest coarseness, which here goes with QNO 15.
    EXPECT_EQ(compressor.Coarseness(), 6);
    const MacroBlockPos positions[5] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {22, 0}};
    uint8_t blocks[400];
    compressor.CompressSegment(blocks, 0x07, 0, positions);
    // Flat grey needs no AC bits at any step, so the search goes down from 6 all the way within
    // this one segment.
    EXPECT_EQ(compressor.Coarseness(), 1);
    for (int m = 0; m < 5; ++m)
        EXPECT_EQ(compressor.LastQNO(m), 15);
}

// Over segments of growing noise: the fast search takes a coarseness that fits (or the coarsest),
// jumping first when the carried one misses by more than 512 bits; the exhaustive search takes the
// finest that fits.
TEST(DVCProCompressor, QuantiserSearches)
{
    std::mt19937 random(5);
    std::vector<uint8_t> source(size_t(1440) * 480);
    for (size_t i = 0; i < source.size(); ++i)
    {
        std::uniform_int_distribution<int> noise(0, int(i % 1440) / 24);
        // The noise grows along the row from 0 to a span of 59, so columns further right need
        // coarser quantisers.
        source[i] = uint8_t(40 + noise(random));
    }
    DVCProCompressor compressor(k2vuy, kDV25_525, kCompressFast);
    ASSERT_TRUE(compressor.IsReady());
    compressor.SetSourceBuffer(source.data(), 1440);
    int jumps = 0, fits = 0;
    for (int column = 0; column < 22; column += 2)
    {
        SCOPED_TRACE("column " + std::to_string(column));
        // The five macroblocks come from two neighbouring columns, so the whole segment has about
        // the same noise strength.
        const MacroBlockPos positions[5] = {{int16_t(column), 0},
                                            {int16_t(column), 1},
                                            {int16_t(column + 1), 0},
                                            {int16_t(column + 1), 1},
                                            {int16_t(column), 2}};
        // Must come first: the searches and CountSegment below work on the segment prepared here.
        compressor.PrepareSegment(positions);
        const int fast = compressor.PickQNOFast(6);
        // The room for codes is 2560 bits: 5 * (4 * 104 + 2 * 72) = 2800, less 8 fixed bits for
        // each of 30 blocks. At 15 nothing coarser is left, so a segment that still does not fit
        // is accepted.
        EXPECT_TRUE(compressor.CountSegment(fast, nullptr) <= 2560 || fast == 15) << fast;
        const int over = compressor.CountSegment(6, nullptr) - 2560;
        if (over > 512)
        {
            // The jump lands at 6 + (over >> 8); from there the search only steps to a fit.
            const int jumped = std::min(15, 6 + (over >> 8));
            ++jumps;
            // With 700 bits too many the jump goes to 6 + (700 >> 8) = 8. If that fits, the search
            // may only step finer or stay; if it does not, it has to go coarser, unless it is
            // already at 15.
            if (compressor.CountSegment(jumped, nullptr) <= 2560)
                EXPECT_LE(fast, jumped);
            else
                EXPECT_TRUE(fast > jumped || jumped == 15) << fast << " " << jumped;
        }
        const int best = compressor.PickQNOExhaustive(6);
        if (best < 15)
            EXPECT_LE(compressor.CountSegment(best, nullptr), 2560);
        // The next finer step must not fit, or the exhaustive search would have stopped too early.
        if (best > 1)
            EXPECT_GT(compressor.CountSegment(best - 1, nullptr), 2560) << best;
        EXPECT_LE(best, fast);
        fits += best < 15;
    }
    // Make sure the noise really led to jumps and to fitting segments; without them the checks
    // inside the loop would pass untested.
    EXPECT_GT(jumps, 0);
    EXPECT_GT(fits, 0);
}

// Flat colours keep their chroma (Cb and Cr not swapped) from both source layouts in every format.
TEST(ChannelCompressor, FlatColoursKeepTheirChroma)
{
    for (const EncodeCase& c : kEncodeFormats)
        for (const UncompressedFormat layout : {k2vuy, kBGRA})
        {
            SCOPED_TRACE(std::string(c.name) + (layout == k2vuy ? " 2vuy" : " BGRA"));
            const int w = 720, h = kFormatDimenstions[c.format][1];
            // BGRA (30, 60, 200): Cb = 128 + T((112.439 B - 74.494 G - 37.945 R) / 256), and so on.
            const uint8_t b = 30, g = 60, r = 200;
            // '2vuy' chroma goes in as it is. The BGRA colour works out to Cb 95 and Cr 192, and
            // the other layout uses 90 and 170, so swapped chroma lies far outside the tolerance
            // of 2.
            const int cb =
                layout == k2vuy ? 90 : 128 + int((112.439 * b - 74.494 * g - 37.945 * r) / 256 + 0.5);
            const int cr =
                layout == k2vuy ? 170 : 128 + int((112.439 * r - 94.154 * g - 18.285 * b) / 256 + 0.5);
            std::vector<uint8_t> source;
            // One step adds two pixels, four bytes in '2vuy' and eight in BGRA, hence half the
            // pixel count.
            for (int i = 0; i < w * h / 2; ++i)
            {
                const std::vector<uint8_t> two = layout == k2vuy
                                                     ? std::vector<uint8_t>{90, 100, 170, 100}
                                                     : std::vector<uint8_t>{b, g, r, 255, b, g, r, 255};
                source.insert(source.end(), two.begin(), two.end());
            }
            const auto frame =
                Compress(c.format, layout, source, w * (layout == k2vuy ? 2 : 4), kCompressFast);
            std::vector<uint8_t> out(size_t(w) * 2 * h);
            ChannelDecompressor decoder(c.format, k2vuy);
            ASSERT_TRUE(decoder.Decompress(frame.data(), frame.size(), out.data(), w * 2,
                                           ChannelDecompressor::kFullFrame));
            // A sample of the picture: multiples of 4 land on Cb, with Cr two bytes further. A
            // step of 97 pairs does not divide the 360 pairs of a row, so the columns change from
            // row to row.
            for (size_t i = 0; i < out.size(); i += 4 * 97)
            {
                ASSERT_NEAR(out[i], cb, 2) << i;
                ASSERT_NEAR(out[i + 2], cr, 2) << i;
            }
        }
}
} // namespace dvencodertest
