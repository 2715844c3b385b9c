// The high-definition half of the DV codec: DVCPro HD DIF frames and full-raster records, encoded
// from BGRA, '2vuy' and 'v210' and decoded back; the tables both sides share; the class field, the
// record bounds and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CodecLib/ChannelCompressor.h"
#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/DVCProHDCompressor.h"
#include "CodecLib/DVEncoderTables.h"
#include "CodecLib/DVSegment.h"
#include "CodecLib/DVTables.h"
#include "CodecLib/PixelConverters.h"
#include "DVTestEncoder.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace dvhdcodectest
{
namespace
{
struct Tables
{
    Tables()
    {
        DVBuildSharedTables();
        DVBuildHDEncoderTables();
    }
};
const Tables kTables;

uint8_t Sat8(double v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

// The picture as the three source layouts (Rec. 709 for BGRA).
std::vector<uint8_t> ToBGRA(const TestPicture& p)
{
    std::vector<uint8_t> out(p.y.size() * 4);
    for (size_t i = 0; i < p.y.size(); ++i)
    {
        const double y = 1.164 * (p.y[i] - 16), cb = p.cb[i] - 128.0, cr = p.cr[i] - 128.0;
        out[4 * i] = Sat8(y + 2.112 * cb);
        out[4 * i + 1] = Sat8(y - 0.213 * cb - 0.533 * cr);
        out[4 * i + 2] = Sat8(y + 1.793 * cr);
        out[4 * i + 3] = 255;
    }
    return out;
}

std::vector<uint8_t> To2vuy(const TestPicture& p)
{
    std::vector<uint8_t> out(p.y.size() * 2);
    for (size_t i = 0; i < p.y.size(); i += 2)
    {
        out[2 * i] = p.cb[i];
        out[2 * i + 1] = p.y[i];
        out[2 * i + 2] = p.cr[i];
        out[2 * i + 3] = p.y[i + 1];
    }
    return out;
}

std::vector<uint8_t> ToV210(const TestPicture& p)
{
    const int rowBytes = V210RowBytes(p.width);
    std::vector<uint8_t> out(size_t(rowBytes) * p.height, 0);
    for (int r = 0; r < p.height; ++r)
        for (int g = 0; g < (p.width + 5) / 6; ++g)
        {
            // The last group of a row repeats its last pixel.
            auto at = [&](int k) { return size_t(r) * p.width + size_t(std::min(6 * g + k, p.width - 1)); };
            auto y = [&](int k) { return uint32_t(p.y[at(k)]) << 2; };
            auto cb = [&](int k) { return uint32_t(p.cb[at(2 * k)]) << 2; };
            auto cr = [&](int k) { return uint32_t(p.cr[at(2 * k)]) << 2; };
            const uint32_t w[4] = {cb(0) | y(0) << 10 | cr(0) << 20, y(1) | cb(1) << 10 | y(2) << 20,
                                   cr(1) | y(3) << 10 | cb(2) << 20, y(4) | cr(2) << 10 | y(5) << 20};
            std::memcpy(&out[size_t(r) * rowBytes + 16 * g], w, 16);
        }
    return out;
}

int SourceRowBytes(UncompressedFormat f, int width)
{
    return f == kBGRA ? 4 * width : f == k2vuy ? 2 * width : V210RowBytes(width);
}

std::vector<uint8_t> Source(UncompressedFormat f, const TestPicture& p)
{
    return f == kBGRA ? ToBGRA(p) : f == k2vuy ? To2vuy(p) : ToV210(p);
}

int FrameBytes(DVCProFormat f, int segmentBytes)
{
    const int segments = DVFullRasterSegments(f);
    return segments ? segments * segmentBytes : DVCompressedFrameBytes(f);
}

std::vector<uint8_t> Encode(DVCProFormat f, UncompressedFormat source, const TestPicture& p,
                            CompressQuality quality = kCompressFast, int segmentBytes = 400)
{
    const auto pixels = Source(source, p);
    std::vector<uint8_t> frame(size_t(FrameBytes(f, segmentBytes)), 0xAB);
    ChannelCompressor compressor(source, f);
    EXPECT_TRUE(compressor.Compress(quality, pixels.data(), SourceRowBytes(source, p.width), frame.data(),
                                    int(frame.size())));
    return frame;
}

std::vector<uint8_t> Decode(DVCProFormat f, UncompressedFormat output, const std::vector<uint8_t>& frame,
                            ChannelDecompressor::Mode mode = ChannelDecompressor::kFullFrame)
{
    const int rowBytes = DVOutputRowBytes(f, output);
    std::vector<uint8_t> out(size_t(rowBytes) * kFormatDimenstions[f][1], 0xCD);
    ChannelDecompressor decoder(f, output);
    EXPECT_TRUE(decoder.Decompress(frame.data(), frame.size(), out.data(), rowBytes, mode));
    return out;
}

double Psnr(double sumSquares, size_t n)
{
    const double mse = sumSquares / double(n);
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Luma PSNR of a '2vuy' picture against the source.
double LumaPsnr(const std::vector<uint8_t>& vuy, const TestPicture& p)
{
    double s = 0;
    for (size_t i = 0; i < p.y.size(); ++i)
    {
        const double e = vuy[2 * i + 1] - p.y[i];
        s += e * e;
    }
    return Psnr(s, p.y.size());
}

// PSNR of a BGRA picture against another.
double RgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double s = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int k = 0; k < 3; ++k)
        {
            const double e = double(a[i + size_t(k)]) - b[i + size_t(k)];
            s += e * e;
        }
    return Psnr(s, a.size() / 4 * 3);
}

// Luma PSNR of a 'v210' picture against the source, at 8 bits.
double V210LumaPsnr(const std::vector<uint8_t>& v210, const TestPicture& p)
{
    const int rowBytes = V210RowBytes(p.width);
    double s = 0;
    static constexpr int kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
    for (int r = 0; r < p.height; ++r)
        for (int x = 0; x < p.width; ++x)
        {
            uint32_t w;
            std::memcpy(&w, &v210[size_t(r) * rowBytes + 16 * (x / 6) + 4 * kWord[x % 6]], 4);
            const double e = double(w >> kShift[x % 6] & 1023) / 4.0 - p.y[size_t(r) * p.width + x];
            s += e * e;
        }
    return Psnr(s, p.y.size());
}

struct HDFormat
{
    DVCProFormat format;
    const char* name;
};
const HDFormat kDIFFormats[] = {
    {kDVCPro720p, "dvhp"}, {kDVCPro1080i50, "dvh5"}, {kDVCPro1080i60, "dvh6"}, {kDVCPro720pStride12, "dvhq"}};

TestPicture PictureFor(DVCProFormat f, bool detail = false)
{
    return MakeTestPicture(kFormatDimenstions[f][0], kFormatDimenstions[f][1], detail);
}
} // namespace

TEST(DVCProHDCodec, DIFFormatsRoundTripFromEverySource)
{
    for (const HDFormat& f : kDIFFormats)
    {
        const TestPicture p = PictureFor(f.format);
        for (UncompressedFormat source : {kBGRA, k2vuy, kv210})
        {
            SCOPED_TRACE(std::string(f.name) + " from " + std::to_string(int(source)));
            const auto frame =
                Encode(f.format, source, p, source == k2vuy ? kCompressExhaustive : kCompressFast);
            if (source == kBGRA)
                EXPECT_GT(RgbPsnr(Decode(f.format, kBGRA, frame), ToBGRA(p)), 33.0);
            else if (source == k2vuy)
                EXPECT_GT(LumaPsnr(Decode(f.format, k2vuy, frame), p), 40.0);
            else
                EXPECT_GT(V210LumaPsnr(Decode(f.format, kv210, frame), p), 40.0);
        }
    }
}

TEST(DVCProHDCodec, FullRasterRecordsOfEverySizeRoundTrip)
{
    for (DVCProFormat f : {kDVCPro720FullRaster, kDVCPro1080FullRaster})
        for (int size : kFullRasterSegmentSizes)
        {
            SCOPED_TRACE(std::to_string(int(f)) + " records of " + std::to_string(size));
            const TestPicture p = PictureFor(f);
            const auto frame = Encode(f, k2vuy, p, kCompressFast, size);
            EXPECT_GT(LumaPsnr(Decode(f, k2vuy, frame), p), size >= 568 ? 40.0 : 36.0);
        }
}

namespace
{
// Rows of numbers separated by " / ".
std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        if (word != "/")
            out.push_back(std::stoi(word));
    return out;
}

const char kY1080[] =
    "128 16 17 18 18 19 42 44 / 16 17 18 18 19 38 43 45 / 17 18 19 19 40 41 45 48 / 18 18 19 40 41 "
    "42 46 49 / 18 19 40 41 42 43 48 101 / 19 38 41 42 43 44 98 104 / 42 43 45 46 48 98 109 116 / "
    "44 45 48 49 101 104 116 123";
const char kC1080[] =
    "128 16 17 25 26 26 42 44 / 16 17 25 25 26 38 43 91 / 17 25 26 27 40 41 91 96 / 25 25 27 40 41 "
    "84 93 197 / 26 26 40 41 84 86 191 203 / 26 38 41 84 86 177 197 209 / 42 43 91 93 191 197 "
    "219 232 / 44 91 96 197 203 209 232 246";
const char kY720[] =
    "128 16 17 18 18 19 42 44 / 16 17 18 18 19 38 43 68 / 17 18 19 19 40 41 68 96 / 18 18 19 40 41 "
    "63 92 98 / 18 19 40 41 63 86 96 202 / 19 38 41 63 86 88 196 208 / 42 43 68 92 96 196 218 232 "
    "/ 44 68 96 98 202 208 232 246";
const char kC720[] =
    "128 24 26 36 36 38 84 88 / 24 26 36 36 38 76 86 182 / 26 36 38 38 80 82 182 192 / 36 36 38 80 "
    "82 168 186 394 / 36 38 80 82 168 192 382 406 / 38 76 82 168 172 354 394 418 / 84 86 182 186 "
    "382 394 438 464 / 88 182 192 394 406 418 464 492";

struct WeightCase
{
    const char* name;
    const char* text;
    const int32_t* raw;
    uint64_t k;
    uint64_t expectedK;
    const int16_t* decoder;
    const uint16_t* encoder;
};
} // namespace

TEST(DVCProHDTables, DecoderWeightsStepsAndShifts)
{
    const WeightCase cases[] = {
        {"Y1080", kY1080, kRawHDWeightsY1080, kHDShiftsY1080, 0x5454544443434343ull, kDecompressWeightsY1080,
         kWeightsHDY1080},
        {"C1080", kC1080, kRawHDWeightsC1080, kHDShiftsC1080, 0x5453534242323222ull, kDecompressWeightsC1080,
         kWeightsHDC1080},
        {"Y720", kY720, kRawHDWeightsY720, kHDShiftsY720, 0x5453534342423232ull, kDecompressWeightsY720,
         kWeightsHDY720},
        {"C720", kC720, kRawHDWeightsC720, kHDShiftsC720, 0x4342423131212111ull, kDecompressWeightsC720,
         kWeightsHDC720},
    };
    int largest = 0;
    for (const WeightCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<int> raw = Numbers(c.text);
        ASSERT_EQ(raw.size(), 64u);
        EXPECT_EQ(std::vector<int>(c.raw, c.raw + 64), raw);
        EXPECT_EQ(c.k, c.expectedK);
        EXPECT_EQ(c.decoder[0], 2048);
        for (int i = 1; i < 64; ++i)
        {
            const int n = int(c.expectedK >> (60 - 4 * (i / 4)) & 15);
            EXPECT_EQ(HDShift(c.k, i), n) << "position " << i;
            EXPECT_EQ(c.decoder[i], raw[size_t(i)] << (5 + n)) << "position " << i;
            largest = std::max(largest, int(c.decoder[i]));
            // The encoder's zig-zag weights: 524288 / raw, rounded.
            EXPECT_EQ(c.encoder[i], int(std::floor(524288.0 / raw[size_t(kInverseZigZag[0][i])] + 0.5)))
                << "zig-zag " << i;
        }
        EXPECT_EQ(c.encoder[0], 0);
    }
    EXPECT_EQ(largest, 32256);
    EXPECT_EQ(std::vector<int16_t>(kDecompressWeightsY1080 + 1, kDecompressWeightsY1080 + 8),
              (std::vector<int16_t>{16384, 17408, 18432, 9216, 9728, 21504, 22528}));
    EXPECT_EQ(std::vector<int16_t>(kBaseQSteps, kBaseQSteps + 16),
              (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 18, 20, 22, 24, 28, 52}));
    for (int q = 0; q < 16; ++q)
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_EQ(kQSteps[q][c], kBaseQSteps[q] << c);
            EXPECT_EQ(kQStepsFloat[q][c], float(kBaseQSteps[q] << c) / 32.0f);
        }
}

TEST(DVCProHDTables, EncoderStepsQuantisersAndThresholds)
{
    const int steps[16][3] = {{0, 0, 0},      {1, 1, 0},      {2, 1, 1},      {3, 21856, 16},
                              {4, 1, 2},      {5, 13112, 16}, {6, 10928, 16}, {7, 9364, 16},
                              {8, 1, 3},      {16, 1, 4},     {18, 3642, 16}, {20, 3278, 16},
                              {22, 2980, 16}, {24, 2732, 16}, {28, 2341, 16}, {52, 2521, 17}};
    for (int q = 0; q < 16; ++q)
    {
        SCOPED_TRACE("QNO " + std::to_string(q));
        EXPECT_EQ((std::vector<int>{kHDQSteps[q].step, kHDQSteps[q].multiplier, kHDQSteps[q].shift}),
                  std::vector<int>(steps[q], steps[q] + 3));
        EXPECT_EQ(kHDQSteps[q].step, kBaseQSteps[q]); // the decoder's steps
    }
    EXPECT_EQ(std::vector<int>(kHDQnoTable, kHDQnoTable + 32),
              Numbers("0 1 2 3 4 5 6 7 8 5 6 7 9 10 11 12 13 14 9 10 11 12 13 15 14 9 10 11 12 13 15 14"));
    EXPECT_EQ(std::vector<int>(kHDQNoMinClass, kHDQNoMinClass + 32),
              Numbers("0 0 0 0 0 0 0 0 0 1 1 1 0 0 0 0 0 0 1 1 1 1 1 0 1 2 2 2 2 2 1 2"));
    std::vector<int> byV;
    for (int v = 1; v < 32; ++v)
    {
        byV.push_back(kHDQStepsByVQno[v].step);
        EXPECT_EQ(kHDQStepsByVQno[v].shift, kHDQSteps[kHDQnoTable[v]].shift + kHDQNoMinClass[v]);
        EXPECT_EQ(kHDQStepsByVQno[v].multiplier, kHDQSteps[kHDQnoTable[v]].multiplier);
    }
    EXPECT_EQ(
        byV,
        Numbers("1 2 3 4 5 6 7 8 10 12 14 16 18 20 22 24 28 32 36 40 44 48 52 56 64 72 80 88 96 104 112"));
    EXPECT_EQ(std::vector<int>(kThresholds, kThresholds + 6), (std::vector<int>{0, 32, 80, 224, 576, 1536}));
    EXPECT_EQ(std::vector<int>(kCloseEnoughHD, kCloseEnoughHD + 13),
              (std::vector<int>{999, 999, 575, 525, 500, 400, 240, 240, 240, 240, 240, 240, 200}));
    EXPECT_EQ(kCloseEnoughHD[31], 200);
    EXPECT_EQ(std::vector<int>(std::begin(kFullRasterSegmentSizes), std::end(kFullRasterSegmentSizes)),
              (std::vector<int>{400, 520, 568, 648, 704, 1016}));
}

// The class written for a block is the one the decoder dequantises with: step(v) x 2^d is
// kQSteps[QNO][class], and the class fits its two bits.
TEST(DVCProHDTables, ClassFieldAgreesWithTheDecoder)
{
    for (int v = 1; v < 32; ++v)
        for (int d = 0; d <= 8; ++d)
        {
            SCOPED_TRACE("v " + std::to_string(v) + ", " + std::to_string(d) + " doublings");
            const int kept = HDClassDoublings(v, d);
            const int blockClass = kHDQNoMinClass[v] + kept;
            EXPECT_LE(blockClass, 3);
            EXPECT_EQ(kept, std::min(d, 3 - kHDQNoMinClass[v]));
            EXPECT_EQ(kQSteps[kHDQnoTable[v]][blockClass], kHDQStepsByVQno[v].step << kept);
        }
    // The coder's class of a block by its value (largest magnitude >> 8): the decoder's step for it
    // is the coder's, at least the block value + 1 unless the class field is exhausted.
    for (int v = 1; v < 32; ++v)
        for (int value = 0; value <= 16; ++value)
        {
            SCOPED_TRACE("v " + std::to_string(v) + ", block value " + std::to_string(value));
            int doublings = -1;
            const int blockClass = DVCProHDCompressor::BlockClass(v, value, &doublings);
            ASSERT_GE(blockClass, 0);
            ASSERT_LE(blockClass, 3);
            const int step = kHDQStepsByVQno[v].step << doublings;
            EXPECT_EQ(kQSteps[kHDQnoTable[v]][blockClass], step);
            EXPECT_TRUE(value < step || blockClass == 3);
            EXPECT_TRUE(doublings == 0 || value >= step / 2);
        }
    // Largest magnitude 600 (block value 2) at v = 1: step 1 doubles twice, to 4.
    EXPECT_EQ(DVCProHDCompressor::Doublings(1, 600 >> 8), 2);
    EXPECT_EQ(DVCProHDCompressor::Doublings(9, 0), 0);
    EXPECT_EQ(DVCProHDCompressor::Doublings(9, 10), 1);
}

TEST(DVCProHDCompressor, DeadZoneThreshold)
{
    struct Case
    {
        const char* name;
        int counts[6];
        int j;
        int g;
        int kept;
    };
    const Case cases[] = {
        // A flat source: every magnitude is 0, so all counts are 2,560 and g = J x 32 / 2,560.
        {"flat", {0, 2560, 2560, 2560, 2560, 2560}, 2115, 26, 1},
        {"J beyond every count", {0, 100, 200, 300, 400, 500}, 2115, 100, 6},
        {"J at the last count", {0, 100, 200, 300, 400, 2115}, 2115, 100, 6},
        {"between c3 and c4", {0, 1000, 1500, 2000, 2200, 2400}, 2115, 224 + 115 * 352 / 200, 24},
        {"between c4 and c5", {0, 1000, 1500, 1800, 2000, 2400}, 2115, 576 + 115 * 960 / 400, 52},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DVCProHDCompressor::DeadZoneThreshold(c.counts, c.j), c.g);
        EXPECT_EQ(DVCProHDCompressor::KeptMagnitude(c.g), c.kept);
    }
    // Rounding of the kept magnitude: down to multiples of 2, 4 and 8 from 144, 400 and 912.
    const int kept[][2] = {{15, 1},   {16, 1},   {143, 8},  {144, 8},  {160, 10},  {399, 24},
                           {400, 24}, {464, 28}, {911, 56}, {912, 56}, {1040, 64}, {1150, 64}};
    for (const auto& k : kept)
        EXPECT_EQ(DVCProHDCompressor::KeptMagnitude(k[0]), k[1]) << "g " << k[0];
}

namespace
{
// Bits of a full-raster record's code stream up to its 40th end of block, or -1 when the record
// ends first (read as the decoder reads it).
int CodedBits(const std::vector<uint8_t>& frame, size_t start, int size)
{
    const int bits = (size - 80) / 2 * 16;
    const uint8_t* words = frame.data() + start + 80;
    auto word = [&](int w)
    { return w < bits / 16 ? uint32_t(words[2 * w]) | uint32_t(words[2 * w + 1]) << 8 : 0u; };
    // The 16 bits from position on, zeros past the record's last bit.
    auto peek = [&](int position)
    {
        if (position >= bits)
            return 0u;
        const int w = position >> 4;
        const uint32_t both = word(w) << 16 | word(w + 1);
        uint32_t next = both >> (16 - (position & 15)) & 0xffff;
        if (position + 16 > bits)
            next &= ~((1u << (position + 16 - bits)) - 1) & 0xffff;
        return next;
    };
    int position = 0;
    for (int block = 0; block < 40; ++block)
        for (;;)
        {
            const uint32_t next = peek(position);
            const int length = int(gHuffTable[next] & 0xff);
            if (length == 0 || position + length > bits)
                return -1;
            position += length;
            if ((gHuffTable[next] >> 8 & 0xff) == uint32_t(kDVEndOfBlockRun))
                break;
        }
    return position;
}

TestPicture Noise(int width, int height, unsigned seed)
{
    TestPicture p;
    p.width = width;
    p.height = height;
    std::mt19937 random(seed);
    for (auto* plane : {&p.y, &p.cb, &p.cr})
    {
        plane->resize(size_t(width) * height);
        for (auto& v : *plane)
            v = uint8_t(16 + random() % 220);
    }
    return p;
}
} // namespace

// Records stop at their end: every record of a noisy picture closes its 40 blocks within its size
// and is zero after its last code word; nothing beyond the frame is touched.
TEST(DVCProHDCodec, FullRasterRecordsNeverExceedTheirSize)
{
    for (DVCProFormat f : {kDVCPro720FullRaster, kDVCPro1080FullRaster})
    {
        const TestPicture p = Noise(kFormatDimenstions[f][0], kFormatDimenstions[f][1], 7 + unsigned(f));
        const auto source = To2vuy(p);
        for (int size : kFullRasterSegmentSizes)
            for (CompressQuality quality : {kCompressFast, kCompressExhaustive})
            {
                SCOPED_TRACE(std::to_string(int(f)) + " records of " + std::to_string(size) +
                             (quality == kCompressFast ? " fast" : " exhaustive"));
                const int frameBytes = DVFullRasterSegments(f) * size;
                std::vector<uint8_t> frame(size_t(frameBytes) + 64, 0xAB);
                ChannelCompressor compressor(k2vuy, f);
                ASSERT_TRUE(
                    compressor.Compress(quality, source.data(), 2 * p.width, frame.data(), frameBytes));
                EXPECT_EQ(std::vector<uint8_t>(frame.end() - 64, frame.end()),
                          std::vector<uint8_t>(64, 0xAB));
                for (int r = 0; r < DVFullRasterSegments(f); ++r)
                {
                    const size_t start = size_t(r) * size_t(size);
                    const int bits = CodedBits(frame, start, size);
                    ASSERT_GE(bits, 0) << "record " << r;
                    for (size_t i = start + 80 + size_t((bits + 15) / 16 * 2); i < start + size_t(size); ++i)
                        ASSERT_EQ(frame[i], 0) << "record " << r << " byte " << i - start;
                }
                frame.resize(size_t(frameBytes));
                EXPECT_GT(LumaPsnr(Decode(f, k2vuy, frame), p), 12.0);
            }
    }
}

TEST(DVCProHDCodec, RefusesRecordSizesAndSourcesItDoesNotCode)
{
    const std::vector<uint8_t> grey(size_t(1920) * 4 * 1080, 128);
    struct Case
    {
        const char* name;
        DVCProFormat format;
        UncompressedFormat source;
        int frameBytes;
    };
    const Case cases[] = {
        {"no record at all", kDVCPro720FullRaster, k2vuy, 0},
        {"records of 79 bytes", kDVCPro720FullRaster, k2vuy, 720 * 79},
        {"records of 80 bytes", kDVCPro1080FullRaster, k2vuy, 1620 * 80},
        {"records of 399 bytes", kDVCPro720FullRaster, k2vuy, 720 * 399},
        {"records of 401 bytes", kDVCPro1080FullRaster, k2vuy, 1620 * 401},
        {"records of 1,100 bytes", kDVCPro720FullRaster, k2vuy, 720 * 1100},
        {"records of 4,000 bytes", kDVCPro720FullRaster, k2vuy, 720 * 4000},
        {"half-size source", kDVCPro1080i60, UncompressedFormat(3), 480000},
        {"quarter-size source", kDVCPro720FullRaster, UncompressedFormat(4), 720 * 400},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame(size_t(c.frameBytes) + 16, 0xAB);
        ChannelCompressor compressor(c.source, c.format);
        EXPECT_FALSE(compressor.Compress(kCompressFast, grey.data(), 1920 * 2, frame.data(), c.frameBytes));
        EXPECT_EQ(frame, std::vector<uint8_t>(frame.size(), 0xAB));
    }
}

// A uniform picture: every block is flat (range 0), its AC part is the end of block alone, its DC
// the 10-bit level x 4; the record's tail is zero. 'FRPr' at 720 lines: 720 records of 400 bytes.
TEST(DVCProHDCodec, UniformFullRasterRecordLayout)
{
    TestPicture p = PictureFor(kDVCPro720FullRaster);
    std::fill(p.y.begin(), p.y.end(), uint8_t(100));
    std::fill(p.cb.begin(), p.cb.end(), uint8_t(128));
    std::fill(p.cr.begin(), p.cr.end(), uint8_t(140));
    const auto frame = Encode(kDVCPro720FullRaster, k2vuy, p, kCompressFast, 400);
    ASSERT_EQ(frame.size(), 288000u);
    for (int r = 0; r < 720; ++r)
    {
        SCOPED_TRACE("record " + std::to_string(r));
        const uint8_t* record = frame.data() + 400 * r;
        for (int m = 0; m < 5; ++m)
        {
            EXPECT_EQ(record[m] & 0xE0, 0); // bits 7-5 zero
            EXPECT_EQ(record[5 + m], 0xFF); // every block flat
            for (int k = 0; k < 8; ++k)
            {
                const int n = 8 * m + k;
                const int expected = k < 4 ? (100 - 128) * 4 * 4 : k < 6 ? (140 - 128) * 16 : 0;
                const int dc =
                    int(int8_t(record[40 + n])) * 16 + (record[20 + 4 * m + k / 2] >> (k % 2 ? 0 : 4) & 15);
                EXPECT_EQ(dc, expected) << "block " << n;
            }
        }
        // 40 ends of block (0110) and zeros.
        for (int i = 80; i < 100; ++i)
            ASSERT_EQ(record[i], 0x66) << "byte " << i;
        for (int i = 100; i < 400; ++i)
            ASSERT_EQ(record[i], 0) << "byte " << i;
    }
    const auto out = Decode(kDVCPro720FullRaster, k2vuy, frame);
    for (size_t i = 0; i < out.size(); i += 4)
        ASSERT_EQ((std::vector<int>{out[i], out[i + 1], out[i + 2], out[i + 3]}),
                  (std::vector<int>{128, 100, 140, 100}))
            << "byte " << i;
}

namespace
{
// Luma lines 0-15 of a macroblock column of a 1280-wide '2vuy' picture.
constexpr size_t kRowBytes = 1920 * 2;
void PutLines(std::vector<uint8_t>& vuy, int mbX, int firstLine, const std::vector<int>& lines)
{
    for (size_t l = 0; l < lines.size(); ++l)
        for (int x = 16 * mbX; x < 16 * mbX + 16; ++x)
            vuy[(size_t(firstLine) + l) * kRowBytes + size_t(2 * x + 1)] = uint8_t(lines[l]);
}
} // namespace

// Field mode when 5 A > 7 B (A: lines against their neighbours, B: against the lines two away);
// never in the 8-line bottom row, never on progressive formats.
TEST(DVCProHDCompressor, FieldOrFrameMacroblocks)
{
    std::vector<uint8_t> vuy(kRowBytes * 1080, 128);
    std::vector<int> alternating, between,
        equal = Numbers("100 103 105 108 108 113 101 117 109 109 122 112 108 117 116 144");
    for (int k = 0; k < 16; ++k)
        alternating.push_back(k % 2 ? 200 : 60);
    between =
        Numbers("100 102 100 106 108 114 116 126 132 142 148 162 172 186 196 214"); // A 36, B 24 a column
    PutLines(vuy, 1, 0, between);
    PutLines(vuy, 2, 0, equal); // A 91, B 65 a column: 5 A = 7 B
    PutLines(vuy, 3, 0, alternating);
    for (int x = 0; x < 8; ++x)
        PutLines(vuy, x, 1072, std::vector<int>(alternating.begin(), alternating.begin() + 8));
    const MacroBlockPos positions[5] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {2, 67}};
    const MacroBlockPos positions720[5] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    struct Case
    {
        DVCProFormat format;
        int segmentBytes;
        bool expected[5];
    };
    const Case cases[] = {
        {kDVCPro1080i60, 400, {false, true, false, true, false}},
        {kDVCPro1080FullRaster, 648, {false, true, false, true, false}},
        {kDVCPro720p, 400, {false, false, false, false, false}},
        {kDVCPro720FullRaster, 568, {false, false, false, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("format " + std::to_string(int(c.format)));
        DVCProHDCompressor compressor(k2vuy, c.format, kCompressFast, c.segmentBytes);
        ASSERT_TRUE(compressor.IsReady());
        compressor.SetSourceBuffer(vuy.data(), int(kRowBytes));
        compressor.PrepareSegment(c.format == kDVCPro720p || c.format == kDVCPro720FullRaster ? positions720
                                                                                              : positions);
        for (int m = 0; m < 5; ++m)
            EXPECT_EQ(compressor.FieldMode(m), c.expected[m]) << "macroblock " << m;
    }
}

// A static 1080i 60 Hz picture from '2vuy' (its lines step by one level every eight lines) codes
// every macroblock in frame mode: header bit 2 is clear in block 0 and set in blocks 1-7 of every
// video block.
TEST(DVCProHDCodec, StaticPictureCodesFrameMacroblocks)
{
    TestPicture p = PictureFor(kDVCPro1080i60);
    for (int r = 0; r < p.height; ++r)
        for (int x = 0; x < p.width; ++x)
        {
            const double u = double(x) / p.width;
            p.y[size_t(r) * p.width + x] = uint8_t(std::lround(20 + 80 * u + 10 * std::sin(40 * u))) + r / 8;
        }
    const auto frame = Encode(kDVCPro1080i60, k2vuy, p);
    static constexpr int kAreas[8] = {4, 14, 24, 34, 44, 54, 64, 72};
    int videoBlocks = 0;
    for (size_t b = 0; b < frame.size(); b += 80)
    {
        if (frame[b] >> 5 != 4)
            continue;
        ++videoBlocks;
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(frame[b + size_t(kAreas[k]) + 1] >> 6 & 1, k == 0 ? 0 : 1)
                << "block " << b / 80 << " area " << k;
    }
    EXPECT_EQ(videoBlocks, 4 * 10 * 135);
}

namespace
{
// Hard edges and full-range levels: black and white squares, saturated colour bars and fine lines.
TestPicture HardPicture(DVCProFormat f)
{
    TestPicture p = PictureFor(f);
    for (int r = 0; r < p.height; ++r)
        for (int x = 0; x < p.width; ++x)
        {
            const size_t i = size_t(r) * p.width + x;
            const bool square = ((x / 8) + (r / 8)) % 2;
            if (x < p.width / 3)
                p.y[i] = square ? 235 : 16;
            else if (x < 2 * p.width / 3)
            {
                p.y[i] = uint8_t(x / 40 % 2 ? 210 : 41);
                p.cb[i] = uint8_t(x / 40 % 2 ? 16 : 240);
                p.cr[i] = uint8_t(x / 80 % 2 ? 240 : 16);
            }
            else
                p.y[i] = r % 2 ? 200 : 50;
        }
    return p;
}
} // namespace

// Blocks with large coefficients need the step doublings and the class field that carries them;
// the decoded output keeps to its legal codes.
TEST(DVCProHDCodec, HardEdgesRoundTripWithinLegalCodes)
{
    for (const HDFormat& f : kDIFFormats)
    {
        SCOPED_TRACE(f.name);
        const TestPicture p = HardPicture(f.format);
        const auto frame = Encode(f.format, k2vuy, p);
        const auto vuy = Decode(f.format, k2vuy, frame);
        EXPECT_GT(LumaPsnr(vuy, p), 24.0);
        EXPECT_EQ(std::count(vuy.begin(), vuy.end(), 0) + std::count(vuy.begin(), vuy.end(), 255), 0);
        const auto v210 = Decode(f.format, kv210, frame);
        const int rowBytes = V210RowBytes(p.width);
        for (int r = 0; r < p.height; ++r)
            for (int w = 0; w < p.width / 6 * 4; ++w)
            {
                uint32_t word;
                std::memcpy(&word, &v210[size_t(r) * rowBytes + 4 * size_t(w)], 4);
                for (int k = 0; k < 3; ++k)
                {
                    const unsigned code = word >> (10 * k) & 1023;
                    ASSERT_TRUE(code >= 4 && code <= 1019)
                        << "line " << r << " word " << w << " code " << code;
                }
            }
    }
    for (DVCProFormat f : {kDVCPro720FullRaster, kDVCPro1080FullRaster})
    {
        SCOPED_TRACE("full raster " + std::to_string(int(f)));
        const TestPicture p = HardPicture(f);
        const auto frame = Encode(f, kv210, p, kCompressExhaustive, 1016);
        EXPECT_GT(V210LumaPsnr(Decode(f, kv210, frame), p), 24.0);
        EXPECT_GT(LumaPsnr(Decode(f, k2vuy, frame), p), 24.0);
    }
}

// Interlaced motion (the two fields differ) is coded in field macroblocks and decodes back.
TEST(DVCProHDCodec, InterlacedMotionRoundTrips)
{
    for (DVCProFormat f : {kDVCPro1080i50, kDVCPro1080i60, kDVCPro1080FullRaster})
    {
        SCOPED_TRACE("format " + std::to_string(int(f)));
        TestPicture p = PictureFor(f);
        for (int r = 1; r < p.height; r += 2)
            for (int x = 0; x < p.width; ++x)
                p.y[size_t(r) * p.width + x] =
                    uint8_t(std::min(235, p.y[size_t(r) * p.width + (x + 24) % p.width] + 20));
        const auto frame = Encode(f, k2vuy, p, kCompressFast, 1016);
        EXPECT_GT(LumaPsnr(Decode(f, k2vuy, frame), p), 30.0);
    }
}

// Half height: the first field's lines, every macroblock row half as high, the rest untouched.
TEST(DVCProHDCodec, HalfHeightStoresTheFirstField)
{
    for (DVCProFormat f :
         {kDVCPro720p, kDVCPro1080i50, kDVCPro1080i60, kDVCPro720FullRaster, kDVCPro1080FullRaster})
    {
        const TestPicture p = PictureFor(f, true);
        const auto frame = Encode(f, k2vuy, p, kCompressFast, 648);
        for (UncompressedFormat output : {kBGRA, k2vuy, kv210})
        {
            SCOPED_TRACE("format " + std::to_string(int(f)) + " output " + std::to_string(int(output)));
            const auto full = Decode(f, output, frame);
            const auto half = Decode(f, output, frame, ChannelDecompressor::kHalfHeight);
            const size_t rowBytes = size_t(DVOutputRowBytes(f, output));
            const int lines = p.height / 2;
            for (int r = 0; r < lines; ++r)
                ASSERT_TRUE(std::equal(half.begin() + long(r * rowBytes),
                                       half.begin() + long((r + 1) * rowBytes),
                                       full.begin() + long(2 * r * rowBytes)))
                    << "line " << r;
            EXPECT_TRUE(std::all_of(half.begin() + long(lines * rowBytes), half.end(),
                                    [](uint8_t b) { return b == 0xCD; }));
        }
    }
}

// Damaged and random segments decode without reading or writing outside their bytes; records
// shorter than their head and DIF segments shorter than 400 bytes are refused and store nothing.
TEST(DVCProHDCodec, FuzzedSegmentsAreRefusedOrDecodedSafely)
{
    std::mt19937 random(20261216);
    for (DVCProFormat f : {kDVCPro720p, kDVCPro1080i50, kDVCPro720FullRaster, kDVCPro1080FullRaster})
        for (UncompressedFormat output : {kBGRA, k2vuy, kv210})
        {
            SCOPED_TRACE("format " + std::to_string(int(f)) + " output " + std::to_string(int(output)));
            const int width = kFormatDimenstions[f][0], height = kFormatDimenstions[f][1];
            // The segment store addresses the full picture; in the intermediate a row is 2 x width.
            const int rowBytes = output == kv210 ? 2 * width : DVOutputRowBytes(f, output);
            const size_t pictureBytes = size_t(rowBytes) * height * (output == kv210 ? 2 : 1);
            std::vector<unsigned char> picture(pictureBytes, 0xCD);
            const bool fullRaster = f == kDVCPro720FullRaster || f == kDVCPro1080FullRaster;
            for (int round = 0; round < 60; ++round)
            {
                const int bytes = int(random() % 1200);
                std::vector<unsigned char> segment(static_cast<size_t>(bytes), 0);
                for (auto& b : segment)
                    b = (unsigned char)(round % 4 == 0 ? 0xFF : random());
                MacroBlockPos positions[5];
                for (auto& pos : positions)
                    pos = {int16_t(random() % unsigned(width / 16)),
                           int16_t(random() % unsigned(height / 16))};
                // Only a refused segment's picture is compared, so only then is it kept.
                const bool refused = bytes < (fullRaster ? 80 : 400);
                const std::vector<unsigned char> before = refused ? picture : std::vector<unsigned char>();
                DecompressSegmentHD(segment.data(), positions, f, output, picture.data(), rowBytes, round % 2,
                                    bytes);
                if (refused)
                    ASSERT_EQ(picture, before) << bytes << " bytes";
            }
        }
    // The coefficient decoder alone, both element types.
    alignas(64) short blocks[40][64];
    alignas(64) float floats[40][64];
    uint32_t info[40];
    for (int bytes = 0; bytes < 80; ++bytes)
    {
        std::vector<unsigned char> segment(size_t(bytes), 0x66);
        EXPECT_FALSE(DecodeSegment_FullRaster<short>(segment.data(), bytes, blocks, info)) << bytes;
        EXPECT_FALSE(DecodeSegment_FullRaster<float>(segment.data(), bytes, floats, info)) << bytes;
    }
    // Whole frames: random bytes, flipped bits and all ones.
    for (DVCProFormat f : {kDVCPro720pStride12, kDVCPro1080FullRaster})
    {
        const TestPicture p = PictureFor(f, true);
        const auto good = Encode(f, k2vuy, p, kCompressFast, 520);
        for (int round = 0; round < 6; ++round)
        {
            SCOPED_TRACE("format " + std::to_string(int(f)) + " round " + std::to_string(round));
            std::vector<uint8_t> damaged = good;
            if (round % 3 == 0)
                for (auto& b : damaged)
                    b = uint8_t(random());
            else if (round % 3 == 1)
                for (int i = 0; i < 5000; ++i)
                    damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            else
                std::fill(damaged.begin(), damaged.end(), uint8_t(0xFF));
            Decode(f, k2vuy, damaged);
        }
        // Records below their 80-byte head: the frame is refused.
        std::vector<uint8_t> tiny(size_t(f == kDVCPro1080FullRaster ? 1620 : 720) * 79, 0x66),
            out(size_t(1920) * 2 * 1080, 0xCD);
        ChannelDecompressor decoder(kDVCPro1080FullRaster, k2vuy);
        EXPECT_FALSE(decoder.Decompress(tiny.data(), tiny.size(), out.data(), 1920 * 2,
                                        ChannelDecompressor::kFullFrame));
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xCD));
    }
}

// The full-raster record as the decoder reads it: quantisation number and field flag (bytes 0-4),
// the coarse bits (5-9), the classes (10-19), the DC nibbles (20-39) and high bytes (40-79), then the
// codes in little-endian 16-bit words from byte 80.
TEST(DVCProHDCodec, FullRasterRecordFields)
{
    std::vector<unsigned char> record(120, 0);
    record[0] = 0x1A;  // macroblock 0: field mode, QNO 10
    record[1] = 0x03;  // macroblock 1: frame mode, QNO 3
    record[5] = 0x80;  // block 0 coarse
    record[10] = 0xE4; // classes of blocks 0-3: 3, 2, 1, 0
    record[12] = 0x40; // block 8 (macroblock 1, block 0): class 1
    record[20] = 0x5A; // DC low nibbles of blocks 0 (5) and 1 (10)
    record[40] = 0xF0; // DC high byte of block 0: -16
    record[41] = 0x02; // block 1: 2
    // Block 0: amplitude 1 at zig-zag 1, negative (001), end of block (0110); blocks 1-39: end of
    // block. As a stream: 0010110 0110 0110 ...
    std::string bits = "0010110";
    for (int b = 1; b < 40; ++b)
        bits += "0110";
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
        {
            const size_t word = i / 16, bit = 15 - i % 16;
            record[80 + 2 * word + (bit >= 8 ? 1 : 0)] |= (unsigned char)(1u << (bit % 8));
        }
    alignas(64) short blocks[40][64];
    alignas(64) float floats[40][64];
    uint32_t info[40], floatInfo[40];
    ASSERT_TRUE(DecodeSegment_FullRaster<short>(record.data(), int(record.size()), blocks, info));
    ASSERT_TRUE(DecodeSegment_FullRaster<float>(record.data(), int(record.size()), floats, floatInfo));
    EXPECT_EQ(std::vector<uint32_t>(info, info + 40), std::vector<uint32_t>(floatInfo, floatInfo + 40));
    EXPECT_EQ(info[0], 10u << 16 | 1u << 6 | 3u << 4);
    EXPECT_EQ(info[3], 10u << 16 | 1u << 6);
    EXPECT_EQ(info[8], 3u << 16 | 1u << 4);
    EXPECT_EQ(blocks[0][kInverseZigZag[0][1]], -1);
    EXPECT_EQ(floats[0][kInverseZigZag[0][1]], -64.0f);
    for (int n = 0; n < 40; ++n)
        for (int p = 0; p < 64; ++p)
            if (n || p != kInverseZigZag[0][1])
                ASSERT_EQ(blocks[n][p], 0) << n << " " << p;

    // Stored through the integer path: block 0's DC is -16 x 16 + 5 = -251, block 1's 2 x 16 + 10 =
    // 42; the inverse DCT takes DC >> 1, eight times the block's mean.
    std::vector<unsigned char> picture(size_t(1280) * 2 * 720, 0xCD);
    record[80] = record[81] = 0; // drop the AC so that the blocks are flat
    for (size_t i = 0; i < 10; ++i)
        record[80 + 2 * i] = record[81 + 2 * i] = 0x66;
    MacroBlockPos positions[5] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    DecompressSegmentHD(record.data(), positions, kDVCPro720FullRaster, k2vuy, picture.data(), 2560, false,
                        100);
    // Macroblock 0 is a field macroblock: its upper-left block pair interleaves blocks 0 and 2.
    EXPECT_EQ(picture[1], 112);         // -251 >> 1 = -126 at the DC: a mean of -15.75
    EXPECT_EQ(picture[2560 + 1], 128);  // line 1 of the field macroblock: block 2, DC 0
    EXPECT_EQ(picture[2 * 8 + 1], 131); // 42 >> 1 = 21: a mean of 2.625
}

// The flat-block bit: set when a block's samples span less than 10 (10-bit units).
TEST(DVCProHDCompressor, FlatBlockThreshold)
{
    const int rowBytes = V210RowBytes(1280);
    std::vector<uint8_t> v210(size_t(rowBytes) * 720);
    for (int r = 0; r < 720; ++r)
        for (int g = 0; g < rowBytes / 16; ++g)
        {
            const uint32_t y = 400, c = 512;
            const uint32_t w[4] = {c | y << 10 | c << 20, y | c << 10 | y << 20, c | y << 10 | c << 20,
                                   y | c << 10 | y << 20};
            std::memcpy(&v210[size_t(r) * rowBytes + 16 * size_t(g)], w, 16);
        }
    auto setY = [&](int x, int line, uint32_t y)
    {
        static constexpr int kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
        uint32_t w;
        uint8_t* at = &v210[size_t(line) * rowBytes + 16 * size_t(x / 6) + 4 * size_t(kWord[x % 6])];
        std::memcpy(&w, at, 4);
        w = (w & ~(1023u << kShift[x % 6])) | y << kShift[x % 6];
        std::memcpy(at, &w, 4);
    };
    setY(3, 2, 409);   // macroblock 0, block 0: range 9, flat
    setY(16, 5, 410);  // macroblock 1, block 0: range 10, not flat
    setY(40, 12, 390); // macroblock 2, block 3: range 10, not flat
    DVCProHDCompressor compressor(kv210, kDVCPro720FullRaster, kCompressFast, 568);
    ASSERT_TRUE(compressor.IsReady());
    compressor.SetSourceBuffer(v210.data(), rowBytes);
    std::vector<uint8_t> record(568 + 16, 0xAB);
    const MacroBlockPos positions[5] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    compressor.CompressSegment_FullRaster(record.data(), positions);
    EXPECT_EQ((std::vector<int>{record[5], record[6], record[7], record[8], record[9]}),
              (std::vector<int>{0xFF, 0x7F, 0xEF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 568, record.end()), std::vector<uint8_t>(16, 0xAB));
}

// 720p channels are placed by the FSC/FSP bits of their blocks, not by where they stand in the
// frame: with the two channels swapped the picture is the same.
TEST(DVCProHDCodec, ChannelsOf720pArePlacedByTheirIdBits)
{
    for (DVCProFormat f : {kDVCPro720p, kDVCPro720pStride12})
    {
        SCOPED_TRACE(int(f));
        const TestPicture p = PictureFor(f);
        const auto frame = Encode(f, k2vuy, p);
        std::vector<uint8_t> swapped(frame.size());
        const size_t half = frame.size() / 2;
        std::copy(frame.begin() + long(half), frame.end(), swapped.begin());
        std::copy(frame.begin(), frame.begin() + long(half), swapped.begin() + long(half));
        EXPECT_EQ(Decode(f, k2vuy, swapped), Decode(f, k2vuy, frame));
    }
}
} // namespace dvhdcodectest
