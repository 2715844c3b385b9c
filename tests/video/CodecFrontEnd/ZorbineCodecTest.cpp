// The codec front ends through the real codecs: which format makes which codec, the flag words,
// bottom-up and half-height frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CodecFrontEnd/ZorbineCodec.h"
#include "CodecLib/ChannelCompressor.h"
#include "CodecLib/ChannelDecompressor.h"
#include "lib/VideoConfig.h"
#include "../lib/TestVideoFormat.h"

namespace
{
using videotest::TestFormat;
// Taking a reference to char[5] lets only four characters and their terminating zero through, so a
// code of another length fails to compile.
constexpr unsigned long Code(const char (&s)[5])
{
    return videotest::FourCharCode(s);
}

VideoFormat Format(const char (&code)[5], unsigned long w, unsigned long h, unsigned long bytes)
{
    return VideoFormat(new TestFormat(Code(code), w, h, bytes));
}

// A BGRA picture whose rows differ: row y has grey level 16 + (y * 7) % 200.
std::vector<uint8_t> Rows(int w, int h)
{
    std::vector<uint8_t> p(size_t(w) * 4 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* px = &p[size_t((y * w + x) * 4)];
            // The integer division makes bands of eight equal rows: rows 0 to 7 have level 16,
            // rows 8 to 15 level 23. The remainder keeps the level below 216 before the cast to a
            // byte.
            px[0] = px[1] = px[2] = uint8_t(16 + (y / 8 * 7) % 200);
            px[3] = 255;
        }
    return p;
}
} // namespace

TEST(CodecFrontEnd, FourCharacterCodesToDVFormats)
{
    struct Case
    {
        const char* code;
        unsigned long height;
        int format;
    };
    // A format of -1 means that the code names no DV format. That includes '2vuy' and 'v210',
    // which the front ends still handle by converting pixels, as later tests show.
    const Case cases[] = {{"dvhp", 720, 0},  {"dvh2", 1080, 1}, {"dvh5", 1080, 1}, {"dvh3", 1080, 2},
                          {"dvh6", 1080, 2}, {"dv5n", 480, 3},  {"dv5p", 576, 4},  {"dvc ", 480, 5},
                          {"dvpp", 576, 6},  {"FRL0", 720, 7},  {"FRPr", 720, 7},  {"FR10", 1080, 8},
                          {"FRM0", 1080, 8}, {"dvhq", 720, 9},  {"2vuy", 480, -1}, {"v210", 1080, -1},
                          {"abcd", 480, -1}};
    for (const Case& c : cases)
    {
        // The case holds only a pointer, which cannot bind to the array reference that Code takes,
        // so the characters are copied into a real array.
        const char code[5] = {c.code[0], c.code[1], c.code[2], c.code[3], 0};
        EXPECT_EQ(Zorbine::DVCProFormatOf(Code(code), c.height), c.format) << c.code;
    }
}

// Flags: 0x04 '2vuy' source with the fast search, 0x02 the exhaustive one, 0x01 bottom-up; the
// frames equal those of the compressor used directly.
TEST(CodecFrontEnd, CompressorFlagWords)
{
    const int w = 720, h = 480;
    std::vector<uint8_t> vuy(size_t(w) * 2 * h);
    // Odd bytes are luma and even ones chroma. A line has 1440 bytes, so luma rises by 3 per line
    // (16, 19, 22 and so on), which makes a picture with its lines in the wrong order compress
    // differently.
    for (size_t i = 0; i < vuy.size(); ++i)
        vuy[i] = uint8_t(i % 2 ? 16 + (i / 1440 * 3) % 200 : 128 + int(i % 7));
    struct Case
    {
        const char* name;
        unsigned flags;
        CompressQuality quality;
        bool bottomUp;
    };
    // The flag bits combine: 0x06 is 0x04 with 0x02, and 0x05 is 0x04 with 0x01.
    const Case cases[] = {{"fast", 0x04, kCompressFast, false},
                          {"exhaustive", 0x06, kCompressExhaustive, false},
                          {"bottom-up", 0x05, kCompressFast, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The two buffers start with different bytes, so a part of the frame left unwritten by the
        // front end cannot match by chance.
        std::vector<uint8_t> expected(120000), got(120000, 0xAB);
        ChannelCompressor direct(k2vuy, kDV25_525);
        ASSERT_TRUE(direct.Compress(c.quality, vuy.data(), w * 2, expected.data(), 120000));
        std::vector<uint8_t> source = vuy;
        // Line y is stored at h - 1 - y. The front end has to undo this to produce the same frame
        // as the direct compressor, which saw the lines top-down.
        if (c.bottomUp)
            for (int y = 0; y < h; ++y)
                std::memcpy(&source[size_t((h - 1 - y) * w * 2)], &vuy[size_t(y * w * 2)], size_t(w * 2));
        Zorbine::Compressor front;
        front.SetFormat(Format("dvc ", w, h, 120000), c.flags);
        // The row size stays positive for the bottom-up case too; the flag alone tells the
        // direction.
        ASSERT_TRUE(front.CompressFrame(got.data(), source.data(), w * 2));
        EXPECT_EQ(got, expected);
    }
}

TEST(CodecFrontEnd, CompressorWritesNothingWithoutAFormatOrACodec)
{
    // One destination serves all the refusals below and is compared once after the last, so a
    // write by any of them would show.
    std::vector<uint8_t> src(720 * 4 * 480, 100), dst(120000, 0xAB);
    Zorbine::Compressor front;
    EXPECT_FALSE(front.CompressFrame(dst.data(), src.data(), 720 * 4)); // no format
    front.SetFormat(Format("dvc ", 720, 480, 120000), 0);
    EXPECT_FALSE(front.CompressFrame(nullptr, src.data(), 720 * 4));
    EXPECT_FALSE(front.CompressFrame(dst.data(), nullptr, 720 * 4));
    EXPECT_FALSE(front.CompressFrame(dst.data(), src.data(), 0));
    front.SetFormat(Format("abcd", 720, 480, 120000), 0);
    EXPECT_FALSE(front.CompressFrame(dst.data(), src.data(), 720 * 4));
    front.SetFormat(Format("dvc ", 720, 480, 100000), 0); // a frame size short of the format's
    EXPECT_FALSE(front.CompressFrame(dst.data(), src.data(), 720 * 4));
    EXPECT_EQ(dst, std::vector<uint8_t>(120000, 0xAB));
    // The same object then succeeds with a proper format, which shows that earlier refusals leave
    // no lasting state and that the buffers themselves were usable.
    front.SetFormat(Format("dvc ", 720, 480, 120000), 0);
    EXPECT_TRUE(front.CompressFrame(dst.data(), src.data(), 720 * 4));
}

TEST(CodecFrontEnd, CompressorConvertsToTheHardwareLayouts)
{
    struct Case
    {
        const char* name;
        const char* code;
        int w, h;
        size_t bytes;
        uint8_t check; // the first luma value: byte 1 of '2vuy', bits 10-19 of the first 'v210' word
    };
    // A 'v210' line packs 6 pixels into 16 bytes and is padded to a multiple of 128: 1280 pixels
    // need 214 groups or 3424 bytes, rounded up to 3456.
    const Case cases[] = {{"2vuy", "2vuy", 720, 486, 720 * 2 * 486, 0},
                          {"v210", "v210", 1280, 720, 3456 * 720, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const char code[5] = {c.code[0], c.code[1], c.code[2], c.code[3], 0};
        std::vector<uint8_t> white(size_t(c.w) * 4 * c.h, 255), out(c.bytes, 0);
        Zorbine::Compressor front;
        front.SetFormat(Format(code, c.w, c.h, c.bytes), 0);
        ASSERT_TRUE(front.CompressFrame(out.data(), white.data(), c.w * 4));
        // Full white becomes luma 235 in 8 bits and 940, four times that, in 10 bits.
        if (c.check == 0)
            EXPECT_EQ(out[1], 235);
        else
            EXPECT_EQ((uint32_t(out[1]) >> 2 | uint32_t(out[2] & 0x0F) << 6), 940u);
    }
}

// Decoding: bottom-up puts the first decoded line last; half height fills the whole height with
// doubled lines of the first field.
TEST(CodecFrontEnd, DecompressorBottomUpAndHalfHeight)
{
    const int w = 720, h = 480, rowBytes = w * 4;
    const std::vector<uint8_t> picture = Rows(w, h);
    std::vector<uint8_t> dv(120000);
    ChannelCompressor compressor(kBGRA, kDV25_525);
    ASSERT_TRUE(compressor.Compress(kCompressFast, picture.data(), rowBytes, dv.data(), 120000));
    // The direct decoder's top-down picture is the reference; both decoders read the same frame,
    // so the bottom-up lines can be compared byte for byte.
    std::vector<uint8_t> plain(size_t(rowBytes) * h);
    ChannelDecompressor decoder(kDV25_525, kBGRA);
    ASSERT_TRUE(
        decoder.Decompress(dv.data(), dv.size(), plain.data(), rowBytes, ChannelDecompressor::kFullFrame));

    Zorbine::Decompressor front;
    std::vector<uint8_t> out(plain.size(), 0xAB);
    EXPECT_FALSE(front.DecompressFrame(out.data(), rowBytes, dv.data())); // no format yet
    front.SetFormat(Format("dvc ", w, h, 120000), 0x01);
    ASSERT_TRUE(front.DecompressFrame(out.data(), rowBytes, dv.data()));
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(
            std::memcmp(&out[size_t((h - 1 - y) * rowBytes)], &plain[size_t(y * rowBytes)], size_t(rowBytes)),
            0)
            << y;

    front.SetFormat(Format("dvc ", w, h, 120000), 0x02);
    // Refilled so that lines left from the bottom-up decode cannot pass for new output.
    std::fill(out.begin(), out.end(), 0xAB);
    ASSERT_TRUE(front.DecompressFrame(out.data(), rowBytes, dv.data()));
    for (int y = 0; y < h; y += 2)
    {
        ASSERT_EQ(std::memcmp(&out[size_t(y * rowBytes)], &out[size_t((y + 1) * rowBytes)], size_t(rowBytes)),
                  0)
            << y;
        // Each kept line is a first-field line: close to the full decode's line there.
        const int full = plain[size_t(y * rowBytes + 4 * 100)];
        // The compared byte is the blue value of pixel 100. Neighbouring bands differ by 7 levels,
        // so the margin of 12 spans one band step.
        EXPECT_NEAR(out[size_t(y * rowBytes + 4 * 100)], full, 12) << y;
    }

    // '2vuy' frames through the converter, bottom-up and at half height.
    std::vector<uint8_t> vuy(size_t(w) * 2 * h);
    // Chroma is neutral and luma grows by one per line, so the brightness of an output line tells
    // which source line it came from.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            vuy[size_t(y * 2 * w + x)] = x % 2 ? uint8_t(16 + y % 200) : 128;
    // 0x03 sets both flags: the kept lines are doubled and the picture is turned over.
    front.SetFormat(Format("2vuy", w, h, vuy.size()), 0x03);
    std::fill(out.begin(), out.end(), 0xAB);
    ASSERT_TRUE(front.DecompressFrame(out.data(), rowBytes, vuy.data()));
    EXPECT_EQ(
        std::memcmp(&out[size_t((h - 1) * rowBytes)], &out[size_t((h - 2) * rowBytes)], size_t(rowBytes)), 0);
    EXPECT_LT(out[size_t((h - 1) * rowBytes)], out[size_t((h - 3) * rowBytes)]);
    // The top row is the last one filled in this direction, so a changed first byte shows that the
    // decode reached it.
    EXPECT_NE(out[0], 0xAB);
}
