// The mixing engine of a simulated interface's DSP, with no bus in it: it takes the frames of the
// host's stream (the computer's playback channels) and fills the interface's own frames (the
// computer's record channels) as the hardware's mixer does, one frame at a time inside the bus's
// batch, on the stream's thread, without allocating:
// - the mixer's inputs are the physical inputs: with the loopback cable, what the physical
//   outputs of the same name played one frame before (Analog 1 out to Analog 1 in, and so on; the
//   main and phones outputs reach no input), else each input's generator (silence by default); each has its
//   trim, phase, then its strip (EQ, then dynamics: compressor and leveler), and on every mix its
//   fader, pan (balance and width for a stereo pair), mute and solo, and its reverb send;
// - every mix has its fader, mute, the output pair it is assigned to, its reverb send and the
//   reverb return it takes; an output plays the computer's channel of the same number plus the
//   mixes assigned to its pair and the pair's reverb return, through its pair's strip, fader and
//   mute, and the monitor level on the pairs the monitor level is enabled for; talkback and
//   listenback bring their input to the pairs enabled for them and dim the monitored pairs;
// - the EQ bands are designed by the console's own EQ maths (dsp/KQEQKernel.h), the compressor
//   follows the dynamics page's static curve (dsp/CompressorCurve.h), so what the console draws
//   is what the signal takes;
// - the record channels carry the physical inputs, and the mix-return pair the first mix;
// - each input's, mix's and output's level is measured from the samples for the meters, and the
//   selected input or output pair's samples kept for the oscilloscope stream.
// A direct loopback (the host's stream straight back, sample for sample) leaves the record frame
// as the stream made it: the engine then meters what the frame carries and writes nothing.
//
// Controls may change from any thread; the frame thread takes the changed set at its next frame.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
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
    static constexpr uint32_t kBands = 7; // high-pass, five bands, low-pass

    // One EQ band: type as the console sends it (on the filters the order less one; on the five
    // bands the shape 0-3, 4 a shelf on the outer two), frequency in hertz, gain in dB, width
    // 0.01 to 3.
    struct Band
    {
        bool enabled = false;
        uint8_t type = 0;
        float frequency = 1000.0f;
        float gainDb = 0.0f;
        float width = 1.0f;
    };
    struct Compressor
    {
        bool on = false;
        float thresholdDb = 0.0f;
        float ratio = 2.0f;
        float attackMs = 10.0f;
        float releaseMs = 500.0f;
        float trimDb = 0.0f; // the level a full-scale input comes out at
        bool rms = false;    // the detector: peak or RMS
        float kneeDb = 4.0f; // the knee's half-width (the dynamics page's fixed 4; 0 a hard corner)
    };
    struct Leveler
    {
        bool on = false;
        bool limit = false;       // mode: compress or limit
        float reduction = 20.0f;  // 0 to 100
        float makeupGain = 20.0f; // 0 to 100
    };
    // What inputs and output pairs share: the EQ and the dynamics.
    struct Strip
    {
        Strip();
        bool eqOn = false;
        Band band[kBands];
        bool dynamicsOn = false;
        Compressor compressor;
        Leveler leveler;
    };
    // What a pad takes off a physical input, before its trim (the simulation's choice: the
    // interfaces' pads are switches whose size the controls do not give).
    static constexpr float kPadDb = 20.0f;
    struct Input
    {
        float trimDb = 0.0f;
        bool pad = false;
        // The overload protection after the trim (where the model has it): a limiter holding the
        // peaks at -1 dBFS (with lookahead, 1 ms ahead of the signal), then a soft clip.
        bool limit = false;
        bool lookahead = false;
        bool softClip = false;
        bool phaseInvert = false;
        bool stereo = false; // set on the even input of a stereo pair
        SimMixerGenerator generator;
        Strip strip;
        float reverbSend = 0.0f;    // linear
        float reverbSendPan = 0.0f; // -1 to 1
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
        uint32_t assign = 255;     // output pair, 255 none
        float reverbSend = 0.0f;   // the mix into the reverb
        float reverbReturn = 0.0f; // the reverb into the mix
    };
    struct OutputPair
    {
        float fader = 1.0f;
        bool mute = false;
        bool monitor = false; // the monitor level applies
        bool talkback = false;
        bool listenback = false;
        Strip strip;
        float reverbSend = 0.0f;
        float reverbReturn = 0.0f;
    };
    // The reverb: a plain algorithm of the simulation's own (SimMixer.cpp) under the interface's
    // controls. Split, the output pairs' sends feed it too and it returns to the output pairs
    // only; else it returns to the mixes and the output pairs, and the pairs' sends are unheard.
    struct Reverb
    {
        bool on = false;
        bool split = false;
        float timeMs = 500.0f;      // to fall 60 dB
        float predelayMs = 0.0f;    // 0 to 100
        float cutFrequency = 16000; // the high cut's corner, hertz
        float cutDb = 0.0f;         // the high cut's level, -40 to 0
        float width = 1.0f;         // -1 (swapped) to 1
        // The bands' times in per cent of timeMs, split at the two crossover frequencies.
        float timeLow = 100.0f, timeMid = 100.0f, timeHigh = 100.0f;
        float crossLow = 500.0f, crossHigh = 2000.0f;
        // The early reflections: pattern 0-4, size 50-400 per cent, level 0-1 linear.
        uint8_t reflections = 0;
        float reflectionsSize = 100.0f;
        float reflectionsLevel = 0.0f;
    };
    // Talkback and listenback: the input they bring (from 0), their dim of the monitored pairs.
    struct Talk
    {
        bool on = false;
        uint32_t input = 0;
        float dim = 0.70710683f;
    };
    Input input[SimMixerLayout::kMaxInputs];
    Cross cross[SimMixerLayout::kMaxBuses][SimMixerLayout::kMaxInputs];
    Bus bus[SimMixerLayout::kMaxBuses];
    OutputPair output[SimMixerLayout::kMaxOutputs / 2];
    Reverb reverb;
    Talk talkback, listenback;
    float monitor = 1.0f;
    // The pair the oscilloscope stream carries: an input pair (after its trim) or an output pair.
    uint32_t scopePair = 0;
    bool scopeOutput = false;
};

// Levels measured since they were last taken: peaks (linear) and mean squares; each input before
// and after its strip; the strips' deepest compressor and leveler gains (linear, makeup left out,
// 1 for none).
struct SimMixerLevels
{
    SimMixerLevels();
    float inputPeak[SimMixerLayout::kMaxInputs] = {};
    float inputSquare[SimMixerLayout::kMaxInputs] = {};
    float inputPostPeak[SimMixerLayout::kMaxInputs] = {};
    float inputPostSquare[SimMixerLayout::kMaxInputs] = {};
    float inputCompressorGain[SimMixerLayout::kMaxInputs];
    float inputLevelerGain[SimMixerLayout::kMaxInputs];
    float outputCompressorGain[SimMixerLayout::kMaxOutputs / 2];
    float outputLevelerGain[SimMixerLayout::kMaxOutputs / 2];
    float busPeak[SimMixerLayout::kMaxBuses][2] = {};
    float busSquare[SimMixerLayout::kMaxBuses][2] = {};
    float outputPeak[SimMixerLayout::kMaxOutputs] = {};
    float outputSquare[SimMixerLayout::kMaxOutputs] = {};
};

// An EQ as a register-driven DSP is sent it (the units its registers hold, which the console worked
// out from its own band settings): Butterworth high- and low-pass filters by corner and order,
// first-order shelves by their all-pass coefficient and linear gain at the shelved end, and peaks
// by centre, gain and Q (the centre over the bandwidth, after the console's shape and
// high-frequency corrections). Off when `on` is false.
struct SimDSPEQ
{
    static constexpr uint32_t kPeaks = 5;
    struct Pass
    {
        float frequency = 1000.0f; // hertz
        uint32_t order = 0;        // 0: off
    };
    struct Shelf
    {
        float coefficient = 0.0f;
        float gain = 1.0f;
    };
    struct Peak
    {
        float frequency = 1000.0f; // hertz
        float gainDb = 0.0f;
        float q = 1.0f;
    };
    bool on = false;
    Pass highPass, lowPass;
    Shelf lowShelf, highShelf;
    Peak peak[kPeaks];
};

// One strip's design (EQ sections, compressor and leveler) and, on one or two channels, its
// dynamics with the state the frame thread keeps; the EQ sections themselves run in a
// SimEQBank together with the other strips'.
class SimStripDSP
{
public:
    // Two filters of order six and five bands, or a DSP's two shelves besides.
    static constexpr uint32_t kMaxSections = 13;
    static constexpr uint32_t kGainEvery = 16; // samples between the dynamics' gain steps

    // Designs the strip for its controls at the rate. A strip whose EQ and dynamics are off
    // passes its samples unchanged; bands that are off or flat take no section.
    void Design(const SimMixerControls::Strip& strip, uint32_t sampleRate);
    // Designs the strip for a register-driven DSP's EQ and compressor (no leveler) with the same
    // filter and dynamics maths.
    void Design(const SimDSPEQ& eq, bool compressorOn, const SimMixerControls::Compressor& compressor,
                uint32_t sampleRate);
    void Reset();
    bool DynamicsActive() const { return fCompressor || fLeveler; }
    // One sample of channel c (0 or 1) through the compressor and the leveler.
    float Dynamics(float x, uint32_t c)
    {
        if (fCompressor)
            x = Compress(x, c);
        if (fLeveler)
            x = Level(x, c);
        return x;
    }
    uint32_t Sections() const { return fSections; }
    // Section k's coefficients: b0 b1 b2 a1 a2.
    const double* Coefficients(uint32_t k) const { return fCoeff[k]; }
    // The compressor's present gain on channel c, linear, makeup included (1 while it is off).
    float CompressorGain(uint32_t c) const { return fGain[c]; }
    // The present gain reductions of the compressor and the leveler on channel c (linear, makeup
    // left out; 1 while off).
    float CompressorReduction(uint32_t c) const { return fCompressor ? fGain[c] * fMakeupInverse : 1.0f; }
    float LevelerReduction(uint32_t c) const { return fLeveler ? fLevelGain[c] : 1.0f; }

private:
    void DesignEQ(const SimMixerControls::Strip& strip, uint32_t rate);
    void DesignDynamics(bool compress, const SimMixerControls::Compressor& c, bool level,
                        const SimMixerControls::Leveler& l, uint32_t rate);
    void AddSection(const double (&q)[5]);
    float Compress(float x, uint32_t c);
    float Level(float x, uint32_t c);

    uint32_t fSections = 0;
    double fCoeff[kMaxSections][5] = {}; // b0 b1 b2 a1 a2
    bool fCompressor = false, fRms = false;
    float fThreshold = 0, fRatio = 1, fKnee = 4, fMakeupDb = 0, fAttack = 0, fRelease = 0, fDetector = 0;
    float fEnvelope[2] = {}, fReductionDb[2] = {}, fGain[2] = {1.0f, 1.0f}, fMakeupInverse = 1.0f,
          fKneeLow = 0;
    uint32_t fTick[2] = {}, fLevelTick[2] = {};
    bool fLeveler = false;
    float fLevelThreshold = 0, fLevelRatio = 1, fLevelMakeup = 1, fLevelAttack = 0, fLevelRelease = 0,
          fLevelKneeLow = 0;
    float fLevelEnvelope[2] = {}, fLevelReductionDb[2] = {}, fLevelGain[2] = {1.0f, 1.0f};
};

// The EQ sections of up to kLanes channels run together, one channel a lane: section k of every
// lane at once (a layout the compiler turns into vector instructions, with no branch per sample),
// in single precision; a lane with fewer sections than the most has flat ones (passing its
// sample) in their place. Sections the frame thread no longer runs are skipped as a whole. A
// section's memory that has rung down below kQuiet is set to zero: a decaying filter would
// otherwise end in subnormal numbers, which the processor works on many times slower.
struct SimEQBank
{
    static constexpr uint32_t kLanes = 32;
    static constexpr uint32_t kMaxSections = SimStripDSP::kMaxSections;
    static constexpr float kQuiet = 1e-30f; // about -600 dB

    SimEQBank();
    // Lane `lane` takes the strip's sections; a section beyond the `before` the lane had starts
    // from silence, the others keep their memories (no click when a band moves).
    void Load(uint32_t lane, const SimStripDSP& strip, uint32_t before);
    void Clear();
    // One sample of every lane, in place.
    void Run(float* x)
    {
        for (uint32_t k = 0; k < fSections; ++k)
        {
            const float* __restrict b0 = fB0[k];
            const float* __restrict b1 = fB1[k];
            const float* __restrict b2 = fB2[k];
            const float* __restrict a1 = fA1[k];
            const float* __restrict a2 = fA2[k];
            float* __restrict s0 = fS0[k];
            float* __restrict s1 = fS1[k];
            float* __restrict y = x;
            for (uint32_t c = 0; c < kLanes; ++c)
            {
                const float in = y[c];
                const float out = b0[c] * in + s1[c];
                const float m1 = b1[c] * in + s0[c] - a1[c] * out;
                const float m0 = b2[c] * in - a2[c] * out;
                s1[c] = std::fabs(m1) < kQuiet ? 0.0f : m1;
                s0[c] = std::fabs(m0) < kQuiet ? 0.0f : m0;
                y[c] = out;
            }
        }
    }
    uint32_t Sections() const { return fSections; }

private:
    uint32_t fSections = 0;
    uint32_t fCount[kLanes] = {};
    alignas(64) float fB0[kMaxSections][kLanes];
    alignas(64) float fB1[kMaxSections][kLanes];
    alignas(64) float fB2[kMaxSections][kLanes];
    alignas(64) float fA1[kMaxSections][kLanes];
    alignas(64) float fA2[kMaxSections][kLanes];
    alignas(64) float fS0[kMaxSections][kLanes];
    alignas(64) float fS1[kMaxSections][kLanes];
};

// The reverb's delay lines and state (allocated once, with the mixer).
struct SimReverbState;

class SimMixer
{
public:
    SimMixer();
    ~SimMixer();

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
    SimMixerControls fTaken; // the controls the frame thread designed its strips and reverb for
    SimStripDSP fInputStrip[SimMixerLayout::kMaxInputs];
    SimStripDSP fOutputStrip[SimMixerLayout::kMaxOutputs / 2];
    SimEQBank fInputEQ;                                  // lane i: input i
    SimEQBank fOutputEQ;                                 // lane o: output o (its pair's strip)
    float fSendGain[SimMixerLayout::kMaxInputs][2] = {}; // into the reverb
    float fBusSend[SimMixerLayout::kMaxBuses] = {};
    float fBusReturn[SimMixerLayout::kMaxBuses] = {};
    float fOutputSend[SimMixerLayout::kMaxOutputs / 2] = {};
    float fOutputReturn[SimMixerLayout::kMaxOutputs / 2] = {};
    float fTalkGain[SimMixerLayout::kMaxOutputs / 2][2] = {}; // talkback, listenback into a pair
    uint32_t fTalkInput[2] = {};
    std::unique_ptr<SimReverbState> fReverb;
    bool fReverbOn = false;
    float fReverbIn[2] = {}; // what this frame sends, heard from the next
    float fInputGain[SimMixerLayout::kMaxInputs] = {};
    // The overload protection of each input (SimMixer.cpp).
    struct Protection
    {
        static constexpr uint32_t kMaxAhead = 192; // 1 ms at 192 kHz
        bool limit = false, softClip = false;
        uint32_t ahead = 0, at = 0, holdLeft = 0;
        float held = 1.0f, gain = 1.0f, attack = 0.0f, release = 0.0f;
        float line[kMaxAhead] = {};
        float Run(float x);
    };
    Protection fProtection[SimMixerLayout::kMaxInputs];
    float fGain[SimMixerLayout::kMaxBuses][SimMixerLayout::kMaxInputs][2] = {};
    // The inputs each mix hears (bit i: input i has a gain on it, and the mix is not muted): a mix
    // adds only those of them that carry something in the frame, and does no work when none does.
    uint32_t fBusInputs[SimMixerLayout::kMaxBuses] = {};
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
