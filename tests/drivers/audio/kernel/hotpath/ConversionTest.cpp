// Single-sample rules: packing at the two scales, clipping, NaN, truncation, unpacking, the volume
// table and the level gains; each packing case also runs through the packet loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "HotPathFixture.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

using namespace hotpathtest;

namespace
{
// Pins down the arithmetic of a single sample in both directions and of the two gain curves.
// Packing cases run twice, once through the single-sample helper and once through the packet loop,
// so the two paths cannot drift apart; unpacking is checked in the same double way. Results are
// compared exactly, without a tolerance, because the expected values are meant to be
// bit-identical.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct PackCase
{
    const char* what;
    float in;
    float scale;
    Bytes3 out;
};

// A sample is scaled to 32 bits, cut toward zero, and its top three bytes are stored high byte
// first. So -1e-10 becomes -0.2 and then 0, while -2e-9 becomes -4, or 0xFFFFFFFC, and leaves FF
// FF FF. NaN times a zero scale is still NaN, so muting does not turn it into silence.
const PackCase kPackCases[] = {
    {"1.0 at unity channel scale", 1.0f, kUnityChannelScale, {0x7F, 0xFF, 0x80}},
    {"1.0 at full scale clips", 1.0f, kFull, {0x7F, 0xFF, 0xFF}},
    {"-1.0 at full scale", -1.0f, kFull, {0x80, 0x00, 0x00}},
    {"-1.0 at unity channel scale", -1.0f, kUnityChannelScale, {0x80, 0x00, 0x80}},
    {"0.5 at full scale", 0.5f, kFull, {0x40, 0x00, 0x00}},
    {"exactly the ceiling", 2147483392.0f / kFull, kFull, {0x7F, 0xFF, 0xFF}},
    {"input above range", 2.0f, kFull, {0x7F, 0xFF, 0xFF}},
    {"input below range", -2.0f, kFull, {0x80, 0x00, 0x00}},
    {"plus infinity", kInf, kFull, {0x7F, 0xFF, 0xFF}},
    {"minus infinity", -kInf, kFull, {0x80, 0x00, 0x00}},
    {"NaN", kNaN, kFull, {0x80, 0x00, 0x00}},
    {"NaN on a muted channel", kNaN, 0.0f, {0x80, 0x00, 0x00}},
    {"muted channel", 1.0f, 0.0f, {0x00, 0x00, 0x00}},
    {"small negative truncates toward zero", -1e-10f, kFull, {0x00, 0x00, 0x00}},
    {"negative below one step", -2e-9f, kFull, {0xFF, 0xFF, 0xFF}},
    {"one 24-bit step", 1.0f / 8388608.0f, kFull, {0x00, 0x00, 0x01}},
};
} // namespace

TEST(SampleConversion, PacksByTheRules)
{
    for (const PackCase& c : kPackCases)
    {
        EXPECT_EQ(Packed(c.in * c.scale), c.out) << c.what;

        // The same through the packet loop (whole vectors and the single-sample tail): a stereo
        // stream at packet channel 2.
        TestOutputBuffer out(8, 1, 24);
        float mix[2 * 5];
        std::fill(std::begin(mix), std::end(mix), c.in);
        // Five frames are more than one vector holds, which brings in the tail as well. The scale
        // is set for both channels, as Args fills in full scale.
        CopyArgs a = Args(mix, 0, 5, 2, 2);
        a.fScaleFactors[0] = a.fScaleFactors[1] = c.scale;
        EXPECT_EQ(out.Clip(a), 0);
        for (UInt32 f = 0; f < 5; ++f)
        {
            EXPECT_EQ(out.Channel(f, 2), c.out) << c.what << " " << f;
            EXPECT_EQ(out.Channel(f, 3), c.out) << c.what << " " << f;
        }
    }
}

TEST(SampleConversion, UnpacksByTheRules)
{
    // One step is 1/8388608, so the highest code 0x7FFFFF stays one step short of 1.0 while
    // 0x800000 reaches -1.0.
    const struct
    {
        Bytes3 in;
        float out;
    } cases[] = {
        {{0x80, 0x00, 0x00}, -1.0f}, {{0x7F, 0xFF, 0xFF}, 0.99999988079071044921875f},
        {{0x00, 0x00, 0x00}, 0.0f},  {{0xFF, 0xFF, 0xFF}, -1.0f / 8388608.0f},
        {{0x40, 0x00, 0x00}, 0.5f},  {{0x00, 0x00, 0x01}, 1.0f / 8388608.0f},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(UnpackSample(c.in.data()), c.out);

        TestInputBuffer in(8, 3, 1, 2);
        in.Set(0, 0, c.in);
        in.Set(0, 1, c.in);
        // The value 7 cannot come from any case, so a sample left unwritten shows up.
        float client[2] = {7.0f, 7.0f};
        CopyArgs a = Args(client, 0, 1, 0, 2);
        ConvertInputSamples(in, a);
        EXPECT_EQ(client[0], c.out);
        EXPECT_EQ(client[1], c.out);
    }
}

TEST(SampleConversion, VolumeTableIsOneDecibelPerStep)
{
    // Index 96 is unity and index 0 is true silence, not -96 dB. Anything outside 0 to 96 gives
    // full scale, and that includes -1.
    const struct
    {
        int index;
        float scale;
    } cases[] = {
        {0, 0.0f},
        {1, 0.000018f * kFull},
        {2, 0.000020f * kFull},
        {48, 0.003981f * kFull},
        {95, 0.891251f * kFull},
        {96, kFull},
        {1000, kFull},
        {-1, kFull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CalcVolumeScaleFactor(c.index), c.scale) << c.index;
    for (int i = 1; i < 96; ++i)
    {
        // Table gains are rounded to six decimals: index 48 is -48 dB, 0.0039811, stored as
        // 0.003981. Without the same rounding the exact comparison would fail.
        const double gain = std::round(std::pow(10.0, (i - 96) / 20.0) * 1e6) / 1e6;
        EXPECT_EQ(CalcVolumeScaleFactor(i), float(gain) * kFull) << i;
    }
}

TEST(SampleConversion, LevelGains)
{
    // The gain is the level squared over 16384, held at 1 from 128 up: 64 gives 4096/16384, or
    // 0.25.
    const struct
    {
        UInt32 level;
        float gain;
    } cases[] = {{0, 0.0f},   {1, 1.0f / 16384.0f}, {64, 0.25f}, {127, 16129.0f / 16384.0f},
                 {128, 1.0f}, {255, 1.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(LevelGain(c.level), c.gain) << c.level;
}
