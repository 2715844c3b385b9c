// The DSP of a simulated Napril unit as its registers hold it: no bus in it, it is run by the unit's
// audio engine one frame at a time inside the engine's own play and record paths (no thread of its
// own, no allocation per frame), and reads its settings from the registers the console writes
// through the driver's connection. Both models share the signal flow and differ in their register
// maps:
// - the mixer's six inputs: the microphone and guitar inputs (each through its trim and polarity
//   word), the two line inputs (through the line-input matrix) and the computer's playback channels
//   1 and 2 (the "From Host" pair of the first model; the second model's "Aux" pair takes the
//   computer's channels in the simulation as well); with the loopback cable the line inputs carry
//   what the line outputs played one frame before, every other physical input its generator
//   (silence by default);
// - every mix bus is its matrix of linear gain words (Q2.29), one per input and side, the bus fader
//   and mute already in them as the console computes them;
// - the main, line and phones pairs each play the source their routing registers select (a mix's
//   side, an input, the sine, white or pink generator), the S/PDIF pair the main pair's; each
//   output through its volume word; the computer's playback channels 3 to 8 play on the outputs of
//   those numbers besides;
// - the four channels recorded by the computer carry what the routing to the computer selects
//   (an input, a mix's side or an output), the inputs by default;
// - the meters are measured from the samples: each input's, each mix side's and each output's
//   (before and after its effects, before its volume) peak and mean square, with the compressor
//   meters at no gain change;
// - each of the four physical inputs (after its trim and the line matrix) and each output pair's
//   sides run their EQ (two pass filters, two first-order shelves, five peaks, from the centre,
//   gain and Q words the console wrote) and then their compressor (threshold, knee, ratio,
//   attack, release, bypass and the two make-up stages), designed and run by the simulation's
//   mixing maths (SimStripDSP, SimEQBank): what the console's EQ and dynamics pages draw is what
//   is heard; the mixer takes the inputs after their compressors, and the routing to the computer
//   takes an input before its effects, after its EQ or after its compressor;
// - the microphone's pad (the first model's pad bit of its trim word, the second model's pad bit
//   of the next control register) takes 20 dB off the microphone before its trim.
// A register never written holds the unit's power-on setting: unity trims, polarities, matrix and
// volumes, no pad, EQs and compressors off, outputs on mix 1, silent mixes, the inputs to the
// computer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "SimModels/SimMixer.h"

namespace SimNapril
{
// What the unit's registers hold, as the mixer asks for them: false when never written.
class RegisterSource
{
public:
    virtual bool Read(uint32_t address, uint32_t& value) const = 0;

protected:
    ~RegisterSource() = default;
};

class Mixer
{
public:
    static constexpr uint32_t kInputs = 6;   // mic, guitar, line 1 and 2, the computer's pair
    static constexpr uint32_t kOutputs = 8;  // main, line, phones, S/PDIF pairs
    static constexpr uint32_t kRecorded = 4; // channels to the computer the engine records
    static constexpr uint32_t kMaxBuses = 5;
    static constexpr uint32_t kMaxMeters = 46;
    static constexpr uint32_t kLanes = 10; // the four physical inputs, then the output pairs' sides
    static constexpr float kPadDb = SimMixerControls::kPadDb; // the microphone pad

    // deviceKind: 15 for the first model, 21 for the second.
    explicit Mixer(uint32_t deviceKind);

    // Takes the settings from the registers (on the writer's thread, as the unit's registers change).
    void Decode(const RegisterSource& registers);
    // The rate the generators run at.
    void SetSampleRate(uint32_t rate);
    // What physical input `input` (0 mic, 1 guitar, 2 and 3 line) carries when no cable reaches it;
    // false for another input.
    bool SetGenerator(uint32_t input, const SimMixerGenerator& generator);

    // One frame (on the engine's thread): played is the computer's frame of kOutputs channels (null
    // when it played nothing), recorded gets kRecorded channels.
    void Process(const float* played, float* recorded, SimLoopMode mode);
    // Starts a stream anew: the cable and the generators' phases start from silence.
    void Restart();

    // The meter word at a meter-space address (bit 0x00C00000 set); false for an address that is
    // not one of this model's meters.
    bool MeterWord(uint32_t address, uint32_t& word) const;
    uint32_t MeterCount() const;

    // The settings as decoded, in linear gains (for the frame thread and for tests).
    struct Settings
    {
        // A source: a mix's side, a mixer input, an output before its volume, a generator.
        struct Source
        {
            enum Kind : uint8_t
            {
                kSilence,
                kMix,         // index: bus * 2 + side
                kInput,       // index: the mixer input (a physical input after its compressor)
                kInputBefore, // index: a physical input before its effects
                kInputInside, // index: a physical input after its EQ, before its compressor
                kOutput,      // index: the output
                kSine,
                kWhite,
                kPink,
            };
            Kind kind = kSilence;
            uint8_t index = 0;
        };
        float cross[kMaxBuses][2][kInputs] = {}; // bus, side, input
        float micGain = 1.0f, guitarGain = 1.0f;
        float line[4] = {1.0f, 0.0f, 0.0f, 1.0f}; // L to L, L to R, R to L, R to R
        Source output[6];                         // main, line, phones: left and right
        float volume[kOutputs];
        Source recorded[kRecorded];
        float sineFrequency = 1000.0f; // hertz
        float sineLevel = 0.0f, whiteLevel = 0.0f, pinkLevel = 0.0f;
        bool micPad = false;
        // The effects of each lane (kLanes): the EQ, the compressor.
        SimDSPEQ eq[kLanes];
        bool compressorOn[kLanes] = {};
        SimMixerControls::Compressor compressor[kLanes];
        Settings();
    };
    Settings Current() const;

    // A model's register numbers and meter layout (SimNaprilMixer.cpp).
    struct Model;

private:
    enum Probe : uint8_t; // what a meter measures
    // A source's sample: in holds the mixer inputs and then the sine, white and pink generators.
    float SourceSample(const Settings::Source& s, const float* in, const float* bus, const float* out) const;
    void Publish();
    void DecodeEffects(const RegisterSource& registers, uint32_t rate, Settings& s) const;
    void DesignEffects();

    const Model& fModel;
    mutable std::mutex fLock;
    Settings fPending;
    SimMixerGenerator fPendingGenerator[4];
    uint32_t fPendingRate = 48000;
    std::atomic<bool> fDirty{true};

    // The frame thread's own.
    Settings fSet;
    SimMixerGenerator fGenerator[4];
    float fGeneratorPeak[4] = {};
    double fPhase[4] = {};
    double fSinePhase = 0;
    uint32_t fRate = 48000;
    uint32_t fNoise = 0x2545F491u;
    float fPink[7] = {};
    float fCable[2] = {}; // what the line outputs played last frame
    SimStripDSP fStrip[kLanes];
    SimEQBank fInputEQ;  // lane c: physical input c
    SimEQBank fOutputEQ; // lane o: output o (main, line, phones; left and right)
    // The mixer's inputs and outputs, the effects' inputs (before, after the EQ) and the outputs
    // after their effects.
    static constexpr uint32_t kProbes = kInputs + 2 * kMaxBuses + 6 + 4 + 4 + 6;
    float fPeak[kProbes] = {};
    double fSquare[kProbes] = {};
    float fHeld[kProbes] = {};
    uint32_t fFrames = 0;
    std::atomic<uint32_t> fPeakWord[kProbes];
    std::atomic<uint32_t> fSquareWord[kProbes];
};
} // namespace SimNapril
