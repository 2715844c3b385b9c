// Channel maps and meter frame layouts of the effects-generation models.
#include "model/FXLayout.h"

#include <gtest/gtest.h>

#include <vector>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace fxlayouttest
{
using namespace VardexFX;

namespace
{
// The common shape of the models' input and output map builders, which lets one table hold them
// all: rate multiplier, the two optical bank modes, the map to fill and the count of present
// pairs. A model without a second bank, or without banks, still takes both arguments and ignores
// them.
typedef void (*Builder)(SampleRateMult, int, int, signed char*, int&);

// Builds into a map with guard bytes on both sides, so that a builder writing past its length shows.
std::vector<int> Build(Builder build, int length, SampleRateMult mult, int a, int b, int& count)
{
    // Four guard bytes sit on each side of the map. The filler 0x55 is 85, larger than any
    // expected stream position, so an entry the builder leaves unwritten also shows up as a
    // mismatch.
    std::vector<signed char> buffer(static_cast<size_t>(length) + 8, 0x55);
    // No real count is negative, so a builder that forgets to set the count, or adds to the old
    // value, is caught.
    count = -7;
    // The builder sees only the address of the map's first entry; it has to know its own length.
    build(mult, a, b, buffer.data() + 4, count);
    // For length 14 the map fills bytes 4 to 17, and this checks bytes 0 to 3 and 18 to 21.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(0x55, buffer[static_cast<size_t>(i)]) << "written before the map";
        EXPECT_EQ(0x55, buffer[static_cast<size_t>(length + 4 + i)]) << "written past the map";
    }
    // Widened to int so that the result compares directly with the expected vectors.
    return std::vector<int>(buffer.begin() + 4, buffer.begin() + 4 + length);
}
} // namespace

TEST(FXLayout, SampleRateModes)
{
    // Modes 0 to 5 pair up by multiplier. The values just outside, -1 and 6, still report 44100
    // Hz, so only the multiplier tells an unknown mode from mode 0.
    const struct
    {
        int mode;
        float rate;
        SampleRateMult mult;
    } cases[] = {{0, 44100, kSampleRateMult1x},    {1, 48000, kSampleRateMult1x},
                 {2, 88200, kSampleRateMult2x},    {3, 96000, kSampleRateMult2x},
                 {4, 176400, kSampleRateMult4x},   {5, 192000, kSampleRateMult4x},
                 {-1, 44100, kSampleRateMultNone}, {6, 44100, kSampleRateMultNone}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(c.rate, GetSampleRate(static_cast<SampleRateMode>(c.mode)));
        EXPECT_EQ(c.mult, GetSampleRateMult(static_cast<SampleRateMode>(c.mode)));
    }
}

TEST(FXLayout, ChannelMapsOfTheExamples)
{
    // Marks a pair that is absent from the stream; the builders write -1 for it.
    const int X = -1;
    // The index in a map is the pair's fixed slot and the value is its position in the stream. In
    // the second case bank A is off, so slots 6 to 9 are absent, and bank B's single TOSLink pair
    // in slot 10 gets the next free position, 6, making 7 pairs. ADAT fills four slots of a bank
    // at 1x but two at 2x, as in the 2x output case: 6 fixed pairs + 1 + 2 = 9. Positions need not
    // rise with the slots, since some models send S/PDIF earlier.
    const struct
    {
        const char* name;
        Builder build;
        int length;
        SampleRateMult mult;
        int a, b;
        std::vector<int> map;
        int count;
    } cases[] = {
        {.name = "Karvo mk3 inputs, both banks ADAT",
         .build = OrvoKarvomk3::BuildInputMap,
         .length = 14,
         .mult = kSampleRateMult1x,
         .a = 2,
         .b = 2,
         .map = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
         .count = 14},
        {.name = "Karvo mk3 inputs, bank B TOSLink",
         .build = OrvoKarvomk3::BuildInputMap,
         .length = 14,
         .mult = kSampleRateMult1x,
         .a = 0,
         .b = 1,
         .map = {0, 1, 2, 3, 4, 5, X, X, X, X, 6, X, X, X},
         .count = 7},
        {.name = "Karvo mk3 inputs at 4x ignore the banks",
         .build = OrvoKarvomk3::BuildInputMap,
         .length = 14,
         .mult = kSampleRateMult4x,
         .a = 2,
         .b = 1,
         .map = {0, 1, 2, 3, 4, X, X, X, X, X, X, X, X, X},
         .count = 5},
        {.name = "Karvo mk3 outputs at 4x: no Main, S/PDIF or Phones",
         .build = OrvoKarvomk3::BuildOutputMap,
         .length = 15,
         .mult = kSampleRateMult4x,
         .a = 2,
         .b = 2,
         .map = {X, 0, 1, 2, 3, X, X, X, X, X, X, X, X, X, X},
         .count = 4},
        {.name = "Karvo mk3 outputs at 2x, TOSLink and ADAT",
         .build = OrvoKarvomk3::BuildOutputMap,
         .length = 15,
         .mult = kSampleRateMult2x,
         .a = 1,
         .b = 2,
         .map = {0, 1, 2, 3, 4, 5, X, 6, X, X, X, 7, 8, X, X},
         .count = 9},
        {.name = "Karvo mk3 Hybrid outputs at 1x: S/PDIF first",
         .build = OrvoKarvomk3USB::BuildOutputMap,
         .length = 15,
         .mult = kSampleRateMult1x,
         .a = 0,
         .b = 0,
         .map = {1, 2, 3, 4, 5, 0, 6, X, X, X, X, X, X, X, X},
         .count = 7},
        {.name = "Brisko mk3 outputs at 1x: S/PDIF first",
         .build = OrvoBriskomk3::BuildOutputMap,
         .length = 16,
         .mult = kSampleRateMult1x,
         .a = 0,
         .b = 0,
         .map = {1, 2, 3, 4, 5, 6, 0, 7, X, X, X, X, X, X, X, X},
         .count = 8},
        {.name = "Brisko mk3 inputs: S/PDIF before AES/EBU",
         .build = OrvoBriskomk3::BuildInputMap,
         .length = 14,
         .mult = kSampleRateMult2x,
         .a = 2,
         .b = 0,
         .map = {0, 1, 2, 3, 5, 4, 6, 7, X, X, X, X, X, X},
         .count = 8},
        {.name = "Molvan mk3 outputs at 4x keep Phones",
         .build = OrvoMolvanMk3::BuildOutputMap,
         .length = 15,
         .mult = kSampleRateMult4x,
         .a = 1,
         .b = 1,
         .map = {0, 1, 2, 3, X, X, 4, X, X, X, X, X, X, X, X},
         .count = 5},
        {.name = "Pexar mk3 outputs ignore the optical arguments",
         .build = OrvoPexarMk3::BuildOutputMap,
         .length = 7,
         .mult = kSampleRateMult1x,
         .a = 2,
         .b = 2,
         .map = {1, 2, 3, 4, 5, 0, 6},
         .count = 7},
        {.name = "Pexar mk3 outputs at 4x",
         .build = OrvoPexarMk3::BuildOutputMap,
         .length = 7,
         .mult = kSampleRateMult4x,
         .a = 0,
         .b = 0,
         .map = {0, 1, 2, 3, 4, X, 5},
         .count = 6},
        {.name = "Sorvik inputs at 2x ADAT, second bank ignored",
         .build = OrvoSorvik::BuildInputMap,
         .length = 8,
         .mult = kSampleRateMult2x,
         .a = 2,
         .b = 1,
         .map = {0, 1, 2, 3, 4, 5, X, X},
         .count = 6},
        {.name = "Sorvik outputs: Analog before Phones",
         .build = OrvoSorvik::BuildOutputMap,
         .length = 7,
         .mult = kSampleRateMult1x,
         .a = 1,
         .b = 2,
         .map = {0, 2, 1, 3, X, X, X},
         .count = 4},
        {.name = "an unknown rate keeps only the fixed pairs",
         .build = OrvoKarvomk3::BuildInputMap,
         .length = 14,
         .mult = kSampleRateMultNone,
         .a = 2,
         .b = 2,
         .map = {0, 1, 2, 3, 4, X, X, X, X, X, X, X, X, X},
         .count = 5},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        int count = 0;
        // This call also fills count through its reference, so it has to come before the next
        // check.
        EXPECT_EQ(c.map, Build(c.build, c.length, c.mult, c.a, c.b, count));
        EXPECT_EQ(c.count, count);
    }
}

// Optical banks carry nothing at 4x, so the mode arguments must have no influence there. Modes run
// to 3, one above the highest the report tool accepts.
TEST(FXLayout, At4xEveryOpticalModeGivesTheMapsOfMode0)
{
    struct Model
    {
        const char* name;
        Builder in;
        Builder out;
        // Map lengths in pairs, which must match what the builders write: a length too short makes
        // the guard check fail, and one too long leaves filler in the result.
        int inLength, outLength;
    };
    const Model models[] = {
        {"Karvo mk3", OrvoKarvomk3::BuildInputMap, OrvoKarvomk3::BuildOutputMap, 14, 15},
        {"Karvo mk3 Hybrid", OrvoKarvomk3USB::BuildInputMap, OrvoKarvomk3USB::BuildOutputMap, 14, 15},
        {"Brisko mk3", OrvoBriskomk3::BuildInputMap, OrvoBriskomk3::BuildOutputMap, 14, 16},
        {"Molvan mk3", OrvoMolvanMk3::BuildInputMap, OrvoMolvanMk3::BuildOutputMap, 14, 15},
        {"Sorvik", OrvoSorvik::BuildInputMap, OrvoSorvik::BuildOutputMap, 8, 7},
    };
    for (Model const& m : models)
    {
        SCOPED_TRACE(m.name);
        // Only receives the counts that Build insists on returning; this test compares maps alone.
        int base = 0;
        // The maps with both banks at mode 0 are the reference for the 16 combinations below.
        const auto inputs = Build(m.in, m.inLength, kSampleRateMult4x, 0, 0, base);
        const auto outputs = Build(m.out, m.outLength, kSampleRateMult4x, 0, 0, base);
        for (int a = 0; a <= 3; ++a)
        {
            for (int b = 0; b <= 3; ++b)
            {
                int count = 0;
                EXPECT_EQ(inputs, Build(m.in, m.inLength, kSampleRateMult4x, a, b, count)) << a << "," << b;
                EXPECT_EQ(outputs, Build(m.out, m.outLength, kSampleRateMult4x, a, b, count))
                    << a << "," << b;
            }
        }
    }
}

TEST(FXLayout, HybridAndUSBVariantsUseTheirBaseMaps)
{
    // Sized to the 14 input and 16 output slots of this model. The arrays start uninitialised, so
    // the comparison below relies on the builders writing every entry, including -1 for absent
    // pairs.
    signed char in1[14], out1[16], in2[14], out2[16];
    int c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    OrvoBriskomk3::BuildChannelMaps(kSampleRateMult2x, 2, 1, 1, 2, in1, c1, out1, c2);
    OrvoBriskomk3USB::BuildChannelMaps(kSampleRateMult2x, 2, 1, 1, 2, in2, c3, out2, c4);
    // Byte-for-byte equality covers order as well as presence.
    EXPECT_EQ(0, std::memcmp(in1, in2, sizeof in1));
    EXPECT_EQ(0, std::memcmp(out1, out2, sizeof out1));
    EXPECT_EQ(c1, c3);
    EXPECT_EQ(c2, c4);

    // Five input and seven output slots. At 4x one pair drops out on each side, leaving 4 and 6,
    // and the bank modes of 2 add nothing.
    signed char pin[5], pout[7];
    int pi = 0, po = 0;
    OrvoPexarMk3USB::BuildChannelMaps(kSampleRateMult4x, 2, 2, 2, 2, pin, pi, pout, po);
    EXPECT_EQ(4, pi);
    EXPECT_EQ(6, po);
}

namespace
{
// A layout set up for one model, rate and bank setting, as the link does.
template <class Indices>
Indices Layout(void (*maps)(SampleRateMult, int, int, int, int, signed char*, int&, signed char*, int&),
               SampleRateMode mode, int bank)
{
    // Larger than the longest map in these tests, which has 16 entries.
    signed char in[32];
    signed char out[32];
    int inCount = 0;
    int outCount = 0;
    // The maps must be built before Setup, which reads both them and the counts. One bank value
    // serves for both banks in both directions.
    maps(GetSampleRateMult(mode), bank, bank, bank, bank, in, inCount, out, outCount);
    Indices indices;
    indices.Setup(mode, in, out, inCount, outCount);
    // The two map arrays end with this call, so the returned layout must answer later queries
    // without them.
    return indices;
}
} // namespace

TEST(FXLayout, MeterFramesOfTheExamples)
{
    // With the banks off, 6 input pairs give 12 channels and 7 output pairs give 14.
    const auto karvo =
        Layout<OrvoKarvomk3::LevelMeterIndices>(OrvoKarvomk3::BuildChannelMaps, kSampleRate44100, 0);
    EXPECT_EQ(12, karvo.GetNumInputChannels());
    EXPECT_EQ(14, karvo.GetNumOutputChannels());
    EXPECT_EQ(696, karvo.GetNumMeterBytes());
    EXPECT_EQ(768, karvo.GetNumPadBytes());
    // The frame is meter bytes, 8 further bytes and the pad: 696 + 8 + 768.
    EXPECT_EQ(1472, karvo.GetNumMeterBytes() + 8 + karvo.GetNumPadBytes());

    // ADAT on both banks at 1x makes every slot present: 14 input pairs and 16 output pairs. The
    // frame stays at 1472 bytes, 1456 + 8 + 8, because the pad shrinks as the meters grow. The
    // non-pad maximum, 1464, is that frame without its pad.
    const auto brisko =
        Layout<OrvoBriskomk3::LevelMeterIndices>(OrvoBriskomk3::BuildChannelMaps, kSampleRate44100, 2);
    EXPECT_EQ(28, brisko.GetNumInputChannels());
    EXPECT_EQ(32, brisko.GetNumOutputChannels());
    EXPECT_EQ(16, brisko.GetNumMixes());
    EXPECT_EQ(1456, brisko.GetNumMeterBytes());
    EXPECT_EQ(8, brisko.GetNumPadBytes());
    EXPECT_EQ(1464, brisko.GetMaxNumNonPadBytes());
    // Output compressor gain is kept per pair, not per channel: channels 6 and 7 are both pair 3,
    // while channel 8 begins pair 4.
    EXPECT_EQ(brisko.OutputCompressorGainOffset(6), brisko.OutputCompressorGainOffset(7));
    EXPECT_NE(brisko.OutputCompressorGainOffset(6), brisko.OutputCompressorGainOffset(8));

    // Twelve mixes are numbered 0 to 11. An index on either side of that range yields -1 instead
    // of an offset into a neighbouring section.
    const auto sorvik =
        Layout<OrvoSorvik::LevelMeterIndices>(OrvoSorvik::BuildChannelMaps, kSampleRate96000, 2);
    EXPECT_EQ(12, sorvik.GetNumMixes());
    EXPECT_EQ(sorvik.FirstMixPeakOffset() + 11, sorvik.MixPeakOffset(11));
    EXPECT_EQ(-1, sorvik.MixPeakOffset(12));
    EXPECT_EQ(-1, sorvik.MixRmsOffset(-1));

    EXPECT_FLOAT_EQ(0.033333335f, LevelMeterIndicesBase::GetMeterUpdatePeriod());
}

TEST(FXLayout, SectionsFollowOneAnotherAndValuesFollowTheMap)
{
    // Brisko mk3 outputs at 1x without banks stream S/PDIF (slot 6, channels 12-13) first.
    const auto m =
        Layout<OrvoBriskomk3::LevelMeterIndices>(OrvoBriskomk3::BuildChannelMaps, kSampleRate48000, 0);
    // Channel counts are twice the pair counts: 6 input pairs and 8 output pairs here.
    const int I = m.GetNumInputChannels(), O = m.GetNumOutputChannels(), M = m.GetNumMixes(),
              K = m.GetNumClipIndicators();
    EXPECT_EQ(12, I);
    EXPECT_EQ(16, O);
    // Listed in frame order, which is what the running sum below verifies. Peaks come before RMS
    // values, and dynamics data comes last. Swapping two entries here without swapping their sizes
    // would break the test.
    const int firsts[] = {m.FirstInputClipIndicatorOffset(),
                          m.FirstPreFXInputPeakOffset(),
                          m.FirstMixPeakOffset(),
                          m.FirstPostFXInputPeakOffset(),
                          m.FirstOutputPeakOffset(),
                          m.FirstPreFXInputRmsOffset(),
                          m.FirstMixRmsOffset(),
                          m.FirstPostFXInputRmsOffset(),
                          m.FirstOutputRmsOffset(),
                          m.FirstInputCompressorInputLevelOffset(),
                          m.FirstOutputCompressorInputLevelOffset(),
                          m.FirstInputCompressorGainOffset(),
                          m.FirstOutputCompressorGainOffset(),
                          m.FirstInputLevelerGainOffset(),
                          m.FirstOutputLevelerGainOffset()};
    // One size per entry above, in the same order. The two output gain sections hold one value per
    // pair, hence O / 2, while their input counterparts hold one per channel.
    const int sizes[] = {K, I, M, I, O, I, M, I, O, I, O, I, O / 2, I, O / 2};
    int expected = 0;
    // Each section must begin exactly where the previous one ended: the first at 0, the second at
    // K, the third at K + 12. A gap or an overlap fails at the section concerned.
    for (size_t s = 0; s < std::size(firsts); ++s)
    {
        EXPECT_EQ(expected, firsts[s]) << "section " << s;
        expected += sizes[s];
    }
    // Offsets count values and the size counts bytes, at 4 bytes per value.
    EXPECT_EQ(4 * expected, m.GetNumMeterBytes());
    // The same total in closed form. Inputs have seven full sections; outputs have three full ones
    // plus two halves, which makes 4 * O.
    EXPECT_EQ(4 * (K + 7 * I + 2 * M + 4 * O), m.GetNumMeterBytes());

    // Channel 12 is the left side of slot 6. The map puts that slot at position 0, so the offset
    // within the section is 2 * 0 + 0.
    EXPECT_EQ(m.FirstOutputPeakOffset() + 0, m.OutputPeakOffset(12)) << "S/PDIF is sent first";
    // Channel 1 is the right side of slot 0, whose position is 1: 2 * 1 + 1 = 3.
    EXPECT_EQ(m.FirstOutputPeakOffset() + 3, m.OutputPeakOffset(1))
        << "Main right is the second pair's right";
    // With one value per pair the offset is the stream position itself, 1 for slot 0.
    EXPECT_EQ(m.FirstOutputLevelerGainOffset() + 1, m.OutputLevelerGainOffset(0));
    // Channel 11 is the right side of slot 5, at position 4: 2 * 4 + 1 = 9. Channel 9, in slot 4
    // at position 5, gives 11 below.
    EXPECT_EQ(m.FirstInputCompressorGainOffset() + 9, m.InputCompressorGainOffset(11))
        << "S/PDIF before AES/EBU";
    EXPECT_EQ(m.FirstInputCompressorGainOffset() + 11, m.InputCompressorGainOffset(9));
    EXPECT_EQ(-1, m.PreFXInputPeakOffset(12)) << "bank A is off";
    // Channels past the last slot, and negative ones, get the same -1 as an absent pair, so a
    // caller has one value to test for.
    EXPECT_EQ(-1, m.PreFXInputPeakOffset(63));
    EXPECT_EQ(-1, m.PreFXInputPeakOffset(64));
    EXPECT_EQ(-1, m.PreFXInputPeakOffset(-1));
    // Clip indicators are indexed directly, without the channel map, and their section starts at
    // 0. Valid indices end at K - 1.
    EXPECT_EQ(1, m.InputClipIndicatorOffset(1));
    EXPECT_EQ(-1, m.InputClipIndicatorOffset(K));
    EXPECT_EQ(-1, m.InputClipIndicatorOffset(-1));
}

TEST(FXLayout, SetupOfAnUnknownRateMetersNothing)
{
    // At an unknown rate the frame arithmetic would give a negative pad (a 4x frame count against
    // the 44.1 kHz frame budget); the layout meters nothing instead.
    const auto m =
        Layout<OrvoBriskomk3::LevelMeterIndices>(OrvoBriskomk3::BuildChannelMaps, kSampleRateModeUnknown, 2);
    // Sizes and counts are all zero and each lookup gives -1, so a caller that ignores IsMetering
    // still gets no usable offset.
    EXPECT_FALSE(m.IsMetering());
    EXPECT_EQ(0, m.GetNumPadBytes());
    EXPECT_EQ(0, m.GetNumMeterBytes());
    EXPECT_EQ(0, m.GetNumInputChannels());
    EXPECT_EQ(-1, m.PreFXInputPeakOffset(0));
    EXPECT_EQ(-1, m.MixPeakOffset(0));
    EXPECT_EQ(-1, m.InputClipIndicatorOffset(0));
}

TEST(FXLayout, SetupReadsNoFurtherThanTheMapsAndDropsImpossibleEntries)
{
    // Claims more present pairs than the map holds: only the map's 5 entries are read (a guard
    // byte after them would count as a present pair otherwise).
    struct
    {
        // The guard has to follow the map directly, so that a read past the fifth entry lands on
        // its bytes.
        signed char map[5] = {0, 1, 2, 3, 4};
        signed char guard[64];
    } in;
    std::memset(in.guard, 7, sizeof in.guard);
    signed char out[7] = {0, 1, 2, 3, 4, 5, 6};
    OrvoPexarMk3::LevelMeterIndices m;
    // Claims 40 input pairs for a model whose input map has 5 slots.
    m.Setup(kSampleRate44100, in.map, out, 40, 7);
    EXPECT_EQ(10, m.GetNumInputChannels()) << "pairs kept within the map length";
    // Slot 5, and channel 10 which belongs to it, are the first ones past the map.
    EXPECT_EQ(-1, m.GetInputMapEntry(5));
    EXPECT_EQ(-1, m.PreFXInputPeakOffset(10));
    // The inflated count must not enter the frame size either, or the pad could turn negative.
    EXPECT_GE(m.GetNumPadBytes(), 0);

    // An entry beyond the pair count cannot be a stream position.
    signed char odd[7] = {0, 9, 1, -5, -1, -1, -1};
    // This overload takes the map lengths apart from the pair counts: 7 output entries but only 2
    // pairs, so the valid positions are 0 and 1. The 9 is dropped and the -5 becomes -1. Setting
    // up the same object again must also replace the earlier layout.
    m.Setup(kSampleRate44100, in.map, 5, odd, 7, 5, 2);
    EXPECT_EQ(0, m.GetOutputMapEntry(0));
    EXPECT_EQ(-1, m.GetOutputMapEntry(1));
    EXPECT_EQ(1, m.GetOutputMapEntry(2));
    EXPECT_EQ(-1, m.GetOutputMapEntry(3));
    // Channel 2 belongs to slot 1, whose entry of 9 was dropped, so it has no meter.
    EXPECT_EQ(-1, m.OutputPeakOffset(2));

    // No maps at all.
    m.Setup(kSampleRate48000, nullptr, 5, nullptr, 7, 3, 3);
    EXPECT_EQ(0, m.GetNumInputChannels());
    EXPECT_EQ(0, m.GetNumOutputChannels());
}

} // namespace fxlayouttest
