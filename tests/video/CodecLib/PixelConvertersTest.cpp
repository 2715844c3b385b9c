// The decoder's stores and the picture converters: exact levels at the edges of the ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CodecLib/PixelConverters.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace pixelconverterstest
{
TEST(PixelConverters, CoefficientsAreThePublishedOnes)
{
    EXPECT_EQ((std::vector<int>{kYToRGB601v, kCrToR601v, kCbToG601v, kCrToG601v, kCbToB601v}),
              (std::vector<int>{19077, 13075, -3208, -6659, 16525}));
    EXPECT_EQ((std::vector<int>{kYToRGB709v, kCrToR709v, kCbToG709v, kCrToG709v, kCbToB709v}),
              (std::vector<int>{19077, 14686, -1746, -4365, 17305}));
    using C601 = Constants<kBT601>;
    using C709 = Constants<kBT709>;
    // The template constants have to agree with the plain ones above, since both sets describe the
    // same two matrices.
    EXPECT_EQ((std::vector<int>{C601::kYToRGBv, C601::kCToRv, C601::kCbToGv, C601::kCrToGv, C601::kCToBv}),
              (std::vector<int>{19077, 13075, -3208, -6659, 16525}));
    EXPECT_EQ((std::vector<int>{C709::kYToRGBv, C709::kCToRv, C709::kCbToGv, C709::kCrToGv, C709::kCToBv}),
              (std::vector<int>{19077, 14686, -1746, -4365, 17305}));
    // Half of 19077, rounded up. It is the same for both matrices, because the luma gain depends
    // on the range of the levels and not on the matrix.
    EXPECT_EQ(C601::kYv210, 9539);
    EXPECT_EQ(C709::kYv210, 9539);
}

namespace
{
// A 4:1:1 macroblock with every luma sample y and chroma cb, cr (levels - 128).
std::vector<short> Macroblock(short y, short cb, short cr)
{
    // Eight blocks of 64 samples: luma in 0 to 3, Cr in 4, Cb in 5. Blocks 6 and 7 stay zero.
    std::vector<short> mb(8 * 64, 0);
    for (int i = 0; i < 4 * 64; ++i)
        mb[size_t(i)] = y;
    for (int i = 0; i < 64; ++i)
    {
        mb[size_t(4 * 64 + i)] = cr;
        mb[size_t(5 * 64 + i)] = cb;
    }
    return mb;
}
} // namespace

TEST(PixelConverters, Store411_2vuyClampsToOneAnd254AndLeavesSecondPairs)
{
    struct Case
    {
        short sample;
        unsigned char expected;
    };
    // The store adds 128 and then limits the result: -128 would be 0 and becomes 1, 127 would be
    // 255 and becomes 254. The values -400 and 300 lie beyond 8 bits and must saturate instead of
    // wrapping.
    for (const Case c : {Case{-128, 1}, Case{127, 254}, Case{0, 128}, Case{-400, 1}, Case{300, 254}})
    {
        SCOPED_TRACE("sample " + std::to_string(c.sample));
        const auto mb = Macroblock(c.sample, c.sample, c.sample);
        // The 0xee fill shows that the zeros expected below were written by the store and were not
        // there before.
        std::vector<unsigned char> out(64 * 8, 0xee);
        Store411_2vuy<1>(mb.data(), out.data(), 64, false);
        for (int row = 0; row < 8; ++row)
            for (int pair = 0; pair < 16; ++pair)
            {
                const unsigned char* q = &out[size_t(row * 64 + 4 * pair)];
                EXPECT_EQ(q[1], c.expected);
                EXPECT_EQ(q[3], c.expected);
                // A 4:1:1 chroma sample spans four pixels, which is two 2vuy pairs. The first pair
                // carries the chroma and the second gets zeros.
                EXPECT_EQ(q[0], pair % 2 ? 0 : c.expected);
                EXPECT_EQ(q[2], pair % 2 ? 0 : c.expected);
            }
    }
}

TEST(PixelConverters, RightEdgeMacroblockStacksItsLowerBlocks)
{
    std::vector<short> mb(8 * 64, 0);
    // Each luma block gets its own level, 0, 10, 20 or 30, so an output byte tells which block it
    // came from.
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 64; ++i)
            mb[size_t(b * 64 + i)] = short(10 * b);
    // With N = 2 each block gives four rows instead of eight, so the lower blocks must start at
    // row 4 and not at row 8.
    for (const int n : {1, 2})
    {
        SCOPED_TRACE("N = " + std::to_string(n));
        const int rows = 8 / n;
        std::vector<unsigned char> out(size_t(32 * 2 * rows), 0);
        if (n == 1)
            Store411_2vuy<1>(mb.data(), out.data(), 32, true);
        else
            Store411_2vuy<2>(mb.data(), out.data(), 32, true);
        for (int row = 0; row < 2 * rows; ++row)
        {
            const int top = row < rows ? 0 : 2;
            // Byte 1 is the luma of the first pixel and byte 31 that of the sixteenth. The upper
            // rows therefore show 128 and 138, the lower ones 148 and 158.
            EXPECT_EQ(out[size_t(row * 32 + 1)], 128 + 10 * top) << "row " << row;
            EXPECT_EQ(out[size_t(row * 32 + 31)], 128 + 10 * (top + 1)) << "row " << row;
        }
    }
}

TEST(PixelConverters, DecoderStoresBlackAndWhiteToBGRA)
{
    struct Case
    {
        short y;
        unsigned char expected;
    };
    for (const Case c : {Case{16 - 128, 0}, Case{235 - 128, 255}})
    {
        SCOPED_TRACE("level " + std::to_string(c.y + 128));
        const auto mb = Macroblock(c.y, 0, 0);
        // The row sizes follow the macroblock widths at four bytes a pixel: 32 pixels for 4:1:1,
        // 16 for the other two. Chroma is neutral, so the different chroma block layouts do not
        // affect the result.
        std::vector<unsigned char> a(size_t(128 * 8)), b(size_t(64 * 8)), h(size_t(64 * 8));
        Convert411_YCbCrtoRGB<1>(mb.data(), a.data(), 128, false);
        Convert422_YCbCrtoRGB<1>(mb.data(), b.data(), 64);
        Convert16x8_YCbCrtoRGB<1>(mb.data(), h.data(), 64, 1);
        for (const auto* out : {&a, &b, &h})
            for (size_t i = 0; i < out->size(); i += 4)
            {
                ASSERT_EQ((*out)[i], c.expected);
                ASSERT_EQ((*out)[i + 1], c.expected);
                ASSERT_EQ((*out)[i + 2], c.expected);
                // The buffers start at zero, so in the black case it is the alpha of 255 that
                // proves each pixel was written.
                ASSERT_EQ((*out)[i + 3], 255);
            }
    }
}

TEST(PixelConverters, PicturesToBGRAAtBlackAndWhite)
{
    struct Case
    {
        ColorSpace space;
        int y10;
        unsigned char expected;
    };
    const Case cases[] = {{kBT601, 64, 0}, {kBT709, 64, 0}, {kBT601, 940, 255}, {kBT709, 940, 255}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("space " + std::to_string(c.space) + ", Y " + std::to_string(c.y10));
        const int width = 48;
        std::vector<unsigned char> v210(size_t(V210RowBytes(width)));
        for (size_t w = 0; w < v210.size() / 4; ++w)
        {
            // Every field: luma or chroma by its place in the pattern.
            const int phase = int(w % 4);
            const unsigned y = unsigned(c.y10), ch = 512;
            // The fields alternate between chroma and luma across word boundaries, so even words
            // hold C Y C and odd words Y C Y.
            const unsigned word = phase == 0   ? ch | y << 10 | ch << 20
                                  : phase == 1 ? y | ch << 10 | y << 20
                                  : phase == 2 ? ch | y << 10 | ch << 20
                                               : y | ch << 10 | y << 20;
            std::memcpy(&v210[w * 4], &word, 4);
        }
        // The fill of 7 matches neither black nor white, so a skipped pixel fails in both cases.
        std::vector<unsigned char> out(size_t(width * 4), 7);
        Convertv210ToBGRA8(c.space, v210.data(), out.data(), width * 4, width, 1, false);
        for (size_t i = 0; i < out.size(); i += 4)
            ASSERT_TRUE(out[i] == c.expected && out[i + 1] == c.expected && out[i + 2] == c.expected &&
                        out[i + 3] == 255)
                << "pixel " << i / 4;

        // The same levels in 8 bits: 64 / 4 = 16 and 940 / 4 = 235.
        const unsigned char y8 = c.y10 == 64 ? 16 : 235;
        std::vector<unsigned char> vuy(size_t(width * 2));
        for (size_t i = 0; i < vuy.size(); i += 2)
        {
            vuy[i] = 128;
            vuy[i + 1] = y8;
        }
        std::fill(out.begin(), out.end(), 7);
        Convert2vuyToBGRA8(c.space, vuy.data(), out.data(), width * 4, width, 1, false);
        for (size_t i = 0; i < out.size(); i += 4)
            ASSERT_TRUE(out[i] == c.expected && out[i + 1] == c.expected && out[i + 2] == c.expected &&
                        out[i + 3] == 255)
                << "pixel " << i / 4;
    }
}

TEST(PixelConverters, RowWidthsAndEveryOtherLine)
{
    // 1280 pixels: 'v210' writes whole groups of 12 (1284 pixels), '2vuy' whole groups of 8 (1280).
    const int width = 1280;
    std::vector<unsigned char> v210(size_t(V210RowBytes(width)), 0), vuy(size_t(width * 2 * 4), 0);
    std::vector<unsigned char> out(size_t((width + 16) * 4), 0);
    Convertv210ToBGRA8(kBT709, v210.data(), out.data(), 0, width, 1, false);
    // 107 groups of 12 make 1284 pixels, so the output row needs room past its nominal width. The
    // source is all zero, so alpha marks how far the writing went.
    EXPECT_EQ(out[1283 * 4 + 3], 255);
    EXPECT_EQ(out[1284 * 4 + 3], 0);
    std::fill(out.begin(), out.end(), 0);
    Convert2vuyToBGRA8(kBT601, vuy.data(), out.data(), 0, width, 1, false);
    EXPECT_EQ(out[1279 * 4 + 3], 255);
    EXPECT_EQ(out[1280 * 4 + 3], 0);

    // Every other line: source lines 0, 2, 4 into rows 0, 1, 2.
    const int w = 8;
    std::vector<unsigned char> src(size_t(w * 2 * 6));
    for (int line = 0; line < 6; ++line)
        for (int i = 0; i < w; ++i)
        {
            src[size_t(line * w * 2 + 2 * i)] = 128;
            // Odd source lines are black and even ones white, so a row taken from the wrong line
            // shows 0 instead of 255.
            src[size_t(line * w * 2 + 2 * i + 1)] = line % 2 ? 16 : 235;
        }
    // One row more than is asked for, to catch a write below the picture.
    std::vector<unsigned char> dst(size_t(w * 4 * 4), 9);
    Convert2vuyToBGRA8(kBT601, src.data(), dst.data(), w * 4, w, 3, true);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(dst[size_t(row * w * 4)], 255) << "row " << row;
    EXPECT_EQ(dst[size_t(3 * w * 4)], 9) << "only height rows are written";
}

TEST(PixelConverters, BadArgumentsWriteNothing)
{
    std::vector<unsigned char> src(256, 100), out(256, 9);
    // One bad argument at a time: a colour space above the valid values, one below them, a height
    // of zero and a width of zero.
    Convert2vuyToBGRA8(ColorSpace(2), src.data(), out.data(), 64, 16, 1, false);
    Convertv210ToBGRA8(ColorSpace(-1), src.data(), out.data(), 64, 16, 1, false);
    Convert2vuyToBGRA8(kBT601, src.data(), out.data(), 64, 16, 0, false);
    Convertv210ToBGRA8(kBT601, src.data(), out.data(), 64, 0, 1, false);
    EXPECT_EQ(out, std::vector<unsigned char>(256, 9));
}

TEST(PixelConverters, IntermediateRowToV210)
{
    std::vector<short> luma(24), chroma(24);
    for (int i = 0; i < 24; ++i)
    {
        // For i = 0 this is 1124, and its low ten bits are 100. Without the mask the extra bit
        // would spill into the neighbouring field.
        luma[size_t(i)] = short(0x400 | (100 + i)); // bits above the 10-bit code are dropped
        chroma[size_t(i)] = short(500 + i);
    }
    unsigned int out[16];
    // Chroma arrives interleaved, Cb at even and Cr at odd indices. 24 pixels need 16 words, as
    // six pixels take four.
    Convert16BitTov210Row(luma.data(), chroma.data(), out, 24);
    auto field = [&](int word, int f) { return int(out[word] >> (10 * f) & 0x3ff); };
    EXPECT_EQ(field(0, 0), 500); // Cb0
    EXPECT_EQ(field(0, 1), 100); // Y0
    EXPECT_EQ(field(0, 2), 501); // Cr0
    EXPECT_EQ(field(1, 0), 101); // Y1
    EXPECT_EQ(field(1, 1), 502); // Cb1
    EXPECT_EQ(field(3, 2), 105); // Y5
    // The last field of the last word is the luma of pixel 23, 100 + 23, which shows that the
    // whole row was converted.
    EXPECT_EQ(field(15, 2), 123);
    for (unsigned w : out)
        EXPECT_EQ(w >> 30, 0u);
}

TEST(PixelConverters, BGRAToHardwareLayoutsAtWhiteAndBlack)
{
    struct Case
    {
        ColorSpace space;
        uint8_t value;
        int y2vuy, c2vuy;
        uint32_t yv210, cv210;
    };
    const Case cases[] = {
        {kBT601, 255, 235, 128, 940, 512},
        {kBT709, 255, 235, 128, 940, 512},
        {kBT601, 0, 16, 128, 64, 512},
        {kBT709, 0, 16, 128, 64, 512},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.space == kBT601 ? "601 " : "709 ") + std::to_string(c.value));
        const int w = 48;
        // All four bytes of a pixel get the same value, so the picture is grey and chroma must
        // come out at its midpoint.
        std::vector<uint8_t> bgra(size_t(w) * 4, c.value);
        std::vector<uint8_t> vuy(size_t(w) * 2);
        ConvertBGRA8to2vuy(c.space, bgra.data(), w * 4, vuy.data(), w, 1);
        for (int x = 0; x < w; ++x)
        {
            EXPECT_EQ(vuy[size_t(2 * x + 1)], c.y2vuy);
            EXPECT_EQ(vuy[size_t(2 * x)], c.c2vuy);
        }
        std::vector<uint8_t> v210(size_t(V210RowBytes(w)));
        ConvertBGRA8tov210(c.space, bgra.data(), w * 4, v210.data(), w, 1);
        for (size_t i = 0; i < v210.size(); i += 4)
        {
            // The word is put together from bytes because 'v210' is little-endian whatever the
            // host's byte order.
            const uint32_t word = uint32_t(v210[i]) | uint32_t(v210[i + 1]) << 8 |
                                  uint32_t(v210[i + 2]) << 16 | uint32_t(v210[i + 3]) << 24;
            const int k = int(i / 4 % 4); // word of its group: C Y C, Y C Y, C Y C, Y C Y
            for (int f = 0; f < 3; ++f)
                EXPECT_EQ(word >> (10 * f) & 1023, (k + f) % 2 ? c.yv210 : c.cv210) << i << "/" << f;
        }
    }
}

// Rows that are not whole units: 1280 pixels (53 1/3 units of 24) and a frame stored bottom-up.
TEST(PixelConverters, BGRAToV210RowsOfAnyWidth)
{
    for (const int w : {1280, 1300, 720, 6})
    {
        SCOPED_TRACE(w);
        const int h = 2;
        std::vector<uint8_t> bgra(size_t(w) * 4 * h); // exactly the frame: reads beyond it are caught
        // Grey values that count pixels modulo 251, so the two rows differ at each of these widths
        // and swapped rows would be noticed.
        for (size_t i = 0; i < bgra.size(); ++i)
            bgra[i] = uint8_t(i / 4 % 251);
        const int rowBytes = V210RowBytes(w);
        // Sixteen guard bytes after the last row catch a write beyond the row size that
        // V210RowBytes promises.
        std::vector<uint8_t> out(size_t(rowBytes) * h + 16, 0xAB);
        // Bottom-up means that the pointer starts at the last source row and the row pitch is
        // negative.
        ConvertBGRA8tov210(kBT709, bgra.data() + size_t(w) * 4 * (h - 1), -w * 4, out.data(), w, h);
        for (size_t i = size_t(rowBytes) * h; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAB);
        std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0);
        ConvertBGRA8tov210Row(kBT709, bgra.data(), row.data(), w);
        // Bottom-up: the second output row is the source's first row.
        EXPECT_EQ(std::memcmp(out.data() + rowBytes, row.data(), size_t((w + 23) / 24 * 64)), 0);
    }
    EXPECT_EQ(V210RowBytes(1280), 3456);
}

TEST(PixelConverters, BGRAThrough2vuyAndBack)
{
    // The triples are in R, G, B order and are stored reversed, as B, G, R, in the pixels below.
    const uint8_t colours[][3] = {{200, 30, 90}, {20, 180, 60}, {90, 90, 220}, {128, 128, 128}};
    for (const ColorSpace space : {kBT601, kBT709})
        for (const auto& c : colours)
        {
            SCOPED_TRACE(std::to_string(space) + ": " + std::to_string(c[0]) + "," + std::to_string(c[1]) +
                         "," + std::to_string(c[2]));
            std::vector<uint8_t> bgra(16 * 4);
            // All 16 pixels are the same, so sharing chroma between neighbours loses nothing and
            // the tolerance of 3 is left for rounding in the two conversions.
            for (int x = 0; x < 16; ++x)
            {
                bgra[size_t(4 * x)] = c[2];
                bgra[size_t(4 * x + 1)] = c[1];
                bgra[size_t(4 * x + 2)] = c[0];
                bgra[size_t(4 * x + 3)] = 255;
            }
            std::vector<uint8_t> vuy(32), back(16 * 4);
            ConvertBGRA8to2vuy(space, bgra.data(), 64, vuy.data(), 16, 1);
            Convert2vuyToBGRA8(space, vuy.data(), back.data(), 64, 16, 1, false);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(back[size_t(k)], bgra[size_t(k)], 3) << k;
        }
}

TEST(PixelConverters, BlockConverterAtWhiteAndBlack)
{
    for (const uint8_t level : {uint8_t(255), uint8_t(0)})
    {
        SCOPED_TRACE(int(level));
        std::vector<uint8_t> bgra(16 * 4 * 8, level);
        for (int half = 0; half < 2; ++half)
        {
            // 999 is no possible result for 8-bit input, so it shows which blocks a call left
            // alone.
            std::vector<int16_t> mb(512, 999);
            Convert16x8_RGBtoYCbCr(bgra.data(), 64, mb.data(), half, nullptr);
            for (int i = 0; i < 64; ++i)
            {
                // Half 0 fills luma blocks 0 and 1 and chroma blocks 4 and 6; half 1 fills 2, 3, 5
                // and 7. White is 235 - 128 = 107 and black 16 - 128 = -112.
                EXPECT_EQ(mb[size_t(128 * half + i)], level ? 107 : -112);
                EXPECT_EQ(mb[size_t(128 * half + 64 + i)], level ? 107 : -112);
                EXPECT_EQ(mb[size_t(64 * (4 + half) + i)], 0);
                EXPECT_EQ(mb[size_t(64 * (6 + half) + i)], 0);
            }
            EXPECT_EQ(mb[size_t(128 * (1 - half))], 999); // the other half untouched
        }
    }
}

// A 'v210' picture whose codes name their pixel: Y = 64 + x + y, Cb = 300 + pair, Cr = 700 - pair.
TEST(PixelConverters, V210FetchAtEveryPhase)
{
    const int w = 48, rowBytes = V210RowBytes(w);
    std::vector<uint8_t> v210(size_t(rowBytes) * 8);
    for (int y = 0; y < 8; ++y)
        for (int g = 0; g < w / 6; ++g)
        {
            auto Y = [&](int k) { return uint32_t(64 + 6 * g + k + y); };
            auto Cb = [&](int j) { return uint32_t(300 + 3 * g + j); };
            auto Cr = [&](int j) { return uint32_t(700 - 3 * g - j); };
            // A group of six pixels takes four words and holds three chroma pairs, which is why
            // the codes advance by 6 in luma and by 3 in chroma per group.
            const uint32_t words[4] = {Cb(0) | Y(0) << 10 | Cr(0) << 20, Y(1) | Cb(1) << 10 | Y(2) << 20,
                                       Cr(1) | Y(3) << 10 | Cb(2) << 20, Y(4) | Cr(2) << 10 | Y(5) << 20};
            std::memcpy(&v210[size_t(y * rowBytes + 16 * g)], words, 16);
        }
    // These even starts reach the three values of x % 3. Phase 1 falls in the second half of a
    // group of six, phases 0 and 2 in the first, so the order of Cb and Cr at the start differs
    // too. The last start reads up to pixel 37, inside the row of 48.
    for (const int x : {0, 2, 4, 6, 16, 22})
    {
        SCOPED_TRACE(x);
        std::vector<int16_t> mb(512, 0);
        // Three pixels take two words, so the pointer moves in steps of 8 bytes and the remainder
        // goes in as the phase. For x = 16 that is byte 40 and phase 1.
        Fetch16x8_v210(&v210[size_t(8 * (x / 3))], x % 3, rowBytes, mb.data(), 1);
        for (int y = 0; y < 8; ++y)
            for (int p = 0; p < 16; ++p)
            {
                // Samples keep ten bits and are centred on 512. The call fills the second half:
                // luma blocks 2 and 3, Cr in block 5 and Cb in block 7. For x = 4 the first luma
                // sample is 68 - 512 = -444.
                ASSERT_EQ(mb[size_t(128 + (p / 8) * 64 + 8 * y + p % 8)], 64 + x + p + y - 512)
                    << y << "/" << p;
                if (p % 2 == 0)
                {
                    ASSERT_EQ(mb[size_t(64 * 7 + 8 * y + p / 2)], 300 + (x + p) / 2 - 512);
                    ASSERT_EQ(mb[size_t(64 * 5 + 8 * y + p / 2)], 700 - (x + p) / 2 - 512);
                }
            }
    }
}

TEST(PixelConverters, ZigZagOrders)
{
    short in[64], out[64];
    // Each input value is its own index, so the output lists the positions in the order they were
    // read.
    for (int i = 0; i < 64; ++i)
        in[i] = short(i);
    ZigZag(in, out);
    const short first88[8] = {0, 1, 8, 16, 9, 2, 3, 10};
    EXPECT_EQ(std::memcmp(out, first88, sizeof first88), 0);
    ZigZag248(in, out);
    // Each place in the upper four rows is followed by the same place four rows lower, 32 further
    // on, which pairs the sum and difference coefficients of the 2-4-8 transform.
    const short first248[16] = {0, 32, 1, 33, 8, 40, 2, 34, 9, 41, 16, 48, 24, 56, 17, 49};
    EXPECT_EQ(std::memcmp(out, first248, sizeof first248), 0);
}
} // namespace pixelconverterstest
