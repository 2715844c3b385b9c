// The line scalers: which ratio each pair of sizes gets, every output byte of every ratio against its
// tap formula (edge groups included), the vector routines against the scalar ones, and the frame
// walks of the one- and two-dimensional scalers. Source lines are allocated at their exact length,
// so a read past the line fails under the address sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/ImageScaler.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace imagescalertest
{
namespace
{
using Bytes = std::vector<unsigned char>;
using Formula = std::function<void(const unsigned char* s, unsigned char* d)>;
using ScalarLine = void (*)(unsigned char*, const unsigned char*, int32_t);

// Truncates: Mean(3, 4) is 3. The frame tests below expect averages between lines to round up
// instead, so this helper must not be used for those.
int Mean(int a, int b)
{
    return (a + b) >> 1;
}
// (3·heavy + light) >> 2
int Blend(int heavy, int light)
{
    // The sum stays within 3 * 255 + 255 = 1020, so the result fits a byte. The fraction is
    // dropped: Blend(200, 128) is 728 >> 2 = 182.
    return (3 * heavy + light) >> 2;
}

// Bytes from a linear congruential generator: cheap enough for whole frames in an unoptimised build.
Bytes Random(size_t n, unsigned seed)
{
    Bytes b(n);
    // The seed alone fixes the sequence, so a failing case can be repeated. The added 1 keeps seed
    // 0 from starting at state 0.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    unsigned char* p = b.data();
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The top byte is taken because the low bits of a generator modulo 2^64 repeat after very
        // short periods; the lowest one merely alternates.
        p[i] = static_cast<unsigned char>(x >> 56);
    }
    return b;
}

// One ratio as the scaler's description gives it: each output byte of a group, the last group of a
// line, and which output bytes are plain copies ('C'; the others are means or blends).
struct RatioCase
{
    const char* name;
    // Takes destination, source and the length of the output in bytes; the source length follows
    // from the ratio.
    ScalarLine scalar;
    const ImageScaler* vector; // the SSSE3 class
    // Sizes are in bytes at two bytes a pixel, in the order Cb Y Cr Y. For 2:3, 8 source bytes are
    // 4 pixels and 12 output bytes are 6.
    int groupSource;
    int groupOutput;
    bool reaches; // uses bytes of the next group: the last group follows the edge rule
    Formula group;
    // Runs after group on the same output and rewrites only the bytes that would need the next
    // group. It is empty where reaches is false, so it must not be called there.
    Formula edge; // overrides of the last group's bytes
    // One letter for each of the groupOutput bytes. The tests tell only 'C' from the rest; 'M' and
    // 'B' are both allowed the vector rounding.
    const char* kinds;
};

// The vector classes are built directly, so they are tested whatever Instance() or DemandScaler
// hands out. The table below keeps their addresses, so they must live as long as it does.
const SSSE3Scaler2to3 kVector2to3;
const SSSE3Scaler3to4 kVector3to4;
const SSSE3Scaler3to2 kVector3to2;
const SSSE3Scaler4to3 kVector4to3;
const SSSE3Scaler1x1to2x2 kVector2x2;
const SSSE3Scaler1x1to4x4 kVector4x4;

// Built on the first call and shared by the tests. In the formulas the odd offsets are Y and the
// even ones Cb or Cr, so neighbouring Y samples lie 2 bytes apart and neighbouring samples of one
// chroma channel 4 apart.
const std::vector<RatioCase>& Ratios()
{
    static const std::vector<RatioCase> cases = {
        {"2:3", &Scaler2to3::ScaleLineScalar, &kVector2to3, 8, 12, true,
         [](const unsigned char* s, unsigned char* d)
         {
             // Output pixel n sits at source position 2n/3, and the thirds are approximated by
             // quarters. Pixel 1 lies at 2/3, so d[3] takes 3/4 of Y1 (s[3]) and 1/4 of Y0 (s[1]).
             d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = Blend(s[3], s[1]), d[4] = Blend(s[4], s[0]);
             d[5] = Blend(s[3], s[5]), d[6] = Blend(s[6], s[2]), d[7] = s[5], d[8] = Blend(s[4], s[8]);
             // s[8], s[9] and s[10] belong to the next group. The edge rule puts 128 in place of
             // the chroma bytes and 16 in place of the Y byte.
             d[9] = Blend(s[7], s[5]), d[10] = Blend(s[6], s[10]), d[11] = Blend(s[7], s[9]);
         },
         [](const unsigned char* s, unsigned char* d)
         { d[8] = (3 * s[4] + 128) >> 2, d[10] = (3 * s[6] + 128) >> 2, d[11] = (3 * s[7] + 16) >> 2; },
         "CCCBBBBCBBBB"},
        {"3:4", &Scaler3to4::ScaleLineScalar, &kVector3to4, 12, 16, true,
         [](const unsigned char* s, unsigned char* d)
         {
             // Steps of 3/4 pixel make the weights exact: Y positions 0.75, 1.5 and 2.25 give a
             // blend, a mean and a blend.
             d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = Blend(s[3], s[1]), d[4] = Blend(s[4], s[0]);
             d[5] = Mean(s[3], s[5]), d[6] = Blend(s[6], s[2]), d[7] = Blend(s[5], s[7]),
             d[8] = Mean(s[4], s[8]);
             d[9] = s[7], d[10] = Mean(s[6], s[10]), d[11] = Blend(s[9], s[7]), d[12] = Blend(s[8], s[12]);
             // d[14] and d[15] here, and d[12] above, use s[14], s[13] and s[12] of the next
             // group; these three are what the edge rule replaces.
             d[13] = Mean(s[9], s[11]), d[14] = Blend(s[10], s[14]), d[15] = Blend(s[11], s[13]);
         },
         [](const unsigned char* s, unsigned char* d)
         { d[12] = (3 * s[8] + 128) >> 2, d[14] = (3 * s[10] + 128) >> 2, d[15] = (3 * s[11] + 16) >> 2; },
         "CCCBBMBBMCMBBMBB"},
        {"3:2", &Scaler3to2::ScaleLineScalar, &kVector3to2, 12, 8, false,
         [](const unsigned char* s, unsigned char* d)
         {
             // Steps of 1.5 pixels alternate copies and means. The highest byte used is s[11], the
             // last of the group, so this ratio needs no edge rule.
             d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = Mean(s[3], s[5]), d[4] = Mean(s[4], s[8]);
             d[5] = s[7], d[6] = Mean(s[6], s[10]), d[7] = Mean(s[9], s[11]);
         },
         nullptr, "CCCMMCMM"},
        {"4:3", &Scaler4to3::ScaleLineScalar, &kVector4to3, 16, 12, false,
         [](const unsigned char* s, unsigned char* d)
         {
             // Steps of 4/3 pixels, again with quarters for thirds: d[3] at position 4/3 is 3/4 of
             // Y1 and 1/4 of Y2. Nothing beyond s[15] is used, so the last group is like the
             // others.
             d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = Blend(s[3], s[5]), d[4] = Blend(s[4], s[8]);
             d[5] = Blend(s[7], s[5]), d[6] = Blend(s[6], s[10]), d[7] = s[9], d[8] = Blend(s[12], s[8]);
             d[9] = Blend(s[11], s[13]), d[10] = Blend(s[14], s[10]), d[11] = Blend(s[15], s[13]);
         },
         nullptr, "CCCBBBBCBBBB"},
        {"2x2", &Scaler1x1to2x2::ScaleLineScalar, &kVector2x2, 8, 16, true,
         [](const unsigned char* s, unsigned char* d)
         {
             // Each source sample is copied and followed by its mean with the next one of the same
             // channel: d[1] is Y0, d[3] the mean of Y0 and Y1, d[5] is Y1.
             d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = Mean(s[1], s[3]), d[4] = Mean(s[0], s[4]);
             d[5] = s[3], d[6] = Mean(s[2], s[6]), d[7] = Mean(s[3], s[5]), d[8] = s[4], d[9] = s[5];
             d[10] = s[6], d[11] = Mean(s[5], s[7]), d[12] = Mean(s[4], s[8]), d[13] = s[7];
             // s[9] and s[10], like s[8] above, lie in the next group. At the edge the last sample
             // is repeated, not mixed with black as in 2:3 and 3:4.
             d[14] = Mean(s[6], s[10]), d[15] = Mean(s[7], s[9]);
         },
         [](const unsigned char* s, unsigned char* d) { d[12] = s[4], d[14] = s[6], d[15] = s[7]; },
         "CCCMMCMMCCCMMCMM"},
        {"4x4", &Scaler1x1to4x4::ScaleLineScalar, &kVector4x4, 8, 32, true,
         [](const unsigned char* s, unsigned char* d)
         {
             // Quarter steps between samples: Y0, then 3/4 Y0, half and half, 3/4 Y1, and Y1 at
             // d[3], d[5], d[7] and d[9] after the copy in d[1]. Chroma follows the same pattern
             // at d[0], d[4], d[8], d[12] and d[16].
             d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = Blend(s[1], s[3]), d[4] = Blend(s[0], s[4]);
             d[5] = Mean(s[1], s[3]), d[6] = Blend(s[2], s[6]), d[7] = Blend(s[3], s[1]),
             d[8] = Mean(s[0], s[4]);
             d[9] = s[3], d[10] = Mean(s[2], s[6]), d[11] = Blend(s[3], s[5]), d[12] = Blend(s[4], s[0]);
             d[13] = Mean(s[3], s[5]), d[14] = Blend(s[6], s[2]), d[15] = Blend(s[5], s[3]), d[16] = s[4];
             // From here on nine bytes use s[8], s[9] or s[10] of the next group; the edge rule
             // replaces exactly those nine with the last sample of their channel.
             d[17] = s[5], d[18] = s[6], d[19] = Blend(s[5], s[7]), d[20] = Blend(s[4], s[8]);
             d[21] = Mean(s[5], s[7]), d[22] = Blend(s[6], s[10]), d[23] = Blend(s[7], s[5]);
             d[24] = Mean(s[4], s[8]), d[25] = s[7], d[26] = Mean(s[6], s[10]), d[27] = Blend(s[7], s[9]);
             d[28] = Blend(s[8], s[4]), d[29] = Mean(s[7], s[9]), d[30] = Blend(s[10], s[6]);
             d[31] = Blend(s[9], s[7]);
         },
         [](const unsigned char* s, unsigned char* d)
         { d[20] = d[24] = d[28] = s[4], d[22] = d[26] = d[30] = s[6], d[27] = d[29] = d[31] = s[7]; },
         "CCCBBMBBMCMBBMBBCCCBBMBBMCMBBMBB"},
    };
    return cases;
}

// What the scaler's description says a line of `groups` whole groups becomes.
Bytes Expected(const RatioCase& c, const Bytes& src, int groups)
{
    Bytes d(static_cast<size_t>(groups * c.groupOutput));
    for (int g = 0; g < groups; ++g)
    {
        // Groups are independent apart from the bytes they read ahead, so each one is computed
        // from its own start in source and output.
        const unsigned char* s = src.data() + g * c.groupSource;
        unsigned char* out = d.data() + g * c.groupOutput;
        if (g == groups - 1 && c.reaches)
        {
            // The last group may name bytes past the line; give it a copy with room, then the edge rule.
            Bytes room(static_cast<size_t>(2 * c.groupSource), 0);
            // The zeros after the copied group enter only those output bytes that edge then
            // overwrites, so they never show in the result. Calling edge before group would let
            // them through.
            std::copy(s, s + c.groupSource, room.begin());
            c.group(room.data(), out);
            c.edge(room.data(), out);
        }
        else
            c.group(s, out);
    }
    return d;
}

TEST(ImageScaler, DemandScalerPicksTheRatioOfTheSizes)
{
    struct Case
    {
        const char* name;
        int32_t sw, sh, dw, dh;
        const ImageScaler* expected;
    };
    // The case names give output to source, the class names source to output: "width 3:2" is 1280
    // to 1920 and expects Scaler2to3. The width-only ratios need equal heights, the 2x and 4x ones
    // need both sizes to grow alike, and anything else yields null.
    const Case cases[] = {
        {.name = "equal sizes",
         .sw = 1920,
         .sh = 1080,
         .dw = 1920,
         .dh = 1080,
         .expected = Scaler1to1::Instance()},
        {.name = "width 3:2",
         .sw = 1280,
         .sh = 1080,
         .dw = 1920,
         .dh = 1080,
         .expected = Scaler2to3::Instance()},
        {.name = "width 4:3",
         .sw = 1440,
         .sh = 1080,
         .dw = 1920,
         .dh = 1080,
         .expected = Scaler3to4::Instance()},
        {.name = "width 2:3",
         .sw = 1920,
         .sh = 1080,
         .dw = 1280,
         .dh = 1080,
         .expected = Scaler3to2::Instance()},
        {.name = "width 3:4",
         .sw = 1920,
         .sh = 1080,
         .dw = 1440,
         .dh = 1080,
         .expected = Scaler4to3::Instance()},
        {.name = "2x both",
         .sw = 960,
         .sh = 540,
         .dw = 1920,
         .dh = 1080,
         .expected = Scaler1x1to2x2::Instance()},
        {.name = "4x both",
         .sw = 480,
         .sh = 270,
         .dw = 1920,
         .dh = 1080,
         .expected = Scaler1x1to4x4::Instance()},
        {.name = "720 to 1280", .sw = 720, .sh = 486, .dw = 1280, .dh = 486, .expected = nullptr},
        {.name = "2x width only", .sw = 960, .sh = 1080, .dw = 1920, .dh = 1080, .expected = nullptr},
        {.name = "half width", .sw = 1920, .sh = 1080, .dw = 960, .dh = 1080, .expected = nullptr},
        {.name = "2x height only", .sw = 1920, .sh = 540, .dw = 1920, .dh = 1080, .expected = nullptr},
        {.name = "width 3:2, heights differ",
         .sw = 1280,
         .sh = 720,
         .dw = 1920,
         .dh = 1080,
         .expected = nullptr},
        {.name = "negative width", .sw = -1920, .sh = 1080, .dw = -1920, .dh = 1080, .expected = nullptr},
        {.name = "no lines", .sw = 1920, .sh = 0, .dw = 1920, .dh = 0, .expected = nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageScaler::DemandScaler(c.sw, c.sh, c.dw, c.dh), c.expected);
    }
    // Without this, a null Instance() would match a null answer from DemandScaler and the 2:3 case
    // above would pass for nothing.
    EXPECT_NE(Scaler2to3::Instance(), nullptr);
    EXPECT_EQ(Scaler2to3::Instance(), Scaler2to3::Instance()); // one per process
}

// One group exercises the edge rule alone, two add an inner group that reads into its neighbour,
// and the longer lines check that the stepping stays aligned.
TEST(ImageScaler, ScalarLinesFollowEveryTapAndTheEdgeRule)
{
    for (const RatioCase& c : Ratios())
        for (int groups : {1, 2, 7, 40})
        {
            SCOPED_TRACE(std::string(c.name) + ", groups " + std::to_string(groups));
            const Bytes src =
                Random(static_cast<size_t>(groups * c.groupSource), static_cast<unsigned>(groups));
            // The filler makes a byte the routine skips stand out from the expected value.
            Bytes dst(static_cast<size_t>(groups * c.groupOutput), 0xEE);
            c.scalar(dst.data(), src.data(), static_cast<int32_t>(dst.size()));
            EXPECT_EQ(dst, Expected(c, src, groups));
        }
}

TEST(ImageScaler, A1280PixelLineEndsBlendedWithBlackAt2to3AndRepeatedAt2x)
{
    Bytes src(2560);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i % 4 == 0 || i % 4 == 2 ? 200 : 235); // Cb/Cr 200, Y 235
    Bytes wide(3840);
    // 2560 source bytes are 320 groups of 8, which give 320 * 12 = 3840 bytes. The last pair comes
    // out as chroma 728 >> 2 = 182 and Y 721 >> 2 = 180.
    Scaler2to3::ScaleLineScalar(wide.data(), src.data(), 3840);
    // The rightmost output pixel pair: Cb and Cr pulled toward 128, Y toward 16.
    EXPECT_EQ(wide[3840 - 4], (3 * 200 + 128) >> 2);
    EXPECT_EQ(wide[3840 - 2], (3 * 200 + 128) >> 2);
    EXPECT_EQ(wide[3840 - 1], (3 * 235 + 16) >> 2);
    Bytes doubled(5120);
    Scaler1x1to2x2::ScaleLineScalar(doubled.data(), src.data(), 5120);
    // The last output pair holds s[4], s[7], s[6], s[7] of the final group, not s[5] in second
    // place; it equals the source's last four bytes because Y is constant along this line.
    EXPECT_EQ(Bytes(doubled.end() - 4, doubled.end()), Bytes(src.end() - 4, src.end()));
}

TEST(ImageScaler, APartialLastGroupIsLeftUnwritten)
{
    for (const RatioCase& c : Ratios())
    {
        SCOPED_TRACE(c.name);
        const int groups = 5;
        // Half a group, such as 6 bytes at 2:3, which makes that output 5 * 12 + 6 = 66 bytes
        // long.
        const int extra = c.groupOutput / 2;
        // The groups before the partial one may read into its source.
        const Bytes src = Random(static_cast<size_t>((groups + 1) * c.groupSource), 7);
        Bytes dst(static_cast<size_t>(groups * c.groupOutput + extra), 0xEE);
        c.scalar(dst.data(), src.data(), static_cast<int32_t>(dst.size()));
        // The tail keeps the filler, and the fifth group uses the plain formula: the edge rule
        // applies only when a whole group ends the line.
        Bytes expected(dst.size(), 0xEE);
        for (int g = 0; g < groups; ++g)
            c.group(src.data() + g * c.groupSource, expected.data() + g * c.groupOutput);
        EXPECT_EQ(dst, expected);
    }
}

// The scalar formulas truncate, while a rounding average gives 4 for 3 and 4 instead of 3. Hence
// blended bytes may be one higher, never lower.
TEST(ImageScaler, VectorLinesCopyExactlyAndRoundBlendsAtMostOneHigher)
{
    if (!IsSupplementalSSE3Available())
        GTEST_LOG_(INFO) << "no SSSE3 in this processor: the vector classes run the scalar routine";
    for (const RatioCase& c : Ratios())
        for (int groups : {1, 2, 3, 4, 5, 8, 9, 13, 160, 161})
        {
            SCOPED_TRACE(std::string(c.name) + ", groups " + std::to_string(groups));
            const Bytes src =
                Random(static_cast<size_t>(groups * c.groupSource), 100u + static_cast<unsigned>(groups));
            const auto out = static_cast<int32_t>(groups * c.groupOutput);
            Bytes scalar(static_cast<size_t>(out)), vector(static_cast<size_t>(out));
            c.scalar(scalar.data(), src.data(), out);
            c.vector->ScaleLine(vector.data(), src.data(), out);
            int differing = 0;
            for (int32_t i = 0; i < out; ++i)
            {
                // Both bytes are promoted to int, so a vector byte that is too low shows as a
                // negative difference and fails.
                const int diff = vector[static_cast<size_t>(i)] - scalar[static_cast<size_t>(i)];
                if (c.kinds[i % c.groupOutput] == 'C')
                    EXPECT_EQ(diff, 0) << "copied byte " << i;
                else
                    EXPECT_TRUE(diff == 0 || diff == 1) << "byte " << i << " differs by " << diff;
                differing += diff != 0;
            }
            // The last group, with its edge rule, is always the scalar routine's.
            if (c.reaches)
            {
                // This is stricter than the tolerance above: blended bytes of the last group must
                // match too.
                EXPECT_TRUE(
                    std::equal(scalar.end() - c.groupOutput, scalar.end(), vector.end() - c.groupOutput));
            }
            // Long lines go through the vector blocks, whose rounding shows on random bytes.
            if (IsSupplementalSSE3Available() && groups >= 160)
            {
                // Guards against a vector class that silently runs the scalar routine throughout,
                // which would pass every check above with no difference.
                EXPECT_GT(differing, 0);
            }
        }
}

TEST(ImageScaler, ScaleFramePacksOutputRowsAndCopiesEqualRowsInOnePiece)
{
    // Three source rows of 12 bytes with 4 bytes of padding each; 3:2 gives rows of 8, packed.
    Bytes src = Random(3 * 16, 3);
    // The 4 spare bytes catch a write past the last packed row.
    Bytes dst(3 * 8 + 4, 0xEE);
    // The arguments after the pointers are the output row length, the source row distance
    // including padding, both in bytes, and the line count.
    Scaler3to2::Instance()->ScaleFrame(dst.data(), src.data(), 8, 16, 3);
    for (int row = 0; row < 3; ++row)
    {
        Bytes line(8);
        Scaler3to2::ScaleLineScalar(line.data(), src.data() + row * 16, 8);
        EXPECT_TRUE(std::equal(line.begin(), line.end(), dst.begin() + row * 8)) << "row " << row;
    }
    EXPECT_EQ(Bytes(dst.end() - 4, dst.end()), Bytes(4, 0xEE));

    struct Case
    {
        const char* name;
        int32_t dstRow, srcRow, lines;
    };
    // Rows of 12 from rows of 16 must drop 4 source bytes each and be packed; zero and negative
    // counts must write nothing.
    const Case cases[] = {
        {.name = "equal rows", .dstRow = 16, .srcRow = 16, .lines = 3},
        {.name = "longer source rows", .dstRow = 12, .srcRow = 16, .lines = 3},
        {.name = "no lines", .dstRow = 16, .srcRow = 16, .lines = 0},
        {.name = "negative line count", .dstRow = 16, .srcRow = 16, .lines = -2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Sized for the largest case, 3 * 16. With 12-byte rows only 36 bytes are written, and the
        // remaining 12 must keep the filler.
        Bytes out(48, 0xEE);
        Scaler1to1::Instance()->ScaleFrame(out.data(), src.data(), c.dstRow, c.srcRow, c.lines);
        Bytes expected(48, 0xEE);
        for (int32_t row = 0; row < c.lines; ++row)
            std::copy_n(src.begin() + row * c.srcRow, c.dstRow, expected.begin() + row * c.dstRow);
        EXPECT_EQ(out, expected);
    }
}

// Scaled source lines land on every second or fourth output row, and the rows between are averages
// of finished output rows, not of source lines.
TEST(ImageScaler, TwoDimensionalFramesInterpolateTheLinesBetweenAndRepeatTheLast)
{
    const int32_t srcRow = 16; // 8 pixels
    for (const ImageScaler* scaler :
         {static_cast<const ImageScaler*>(&kVector2x2), Scaler1x1to2x2::Instance()})
        for (int32_t lines : {1, 2, 5})
        {
            SCOPED_TRACE("2x2, lines " + std::to_string(lines));
            const Bytes src = Random(static_cast<size_t>(lines * srcRow), static_cast<unsigned>(lines));
            const int32_t d = 2 * srcRow;
            // Twice as many rows as source lines, each twice as long, plus 8 filler bytes to catch
            // an overrun.
            Bytes dst(static_cast<size_t>(2 * lines * d) + 8, 0xEE);
            scaler->ScaleFrame(dst.data(), src.data(), d, srcRow, lines);
            auto row = [&](int32_t i) { return Bytes(dst.begin() + i * d, dst.begin() + (i + 1) * d); };
            for (int32_t k = 0; k < lines; ++k)
            {
                Bytes scaled(static_cast<size_t>(d));
                // The reference comes from the same scaler, since vector and scalar lines may
                // differ by one.
                scaler->ScaleLine(scaled.data(), src.data() + k * srcRow, d);
                EXPECT_EQ(row(2 * k), scaled) << "line " << 2 * k;
                // Row 2k - 1 lies between lines k - 1 and k, so the first line has none before it.
                if (k < 1)
                    continue;
                for (int32_t i = 0; i < d; ++i)
                    ASSERT_EQ(row(2 * k - 1)[i], (row(2 * k - 2)[i] + row(2 * k)[i] + 1) >> 1);
            }
            // No line follows the last one, so its row is doubled: with 5 lines, row 9 equals row
            // 8.
            EXPECT_EQ(row(2 * lines - 1), row(2 * lines - 2));
            EXPECT_EQ(Bytes(dst.end() - 8, dst.end()), Bytes(8, 0xEE));
        }
    for (int32_t lines : {1, 2, 3})
    {
        SCOPED_TRACE("4x4, lines " + std::to_string(lines));
        const Bytes src = Random(static_cast<size_t>(lines * srcRow), 50u + static_cast<unsigned>(lines));
        const int32_t d = 4 * srcRow;
        Bytes dst(static_cast<size_t>(4 * lines * d) + 8, 0xEE);
        Scaler1x1to4x4::Instance()->ScaleFrame(dst.data(), src.data(), d, srcRow, lines);
        auto at = [&](int32_t line, int32_t i)
        { return static_cast<int>(dst[static_cast<size_t>(line * d + i)]); };
        // Rounds up, unlike Mean: avg(0, 1) is 1.
        auto avg = [](int x, int y) { return (x + y + 1) >> 1; };
        for (int32_t k = 1; k < lines; ++k)
            for (int32_t i = 0; i < d; ++i)
            {
                // The quarter rows are averaged from the already rounded middle, so the order
                // matters. With top 0 and bottom 1, middle is 1 and the row after top is avg(1, 0)
                // = 1, where a direct 3:1 blend would give 0.
                const int top = at(4 * k - 4, i), bottom = at(4 * k, i), middle = avg(top, bottom);
                ASSERT_EQ(at(4 * k - 2, i), middle);
                ASSERT_EQ(at(4 * k - 3, i), avg(middle, top));
                ASSERT_EQ(at(4 * k - 1, i), avg(middle, bottom));
            }
        // The last source line fills its own row and the three after it: with 3 lines, rows 9 to
        // 11 equal row 8.
        for (int32_t copy = 1; copy <= 3; ++copy)
            for (int32_t i = 0; i < d; ++i)
                ASSERT_EQ(at(4 * (lines - 1) + copy, i), at(4 * (lines - 1), i));
        EXPECT_EQ(Bytes(dst.end() - 8, dst.end()), Bytes(8, 0xEE));
    }
}
} // namespace
} // namespace imagescalertest
