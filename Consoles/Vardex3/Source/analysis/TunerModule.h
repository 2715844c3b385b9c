#pragma once
// The tuner's detection chain: a mono block of samples passes a level gate with a fade-in, a pitch
// band-pass, a slope filter (integrating above 7 Hz), an adaptive Schmitt trigger and a rising-edge
// detector into the period estimator. All coefficients live in one constant `Tuner::Module`, set
// from the sample rate alone; all running values in a `Tuner::State`, so one module serves any
// number of states. Filters run in double on float input, transposed direct form II throughout.
//
// A rate that is not a finite number of at least kMinSampleRate Hz (0, NaN, negative) builds the
// chain for kFallbackSampleRate; at rates below twice the band's upper edge that edge is held below
// the Nyquist frequency so that the band-pass stays stable.
//
// No allocation while processing; used on the main thread only, inside the tuner kernel.
#include "analysis/TunerPeriod.h"
#include "dsp/CommonFilters.h"

#include <array>

namespace Tuner
{
struct Params
{
    static constexpr double kF0Trig = 14.0;
    static constexpr double kScaleTrig = 0.6180339887498949; // (√5 − 1)/2
    static constexpr double kF0Slope = 7.0;
};

constexpr double kFallbackSampleRate = 44100;
constexpr double kMinSampleRate = 1000;
// The rate the chain is built for: `rate` itself, or kFallbackSampleRate for an unusable one.
double UsableSampleRate(double rate);
} // namespace Tuner

namespace Gate
{
struct TunerGateState
{
    double fHighPass = 0;
    double fHold = 0;
    std::array<double, 2> fFade = {0, 0};
    bool fOpen = false;
};

// An 8 Hz high-pass, then a gate that opens on a sample above 2⁻¹⁰ and closes once its hold value,
// decaying with a time constant of 0.03125 s, has fallen to 1/e; while open, the signal is faded in
// by the step response of a critically damped 128 Hz low-pass.
class TunerGate
{
public:
    static constexpr double kF2 = 128.0;                    // fade-in corner
    static constexpr double kF0 = 8.0;                      // high-pass corner
    static constexpr double kQ = 0.07957747154594767;       // 1/(4π): critical damping
    static constexpr double kHoldTime = 0.03125;            // seconds
    static constexpr double kThreshold = 0.0009765625;      // 2⁻¹⁰
    static constexpr double kOneOverE = 0.3678794503211975; // 1/e in single precision

    explicit TunerGate(float sampleRate);
    void Set(float sampleRate);
    // Writes `count` gated samples of `in` to `out`; a sample that is not a finite number counts as
    // silence, so it cannot leave the filters' states unusable.
    void Process(float const* in, double* out, unsigned int count, TunerGateState& state) const;

    double fGH, fP;
    double fA, fTwoAMinusOne, fOneMinusA;
    double fB0, fTwoB0, fA1, fA2;
};
} // namespace Gate

namespace PitchBandpass
{
constexpr std::array<double, 2> kPitchBand = {14.8651, 9133.11};
constexpr int kSections = 4;
// The share of the sample rate that the band's upper edge never exceeds (below the Nyquist
// frequency, where the low-pass design would be unstable).
constexpr double kMaxUpperEdgeFraction = 0.45;

struct State
{
    std::array<double, kSections> s1 = {};
    std::array<double, kSections> s2 = {};
};

// A second-order Butterworth high-pass and the first section of a fourth-order one at the band's
// lower edge, and a complete fourth-order Butterworth low-pass at its upper edge; the coefficients
// are stored column-wise, one column per section, in processing order.
class Filter
{
public:
    explicit Filter(double const& sampleRate);
    void Set(double const& sampleRate);
    // In place, the four sections in cascade.
    void Process(double* samples, unsigned int count, State& state) const;

    std::array<double, kSections> b0 = {}, b1 = {}, b2 = {}, a1 = {}, a2 = {};
};
} // namespace PitchBandpass

namespace Schmitt
{
struct SymmetricAdaptiveTriggerState
{
    bool fHigh = false;
    double fHighPass = 0;
    double fPower = 0;
};

// A high-pass at f0, a follower of its power, and a trigger that goes high on a positive sample
// and low on a negative one whose magnitude exceeds `scale` times the running RMS level.
class SymmetricAdaptiveTrigger
{
public:
    SymmetricAdaptiveTrigger(double const& sampleRate, double const& f0, double const& scale);
    void Set(double const& sampleRate, double const& f0, double const& scale);
    // In place: 1.0 while high, 0.0 while low. Nothing happens for a null pointer or no samples.
    void Process(double* samples, unsigned int count, SymmetricAdaptiveTriggerState& state) const;

    double fGH, fGL, fP, fScaleSquared;
};
} // namespace Schmitt

namespace Tuner
{
constexpr unsigned int kChunk = 32;

class State
{
public:
    State();
    // Zeroes every stage, closes the gate and clears the period estimator.
    void Clear();

    std::array<double, 2> fSlope;
    std::array<double, kChunk> fWork;
    double fPreviousTrigger;
    Gate::TunerGateState fGate;
    PitchBandpass::State fBandpass;
    Schmitt::SymmetricAdaptiveTriggerState fTrigger;
    Period::SmartCounterState fCounter;
};

class Module
{
public:
    explicit Module(double const& sampleRate);
    void Set(double const& sampleRate);
    // Runs `count` samples through the chain in chunks of kChunk; the input is not modified. A
    // chunk at whose end the gate is closed is not analysed, and returns every stage after the
    // gate to its cleared state.
    void Process(float const* samples, unsigned int count, State& state) const;
    double GetSampleRate() const { return fSampleRate; }

    Gate::TunerGate fGate;
    PitchBandpass::Filter fBandpass;
    Schmitt::SymmetricAdaptiveTrigger fTrigger;
    Period::SmartCounter fCounter;
    CommonFilters::FirstOrderPass fSlope;

private:
    void ResetAfterGate(State& state) const;
    double fSampleRate;
};
} // namespace Tuner
