/*
 * Mixes simulated inputs through stereo buses into output pairs, one sample frame per call, and
 * keeps peak levels along the way. Setters only edit pending copies under the lock and raise a
 * flag; the next Process call takes those copies and turns them into plain gains and routes, so
 * the sample loops evaluate no volume or pan law. Process runs inputs, then buses, then outputs,
 * since each stage reads the one before it. The working gains, cable samples and peaks belong to
 * the frame thread and are used there without the lock.
 */
#include "SimModels/SimRegisterMixer.h"
#include "SimModels/SimSamples.h"
#include "gains/GainLaws.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
inline void Peak(float x, float& peak)
{
    const float a = std::fabs(x);
    peak = a > peak ? a : peak;
}
} // namespace

// Positions start at -1 because 0 is a valid offset, the first data byte of a frame.
SimRegisterMixerLayout::SimRegisterMixerLayout()
{
    std::fill(std::begin(inputAt), std::end(inputAt), -1);
    std::fill(std::begin(outputAt), std::end(outputAt), -1);
    std::fill(std::begin(cableTo), std::end(cableTo), -1);
    std::fill(std::begin(returnAt), std::end(returnAt), -1);
    std::fill(std::begin(pairOfCode), std::end(pairOfCode), -1);
}

float SimRegisterMixer::VolumeGain(uint32_t volume)
{
    return GainLaws::DigiVolGain(volume);
}

float SimRegisterMixer::PanGain(uint32_t pan, bool left)
{
    // A register beyond the right end pans right.
    return float(GainLaws::QuarterSinePan(long(std::min(pan, 128u)), left));
}

uint8_t SimRegisterMixer::MeterByte(float peak)
{
    // Written as a negated test so that a NaN peak also gives 0.
    if (!(peak > 0.0f))
        return 0;
    if (peak >= 1.0f)
        return 0x80;
    // A peak of 0.5 gives 64. A peak of 0.999 would round to 128, so the cap at 127 keeps 0x80 for
    // peaks that reach full scale.
    return uint8_t(std::min(127L, std::lround(peak * 128.0f)));
}

SimRegisterMixer::SimRegisterMixer() = default;

void SimRegisterMixer::SetLayout(const SimRegisterMixerLayout& layout)
{
    std::lock_guard<std::mutex> lk(fLock);
    fPendingLayout = layout;
    fDirty.store(true, std::memory_order_release);
}

// Returns the pending set, which the frame thread may not have taken yet.
SimRegisterMixerControls SimRegisterMixer::Controls() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fPending;
}

SimRegisterMixerLayout SimRegisterMixer::Layout() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fPendingLayout;
}

void SimRegisterMixer::TakeChangesLocked()
{
    // Control changes raise the same flag as a new layout, so this comparison keeps a mere volume
    // change from clearing the cable, the peaks and the frame count.
    if (std::memcmp(&fLayout, &fPendingLayout, sizeof fLayout) != 0)
    {
        fLayout = fPendingLayout;
        std::fill(std::begin(fCable), std::end(fCable), 0.0f);
        fLevels = SimRegisterMixerLevels();
        fFrames = 0;
    }
    const SimRegisterMixerControls& c = fPending;
    // Capped because these counts index fixed arrays; Process applies the same caps.
    const uint32_t inputs = std::min(fLayout.inputs, SimRegisterMixerLayout::kMaxInputs);
    const uint32_t buses = std::min(fLayout.buses, SimRegisterMixerLayout::kMaxBuses);
    const uint32_t outputs = std::min(fLayout.outputs, SimRegisterMixerLayout::kMaxOutputs);
    for (uint32_t i = 0; i < inputs; ++i)
    {
        fInputGain[i] = c.input[i].phaseInvert ? -1.0f : 1.0f;
        fGenerator[i] = c.input[i].generator;
        // Decibels to linear amplitude: -20 dB gives 0.1.
        fGeneratorPeak[i] = std::pow(10.0f, fGenerator[i].levelDb / 20.0f);
        fCabled[i] = false;
    }
    for (uint32_t o = 0; o < outputs; ++o)
        if (fLayout.cableTo[o] >= 0 && uint32_t(fLayout.cableTo[o]) < inputs)
            fCabled[fLayout.cableTo[o]] = true;
    for (uint32_t b = 0; b < buses; ++b)
    {
        bool anySolo = false;
        // Solo works within one bus. An input both soloed and muted stays silent, yet still
        // silences the unsoloed ones.
        for (uint32_t i = 0; i < inputs; ++i)
            anySolo = anySolo || c.cross[b][i].solo;
        for (uint32_t i = 0; i < inputs; ++i)
        {
            const SimRegisterMixerControls::Cross& x = c.cross[b][i];
            const bool heard = !x.mute && (!anySolo || x.solo);
            const float g = heard ? VolumeGain(x.volume) : 0.0f;
            fGain[b][i][0] = g * PanGain(x.pan, true);
            fGain[b][i][1] = g * PanGain(x.pan, false);
        }
        const SimRegisterMixerControls::Bus& bus = c.bus[b];
        fBusGain[b] = bus.mute ? 0.0f : VolumeGain(bus.volume);
        const int32_t pair = fLayout.pairOfCode[bus.output & 0xF];
        // With 8 outputs, pairs 0 to 3 pass; pair 4 becomes -1, which matches no output in
        // Process.
        fBusPair[b] = pair >= 0 && 2 * uint32_t(pair) < outputs ? pair : -1;
    }
}

void SimRegisterMixer::Process(const uint8_t* host, uint8_t* in, SimLoopMode mode)
{
    if (fDirty.load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> lk(fLock);
        // Writers set the flag under this same lock, so one that waits for this copy raises it
        // again for the next frame.
        fDirty.store(false, std::memory_order_relaxed);
        TakeChangesLocked();
    }
    const SimRegisterMixerLayout& L = fLayout;
    const uint32_t inputs = std::min(L.inputs, SimRegisterMixerLayout::kMaxInputs);
    const uint32_t buses = std::min(L.buses, SimRegisterMixerLayout::kMaxBuses);
    const uint32_t outputs = std::min(L.outputs, SimRegisterMixerLayout::kMaxOutputs);

    // The physical inputs.
    float x[SimRegisterMixerLayout::kMaxInputs];
    // Reads fCable before the output loop refills it; that order makes the cable's delay of one
    // frame.
    for (uint32_t i = 0; i < inputs; ++i)
    {
        const float v = SimPhysicalInput(mode, in, L.inputAt[i], fCabled[i], fCable[i], fGenerator[i],
                                         fGeneratorPeak[i], L.sampleRate, fPhase[i], fNoise);
        x[i] = v * fInputGain[i];
        Peak(x[i], fLevels.input[i]);
    }
    // The buses.
    float mix[SimRegisterMixerLayout::kMaxBuses][2];
    for (uint32_t b = 0; b < buses; ++b)
    {
        float l = 0.0f, r = 0.0f;
        const float(*g)[2] = fGain[b];
        for (uint32_t i = 0; i < inputs; ++i)
        {
            l += x[i] * g[i][0];
            r += x[i] * g[i][1];
        }
        mix[b][0] = l * fBusGain[b];
        mix[b][1] = r * fBusGain[b];
        Peak(mix[b][0], fLevels.bus[b][0]);
        Peak(mix[b][1], fLevels.bus[b][1]);
    }
    // In the direct loop the buses are still mixed, but only for the meters.
    if (mode != SimLoopMode::kDirect && buses > 0)
        for (uint32_t k = 0; k < 2; ++k)
            if (L.returnAt[k] >= 0)
                SimWrite24(in, L.returnAt[k], mix[0][k]);
    // The outputs: the computer's channel and the buses sent to the pair.
    std::fill(fCable, fCable + inputs, 0.0f);
    for (uint32_t o = 0; o < outputs; ++o)
    {
        float v = host && L.outputAt[o] >= 0 ? SimRead24(host, L.outputAt[o]) : 0.0f;
        // Output 5, for example, belongs to pair 2 and takes its right side, mix[b][1].
        for (uint32_t b = 0; b < buses; ++b)
            if (fBusPair[b] == int32_t(o / 2))
                v += mix[b][o & 1];
        // What the converters play: full scale at most.
        v = std::clamp(v, -1.0f, 1.0f);
        Peak(v, fLevels.output[o]);
        // When several outputs name the same input, the highest-numbered one wins; they are not
        // summed.
        if (L.cableTo[o] >= 0 && uint32_t(L.cableTo[o]) < inputs)
            fCable[L.cableTo[o]] = v;
    }
    ++fFrames;
}

void SimRegisterMixer::TakeLevels(SimRegisterMixerLevels& levels)
{
    levels = fLevels;
    fLevels = SimRegisterMixerLevels();
}
