// The later effects interfaces (Briskomk3, Molvan mk3, Pexar mk3, Sorvik) mix through the same
// engine as the Karvo mk3 family, with their own channels: where each mixer channel lies in the
// frames, which outputs a loopback cable brings to which inputs, and where each channel's level
// lies in the meter frames.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SimModels/SimFxMeterFrame.h"
#include "SimModels/SimFxMk3Model.h"
#include "SimModels/SimMixer.h"
#include "SimModels/SimSamples.h"

namespace
{
// These are rate codes, not hertz. The model's layout and channel map take the code, while the
// meter layout takes hertz and needs SimRateOfCode first.
constexpr uint32_t k48k = 1, k96k = 3, k192k = 5;

// The interface's number of the channel at a frame byte of a direction, 0 for none.
uint32_t NumberAt(const std::vector<SimChannelRun>& runs, int32_t byte)
{
    // The layout marks a channel that is not streamed with a negative position, which becomes
    // number 0 here.
    if (byte < 0)
        return 0;
    // A sample takes three bytes, so slot 10 starts at byte 30. A position that is not the start
    // of a mapped slot falls through to 0 as well.
    for (const auto& [number, slot] : SimChannelMap::SlotsByNumber(runs))
        if (int32_t(3 * slot) == byte)
            return number;
    return 0;
}

TEST(SimFxMk3Mixer, EachModelsChannelsLieWhereItsStreamCarriesThem)
{
    // Three numberings meet in a row: the mixer's channel index, the interface's channel number
    // and the position among the meters. They agree for some channels only, so none can stand in
    // for another.
    struct Case
    {
        const char* what;
        uint32_t type, rate, banks;
        bool output;
        uint32_t channel; // the mixer's, in the console's order
        uint32_t number;  // the interface's channel number, 0 for none
        int32_t meter;    // position among the metered channels, -1 for none
        int32_t cable;    // the input an output's cable reaches, -1 for none
    };
    // Mixer indices stay put while numbers and meter positions depend on the settings. Input 12 of
    // type 23 is number 17 with ADAT A on, number 25 with TOSLink A, and 0 with the bank off. Type
    // 27's ADAT B out keeps index 22 with bank A off, yet its meter is at 14, straight after the
    // Phones at 12 and 13. On type 23 the S/PDIF outputs are metered at 0 and 1 and Main at 2 and
    // 3, so Analog 1 out, at index 2, is metered at 4.
    const Case cases[] = {
        {"Briskomk3 Analog 1 in", 23, k48k, 0, false, 0, 1, 0, -1},
        {"Briskomk3 AES/EBU in, metered after S/PDIF", 23, k48k, 0, false, 8, 9, 10, -1},
        {"Briskomk3 S/PDIF in", 23, k48k, 0, false, 10, 11, 8, -1},
        {"Briskomk3 bank A in, off", 23, k48k, 0, false, 12, 0, -1, -1},
        {"Briskomk3 Main out, metered after S/PDIF", 23, k48k, 0, true, 0, 1, 2, -1},
        {"Briskomk3 Analog 1 out", 23, k48k, 0, true, 2, 3, 4, 0},
        {"Briskomk3 S/PDIF out, metered first", 23, k48k, 0, true, 12, 13, 0, 10},
        {"Briskomk3 Phones out", 23, k48k, 0, true, 14, 15, 14, -1},
        {"Briskomk3 ADAT A in", 23, k48k, 0x101, false, 12, 17, 12, -1},
        {"Briskomk3 ADAT A in, last", 23, k48k, 0x101, false, 19, 24, 19, -1},
        {"Briskomk3 ADAT A out", 23, k48k, 0x101, true, 16, 17, 16, 12},
        {"Briskomk3 TOSLink A in", 23, k48k, 0x10001, false, 12, 25, 12, -1},
        {"Briskomk3 TOSLink A in, one pair", 23, k48k, 0x10001, false, 14, 0, -1, -1},
        {"Briskomk3 at 96 kHz: no Phones", 23, k96k, 0x101, true, 14, 0, -1, -1},
        {"Briskomk3 at 96 kHz: ADAT A in, four channels", 23, k96k, 0x101, false, 15, 20, 15, -1},
        {"Briskomk3 at 96 kHz: ADAT A in, no fifth", 23, k96k, 0x101, false, 16, 0, -1, -1},
        {"Briskomk3 at 192 kHz: no AES/EBU", 23, k192k, 0, false, 8, 0, -1, -1},
        {"Briskomk3 at 192 kHz: Main out first", 23, k192k, 0, true, 0, 1, 0, -1},
        {"Briskomk3 Hybrid Analog 1 out", 55, k48k, 0, true, 2, 3, 4, 0},
        {"Molvan mk3 Analog 1 out", 27, k48k, 0, true, 0, 1, 2, 0},
        {"Molvan mk3 Phones out", 27, k48k, 0, true, 12, 13, 12, -1},
        {"Molvan mk3 ADAT B out", 27, k48k, 0x202, true, 22, 25, 14, 20},
        {"Molvan mk3 at 192 kHz: Phones out after Analog", 27, k192k, 0, true, 12, 13, 8, -1},
        {"Pexar mk3 S/PDIF in", 25, k48k, 0, false, 8, 9, 8, -1},
        {"Pexar mk3 Analog 1 out", 25, k48k, 0, true, 2, 3, 4, 0},
        {"Pexar mk3 S/PDIF out, metered first", 25, k48k, 0, true, 10, 11, 0, 8},
        {"Pexar mk3 at 192 kHz: no S/PDIF in", 25, k192k, 0, false, 8, 0, -1, -1},
        {"Pexar mk3 at 192 kHz: Phones out last", 25, k192k, 0, true, 12, 13, 10, -1},
        {"Pexar mk3 Hybrid Analog 8 in", 48, k48k, 0, false, 7, 8, 7, -1},
        {"Sorvik Mic 1 in", 57, k48k, 0, false, 0, 1, 0, -1},
        {"Sorvik Analog 1 in", 57, k48k, 0, false, 4, 5, 4, -1},
        {"Sorvik bank in, off", 57, k48k, 0, false, 8, 0, -1, -1},
        {"Sorvik Phones out, metered after Analog", 57, k48k, 0, true, 2, 3, 4, -1},
        {"Sorvik Analog 1 out", 57, k48k, 0, true, 4, 5, 2, 4},
        {"Sorvik at 96 kHz: ADAT in", 57, k96k, 0x101, false, 8, 13, 8, -1},
        {"Sorvik at 96 kHz: ADAT in, no fifth", 57, k96k, 0x101, false, 12, 0, -1, -1},
        {"Sorvik at 96 kHz: ADAT out", 57, k96k, 0x101, true, 6, 7, 6, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const SimMixerLayout l = SimFxMk3Model::MixerLayoutOf(c.type, c.rate, c.banks);
        const SimChannelMap map = SimFxMk3Model::ChannelMap(c.type, c.rate, c.banks);
        // A cable runs from an output to an input, so the cable column is compared for outputs
        // only; input rows just carry -1 there.
        if (c.output)
        {
            EXPECT_EQ(NumberAt(map.output, l.outputAt[c.channel]), c.number);
            EXPECT_EQ(l.meterOutput[c.channel], c.meter);
            EXPECT_EQ(l.cableTo[c.channel], c.cable);
        }
        else
        {
            EXPECT_EQ(NumberAt(map.input, l.inputAt[c.channel]), c.number);
            EXPECT_EQ(l.meterInput[c.channel], c.meter);
        }
    }
    // The mix returns.
    EXPECT_EQ(NumberAt(SimFxMk3Model::ChannelMap(23, k48k, 0).input,
                       SimFxMk3Model::MixerLayoutOf(23, k48k, 0).returnAt[0]),
              13u);
    // Index 1 is the right side of the pair. The Pexar's eight analog and two S/PDIF inputs take
    // numbers 1 to 10, which leaves 11 and 12 for the return.
    EXPECT_EQ(NumberAt(SimFxMk3Model::ChannelMap(25, k48k, 0).input,
                       SimFxMk3Model::MixerLayoutOf(25, k48k, 0).returnAt[1]),
              12u);
    // Four mic and four analog inputs fill numbers 1 to 8, so the return starts at 9, ahead of the
    // ADAT inputs, which start at 13.
    EXPECT_EQ(NumberAt(SimFxMk3Model::ChannelMap(57, k48k, 0).input,
                       SimFxMk3Model::MixerLayoutOf(57, k48k, 0).returnAt[0]),
              9u);
}

// At every rate and bank setting the channels the mixer meters fill the model's meter frame
// exactly: each position once, as many as the frame has words for, the mixes too.
TEST(SimFxMk3Mixer, TheMeteredChannelsFillEachModelsMeterFrame)
{
    // Bank words with the banks off, with one or both on, and with ADAT and TOSLink choices mixed.
    // With six types and six rate codes this makes 288 layouts, so the trace names all three
    // values.
    const uint32_t words[] = {0, 0x101, 0x303, 0x10001, 0x40100, 0x110003, 0x440303, 0x550303};
    for (uint32_t type : {23u, 55u, 27u, 25u, 48u, 57u})
        for (uint32_t rate : {0u, 1u, 2u, 3u, 4u, 5u})
            for (uint32_t banks : words)
            {
                SCOPED_TRACE("type " + std::to_string(type) + ", rate code " + std::to_string(rate) +
                             ", banks " + std::to_string(banks));
                const SimMixerLayout l = SimFxMk3Model::MixerLayoutOf(type, rate, banks);
                // Both layouts are worked out from the same type, rate and banks by separate
                // calls, and the checks below hold them to each other. A change to the channels on
                // one side has to be matched on the other.
                const SimFxMeter::Layout meter = SimFxMeter::LayoutFor(type, SimRateOfCode(rate), banks);
                std::set<int32_t> in, out;
                for (uint32_t i = 0; i < l.inputs; ++i)
                    if (l.meterInput[i] >= 0)
                    {
                        EXPECT_GE(l.inputAt[i], 0) << "input " << i << " metered, not streamed";
                        in.insert(l.meterInput[i]);
                    }
                for (uint32_t o = 0; o < l.outputs; ++o)
                    if (l.meterOutput[o] >= 0)
                        out.insert(l.meterOutput[o]);
                ASSERT_EQ(in.size(), meter.inputs);
                ASSERT_EQ(out.size(), meter.outputs);
                // The right count alone could still hide a gap. If the largest of n distinct
                // positions is n - 1, they must be exactly 0 to n - 1. The empty test keeps rbegin
                // from being dereferenced on an empty set.
                EXPECT_EQ(in.empty() ? 0u : uint32_t(*in.rbegin()) + 1, meter.inputs);
                EXPECT_EQ(out.empty() ? 0u : uint32_t(*out.rbegin()) + 1, meter.outputs);
                // A bus is a stereo pair and the meters count its two sides apart, so 16 metered
                // mixes mean eight buses.
                EXPECT_EQ(2 * l.buses, meter.mixes);
                // The mixer's input count depends on the type alone. Turning a bank off or raising
                // the rate leaves its channels in place, unstreamed, rather than renumbering the
                // ones after them.
                EXPECT_EQ(l.inputs, SimFxMk3Model::MixerInputsOf(type));
            }
}

// Each model's Analog 1 output, played by the host, comes back through the cable on its Analog 1
// input, goes hard left through mix 1 to the mix-return channels, and only that input's and that
// output's levels move.
TEST(SimFxMk3Mixer, EachModelMixesWhatComesBackThroughItsCable)
{
    struct Case
    {
        const char* what;
        uint32_t type, analogOut, analogIn;
    };
    // The indices repeat the Analog 1 out rows of the first table: Sorvik output 4 is cabled to
    // input 4, and the others reach input 0.
    const Case cases[] = {
        {"Briskomk3", 23, 2, 0},
        {"Molvan mk3", 27, 0, 0},
        {"Pexar mk3", 25, 2, 0},
        {"Sorvik", 57, 4, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new mixer for each model keeps levels and controls from carrying over into the next
        // case.
        SimMixer mixer;
        const SimMixerLayout l = SimFxMk3Model::MixerLayoutOf(c.type, k48k, 0);
        mixer.SetLayout(l);
        mixer.Change(
            [&](SimMixerControls& k)
            {
                k.cross[0][c.analogIn].pan = -1.0f;
                k.cross[0][c.analogIn].fader = 0.5f;
            });
        // Each buffer holds one audio frame of up to 64 three-byte samples. Only Analog 1 out gets
        // a signal, so whatever else shows up must have come through the mixer.
        uint8_t host[3 * 64] = {}, in[3 * 64] = {};
        SimWrite24(host, uint32_t(l.outputAt[c.analogOut]), 0.5f);
        for (int f = 0; f < 3; ++f)
        {
            // The checks read what the third frame wrote. Clearing the buffer before each pass
            // means no sample left from an earlier one can satisfy them.
            std::memset(in, 0, sizeof in);
            mixer.Process(host, in, SimLoopMode::kCable);
        }
        // The input is recorded at the full 0.5, ahead of the fader. The mix then carries 0.5 *
        // 0.5 = 0.25 on the left and exactly zero on the right. The tolerance of 1e-6 is about
        // eight steps of a 24-bit sample.
        EXPECT_NEAR(SimRead24(in, uint32_t(l.inputAt[c.analogIn])), 0.5f, 1e-6f) << "the input records it";
        EXPECT_NEAR(SimRead24(in, uint32_t(l.returnAt[0])), 0.25f, 1e-6f) << "mix 1's fader, hard left";
        EXPECT_EQ(SimRead24(in, uint32_t(l.returnAt[1])), 0.0f);
        SimMixerLevels levels;
        mixer.TakeLevels(levels);
        // Comparing both ways catches a missing level on the driven channel as well as a stray one
        // anywhere else.
        for (uint32_t i = 0; i < l.inputs; ++i)
            EXPECT_EQ(levels.inputPeak[i] > 0, i == c.analogIn) << "input " << i;
        for (uint32_t o = 0; o < l.outputs; ++o)
            EXPECT_EQ(levels.outputPeak[o] > 0, o == c.analogOut) << "output " << o;
    }
}

TEST(SimFxMk3Mixer, EachModelHasItsOwnInputsAndTheSorviksMixesTheirOwnPairs)
{
    SimMixerGenerator tone;
    ASSERT_TRUE(tone.Parse("tone 1000 -20"));
    struct Case
    {
        uint32_t type, inputs;
    };
    // Types 23 and 27 have 12 inputs of their own plus two banks of eight, 28 in all; type 57 has
    // eight plus one bank, 16; types 25 and 48 have no bank and stop at 10. Inputs count from 0,
    // so inputs - 1 is the last one accepted and inputs the first refused.
    for (const Case c : {Case{23, 28}, Case{27, 28}, Case{25, 10}, Case{48, 10}, Case{57, 16}})
    {
        SCOPED_TRACE(c.type);
        SimFxMk3Model dsp(c.type);
        EXPECT_TRUE(dsp.SetGenerator(c.inputs - 1, tone));
        EXPECT_FALSE(dsp.SetGenerator(c.inputs, tone));
        EXPECT_TRUE(dsp.MixesAudio());
    }
    // The controls are copied out, since the model they are read from is a temporary that ends
    // with this statement.
    const SimMixerControls sorvik = SimFxMk3Model(57).MixerControls();
    // ADAT out starts at output 6, so its eight channels bring the Sorvik to 14 outputs, or seven
    // pairs. Mixes 0 to 6 take one pair each and the eighth has none left to take.
    for (uint32_t b = 0; b < 7; ++b)
        EXPECT_EQ(sorvik.bus[b].assign, b);
    EXPECT_EQ(sorvik.bus[7].assign, 254u);
    EXPECT_EQ(SimFxMk3Model(23).MixerControls().bus[0].assign, 255u) << "no mix on an output at power on";
}
} // namespace
