// The meter frames of the simulated effects interfaces: their sizes for each model, rate and bank
// setting, and where each level sits in them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SimModels/SimFxMeterFrame.h"

namespace
{
using SimFxMeter::Section;

// Reads one 32-bit little-endian float, counting words from just past the 8 marker bytes: word 2
// starts at byte 16. There is no bounds check, so the caller must keep the word below meterBytes /
// 4.
float WordAt(const std::vector<uint8_t>& frame, uint32_t word)
{
    const uint8_t* p = frame.data() + 8 + 4 * word;
    // Assembling the bytes by shifts gives the same value on a host of either byte order, and
    // memcpy then turns the bits into a float without breaking the aliasing rules.
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(SimFxMeterFrame, SizesFollowTheChannelsStreamedAtTheRateAndBanks)
{
    // The defaults describe a type 21 unit at 44.1 kHz with its banks off, so a row names only
    // what differs. Designated initializers must keep the order in which the members are declared.
    struct Case
    {
        const char* what = "";
        uint32_t type = 21, rate = 44100, banks = 0;
        uint32_t inputs = 0, outputs = 0, mixes = 16, clip = 2, meterBytes = 0, padBytes = 0;
    };
    // The byte counts follow from the other columns: 4 * (clip + 7 * inputs + 2 * mixes + 4 *
    // outputs). The first row gives 4 * (2 + 84 + 32 + 56) = 696. Padding then brings the frame to
    // its full size, 8 + 696 + 768 = 1472 bytes, and a row with more levels has less of it: 8 +
    // 1456 + 8 is 1472 too.
    const Case cases[] = {
        {.what = "Karvo mk3, no banks", .inputs = 12, .outputs = 14, .meterBytes = 696, .padBytes = 768},
        {.what = "Brisko mk3, both banks ADAT",
         .type = 23,
         .banks = 0x303,
         .inputs = 28,
         .outputs = 32,
         .clip = 8,
         .meterBytes = 1456,
         .padBytes = 8},
        {.what = "Karvo mk3 at 96 kHz, TOSLink A and ADAT B out",
         .rate = 96000,
         .banks = 0x40300,
         .inputs = 12,
         .outputs = 18,
         .meterBytes = 4 * (2 + 84 + 32 + 72),
         .padBytes = 832},
        {.what = "Karvo mk3 at 192 kHz: no banks, no main, S/PDIF or phones",
         .rate = 192000,
         .banks = 0x303,
         .inputs = 10,
         .outputs = 8,
         .mixes = 8,
         .meterBytes = 480,
         .padBytes = 1112},
        {.what = "Karvo mk3 hybrid, TOSLink A out",
         .type = 53,
         .rate = 48000,
         .banks = 0x40100,
         .inputs = 12,
         .outputs = 16,
         .meterBytes = 728,
         .padBytes = 864},
        {.what = "Pexar mk3: no banks",
         .type = 25,
         .rate = 48000,
         .banks = 0x303,
         .inputs = 10,
         .outputs = 14,
         .meterBytes = 640,
         .padBytes = 952},
        {.what = "Molvan mk3 at 192 kHz",
         .type = 27,
         .rate = 192000,
         .inputs = 8,
         .outputs = 10,
         .mixes = 8,
         .clip = 4,
         .meterBytes = 4 * (4 + 56 + 16 + 40),
         .padBytes = 1128},
        {.what = "Sorvik at 96 kHz, ADAT both ways: 12 mixes, one bank",
         .type = 57,
         .rate = 96000,
         .banks = 0x303,
         .inputs = 12,
         .outputs = 10,
         .mixes = 12,
         .meterBytes = 600,
         .padBytes = 992},
        {.what = "a rate of its own is taken as 44.1 kHz",
         .rate = 32000,
         .inputs = 12,
         .outputs = 14,
         .meterBytes = 696,
         .padBytes = 768},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const SimFxMeter::Layout l = SimFxMeter::LayoutFor(c.type, c.rate, c.banks);
        EXPECT_EQ(l.inputs, c.inputs);
        EXPECT_EQ(l.outputs, c.outputs);
        EXPECT_EQ(l.mixes, c.mixes);
        EXPECT_EQ(l.clipWords, c.clip);
        EXPECT_EQ(l.meterBytes, c.meterBytes);
        EXPECT_EQ(l.padBytes, c.padBytes);
        EXPECT_EQ(l.padBytes % 4, 0u);
        // The multiplier's frames take about 1/30 s of audio frames.
        const uint32_t perThirtieth = uint32_t(float(c.rate == 32000 ? 44100 : c.rate) / 30.0f + 0.5f);
        // A meter byte is weighed against one audio frame. At 44.1 kHz a thirtieth is 1470 and one
        // frame of 1472 bytes is 2 off; at 192 kHz it is 6400, which four frames of 1600 meet
        // exactly. The tolerance grows with the multiplier because each frame can only be sized in
        // whole words.
        EXPECT_NEAR(double(l.FrameBytes() * l.multiplier), double(perThirtieth), 4.0 * l.multiplier);
    }
}

TEST(SimFxMeterFrame, AFrameIsTheMarkerThenEveryLevelInItsSection)
{
    const SimFxMeter::Layout l = SimFxMeter::LayoutFor(23, 48000, 0x1);
    const std::vector<uint8_t> frame = SimFxMeter::Frame(l, {.peak = 0.5f, .gain = 0.75f, .clip = true});
    ASSERT_EQ(frame.size(), l.FrameBytes());
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 8), std::string(8, '\xFF'));
    // Without padding the next line would index one past the end of the frame, so the test stops
    // here instead.
    ASSERT_GT(l.padBytes, 0u);
    EXPECT_EQ(frame[8 + l.meterBytes], 0) << "pad bytes";
    EXPECT_EQ(frame.back(), 0);
    struct Case
    {
        // The words checked run from the start of first up to, but not including, the start of
        // next. Naming the same section twice means up to the end of the level words.
        Section first, next;
        float value;
    };
    const Case cases[] = {
        {Section::kClip, Section::kPreFXPeak, 1.0f},
        {Section::kPreFXPeak, Section::kMixPeak, 0.5f},
        {Section::kMixPeak, Section::kPostFXPeak, 0.5f},
        {Section::kOutputPeak, Section::kPreFXRms, 0.5f},
        {Section::kPreFXRms, Section::kMixRms, 0.25f},
        {Section::kOutputRms, Section::kInputCompressorLevel, 0.25f},
        {Section::kOutputCompressorLevel, Section::kInputCompressorGain, 0.25f},
        {Section::kInputCompressorGain, Section::kOutputCompressorGain, 0.75f},
        {Section::kOutputLevelerGain, Section::kOutputLevelerGain, 0.75f},
    };
    const uint32_t words = l.meterBytes / 4;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.first));
        const uint32_t from = SimFxMeter::FirstWord(l, c.first);
        const uint32_t to = c.next == c.first ? words : SimFxMeter::FirstWord(l, c.next);
        // An empty range would skip the loop below and pass without checking a word.
        ASSERT_LT(from, to);
        for (uint32_t w = from; w < to; w++)
            ASSERT_EQ(WordAt(frame, w), c.value) << "word " << w;
    }
    // The sections follow one another: the output leveler gains end the words.
    EXPECT_EQ(SimFxMeter::FirstWord(l, Section::kOutputLevelerGain) + l.outputs / 2, words);
    // The clip words come first and then one pre-effects peak for each input, so the mix peaks
    // start right after both.
    EXPECT_EQ(SimFxMeter::FirstWord(l, Section::kMixPeak), l.clipWords + l.inputs);
}
} // namespace
