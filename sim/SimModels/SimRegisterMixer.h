// The mixing engine of the interfaces whose DSP mixer is set through registers (the Zozovoz2, the
// BriskoHD, Molvan, Pexar and Dravo, the Glendo and Fenno): no bus in it, it takes the frames of
// the host's stream (the computer's playback channels) and fills the interface's own frames (the
// computer's record channels) as the hardware's mixer does, one frame at a time inside the bus's
// batch, on the stream's thread, without allocating:
// - the mixer's inputs are the physical inputs: with the loopback cable, what the physical output
//   of the same name played one frame before, else each input's generator (silence by default);
// - every bus mixes every input through its volume, pan, mute and solo into a stereo pair, then
//   through the bus's volume and mute to the output pair its output code names;
// - an output plays the computer's channel of the same number plus the buses sent to its pair;
// - the record channels carry the physical inputs, and the mix-return pair the first bus;
// - each input's level (before the buses: the point the DSP meters it), each bus's and each
//   output's level are measured from the samples for the meters.
// A direct loopback (the host's stream straight back, sample for sample) leaves the record frame
// as the stream made it: the engine then measures what the frame carries and writes nothing.
//
// The laws are those of the registers (maths/gains, shared with the console): a volume is 16 bits
// with 0x8000 at unity (the register holds its top byte) and its gain is (volume / 0x8000)^2, 40
// log10 of it in dB, as the mixer console shows it; a pan runs from 0 (left) to 128 (right), each
// side's gain the cosine or sine of the pan / 128 x 90 degrees.
//
// Controls may change from any thread; the frame thread takes the changed set at its next frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "SimModels/SimMixer.h"

// Where the engine finds each channel in the frames: bytes of 24-bit big-endian samples counted
// from a frame's first data byte, -1 for a channel the stream does not carry now.
struct SimRegisterMixerLayout
{
    static constexpr uint32_t kMaxInputs = 32;
    static constexpr uint32_t kMaxOutputs = 32;
    static constexpr uint32_t kMaxBuses = 16;
    static constexpr uint32_t kCodes = 16; // the output codes of a bus's register (bits 0-3)

    SimRegisterMixerLayout();

    uint32_t inputs = 0;  // the mixer's inputs, in the registers' order
    uint32_t outputs = 0; // the outputs, in pairs (2p, 2p + 1)
    uint32_t buses = 0;
    uint32_t sampleRate = 48000;
    int32_t inputAt[kMaxInputs];   // the input's record channel
    int32_t outputAt[kMaxOutputs]; // the computer's playback channel the output plays
    int32_t cableTo[kMaxOutputs];  // the input a loopback cable brings the output to, -1 none
    int32_t returnAt[2];           // the mix-return pair's record channels
    int32_t pairOfCode[kCodes];    // the output pair a bus's output code sends it to, -1 none
};

// The controls as the registers hold them.
struct SimRegisterMixerControls
{
    struct Cross
    {
        uint16_t volume = 0; // 0x8000 unity
        uint8_t pan = 64;    // 0 left, 64 middle, 128 right
        bool mute = false;
        bool solo = false;
    };
    struct Bus
    {
        uint16_t volume = 0;
        uint8_t output = 0; // the output code, 0 none
        bool mute = false;
    };
    struct Input
    {
        bool phaseInvert = false;
        SimMixerGenerator generator;
    };
    Cross cross[SimRegisterMixerLayout::kMaxBuses][SimRegisterMixerLayout::kMaxInputs];
    Bus bus[SimRegisterMixerLayout::kMaxBuses];
    Input input[SimRegisterMixerLayout::kMaxInputs];
};

// Peaks (linear) since they were last taken.
struct SimRegisterMixerLevels
{
    float input[SimRegisterMixerLayout::kMaxInputs] = {};
    float bus[SimRegisterMixerLayout::kMaxBuses][2] = {};
    float output[SimRegisterMixerLayout::kMaxOutputs] = {};
};

class SimRegisterMixer
{
public:
    // The gain of a volume (0x8000 unity) and of a pan's side, by the laws above.
    static float VolumeGain(uint32_t volume);
    static float PanGain(uint32_t pan, bool left);
    // The byte a DSP reports a peak (linear, full scale 1) with in its meter status: 128 steps to
    // full scale, 0x80 and above a clip.
    static uint8_t MeterByte(float peak);

    SimRegisterMixer();

    // The layout of the stream that starts now (the controls stay).
    void SetLayout(const SimRegisterMixerLayout& layout);
    // Changes the controls: f(SimRegisterMixerControls&) runs under the engine's lock.
    template <class F> void Change(F f)
    {
        std::lock_guard<std::mutex> lk(fLock);
        f(fPending);
        fDirty.store(true, std::memory_order_release);
    }
    SimRegisterMixerControls Controls() const;
    SimRegisterMixerLayout Layout() const;

    // One frame: host is the host's frame (null when none is due), in the interface's frame.
    void Process(const uint8_t* host, uint8_t* in, SimLoopMode mode);
    // The peaks since the last call, then starts measuring anew (on the frame thread).
    void TakeLevels(SimRegisterMixerLevels& levels);
    // Frames processed since the stream's layout was set (on the frame thread).
    uint64_t Frames() const { return fFrames; }

private:
    void TakeChangesLocked();

    mutable std::mutex fLock;
    SimRegisterMixerLayout fPendingLayout;
    SimRegisterMixerControls fPending;
    std::atomic<bool> fDirty{true};

    // The frame thread's own copies and what follows from them.
    SimRegisterMixerLayout fLayout;
    float fInputGain[SimRegisterMixerLayout::kMaxInputs] = {};
    float fGain[SimRegisterMixerLayout::kMaxBuses][SimRegisterMixerLayout::kMaxInputs][2] = {};
    float fBusGain[SimRegisterMixerLayout::kMaxBuses] = {};
    int32_t fBusPair[SimRegisterMixerLayout::kMaxBuses] = {};
    float fCable[SimRegisterMixerLayout::kMaxInputs] = {};
    bool fCabled[SimRegisterMixerLayout::kMaxInputs] = {};
    SimMixerGenerator fGenerator[SimRegisterMixerLayout::kMaxInputs];
    float fGeneratorPeak[SimRegisterMixerLayout::kMaxInputs] = {};
    double fPhase[SimRegisterMixerLayout::kMaxInputs] = {};
    uint32_t fNoise = 0x2545F491u;
    SimRegisterMixerLevels fLevels;
    uint64_t fFrames = 0;
};
