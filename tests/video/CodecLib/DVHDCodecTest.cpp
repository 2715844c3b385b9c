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
            const auto frame = Encode(f.format, source, p);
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
