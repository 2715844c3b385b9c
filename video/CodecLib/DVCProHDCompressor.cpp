/*
 * Compresses 1080-line and 720-line pictures into segments of five macroblocks, forty 8 x 8
 * blocks, with a fixed number of bytes per segment. CompressChannel follows the macroblock order
 * and passes groups of five positions to one of two writers, for DIF blocks or for full-raster
 * records. Both writers run PrepareSegment, then PickQuantiser, then code from the shared Scratch,
 * and depend on that order. Quantisers are searched as an index v, 1 fine to 31 coarse, and stored
 * as a QNO plus block classes. The chosen v and the activity measure carry into the next segment,
 * so segment order affects the output.
 */
#include "DVCProHDCompressor.h"
#include "CodecClamp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "DIFLayout.h"
#include "DVEncoderTables.h"
#include "DVTables.h"
#include "ForwardDCT.h"
#include "PixelConverters.h"

// Each row is step, multiplier, shift. A multiplier of 1 means a plain shift; the others divide by
// reciprocal, e.g. step 3 as m * 21856 >> 16, which takes 100 to 33.
const HDQStep kHDQSteps[16] = {
    {0, 0, 0},      {1, 1, 0},      {2, 1, 1},      {3, 21856, 16}, {4, 1, 2},      {5, 13112, 16},
    {6, 10928, 16}, {7, 9364, 16},  {8, 1, 3},      {16, 1, 4},     {18, 3642, 16}, {20, 3278, 16},
    {22, 2980, 16}, {24, 2732, 16}, {28, 2341, 16}, {52, 2521, 17},
};
// Maps v to the stored QNO. A QNO occurs several times because the minimum class below doubles its
// step: v = 12 is QNO 9 with step 16, v = 18 is QNO 9 with step 32, v = 25 is QNO 9 with step 64.
// That keeps the steps rising with v.
const uint8_t kHDQnoTable[32] = {0,  1,  2, 3,  4,  5,  6,  7,  8,  5, 6,  7,  9,  10, 11, 12,
                                 13, 14, 9, 10, 11, 12, 13, 15, 14, 9, 10, 11, 12, 13, 15, 14};
const uint8_t kHDQNoMinClass[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0,
                                    0, 0, 1, 1, 1, 1, 1, 0, 1, 2, 2, 2, 2, 2, 1, 2};
HDQStep kHDQStepsByVQno[32];
// Unused bits, by v, below which PickQNOFast accepts a fitting quantiser without trying a finer
// one.
const int kCloseEnoughHD[32] = {999, 999, 575, 525, 500, 400, 240, 240, 240, 240, 240,
                                240, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200,
                                200, 200, 200, 200, 200, 200, 200, 200, 200, 200};
// The magnitude limits 2, 5, 14, 36 and 96 times 16, with 0 in front, so DeadZoneThreshold answers
// in sixteenths of a magnitude. The two tables must change together.
const uint16_t kThresholds[6] = {0, 32, 80, 224, 576, 1536};
uint16_t kWeightsHDY1080[64];
uint16_t kWeightsHDC1080[64];
uint16_t kWeightsHDY720[64];
uint16_t kWeightsHDC720[64];

namespace
{
constexpr int kHDBlocks = 40;
constexpr int kHDBlockLimit = 472;
constexpr int kHDOverflowingMacroblock = 10000;
// Code bits that follow the DC byte of each block: nine bytes for luma, seven for chroma. The
// offsets below point at the DC bytes, so block 0 fills bytes 4 to 13 and the last one ends at
// byte 79.
constexpr int kHDAreaBits[8] = {72, 72, 72, 72, 72, 72, 56, 56};
constexpr int kHDAreaOffset[8] = {4, 14, 24, 34, 44, 54, 64, 72};
constexpr int kMagnitudeLimits[5] = {2, 5, 14, 36, 96};
constexpr int kFlatRange = 10;

// Stores reciprocals in zig-zag order, so DoDCTs weights with a multiply and a 16-bit shift. A raw
// weight of 32 gives 16384, a factor of one quarter. Entry 0 stays 0 because DC is coded
// separately.
void BuildWeights(const int32_t* raw, uint16_t* weights)
{
    weights[0] = 0;
    for (int i = 1; i < 64; ++i)
        weights[i] = uint16_t(std::floor(32.0 / raw[kInverseZigZag[0][i]] * 16384.0 + 0.5));
}

std::once_flag gHDTablesOnce;

using codeclib::Clamp;

// The orthonormal 8 x 8 DCT-II in double precision (coefficient 0 = sum / 8).
void ForwardDCTDouble(const short* block, double* out)
{
    // Built on the first call; initialisation of a function-local static is thread-safe.
    static const struct Table
    {
        double c[8][8]; // [u][x]
        Table()
        {
            for (int u = 0; u < 8; ++u)
                for (int x = 0; x < 8; ++x)
                    c[u][x] = (u ? 1.0 : M_SQRT1_2) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0);
        }
    } k;
    double t[8][8];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x)
        {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                s += k.c[v][y] * block[8 * y + x];
            t[v][x] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
        {
            double s = 0;
            for (int x = 0; x < 8; ++x)
                s += k.c[u][x] * t[v][x];
            out[8 * v + u] = s;
        }
}

// Appends code words to a full-raster record's bit stream: little-endian 16-bit words, each filled
// from its top bit; nothing is written at or beyond `capacity` bits.
struct RecordWriter
{
    uint8_t* data;
    int capacity;
    int position = 0;
    // Sends the low `length` bits, highest first. Bits are only ORed in, so the record must be
    // zeroed beforehand, and the caller checks the room because capacity is not tested here.
    void Put(uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i, ++position)
            if (value >> i & 1)
            {
                // Position 0 is bit 15 of word 0, which little-endian order puts in the top bit of
                // byte 1; position 8 lands in the top bit of byte 0.
                const int word = position >> 4, bit = 15 - (position & 15);
                data[2 * word + (bit >= 8 ? 1 : 0)] |= uint8_t(1u << (bit & 7));
            }
    }
};
} // namespace

void DVBuildHDEncoderTables()
{
    DVBuildSharedTables();
    DVBuildEncoderTables();
    // Compressors may be constructed on several threads; the tables are filled once and only read
    // afterwards.
    std::call_once(gHDTablesOnce,
                   []
                   {
                       BuildWeights(kRawHDWeightsY1080, kWeightsHDY1080);
                       BuildWeights(kRawHDWeightsC1080, kWeightsHDC1080);
                       BuildWeights(kRawHDWeightsY720, kWeightsHDY720);
                       BuildWeights(kRawHDWeightsC720, kWeightsHDC720);
                       kHDQStepsByVQno[0] = kHDQSteps[0];
                       for (int v = 1; v < 32; ++v)
                       {
                           const HDQStep& s = kHDQSteps[kHDQnoTable[v]];
                           const int c = kHDQNoMinClass[v];
                           // The minimum class is folded into step and shift. For v = 9, QNO 5
                           // with class 1 becomes step 10 and shift 17, so a magnitude of 100
                           // gives 100 * 13112 >> 17 = 10.
                           kHDQStepsByVQno[v] = {uint16_t(s.step << c), s.multiplier, uint16_t(s.shift + c)};
                       }
                   });
}

bool IsFullRasterSegmentSize(int bytes)
{
    for (int s : kFullRasterSegmentSizes)
        if (s == bytes)
            return true;
    return false;
}

// Working memory for one segment, overwritten by the next. Block n belongs to macroblock n / 8;
// within it, blocks 0 to 3 are luma, 4 and 5 Cr, 6 and 7 Cb, the second of each chroma pair being
// the lower half.
struct DVCProHDCompressor::Scratch
{
    alignas(64) short samples[kHDBlocks][64];
    bool fieldMode[5];
    short dc[kHDBlocks];
    // Bit i is the sign of the coefficient at zig-zag position i, so signs are looked up by
    // position and not by index into packed.
    uint64_t signs[kHDBlocks];
    uint16_t magnitudes[kHDBlocks][64]; // zig-zag order
    // The largest AC magnitude divided by 256, which Doublings compares with the quantiser step.
    int blockValue[kHDBlocks];
    uint8_t count[kHDBlocks];
    // The magnitudes that survive the dead zone, closed up; positions holds their zig-zag indices
    // and count their number, at most 63.
    uint16_t packed[kHDBlocks][64];
    uint8_t positions[kHDBlocks][64];
    uint16_t quantised[64];
    // Full raster only: bit 39 - n is set when block n is nearly flat and so uses the finer
    // coefficient scale.
    uint64_t flatMask;
    uint32_t words[160];
    uint8_t bits[kHDBlocks][kDVBitBufferBytes];
    DVBitStream streams[kHDBlocks];
};

// The mask 0x387 admits targets 0, 1, 2, 7, 8 and 9; others get no iterator, which IsReady
// reports. The bit budget leaves out 800 bits: in a full-raster record, 640 for the 80-byte header
// and 160 for forty 4-bit ends of block. A 400-byte segment has 2400 bits for codes, and the
// target count is floor(2560 - 2400 / 5.4) = 2115 of its 2560 coefficients to drop, allowing about
// 5.4 bits for each one kept.
DVCProHDCompressor::DVCProHDCompressor(UncompressedFormat source, DVCProFormat target,
                                       CompressQuality quality, int segmentBytes)
    : fSourceFormat(source), fTargetFormat(target), fQuality(quality), fSegmentBytes(segmentBytes),
      fFullRaster(target == kDVCPro720FullRaster || target == kDVCPro1080FullRaster),
      f1080(target == kDVCPro1080i50 || target == kDVCPro1080i60 || target == kDVCPro1080FullRaster),
      fInterlaced(f1080), fSequences(DVCompressedSequences(target)), fStride(DVCompressedStride(target)),
      fBudget(8 * segmentBytes - 800), fTargetCount(int(std::floor(2560.0f - float(fBudget) / 5.4f))),
      fVAuxPacks(DIFVAuxPacks(target)),
      fIterator(unsigned(target) < 10 && (0x387u >> target & 1) ? MacroBlockIterator::CreateIterator(target)
                                                                : nullptr),
      fScratch(new (std::nothrow) Scratch)
{
    DVBuildHDEncoderTables();
    if (fScratch)
        std::memset(fScratch.get(), 0, sizeof(Scratch));
}

DVCProHDCompressor::~DVCProHDCompressor() = default;

// A segment of DIF blocks must be 400 bytes, five blocks of 80; full raster accepts the listed
// record sizes. Both Compress paths return without writing when this is false.
bool DVCProHDCompressor::IsReady() const
{
    if (!fScratch || !fIterator || unsigned(fSourceFormat) > kv210)
        return false;
    return fFullRaster ? IsFullRasterSegmentSize(fSegmentBytes) : fSegmentBytes == 400;
}

// Describes the segment prepared last; false when there is no scratch memory.
bool DVCProHDCompressor::FieldMode(int macroblock) const
{
    return fScratch && fScratch->fieldMode[macroblock];
}

// Keeps the pointer without copying, so the picture must stay valid until CompressChannel has
// returned.
void DVCProHDCompressor::SetSourceBuffer(const uint8_t* source, int sourceRowBytes)
{
    fSource = source;
    fSourceRowBytes = sourceRowBytes;
}

void DVCProHDCompressor::CompressChannel(int channel, uint8_t* frame)
{
    if (!IsReady())
        return;
    fIterator->SetChannel(channel);
    DIFSequenceCoordinates positions;
    if (fFullRaster)
    {
        const int segments = fTargetFormat == kDVCPro720FullRaster ? 36 : 27;
        // A channel is one contiguous run of 10 * segments records, so channels can be located
        // without coding the earlier ones.
        uint8_t* out = frame + long(channel) * fSegmentBytes * 10 * segments;
        for (int pass = 0; pass < 10; ++pass)
        {
            fIterator->GetDIFSequenceCoordinates(positions);
            for (int s = 0; s < segments; ++s, out += fSegmentBytes)
                CompressSegment_FullRaster(out, positions + 5 * s);
        }
        return;
    }
    uint8_t* out = frame + long(channel) * fStride * kDIFSequenceBytes;
    // One audio block followed by three segments of five video blocks. Nine such groups make the
    // 27 segments of a sequence and number its video blocks 0 to 134.
    uint8_t group[16 * kDIFBlockBytes];
    for (int s = 0; s < fSequences; ++s)
    {
        WriteDIFHeaderSection(out, s, channel, fStride, fVAuxPacks);
        out += kDIFHeaderSectionBytes;
        const bool placed = fIterator->GetDIFSequenceCoordinates(positions);
        const uint8_t id1 = DIFId1(s, channel);
        for (int g = 0; g < 9; ++g)
        {
            WriteDIFAudioBlock(group, id1, g);
            for (int j = 0; j < 3; ++j)
            {
                const int segment = 3 * g + j;
                // Skips the audio block at the front of the group, so segment j starts at block 1
                // + 5 * j.
                uint8_t* blocks = group + kDIFBlockBytes * (1 + 5 * j);
                if (placed)
                {
                    CompressSegment(blocks, id1, 5 * segment, positions + 5 * segment);
                    continue;
                }
                // A sequence that carries no picture: video block IDs, empty payloads.
                std::memset(blocks, 0, 5 * kDIFBlockBytes);
                for (int m = 0; m < 5; ++m)
                {
                    blocks[kDIFBlockBytes * m] = 0x90;
                    blocks[kDIFBlockBytes * m + 1] = id1;
                    blocks[kDIFBlockBytes * m + 2] = uint8_t(5 * segment + m);
                }
            }
            std::memcpy(out, group, sizeof(group));
            out += sizeof(group);
        }
    }
}

// Fills the forty blocks with samples centred on zero, working on each macroblock as two halves of
// 16 x 8 pixels.
void DVCProHDCompressor::FetchSamples(const MacroBlockPos* positions)
{
    Scratch& s = *fScratch;
    for (int m = 0; m < 5; ++m)
    {
        int16_t* mb = s.samples[8 * m];
        const bool bottomRow = f1080 && positions[m].y == 67;
        for (int half = 0; half < 2; ++half)
        {
            int x = positions[m].x * 16, line = positions[m].y * 16 + 8 * half;
            if (bottomRow)
            {
                line = 1072;
                x += 16 * half;
            }
            const uint8_t* row = fSource + long(line) * fSourceRowBytes;
            switch (fSourceFormat)
            {
            case kBGRA:
                Convert16x8_RGBtoYCbCr(row + 4L * x, fSourceRowBytes, mb, half, nullptr);
                break;
            case k2vuy:
                for (int r = 0; r < 8; ++r)
                {
                    const uint8_t* px = row + long(r) * fSourceRowBytes + 2L * x;
                    // Bytes run Cb, Y, Cr, Y, so luma sits at the odd ones; p / 8 picks the left
                    // or right block of this half.
                    for (int p = 0; p < 16; ++p)
                        mb[64 * (2 * half + p / 8) + 8 * r + p % 8] = int16_t(px[2 * p + 1] - 128);
                    for (int c = 0; c < 8; ++c)
                    {
                        mb[64 * (6 + half) + 8 * r + c] = int16_t(px[4 * c] - 128);
                        mb[64 * (4 + half) + 8 * r + c] = int16_t(px[4 * c + 2] - 128);
                    }
                }
                break;
            default:
                // Three v210 pixels take eight bytes: x = 16 starts at byte 40 with one pixel to
                // skip.
                Fetch16x8_v210(row + 8L * (x / 3), x % 3, fSourceRowBytes, mb, half);
                break;
            }
        }
    }
    // The full-raster records carry 10-bit-scale samples.
    if (fFullRaster && fSourceFormat != kv210)
        for (auto& block : s.samples)
            for (short& v : block)
                v = short(v * 4);
}

// Chooses frame or field DCT from luma alone and, for field mode, reorders the samples in place.
// It must run before the transform, which overwrites them.
void DVCProHDCompressor::ChooseFieldModes(const MacroBlockPos* positions)
{
    Scratch& s = *fScratch;
    const bool tenBit = fSourceFormat == kv210 || fFullRaster;
    for (int m = 0; m < 5; ++m)
    {
        s.fieldMode[m] = false;
        // Stays in frame mode for progressive pictures and for the bottom row, whose halves lie
        // side by side and not one above the other.
        if (!fInterlaced || positions[m].y == 67)
            continue;
        const short* mb = s.samples[8 * m];
        // For v210 input the decision rests on the left eight columns alone.
        const int columns = fSourceFormat == kv210 ? 8 : 16;
        int lines[16][16];
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < columns; ++x)
            {
                const int v = mb[64 * ((r / 8) * 2 + x / 8) + 8 * (r % 8) + x % 8];
                // Back to the 0 to 255 scale, so the comparison works on the same range for either
                // sample depth.
                lines[r][x] = Clamp((tenBit ? v >> 2 : v) + 128, 0, 255);
            }
        int a = 0, b = 0;
        for (int k = 1; k <= 14; ++k)
            for (int x = 0; x < columns; ++x)
                a += std::abs(lines[k][x] - ((lines[k - 1][x] + lines[k + 1][x] + 1) >> 1));
        for (int k = 2; k <= 13; ++k)
            for (int x = 0; x < columns; ++x)
                b += std::abs(lines[k][x] - ((lines[k - 2][x] + lines[k + 2][x] + 1) >> 1));
        // Field mode needs a above 1.4 times b: with b = 1000, a = 1400 stays in frame mode and
        // 1401 switches. As a covers 14 lines and b 12, that is a ratio of 1.2 per line.
        s.fieldMode[m] = 5 * a > 7 * b;
        if (!s.fieldMode[m])
            continue;
        // Each vertical block pair: the even lines into the upper block, the odd into the lower.
        static constexpr int kPairs[4][2] = {{0, 2}, {1, 3}, {4, 5}, {6, 7}};
        for (const auto& pair : kPairs)
        {
            short* upper = s.samples[8 * m + pair[0]];
            short* lower = s.samples[8 * m + pair[1]];
            short lines16[16][8];
            // Both blocks are overwritten below, so their sixteen lines are copied out first.
            std::memcpy(lines16[0], upper, 64 * sizeof(short));
            std::memcpy(lines16[8], lower, 64 * sizeof(short));
            for (int l = 0; l < 8; ++l)
            {
                std::memcpy(upper + 8 * l, lines16[2 * l], sizeof(lines16[0]));
                std::memcpy(lower + 8 * l, lines16[2 * l + 1], sizeof(lines16[0]));
            }
        }
    }
}

void DVCProHDCompressor::DoDCTs()
{
    Scratch& s = *fScratch;
    const bool tenBit = fSourceFormat == kv210;
    for (int n = 0; n < kHDBlocks; ++n)
    {
        short* block = s.samples[n];
        // Ten-bit samples are halved to twice the 8-bit scale. The DC and AC shifts below differ
        // by one bit between the two cases to bring both to the same scale.
        if (tenBit)
            for (int i = 0; i < 64; ++i)
                block[i] = short((block[i] + 1) >> 1);
        DVForwardDCT88(block);
        const int dc = tenBit ? (block[0] + 4) >> 3 : (block[0] + 2) >> 2;
        // Nine bits are stored: CompressSegment puts the lowest in the block header and the other
        // eight in the DC byte.
        s.dc[n] = short(Clamp(dc, -256, 255));
        const bool luma = n % 8 < 4;
        const uint16_t* weights =
            f1080 ? (luma ? kWeightsHDY1080 : kWeightsHDC1080) : (luma ? kWeightsHDY720 : kWeightsHDC720);
        uint64_t signs = 0;
        int largest = 0;
        s.magnitudes[n][0] = 0;
        for (int i = 1; i < 64; ++i)
        {
            const int c = block[kInverseZigZag[0][i]];
            if (c < 0)
                signs |= uint64_t(1) << i;
            // Limiting to 16 bits keeps the product with a 16-bit weight inside 32 bits.
            const uint32_t scaled = uint32_t(Clamp((c < 0 ? -c : c) << (tenBit ? 1 : 2), 0, 65535));
            const int m = int((scaled * weights[i]) >> 16);
            s.magnitudes[n][i] = uint16_t(m);
            largest = m > largest ? m : largest;
        }
        s.signs[n] = signs;
        s.blockValue[n] = largest >> 8;
    }
}

// The full-raster counterpart of DoDCTs: no weighting, a double-precision transform and a
// coefficient scale chosen by the block's sample range.
void DVCProHDCompressor::DoDCTs_FullRaster()
{
    Scratch& s = *fScratch;
    s.flatMask = 0;
    for (int n = 0; n < kHDBlocks; ++n)
    {
        const short* block = s.samples[n];
        int sum = 0, lo = block[0], hi = block[0];
        for (int i = 0; i < 64; ++i)
        {
            sum += block[i];
            lo = block[i] < lo ? block[i] : lo;
            hi = block[i] > hi ? block[i] : hi;
        }
        // Divides by 16 with halves rounded away from zero, alike for both signs: a sum of 8 gives
        // 1 and -8 gives -1.
        s.dc[n] = short((sum + 8 - (sum < 0 ? 1 : 0)) >> 4);
        const int range = hi - lo;
        s.flatMask = s.flatMask << 1 | (range < kFlatRange ? 1 : 0);
        uint64_t signs = 0;
        int largest = 0;
        s.magnitudes[n][0] = 0;
        double coefficients[64] = {};
        if (range > 0)
            ForwardDCTDouble(block, coefficients);
        for (int i = 1; i < 64; ++i)
        {
            const double c = coefficients[kInverseZigZag[0][i]];
            int m;
            // Nearly flat blocks keep four times the precision of the others, as flagged in
            // flatMask: 3.2 becomes 6 here but 2 below. From a range of 512 up, the value is
            // rounded before it is halved, so 2.6 gives 2 where the middle case gives 1.
            if (range < kFlatRange)
                m = int(std::floor(2.0 * std::fabs(c) + 0.5));
            else if (range < 512)
                m = int(std::floor(std::fabs(c) / 2.0 + 0.5));
            else
                m = (std::abs(int(std::nearbyint(c))) + 1) >> 1;
            if (m && c < 0)
                signs |= uint64_t(1) << i;
            s.magnitudes[n][i] = uint16_t(m);
            largest = m > largest ? m : largest;
        }
        s.signs[n] = signs;
        s.blockValue[n] = largest >> 8;
    }
}

// Estimates the magnitude, in sixteenths, below which j coefficients lie, by interpolating in the
// cumulative counts. With c = {0, 2000, 2200, ...} and j = 2115 the result is 32 + 115 * 48 / 200
// = 59. The chosen interval has c[i] <= j < c[i + 1] for j >= 0, so the divisor is not zero. If j
// reaches the last count, 100 is returned.
int DVCProHDCompressor::DeadZoneThreshold(const int* c, int j)
{
    for (int i = 0; i < 5; ++i)
        if (j < c[i + 1])
            return kThresholds[i] + int(unsigned(j - c[i]) * unsigned(kThresholds[i + 1] - kThresholds[i]) /
                                        unsigned(c[i + 1] - c[i]));
    return 100;
}

// Converts sixteenths to the smallest magnitude kept, at least 1. Larger results are rounded down
// to multiples of 2, 4 or 8: 59 gives 3, 150 gives 8, 500 gives 28.
int DVCProHDCompressor::KeptMagnitude(int g)
{
    if (g <= 15)
        return 1;
    int t = g >> 4;
    if (g >= 912)
        t &= ~7;
    else if (g >= 400)
        t &= ~3;
    else if (g >= 144)
        t &= ~1;
    return t < 1 ? 1 : t;
}

// Drops small coefficients before any quantiser is tried, so the searches count bits over the
// survivors alone. The zero at index 0 of each block is counted too, which matches the 2560 that
// the target count starts from.
void DVCProHDCompressor::ThresholdAndPack()
{
    Scratch& s = *fScratch;
    int counts[6] = {0, 0, 0, 0, 0, 0};
    for (int n = 0; n < kHDBlocks; ++n)
        for (int i = 0; i < 64; ++i)
        {
            // The cap does not alter the counts, as the largest limit is 96.
            const int m = s.magnitudes[n][i] > 127 ? 127 : s.magnitudes[n][i];
            for (int k = 0; k < 5; ++k)
                counts[k + 1] += m < kMagnitudeLimits[k];
        }
    fG = DeadZoneThreshold(counts, fTargetCount);
    const int t = KeptMagnitude(fG);
    for (int n = 0; n < kHDBlocks; ++n)
    {
        int count = 0;
        for (int i = 1; i < 64; ++i)
            if (s.magnitudes[n][i] >= t)
            {
                s.packed[n][count] = s.magnitudes[n][i];
                s.positions[n][count] = uint8_t(i);
                ++count;
            }
        s.count[n] = uint8_t(count);
    }
}

// Moves the previous segment's v by the change in activity. With fPreviousG = 192 and fG = 400,
// compressed is 356; 164 / 16 = 10 is limited to 4, so v = 12 becomes 16. Changes under 16 either
// way leave v alone. It updates fPreviousG, so it must run once per segment.
int DVCProHDCompressor::StartQuantiser()
{
    const int g = fG;
    const int compressed = g >= 897 ? g / 8 + 384 : g >= 385 ? g / 4 + 256 : g >= 129 ? g / 2 + 128 : g;
    const int step = Clamp((compressed - fPreviousG) / 16, -4, 4);
    fPreviousG = compressed;
    return Clamp(fV + step, 1, 31);
}

void DVCProHDCompressor::PrepareSegment(const MacroBlockPos* positions)
{
    FetchSamples(positions);
    ChooseFieldModes(positions);
    fFullRaster ? DoDCTs_FullRaster() : DoDCTs();
    ThresholdAndPack();
}

// Counts how often the step must double before the block's largest amplitude falls below 256. At
// step 4 a magnitude of 1500 has blockValue 5, so one doubling gives 1500 / 8 = 187 instead of
// 375. The limit of 16 ends the loop for a step of 0.
int DVCProHDCompressor::Doublings(int v, int blockValue)
{
    int step = kHDQStepsByVQno[v].step, d = 0;
    while (blockValue >= step && d < 16)
    {
        step <<= 1;
        ++d;
    }
    return d;
}

// The class is the minimum already folded into v's step plus the further doublings, whose count
// HDClassDoublings settles. QuantizeBlock shifts by the same count, so class and amplitudes agree.
int DVCProHDCompressor::BlockClass(int v, int blockValue, int* doublings)
{
    const int d = HDClassDoublings(v, Doublings(v, blockValue));
    if (doublings)
        *doublings = d;
    return kHDQNoMinClass[v] + d;
}

int DVCProHDCompressor::QuantizeBlock(int n, int v, uint16_t* out, uint32_t* nonZero) const
{
    const Scratch& s = *fScratch;
    const HDQStep& q = kHDQStepsByVQno[v];
    int d = 0;
    const int blockClass = BlockClass(v, s.blockValue[n], &d);
    const int shift = q.shift + d;
    // A 64-bit map in two words, indexed like packed: a kept coefficient may still quantise to
    // zero.
    nonZero[0] = nonZero[1] = 0;
    for (int i = 0; i < s.count[n]; ++i)
    {
        const uint32_t m = s.packed[n][i];
        // Reciprocal entries have a shift of at least 16, so the product is first reduced by 16
        // and then by the rest. Both shift counts are capped at 15.
        uint32_t a = q.multiplier == 1 ? m >> (shift > 15 ? 15 : shift)
                                       : ((m * q.multiplier) >> 16) >> (shift - 16 > 15 ? 15 : shift - 16);
        a = a > 255 ? 255 : a;
        out[i] = uint16_t(a);
        if (a)
            nonZero[i >> 5] |= 1u << (i & 31);
    }
    return blockClass;
}

// Quantises into local arrays and leaves Scratch untouched, so the searches can call it repeatedly
// for different v.
int DVCProHDCompressor::CountSegment(int v, int* macroblockTotals) const
{
    const Scratch& s = *fScratch;
    int total = 0;
    uint16_t amplitudes[64];
    uint32_t nonZero[2];
    for (int m = 0; m < 5; ++m)
    {
        int mbTotal = 0;
        for (int k = 0; k < 8; ++k)
        {
            const int n = 8 * m + k;
            QuantizeBlock(n, v, amplitudes, nonZero);
            const int bits = CountBlockBits(amplitudes, s.positions[n], s.count[n]);
            // One block over the limit sets its macroblock to 10,000, and the blocks after it add
            // nothing, so the marker stays recognisable.
            if (bits > kHDBlockLimit)
                mbTotal = kHDOverflowingMacroblock;
            if (mbTotal < kHDOverflowingMacroblock)
                mbTotal += bits;
        }
        if (macroblockTotals)
            macroblockTotals[m] = mbTotal;
        total += mbTotal;
    }
    return total;
}

// s is the number of spare bits. The search accepts the first fitting v whose waste is small
// enough, and returns 31 if nothing up to there fits.
int DVCProHDCompressor::PickQNOFast(int v)
{
    int s = fBudget - CountSegment(v, nullptr);
    if (s >= 0 && s < kCloseEnoughHD[v])
        return v;
    if (v > 4 && (s >= 512 || s < -512))
    {
        // A large miss jumps about one index per 256 bits: 1300 spare bits move v from 12 to 7.
        // The loops below then correct in either direction.
        v = s >= 512 ? Clamp(v - (s >> 8), 1, 31) : Clamp(v + ((-s) >> 8), 1, 31);
        s = fBudget - CountSegment(v, nullptr);
        if (s >= 0 && s < kCloseEnoughHD[v])
            return v;
    }
    if (s < 0)
    {
        while (s < 0 && v < 31)
        {
            ++v;
            s = fBudget - CountSegment(v, nullptr);
        }
        return v;
    }
    while (v > 1)
    {
        const int finer = v - 1;
        const int t = fBudget - CountSegment(finer, nullptr);
        if (t < 0)
            return v;
        v = finer;
        if (t < kCloseEnoughHD[v])
            return v;
    }
    return 1;
}

// Steps one index at a time with no close-enough exit. It stops at the first neighbour that fails,
// so a finer v beyond that one is not examined.
int DVCProHDCompressor::PickQNOExhaustive(int v)
{
    if (CountSegment(v, nullptr) > fBudget)
    {
        while (v < 31 && CountSegment(v, nullptr) > fBudget)
            ++v;
        return v;
    }
    while (v > 1 && CountSegment(v - 1, nullptr) <= fBudget)
        --v;
    return v;
}

// Gives every macroblock v, then in exhaustive quality tries all 32 ways of moving macroblocks to
// v - 1 and keeps the one that fills the budget best. The ends of the range are left alone: v = 1
// has no finer neighbour, and v = 31 may not fit at all.
void DVCProHDCompressor::RefineQNO(int v)
{
    for (int& mv : fMacroblockV)
        mv = v;
    if (fQuality != kCompressExhaustive || v < 2 || v > 30)
        return;
    int buffers[2][5];
    CountSegment(v, buffers[0]);
    CountSegment(v - 1, buffers[1]);
    // Reflected Gray-code order: one macroblock changes buffer per step.
    int total = 0;
    for (int m = 0; m < 5; ++m)
        total += buffers[0][m];
    int best = total >= 1 && total <= fBudget ? 0 : -1, bestTotal = best == 0 ? total : -1;
    int previous = 0;
    for (int i = 1; i < 32; ++i)
    {
        const int gray = i ^ (i >> 1);
        // The single differing bit names the macroblock that switched, so one subtraction and one
        // addition update the total.
        const int changed = __builtin_ctz(unsigned(gray ^ previous));
        const int now = gray >> changed & 1;
        total += buffers[now][changed] - buffers[1 - now][changed];
        previous = gray;
        if (total <= fBudget && total > bestTotal)
        {
            best = gray;
            bestTotal = total;
        }
    }
    if (best < 0)
        return;
    for (int m = 0; m < 5; ++m)
        fMacroblockV[m] = best >> m & 1 ? v - 1 : v;
}

int DVCProHDCompressor::PickQuantiser()
{
    const int start = StartQuantiser();
    const int v = fQuality == kCompressExhaustive ? PickQNOExhaustive(start) : PickQNOFast(start);
    // The common v is what the next segment starts from; the per-macroblock refinement is not
    // carried over.
    fV = v;
    RefineQNO(v);
    return v;
}

void DVCProHDCompressor::CompressSegment(uint8_t* blocks, uint8_t id1, int firstDBN,
                                         const MacroBlockPos* positions)
{
    if (!IsReady() || fFullRaster)
        return;
    Scratch& s = *fScratch;
    PrepareSegment(positions);
    PickQuantiser();
    for (int n = 0; n < kHDBlocks; ++n)
    {
        const int m = n / 8, k = n % 8;
        DVBitStream& stream = s.streams[n];
        stream.buffer = s.bits[n];
        stream.area = kHDAreaBits[k];
        std::memset(s.bits[n], 0, kDVBitBufferBytes);
        uint32_t nonZero[2];
        const int blockClass = QuantizeBlock(n, fMacroblockV[m], s.quantised, nonZero);
        uint32_t* out = s.words;
        EncodeBlock(s.quantised, s.positions[n], s.count[n], nonZero, s.signs[n], out);
        // Block 0 of a macroblock carries its field mode; the other seven carry 1.
        const unsigned mode = k == 0 ? unsigned(s.fieldMode[m]) : 1u;
        // Four bits: DC bit 0, mode, two class bits. DC 5 with mode 1 and class 2 gives 14, and
        // its DC byte holds 5 >> 1 = 2.
        const unsigned header = unsigned(s.dc[n] & 1) << 3 | mode << 2 | unsigned(blockClass);
        PackBlock(stream, header, s.words, int(out - s.words));
    }
    // Works across the whole segment, so all forty streams must be packed before it and copied out
    // after it.
    DistributeBits(s.streams, kHDBlocks, 8);
    for (int m = 0; m < 5; ++m)
    {
        uint8_t* block = blocks + kDIFBlockBytes * m;
        block[0] = 0x90;
        block[1] = id1;
        block[2] = uint8_t(firstDBN + m);
        block[3] = kHDQnoTable[fMacroblockV[m]];
        for (int k = 0; k < 8; ++k)
        {
            const int n = 8 * m + k;
            block[kHDAreaOffset[k]] = uint8_t((s.dc[n] >> 1) & 0xFF);
            std::memcpy(block + kHDAreaOffset[k] + 1, s.bits[n], size_t(kHDAreaBits[k] / 8));
        }
    }
}

void DVCProHDCompressor::CompressSegment_FullRaster(uint8_t* record, const MacroBlockPos* positions)
{
    if (!IsReady() || !fFullRaster)
        return;
    Scratch& s = *fScratch;
    PrepareSegment(positions);
    PickQuantiser();
    // Required because the class bytes, DC nibbles and code bits below are ORed in.
    std::memset(record, 0, size_t(fSegmentBytes));
    RecordWriter writer{record + 80, (fSegmentBytes - 80) / 2 * 16};
    for (int m = 0; m < 5; ++m)
    {
        record[m] = uint8_t((s.fieldMode[m] ? 0x10 : 0) | kHDQnoTable[fMacroblockV[m]]);
        // Block 0 of the segment is the top bit of byte 5, since the mask was filled from the low
        // end.
        record[5 + m] = uint8_t(s.flatMask >> (8 * (4 - m)));
    }
    for (int n = 0; n < kHDBlocks; ++n)
    {
        const int m = n / 8, k = n % 8;
        uint32_t nonZero[2];
        const int blockClass = QuantizeBlock(n, fMacroblockV[m], s.quantised, nonZero);
        record[10 + 2 * m + k / 4] |= uint8_t(blockClass << (6 - 2 * (k % 4)));
        // DC is split into a low nibble here and a signed high byte at 40 + n: -3 becomes 13 and
        // -1, and -16 + 13 restores it.
        record[20 + 4 * m + k / 2] |= uint8_t((s.dc[n] & 15) << (k % 2 ? 0 : 4));
        record[40 + n] = uint8_t(int8_t(Clamp(s.dc[n] >> 4, -128, 127)));
        uint32_t* out = s.words;
        EncodeBlock(s.quantised, s.positions[n], s.count[n], nonZero, s.signs[n], out);
        // Every block keeps room for its own end of block and those of the blocks after it; a
        // block whose codes do not fit loses its last ones.
        const int reserve = 4 * (kHDBlocks - n);
        for (const uint32_t* w = s.words; w < out; ++w)
        {
            const int length = int(*w >> 16);
            if (writer.position + length + reserve > writer.capacity)
                break;
            writer.Put(*w & 0xffff, length);
        }
        // Uses the four bits reserved above, so it fits even when codes were dropped.
        writer.Put(kEndOfBlockWord & 0xffff, int(kEndOfBlockWord >> 16));
    }
}
