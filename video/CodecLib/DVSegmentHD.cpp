// The high-definition segment decoder: DIF segments of the 720p and 1080i formats and the records of
// the full-raster formats, each five macroblocks of eight blocks into the decoder's output layouts.
#include <cmath>
#include "CodecClamp.h"
#include <cstring>

#include "ChannelDecompressor.h"
#include "DVSegment.h"
#include "DVTables.h"
#include "PixelConverters.h"

namespace
{
constexpr int kSegmentBlocks = kDVHDBlocksPerSegment;

// Keeps the low 16 bits as a signed value, so a product beyond that range wraps: 40000 becomes
// -25536.
inline int16_t Lo16(int v)
{
    return int16_t(uint16_t(unsigned(v) & 0xffff));
}
// With 16-bit operands the product fits an int. The shift rounds down, not towards zero: -1 x 1
// gives -1.
inline int16_t Hi16(int a, int b)
{
    return int16_t((a * b) >> 16);
}
using codeclib::Clamp;

// The full-raster format counts too, because StoreMacroblock needs the answer for the short bottom
// row.
bool Is1080(DVCProFormat format)
{
    return format == kDVCPro1080i50 || format == kDVCPro1080i60 || format == kDVCPro1080FullRaster;
}

// Step 3 of the DIF path: 16-bit fixed point with the pre-shifted weights.
void DequantiseHD(short* block, uint32_t info, int qno, const int16_t* weights, uint64_t shifts)
{
    const int q = kQSteps[qno][DVInfoClass(info)];
    for (int i = 1; i < 64; ++i)
    {
        // The weighting keeps the high half of its product and the step the low half. Both drop
        // bits, so swapping the two multiplications would change the decoded samples.
        const int16_t t = Hi16(block[i], weights[i]);
        block[i] = short(Lo16(t * q) >> HDShift(shifts, i));
    }
    // The DC takes no weight or step, only a division by 32 that rounds down: 6400 becomes 200.
    block[0] = short((block[0] * 2048) >> 16);
}

// Field macroblocks: each vertical block pair holds the two fields; interleave their lines.
void InterleaveFields(short* mb)
{
    // Luma blocks 0 and 1 lie above 2 and 3, while each chroma component is a single column of two
    // blocks.
    static constexpr int kPairs[4][2] = {{0, 2}, {1, 3}, {4, 5}, {6, 7}};
    for (const auto& pair : kPairs)
    {
        short* upper = mb + 64 * pair[0];
        short* lower = mb + 64 * pair[1];
        short lines[16][8];
        for (int l = 0; l < 8; ++l)
        {
            std::memcpy(lines[2 * l], upper + 8 * l, sizeof(lines[0]));
            std::memcpy(lines[2 * l + 1], lower + 8 * l, sizeof(lines[0]));
        }
        std::memcpy(upper, lines[0], 64 * sizeof(short));
        std::memcpy(lower, lines[8], 64 * sizeof(short));
    }
}

// One 16 x 8 half (luma blocks 2 half and 2 half + 1, Cr 4 + half, Cb 6 + half) as '2vuy'.
void StoreHalf2vuy(const short* mb, unsigned char* destination, int rowBytes, int half, bool halfHeight)
{
    // At half height every second line is dropped, not averaged, and four rows are written.
    const int step = halfHeight ? 2 : 1;
    const short* cr = mb + 64 * (4 + half);
    const short* cb = mb + 64 * (6 + half);
    for (int l = 0; l < 8 / step; ++l)
    {
        const int line = l * step;
        unsigned char* row = destination + long(l) * rowBytes;
        for (int pair = 0; pair < 8; ++pair)
        {
            // Each pass writes two pixels that share one Cb and one Cr. Pair 5 reads luma columns
            // 2 and 3 of the right-hand block and chroma column 5.
            const short* luma = mb + 64 * (2 * half + pair / 4) + 8 * line + (2 * pair) % 8;
            // Samples are centred on 0. The limits keep the bytes within 1 to 254, clear of 0 and
            // 255, which 8-bit digital video reserves for synchronisation.
            row[4 * pair + 0] = (unsigned char)(Clamp(cb[8 * line + pair], -127, 126) + 128);
            row[4 * pair + 1] = (unsigned char)(Clamp(luma[0], -127, 126) + 128);
            row[4 * pair + 2] = (unsigned char)(Clamp(cr[8 * line + pair], -127, 126) + 128);
            row[4 * pair + 3] = (unsigned char)(Clamp(luma[1], -127, 126) + 128);
        }
    }
}

// One half into the 16-bit intermediate (a luma row and a chroma row per picture line, the
// destination addressing the half's first luma row): sample + 512 in the low 10 bits.
void StoreHalfIntermediate(const short* mb, unsigned char* destination, int rowBytes, int half,
                           bool halfHeight, int scale)
{
    const int step = halfHeight ? 2 : 1;
    const short* cr = mb + 64 * (4 + half);
    const short* cb = mb + 64 * (6 + half);
    // Within these limits, flipping bit 9 equals adding 512 as far as the low 10 bits go: 0 gives
    // 512, -508 gives 4 and 507 gives 1019. Negative samples leave the bits above set, so a reader
    // has to take the low 10 bits only.
    auto code = [scale](int s) { return short(Clamp(s * scale, -508, 507) ^ 0x200); };
    for (int l = 0; l < 8 / step; ++l)
    {
        const int line = l * step;
        // Here rowBytes is the distance between two intermediate rows, so picture lines are twice
        // that apart.
        auto* luma = reinterpret_cast<short*>(destination + long(2 * l) * rowBytes);
        auto* chroma = reinterpret_cast<short*>(destination + long(2 * l + 1) * rowBytes);
        for (int p = 0; p < 16; ++p)
            luma[p] = code(mb[64 * (2 * half + p / 8) + 8 * line + p % 8]);
        for (int pair = 0; pair < 8; ++pair)
        {
            chroma[2 * pair] = code(cb[8 * line + pair]);
            chroma[2 * pair + 1] = code(cr[8 * line + pair]);
        }
    }
}

// Finds the addresses of the two 16 x 8 halves of a macroblock and stores each in the layout of
// the output format. Positions count macroblocks, not pixels.
void StoreMacroblock(const short* mb, MacroBlockPos pos, bool is1080, UncompressedFormat output,
                     unsigned char* destination, int rowBytes, bool halfHeight, int scale)
{
    // 1080 lines are 67 rows of 16 with 8 left over, so a macroblock in row 67 covers 32 x 8
    // pixels. Its second half goes to the right of the first; placed below, it would run past the
    // picture.
    const bool bottomRow = is1080 && pos.y == 67;
    const int halfLines = halfHeight ? 4 : 8;
    if (output == kv210)
    {
        // Two intermediate rows per picture line; 32 bytes per 16-pixel macroblock.
        unsigned char* upper = destination + long(pos.y) * rowBytes * 4 * halfLines + long(pos.x) * 32;
        // A half is 8 picture lines and so 16 intermediate rows, or 8 rows at half height.
        unsigned char* lower = bottomRow ? upper + 32 : upper + long(rowBytes) * 2 * halfLines;
        StoreHalfIntermediate(mb, upper, rowBytes, 0, halfHeight, scale);
        StoreHalfIntermediate(mb, lower, rowBytes, 1, halfHeight, scale);
        return;
    }
    const int pixelBytes = output == kBGRA ? 4 : 2;
    unsigned char* upper =
        destination + long(pos.y) * rowBytes * 2 * halfLines + long(pos.x) * 16 * pixelBytes;
    unsigned char* lower = bottomRow ? upper + 16 * pixelBytes : upper + long(rowBytes) * halfLines;
    for (int half = 0; half < 2; ++half)
    {
        unsigned char* d = half ? lower : upper;
        if (output == kBGRA)
            halfHeight ? Convert16x8_YCbCrtoRGB<2>(mb, d, rowBytes, half)
                       : Convert16x8_YCbCrtoRGB<1>(mb, d, rowBytes, half);
        else
            StoreHalf2vuy(mb, d, rowBytes, half, halfHeight);
    }
}

// The single-precision inverse of one block (the orthonormal DCT-II), rounded and saturated.
void InverseDCTFloat(const float* in, short* out)
{
    // Built on the first call, with other threads waiting for it, and only read after that.
    static const struct Table
    {
        float c[8][8]; // [x][u]
        Table()
        {
            for (int x = 0; x < 8; ++x)
                for (int u = 0; u < 8; ++u)
                    c[x][u] = float((u ? 1.0 : M_SQRT1_2) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0));
        }
    } k;
    // Rows are transformed into t, then columns out of it. Each pass scales the DC by 1 / (2 sqrt
    // 2), so a block with only a DC of 800 comes out as 100 everywhere.
    float t[8][8];
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x)
        {
            float s = 0;
            for (int u = 0; u < 8; ++u)
                s += k.c[x][u] * in[8 * r + u];
            t[r][x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            float s = 0;
            for (int v = 0; v < 8; ++v)
                s += k.c[y][v] * t[v][x];
            const float r = std::nearbyint(s);
            // The limits have to be applied before the cast, since converting a float beyond the
            // integer's range is undefined.
            out[8 * y + x] = short(r < -32768.f ? -32768 : r > 32767.f ? 32767 : int(r));
        }
}

// The full-raster coefficients into samples; false when nothing is to be stored.
bool DecodeFullRaster(const unsigned char* segment, int segmentBytes, UncompressedFormat output,
                      short (*blocks)[64], uint32_t* info)
{
    // The cast turns a negative format into a large number, so one comparison bounds both ends.
    // The size is checked before the lambdas below index the head.
    if (unsigned(output) > kv210 || segmentBytes < kFullRasterHeadBytes)
        return false;
    // The DC is a signed byte with four more bits below it, two blocks to a byte and the even
    // block in the high half. Byte 0x12 with low bits 5 gives 18 x 16 + 5 = 293; 0xFF with 15
    // gives -1.
    const auto dc = [segment](int n)
    {
        const int m = n / 8, k = n % 8;
        const int low = segment[20 + 4 * m + k / 2] >> (k % 2 ? 0 : 4) & 15;
        return int(int8_t(segment[40 + n])) * 16 + low;
    };
    // One flag per block and one byte per macroblock, highest bit first: block 10 is bit 5 of byte
    // 6.
    const auto coarse = [segment](int n) { return segment[5 + n / 8] >> (7 - n % 8) & 1; };
    if (output != kv210)
    {
        DecodeSegment_FullRaster<short>(segment, segmentBytes, blocks, info);
        for (int n = 0; n < kSegmentBlocks; ++n)
        {
            const int q = kQSteps[DVInfoQuantization(info[n])][DVInfoClass(info[n])];
            // A set flag makes the AC coefficients a quarter as large; the float path does the
            // same with its factor 0.25.
            const int shift = coarse(n) ? 3 : 1;
            for (int p = 1; p < 64; ++p)
                blocks[n][p] = short(Lo16(blocks[n][p] * q) >> shift);
            // This path works at 8-bit scale: a DC of 800 becomes 400, which the transform turns
            // into a mean of 50. The float path doubles the DC instead and gets 200, the same
            // level at 10-bit scale.
            blocks[n][0] = short(dc(n) >> 1);
            DVInverseDCT88(blocks[n]);
        }
        return true;
    }
    // For 10-bit output, nothing is rounded to an integer between dequantisation and the end of
    // the transform.
    alignas(64) float coefficients[kSegmentBlocks][64];
    DecodeSegment_FullRaster<float>(segment, segmentBytes, coefficients, info);
    for (int n = 0; n < kSegmentBlocks; ++n)
    {
        const float q =
            kQStepsFloat[DVInfoQuantization(info[n])][DVInfoClass(info[n])] * (coarse(n) ? 0.25f : 1.0f);
        for (int p = 1; p < 64; ++p)
            coefficients[n][p] *= q;
        coefficients[n][0] = float(2 * dc(n));
        InverseDCTFloat(coefficients[n], blocks[n]);
    }
    return true;
}
} // namespace

// Takes a segment through decoding, dequantisation, the inverse transform, field interleaving and
// storing. The array positions needs five entries, in the order of the macroblocks in the segment.
// Refused input returns before anything is written to the destination.
void DecompressSegmentHD(const unsigned char* segment, MacroBlockPos* positions, DVCProFormat format,
                         UncompressedFormat output, unsigned char* destination, int rowBytes, bool halfHeight,
                         int segmentBytes)
{
    alignas(64) short blocks[kSegmentBlocks][64];
    uint32_t info[kSegmentBlocks];
    // Only the kv210 output uses it: sample 30 becomes 120 on the 10-bit scale.
    int scale = 4; // the integer paths' samples are at 8-bit scale
    if (format == kDVCPro720FullRaster || format == kDVCPro1080FullRaster)
    {
        if (!DecodeFullRaster(segment, segmentBytes, output, blocks, info))
            return;
        // The float path has already produced samples at 10-bit scale.
        if (output == kv210)
            scale = 1;
    }
    else
    {
        // The coefficient decoder is given no length, so a short segment has to be turned away
        // here.
        if (segmentBytes < kDVSegmentBytes)
            return;
        DVDecodeSegmentCoefficientsHD(segment, blocks, info);
        const bool is1080 = Is1080(format);
        const int16_t* y = is1080 ? kDecompressWeightsY1080 : kDecompressWeightsY720;
        const int16_t* c = is1080 ? kDecompressWeightsC1080 : kDecompressWeightsC720;
        const uint64_t ky = is1080 ? kHDShiftsY1080 : kHDShiftsY720;
        const uint64_t kc = is1080 ? kHDShiftsC1080 : kHDShiftsC720;
        for (int n = 0; n < kSegmentBlocks; ++n)
        {
            const bool luma = n % 8 < 4;
            // The quantisation number is stored once per macroblock, in the word of its first
            // block; the class comes from the block's own word.
            DequantiseHD(blocks[n], info[n], DVInfoQuantization(info[8 * (n / 8)]), luma ? y : c,
                         luma ? ky : kc);
            DVInverseDCT88(blocks[n]);
        }
    }
    const bool is1080 = Is1080(format);
    for (int m = 0; m < 5; ++m)
    {
        short* mb = blocks[8 * m];
        // The mode bit of the first block decides for all eight. In a field macroblock each block
        // is transformed with the lines of one field, so the lines can be interleaved only once
        // they are samples.
        if (DVInfo248(info[8 * m]))
            InterleaveFields(mb);
        StoreMacroblock(mb, positions[m], is1080, output, destination, rowBytes, halfHeight, scale);
    }
}
