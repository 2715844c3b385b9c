// The mixing engine of the simulated interfaces' DSPs, frame by frame: the controls as the
// effects DSP takes them at its parameter addresses, what the record frame and the outputs then
// carry, and the levels measured for the meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SimModels/SimFxDSPModel.h"
#include "SimModels/SimFxMk3Model.h"
#include "SimModels/SimFxMeterFrame.h"
#include "SimModels/SimMixer.h"
#include "SimModels/SimSamples.h"
#include "dsp/CompressorCurve.h"
#include "dsp/KQEQKernel.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace simmixertest
{
namespace
{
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
        SimWrite24(host, 0, x);
        for (int f = 0; f < 3; ++f)
        {
            std::memset(in, 0, sizeof in);
            mixer.Process(host, in, SimLoopMode::kCable);
        }
        return {SimRead24(in, 12), SimRead24(in, 15)};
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
        {"padded, the trim at +13.9794 dB",
         [](SimMixerControls& c)
         {
             c.input[0].pad = true;
             c.input[0].trimDb = 13.9794f;
         },
         centre / 2, centre / 2},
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
        EXPECT_NEAR(SimRead24(rig.in, 0), 0.5f, 1e-6f) << "the record channel carries the physical input";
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
    EXPECT_NEAR(SimRead24(rig.in, 6), 0.25f, 1e-6f) << "output 2 carried mix 0's left side back to input 2";
    EXPECT_EQ(SimRead24(rig.in, 9), 0.0f);
    // The pair's fader and mute; the monitor level only where it is enabled.
    rig.mixer.Change([](SimMixerControls& c) { c.output[1].fader = 0.5f; });
    rig.Return(0.25f);
    EXPECT_NEAR(SimRead24(rig.in, 6), 0.125f, 1e-6f);
    rig.mixer.Change([](SimMixerControls& c) { c.monitor = 0.0f; });
    rig.Return(0.25f);
    EXPECT_NEAR(SimRead24(rig.in, 6), 0.125f, 1e-6f) << "no monitor level on the pair";
    rig.mixer.Change([](SimMixerControls& c) { c.output[1].monitor = true; });
    rig.Return(0.25f);
    EXPECT_EQ(SimRead24(rig.in, 6), 0.0f);
    // Without the cable the inputs carry silence; a direct loop leaves the frame as it is.
    std::memset(rig.in, 0, sizeof rig.in);
    rig.mixer.Process(rig.host, rig.in, SimLoopMode::kOff);
    EXPECT_EQ(SimRead24(rig.in, 0), 0.0f);
    SimWrite24(rig.in, 0, 0.75f);
    SimWrite24(rig.in, 12, 0.125f);
    rig.mixer.Process(rig.host, rig.in, SimLoopMode::kDirect);
    EXPECT_EQ(SimRead24(rig.in, 0), 0.75f);
    EXPECT_EQ(SimRead24(rig.in, 12), 0.125f) << "the return is left as the host sent it";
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
    EXPECT_NEAR(SimRead24(rig.in, 0), 0.125f, 1e-6f);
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
    dsp.SetParameter(0x01000903, 1, 1);                   // input 3 pad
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
    EXPECT_TRUE(c.input[3].pad);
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

// ---- the strips (EQ, dynamics), the reverb, talkback and listenback

namespace
{
// A steady tone on input 0 (hard left on mix 0, nothing else heard), the mix's left side measured
// once the strip has settled: its RMS level in dBFS over a whole second, so that every tone the
// tests play fits whole periods.
struct ToneRig
{
    SimMixer mixer;
    SimMixerLayout layout;
    uint8_t in[12] = {};

    ToneRig()
    {
        layout.inputs = 2;
        layout.outputs = 2;
        layout.buses = 1;
        layout.inputAt[0] = 0;
        layout.inputAt[1] = 3;
        mixer.SetLayout(layout);
        mixer.Change(
            [](SimMixerControls& c)
            {
                c.cross[0][0].pan = -1.0f;
                c.cross[0][1].mute = true;
            });
    }
    void Tone(float frequency, float levelDb)
    {
        SimMixerGenerator g;
        g.kind = SimMixerGenerator::kTone;
        g.frequency = frequency;
        g.levelDb = levelDb;
        mixer.Change([&](SimMixerControls& c) { c.input[0].generator = g; });
    }
    void Run(int frames)
    {
        for (int f = 0; f < frames; ++f)
            mixer.Process(nullptr, in, SimLoopMode::kOff);
    }
    double LevelDb()
    {
        SimMixerLevels levels;
        Run(24000);
        mixer.TakeLevels(levels);
        Run(48000);
        mixer.TakeLevels(levels);
        return 10.0 * std::log10(double(levels.busSquare[0][0]));
    }
};

// One band as the console's EQ maths reads it, in the maths' own types.
struct OneBand : KQEQKernel::DataForUIBase
{
    int section = 3, type = 5, order = 2;
    float omega = 0, gain = 0, width = 1;
    int GetNumSections() const override { return 7; }
    float GetFreq(int) const override { return omega; }
    float GetGain(int) const override { return gain; }
    float GetWidth(int) const override { return width; }
    int GetOrder(int) const override { return order; }
    int GetType(int) const override { return type; }
    bool GetEnabled(int s) const override { return s == section; }
};
} // namespace

// A band shapes the tone by the response the console's EQ page draws for it.
TEST(SimMixer, TheEQShapesAToneAsTheConsoleDrawsIt)
{
    struct Case
    {
        const char* what;
        int section;     // 0 high-pass ... 6 low-pass
        uint8_t sent;    // the type the console sends
        int type, order; // what the EQ maths reads it as
        float frequency, gainDb, width;
        float tone; // the frequency played
    };
    const Case cases[] = {
        {"peak +12 dB at 1 kHz, at 1 kHz", 3, 0, 5, 2, 1000, 12, 1, 1000},
        {"peak +12 dB at 1 kHz, at 100 Hz", 3, 0, 5, 2, 1000, 12, 1, 100},
        {"peak -12 dB at 1 kHz, shape 3, at 1 kHz", 3, 3, 8, 2, 1000, -12, 2, 1000},
        {"peak +6 dB at 2 kHz, narrow, at 2.5 kHz", 2, 1, 6, 2, 2000, 6, 2.5f, 2500},
        {"low shelf +6 dB at 200 Hz, at 50 Hz", 1, 4, 1, 2, 200, 6, 1, 50},
        {"high shelf -6 dB at 5 kHz, at 15 kHz", 5, 4, 2, 2, 5000, -6, 1, 15000},
        {"high-pass of order 4 at 500 Hz, at 250 Hz", 0, 3, 4, 4, 500, 0, 1, 250},
        {"high-pass of order 1 at 500 Hz, at 250 Hz", 0, 0, 4, 1, 500, 0, 1, 250},
        {"low-pass of order 3 at 2 kHz, at 4 kHz", 6, 2, 3, 3, 2000, 0, 1, 4000},
        {"low-pass of order 6 at 2 kHz, at 3 kHz", 6, 5, 3, 6, 2000, 0, 1, 3000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ToneRig rig;
        rig.Tone(c.tone, -20.0f);
        const double flat = rig.LevelDb();
        EXPECT_NEAR(flat, -20.0 - 3.0103, 0.01) << "the tone before the EQ";
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                SimMixerControls::Band& b = k.input[0].strip.band[c.section];
                b.enabled = true;
                b.type = c.sent;
                b.frequency = c.frequency;
                b.gainDb = c.gainDb;
                b.width = c.width;
                k.input[0].strip.eqOn = true;
            });
        const double shaped = rig.LevelDb();
        OneBand band;
        band.section = c.section;
        band.type = c.type;
        band.order = c.order;
        band.omega = float(2 * M_PI * c.frequency / 48000);
        band.gain = c.gainDb;
        band.width = c.width;
        KQEQKernel kernel(48000, 0);
        float at = c.tone, drawn = 0;
        kernel.GetOverallResponse(band, protected_ptr<float>(&at), protected_ptr<float>(&drawn), 1, 0x7F);
        EXPECT_NEAR(shaped - flat, drawn, 0.05) << "the console draws " << drawn << " dB";
        // Off again: the tone as it was.
        rig.mixer.Change([](SimMixerControls& k) { k.input[0].strip.eqOn = false; });
        EXPECT_NEAR(rig.LevelDb(), flat, 0.01) << "EQ off";
    }
}

// Bands that change nothing: a band at 0 dB, a band switched off, the EQ switched off, a band above
// the drawable limit.
TEST(SimMixer, AnEQThatIsOffOrFlatLeavesTheToneAlone)
{
    struct Case
    {
        const char* what;
        bool eqOn, bandOn;
        float gainDb, frequency;
    };
    const Case cases[] = {
        {"EQ off", false, true, 12, 1000},
        {"band off", true, false, 12, 1000},
        {"0 dB", true, true, 0, 1000},
        {"above the drawable limit", true, true, 12, 22000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ToneRig rig;
        rig.Tone(1000, -20.0f);
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                k.input[0].strip.eqOn = c.eqOn;
                k.input[0].strip.band[3].enabled = c.bandOn;
                k.input[0].strip.band[3].gainDb = c.gainDb;
                k.input[0].strip.band[3].frequency = c.frequency;
            });
        EXPECT_NEAR(rig.LevelDb(), -20.0 - 3.0103, 0.01);
    }
}

// A steady tone through the compressor comes out at the level the dynamics page's static curve
// gives for the level its detector reads: the peak, or the RMS level.
TEST(SimMixer, TheCompressorFollowsTheDynamicsPagesCurve)
{
    struct Case
    {
        const char* what;
        float peakDb, thresholdDb, ratio, trimDb;
        bool rms;
    };
    const Case cases[] = {
        {"well above the threshold, 4:1", -6, -20, 4, 0, false},
        {"well above the threshold, 10:1, trimmed", -3, -30, 10, -3, false},
        {"in the knee", -18, -20, 4, 0, false},
        {"below the knee: only the makeup", -40, -20, 4, 0, false},
        {"ratio 1: no compression", -6, -20, 1, 0, false},
        {"RMS detector", -6, -20, 4, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ToneRig rig;
        rig.Tone(1000, c.peakDb);
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                SimMixerControls::Strip& s = k.input[0].strip;
                s.dynamicsOn = true;
                s.compressor.on = true;
                s.compressor.thresholdDb = c.thresholdDb;
                s.compressor.ratio = c.ratio;
                s.compressor.trimDb = c.trimDb;
                s.compressor.rms = c.rms;
            });
        const float detected = c.rms ? c.peakDb - 3.0103f : c.peakDb;
        float curve = 0;
        CompressorStaticGainCurve(&curve, &detected, 1, c.thresholdDb, c.ratio, c.trimDb);
        const double expected = c.peakDb - 3.0103 + (curve - detected);
        EXPECT_NEAR(rig.LevelDb(), expected, 0.1) << "the curve gives " << curve << " dB for " << detected;
    }
    // Dynamics off (the compressor's own switch on): the tone unchanged.
    ToneRig rig;
    rig.Tone(1000, -6);
    rig.mixer.Change(
        [](SimMixerControls& k)
        {
            k.input[0].strip.compressor.on = true;
            k.input[0].strip.compressor.thresholdDb = -30;
        });
    EXPECT_NEAR(rig.LevelDb(), -6 - 3.0103, 0.01);
}

// The meters show what the strips do: the input after its strip beside the input before it, and
// the compressor's gain reduction (its makeup left out), in the meter frame's words.
TEST(SimMixer, TheMetersShowWhatTheStripsDo)
{
    ToneRig rig;
    rig.layout.meterInput[0] = 0;
    rig.mixer.SetLayout(rig.layout);
    rig.Tone(1000, -6.0206f);
    rig.mixer.Change(
        [](SimMixerControls& k)
        {
            SimMixerControls::Strip& s = k.input[0].strip;
            s.dynamicsOn = true;
            s.compressor.on = true;
            s.compressor.thresholdDb = -30.0f;
            s.compressor.ratio = 3.0f;
            s.compressor.trimDb = -12.0f;
        });
    SimMixerLevels levels;
    rig.Run(24000);
    rig.mixer.TakeLevels(levels);
    rig.Run(4800);
    rig.mixer.TakeLevels(levels);
    const float reduction = CompressorStaticGain(-6.0206f, -30.0f, 3.0f);
    const float makeup = CompressorDecibelMakeupGain(-30.0f, 3.0f, -12.0f);
    EXPECT_NEAR(levels.inputPeak[0], 0.5f, 1e-4f) << "before the strip";
    EXPECT_NEAR(20 * std::log10(levels.inputPostPeak[0]), -6.0206f + reduction + makeup, 0.05);
    EXPECT_NEAR(20 * std::log10(levels.inputCompressorGain[0]), reduction, 0.05);
    EXPECT_EQ(levels.inputCompressorGain[1], 1.0f) << "no compressor, no reduction";
    EXPECT_EQ(levels.inputLevelerGain[0], 1.0f);

    const SimFxMeter::Layout layout = SimFxMeter::LayoutFor(21, 48000, 0);
    std::vector<uint8_t> frame = SimFxMeter::Frame(layout, SimFxMeter::Levels());
    SimFxMeter::FillFrame(layout, SimFxMeter::Levels(), levels, rig.layout, frame.data());
    auto word = [&](SimFxMeter::Section section, uint32_t k)
    {
        float v;
        std::memcpy(&v, frame.data() + 8 + 4 * (SimFxMeter::FirstWord(layout, section) + k), sizeof v);
        return v;
    };
    EXPECT_EQ(word(SimFxMeter::Section::kPreFXPeak, 0), levels.inputPeak[0]);
    EXPECT_EQ(word(SimFxMeter::Section::kPostFXPeak, 0), levels.inputPostPeak[0]);
    EXPECT_EQ(word(SimFxMeter::Section::kInputCompressorGain, 0), levels.inputCompressorGain[0]);
    EXPECT_EQ(word(SimFxMeter::Section::kInputCompressorGain, 1), 1.0f);
}

// The compressor's gain reduction follows a step up at the attack's time constant and recovers
// after a step down at the release's.
TEST(SimMixer, TheCompressorAttacksAndReleasesAtItsTimes)
{
    struct Case
    {
        float attackMs, releaseMs;
    };
    for (const Case c : {Case{10, 300}, Case{50, 1000}})
    {
        SCOPED_TRACE(testing::Message()
                     << "attack " << c.attackMs << " ms, release " << c.releaseMs << " ms");
        SimStripDSP strip;
        SimMixerControls::Strip s;
        s.dynamicsOn = true;
        s.compressor = {true, -40.0f, 1000.0f, c.attackMs, c.releaseMs, 0.0f, false};
        strip.Design(s, 48000);
        const float makeup = CompressorDecibelMakeupGain(-40.0f, 1000.0f, 0.0f);
        auto reduction = [&] { return 20 * std::log10(strip.CompressorGain(0)) - makeup; };
        float full = 0;
        const float target = CompressorStaticGain(0.0f, -40.0f, 1000.0f); // at full scale
        // A steady full-scale level: one attack time in, the reduction has come 63% of the way.
        for (int f = 0; f < int(c.attackMs * 48); ++f)
            full = strip.Dynamics(1.0f, 0);
        EXPECT_NEAR(reduction(), target * (1 - std::exp(-1.0)), 0.5);
        for (int f = 0; f < int(c.attackMs * 48 * 20); ++f)
            full = strip.Dynamics(1.0f, 0);
        EXPECT_NEAR(reduction(), target, 0.01) << "settled";
        EXPECT_NEAR(20 * std::log10(full), 0.0, 0.01) << "a full-scale input comes out at the trim";
        // Then silence: half a release time on, still well held down; five on, recovered.
        for (int f = 0; f < int(c.releaseMs * 24); ++f)
            strip.Dynamics(0.0f, 0);
        EXPECT_LT(reduction(), target * 0.5);
        for (int f = 0; f < int(c.releaseMs * 48 * 4.5); ++f)
            strip.Dynamics(0.0f, 0);
        EXPECT_GT(reduction(), target * 0.02);
    }
}

// The leveler turns a loud tone down (more as its reduction grows) and brings a quiet one up by its
// makeup gain.
TEST(SimMixer, TheLevelerTurnsLoudTonesDown)
{
    auto through = [](float peakDb, float reduction, float makeup, bool limit)
    {
        ToneRig rig;
        rig.Tone(1000, peakDb);
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                SimMixerControls::Strip& s = k.input[0].strip;
                s.dynamicsOn = true;
                s.leveler = {true, limit, reduction, makeup};
            });
        return rig.LevelDb() - (peakDb - 3.0103);
    };
    EXPECT_NEAR(through(-60, 50, 0, false), 0.0, 0.01) << "a quiet tone passes";
    EXPECT_NEAR(through(-60, 50, 20, false), 4.0, 0.01) << "and takes the makeup";
    const double some = through(-3, 20, 0, false), more = through(-3, 80, 0, false);
    EXPECT_LT(some, -1.0);
    EXPECT_LT(more, some - 3.0);
    EXPECT_LT(through(-3, 80, 0, true), more) << "the limiter holds harder";
}

// The reverb: what an input sends comes back on the mixes that return it, as a tail that falls
// 60 dB in the reverb time, the pre-delay later than without one; with the reverb off nothing
// comes back.
TEST(SimMixer, TheReverbReturnsATailThatFallsInItsTime)
{
    // A burst of noise for 10 ms sent to the reverb, then silence: the frame at which the mix first
    // carries something, and the mix's level in windows of 10 ms from the burst's end.
    struct Tail
    {
        int first = -1;
        std::vector<double> windows;
    };
    auto tail = [](float timeMs, float predelayMs, bool on)
    {
        ToneRig rig;
        SimMixerGenerator noise;
        EXPECT_TRUE(noise.Parse("noise -6"));
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                k.cross[0][0].mute = true; // only the reverb reaches the mix
                k.input[0].generator = noise;
                k.input[0].reverbSend = 1.0f;
                k.input[0].reverbSendPan = -1.0f;
                k.bus[0].reverbReturn = 1.0f;
                k.reverb.on = on;
                k.reverb.timeMs = timeMs;
                k.reverb.predelayMs = predelayMs;
            });
        Tail t;
        SimMixerLevels levels;
        for (int frame = 0; frame < 9600; ++frame)
        {
            if (frame == 480)
                rig.mixer.Change([](SimMixerControls& k) { k.input[0].generator = SimMixerGenerator(); });
            rig.Run(1);
            rig.mixer.TakeLevels(levels);
            if (t.first < 0 && levels.busPeak[0][0] > 0)
                t.first = frame;
        }
        for (int w = 0; w < int(2 * timeMs / 10); ++w)
        {
            rig.Run(480);
            rig.mixer.TakeLevels(levels);
            t.windows.push_back(10 * std::log10(std::max(double(levels.busSquare[0][0]), 1e-30)));
        }
        return t;
    };
    struct Case
    {
        float timeMs, predelayMs;
    };
    for (const Case c : {Case{300, 0}, Case{1200, 40}, Case{2500, 100}})
    {
        SCOPED_TRACE(testing::Message() << c.timeMs << " ms, pre-delay " << c.predelayMs << " ms");
        const Tail t = tail(c.timeMs, c.predelayMs, true);
        const Tail direct = tail(c.timeMs, 0, true);
        ASSERT_GE(direct.first, 0) << "something came back";
        EXPECT_LT(direct.first, 48 * 50) << "within a room's first reflections";
        EXPECT_EQ(t.first - direct.first, int(c.predelayMs * 48)) << "the pre-delay";
        // The decay between 20% and 80% of the reverb time, as dB per second: 60 dB in the time.
        const size_t a = size_t(0.2 * c.timeMs / 10), b = size_t(0.8 * c.timeMs / 10);
        const double rate = (t.windows[a] - t.windows[b]) / (double(b - a) * 0.01);
        EXPECT_NEAR(rate * c.timeMs / 1000, 60.0, 6.0) << t.windows[a] << " dB to " << t.windows[b] << " dB";
    }
    const Tail off = tail(1200, 0, false);
    EXPECT_EQ(off.first, -1) << "the reverb off returns nothing";
}

// Talkback brings its input to the pairs enabled for it and dims the monitored pairs; listenback
// likewise with its own input.
TEST(SimMixer, TalkbackAndListenbackReachTheirPairs)
{
    SimMixer mixer;
    SimMixerLayout layout;
    layout.inputs = 4;
    layout.outputs = 4;
    layout.buses = 1;
    for (int k = 0; k < 4; ++k)
        layout.outputAt[k] = 3 * k;
    mixer.SetLayout(layout);
    uint8_t host[12] = {}, in[12] = {};
    SimWrite24(host, 0, 0.5f); // the host plays on the main pair's left
    SimMixerGenerator tone;
    ASSERT_TRUE(tone.Parse("tone 1000 -6.0206"));
    mixer.Change(
        [&](SimMixerControls& c)
        {
            c.input[2].generator = tone;
            c.input[3].generator = tone;
            c.cross[0][2].mute = c.cross[0][3].mute = true;
            c.output[0].monitor = true;
            c.talkback.input = 2;
            c.listenback.input = 3;
            c.output[1].talkback = true;
            c.output[0].listenback = true;
            c.talkback.dim = 0.5f;
            c.listenback.dim = 0.25f;
        });
    struct Case
    {
        const char* what;
        bool talk, listen;
        float main, cue; // peaks on the main pair's left and pair 1's left
    };
    const Case cases[] = {
        {"neither", false, false, 0.5f, 0.0f},
        {"talkback", true, false, 0.25f, 0.5f},
        {"listenback", false, true, 0.125f + 0.5f * 0.25f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        mixer.Change(
            [&](SimMixerControls& k)
            {
                k.talkback.on = c.talk;
                k.listenback.on = c.listen;
            });
        SimMixerLevels levels;
        mixer.TakeLevels(levels);
        for (int f = 0; f < 480; ++f)
            mixer.Process(host, in, SimLoopMode::kOff);
        mixer.TakeLevels(levels);
        EXPECT_NEAR(levels.outputPeak[0], c.main, 0.002f);
        EXPECT_NEAR(levels.outputPeak[2], c.cue, 0.002f);
    }
}

// The effects DSP takes the strips', the reverb's and talkback's parameters at their addresses.
TEST(SimMixer, TheEffectsDSPTakesItsEffectParameters)
{
    SimFxDSPModel dsp(false);
    dsp.SetParameter(0x01010003, 1, 1);                   // input 3 EQ on
    dsp.SetParameter(0x01050003, 1, 1);                   // band 3 (page 5) on
    dsp.SetParameter(0x01050103, 1, 2);                   // its type
    dsp.SetParameter(0x01050203, 4, Bits(440.0f));        // frequency
    dsp.SetParameter(0x01050303, 4, Bits(-9.0f));         // gain
    dsp.SetParameter(0x01050403, 4, Bits(2.0f));          // width
    dsp.SetParameter(0x01090003, 1, 1);                   // dynamics on
    dsp.SetParameter(0x010A0003, 1, 1);                   // compressor on
    dsp.SetParameter(0x010A0103, 4, Bits(-24.0f));        // threshold
    dsp.SetParameter(0x010A0203, 4, Bits(6.0f));          // ratio
    dsp.SetParameter(0x010A0303, 4, Bits(30.0f));         // attack
    dsp.SetParameter(0x010A0403, 4, Bits(800.0f));        // release
    dsp.SetParameter(0x010A0503, 4, Bits(-2.0f));         // trim
    dsp.SetParameter(0x010A0603, 1, 1);                   // RMS detector
    dsp.SetParameter(0x010B0003, 1, 1);                   // leveler on
    dsp.SetParameter(0x010B0103, 1, 1);                   // limit
    dsp.SetParameter(0x010B0203, 4, Bits(35.0f));         // makeup
    dsp.SetParameter(0x010B0303, 4, Bits(65.0f));         // reduction
    dsp.SetParameter(0x010C0003, 4, Bits(0.5f));          // reverb send
    dsp.SetParameter(0x010C0203, 4, Bits(0.25f));         // its pan
    dsp.SetParameter(0x03000001, 1, 1);                   // output pair 1 EQ on
    dsp.SetParameter(0x03010201, 4, Bits(80.0f));         // its high-pass (page 1) frequency
    dsp.SetParameter(0x03090001, 1, 1);                   // its compressor on
    dsp.SetParameter(0x030B0001, 4, Bits(0.75f));         // its reverb send
    dsp.SetParameter(0x030B0101, 4, Bits(0.5f));          // its reverb return
    dsp.SetParameter(0x030C0101, 1, 1);                   // its talkback
    dsp.SetParameter(0x030C0201, 1, 1);                   // its listenback
    dsp.SetParameter(0x02010002, 4, Bits(0.125f));        // mix 2 reverb send
    dsp.SetParameter(0x02010102, 4, Bits(0.375f));        // mix 2 reverb return
    dsp.SetParameter(0x04000000, 1, 1);                   // reverb on
    dsp.SetParameter(0x04000200, 4, Bits(20.0f));         // pre-delay
    dsp.SetParameter(0x04000300, 4, Bits(9000.0f));       // cut frequency
    dsp.SetParameter(0x04000400, 4, Bits(-12.0f));        // cut level
    dsp.SetParameter(0x04000500, 4, Bits(1500.0f));       // time
    dsp.SetParameter(0x04000B00, 4, Bits(-0.5f));         // width
    dsp.SetParameter(0x00000100, 1, 1);                   // talkback on
    dsp.SetParameter(0x00000300, 1, 5);                   // its input
    dsp.SetParameter(0x00000500, 4, Bits(0.5f));          // its dim
    dsp.SetParameter(0x00000400, 1, 7);                   // listenback's input
    dsp.SetParameter(0x01050203, 4, Bits(-5.0f));         // a frequency below 0: ignored
    dsp.SetParameter(0x01050203, 4, Bits(std::nanf(""))); // not a number: ignored
    const SimMixerControls c = dsp.MixerControls();
    const SimMixerControls::Strip& s = c.input[3].strip;
    EXPECT_TRUE(s.eqOn);
    EXPECT_TRUE(s.band[3].enabled);
    EXPECT_EQ(s.band[3].type, 2);
    EXPECT_EQ(s.band[3].frequency, 440.0f);
    EXPECT_EQ(s.band[3].gainDb, -9.0f);
    EXPECT_EQ(s.band[3].width, 2.0f);
    EXPECT_EQ(s.band[2].frequency, 1000.0f) << "the other bands at their power-on frequencies";
    EXPECT_TRUE(s.dynamicsOn);
    EXPECT_TRUE(s.compressor.on);
    EXPECT_EQ(s.compressor.thresholdDb, -24.0f);
    EXPECT_EQ(s.compressor.ratio, 6.0f);
    EXPECT_EQ(s.compressor.attackMs, 30.0f);
    EXPECT_EQ(s.compressor.releaseMs, 800.0f);
    EXPECT_EQ(s.compressor.trimDb, -2.0f);
    EXPECT_TRUE(s.compressor.rms);
    EXPECT_TRUE(s.leveler.on);
    EXPECT_TRUE(s.leveler.limit);
    EXPECT_EQ(s.leveler.makeupGain, 35.0f);
    EXPECT_EQ(s.leveler.reduction, 65.0f);
    EXPECT_EQ(c.input[3].reverbSend, 0.5f);
    EXPECT_EQ(c.input[3].reverbSendPan, 0.25f);
    EXPECT_FALSE(c.input[2].strip.eqOn) << "only the input addressed";
    EXPECT_TRUE(c.output[1].strip.eqOn);
    EXPECT_EQ(c.output[1].strip.band[0].frequency, 80.0f);
    EXPECT_TRUE(c.output[1].strip.compressor.on);
    EXPECT_EQ(c.output[1].reverbSend, 0.75f);
    EXPECT_EQ(c.output[1].reverbReturn, 0.5f);
    EXPECT_TRUE(c.output[1].talkback);
    EXPECT_TRUE(c.output[1].listenback);
    EXPECT_EQ(c.bus[2].reverbSend, 0.125f);
    EXPECT_EQ(c.bus[2].reverbReturn, 0.375f);
    EXPECT_TRUE(c.reverb.on);
    EXPECT_EQ(c.reverb.predelayMs, 20.0f);
    EXPECT_EQ(c.reverb.cutFrequency, 9000.0f);
    EXPECT_EQ(c.reverb.cutDb, -12.0f);
    EXPECT_EQ(c.reverb.timeMs, 1500.0f);
    EXPECT_EQ(c.reverb.width, -0.5f);
    EXPECT_TRUE(c.talkback.on);
    EXPECT_EQ(c.talkback.input, 5u);
    EXPECT_EQ(c.talkback.dim, 0.5f);
    EXPECT_FALSE(c.listenback.on);
    EXPECT_EQ(c.listenback.input, 7u);
}

// The overload protection after the trim: the limiter holds a tone driven past full scale at
// -1 dBFS (with lookahead as without, the lookahead holding the signal back 1 ms), the soft clip
// bends it below full scale; a tone below -6 dBFS passes all of them untouched.
TEST(SimMixer, TheOverloadProtectionHoldsThePeaks)
{
    struct Case
    {
        const char* what;
        float levelDb;
        bool limit, lookahead, softClip;
        float low, high; // the input's peak after the protection
    };
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    const Case cases[] = {
        {"unprotected, +6 dBFS", 6.0206f, false, false, false, 1.999f, 2.001f},
        {"limited", 6.0206f, true, false, false, ceiling - 0.001f, ceiling + 0.001f},
        {"limited with lookahead", 6.0206f, true, true, false, ceiling - 0.002f, ceiling + 0.002f},
        {"soft clip", 6.0206f, false, false, true, 0.99f, 1.0f},
        {"limited and soft clip", 6.0206f, true, false, true, 0.8f, ceiling},
        {"limited, -12 dBFS", -12.0412f, true, true, true, 0.249f, 0.251f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ToneRig rig;
        rig.Tone(1000, -6.0206f);
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                k.input[0].trimDb = c.levelDb + 6.0206f;
                k.input[0].limit = c.limit;
                k.input[0].lookahead = c.lookahead;
                k.input[0].softClip = c.softClip;
            });
        SimMixerLevels levels;
        rig.Run(4800);
        rig.mixer.TakeLevels(levels);
        rig.Run(4800);
        rig.mixer.TakeLevels(levels);
        EXPECT_GE(levels.inputPeak[0], c.low);
        EXPECT_LE(levels.inputPeak[0], c.high);
    }
    // The lookahead holds the signal back by a millisecond.
    auto first = [](bool lookahead)
    {
        ToneRig rig;
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                k.input[0].limit = true;
                k.input[0].lookahead = lookahead;
            });
        rig.Run(10);
        rig.Tone(1000, -6.0f);
        SimMixerLevels levels;
        for (int frame = 0; frame < 200; ++frame)
        {
            rig.Run(1);
            rig.mixer.TakeLevels(levels);
            if (levels.busPeak[0][0] > 0)
                return frame;
        }
        return -1;
    };
    EXPECT_EQ(first(true) - first(false), 48);
}

// Split, the reverb returns to the output pairs only and takes the output pairs' sends; else it
// returns to the mixes too and the output pairs' sends are not heard.
TEST(SimMixer, TheReverbSplitMovesItsReturnToTheOutputs)
{
    struct Case
    {
        const char* what;
        bool split, inputSends;
        bool mixHears, pairHears;
    };
    const Case cases[] = {
        {"whole, the input sending", false, true, true, true},
        {"split, the input sending", true, true, false, true},
        {"whole, only the output pair sending", false, false, false, false},
        {"split, only the output pair sending", true, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ToneRig rig;
        rig.layout.outputs = 4;
        rig.mixer.SetLayout(rig.layout);
        SimMixerGenerator noise;
        ASSERT_TRUE(noise.Parse("noise -6"));
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                k.input[0].generator = noise;
                k.input[0].reverbSend = c.inputSends ? 1.0f : 0.0f;
                k.cross[0][0].mute = true;
                k.bus[0].reverbReturn = 1.0f;
                k.output[0].reverbSend = 1.0f; // pair 0 plays input 0 through talkback
                k.output[0].talkback = true;
                k.talkback.on = true;
                k.output[1].reverbReturn = 1.0f;
                k.reverb.on = true;
                k.reverb.split = c.split;
            });
        rig.Run(9600);
        SimMixerLevels levels;
        rig.mixer.TakeLevels(levels);
        EXPECT_EQ(levels.busPeak[0][0] > 0, c.mixHears);
        EXPECT_EQ(levels.outputPeak[2] > 0, c.pairHears);
    }
}

// Each band of the reverb falls in its own time, and the early reflections come at their pattern's
// delays times the size.
TEST(SimMixer, TheReverbsBandsAndReflectionsShapeItsTail)
{
    // The mix's level 300 ms after a 100 ms tone burst ends, against the tone's own level.
    auto tail = [](float frequency, float low, float mid, float high)
    {
        ToneRig rig;
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                k.cross[0][0].mute = true;
                k.input[0].reverbSend = 1.0f;
                k.input[0].reverbSendPan = -1.0f;
                k.bus[0].reverbReturn = 1.0f;
                k.reverb.on = true;
                k.reverb.timeMs = 1000.0f;
                k.reverb.timeLow = low;
                k.reverb.timeMid = mid;
                k.reverb.timeHigh = high;
            });
        rig.Tone(frequency, -6.0f);
        rig.Run(4800);
        rig.mixer.Change([](SimMixerControls& k) { k.input[0].generator = SimMixerGenerator(); });
        SimMixerLevels levels;
        rig.Run(4800);
        rig.mixer.TakeLevels(levels);
        const double start = 10 * std::log10(double(levels.busSquare[0][0]));
        rig.Run(9600);
        rig.mixer.TakeLevels(levels);
        rig.Run(4800);
        rig.mixer.TakeLevels(levels);
        return 10 * std::log10(std::max(double(levels.busSquare[0][0]), 1e-30)) - start;
    };
    const double lowEven = tail(100, 100, 100, 100), lowBands = tail(100, 100, 50, 25);
    const double highEven = tail(8000, 100, 100, 100), highBands = tail(8000, 100, 50, 25);
    EXPECT_NEAR(lowBands, lowEven, 6.0) << "a low tone falls in the low band's time";
    EXPECT_LT(highBands, highEven - 30.0) << "a high tone falls in a quarter of the time";
    EXPECT_NEAR(highEven, -18.0, 6.0) << "60 dB in the reverb time";

    // The first frame the mix carries anything after a click sent to the reverb.
    auto first = [](uint8_t pattern, float size, float level)
    {
        ToneRig rig;
        SimMixerGenerator loud;
        EXPECT_TRUE(loud.Parse("noise -6"));
        rig.mixer.Change(
            [&](SimMixerControls& k)
            {
                k.cross[0][0].mute = true;
                k.input[0].generator = loud;
                k.input[0].reverbSend = 1.0f;
                k.bus[0].reverbReturn = 1.0f;
                k.reverb.on = true;
                k.reverb.reflections = pattern;
                k.reverb.reflectionsSize = size;
                k.reverb.reflectionsLevel = level;
            });
        rig.Run(1);
        rig.mixer.Change([](SimMixerControls& k) { k.input[0].generator = SimMixerGenerator(); });
        SimMixerLevels levels;
        for (int frame = 0; frame < 4800; ++frame)
        {
            rig.Run(1);
            rig.mixer.TakeLevels(levels);
            if (levels.busPeak[0][0] > 0)
                return frame;
        }
        return -1;
    };
    struct Case
    {
        uint8_t pattern;
        float size, level, ms;
    };
    for (const Case c : {Case{0, 100, 1, 4.3f}, Case{0, 200, 1, 8.6f}, Case{3, 100, 0.5f, 11.3f},
                         Case{4, 50, 1, 1.15f}, Case{0, 100, 0, 29.6f}})
    {
        SCOPED_TRACE(testing::Message()
                     << "pattern " << int(c.pattern) << ", size " << c.size << ", level " << c.level);
        EXPECT_NEAR(first(c.pattern, c.size, c.level), c.ms * 48, 4);
    }
}

// The overload protection and the reverb's further controls at their parameter addresses; the
// protection only on the inputs that have it.
TEST(SimMixer, TheEffectsDSPTakesItsProtectionAndReverbParameters)
{
    SimFxDSPModel dsp(false);
    const SimMixerControls power = dsp.MixerControls();
    EXPECT_EQ(power.reverb.timeLow, 100.0f) << "the console's defaults at power on";
    EXPECT_EQ(power.reverb.timeMid, 50.0f);
    EXPECT_EQ(power.reverb.timeHigh, 25.0f);
    EXPECT_EQ(power.reverb.reflectionsLevel, 1.0f);
    dsp.SetParameter(0x01000601, 1, 1);             // Mic 2 limit
    dsp.SetParameter(0x01000701, 1, 1);             // lookahead
    dsp.SetParameter(0x01000801, 1, 1);             // soft clip
    dsp.SetParameter(0x01000602, 1, 1);             // Analog 1 has none
    dsp.SetParameter(0x04000100, 1, 1);             // reverb split
    dsp.SetParameter(0x04000600, 4, Bits(80.0f));   // low band's time
    dsp.SetParameter(0x04000700, 4, Bits(40.0f));   // middle
    dsp.SetParameter(0x04000800, 4, Bits(20.0f));   // high
    dsp.SetParameter(0x04000900, 4, Bits(300.0f));  // low crossover
    dsp.SetParameter(0x04000A00, 4, Bits(3000.0f)); // high crossover
    dsp.SetParameter(0x04000C00, 1, 3);             // reflections pattern
    dsp.SetParameter(0x04000D00, 4, Bits(250.0f));  // their size
    dsp.SetParameter(0x04000E00, 4, Bits(0.5f));    // their level
    const SimMixerControls c = dsp.MixerControls();
    EXPECT_TRUE(c.input[1].limit);
    EXPECT_TRUE(c.input[1].lookahead);
    EXPECT_TRUE(c.input[1].softClip);
    EXPECT_FALSE(c.input[2].limit);
    EXPECT_TRUE(c.reverb.split);
    EXPECT_EQ(c.reverb.timeLow, 80.0f);
    EXPECT_EQ(c.reverb.timeMid, 40.0f);
    EXPECT_EQ(c.reverb.timeHigh, 20.0f);
    EXPECT_EQ(c.reverb.crossLow, 300.0f);
    EXPECT_EQ(c.reverb.crossHigh, 3000.0f);
    EXPECT_EQ(c.reverb.reflections, 3u);
    EXPECT_EQ(c.reverb.reflectionsSize, 250.0f);
    EXPECT_EQ(c.reverb.reflectionsLevel, 0.5f);
    // The later models: Briskomk3 Analog 1-8, Molvan mk3 Analog 1-4, none on the Pexar mk3.
    struct Case
    {
        uint32_t type, input;
        bool has;
    };
    for (const Case k : {Case{23, 7, true}, Case{23, 8, false}, Case{27, 3, true}, Case{27, 4, false},
                         Case{25, 0, false}, Case{57, 0, false}})
    {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " input " << k.input);
        SimFxMk3Model mk3(k.type);
        mk3.SetParameter(0x01000600 | k.input, 1, 1);
        EXPECT_EQ(mk3.MixerControls().input[k.input].limit, k.has);
    }
}

// A filter that rings down after its signal stops ends at exact zero, never in subnormal numbers
// (which the processor works on many times slower): an impulse into a narrow boosted band, then
// a second of silence.
TEST(SimMixer, AFilterRingsDownToZeroNotIntoSubnormals)
{
    SimMixerControls::Strip s;
    s.eqOn = true;
    s.band[3].enabled = true;
    s.band[3].frequency = 1000.0f;
    s.band[3].gainDb = 12.0f;
    s.band[3].width = 0.3f;
    SimStripDSP strip;
    strip.Design(s, 48000);
    ASSERT_GT(strip.Sections(), 0u);
    SimEQBank bank;
    bank.Load(0, strip, 0);
    alignas(64) float x[SimEQBank::kLanes] = {};
    x[0] = 1.0f;
    bank.Run(x);
    uint32_t subnormals = 0, lastNonZero = 0;
    for (uint32_t n = 1; n <= 48000; ++n)
    {
        std::fill(std::begin(x), std::end(x), 0.0f);
        bank.Run(x);
        subnormals += std::fpclassify(x[0]) == FP_SUBNORMAL;
        if (x[0] != 0.0f)
            lastNonZero = n;
    }
    EXPECT_EQ(subnormals, 0u) << "samples of the ringing tail were subnormal";
    EXPECT_LT(lastNonZero, 48000u) << "the tail never reached zero";
}

// A mix adds only the inputs that carry something: the return follows a tone that stops and
// starts again, and an input that comes into the mix.
TEST(SimMixer, AMixFollowsItsInputsThroughSilence)
{
    Rig r;
    const float centre = 0.5f * std::sqrt(0.5f);
    auto near = [](std::pair<float, float> got, float l, float rr)
    { return std::fabs(got.first - l) < 1e-4f && std::fabs(got.second - rr) < 1e-4f; };
    EXPECT_TRUE(near(r.Return(0.5f), centre, centre));
    EXPECT_TRUE(near(r.Return(0.0f), 0.0f, 0.0f));
    EXPECT_TRUE(near(r.Return(0.5f), centre, centre)) << "the tone came back after its silence";
    r.mixer.Change([](SimMixerControls& c) { c.cross[0][0].mute = true; });
    EXPECT_TRUE(near(r.Return(0.5f), 0.0f, 0.0f));
    r.mixer.Change([](SimMixerControls& c) { c.cross[0][0].mute = false; });
    EXPECT_TRUE(near(r.Return(0.5f), centre, centre)) << "the input came into the mix again";
}
} // namespace simmixertest
