#include "SimModels/SimMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr float kFullScale = 8388608.0f; // 2^23

inline float Read24(const uint8_t* frame, int32_t at)
{
    const int32_t v =
        int32_t(uint32_t(frame[at]) << 24 | uint32_t(frame[at + 1]) << 16 | uint32_t(frame[at + 2]) << 8) >>
        8;
    return float(v) / kFullScale;
}

inline void Write24(uint8_t* frame, int32_t at, float x)
{
    // Rounded to the nearest step; the converters clip at full scale.
    float s = x * kFullScale;
    s = s > 8388607.0f ? 8388607.0f : s < -8388608.0f ? -8388608.0f : s;
    const int32_t v = int32_t(std::lrint(s));
    frame[at] = uint8_t(v >> 16);
    frame[at + 1] = uint8_t(v >> 8);
    frame[at + 2] = uint8_t(v);
}

inline void Measure(float x, float& peak, float& square)
{
    const float a = std::fabs(x);
    peak = a > peak ? a : peak;
    square += x * x;
}
} // namespace

bool SimMixerGenerator::Parse(const char* text)
{
    if (!text)
        return false;
    char word[16] = {};
    float a = 0, b = 0;
    char extra = 0;
    const int n = std::sscanf(text, " %15s %f %f %c", word, &a, &b, &extra);
    SimMixerGenerator g;
    if (n == 1 && std::strcmp(word, "silence") == 0)
        g.kind = kSilence;
    else if (n == 3 && std::strcmp(word, "tone") == 0 && a > 0 && a < 96000 && b <= 0)
    {
        g.kind = kTone;
        g.frequency = a;
        g.levelDb = b;
    }
    else if (n == 2 && std::strcmp(word, "noise") == 0 && a <= 0)
    {
        g.kind = kNoise;
        g.levelDb = a;
    }
    else
        return false;
    *this = g;
    return true;
}

SimMixerLayout::SimMixerLayout()
{
    std::fill(std::begin(inputAt), std::end(inputAt), -1);
    std::fill(std::begin(outputAt), std::end(outputAt), -1);
    std::fill(std::begin(cableTo), std::end(cableTo), -1);
    std::fill(std::begin(returnAt), std::end(returnAt), -1);
    std::fill(std::begin(meterInput), std::end(meterInput), -1);
    std::fill(std::begin(meterOutput), std::end(meterOutput), -1);
}

SimMixer::SimMixer() = default;

void SimMixer::SetLayout(const SimMixerLayout& layout)
{
    std::lock_guard<std::mutex> lk(fLock);
    fPendingLayout = layout;
    fDirty.store(true, std::memory_order_release);
}

SimMixerControls SimMixer::Controls() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fPending;
}

void SimMixer::TakeChangesLocked()
{
    const bool relaid = std::memcmp(&fLayout, &fPendingLayout, sizeof fLayout) != 0;
    fLayout = fPendingLayout;
    if (relaid)
    {
        std::fill(std::begin(fCable), std::end(fCable), 0.0f);
        fLevels = SimMixerLevels();
        fFrames = 0;
    }
    const SimMixerControls& c = fPending;
    const uint32_t inputs = std::min(fLayout.inputs, SimMixerLayout::kMaxInputs);
    const uint32_t buses = std::min(fLayout.buses, SimMixerLayout::kMaxBuses);
    for (uint32_t i = 0; i < inputs; ++i)
    {
        const float g = std::pow(10.0f, c.input[i].trimDb / 20.0f);
        fInputGain[i] = c.input[i].phaseInvert ? -g : g;
        fGenerator[i] = c.input[i].generator;
        fGeneratorPeak[i] = std::pow(10.0f, fGenerator[i].levelDb / 20.0f);
        fCabled[i] = false;
    }
    for (uint32_t o = 0; o < std::min(fLayout.outputs, SimMixerLayout::kMaxOutputs); ++o)
        if (fLayout.cableTo[o] >= 0 && uint32_t(fLayout.cableTo[o]) < inputs)
            fCabled[fLayout.cableTo[o]] = true;
    for (uint32_t b = 0; b < buses; ++b)
    {
        bool anySolo = false;
        for (uint32_t i = 0; i < inputs; ++i)
            anySolo = anySolo || c.cross[b][i].solo;
        for (uint32_t i = 0; i < inputs; ++i)
        {
            const SimMixerControls::Cross& x = c.cross[b][i];
            const bool heard = !x.mute && (!anySolo || x.solo);
            const float g = heard ? x.fader : 0.0f;
            float left, right;
            const uint32_t even = i & ~1u;
            if (c.input[even].stereo && even + 1 < inputs)
            {
                // A stereo pair: its balance and width are the even input's. Each side goes to its
                // own side, the width folding it towards the middle, the balance turning the other
                // side down.
                const SimMixerControls::Cross& p = c.cross[b][even];
                const float w = std::clamp(p.width, 0.0f, 1.0f), bal = std::clamp(p.balance, -1.0f, 1.0f);
                const float own = (1.0f + w) / 2.0f, other = (1.0f - w) / 2.0f;
                const float keepL = bal > 0 ? 1.0f - bal : 1.0f, keepR = bal < 0 ? 1.0f + bal : 1.0f;
                const bool isLeft = i == even;
                left = (isLeft ? own : other) * keepL;
                right = (isLeft ? other : own) * keepR;
            }
            else
            {
                // Constant power: -3 dB each side in the middle, nothing on the far side at the ends.
                const float angle = (std::clamp(x.pan, -1.0f, 1.0f) + 1.0f) * float(M_PI) / 4.0f;
                left = x.pan <= -1.0f ? 1.0f : x.pan >= 1.0f ? 0.0f : std::cos(angle);
                right = x.pan <= -1.0f ? 0.0f : x.pan >= 1.0f ? 1.0f : std::sin(angle);
            }
            fGain[b][i][0] = g * left;
            fGain[b][i][1] = g * right;
        }
        fBusGain[b] = c.bus[b].mute ? 0.0f : c.bus[b].fader;
        fBusPair[b] = c.bus[b].assign;
    }
    fScopePair = c.scopePair;
    fScopeOutput = c.scopeOutput;
    const uint32_t outputs = std::min(fLayout.outputs, SimMixerLayout::kMaxOutputs);
    for (uint32_t o = 0; o < outputs; ++o)
    {
        const SimMixerControls::OutputPair& p = c.output[o / 2];
        fOutputGain[o] = p.mute ? 0.0f : p.fader * (p.monitor ? c.monitor : 1.0f);
    }
}

void SimMixer::Process(const uint8_t* host, uint8_t* in, SimLoopMode mode)
{
    if (fDirty.load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> lk(fLock);
        fDirty.store(false, std::memory_order_relaxed);
        TakeChangesLocked();
    }
    const SimMixerLayout& L = fLayout;
    const uint32_t inputs = std::min(L.inputs, SimMixerLayout::kMaxInputs);
    const uint32_t buses = std::min(L.buses, SimMixerLayout::kMaxBuses);
    const uint32_t outputs = std::min(L.outputs, SimMixerLayout::kMaxOutputs);

    // The physical inputs, through their trims.
    float x[SimMixerLayout::kMaxInputs];
    for (uint32_t i = 0; i < inputs; ++i)
    {
        float v = 0.0f;
        if (mode == SimLoopMode::kDirect)
            v = L.inputAt[i] >= 0 ? Read24(in, L.inputAt[i]) : 0.0f;
        else
        {
            if (mode == SimLoopMode::kCable && fCabled[i])
                v = fCable[i];
            else if (fGenerator[i].kind == SimMixerGenerator::kTone)
            {
                v = fGeneratorPeak[i] * float(std::sin(2.0 * M_PI * fPhase[i]));
                fPhase[i] += double(fGenerator[i].frequency) / double(L.sampleRate ? L.sampleRate : 48000);
                fPhase[i] -= std::floor(fPhase[i]);
            }
            else if (fGenerator[i].kind == SimMixerGenerator::kNoise)
            {
                fNoise = fNoise * 1664525u + 1013904223u;
                v = fGeneratorPeak[i] * (float(fNoise >> 8) / 8388608.0f - 1.0f);
            }
            if (L.inputAt[i] >= 0)
                Write24(in, L.inputAt[i], v);
        }
        x[i] = v * fInputGain[i];
        Measure(x[i], fLevels.inputPeak[i], fLevels.inputSquare[i]);
    }
    // The mixes.
    float mix[SimMixerLayout::kMaxBuses][2];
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
        Measure(mix[b][0], fLevels.busPeak[b][0], fLevels.busSquare[b][0]);
        Measure(mix[b][1], fLevels.busPeak[b][1], fLevels.busSquare[b][1]);
    }
    if (mode != SimLoopMode::kDirect && buses > 0)
    {
        if (L.returnAt[0] >= 0)
            Write24(in, L.returnAt[0], mix[0][0]);
        if (L.returnAt[1] >= 0)
            Write24(in, L.returnAt[1], mix[0][1]);
    }
    // The outputs: the computer's channel and the mixes assigned to the pair.
    std::fill(fCable, fCable + inputs, 0.0f);
    const uint32_t scoped = 2 * fScopePair;
    if (!fScopeOutput)
        for (uint32_t k = 0; k < 2; ++k)
            fScope[k] = scoped + k < inputs ? x[scoped + k] : 0.0f;
    for (uint32_t o = 0; o < outputs; ++o)
    {
        float v = host && L.outputAt[o] >= 0 ? Read24(host, L.outputAt[o]) : 0.0f;
        for (uint32_t b = 0; b < buses; ++b)
            if (fBusPair[b] == o / 2)
                v += mix[b][o & 1];
        v *= fOutputGain[o];
        // What the converters play: full scale at most.
        v = std::clamp(v, -1.0f, 1.0f);
        Measure(v, fLevels.outputPeak[o], fLevels.outputSquare[o]);
        if (L.cableTo[o] >= 0 && uint32_t(L.cableTo[o]) < inputs)
            fCable[L.cableTo[o]] = v;
        if (fScopeOutput && o / 2 == fScopePair)
            fScope[o & 1] = v;
    }
    if (fScopeOutput && scoped >= outputs)
        fScope[0] = fScope[1] = 0.0f;
    ++fFrames;
}

void SimMixer::TakeLevels(SimMixerLevels& levels)
{
    levels = fLevels;
    const float n = fFrames ? float(fFrames) : 1.0f;
    for (float& s : levels.inputSquare)
        s /= n;
    for (auto& s : levels.busSquare)
    {
        s[0] /= n;
        s[1] /= n;
    }
    for (float& s : levels.outputSquare)
        s /= n;
    fLevels = SimMixerLevels();
    fFrames = 0;
}
