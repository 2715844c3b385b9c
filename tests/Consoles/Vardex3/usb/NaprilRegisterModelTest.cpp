// The register model's modules and common append operations, on a model with a known address
// table.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "NaprilTestModel.h"

using Napril::CommonAddresses;
using Napril::RegList;

namespace
{

// Expected addresses come out of the same table the model reads, by word index. The tests
// therefore fix which table word an operation uses, whatever address stands in that word.
uint32_t Addr(int word)
{
    return TestModel::sTable[word];
}

// The input EQ block word w of pair p, side s.
uint32_t InputBlock(int p, int s, int w)
{
    // A block is 19 words and a pair is two blocks, left then right, so pair 1, left, word 2 is
    // table word 9 + 38 + 2 = 49. The two input pairs fill words 9 to 84, and the sine generator
    // follows at 85.
    return Addr(9 + 38 * p + 19 * s + w);
}
// The same layout as the input blocks, from word 91. Three pairs fill words 91 to 204, and the
// output volume module begins at 205.
uint32_t OutputBlock(int p, int s, int w)
{
    return Addr(91 + 38 * p + 19 * s + w);
}

class NaprilModel : public ::testing::Test
{
protected:
    // The tests compare whole lists, so the first Take() matches only if setting the rate leaves
    // fList empty.
    void SetUp() override { fModel.SetSampleRate(48000, fList); }
    // Hands over what was appended since the last call and empties the list. A step that appends
    // without a Take() leaves its writes in the next comparison.
    Pairs Take()
    {
        Pairs p = PairsOf(fList);
        fList.Clear();
        return p;
    }
    TestModel fModel;
    RegList fList;
};
} // namespace

TEST(NaprilModules, RunsAppendInRunOrder)
{
    RegList l;
    // The four numbers are run lengths. A run has one address, and its values go to consecutive
    // registers from there, so the last run of two needs just 0x40 to reach 0x40 and 0x41: four
    // addresses, five values.
    Napril::details::BasicModule<1, 1, 1, 2> shelf;
    shelf.addresses = {0x10, 0x20, 0x30, 0x40};
    shelf.values = {0, 1, 2, 3, 4};
    shelf.Append(l);
    EXPECT_EQ(PairsOf(l), (Pairs{{0x10, 0}, {0x20, 1}, {0x30, 2}, {0x40, 3}, {0x41, 4}}));

    // A compressor module: whole, one run only, and a plain run.
    typedef Napril::details::BasicModule<6, 2, 2, 0> Stereo;
    // A run of length 0 takes no address, so 6, 2, 2, 0 gives three addresses for 6 + 2 + 2 = 10
    // values.
    static_assert(Stereo::kNumAddresses == 3 && Stereo::kNumValues == 10);
    static_assert(Napril::details::BasicModule<4, 0, 0, 0>::kNumAddresses == 1);
    l.Clear();
    const uint32_t values[2] = {7, 8};
    // Runs count from 0, so run 2 takes the third address, 0x300, and its length of 2. The values
    // passed are those of this run alone, not of the whole module.
    Stereo::Append({0x100, 0x200, 0x300}, 2, values, l);
    EXPECT_EQ(PairsOf(l), (Pairs{{0x300, 7}, {0x301, 8}}));
    l.Clear();
    // Run 3 has length 0 and no address among the three, so nothing may be appended. The next call
    // reaches the same result with a plain count of 0.
    Stereo::Append({0x100, 0x200, 0x300}, 3, values, l); // an empty run
    Stereo::Append(0x500, values, 0, l);
    EXPECT_TRUE(l.Empty());
    Stereo::Append(0x500, values, 2, l);
    EXPECT_EQ(PairsOf(l), (Pairs{{0x500, 7}, {0x501, 8}}));
}

TEST_F(NaprilModel, SwitchesTrimsAndVolumes)
{
    // Trims are rounded and limited: 2.5 dB gives 3, 40 gives 32, and both -0.4 and NaN give 0.
    // For input EQ enables, stereo copies the first flag to both registers, while mono gives each
    // register its own flag.
    const struct Case
    {
        const char* name;
        std::function<void(TestModel&, RegList&)> append;
        // Gains with a sign use 29 fraction bits: 0x20000000 is +1 and 0xE0000000 is -1. Levels
        // use 31 fraction bits, where 1.0 does not fit, so 0 dB and anything above it become
        // 0x7FFFFFFF. An empty list means that the pair or channel is outside the model's range
        // and nothing may be written.
        Pairs written;
    } cases[] = {
        {"standalone", [](TestModel& m, RegList& l) { m.AppendStandaloneMode(true, l); }, {{0xB20, 1}}},
        {"no ramp",
         [](TestModel& m, RegList& l) { m.AppendMicMuteRampRegs(false, l); },
         {{Addr(0), 0x7FFFFFFF}}},
        {"ramp",
         [](TestModel& m, RegList& l) { m.AppendMicMuteRampRegs(true, l); },
         {{Addr(0), static_cast<uint32_t>(Napril::details::RampCoeff(48000))}}},
        {"guitar trim 2.5",
         [](TestModel& m, RegList& l) { m.AppendGuitarInTrimRegs(2.5, l); },
         {{Addr(2), 3}}},
        {"guitar trim -0.4",
         [](TestModel& m, RegList& l) { m.AppendGuitarInTrimRegs(-0.4, l); },
         {{Addr(2), 0}}},
        {"guitar trim 40",
         [](TestModel& m, RegList& l) { m.AppendGuitarInTrimRegs(40, l); },
         {{Addr(2), 32}}},
        {"guitar trim NaN",
         [](TestModel& m, RegList& l) { m.AppendGuitarInTrimRegs(NAN, l); },
         {{Addr(2), 0}}},
        {"guitar phase",
         [](TestModel& m, RegList& l) { m.AppendGuitarInPhaseRegs(false, l); },
         {{Addr(3), 0xE0000000}}},
        {"guitar phase inverted",
         [](TestModel& m, RegList& l) { m.AppendGuitarInPhaseRegs(true, l); },
         {{Addr(3), 0x20000000}}},
        {"line out",
         [](TestModel& m, RegList& l) { m.AppendLineOutVolRegs(1.0, l); },
         {{Addr(205) + 2, 0xE0000000}, {Addr(205) + 3, 0xE0000000}}},
        {"S/PDIF",
         [](TestModel& m, RegList& l) { m.AppendSPDIFVolRegs(1.0, l); },
         {{Addr(205) + 6, 0x20000000}, {Addr(205) + 7, 0x20000000}}},
        {"sine level 0 dB",
         [](TestModel& m, RegList& l) { m.AppendSineGenLevelRegs(0, l); },
         {{Addr(85) + 1, 0x7FFFFFFF}}},
        {"sine at 1 kHz",
         [](TestModel& m, RegList& l) { m.AppendSineGenFreqRegs(1000, l); },
         {{Addr(85), static_cast<uint32_t>(FloatingToFixed<0, 31, int>(2000.0 / 48000))}}},
        {"sine at a negative frequency",
         [](TestModel& m, RegList& l) { m.AppendSineGenFreqRegs(-5, l); },
         {{Addr(85), 0}}},
        {"white noise at -6 dB",
         [](TestModel& m, RegList& l) { m.AppendWhiteGenLevelRegs(-6, l); },
         {{Addr(86),
           static_cast<uint32_t>(FloatingToFixed<0, 31, int>(std::pow(2.0, -6 * kDecibelsToLog2)))}}},
        {"pink noise at +6 dB",
         [](TestModel& m, RegList& l) { m.AppendPinkGenLevelRegs(6, l); },
         {{Addr(87), 0x7FFFFFFF}}},
        {"output EQ enable",
         [](TestModel& m, RegList& l) { m.AppendOutputEQEnableRegs(2, true, l); },
         {{Addr(90), 1}}},
        {"output EQ enable, pair 3",
         [](TestModel& m, RegList& l) { m.AppendOutputEQEnableRegs(3, true, l); },
         {}},
        {"input EQ enable, stereo",
         [](TestModel& m, RegList& l) { m.AppendInputEQEnableRegs(0, 1, true, true, false, l); },
         {{Addr(5), 1}, {Addr(6), 1}}},
        {"input EQ enable, mono",
         [](TestModel& m, RegList& l) { m.AppendInputEQEnableRegs(0, 1, false, true, false, l); },
         {{Addr(5), 1}, {Addr(6), 0}}},
        {"input EQ enable, channel 4",
         [](TestModel& m, RegList& l) { m.AppendInputEQEnableRegs(0, 4, false, true, true, l); },
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.append(fModel, fList);
        // The whole list is compared, so an extra, missing or reordered write fails the row.
        // Take() also clears the list for the next row.
        EXPECT_EQ(Take(), c.written);
    }
}

TEST_F(NaprilModel, LineInputMatrixOrder)
{
    // One flag is set here, and it turns the left gain to -1 (0xE0000000) while the right gain
    // stays +1. The two cross gains stay 0.
    fModel.AppendLineInRegs(0, 0, 1, false, false, false, true, false, fList);
    // g1, g3, g2, g4: left to left, left to right, right to left, right to right.
    EXPECT_EQ(Take(),
              (Pairs{{Addr(4), 0xE0000000}, {Addr(4) + 1, 0}, {Addr(4) + 2, 0}, {Addr(4) + 3, 0x20000000}}));
    fModel.AppendLineInRegs(0, 0, 1, true, false, true, false, false, fList); // swapped full width
    // Swapping moves both gains of +1 to the cross positions, g3 and g2, which are the middle two
    // of the four registers.
    EXPECT_EQ(Take(),
              (Pairs{{Addr(4), 0}, {Addr(4) + 1, 0x20000000}, {Addr(4) + 2, 0x20000000}, {Addr(4) + 3, 0}}));
}

TEST_F(NaprilModel, InputEQFollowsTheStereoRule)
{
    int words[3];
    ComputeParametricRegs(48000, 1000, 3, 1.0, 1, true, words);
    // Builds the writes expected for band 3 in one block. A band takes three words from block word
    // 4 + 3 * band, so band 3 starts at word 13, and bands 2 to 4 fill words 10 to 18, the end of
    // the 19-word block.
    auto band = [&](int pair, int side)
    {
        Pairs p;
        for (int k = 0; k < 3; ++k)
            p.emplace_back(InputBlock(pair, side, 4 + 3 * 3 + k), static_cast<uint32_t>(words[k]));
        return p;
    };
    // In mono, channel c writes pair c / 2, side c % 2. In stereo, the even channel writes both
    // sides of its pair and the odd one writes nothing, because its partner has covered it.
    // Channels outside 0 to 3 write nothing in either mode.
    const struct Case
    {
        int channel;
        bool stereo;
        std::vector<std::pair<int, int>> blocks; // (pair, side) written, in order
    } cases[] = {
        {0, false, {{0, 0}}},
        {1, false, {{0, 1}}},
        {0, true, {{0, 0}, {0, 1}}},
        {1, true, {}},
        {2, true, {{1, 0}, {1, 1}}},
        {3, true, {}},
        {3, false, {{1, 1}}},
        {4, false, {}},
        {-1, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.channel) + (c.stereo ? " stereo" : " mono"));
        fModel.AppendInputParametricRegs(c.channel, c.stereo, 3, 1000, 3, 1.0, 1, true, fList);
        Pairs want;
        for (auto [p, s] : c.blocks)
        {
            Pairs b = band(p, s);
            want.insert(want.end(), b.begin(), b.end());
        }
        EXPECT_EQ(Take(), want);
    }
    // Bands outside 2..4 would reach into other modules: nothing.
    for (int b : {1, 5})
    {
        // By the same formula band 1 would start at block word 7, inside the high shelf module,
        // and band 5 at word 19, the first word of the next block.
        fModel.AppendInputParametricRegs(0, false, b, 1000, 3, 1.0, 1, true, fList);
        fModel.AppendOutputParametricRegs(0, b, 1000, 3, 1.0, 1, true, fList);
        EXPECT_TRUE(Take().empty()) << b;
    }
}

TEST_F(NaprilModel, PassAndShelfModulesLandInTheirBlocks)
{
    // Channel 1, mono, high-pass: only the right block of pair 0, nine registers from word 29.
    fModel.AppendInputPassRegs(1, false, false, 100, 1, true, fList);
    Pairs p = Take();
    // Table word 29 is 9 + 19 + 1: the right block of pair 0, whose word 1 holds the high-pass and
    // word 0 the low-pass. That one address serves a run of nine registers.
    ASSERT_EQ(p.size(), 9u);
    EXPECT_EQ(p[0].first, Addr(29));
    EXPECT_EQ(p[8].first, Addr(29) + 8);
    int words[9];
    ComputePassRegs(48000, 100, 2, true, words); // the caller's order counts from 0
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(p[k].second, static_cast<uint32_t>(words[k])) << k;

    // Output pair 2, low-pass: left block then right block, the same words.
    fModel.AppendOutputPassRegs(2, true, 100, 1, true, fList);
    p = Take();
    ASSERT_EQ(p.size(), 18u);
    EXPECT_EQ(p[0].first, OutputBlock(2, 0, 0));
    EXPECT_EQ(p[9].first, OutputBlock(2, 1, 0));
    EXPECT_EQ(p[9].second, p[0].second);
    // Output pairs are 0 to 2. Pair 3 would start at word 91 + 3 * 38 = 205 and overwrite the
    // output volume module.
    fModel.AppendOutputPassRegs(3, true, 100, 1, true, fList);
    EXPECT_TRUE(Take().empty());

    // The high shelf-or-parametric band of output pair 0: block words 6 to 9, the last a run of 2.
    fModel.AppendOutputShelfOrParametricRegs(0, false, 8000, 6, 1.0, 4, true, fList);
    p = Take();
    // Five values per side: three single registers, then a run of two that shares the address in
    // block word 9. The right block therefore starts at index 5.
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(p[0].first, OutputBlock(0, 0, 6));
    EXPECT_EQ(p[3].first, OutputBlock(0, 0, 9));
    EXPECT_EQ(p[4].first, OutputBlock(0, 0, 9) + 1);
    EXPECT_EQ(p[5].first, OutputBlock(0, 1, 6));
    int shelf[5];
    ComputeShelfOrParametricRegs(48000, 8000, 6, 1.0, 4, true, false, shelf);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(p[k].second, static_cast<uint32_t>(shelf[k])) << k;

    // The low band of input channel 2 in stereo.
    fModel.AppendInputShelfOrParametricRegs(2, true, true, 100, 3, 1.0, 0, true, fList);
    p = Take();
    ASSERT_EQ(p.size(), 10u);
    // Channel 2 is the left side of pair 1. Its low band starts at block word 2, which is table
    // word 49 on the left and 68 on the right.
    EXPECT_EQ(p[0].first, InputBlock(1, 0, 2));
    EXPECT_EQ(p[5].first, InputBlock(1, 1, 2));
}

// A pass filter's order of any size is the filter's steepest, never an overflow.
TEST_F(NaprilModel, PassOrdersBeyondTheSteepestAreTheSteepest)
{
    fModel.AppendInputPassRegs(1, false, false, 100, kMaxPassOrder, true, fList);
    const Pairs steepest = Take();
    ASSERT_EQ(steepest.size(), 9u);
    // The append adds one to the caller's order, as that order counts from 0. The limit has to
    // come before the addition, since INT_MAX + 1 overflows a signed int. 65536 would turn into 0
    // if it were cut to 16 bits.
    for (int order : {kMaxPassOrder + 1, 65536, INT_MAX - 1, INT_MAX})
    {
        SCOPED_TRACE(order);
        fModel.AppendInputPassRegs(1, false, false, 100, order, true, fList);
        EXPECT_EQ(Take(), steepest);
        fModel.AppendOutputPassRegs(0, true, 100, order, true, fList);
        EXPECT_EQ(Take().size(), 18u);
    }
}

TEST_F(NaprilModel, MeterTiming)
{
    // Meter ticks per millisecond: the meters run at one sixteenth of the sample rate, so at 48
    // kHz there are 48 / 16 = 3 ticks. Times of 700 and 300 ms become 2100 and 900 ticks.
    const double k = 0.0625 * 48000 / 1000;
    fModel.AppendMeterConfigRegs(700, 300, 1000, fList);
    Pairs p = Take();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].first, Addr(206));
    EXPECT_EQ(p[3].first, Addr(206) + 3);
    // Both times become one-pole coefficients of the form (1 - x) / (1 + x). The first register
    // takes 1 minus its coefficient, the second takes the coefficient itself, so swapping the two
    // would change the meter's response.
    const double x = std::tan(0.5 / (700 * k)), y = std::tan(0.5 / (300 * k));
    EXPECT_EQ(p[0].second, static_cast<uint32_t>(FloatingToFixed<0, 31, int>(1 - (1 - x) / (1 + x))));
    EXPECT_EQ(p[1].second, static_cast<uint32_t>(FloatingToFixed<0, 31, int>((1 - y) / (1 + y))));
    // The hold time is stored as a tick count: 1000 ms * 3 = 3000.
    EXPECT_EQ(p[2].second, static_cast<uint32_t>(k * 1000));
    EXPECT_EQ(p[3].second, 0u);

    fModel.AppendMeterConfigRegs(5, 300, 200000, fList); // smoothing below 10 ms counts as 10
    Pairs q = Take();
    fModel.AppendMeterConfigRegs(10, 300, 200000, fList);
    EXPECT_EQ(q, Take());
    // A hold of 200000 ms is limited to 100000 ms, or 300000 ticks, and the fourth register
    // changes from 0 to 1.
    EXPECT_EQ(q[2].second, static_cast<uint32_t>(k * 100000));
    EXPECT_EQ(q[3].second, 1u);
    fModel.AppendMeterConfigRegs(700, 300, 50, fList); // hold below 100 ms counts as 100
    EXPECT_EQ(Take()[2].second, static_cast<uint32_t>(k * 100));

    // The rate at the time of the append counts; lists made before keep their words.
    RegList before;
    fModel.AppendMeterConfigRegs(700, 300, 1000, before);
    fModel.SetSampleRate(96000, fList);
    fModel.AppendMeterConfigRegs(700, 300, 1000, fList);
    // At 96 kHz a millisecond has 6 ticks, so the hold is 6000 against the 3000 kept in the
    // earlier list.
    EXPECT_EQ(Take()[2].second, 2 * before.fValues[2]);
}

TEST_F(NaprilModel, MixerCrossPoints)
{
    // A bus takes 12 registers: six inputs to the left, then the same six to the right. An address
    // is base + 12 * bus + 6 * side + input, so input 2 on bus 1 uses base + 14 and base + 20.
    const uint32_t base = 0xF0002000;
    // Mono input 2 into bus 1, centred, bus fader 0.5.
    fModel.AppendMonoInputMixRegs(2, 1, 0.5, false, 1.0, 0, false, false, false, fList);
    // A centred pan sends 0.7071 to each side, which keeps the summed power constant. The bus
    // fader is multiplied in, giving about 0.354.
    const uint32_t half = static_cast<uint32_t>(FloatingToFixed<2, 29, int>(0.7071067811865476 * 0.5));
    EXPECT_EQ(Take(), (Pairs{{base + 12 + 2, half}, {base + 12 + 6 + 2, half}}));
    const struct Case
    {
        const char* name;
        double busFader;
        bool busMute;
    } silent[] = {{"bus fader 0", 0, false}, {"bus muted", 0.8, true}};
    for (const Case& c : silent)
    {
        SCOPED_TRACE(c.name);
        fModel.AppendMonoInputMixRegs(0, 0, c.busFader, c.busMute, 1.0, -1, false, false, false, fList);
        // Silence is written as zeros, not left out, because a skipped write would leave the
        // previous gain in the register.
        EXPECT_EQ(Take(), (Pairs{{base, 0}, {base + 6, 0}}));
    }
    // Stereo pair 1 into bus 4 with balance: the cross registers stay 0.
    fModel.AppendStereoInputMixRegs(1, 4, 1.0, false, 1.0, 0, 0.2, true, false, false, false, fList);
    // Pair 1 is inputs 2 and 3, and bus 4 starts at 4 * 12 = 48. The order is left input to left
    // and right, then right input to left and right. The 0.2 has no effect on the gains in this
    // mode.
    EXPECT_EQ(Take(), (Pairs{{base + 48 + 2, 0x20000000},
                             {base + 48 + 6 + 2, 0},
                             {base + 48 + 3, 0},
                             {base + 48 + 6 + 3, 0x20000000}}));
    // Full width swapped (-1): only the cross registers.
    fModel.AppendStereoInputMixRegs(0, 0, 1.0, false, 1.0, 0, -1, false, false, false, false, fList);
    EXPECT_EQ(Take(), (Pairs{{base, 0}, {base + 6, 0x20000000}, {base + 1, 0x20000000}, {base + 7, 0}}));
    // Inputs, pairs and buses outside the mixer.
    fModel.AppendMonoInputMixRegs(6, 0, 1, false, 1, 0, false, false, false, fList);
    // The mixer has inputs 0 to 5, pairs 0 to 2 and buses 0 to 4. Without the check, input 6 on
    // bus 0 would land on base + 6, which is input 0's right register.
    fModel.AppendMonoInputMixRegs(0, 5, 1, false, 1, 0, false, false, false, fList);
    fModel.AppendStereoInputMixRegs(3, 0, 1, false, 1, 0, 1, false, false, false, false, fList);
    fModel.AppendStereoInputMixRegs(0, -1, 1, false, 1, 0, 1, false, false, false, false, fList);
    EXPECT_TRUE(Take().empty());
}

TEST_F(NaprilModel, ValidateWritesAcceptsEveryList)
{
    RegList l;
    l.Append(0xB20, 1);
    l.Append(0x12345678, 2);
    RegList copy = l;
    // The list must come back unchanged, even with an address such as 0x12345678 that belongs to
    // no module tested here.
    fModel.ValidateWrites(l);
    EXPECT_EQ(l, copy);
}
