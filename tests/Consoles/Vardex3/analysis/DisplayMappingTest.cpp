// The static maps between spectrum bins, display points and pixels.
#include "analysis/FFTProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// The expected sizes follow bins * (T + 2) / 2^(T + 1): for T = 4 that is 8192 * 6 / 32 = 1536,
// and for T = 12 it is 8192 * 14 / 8192 = 14.
TEST(DisplayMappingTest, DisplaySizeForEveryThinningFactorMatchesTheBinMap)
{
    struct Case
    {
        unsigned long T;
        unsigned long size;
    } cases[] = {{.T = 0, .size = 8192}, {.T = 1, .size = 6144}, {.T = 2, .size = 4096},
                 {.T = 3, .size = 2560}, {.T = 4, .size = 1536}, {.T = 6, .size = 512},
                 {.T = 12, .size = 14}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.T);
        EXPECT_EQ(FFTProcessor::GetDisplaySizeFromThinningFactor(8192, c.T), c.size);
        std::vector<float> frequencies(c.size);
        // The filler is larger than any display point, so a bin left unmapped breaks the checks
        // below.
        std::vector<unsigned long> map(8192, 999999);
        ASSERT_TRUE(FFTProcessor::SetupTransformToDisplayMapping(8192, c.T, 48000.0f, frequencies, c.size,
                                                                 map, 8192));
        // Display points run upward from 0 in bin order, one per group, ending at size - 1.
        EXPECT_EQ(map[0], 0u);
        EXPECT_EQ(map[8191], c.size - 1);
        // Steps of 0 or 1 between the fixed ends 0 and size - 1 mean that no display point is
        // skipped and none is returned to.
        for (unsigned long i = 1; i < 8192; ++i)
        {
            ASSERT_TRUE(map[i] == map[i - 1] || map[i] == map[i - 1] + 1) << i;
        }
    }
}

// The lowest 8192 / 2^4 = 512 bins keep a point each. Above them every octave doubles its group
// size and so takes 256 points, which gives 512 + 4 * 256 = 1536.
TEST(DisplayMappingTest, ThinningByFourGroupsOctaves)
{
    struct Band
    {
        unsigned long firstBin, lastBin, groupSize, firstPoint;
    } bands[] = {{0, 511, 1, 0},
                 {512, 1023, 2, 512},
                 {1024, 2047, 4, 768},
                 {2048, 4095, 8, 1024},
                 {4096, 8191, 16, 1280}};
    std::vector<float> frequencies(1536);
    std::vector<unsigned long> map(8192);
    ASSERT_TRUE(
        FFTProcessor::SetupTransformToDisplayMapping(8192, 4, 48000.0f, frequencies, 1536, map, 8192));
    for (Band const& b : bands)
    {
        SCOPED_TRACE(b.firstBin);
        // Testing the first and last bin of a band catches an octave boundary that is off by one.
        EXPECT_EQ(FFTProcessor::TxIx2DispGroupSize(b.firstBin, 8192, 4), b.groupSize);
        EXPECT_EQ(FFTProcessor::TxIx2DispGroupSize(b.lastBin, 8192, 4), b.groupSize);
        EXPECT_EQ(map[b.firstBin], b.firstPoint);
        // The integer division gives all bins of a group the same point: bin 1023 maps to 512 +
        // 511 / 2 = 767, the last point before the next band.
        EXPECT_EQ(FFTProcessor::TxIx2DispIx(b.lastBin, 8192, 4, map, 8192),
                  b.firstPoint + (b.lastBin - b.firstBin) / b.groupSize);
    }
    // 48000 / (2 * 8192), as the 8192 bins cover the range up to half the sample rate.
    float binHz = 2.9296875f;
    EXPECT_EQ(frequencies[0], 0.01f);
    // A point's frequency is the mean of its bins plus 0.01. Point 512 holds bins 512 and 513,
    // hence 512.5.
    EXPECT_EQ(frequencies[512], float(512.5 * binHz + 0.01));
    // The last group holds bins 8176 to 8191, whose mean is 8176 + 7.5.
    EXPECT_EQ(frequencies[1535], float((8176 + 7.5) * binHz + 0.01));
}

TEST(DisplayMappingTest, NoThinningKeepsEveryBin)
{
    std::vector<float> frequencies(8192);
    std::vector<unsigned long> map(8192);
    ASSERT_TRUE(
        FFTProcessor::SetupTransformToDisplayMapping(8192, 0, 44100.0f, frequencies, 8192, map, 8192));
    float binHz = 44100.0f / 16384.0f;
    for (unsigned long j : {0ul, 1ul, 4000ul, 8191ul})
    {
        EXPECT_EQ(map[j], j);
        EXPECT_EQ(frequencies[j], float(double(j) * binHz + 0.01));
    }
}

TEST(DisplayMappingTest, InvalidThinningOrShortOutputsWriteNothing)
{
    // Thinning 13 and above would make groups straddle octaves and overrun the display size.
    for (unsigned long T : {13ul, 14ul, 63ul, 64ul, 1000ul})
    {
        SCOPED_TRACE(T);
        // Size 0 marks an invalid factor. T = 13 would give 8192 * 15 / 16384 = 7.5 points, and
        // from 64 on a shift by T is undefined for a 64-bit value, so the factor must be tested
        // before it is used.
        EXPECT_EQ(FFTProcessor::GetDisplaySizeFromThinningFactor(8192, T), 0u);
        // A group size of 0 is likewise the answer for an invalid factor, so a caller must check
        // it before dividing by it.
        EXPECT_EQ(FFTProcessor::TxIx2DispGroupSize(5000, 8192, T), 0u);
        // The outputs start with values that the mapping would overwrite, which shows that a
        // refused call leaves them alone.
        std::vector<float> frequencies(8192, -1.0f);
        std::vector<unsigned long> map(8192, 7);
        EXPECT_FALSE(
            FFTProcessor::SetupTransformToDisplayMapping(8192, T, 48000.0f, frequencies, 8192, map, 8192));
        EXPECT_EQ(frequencies[0], -1.0f);
        EXPECT_EQ(map[0], 7u);
    }
    std::vector<float> frequencies(1535, -1.0f); // one short of T = 4
    std::vector<unsigned long> map(8192, 7);
    // The size argument still says 1536, so the refusal must come from the real length of the
    // vector.
    EXPECT_FALSE(
        FFTProcessor::SetupTransformToDisplayMapping(8192, 4, 48000.0f, frequencies, 1536, map, 8192));
    std::vector<float> enough(1536);
    std::vector<unsigned long> shortMap(8191, 7);
    EXPECT_FALSE(
        FFTProcessor::SetupTransformToDisplayMapping(8192, 4, 48000.0f, enough, 1536, shortMap, 8192));
    // The map is one element short, and the call must notice this before writing its first entry.
    EXPECT_EQ(shortMap[0], 7u);
    // Sizes that are not powers of two, or too small for the factor.
    EXPECT_FALSE(FFTProcessor::IsValidThinning(8000, 2));
    // The top octave of 16 bins has only 8, fewer than one group of 2^4 = 16. With 32 bins it has
    // exactly 16, the smallest size that works for this factor.
    EXPECT_FALSE(FFTProcessor::IsValidThinning(16, 4));
    EXPECT_TRUE(FFTProcessor::IsValidThinning(32, 4));
    // With no bins there is nothing to write, so empty outputs count as success.
    EXPECT_TRUE(FFTProcessor::SetupTransformToDisplayMapping(0, 4, 48000.0f, {}, 0, {}, 0));
    // A bin beyond the map is no display point.
    EXPECT_GT(FFTProcessor::TxIx2DispIx(8192, 8192, 0, map, 8192), 8192u);
}

TEST(DisplayMappingTest, WarpingRampAndPower)
{
    std::vector<float> out(12, -1.0f);
    // Writes ten values from index 1: 0.1 + 0.9 * k / 10. The ramp stops one step short of its
    // upper end, at 0.91, and the elements on either side must keep their -1.
    FFTProcessor::GenerateWarping(out.data(), 1, 10, 0.1f, 1.0f, 1.0f);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[11], -1.0f);
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_NEAR(out[1 + k], 0.1f + 0.09f * k, 1e-6) << k;
    }
    // The fraction k / 4 is squared: k = 1 gives 0.0625 and k = 3 gives 0.5625.
    FFTProcessor::GenerateWarping(out.data(), 0, 4, 0.0f, 1.0f, 2.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0625f);
    EXPECT_FLOAT_EQ(out[3], 0.5625f);
    FFTProcessor::GenerateWarping(out.data(), 0, 0, 0.0f, 1.0f, 2.0f); // no step to divide by
    EXPECT_FLOAT_EQ(out[1], 0.0625f);
}

TEST(DisplayMappingTest, PixelConversionsTouchExactlyCountElements)
{
    // Axis 10 .. 20 onto 100 pixels: scale 1/10, shift -1.
    float scale = 0.1f, shift = -1.0f;
    std::vector<float> values = {10, 15, 20, 12.5f, 17.5f, 99, 99, 99};
    std::vector<float> out(8, -7.0f);
    // Each value becomes (value * scale + shift) * pixels, so 15 gives (1.5 - 1) * 100 = 50.
    FFTProcessor::XtoPixel(values.data(), out.data(), 0, 5, 100, scale, shift);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{0, 50, 100, 25, 75}));
    // Five is not a multiple of four, so a loop that works in whole groups of four would spill
    // into elements 5 to 7.
    EXPECT_EQ(out[5], -7.0f);
    EXPECT_EQ(out[7], -7.0f);
    // The refill keeps results of the previous call from passing for results of this one.
    std::fill(out.begin(), out.end(), -7.0f);
    FFTProcessor::YtoPixel(values.data(), out.data(), 0, 5, 100, scale, shift);
    // Pixel rows count downward, so y is the pixel count minus the x result: the low end 10 lands
    // on 100 and the high end 20 on 0.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{100, 50, 0, 75, 25}));
    EXPECT_EQ(out[5], -7.0f);

    // Three arrays: the product of value and weight, only offset .. offset + count - 1.
    std::vector<float> weights = {1, 0.5f, 2, 1, 1, 1, 1, 1};
    std::fill(out.begin(), out.end(), -7.0f);
    FFTProcessor::XtoPixel(values.data(), weights.data(), out.data(), 1, 2, 100, 1.0f / 40, 0.0f);
    EXPECT_EQ(out[0], -7.0f);
    // 15 * 0.5 = 7.5, and 100 pixels over a range of 40 make 2.5 pixels per unit.
    EXPECT_FLOAT_EQ(out[1], 7.5f * 2.5f);
    EXPECT_FLOAT_EQ(out[2], 40.0f * 2.5f);
    EXPECT_EQ(out[3], -7.0f);
    FFTProcessor::YtoPixel(values.data(), weights.data(), out.data(), 1, 2, 100, 1.0f / 40, 0.0f);
    EXPECT_FLOAT_EQ(out[1], 100 - 7.5f * 2.5f);
    // 20 * 2 = 40 is the top of the range, so it lands on row 0.
    EXPECT_FLOAT_EQ(out[2], 0.0f);
}

// Phase 0 points up, so x is magnitude * sin(phase) and y is magnitude * cos(phase), the reverse
// of the usual pairing. A phase of pi / 2 therefore points right.
TEST(DisplayMappingTest, PolarToRectangularPointsUpAndTurnsClockwise)
{
    constexpr float kPi = 3.14159265f;
    // More points than one block of the conversion, to cross a block boundary.
    std::vector<float> magnitude(600), phase(600), x(600, 9), y(600, 9);
    for (size_t n = 0; n < 600; ++n)
    {
        // Magnitudes cycle through 1, 2 and 3, so a result paired with a neighbour's magnitude
        // does not pass unnoticed.
        magnitude[n] = 1.0f + float(n % 3);
        phase[n] = -kPi + 2 * kPi * float(n) / 600.0f;
    }
    // The first three points are replaced by right, left and up, whose results can be read without
    // the formula.
    magnitude[0] = 1;
    phase[0] = kPi / 2;
    magnitude[1] = 1;
    phase[1] = -kPi / 2;
    magnitude[2] = 2;
    phase[2] = 0;
    FFTProcessor::ConvertPolarToRectangular(magnitude.data(), phase.data(), x.data(), y.data(), 600);
    EXPECT_NEAR(x[0], 1, 1e-6);
    EXPECT_NEAR(y[0], 0, 1e-6);
    EXPECT_NEAR(x[1], -1, 1e-6);
    EXPECT_NEAR(y[2], 2, 1e-6);
    for (size_t n = 3; n < 600; ++n)
    {
        // ASSERT stops at the first wrong point and prints its index, instead of reporting every
        // point after a bad block.
        ASSERT_NEAR(x[n], magnitude[n] * std::sin(phase[n]), 1e-5) << n;
        ASSERT_NEAR(y[n], magnitude[n] * std::cos(phase[n]), 1e-5) << n;
    }
}

} // namespace
