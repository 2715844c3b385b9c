// The mixing engine of the simulated interfaces' DSPs, frame by frame: the controls as the
// effects DSP takes them at its parameter addresses, what the record frame and the outputs then
// carry, and the levels measured for the meters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SimModels/SimFxDSPModel.h"
#include "SimModels/SimMixer.h"

namespace
{
void Put24(uint8_t* frame, int32_t at, float x)
{
    const int32_t v = int32_t(std::lrint(x * 8388608.0f));
    frame[at] = uint8_t(v >> 16);
    frame[at + 1] = uint8_t(v >> 8);
    frame[at + 2] = uint8_t(v);
}

float Get24(const uint8_t* frame, int32_t at)
{
    const int32_t v =
        int32_t(uint32_t(frame[at]) << 24 | uint32_t(frame[at + 1]) << 16 | uint32_t(frame[at + 2]) << 8) >>
        8;
    return float(v) / 8388608.0f;
}

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Four inputs, four outputs (two pairs), two mixes; the host's channel o at byte 3o, input i
// recorded at byte 3i, the return pair at bytes 12 and 15; outputs 0-3 cabled to inputs 0-3.
struct Rig
{
    SimMixer mixer;
    SimMixerLayout layout;
    uint8_t host[18] = {}, in[18] = {};

    Rig()
    {
        layout.inputs = 4;
        layout.outputs = 4;
        layout.buses = 2;
        for (int k = 0; k < 4; ++k)
        {
            layout.inputAt[k] = 3 * k;
            layout.outputAt[k] = 3 * k;
            layout.cableTo[k] = k;
            layout.meterInput[k] = k;
            layout.meterOutput[k] = k;
        }
        layout.returnAt[0] = 12;
        layout.returnAt[1] = 15;
        mixer.SetLayout(layout);
    }
    // Plays x on host channel 0 and 0 elsewhere through the cable until it has come back, then
    // answers the record frame's return pair.
    std::pair<float, float> Return(float x)
    {
        std::memset(host, 0, sizeof host);
        Put24(host, 0, x);
        for (int f = 0; f < 3; ++f)
        {
            std::memset(in, 0, sizeof in);
            mixer.Process(host, in, SimLoopMode::kCable);
        }
        return {Get24(in, 12), Get24(in, 15)};
    }
};

TEST(SimMixer, ControlsShapeWhatTheMixReturns)
{
    struct Case
    {
        const char* what;
        void (*set)(SimMixerControls&);
        float left, right; // of a 0.5 input on input 0
    };
    const float centre = 0.5f * std::sqrt(0.5f);
    const Case cases[] = {
        {"power on: unity, in the middle", [](SimMixerControls&) {}, centre, centre},
        {"fader at -inf", [](SimMixerControls& c) { c.cross[0][0].fader = 0.0f; }, 0.0f, 0.0f},
        {"fader at -6 dB", [](SimMixerControls& c) { c.cross[0][0].fader = 0.5f; }, centre / 2, centre / 2},
        {"pan hard left", [](SimMixerControls& c) { c.cross[0][0].pan = -1.0f; }, 0.5f, 0.0f},
        {"pan hard right", [](SimMixerControls& c) { c.cross[0][0].pan = 1.0f; }, 0.0f, 0.5f},
        {"muted", [](SimMixerControls& c) { c.cross[0][0].mute = true; }, 0.0f, 0.0f},
        {"another input soloed", [](SimMixerControls& c) { c.cross[0][1].solo = true; }, 0.0f, 0.0f},
        {"itself soloed", [](SimMixerControls& c) { c.cross[0][0].solo = true; }, centre, centre},
        {"soloed on the other mix only", [](SimMixerControls& c) { c.cross[1][1].solo = true; }, centre,
         centre},
        {"mix muted", [](SimMixerControls& c) { c.bus[0].mute = true; }, 0.0f, 0.0f},
        {"mix fader at half", [](SimMixerControls& c) { c.bus[0].fader = 0.5f; }, centre / 2, centre / 2},
        {"trim -6.0206 dB", [](SimMixerControls& c) { c.input[0].trimDb = -6.0206f; }, centre / 2,
         centre / 2},
        {"phase inverted", [](SimMixerControls& c) { c.input[0].phaseInvert = true; }, -centre, -centre},
        {"stereo pair, full width", [](SimMixerControls& c) { c.input[0].stereo = true; }, 0.5f, 0.0f},
        {"stereo pair, mono width",
         [](SimMixerControls& c)
         {
             c.input[0].stereo = true;
             c.cross[0][0].width = 0.0f;
         },
         0.25f, 0.25f},
        {"stereo pair, balance right",
         [](SimMixerControls& c)
         {
             c.input[0].stereo = true;
             c.cross[0][0].balance = 0.5f;
         },
         0.25f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.mixer.Change(c.set);
        const auto [left, right] = rig.Return(0.5f);
        EXPECT_NEAR(left, c.left, 1e-6f);
        EXPECT_NEAR(right, c.right, 1e-6f);
        EXPECT_NEAR(Get24(rig.in, 0), 0.5f, 1e-6f) << "the record channel carries the physical input";
    }
}

TEST(SimMixer, OutputsPlayTheHostAndTheMixesAssignedToThem)
{
    Rig rig;
    // Mix 0 on output pair 1 (outputs 2 and 3), whose cable brings it to inputs 2 and 3: input 0
    // hard left on mix 0, input 2 muted there so that nothing feeds back.
    rig.mixer.Change(
        [](SimMixerControls& c)
        {
            c.bus[0].assign = 1;
            c.cross[0][0].pan = -1.0f;
            c.cross[0][2].mute = true;
            c.cross[0][3].mute = true;
        });
    rig.Return(0.25f);
    EXPECT_NEAR(Get24(rig.in, 6), 0.25f, 1e-6f) << "output 2 carried mix 0's left side back to input 2";
    EXPECT_EQ(Get24(rig.in, 9), 0.0f);
    // The pair's fader and mute; the monitor level only where it is enabled.
    rig.mixer.Change([](SimMixerControls& c) { c.output[1].fader = 0.5f; });
    rig.Return(0.25f);
    EXPECT_NEAR(Get24(rig.in, 6), 0.125f, 1e-6f);
    rig.mixer.Change([](SimMixerControls& c) { c.monitor = 0.0f; });
    rig.Return(0.25f);
    EXPECT_NEAR(Get24(rig.in, 6), 0.125f, 1e-6f) << "no monitor level on the pair";
    rig.mixer.Change([](SimMixerControls& c) { c.output[1].monitor = true; });
    rig.Return(0.25f);
    EXPECT_EQ(Get24(rig.in, 6), 0.0f);
    // Without the cable the inputs carry silence; a direct loop leaves the frame as it is.
    std::memset(rig.in, 0, sizeof rig.in);
    rig.mixer.Process(rig.host, rig.in, SimLoopMode::kOff);
    EXPECT_EQ(Get24(rig.in, 0), 0.0f);
    Put24(rig.in, 0, 0.75f);
    Put24(rig.in, 12, 0.125f);
    rig.mixer.Process(rig.host, rig.in, SimLoopMode::kDirect);
    EXPECT_EQ(Get24(rig.in, 0), 0.75f);
    EXPECT_EQ(Get24(rig.in, 12), 0.125f) << "the return is left as the host sent it";
}

TEST(SimMixer, LevelsAreEachChannelsOwn)
{
    Rig rig;
    SimMixerLevels levels;
    rig.Return(0.5f);
    rig.mixer.TakeLevels(levels);
    EXPECT_NEAR(levels.inputPeak[0], 0.5f, 1e-6f);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(levels.inputPeak[i], 0.0f) << "input " << i;
    EXPECT_NEAR(levels.outputPeak[0], 0.5f, 1e-6f);
    EXPECT_EQ(levels.outputPeak[1], 0.0f);
    EXPECT_NEAR(levels.busPeak[0][0], 0.5f * std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(levels.busPeak[1][0], levels.busPeak[0][0]) << "both mixes hear input 0 at unity";
    // Mean squares over the frames measured: the input carried 0.5 in two frames of three.
    EXPECT_NEAR(levels.inputSquare[0], 0.25f * 2 / 3, 1e-6f);
    rig.mixer.TakeLevels(levels);
    EXPECT_EQ(levels.inputPeak[0], 0.0f) << "measuring starts anew";
}

TEST(SimMixer, TheScopeCarriesTheSelectedPair)
{
    Rig rig;
    rig.mixer.Change(
        [](SimMixerControls& c)
        {
            c.scopePair = 0;
            c.input[0].trimDb = -6.0206f;
        });
    rig.Return(0.5f);
    EXPECT_NEAR(rig.mixer.ScopeLeft(), 0.25f, 1e-6f) << "input 1 after its trim";
    EXPECT_EQ(rig.mixer.ScopeRight(), 0.0f);
    rig.mixer.Change(
        [](SimMixerControls& c)
        {
            c.scopePair = 0;
            c.scopeOutput = true;
        });
    rig.Return(0.5f);
    EXPECT_NEAR(rig.mixer.ScopeLeft(), 0.5f, 1e-6f) << "output 1 plays the host's channel";
    rig.mixer.Change([](SimMixerControls& c) { c.scopePair = 7; });
    rig.Return(0.5f);
    EXPECT_EQ(rig.mixer.ScopeLeft(), 0.0f) << "a pair the interface does not have is silent";
}

// An input no cable reaches carries its generator: silence, a tone or noise at their levels.
TEST(SimMixer, InputsWithoutACableCarryTheirGenerators)
{
    struct Case
    {
        const char* text;
        bool parses;
        float peak, square; // over a second at 48 kHz
    };
    const float half = std::pow(10.0f, -6.0206f / 20.0f);
    const Case cases[] = {
        {"silence", true, 0.0f, 0.0f},
        {"tone 1000 -6.0206", true, half, half * half / 2},
        {"noise -6.0206", true, half, half * half / 3},
        {"tone 0 -6", false, 0, 0},
        {"tone 1000 3", false, 0, 0},
        {"noise", false, 0, 0},
        {"hum 50 -6", false, 0, 0},
        {"tone 1000 -6 extra", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        SimMixerGenerator g;
        ASSERT_EQ(g.Parse(c.text), c.parses);
        if (!c.parses)
            continue;
        Rig rig;
        rig.mixer.Change([&](SimMixerControls& k) { k.input[1].generator = g; });
        SimMixerLevels levels;
        for (int f = 0; f < 48000; ++f)
            rig.mixer.Process(rig.host, rig.in, SimLoopMode::kOff);
        rig.mixer.TakeLevels(levels);
        EXPECT_NEAR(levels.inputPeak[1], c.peak, 0.001f);
        EXPECT_NEAR(levels.inputSquare[1], c.square, 0.002f);
        EXPECT_EQ(levels.inputPeak[0], 0.0f) << "the others stay silent";
    }
    // A cable wins over the generator of the input it reaches.
    Rig rig;
    SimMixerGenerator tone;
    ASSERT_TRUE(tone.Parse("tone 1000 -6"));
    rig.mixer.Change([&](SimMixerControls& k) { k.input[0].generator = tone; });
    rig.Return(0.125f);
    EXPECT_NEAR(Get24(rig.in, 0), 0.125f, 1e-6f);
}

// The effects DSP takes the mixer's controls at its parameter addresses, as the host's messages
// store them: table << 24 | page << 16 | row << 8 | index.
TEST(SimMixer, TheEffectsDSPFollowsItsParameterAddresses)
{
    SimFxDSPModel dsp(false);
    dsp.SetParameter(0x02060301, 4, Bits(0.25f));         // mix 1, input 4, fader
    dsp.SetParameter(0x02060201, 4, Bits(-1.0f));         // pan
    dsp.SetParameter(0x02060001, 1, 1);                   // mute
    dsp.SetParameter(0x02060101, 1, 1);                   // solo
    dsp.SetParameter(0x01000203, 4, Bits(-12.0f));        // input 3 trim
    dsp.SetParameter(0x01000103, 1, 1);                   // stereo pair switch
    dsp.SetParameter(0x02000002, 1, 3);                   // mix 2 on output pair 3
    dsp.SetParameter(0x02000102, 1, 1);                   // mix 2 muted
    dsp.SetParameter(0x02000202, 4, Bits(0.5f));          // mix 2 fader
    dsp.SetParameter(0x030C0402, 4, Bits(0.125f));        // output pair 2 fader
    dsp.SetParameter(0x030C0302, 1, 1);                   // output pair 2 mute
    dsp.SetParameter(0x00000000, 4, Bits(0.75f));         // monitor level
    dsp.SetParameter(0x00000700, 4, 0x03000002);          // the scope on output pair 2
    dsp.SetParameter(0x02060301, 4, Bits(std::nanf(""))); // not a number: ignored
    const SimMixerControls c = dsp.MixerControls();
    EXPECT_EQ(c.cross[1][4].fader, 0.25f);
    EXPECT_EQ(c.cross[1][4].pan, -1.0f);
    EXPECT_TRUE(c.cross[1][4].mute);
    EXPECT_TRUE(c.cross[1][4].solo);
    EXPECT_EQ(c.input[3].trimDb, -12.0f);
    EXPECT_TRUE(c.input[3].stereo);
    EXPECT_EQ(c.bus[2].assign, 3u);
    EXPECT_TRUE(c.bus[2].mute);
    EXPECT_EQ(c.bus[2].fader, 0.5f);
    EXPECT_EQ(c.output[2].fader, 0.125f);
    EXPECT_TRUE(c.output[2].mute);
    EXPECT_EQ(c.monitor, 0.75f);
    EXPECT_EQ(c.scopePair, 2u);
    EXPECT_TRUE(c.scopeOutput);
    EXPECT_TRUE(c.output[0].monitor) << "the monitor level works on the main outputs from power on";
    EXPECT_EQ(c.bus[0].assign, 255u) << "no mix on an output at power on";
}
} // namespace
