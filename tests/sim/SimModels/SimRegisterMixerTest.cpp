// The mixing engine of the register-mixer interfaces, frame by frame: the controls as their
// registers hold them, what the record frame and the outputs then carry, the levels measured for
// the meters; and the DSP models that run it (their layouts, register decoding and meter rounds).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "SimModels/SimDSPModels.h"
#include "SimModels/SimRegisterMixer.h"
#include "SimModels/SimSamples.h"
#include "SimModels/SimZelModel.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace simregistermixertest
{
namespace
{
// Four inputs recorded at bytes 3i, four outputs (two pairs) playing the host's channel o at byte
// 3o, two buses; the return pair at bytes 12 and 15; outputs 0-3 cabled to inputs 0-3; output code
// 1 is pair 0, code 2 pair 1.
struct Rig
{
    SimRegisterMixer mixer;
    SimRegisterMixerLayout layout;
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
        }
        layout.returnAt[0] = 12;
        layout.returnAt[1] = 15;
        layout.pairOfCode[1] = 0;
        layout.pairOfCode[2] = 1;
        mixer.SetLayout(layout);
    }
    // Every input on bus 0 at unity, in the middle, the bus at unity sent nowhere.
    void Unity()
    {
        mixer.Change(
            [](SimRegisterMixerControls& c)
            {
                for (auto& x : c.cross[0])
                    x.volume = 0x8000;
                c.bus[0].volume = 0x8000;
            });
    }
    // One frame with the host playing `play` on its channels.
    void Frame(const std::vector<float>& play, SimLoopMode mode = SimLoopMode::kCable)
    {
        std::fill(std::begin(host), std::end(host), 0);
        for (size_t k = 0; k < play.size(); ++k)
            SimWrite24(host, int32_t(3 * k), play[k]);
        std::fill(std::begin(in), std::end(in), 0);
        mixer.Process(host, in, mode);
    }
};

TEST(SimRegisterMixer, LawsOfTheRegisters)
{
    struct Case
    {
        const char* name;
        float got, want;
    };
    const Case cases[] = {
        {"volume 0x8000 is unity", SimRegisterMixer::VolumeGain(0x8000), 1.0f},
        {"volume 0 is silence", SimRegisterMixer::VolumeGain(0), 0.0f},
        {"volume 0x4000 is -12.04 dB", SimRegisterMixer::VolumeGain(0x4000), 0.25f},
        {"volume 0x5B00 shows -5.9 dB", 20.0f * std::log10(SimRegisterMixer::VolumeGain(0x5B00)),
         float(40.0 * std::log10(0x5B00 / 32768.0))},
        {"pan 0 left", SimRegisterMixer::PanGain(0, true), 1.0f},
        {"pan 0 right", SimRegisterMixer::PanGain(0, false), 0.0f},
        {"pan 128 left", SimRegisterMixer::PanGain(128, true), 0.0f},
        {"pan 128 right", SimRegisterMixer::PanGain(128, false), 1.0f},
        {"pan 64 left", SimRegisterMixer::PanGain(64, true), float(M_SQRT1_2)},
        {"pan 64 right", SimRegisterMixer::PanGain(64, false), float(M_SQRT1_2)},
        {"pan above 128 is hard right", SimRegisterMixer::PanGain(200, true), 0.0f},
        {"meter byte of silence", float(SimRegisterMixer::MeterByte(0.0f)), 0.0f},
        {"meter byte of half scale", float(SimRegisterMixer::MeterByte(0.5f)), 64.0f},
        {"meter byte just below full scale", float(SimRegisterMixer::MeterByte(0.999f)), 127.0f},
        {"meter byte of a clip", float(SimRegisterMixer::MeterByte(1.0f)), 128.0f},
        {"meter byte of NaN", float(SimRegisterMixer::MeterByte(NAN)), 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.got, c.want, 1e-5f);
    }
}

// What the return pair carries of a half-scale signal on input 0 (through the cable from output 0,
// a frame late) as one control changes.
TEST(SimRegisterMixer, ControlsShapeTheFirstBus)
{
    struct Case
    {
        const char* name;
        std::function<void(SimRegisterMixerControls&)> change;
        float left, right;
    };
    const float h = 0.5f, c = 0.5f * float(M_SQRT1_2);
    const Case cases[] = {
        {"unity in the middle", [](SimRegisterMixerControls&) {}, c, c},
        {"hard left", [](SimRegisterMixerControls& x) { x.cross[0][0].pan = 0; }, h, 0},
        {"hard right", [](SimRegisterMixerControls& x) { x.cross[0][0].pan = 128; }, 0, h},
        {"volume at 0x4000", [](SimRegisterMixerControls& x) { x.cross[0][0].volume = 0x4000; }, c / 4,
         c / 4},
        {"volume at 0", [](SimRegisterMixerControls& x) { x.cross[0][0].volume = 0; }, 0, 0},
        {"muted", [](SimRegisterMixerControls& x) { x.cross[0][0].mute = true; }, 0, 0},
        {"another input soloed", [](SimRegisterMixerControls& x) { x.cross[0][1].solo = true; }, 0, 0},
        {"itself soloed", [](SimRegisterMixerControls& x) { x.cross[0][0].solo = true; }, c, c},
        {"soloed on another bus", [](SimRegisterMixerControls& x) { x.cross[1][1].solo = true; }, c, c},
        {"bus volume at 0x4000", [](SimRegisterMixerControls& x) { x.bus[0].volume = 0x4000; }, c / 4, c / 4},
        {"bus muted", [](SimRegisterMixerControls& x) { x.bus[0].mute = true; }, 0, 0},
        {"phase inverted", [](SimRegisterMixerControls& x) { x.input[0].phaseInvert = true; }, -c, -c},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rig rig;
        rig.Unity();
        rig.mixer.Change(k.change);
        rig.Frame({h});
        rig.Frame({h});
        EXPECT_FLOAT_EQ(SimRead24(rig.in, 0), h) << "the input records what the cable brings";
        EXPECT_NEAR(SimRead24(rig.in, 12), k.left, 1e-6f);
        EXPECT_NEAR(SimRead24(rig.in, 15), k.right, 1e-6f);
    }
}

// A bus's output code sends it to a pair, added to what the host plays there; the cable brings it
// back to the inputs of the pair.
TEST(SimRegisterMixer, OutputCodesSendABusToAPair)
{
    struct Case
    {
        const char* name;
        uint8_t code;
        float out2, out3; // what the second pair plays, cabled to inputs 2 and 3
    };
    const float h = 0.25f;
    const Case cases[] = {
        {"nowhere", 0, 0.1f, 0},
        {"the first pair", 1, 0.1f, 0},
        {"the second pair", 2, 0.1f + h, 0},
        {"a code with no pair", 9, 0.1f, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rig rig;
        rig.mixer.Change(
            [&](SimRegisterMixerControls& c)
            {
                c.cross[0][0] = {0x8000, 0, false, false}; // input 0 hard left
                c.bus[0] = {0x8000, k.code, false};
            });
        // Input 0 carries h from the frame after the first; output 2 plays the host's 0.1.
        for (int f = 0; f < 3; ++f)
            rig.Frame({h, 0, 0.1f, 0});
        EXPECT_NEAR(SimRead24(rig.in, 6), k.out2, 1e-6f);
        EXPECT_NEAR(SimRead24(rig.in, 9), k.out3, 1e-6f);
    }
}

TEST(SimRegisterMixer, LevelsAreEachChannelsOwn)
{
    Rig rig;
    rig.Unity();
    rig.mixer.Change([](SimRegisterMixerControls& c) { c.bus[0].output = 2; });
    for (int f = 0; f < 4; ++f)
        rig.Frame({0.5f, 0, 0, 0});
    SimRegisterMixerLevels levels;
    rig.mixer.TakeLevels(levels);
    EXPECT_FLOAT_EQ(levels.input[0], 0.5f);
    EXPECT_EQ(levels.input[1], 0.0f) << "a silent input";
    EXPECT_FLOAT_EQ(levels.output[0], 0.5f) << "the host's channel";
    // Bus 0 on pair 1, and pair 1 cabled to inputs 2-3 and so back into bus 0: the middle gain,
    // then that again through the cable.
    EXPECT_GT(levels.output[2], 0.35f);
    EXPECT_GT(levels.input[2], 0.35f) << "the bus came back through the cable";
    rig.mixer.TakeLevels(levels);
    EXPECT_EQ(levels.input[0], 0.0f) << "taking the levels starts anew";
}

TEST(SimRegisterMixer, DirectLoopLeavesTheFrameAndMeasuresIt)
{
    Rig rig;
    rig.Unity();
    rig.Frame({}, SimLoopMode::kDirect);
    SimWrite24(rig.in, 3, 0.25f);
    rig.mixer.Process(rig.host, rig.in, SimLoopMode::kDirect);
    EXPECT_FLOAT_EQ(SimRead24(rig.in, 3), 0.25f);
    EXPECT_EQ(SimRead24(rig.in, 12), 0.0f) << "the return is left as the stream made it";
    SimRegisterMixerLevels levels;
    rig.mixer.TakeLevels(levels);
    EXPECT_FLOAT_EQ(levels.input[1], 0.25f);
}

TEST(SimRegisterMixer, GeneratorFeedsAnUncabledInput)
{
    Rig rig;
    SimMixerGenerator tone;
    ASSERT_TRUE(tone.Parse("tone 1000 -6.0206"));
    rig.mixer.Change([&](SimRegisterMixerControls& c) { c.input[1].generator = tone; });
    float peak = 0;
    for (int f = 0; f < 96; ++f)
    {
        rig.Frame({}, SimLoopMode::kOff);
        peak = std::max(peak, std::fabs(SimRead24(rig.in, 3)));
    }
    EXPECT_NEAR(peak, 0.5f, 1e-3f);
    EXPECT_EQ(SimRead24(rig.in, 0), 0.0f) << "the others carry silence";
}

// ---- the models that run it

struct Regs : SimRegisterAccess
{
    std::map<uint32_t, uint32_t> values;
    uint32_t Get(uint32_t a) const override
    {
        auto it = values.find(a);
        return it == values.end() ? 0 : it->second;
    }
    void Put(uint32_t a, uint32_t v) override { values[a] = v; }
    void Later(std::function<void()> action) override { action(); }
};

// Where each model's mixer finds Analog 1, what the cable brings Analog 1 out to, where the
// return is recorded, and which output pair the codes send a bus to.
TEST(SimRegisterMixer, ModelLayouts)
{
    struct Case
    {
        const char* name;
        uint32_t boxType;
        uint32_t inputs;
        int32_t analog1In;   // byte of mixer input 0
        uint32_t analog1Out; // output (from 0) of Analog 1 out
        int32_t returnAt;
        int32_t code1, code2, code6; // pairs
    };
    // Two status slots lead the frames (6 bytes).
    const Case cases[] = {
        {"Zozovoz2", 3, 12, 6 + 6, 2, 6, 6, 1, 0}, {"BriskoHD", 5, 10, 6 + 6, 2, 6, 6, 1, 0},
        {"Molvan", 9, 12, 6 + 6, 0, 6, 6, 0, 4},   {"Pexar", 13, 10, 6 + 6, 2, 6, 6, 1, 0},
        {"Glendo", 51, 6, 6 + 12, 2, 6, 3, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SimRegisterMixerLayout l = SimDSPModelBox::MixerLayout(c.boxType, 48000, 0);
        EXPECT_EQ(l.inputs, c.inputs);
        const uint32_t analog1 = c.boxType == 51 ? 2 : 0; // the Glendo's mics come first
        EXPECT_EQ(l.inputAt[analog1], c.analog1In);
        EXPECT_EQ(l.cableTo[c.analog1Out], int32_t(analog1)) << "Analog 1 out to Analog 1 in";
        EXPECT_EQ(l.returnAt[0], c.returnAt);
        EXPECT_EQ(l.pairOfCode[1], c.code1);
        EXPECT_EQ(l.pairOfCode[2], c.code2);
        EXPECT_EQ(l.pairOfCode[6], c.code6);
        for (uint32_t o = 0; o < l.outputs; ++o)
        {
            if (l.cableTo[o] >= 0)
            {
                EXPECT_LT(uint32_t(l.cableTo[o]), l.inputs) << "output " << o << " reaches an input";
            }
        }
        EXPECT_EQ(l.cableTo[l.outputs - 1], -1) << "the phones reach no input";
    }
}

// The driver's register writes, in each model's format, become the mixer's controls.
TEST(SimRegisterMixer, RegisterWritesSetTheControls)
{
    struct Case
    {
        const char* name;
        uint32_t boxType;
        uint32_t address, value;
        uint32_t bus, input; // the mixer's
        SimRegisterMixerControls::Cross want;
    };
    const Case cases[] = {
        {"DSP input register",
         3,
         0xf0004000 | 1 << 8 | 2 * 4,
         0xC3000000 | 1 << 16 | 20 << 8 | 0x5B,
         1,
         2,
         {0x5B00, 20, true, false}},
        {"DSP solo",
         13,
         0xf0004000 | 5 * 4,
         0xC3000000 | 2 << 16 | 64 << 8 | 0x80,
         0,
         5,
         {0x8000, 64, false, true}},
        {"Glendo input register",
         51,
         0xf0004000 | 2 << 8 | 1 * 4,
         0xff000000 | 128 << 8 | 0x40,
         2,
         1,
         {0x4000, 128, false, false}},
        {"Glendo S/PDIF left at slot 8",
         51,
         0xf0004000 | 8 * 4,
         0xff000000 | 1 << 16 | 0x80,
         0,
         4,
         {0x8000, 0, true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SimDSPModelBox box(c.boxType);
        Regs regs;
        box.PowerOn(regs);
        box.OnRegisterWrite(regs, c.address, c.value);
        const SimRegisterMixerControls::Cross x = box.MixerControls().cross[c.bus][c.input];
        EXPECT_EQ(x.volume, c.want.volume);
        EXPECT_EQ(x.pan, c.want.pan);
        EXPECT_EQ(x.mute, c.want.mute);
        EXPECT_EQ(x.solo, c.want.solo);
    }
    SimDSPModelBox box(3);
    Regs regs;
    box.PowerOn(regs);
    box.OnRegisterWrite(regs, 0xf0000c28, 0x03000000 | 0x13 << 8 | 0x80);
    const SimRegisterMixerControls::Bus bus = box.MixerControls().bus[2];
    EXPECT_EQ(bus.volume, 0x8000);
    EXPECT_EQ(bus.output, 3);
    EXPECT_TRUE(bus.mute);
}

// A tone on one input: the meter round of the status stream reports that input's peak, the
// others nothing, and the metered output pair's peak. A round holds the inputs the interface has
// at its optical mode (the driver counts as many: a longer round is out of its range).
TEST(SimRegisterMixer, MeterRoundsReportEachInputsOwnLevel)
{
    struct Case
    {
        const char* name;
        uint32_t opticalPhones;
        uint32_t inputs;
    };
    const Case cases[] = {{"optical input off", 0x000, 12}, {"optical input ADAT", 0x100, 20}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SimDSPModelBox box(3);
        Regs regs;
        box.PowerOn(regs);
        regs.values[0xf0000b14] = 8; // 48 kHz
        box.OnRegisterWrite(regs, 0xf0000b14, 8);
        box.OnRegisterWrite(regs, 0xf0000c04, c.opticalPhones);
        SimStreamSetup setup;
        box.DescribeStreams(regs, setup);
        const SimRegisterMixerLayout layout = box.MixerLayout();
        ASSERT_EQ(layout.inputs, c.inputs);
        // Analog 3 carries a tone at half scale; the Analog 1-2 output pair is metered.
        SimMixerGenerator tone;
        ASSERT_TRUE(tone.Parse("tone 1000 -6.0206"));
        ASSERT_TRUE(box.SetGenerator(2, tone));
        EXPECT_FALSE(box.SetGenerator(c.inputs, tone)) << "no such input";
        box.OnRegisterWrite(regs, 0xf0000b2c, 0x0B02);
        box.OnRegisterWrite(regs, 0xf0004000 | 2 * 4, 0xC3000000 | 64 << 8 | 0x80);
        box.OnRegisterWrite(regs, 0xf0000c20, 0x03000000 | 2 << 8 | 0x80);
        // The status the driver's register writes queued goes out first.
        std::vector<uint8_t> host(3 * 32), frame(3 * 32);
        std::map<uint32_t, uint8_t> inputMeters, outputMeters;
        for (uint32_t f = 0; f < 4 * SimDSPModelBox::kMeterFrames; ++f)
        {
            std::fill(frame.begin(), frame.end(), 0);
            box.ProcessFrame(host.data(), frame.data(), SimLoopMode::kOff);
            box.WriteInputStatus(frame.data(), uint32_t(frame.size()), f, f % 8);
            if (frame[0] >> 3 == 31)
                (frame[3] & 0x80 ? outputMeters : inputMeters)[frame[3] & 0x1F] = frame[1];
        }
        ASSERT_EQ(inputMeters.size(), c.inputs) << "a whole round of the interface's inputs";
        EXPECT_EQ(inputMeters.rbegin()->first, c.inputs - 1) << "none beyond them";
        for (const auto& [i, v] : inputMeters)
            EXPECT_EQ(v, i == 2 ? 64 : 0) << "input " << i;
        ASSERT_EQ(outputMeters.count(4), 1u) << "code 2's pair at indices 4 and 5";
        EXPECT_NEAR(outputMeters[4], 64 * M_SQRT1_2, 1.0) << "Analog 3 in the middle of bus 1 on Analog 1-2";
        EXPECT_NEAR(outputMeters[5], 64 * M_SQRT1_2, 1.0);
    }
}

// ---- the video interfaces' mixer

// The Zel's frames: two status channels and two more lead them, then 8 channels per enabled bank
// (each direction its own banks; at quad rate the converter setting chooses them). The mixer
// always has its 32 inputs; a bank that is off has no record channels.
TEST(SimRegisterMixer, ZelLayoutFollowsTheBanks)
{
    struct Case
    {
        const char* name;
        uint32_t rateCode, banks, converter;
        int32_t analog1In, aes1In, sdi1In; // bytes, -1 none
        int32_t analog1Out, adat1Out;
        uint32_t rate;
    };
    const Case cases[] = {
        {"every bank", 1, 0xF0F, 0, 12, 36, 84, 12, 60, 48000},
        {"AES/EBU in off, ADAT out off", 1, 0xB0D, 0, 12, -1, 60, 12, -1, 48000},
        {"quad rate, converter 3: analog and AES/EBU in, analog out", 4, 0xF0F, 3, 12, 36, -1, 12, -1,
         176400},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SimRegisterMixerLayout l = SimZelModel::MixerLayout(c.rateCode, c.banks, c.converter);
        EXPECT_EQ(l.inputs, 32u);
        EXPECT_EQ(l.buses, 16u);
        EXPECT_EQ(l.sampleRate, c.rate);
        EXPECT_EQ(l.inputAt[0], c.analog1In);
        EXPECT_EQ(l.inputAt[8], c.aes1In);
        EXPECT_EQ(l.inputAt[24], c.sdi1In);
        EXPECT_EQ(l.outputAt[0], c.analog1Out);
        EXPECT_EQ(l.outputAt[16], c.adat1Out);
        for (uint32_t k = 0; k < 32; ++k)
            EXPECT_EQ(l.cableTo[k], int32_t(k)) << "each output to the input of its name";
        for (uint32_t b = 0; b < 16; ++b)
            EXPECT_EQ(l.pairOfCode[b], int32_t(b)) << "bus " << b << " on pair " << b;
        // The channel map numbers the banks' channels from 1, 9, 17 and 25, whatever their slots.
        const SimChannelMap map = SimZelModel::ChannelMap(c.rateCode, c.banks, c.converter);
        uint32_t slot = 0;
        EXPECT_EQ(SimChannelMap::SlotOf(map.input, 0, slot) && int32_t(3 * slot) == c.analog1In,
                  c.analog1In >= 0);
        const auto bySlot = SimChannelMap::SlotsByNumber(map.input);
        EXPECT_EQ(bySlot.count(9) ? int32_t(3 * bySlot.at(9)) : -1, c.aes1In);
        EXPECT_EQ(bySlot.count(25) ? int32_t(3 * bySlot.at(25)) : -1, c.sdi1In);
    }
}

// The driver's input and bus registers (volume high byte, pan, mute and solo; bus volume and
// mute) become the mixer's controls, and bus b plays on pair b; a tone through the mix comes out
// on its pair, and the meter round reports each input's and bus's own peak.
TEST(SimRegisterMixer, ZelRegistersMixAndMeter)
{
    auto zel = std::make_shared<SimZelModel>();
    Regs regs;
    zel->PowerOn(regs);
    struct Case
    {
        const char* name;
        uint32_t address, value;
        uint32_t bus, input;
        SimRegisterMixerControls::Cross want;
    };
    const Case cases[] = {
        {"volume and pan",
         0xf0004000 | 5 << 8 | 2 * 4,
         0xFF000000 | 20 << 8 | 0x5B,
         5,
         2,
         {0x5B00, 20, false, false}},
        {"mute, stereo flag",
         0xf0004000 | 15 << 8 | 31 * 4,
         0xFF000000 | 1 << 20 | 1 << 16 | 64 << 8 | 0x80,
         15,
         31,
         {0x8000, 64, true, false}},
        {"solo",
         0xf0004000 | 3 * 4,
         0xFF000000 | 2 << 16 | 128 << 8 | 0x40,
         0,
         3,
         {0x4000, 128, false, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zel->OnRegisterWrite(regs, c.address, c.value);
        const SimRegisterMixerControls::Cross x = zel->MixerControls().cross[c.bus][c.input];
        EXPECT_EQ(x.volume, c.want.volume);
        EXPECT_EQ(x.pan, c.want.pan);
        EXPECT_EQ(x.mute, c.want.mute);
        EXPECT_EQ(x.solo, c.want.solo);
    }
    zel->OnRegisterWrite(regs, 0xf0000cc0 + 4 * 5, 0x03000000 | 0x8000 | 0x80);
    EXPECT_EQ(zel->MixerControls().bus[5].volume, 0x8000);
    EXPECT_TRUE(zel->MixerControls().bus[5].mute);
    EXPECT_EQ(zel->MixerControls().bus[5].output, 5) << "bus 5 on pair 5";
    zel->OnRegisterWrite(regs, 0xf0000cc0 + 4 * 5, 0x03000000 | 0x80);
    EXPECT_FALSE(zel->MixerControls().bus[5].mute);

    // Analog 3 (played at half scale, through the cable) in the middle of bus 5 (AES/EBU 3-4
    // out), everything else silent.
    zel->OnRegisterWrite(regs, 0xf0004000 | 5 << 8 | 2 * 4, 0xFF000000 | 64 << 8 | 0x80);
    SimStreamSetup setup;
    zel->DescribeStreams(regs, setup); // every bank at 48 kHz
    SimMixerGenerator tone;
    ASSERT_TRUE(tone.Parse("tone 1000 -6.0206"));
    EXPECT_TRUE(zel->SetGenerator(31, tone));
    EXPECT_FALSE(zel->SetGenerator(32, tone)) << "no such input";
    const SimRegisterMixerLayout layout = zel->MixerLayout();
    std::vector<uint8_t> host(3 * 36), frame(3 * 36);
    SimWrite24(host.data(), layout.outputAt[2], 0.5f);
    float aes3 = 0, aes1 = 0;
    for (uint32_t f = 0; f < 480; ++f)
    {
        std::fill(frame.begin(), frame.end(), 0);
        zel->ProcessFrame(host.data(), frame.data(), SimLoopMode::kCable);
        aes3 = std::max(aes3, std::fabs(SimRead24(frame.data(), layout.inputAt[10])));
        aes1 = std::max(aes1, std::fabs(SimRead24(frame.data(), layout.inputAt[8])));
    }
    EXPECT_NEAR(aes3, 0.5f * M_SQRT1_2, 1e-3) << "AES/EBU 3 in: bus 5's left side through the cable";
    EXPECT_EQ(aes1, 0.0f) << "AES/EBU 1 in: no bus plays on pair 4";

    SimRegisterMixerLevels levels;
    levels.input[2] = 0.5f;
    levels.bus[5][0] = 0.25f;
    levels.bus[5][1] = 0.5f;
    const std::vector<uint8_t> round = SimZelModel::MeterRound(levels);
    ASSERT_EQ(round.size(), 2u + 2 * 16 + 2 + 2 * 32);
    EXPECT_EQ(round[0], SimZelModel::kSelectBus);
    EXPECT_EQ(round[1], 0);
    for (uint32_t b = 0; b < 16; ++b)
    {
        EXPECT_EQ(round[2 + 2 * b], SimZelModel::kBusMeter);
        EXPECT_EQ(round[3 + 2 * b], b == 5 ? 64 : 0) << "bus " << b << ": the louder side";
    }
    EXPECT_EQ(round[34], SimZelModel::kSelectBus) << "back to input 0";
    for (uint32_t i = 0; i < 32; ++i)
    {
        EXPECT_EQ(round[36 + 2 * i], SimZelModel::kInputMeter);
        EXPECT_EQ(round[37 + 2 * i], i == 2 ? 64 : 0) << "input " << i;
    }
}
} // namespace
} // namespace simregistermixertest
