// Gain and level maths: decibels, pan/balance/width laws, mix gains, the compressor curve, meter
// heights, sample-rate helpers and optical bank modes.
#include "model/MixerMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Pins the numeric results of free functions that turn levels, controls and sample rates into
// gains, pixels and modes. Most tests walk a table of inputs and expected outputs, with
// SCOPED_TRACE naming the row that failed. The tests share no state and can run in any order. The
// laws build on each other: the mono and stereo mix gains are expected to equal the fader times
// the values that the pan, width and balance cases establish. Edge inputs such as zero, negative
// numbers and NaN have defined results here.
TEST(MixerMath, Decibels)
{
    EXPECT_FLOAT_EQ(0, LinearToDecibel(1));
    EXPECT_NEAR(-6.0206, LinearToDecibel(0.5f), 1e-4);
    EXPECT_TRUE(std::isinf(LinearToDecibel(0)) && LinearToDecibel(0) < 0);
    EXPECT_FLOAT_EQ(1, DecibelToLinear(0));
    EXPECT_FLOAT_EQ(10, DecibelToLinear(20));
    EXPECT_EQ("-6.0", LinearToDecibelUString(0.5f).utf8_str());
    EXPECT_EQ("-inf", LinearToDecibelUString(0).utf8_str());
}

// Centre pan gives 0.75 to each side, about -2.5 dB, not the 0.707 of an equal-power law. Width 1
// keeps a channel wholly on its own side (1, 0), while width 0 spreads it as centre pan does
// (0.75, 0.75). Balance only lowers the side it moves away from: 0.5 gives 0.75 on the left and
// leaves the right at 1.
TEST(MixerMath, PanWidthAndBalanceLaws)
{
    const struct
    {
        const char* name;
        void (*law)(float, float&, float&);
        float in, first, second;
    } cases[] = {
        {"pan centre", ComputePan, 0, 0.75f, 0.75f},       {"pan hard left", ComputePan, -1, 1, 0},
        {"pan hard right", ComputePan, 1, 0, 1},           {"width full", ComputeWidth, 1, 1, 0},
        {"width mono", ComputeWidth, 0, 0.75f, 0.75f},     {"balance right", ComputeBalance, 0.5f, 0.75f, 1},
        {"balance left", ComputeBalance, -0.5f, 1, 0.75f}, {"balance centre", ComputeBalance, 0, 1, 1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No law yields -9, so an output that a function fails to write shows up as a mismatch.
        float a = -9, b = -9;
        c.law(c.in, a, b);
        EXPECT_FLOAT_EQ(c.first, a);
        EXPECT_FLOAT_EQ(c.second, b);
    }
}

// A source sounds only if it is not muted, and is soloed itself or nothing is soloed. Mute beats
// solo, as the "muted" row shows with both set. What passes is the fader times the pan law: 0.5 *
// 0.75 = 0.375 per side at centre.
TEST(MixerMath, MixGainsAreGatedByMuteSoloAndFader)
{
    const struct
    {
        const char* name;
        bool mute, solo, anySolo;
        float fader;
        float left, right;
    } mono[] = {
        {.name = "another source soloed",
         .mute = false,
         .solo = false,
         .anySolo = true,
         .fader = 1,
         .left = 0,
         .right = 0},
        {.name = "this source soloed",
         .mute = false,
         .solo = true,
         .anySolo = true,
         .fader = 1,
         .left = 0.75f,
         .right = 0.75f},
        {.name = "muted", .mute = true, .solo = true, .anySolo = true, .fader = 1, .left = 0, .right = 0},
        {.name = "fader 0",
         .mute = false,
         .solo = false,
         .anySolo = false,
         .fader = 0,
         .left = 0,
         .right = 0},
        {.name = "half fader",
         .mute = false,
         .solo = false,
         .anySolo = false,
         .fader = 0.5f,
         .left = 0.375f,
         .right = 0.375f},
    };
    for (auto const& c : mono)
    {
        SCOPED_TRACE(c.name);
        float l = -9, r = -9;
        ComputeMonoMixGains(c.mute, c.solo, c.anySolo, c.fader, 0.0f, l, r);
        EXPECT_FLOAT_EQ(c.left, l);
        EXPECT_FLOAT_EQ(c.right, r);
    }

    // The four gains form two pairs. In these cases g1 and g2 carry each side straight through,
    // and g3 and g4 carry the part that width sends across.
    float g1, g2, g3, g4;
    // Full width leaves nothing to cross over, so the straight gains are just the fader, 0.5, and
    // the other pair is 0.
    ComputeStereoMixGains(false, false, false, 0.5f, false, 0, 1.0f, g1, g2, g3, g4);
    EXPECT_FLOAT_EQ(0.5f, g1);
    EXPECT_FLOAT_EQ(0.5f, g2);
    EXPECT_FLOAT_EQ(0, g3);
    EXPECT_FLOAT_EQ(0, g4);
    // With the flag set, 0.5 acts as in ComputeBalance: the first side drops to 0.75 and the
    // second stays at 1.
    ComputeStereoMixGains(false, false, false, 1.0f, true, 0.5f, 1.0f, g1, g2, g3, g4);
    EXPECT_FLOAT_EQ(0.75f, g1);
    EXPECT_FLOAT_EQ(1, g2);
    EXPECT_FLOAT_EQ(0, g3 + g4);
    // Width 0 matches ComputeWidth's mono case, so the straight and the crossed gain are both
    // 0.75.
    ComputeStereoMixGains(false, false, false, 1.0f, false, 0, 0, g1, g2, g3, g4);
    EXPECT_FLOAT_EQ(0.75f, g1);
    EXPECT_FLOAT_EQ(0.75f, g3);
    // Another source is soloed and this one is not, so the full fader still yields silence on all
    // four gains.
    ComputeStereoMixGains(false, false, true, 1.0f, false, 0, 0, g1, g2, g3, g4);
    EXPECT_EQ(0, g1 + g2 + g3 + g4);
    EXPECT_FLOAT_EQ(0, ComputeFader(true, 0.8f));
    EXPECT_FLOAT_EQ(0.8f, ComputeFader(false, 0.8f));
}

TEST(MixerMath, CompressorCurve)
{
    const float in[] = {-30, -24, -20, -16, 0};
    float out[5];
    // The arguments after the count are threshold -20, ratio 4 and a trim in dB. The curve adds
    // the automatic makeup gain by itself, which is why each expectation below includes it.
    CompressorStaticGainCurve(out, in, 5, -20, 4, 0);
    // Makeup restores what a 0 dB input loses: 0 is 20 above the threshold, 20 / 4 leaves 5, so
    // the curve gives -15 and the makeup is 15.
    const float makeup = CompressorDecibelMakeupGain(-20, 4, 0);
    EXPECT_FLOAT_EQ(15, makeup);
    EXPECT_FLOAT_EQ(-30 + makeup, out[0]) << "below the knee: unchanged before makeup";
    EXPECT_FLOAT_EQ(-24 + makeup, out[1]);
    EXPECT_FLOAT_EQ(-20.75f + makeup, out[2]) << "0.75 dB below the input at the threshold";
    // On the line above the knee, -16 is 4 over the threshold and 4 / 4 = 1, hence -20 + 1 = -19.
    // The knee thus spans -24 to -16.
    EXPECT_FLOAT_EQ(-19 + makeup, out[3]) << "the knee meets the line at threshold + 4";
    EXPECT_FLOAT_EQ(0, out[4]) << "0 dB comes out at the makeup level";

    float line[5];
    // At ratio 1 nothing is compressed, so no makeup is added and only the trim of 3 shifts the
    // line.
    CompressorStaticGainCurve(line, in, 5, -20, 1, 3);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FLOAT_EQ(in[i] + 3, line[i]) << "ratio 1 is a straight line";
    }
    for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        CompressorStaticGainCurve(line, in, 5, -20, bad, 3);
        EXPECT_FLOAT_EQ(in[4] + 3, line[4]) << "ratio " << bad << " counts as 1";
    }
    // A count of zero or less must write nothing, so the marker value survives both calls.
    float untouched = 42;
    CompressorStaticGainCurve(&untouched, in, 0, -20, 4, 0);
    CompressorStaticGainCurve(&untouched, in, -3, -20, 4, 0);
    EXPECT_EQ(42, untouched);
}

TEST(MixerMath, MeterFractions)
{
    const struct
    {
        const char* name;
        float (*convert)(float, bool);
        // Levels are power ratios, not amplitudes: 4.0 is 10 * log10(4), about +6 dB, and reaches
        // the top of the bus meter.
        float level;
        // When set, a nonzero level too low to register still shows one pixel. Exact zero and NaN
        // stay at 0.
        bool floor;
        // Written as lit pixels over meter height. The bus meter has 183 pixels with 12 above
        // zero, so level 1.0 lights 171. At 0.25 half of 171 is 85.5, which rounds to 86.
        float fraction;
    } cases[] = {
        {"full scale", ConvertBusInputLevelToFraction, 1.0f, false, 171.0f / 183},
        {"+3 dB region", ConvertBusInputLevelToFraction, 2.0f, false, 175.0f / 183},
        {"top at 4", ConvertBusInputLevelToFraction, 4.0f, false, 1},
        {"capped above 4", ConvertBusInputLevelToFraction, 100.0f, false, 1},
        {"below -72 dB", ConvertBusInputLevelToFraction, 1e-8f, false, 0},
        {"below -72 dB with floor", ConvertBusInputLevelToFraction, 1e-8f, true, 1.0f / 183},
        {"negative with floor", ConvertBusInputLevelToFraction, -1.0f, true, 1.0f / 183},
        {"zero even with floor", ConvertBusInputLevelToFraction, 0.0f, true, 0},
        {"not a number", ConvertBusInputLevelToFraction, std::numeric_limits<float>::quiet_NaN(), true, 0},
        {"quarter power: half height, whole pixels", ConvertBusInputLevelToFraction, 0.25f, false,
         86.0f / 183},
        {"bridge plus", ConvertMeterBridgeLevelPlusToFraction, 1.0f, false, 58.0f / 67},
        {"bridge zero", ConvertMeterBridgeLevelZeroToFraction, 4.0f, false, 1},
        {"big plus", ConvertMeterBridgeBigLevelPlusToFraction, 1.0f, false, 192.0f / 203},
        {"big zero", ConvertMeterBridgeBigLevelZeroToFraction, 1.0f, false, 1},
        {"output", ConvertOutputLevelToFraction, 1.0f, true, 1},
        {"dynamics", ConvertDynamicsLevelToFraction, 1.0f, false, 106.0f / 115},
        {"dynamics small", ConvertDynamicsLevelSmallToFraction, 1.0f, false, 41.0f / 47},
        {"dynamics small floor", ConvertDynamicsLevelSmallToFraction, 6.309573e-8f, true, 1.0f / 47},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.fraction, c.convert(c.level, c.floor));
    }
}

TEST(MixerMath, SampleRatesAndBankModes)
{
    const struct
    {
        float rate;
        int mode;
        // This multiplier and the enum below can disagree: 50000 still counts as 1 here, but as 0
        // in the enum because it is not a listed rate.
        unsigned long mult;
        int multEnum;
    } rates[] = {{44100, 0, 1, 1},   {48000, 1, 1, 1},
                 {88200, 2, 2, 2},   {96000, 3, 2, 2},
                 {176400, 4, 4, 4},  {192000, 5, 4, 4},
                 {50000, -1, 1, 0},  {32000, -1, 0, 0},
                 {-48000, -1, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), -1, 0, 0}};
    for (auto const& c : rates)
    {
        SCOPED_TRACE(c.rate);
        // Converting a negative or NaN float to unsigned long is undefined, so those rows skip the
        // mode lookup.
        if (c.rate >= 0)
        {
            EXPECT_EQ(c.mode, ConvertSampleRateToSampleRateMode(static_cast<unsigned long>(c.rate)));
        }
        EXPECT_EQ(c.mult, GetSRMultFromSR(c.rate));
        EXPECT_EQ(c.multEnum, GetSRMultEnumFromSR(c.rate));
        EXPECT_TRUE(SRIsEqualTo(c.rate, static_cast<VardexFX::SampleRateMult>(c.multEnum)));
    }
    // The comparisons are strict on both sides: 88200 is neither less than 2x nor, as a 2x rate,
    // equal to 1x.
    EXPECT_FALSE(SRIsEqualTo(48000, VardexFX::kSampleRateMult2x));
    EXPECT_TRUE(SRIsGreaterThan(88200, VardexFX::kSampleRateMult1x));
    EXPECT_FALSE(SRIsGreaterThan(48000, VardexFX::kSampleRateMult1x));
    EXPECT_FALSE(SRIsLessThan(88200, VardexFX::kSampleRateMult2x));
    EXPECT_TRUE(SRIsLessThan(48000, VardexFX::kSampleRateMult2x));
    EXPECT_TRUE(SRIsGreaterThan(200000, VardexFX::kSampleRateMult4x));
    // 3 is not one of the multiplier values in the table, so even a huge rate does not compare as
    // greater.
    EXPECT_FALSE(SRIsGreaterThan(1e9f, static_cast<VardexFX::SampleRateMult>(3)));
    EXPECT_FALSE(SRIsLessThan(0, VardexFX::kSampleRateMultNone));

    // The one-argument form takes a setting number, where 3 is out of range and gives -1.
    EXPECT_EQ(0, FireWireAudioAPIOpticalSettingToBankMode(0ul));
    EXPECT_EQ(2, FireWireAudioAPIOpticalSettingToBankMode(1ul));
    EXPECT_EQ(1, FireWireAudioAPIOpticalSettingToBankMode(2ul));
    EXPECT_EQ(-1, FireWireAudioAPIOpticalSettingToBankMode(3ul));
    // The three-argument form reads bits instead, with 0x1 as the enable mask and 0x2 as the
    // format mask. Here 3 means enabled with the format bit and gives mode 1.
    EXPECT_EQ(0, FireWireAudioAPIOpticalSettingToBankMode(0L, 0x1, 0x2));
    EXPECT_EQ(2, FireWireAudioAPIOpticalSettingToBankMode(1L, 0x1, 0x2));
    EXPECT_EQ(1, FireWireAudioAPIOpticalSettingToBankMode(3L, 0x1, 0x2));
    EXPECT_EQ(0, FireWireAudioAPIOpticalSettingToBankMode(2L, 0x1, 0x2)) << "format bit without enable";
}
