/*
 * Runs the tuner's detection chain from raw samples to a period estimate held in the caller's
 * state. Each Set turns a sample rate into coefficients, while each Process is const and changes
 * only the arrays and state passed to it. Module::Process cuts a block into chunks, has the gate
 * write each one into the state's work array, and lets the later stages rework that array in
 * place. The gate's position at the end of a chunk decides whether those stages run or are reset.
 */
#include "analysis/TunerModule.h"

#include "dsp/EQCalculator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Tuner
{
double UsableSampleRate(double rate)
{
    return std::isfinite(rate) && rate >= kMinSampleRate ? rate : kFallbackSampleRate;
}
} // namespace Tuner

namespace Gate
{
TunerGate::TunerGate(float sampleRate)
{
    Set(sampleRate);
}

void TunerGate::Set(float sampleRate)
{
    const double fs = Tuner::UsableSampleRate(sampleRate);
    const CommonFilters::FirstOrderPass highPass(kF0, 2 * fs);
    fGH = highPass.gH;
    fP = highPass.p;
    // At 44100 Hz fA is 1/2757.25, about 0.00036. Each quiet sample multiplies the hold value by 1
    // − 2·fA, about 0.99927, so it takes about 1378 samples, or 31 ms, to fall from near 1 to 1/e.
    fA = 1 / (2 * fs * kHoldTime + 1);
    fTwoAMinusOne = 2 * fA - 1;
    fOneMinusA = 1 - fA;
    const CommonFilters::ResonantLP2 fade(kF2, kQ, CommonFilters::BilinearPrewarpedC(kF2, fs));
    fB0 = fade.b0;
    fTwoB0 = 2 * fade.b0;
    fA1 = fade.a1;
    fA2 = fade.a2;
}

void TunerGate::Process(float const* in, double* out, unsigned int count, TunerGateState& state) const
{
    std::fill(out, out + count, 0.0);
    for (unsigned int i = 0; i < count; ++i)
    {
        const double x = std::isfinite(in[i]) ? double(in[i]) : 0.0;
        const double y = fGH * x + state.fHighPass;
        state.fHighPass = -fGH * x - fP * y;
        if (std::fabs(y) > kThreshold)
        {
            // A loud sample recharges the hold value, so the zero crossings between peaks do not
            // close the gate.
            state.fHold = fOneMinusA;
            state.fOpen = true;
        }
        else
        {
            const double h = state.fHold;
            state.fHold = -fTwoAMinusOne * h;
            if (h > kOneOverE)
            {
                state.fOpen = true;
            }
            else if (state.fOpen)
            {
                state.fOpen = false;
                // The fade restarts from zero so that the next opening does not begin at full
                // level.
                state.fFade = {0, 0};
                state.fHold = 0;
            }
        }
        if (state.fOpen)
        {
            // The fade-in's step response since the gate opened.
            const double e = fB0 + state.fFade[0];
            state.fFade[0] = fTwoB0 - fA1 * e + state.fFade[1];
            state.fFade[1] = fB0 - fA2 * e;
            out[i] = y * e;
        }
    }
}
} // namespace Gate

namespace PitchBandpass
{
Filter::Filter(double const& sampleRate)
{
    Set(sampleRate);
}

void Filter::Set(double const& sampleRate)
{
    const double fs = Tuner::UsableSampleRate(sampleRate);
    const double w = 2 * std::numbers::pi / fs;
    const double low = kPitchBand[0] * w;
    // At 44100 Hz the edge stays at 9133.11 Hz, as the cap is 19845 Hz; at 16000 Hz the cap of
    // 7200 Hz takes over.
    const double high = std::min(kPitchBand[1], kMaxUpperEdgeFraction * fs) * w;
    struct Design
    {
        double omega;
        bool lowpass;
        int order, sectionIndex;
    };
    const Design designs[kSections] = {
        {.omega = low, .lowpass = false, .order = 2, .sectionIndex = 1},
        {.omega = high, .lowpass = true, .order = 4, .sectionIndex = 1},
        {.omega = low, .lowpass = false, .order = 4, .sectionIndex = 0},
        {.omega = high, .lowpass = true, .order = 4, .sectionIndex = 0},
    };
    for (int k = 0; k < kSections; ++k)
    {
        DirectFormSOSFilter<double> section;
        EQCalculator<double>::ButterSOS(section, designs[k].omega, designs[k].lowpass, designs[k].order,
                                        designs[k].sectionIndex);
        b0[k] = section.b0;
        b1[k] = section.b1;
        b2[k] = section.b2;
        a1[k] = section.a1;
        a2[k] = section.a2;
    }
}

void Filter::Process(double* samples, unsigned int count, State& state) const
{
    for (unsigned int i = 0; i < count; ++i)
    {
        double x = samples[i];
        for (int k = 0; k < kSections; ++k)
        {
            const double y = b0[k] * x + state.s1[k];
            state.s1[k] = b1[k] * x - a1[k] * y + state.s2[k];
            state.s2[k] = b2[k] * x - a2[k] * y;
            x = y;
        }
        samples[i] = x;
    }
}
} // namespace PitchBandpass

namespace Schmitt
{
SymmetricAdaptiveTrigger::SymmetricAdaptiveTrigger(double const& sampleRate, double const& f0,
                                                   double const& scale)
{
    Set(sampleRate, f0, scale);
}

void SymmetricAdaptiveTrigger::Set(double const& sampleRate, double const& f0, double const& scale)
{
    const double fs = Tuner::UsableSampleRate(sampleRate);
    const CommonFilters::FirstOrderPass pair(f0, CommonFilters::BilinearPrewarpedC(f0, fs));
    fGH = pair.gH;
    fGL = pair.gL;
    fP = pair.p;
    // Squared here so that Process can compare powers and needs no square root.
    fScaleSquared = scale * scale;
}

void SymmetricAdaptiveTrigger::Process(double* samples, unsigned int count,
                                       SymmetricAdaptiveTriggerState& state) const
{
    if (samples == nullptr)
    {
        return;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        const double x = samples[i];
        const double y = fGH * x + state.fHighPass;
        state.fHighPass = -fGH * x - fP * y;
        const double power = y * y;
        const double m = fGL * power + state.fPower;
        state.fPower = fGL * power - fP * m;
        // With a mean power of 0.04 (RMS 0.2) and a scale of 0.618, the limit is 0.0153, so the
        // magnitude of y must exceed about 0.124.
        const bool exceeds = power > m * fScaleSquared;
        // Between the two limits the output keeps its last value, so small ripples around zero
        // make no extra edges.
        if (y > 0)
        {
            state.fHigh = state.fHigh || exceeds;
        }
        else if (exceeds)
        {
            state.fHigh = false;
        }
        samples[i] = state.fHigh ? 1.0 : 0.0;
    }
}
} // namespace Schmitt

namespace Tuner
{
State::State()
{
    Clear();
}

void State::Clear()
{
    fSlope = {0, 0};
    fWork.fill(0);
    fPreviousTrigger = 0;
    fGate = Gate::TunerGateState();
    fBandpass = PitchBandpass::State();
    fTrigger = Schmitt::SymmetricAdaptiveTriggerState();
    fCounter.Clear();
}

Module::Module(double const& sampleRate)
    : fGate(float(UsableSampleRate(sampleRate))), fBandpass(sampleRate),
      fTrigger(sampleRate, Params::kF0Trig, Params::kScaleTrig),
      fSlope(Params::kF0Slope, 2 * UsableSampleRate(sampleRate)), fSampleRate(UsableSampleRate(sampleRate))
{
}

void Module::Set(double const& sampleRate)
{
    fSampleRate = UsableSampleRate(sampleRate);
    fGate.Set(float(fSampleRate));
    fBandpass.Set(fSampleRate);
    fTrigger.Set(fSampleRate, Params::kF0Trig, Params::kScaleTrig);
    fSlope = CommonFilters::FirstOrderPass(Params::kF0Slope, 2 * fSampleRate);
}

// Unlike State::Clear, this leaves the gate's state alone. Its high-pass has to run on through
// closed chunks; restarted each time, it would take a constant offset for a step and could open
// the gate.
void Module::ResetAfterGate(State& state) const
{
    state.fSlope = {0, 0};
    state.fPreviousTrigger = 0;
    state.fBandpass = PitchBandpass::State();
    state.fTrigger = Schmitt::SymmetricAdaptiveTriggerState();
    state.fCounter.Clear();
}

void Module::Process(float const* samples, unsigned int count, State& state) const
{
    for (unsigned int done = 0; done < count;)
    {
        const unsigned int n = std::min(kChunk, count - done);
        double* work = state.fWork.data();
        fGate.Process(samples + done, work, n, state.fGate);
        done += n;
        // Only the position after the last sample counts: a chunk that ends closed is dropped
        // whole, even if its start was audible, while one in which the gate opened midway is
        // analysed with zeros before the opening.
        if (!state.fGate.fOpen)
        {
            ResetAfterGate(state);
            continue;
        }
        fBandpass.Process(work, n, state.fBandpass);
        for (unsigned int i = 0; i < n; ++i)
        {
            const double x = work[i];
            // A low-pass and then a high-pass at the same corner: together they remove a constant
            // offset and weaken higher harmonics, which leaves fewer extra crossings for the
            // trigger.
            const double low = fSlope.gL * x + state.fSlope[0];
            state.fSlope[0] = fSlope.gL * x - fSlope.p * low;
            const double high = fSlope.gH * low + state.fSlope[1];
            state.fSlope[1] = -fSlope.gH * low - fSlope.p * high;
            work[i] = high;
        }
        fTrigger.Process(work, n, state.fTrigger);
        for (unsigned int i = 0; i < n; ++i)
        {
            const double v = work[i];
            // The counter compares marks with exactly 1.0. fPreviousTrigger outlives the chunk, so
            // a trigger that stays high across a boundary gives one mark, not two.
            work[i] = v > 0 && state.fPreviousTrigger <= 0 ? 1.0 : 0.0;
            state.fPreviousTrigger = v;
        }
        fCounter.Process(work, n, state.fCounter);
    }
}
} // namespace Tuner
