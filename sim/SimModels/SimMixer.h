// The mixing engine of a simulated interface's DSP, with no bus in it: it takes the frames of the
// host's stream (the computer's playback channels) and fills the interface's own frames (the
// computer's record channels) as the hardware's mixer does, one frame at a time inside the bus's
// batch, on the stream's thread, without allocating:
// - the mixer's inputs are the physical inputs: with the loopback cable, what the physical
//   outputs of the same name played one frame before (Analog 1 out to Analog 1 in, and so on; the
//   main and phones outputs reach no input), else each input's generator (silence by default); each has its
//   trim, phase, and on every mix its fader, pan (balance and width for a stereo pair), mute and solo;
// - every mix has its fader, mute and the output pair it is assigned to; an output plays the
//   computer's channel of the same number plus the mixes assigned to its pair, through its pair's
//   fader and mute, and the monitor level on the pairs the monitor level is enabled for;
// - the record channels carry the physical inputs, and the mix-return pair the first mix;
// - each input's, mix's and output's level is measured from the samples for the meters, and the
//   selected input or output pair's samples kept for the oscilloscope stream.
// A direct loopback (the host's stream straight back, sample for sample) leaves the record frame
// as the stream made it: the engine then meters what the frame carries and writes nothing.
//
// Controls may change from any thread; the frame thread takes the changed set at its next frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

enum class SimLoopMode
{
    kOff,    // the physical inputs carry silence
    kCable,  // a cable from each physical output to the physical input of the same name
    kDirect, // the host's stream comes straight back (sample-exact; the mixer is bypassed)
};

// Where the engine finds each channel in the frames: bytes of 24-bit big-endian samples counted
// from a frame's first data byte, -1 for a channel the stream does not carry now.
struct SimMixerLayout
{
    static constexpr uint32_t kMaxInputs = 32;
    static constexpr uint32_t kMaxOutputs = 32;
    static constexpr uint32_t kMaxBuses = 8;

    SimMixerLayout();

    uint32_t inputs = 0;  // the mixer's inputs, in the console's order
    uint32_t outputs = 0; // the physical outputs, in the console's order (pairs: 2p, 2p + 1)
    uint32_t buses = 0;
    uint32_t sampleRate = 48000;
    int32_t inputAt[kMaxInputs];   // the input's record channel
    int32_t outputAt[kMaxOutputs]; // the computer's playback channel the output plays
    int32_t cableTo[kMaxOutputs];  // the input a loopback cable brings the output to, -1 none
    int32_t returnAt[2];           // the mix-return pair's record channels
    // Meter positions among the channels the stream carries now, -1 for none.
    int32_t meterInput[kMaxInputs];
    int32_t meterOutput[kMaxOutputs];
};

// What a physical input carries when no cable reaches it.
struct SimMixerGenerator
{
    enum Kind : uint8_t
    {
        kSilence,
        kTone,  // a sine at frequency
        kNoise, // white noise, evenly spread
    };
    Kind kind = kSilence;
    float frequency = 1000.0f; // hertz
    float levelDb = -20.0f;    // the peak, in dB of full scale

    // Reads "silence", "tone FREQUENCY LEVEL" or "noise LEVEL" (LEVEL in dBFS, at most 0;
    // FREQUENCY above 0 and below 96000); false (and the generator unchanged) for anything else.
    bool Parse(const char* text);
};

// The controls, in the units the interface's parameters carry.
struct SimMixerControls
{
    struct Input
    {
        float trimDb = 0.0f;
        bool phaseInvert = false;
        bool stereo = false; // set on the even input of a stereo pair
        SimMixerGenerator generator;
    };
    struct Cross
    {
        float fader = 1.0f;   // linear gain
        float pan = 0.0f;     // -1 left to +1 right (mono inputs)
        float balance = 0.0f; // -1 to +1 (stereo pairs, on the even input)
        float width = 1.0f;   // 0 mono to 1 full width (stereo pairs)
        bool mute = false;
        bool solo = false;
    };
    struct Bus
    {
        float fader = 1.0f;
        bool mute = false;
        uint32_t assign = 255; // output pair, 255 none
    };
    struct OutputPair
    {
        float fader = 1.0f;
        bool mute = false;
        bool monitor = false; // the monitor level applies
    };
    Input input[SimMixerLayout::kMaxInputs];
    Cross cross[SimMixerLayout::kMaxBuses][SimMixerLayout::kMaxInputs];
    Bus bus[SimMixerLayout::kMaxBuses];
    OutputPair output[SimMixerLayout::kMaxOutputs / 2];
    float monitor = 1.0f;
    // The pair the oscilloscope stream carries: an input pair (after its trim) or an output pair.
    uint32_t scopePair = 0;
    bool scopeOutput = false;
};

// Levels measured since they were last taken: peaks (linear) and mean squares.
struct SimMixerLevels
{
    float inputPeak[SimMixerLayout::kMaxInputs] = {};
    float inputSquare[SimMixerLayout::kMaxInputs] = {};
    float busPeak[SimMixerLayout::kMaxBuses][2] = {};
    float busSquare[SimMixerLayout::kMaxBuses][2] = {};
    float outputPeak[SimMixerLayout::kMaxOutputs] = {};
    float outputSquare[SimMixerLayout::kMaxOutputs] = {};
};

class SimMixer
{
public:
    SimMixer();

    // The layout of the stream that starts now (the controls stay).
    void SetLayout(const SimMixerLayout& layout);
    // Changes the controls: f(SimMixerControls&) runs under the engine's lock.
    template <class F> void Change(F f)
    {
        std::lock_guard<std::mutex> lk(fLock);
        f(fPending);
        fDirty.store(true, std::memory_order_release);
    }
    SimMixerControls Controls() const;

    // One frame: host is the host's frame (null when none is due), in the interface's frame.
    void Process(const uint8_t* host, uint8_t* in, SimLoopMode mode);
    // The levels since the last call, then starts measuring anew (on the frame thread).
    void TakeLevels(SimMixerLevels& levels);
    // The selected scope pair's samples of the last frame processed (on the frame thread).
    float ScopeLeft() const { return fScope[0]; }
    float ScopeRight() const { return fScope[1]; }
    // The layout the frames are processed with now (on the frame thread).
    const SimMixerLayout& ActiveLayout() const { return fLayout; }

private:
    void TakeChangesLocked();

    mutable std::mutex fLock;
    SimMixerLayout fPendingLayout;
    SimMixerControls fPending;
    std::atomic<bool> fDirty{true};

    // The frame thread's own copies and what follows from them.
    SimMixerLayout fLayout;
    float fInputGain[SimMixerLayout::kMaxInputs] = {};
    float fGain[SimMixerLayout::kMaxBuses][SimMixerLayout::kMaxInputs][2] = {};
    float fBusGain[SimMixerLayout::kMaxBuses] = {};
    uint32_t fBusPair[SimMixerLayout::kMaxBuses] = {};
    float fOutputGain[SimMixerLayout::kMaxOutputs] = {};
    float fCable[SimMixerLayout::kMaxInputs] = {}; // what the cable brings each input next frame
    bool fCabled[SimMixerLayout::kMaxInputs] = {}; // a cable reaches the input
    SimMixerGenerator fGenerator[SimMixerLayout::kMaxInputs];
    float fGeneratorPeak[SimMixerLayout::kMaxInputs] = {};
    double fPhase[SimMixerLayout::kMaxInputs] = {}; // of each tone, in turns
    uint32_t fNoise = 0x2545F491u;
    SimMixerLevels fLevels;
    uint32_t fFrames = 0; // frames measured into fLevels
    uint32_t fScopePair = 0;
    bool fScopeOutput = false;
    float fScope[2] = {};
};
