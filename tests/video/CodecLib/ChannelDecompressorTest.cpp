// The DV decoder against frames of the tests' own encoder, its tables, and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/DVSegment.h"
#include "CodecLib/DVTables.h"
#include "CodecLib/PixelConverters.h"
#include "DVTestEncoder.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace channeldecompressortest
{
namespace
{
double Psnr(double sumSquares, size_t n)
{
    const double mse = sumSquares / double(n);
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Decoded
{
    std::vector<uint8_t> out;
    int rowBytes;
};

// Decodes one frame with a decoder of its own. The buffer has the full picture height in either
// mode and is filled with 0xcd beforehand, so that callers can tell which rows were never written.
Decoded Decode(DVCProFormat f, UncompressedFormat o, const std::vector<uint8_t>& frame,
               ChannelDecompressor::Mode mode = ChannelDecompressor::kFullFrame)
{
    Decoded d;
    d.rowBytes = DVOutputRowBytes(f, o);
    d.out.assign(size_t(d.rowBytes) * kFormatDimenstions[f][1], 0xcd);
    ChannelDecompressor decoder(f, o);
    EXPECT_TRUE(decoder.Decompress(frame.data(), frame.size(), d.out.data(), d.rowBytes, mode));
    return d;
}

// Luma PSNR of a '2vuy' picture against the source.
double LumaPsnr2vuy(const Decoded& d, const TestPicture& p)
{
    double s = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            // '2vuy' stores Cb Y0 Cr Y1 for two pixels, so the luma of pixel x is byte 2x + 1.
            const double e = d.out[size_t(y * d.rowBytes + 2 * x + 1)] - p.y[size_t(y * p.width + x)];
            s += e * e;
        }
    return Psnr(s, p.y.size());
}

// Chroma PSNR of a '2vuy' picture against the source's pair averages.
double ChromaPsnr2vuy(const Decoded& d, const TestPicture& p)
{
    double s = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; x += 2)
        {
            const size_t i = size_t(y * p.width + x);
            // Two neighbouring pixels share one Cb and one Cr, so the source values are averaged
            // over the pair before comparing.
            const double cb = (p.cb[i] + p.cb[i + 1]) / 2.0, cr = (p.cr[i] + p.cr[i + 1]) / 2.0;
            const double eb = d.out[size_t(y * d.rowBytes + 2 * x)] - cb;
            const double er = d.out[size_t(y * d.rowBytes + 2 * x + 2)] - cr;
            s += eb * eb + er * er;
        }
    // Half as many pairs as pixels, with two values each, gives as many chroma values as there are
    // luma values.
    return Psnr(s, p.y.size());
}

double RgbPsnr(const Decoded& d, const TestPicture& p)
{
    double s = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const size_t i = size_t(y * p.width + x);
            // The factor 1.1644 is 255 / 219 and stretches video-range luma to full range: 16
            // becomes 0 and 235 becomes 255.
            const double Y = 1.1644 * (p.y[i] - 16), cb = p.cb[i] - 128.0, cr = p.cr[i] - 128.0;
            const double rgb[3] = {Y + 1.5961 * cr, Y - 0.3916 * cb - 0.8129 * cr, Y + 2.0172 * cb};
            for (int c = 0; c < 3; ++c)
            {
                // c runs red, green, blue while the bytes lie blue, green, red, hence 2 - c. The
                // expected value is clamped because the decoder's byte cannot leave 0 to 255.
                const double e =
                    d.out[size_t(y * d.rowBytes + 4 * x + 2 - c)] - std::clamp(rgb[c], 0.0, 255.0);
                s += e * e;
            }
            EXPECT_EQ(d.out[size_t(y * d.rowBytes + 4 * x + 3)], 255);
        }
    return Psnr(s, 3 * p.y.size());
}

struct FormatCase
{
    DVCProFormat format;
    const char* name;
};
const FormatCase kFormats[] = {
    {kDV25_525, "DV25 525-line 4:1:1"},
    {kDV25_625, "DV25 625-line 4:1:1"},
    {kDVCPro50_525, "DVCPro50 525-line 4:2:2"},
    {kDVCPro50_625, "DVCPro50 625-line 4:2:2"},
};

TestPicture PictureFor(DVCProFormat f, bool detail = false)
{
    return MakeTestPicture(kFormatDimenstions[f][0], kFormatDimenstions[f][1], detail);
}
} // namespace

TEST(DVTables, DequantisationTablesAreThePublishedOnes)
{
    const int lines[4][16] = {
        {5, 5, 4, 4, 3, 3, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0},
        {7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 0, 0, 0, 0},
        {8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 0},
        {13, 12, 12, 8, 8, 11, 11, 6, 6, 5, 5, 4, 4, 10, 9, 9},
    };
    for (int c = 0; c < 4; ++c)
        for (int q = 0; q < 16; ++q)
            EXPECT_EQ(gDequantizeLineTable[c][q], lines[c][q]) << "class " << c << " qno " << q;
    const int steps[14][4] = {{1, 1, 1, 1}, {1, 1, 1, 2},  {1, 1, 2, 2},    {1, 2, 2, 4},    {2, 2, 4, 4},
                              {2, 4, 4, 8}, {4, 4, 8, 8},  {4, 8, 8, 16},   {8, 8, 16, 16},  {2, 2, 2, 2},
                              {2, 2, 2, 4}, {4, 8, 8, 16}, {8, 16, 16, 32}, {16, 16, 32, 32}};
    for (int l = 0; l < 14; ++l)
        for (int a = 0; a < 4; ++a)
            EXPECT_EQ(kQuantizationSteps[l][a], steps[l][a]) << "line " << l << " area " << a;
    // Both ends of each area are checked: 1 to 5, 6 to 20, 21 to 42 and 43 to 63 in zig-zag order.
    EXPECT_EQ(DVArea(1), 0);
    EXPECT_EQ(DVArea(5), 0);
    EXPECT_EQ(DVArea(6), 1);
    EXPECT_EQ(DVArea(20), 1);
    EXPECT_EQ(DVArea(21), 2);
    EXPECT_EQ(DVArea(42), 2);
    EXPECT_EQ(DVArea(43), 3);
    EXPECT_EQ(DVArea(63), 3);

    // gDequantizeTable and gHuffTable are read only after this call, which has to fill them first.
    ASSERT_TRUE(DVBuildSharedTables());
    const double cs4 = std::cos(4 * M_PI / 16), cs1 = std::cos(M_PI / 16);
    // There are 28 lines, twice the 14 of the step table. The DC factor is the same in each of
    // them, so it does not depend on the quantiser.
    for (int line = 0; line < 28; ++line)
        EXPECT_EQ(gDequantizeTable[line][0], 512) << "the DC factor of line " << line;
    // Position (0, 1) is zig-zag index 1 (area 0); (7, 7) is index 63 (area 3), weight w(7)^2 / 2.
    EXPECT_EQ(gDequantizeTable[0][1],
              int(256.0 / (1.0 * (cs4 / (4 * std::cos(7 * M_PI / 16) * std::cos(2 * M_PI / 16))) / 2)));
    EXPECT_EQ(gDequantizeTable[13][63], int(256.0 / ((cs4 / cs1) * (cs4 / cs1) / 2)) * 32);
    EXPECT_EQ(gDequantizeTable[8][63], int(256.0 / ((cs4 / cs1) * (cs4 / cs1) / 2)) * 16);
    // 2-4-8 lines: rows r and r + 4 share the weight w(2 (r mod 4)).
    for (int p = 0; p < 32; ++p)
        EXPECT_EQ(DVWeight(1, p), DVWeight(1, p + 32));
}

TEST(DVTables, DecoderFormatTable)
{
    // Columns are width, height, channels, sequences and stride. Stride equals sequences except in
    // the last row, which has 10 sequences but a stride of 12.
    const int expected[10][5] = {
        {960, 720, 2, 10, 10},   {1440, 1080, 4, 12, 12}, {1280, 1080, 4, 10, 10}, {720, 480, 2, 10, 10},
        {720, 576, 2, 12, 12},   {720, 480, 1, 10, 10},   {720, 576, 1, 12, 12},   {1280, 720, 2, 10, 10},
        {1920, 1080, 6, 10, 10}, {960, 720, 2, 10, 12},
    };
    for (int f = 0; f < 10; ++f)
    {
        SCOPED_TRACE("format " + std::to_string(f));
        const DVFormatInfo& i = kDVFormats[f];
        EXPECT_EQ((std::vector<int>{i.width, i.height, i.channels, i.sequences, i.stride}),
                  std::vector<int>(expected[f], expected[f] + 5));
        EXPECT_EQ(kFormatDimenstions[f][0], expected[f][0]);
        EXPECT_EQ(kFormatDimenstions[f][1], expected[f][1]);
        // Formats 3 to 6, with 480 or 576 lines, must have a clear bit in the mask; the other six
        // must have theirs set.
        EXPECT_EQ((kHDFormatMask >> f) & 1, (f <= 2 || f >= 7) ? 1u : 0u);
    }
    // The sizes follow from 12000 bytes per sequence: 1 channel * 10 sequences gives 120000, and 2
    // channels * 12 sequences gives 288000.
    EXPECT_EQ(DVFrameBytes(kDV25_525), 120000u);
    EXPECT_EQ(DVFrameBytes(kDV25_625), 144000u);
    EXPECT_EQ(DVFrameBytes(kDVCPro50_525), 240000u);
    EXPECT_EQ(DVFrameBytes(kDVCPro50_625), 288000u);
}

// The code table is a complete prefix code: every 16-bit pattern starts with exactly one code, and
// every described code decodes to its run and amplitude.
TEST(DVTables, VariableLengthCodesDecodeToTheirRunsAndAmplitudes)
{
    ASSERT_TRUE(DVBuildSharedTables());
    // Sums the share of all bit patterns that each code takes up: a code of length n covers 2^-n
    // of them. Prefix codes that leave no gap add up to exactly 1.
    double kraft = 0;
    for (const DVCodeDescription& d : dvTable1)
    {
        SCOPED_TRACE("code " + std::to_string(d.code) + " of length " + std::to_string(int(d.length)));
        // A code with an amplitude is followed by a sign bit, which the table entry counts in its
        // length. The sum above leaves it out, since both signs together cover the code's whole
        // share.
        const int total = d.length + (d.amplitude ? 1 : 0);
        kraft += std::ldexp(1.0, -d.length);
        // The code is moved to the top of the 16-bit index and the rest is zero, so the sign bit
        // reads as positive. An entry holds the length in its low byte, the run in the next and
        // the amplitude times 64 in the upper half.
        const uint32_t e = gHuffTable[(uint32_t(d.code) << (16 - d.length)) & 0xffff];
        EXPECT_EQ(int(e & 0xff), total);
        if (d.amplitude)
        {
            EXPECT_EQ(int(e >> 8 & 0xff), d.run);
            EXPECT_EQ(int16_t(e >> 16), d.amplitude * 64);
            // Appending a 1 as the sign bit must give the same amplitude, negated.
            const uint32_t negative = gHuffTable[((uint32_t(d.code) << 1 | 1) << (16 - total)) & 0xffff];
            EXPECT_EQ(int16_t(negative >> 16), -d.amplitude * 64);
        }
        else
        {
            // Codes without an amplitude store their run less one, so the two kinds of entry must
            // not be compared alike.
            EXPECT_EQ(int(e >> 8 & 0xff), d.run - 1);
            EXPECT_EQ(int16_t(e >> 16), 0);
        }
    }
    // With the end of block (4 bits), the zero runs (7-bit prefix) and the escape (7-bit prefix).
    kraft += 1.0 / 16 + 2.0 / 128;
    // The terms are powers of two, so the sum has no rounding error to allow for.
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    // 0x6000 begins with the bits 0110, the four-bit end of block.
    EXPECT_EQ(gHuffTable[0x6000] >> 8 & 0xff, uint32_t(kDVEndOfBlockRun));
    // Seven ones, eight bits of amplitude and a sign fill the 16-bit index exactly. The largest
    // such amplitude, 255 * 64 = 16320, still fits a signed 16-bit value.
    EXPECT_EQ(int16_t(gHuffTable[0xfe00 | 200 << 1 | 1] >> 16), -200 * 64) << "escaped amplitude";
}

// Frames of every standard-definition format decode close to the picture they were made from, in
// every output layout.
TEST(ChannelDecompressor, DecodesFramesCloseToTheirPicture)
{
    for (const FormatCase& fc : kFormats)
    {
        SCOPED_TRACE(fc.name);
        const TestPicture picture = PictureFor(fc.format);
        const auto frame = EncodeDVFrame(fc.format, picture, {});
        ASSERT_EQ(frame.size(), DVFrameBytes(fc.format));

        const Decoded vuy = Decode(fc.format, k2vuy, frame);
        // The limits allow a mean squared error of about 6.5 for luma, 21 for chroma and, further
        // down, 41 for RGB, where errors of luma and chroma add up.
        EXPECT_GT(LumaPsnr2vuy(vuy, picture), 40.0);
        EXPECT_GT(ChromaPsnr2vuy(vuy, picture), 35.0);
        // In 8-bit digital video the codes 0 and 255 are reserved for synchronisation, so the
        // decoder must keep its output between 1 and 254.
        for (size_t i = 0; i < vuy.out.size(); ++i)
            ASSERT_TRUE(vuy.out[i] != 0 && vuy.out[i] != 255) << "byte " << i;

        const Decoded bgra = Decode(fc.format, kBGRA, frame);
        EXPECT_GT(RgbPsnr(bgra, picture), 32.0);

        // 'v210' carries the '2vuy' codes shifted to 10 bits.
        const Decoded v210 = Decode(fc.format, kv210, frame);
        const int width = picture.width;
        for (int y = 0; y < picture.height; ++y)
        {
            const uint8_t* row = v210.out.data() + size_t(y) * v210.rowBytes;
            const uint8_t* expected = vuy.out.data() + size_t(y) * vuy.rowBytes;
            // Six pixels take four 32-bit words. All formats here are 720 pixels wide, which makes
            // 120 whole groups with none left over.
            for (int g = 0; g < width / 6; ++g)
            {
                uint32_t w[4];
                // Copying the bytes avoids reading 32-bit words through a byte pointer, which
                // alignment and aliasing rules do not allow in general.
                std::memcpy(w, row + 16 * g, 16);
                // Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5: the '2vuy' byte order, 10 bits each.
                for (int k = 0; k < 12; ++k)
                {
                    // Value k lies in word k / 3 at bit 10 * (k % 3): k = 4 is the middle of the
                    // second word, Cb1. Six pixels are also 12 bytes of '2vuy', so the same k
                    // indexes both rows.
                    const int v = int(w[k / 3] >> (10 * (k % 3)) & 0x3ff);
                    ASSERT_EQ(v, expected[12 * g + k] << 2) << "line " << y << " group " << g;
                }
            }
        }
    }
}

TEST(ChannelDecompressor, OverflowingBlocksAndTheOtherDCTMode)
{
    struct Case
    {
        const char* name;
        bool detail;
        bool use248;
    };
    const Case cases[] = {{"fine texture", true, false}, {"2-4-8 blocks", false, true}, {"both", true, true}};
    for (const Case& c : cases)
        for (const DVCProFormat f : {kDV25_625, kDVCPro50_525})
        {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(f));
            const TestPicture picture = PictureFor(f, c.detail);
            // The encoder's own counts prove that the picture really overflowed. Without them this
            // test could pass on frames that never reach the overflow path.
            DVEncodeStats stats;
            DVEncodeOptions options;
            options.use248 = c.use248;
            const auto frame = EncodeDVFrame(f, picture, options, &stats);
            if (c.detail)
            {
                EXPECT_GT(stats.overflowingBlocks, 0);
                // 4:2:2 macroblocks have two unused blocks' space of their own.
                if (f == kDV25_625)
                {
                    EXPECT_GT(stats.segmentWideBlocks, 0);
                }
            }
            const Decoded vuy = Decode(f, k2vuy, frame);
            // Fine texture costs bits and so precision; its limit of 30 dB allows a mean squared
            // error of about 65 instead of 6.5.
            EXPECT_GT(LumaPsnr2vuy(vuy, picture), c.detail ? 30.0 : 40.0);
        }
}

TEST(ChannelDecompressor, HalfHeightWritesTheFirstFieldIntoTheUpperHalf)
{
    for (const DVCProFormat f : {kDV25_525, kDVCPro50_625})
        for (const UncompressedFormat o : {kBGRA, k2vuy, kv210})
        {
            SCOPED_TRACE("format " + std::to_string(f) + " output " + std::to_string(o));
            const TestPicture picture = PictureFor(f);
            const auto frame = EncodeDVFrame(f, picture, {});
            // Both modes decode the same frame, so the rows can be compared exactly rather than by
            // a quality limit.
            const Decoded full = Decode(f, o, frame);
            const Decoded half = Decode(f, o, frame, ChannelDecompressor::kHalfHeight);
            const int h = kFormatDimenstions[f][1];
            const size_t rb = size_t(full.rowBytes);
            for (int row = 0; row < h / 2; ++row)
            {
                // '2vuy' 4:1:1 chroma is completed within the line, so a field line equals the full
                // picture's line at twice the row.
                ASSERT_EQ(0, std::memcmp(&half.out[row * rb], &full.out[2 * row * rb], rb)) << "row " << row;
            }
            // From row h / 2 on, the 0xcd that Decode filled in must still stand. For 525-line
            // '2vuy' this begins at byte 240 * 1440 = 345600.
            for (size_t i = (h / 2) * rb; i < half.out.size(); ++i)
                ASSERT_EQ(half.out[i], 0xcd) << "lower half untouched";
        }
}

TEST(ChannelDecompressor, CompletesTheChromaOf411Lines)
{
    const TestPicture picture = PictureFor(kDV25_525);
    const Decoded vuy = Decode(kDV25_525, k2vuy, EncodeDVFrame(kDV25_525, picture, {}));
    // The odd step visits lines of both fields without checking all 480.
    for (int y = 0; y < 480; y += 37)
    {
        const uint8_t* row = vuy.out.data() + size_t(y) * vuy.rowBytes;
        // c is 0 for Cb and 2 for Cr, their places within a pair of pixels.
        for (int c = 0; c < 3; c += 2)
        {
            // 4:1:1 has one chroma sample for four pixels, or 8 bytes here. The pairs at bytes 0,
            // 8 and 16 carry real samples, and those at 4 and 12 are the mean of their neighbours,
            // rounded down: 101 and 104 give 102.
            EXPECT_EQ(row[4 + c], (row[c] + row[8 + c]) / 2);
            EXPECT_EQ(row[12 + c], (row[8 + c] + row[16 + c]) / 2);
            // A line has 1440 bytes, so the pair at 1436 has no sample to its right and cannot be
            // averaged.
            EXPECT_EQ(row[1436 + c], row[1432 + c]) << "the last pair repeats the one before";
        }
    }
}

// Frames that are short or damaged: short ones are refused and leave the output untouched; damaged
// ones decode without reading or writing outside their buffers.
TEST(ChannelDecompressor, RefusesShortFramesAndSurvivesDamagedOnes)
{
    const TestPicture picture = PictureFor(kDV25_525, true);
    const auto good = EncodeDVFrame(kDV25_525, picture, {});
    for (const UncompressedFormat o : {kBGRA, k2vuy, kv210})
    {
        SCOPED_TRACE("output " + std::to_string(o));
        const int rb = DVOutputRowBytes(kDV25_525, o);
        std::vector<uint8_t> out(size_t(rb) * 480, 0xcd);
        ChannelDecompressor decoder(kDV25_525, o);
        // Nothing at all, a small piece, and a frame that lacks just its last byte; the last one
        // catches a size check that is off by one.
        for (const size_t bytes : {size_t(0), size_t(80), good.size() - 1})
        {
            // An exact-size copy, so that the sanitizer sees any read past it.
            std::vector<uint8_t> shortFrame(good.begin(), good.begin() + long(bytes));
            EXPECT_FALSE(decoder.Decompress(shortFrame.data(), shortFrame.size(), out.data(), rb,
                                            ChannelDecompressor::kFullFrame));
        }
        EXPECT_FALSE(
            decoder.Decompress(nullptr, good.size(), out.data(), rb, ChannelDecompressor::kFullFrame));
        // The frame is complete here; only the row size is one byte too small for a line, and that
        // alone must be refused.
        EXPECT_FALSE(decoder.Decompress(good.data(), good.size(), out.data(), rb - 1,
                                        ChannelDecompressor::kFullFrame));
        // Compared once after all refusals, so a write by any of them would show.
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xcd));

        // The seed differs for each layout but is fixed, so a failing round can be repeated
        // exactly.
        std::mt19937 random(104 + unsigned(o));
        for (int round = 0; round < 12; ++round)
        {
            std::vector<uint8_t> damaged = good;
            // Twelve rounds give each kind of damage four times. The third kind falls on rounds 2,
            // 5, 8 and 11, so its two fill bytes, 0xfe and 0xff, each come up twice.
            const int kind = round % 3;
            if (kind == 0) // random bytes everywhere
                for (auto& b : damaged)
                    b = uint8_t(random());
            else if (kind == 1) // a burst of flipped bits
                for (int i = 0; i < 2000; ++i)
                    damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            else // all ones: every block is one long run of escapes and zero runs
                std::fill(damaged.begin(), damaged.end(), uint8_t(round % 2 ? 0xff : 0xfe));
            // Damage to the contents is no reason to refuse: a frame of the right size still
            // returns true, and what it decodes to is left open.
            EXPECT_TRUE(decoder.Decompress(damaged.data(), damaged.size(), out.data(), rb,
                                           ChannelDecompressor::kFullFrame));
        }
    }
}

TEST(ChannelDecompressor, RefusesFormatsItDoesNotDecode)
{
    // Both buffers are larger than a standard-definition frame and a 1920 by 1080 picture need, so
    // a refusal cannot come from a short buffer.
    std::vector<uint8_t> frame(1 << 20, 0), out(1920 * 1080 * 4, 0xcd);
    // The format table has entries 0 to 9, so these values lie just past its end and before its
    // start.
    for (const int f : {10, 11, -1})
    {
        ChannelDecompressor decoder{DVCProFormat(f), kBGRA};
        EXPECT_FALSE(decoder.Decompress(frame.data(), frame.size(), out.data(), 1920 * 4,
                                        ChannelDecompressor::kFullFrame))
            << "format " << f;
    }
    // The frame format is valid this time, so only the output layout can cause the refusal.
    ChannelDecompressor badLayout(kDV25_525, UncompressedFormat(3));
    EXPECT_FALSE(badLayout.Decompress(frame.data(), frame.size(), out.data(), 1920 * 4,
                                      ChannelDecompressor::kFullFrame));
    EXPECT_EQ(out[0], 0xcd);
}

// Decoders made on several threads at once share the tables safely and decode alike.
TEST(ChannelDecompressor, DecodersMadeOnSeveralThreadsAtOnceAgree)
{
    const TestPicture picture = PictureFor(kDV25_525);
    const auto frame = EncodeDVFrame(kDV25_525, picture, {});
    const Decoded reference = Decode(kDV25_525, k2vuy, frame);
    // Sized before any thread starts and never resized afterwards, because each thread keeps a
    // reference to its own element.
    std::vector<std::vector<uint8_t>> outs(4);
    std::vector<std::thread> threads;
    for (auto& out : outs)
        threads.emplace_back(
            [&]
            {
                // The result of Decompress is not checked in the thread. If it refused, the zeros
                // set here would remain and differ from the reference.
                out.assign(reference.out.size(), 0);
                ChannelDecompressor decoder(kDV25_525, k2vuy);
                decoder.Decompress(frame.data(), frame.size(), out.data(), reference.rowBytes,
                                   ChannelDecompressor::kFullFrame);
            });
    // All threads must have finished before their outputs are read below.
    for (auto& t : threads)
        t.join();
    for (const auto& out : outs)
        EXPECT_EQ(out, reference.out);
}

TEST(DVSegment, InverseTransformsOfAFlatBlock)
{
    for (const bool mode248 : {false, true})
    {
        short block[64] = {};
        // The DC coefficient is eight times the mean, so 400 alone must give 50 in all 64 samples.
        block[0] = 8 * 50; // mean 50
        mode248 ? DVInverseDCT248(block) : DVInverseDCT88(block);
        for (short v : block)
            ASSERT_EQ(v, 50) << (mode248 ? "2-4-8" : "8-8");
    }
    // A 2-4-8 difference coefficient alone makes the two fields differ.
    short block[64] = {};
    // Index 32 starts the lower half, which holds the differences between the fields in this mode.
    // A value of 80 adds 10 to row 0 and takes 10 from row 1, as the rows of the two fields
    // alternate.
    block[32] = 8 * 10;
    DVInverseDCT248(block);
    EXPECT_EQ(block[0], 10);
    EXPECT_EQ(block[8], -10);
}
} // namespace channeldecompressortest
