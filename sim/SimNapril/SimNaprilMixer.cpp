#include "SimNapril/SimNaprilMixer.h"

#include "dsp/CompressorCurve.h"

#include <algorithm>
#include <cmath>

namespace SimNapril
{
// Meter probes: the mixer inputs, the mixes' sides, the outputs before their volumes.
enum Mixer::Probe : uint8_t
{
    kProbeInput = 0,
    kProbeMix = kInputs,
    kProbeOutput = kInputs + 2 * kMaxBuses,
    kProbeBefore = kInputs + 2 * kMaxBuses + 6,
    kProbeInside = kInputs + 2 * kMaxBuses + 10,
    kProbeOutputAfter = kInputs + 2 * kMaxBuses + 14,
    kProbeNone = 255,
};

namespace
{
constexpr uint32_t kDSP = 0xF0000000u;
constexpr uint32_t kMeterSpace = 0x00C00000u;
constexpr float kQ29 = 1.0f / 536870912.0f;
constexpr double kQ31 = 2147483648.0;

float Q29(uint32_t word)
{
    return float(int32_t(word)) * kQ29;
}
// A word of F fraction bits.
float Fixed(uint32_t word, int fraction)
{
    return float(std::ldexp(double(int32_t(word)), -fraction));
}
float Q31(uint32_t word)
{
    return float(double(int32_t(word)) / kQ31);
}
uint32_t ToQ31(double x)
{
    return uint32_t(std::clamp(x, 0.0, 0.9999999995) * kQ31);
}
} // namespace

struct Mixer::Model
{
    uint32_t kind;
    uint32_t buses;
    uint32_t mixerBase;
    uint32_t micPolarity;
    float micSign; // the word's sign that leaves the signal as it came
    bool micTrimInSteps;
    uint32_t guitarPolarity;
    uint32_t lineMatrix;
    uint32_t outputRouting;
    uint32_t firstStage; // 0: none
    uint32_t toComputer;
    // Output volumes: DSP register numbers, or control registers where control is set.
    uint32_t volume[Mixer::kOutputs];
    bool volumeControl[Mixer::kOutputs];
    float volumeSign[Mixer::kOutputs];
    uint32_t sine, white, pink;
    uint32_t meterBase, meters;
    uint32_t compMeters[8];
    uint32_t compMeterCount;
    // Routing-number ranges to the computer: inputs (three taps of four), mixes, outputs.
    uint32_t firstInputRoute, firstMixRoute, firstOutputRoute, lastOutputRoute;
    // What meter m measures.
    uint8_t probe[Mixer::kMaxMeters];
    // Each lane's EQ: its enable register, its low-pass and high-pass filters' first registers, the
    // first of its five bands' frequency registers (gains 5 and Qs 10 after them: low, high, bands
    // 2 to 4), its low and high shelves' runs of two.
    struct EQ
    {
        uint32_t enable, lowPass, highPass, bands, lowShelf, highShelf;
    };
    EQ eq[Mixer::kLanes];
    // Each lane's compressor: the run of six words, the first and second make-up stages, the
    // enable register (0: none); on the first model the line inputs' stereo module's run and its
    // router's register (stereo when it holds 3).
    struct Compressor
    {
        uint32_t run, first, second, enable;
    };
    Compressor compressor[Mixer::kLanes];
    uint32_t stereoRun, router;
};

namespace
{
constexpr uint8_t kIn = Mixer::kInputs; // shorthand for the probe tables below
// The probes' places (as Mixer::Probe numbers them).
constexpr uint8_t kOutputProbe = kIn + 2 * Mixer::kMaxBuses, kBeforeProbe = kOutputProbe + 6,
                  kInsideProbe = kBeforeProbe + 4, kOutputAfterProbe = kInsideProbe + 4;
} // namespace

// The meter layouts: the computer's pair, the four inputs before, inside and after their effects,
// the mixes' sides, the outputs inside and after their effects.
static Mixer::Model MakeModel(bool second)
{
    Mixer::Model m{};
    m.kind = second ? 21 : 15;
    m.buses = second ? 4 : 5;
    m.mixerBase = second ? 0x022 : 0x185;
    m.micPolarity = second ? 0x392 : 0x0C6;
    m.micSign = second ? 1.0f : -1.0f;
    m.micTrimInSteps = !second;
    m.guitarPolarity = second ? 0x393 : 0x0C7;
    m.lineMatrix = second ? 0x40D : 0x00C;
    m.outputRouting = second ? 0x002 : 0x1C2;
    m.firstStage = second ? 0x510 : 0;
    m.toComputer = second ? 0x399 : 0x3AA;
    const uint32_t volumes = second ? 0x101 : 0x3B0;
    for (uint32_t o = 0; o < Mixer::kOutputs; ++o)
    {
        m.volume[o] = volumes + o;
        m.volumeControl[o] = false;
        m.volumeSign[o] = o < 4 ? -1.0f : 1.0f; // main (first model) and line are written negated
    }
    if (second)
    {
        m.volume[0] = m.volume[1] = 0xC1E;
        m.volume[4] = m.volume[5] = 0xC1F;
        m.volumeControl[0] = m.volumeControl[1] = m.volumeControl[4] = m.volumeControl[5] = true;
        m.volumeSign[0] = m.volumeSign[1] = 1.0f;
    }
    m.sine = second ? 0x05B : 0x181;
    m.white = second ? 0x063 : 0x17F;
    m.pink = second ? 0x154 : 0x16E;
    m.meterBase = second ? 0x06D : 0x42D;
    m.meters = second ? 46 : 36;
    const uint32_t first[] = {0x3DA, 0x3E2, 0x3C5, 0x3D0, 0x3CD, 0x400, 0x418, 0x40C};
    const uint32_t other[] = {0x484, 0x494, 0x4A4, 0x4BE, 0x4CB, 0x4E4, 0x4FD};
    m.compMeterCount = second ? 7 : 8;
    for (uint32_t i = 0; i < m.compMeterCount; ++i)
        m.compMeters[i] = second ? other[i] : first[i];
    m.firstInputRoute = second ? 8 : 2;
    m.firstMixRoute = second ? 20 : 14;
    m.firstOutputRoute = second ? 28 : 24;
    m.lastOutputRoute = second ? 45 : 35;

    std::fill(std::begin(m.probe), std::end(m.probe), uint8_t(255));
    m.probe[0] = kIn - 2;
    m.probe[1] = kIn - 1;
    for (uint8_t c = 0; c < 4; ++c)
    {
        m.probe[2 + c] = uint8_t(kBeforeProbe + c);
        m.probe[6 + c] = uint8_t(kInsideProbe + c);
        m.probe[10 + c] = c;
    }
    for (uint8_t s = 0; s < 2 * m.buses; ++s)
        m.probe[14 + s] = uint8_t(kIn + s);
    const uint8_t outputs = uint8_t(14 + 2 * m.buses); // outputs inside, then after, their effects
    for (uint8_t o = 0; o < 6; ++o)
    {
        m.probe[outputs + o] = uint8_t(kOutputProbe + o);
        m.probe[outputs + 6 + o] = uint8_t(kOutputAfterProbe + o);
    }

    // The EQ blocks: inputs 0 to 3, then main, line and phones, left and right.
    static const Mixer::Model::EQ kFirstEQ[Mixer::kLanes] = {
        {0x005, 0x0CB, 0x0D7, 0x0E9, 0x0E1, 0x0E5}, {0x004, 0x11D, 0x129, 0x13B, 0x133, 0x137},
        {0x003, 0x013, 0x01F, 0x031, 0x029, 0x02D}, {0x002, 0x065, 0x071, 0x083, 0x07B, 0x07F},
        {0x001, 0x1CB, 0x1D7, 0x209, 0x1E1, 0x1E5}, {0x001, 0x1EB, 0x1F7, 0x231, 0x201, 0x205},
        {0x17D, 0x301, 0x30D, 0x33F, 0x317, 0x31B}, {0x17D, 0x321, 0x32D, 0x367, 0x337, 0x33B},
        {0x16C, 0x266, 0x272, 0x2A4, 0x27C, 0x280}, {0x16C, 0x286, 0x292, 0x2CC, 0x29C, 0x2A0}};
    static const Mixer::Model::EQ kSecondEQ[Mixer::kLanes] = {
        {0x39F, 0x3BE, 0x3CB, 0x18F, 0x17F, 0x05E}, {0x3A0, 0x3A4, 0x3B1, 0x1BA, 0x184, 0x065},
        {0x3D5, 0x3F4, 0x401, 0x1E5, 0x189, 0x0F6}, {0x3D6, 0x3DA, 0x3E7, 0x210, 0x34E, 0x0FB},
        {0x413, 0x431, 0x43E, 0x23B, 0x353, 0x11D}, {0x413, 0x417, 0x424, 0x263, 0x372, 0x130},
        {0x11B, 0x158, 0x165, 0x28E, 0x377, 0x14F}, {0x11B, 0x137, 0x144, 0x2B6, 0x37C, 0x170},
        {0x18D, 0x35A, 0x367, 0x2E1, 0x381, 0x175}, {0x18D, 0x336, 0x343, 0x309, 0x386, 0x17A}};
    // The compressors: the first model's output pairs are stereo modules (one run, the make-up
    // stages side by side).
    static const Mixer::Model::Compressor kFirstCompressor[Mixer::kLanes] = {
        {0x114, 0x172, 0x178, 0}, {0x166, 0x173, 0x179, 0}, {0x05C, 0x174, 0x17A, 0},
        {0x0B7, 0x175, 0x17B, 0}, {0x25D, 0x39B, 0x3A3, 0}, {0x25D, 0x39C, 0x3A4, 0},
        {0x393, 0x39D, 0x3A5, 0}, {0x393, 0x39E, 0x3A6, 0}, {0x2F8, 0x39F, 0x3A7, 0},
        {0x2F8, 0x3A0, 0x3A8, 0}};
    static const Mixer::Model::Compressor kSecondCompressor[Mixer::kLanes] = {
        {0x47D, 0x113, 0x00A, 0x488}, {0x48D, 0x114, 0x00B, 0x498}, {0x49D, 0x115, 0x00C, 0x4A8},
        {0x4B7, 0x116, 0x00D, 0x4BF}, {0x4C4, 0x123, 0x014, 0x4D0}, {0x4D5, 0x124, 0x015, 0x4D0},
        {0x4DD, 0x125, 0x016, 0x4E9}, {0x4EE, 0x126, 0x017, 0x4E9}, {0x4F6, 0x127, 0x018, 0x502},
        {0x507, 0x128, 0x019, 0x502}};
    for (uint32_t k = 0; k < Mixer::kLanes; ++k)
    {
        m.eq[k] = second ? kSecondEQ[k] : kFirstEQ[k];
        m.compressor[k] = second ? kSecondCompressor[k] : kFirstCompressor[k];
    }
    m.stereoRun = second ? 0 : 0x0AF;
    m.router = second ? 0 : 0x0BE;
    return m;
}

static const Mixer::Model kFirst = MakeModel(false);
static const Mixer::Model kSecond = MakeModel(true);

Mixer::Settings::Settings()
{
    std::fill(std::begin(volume), std::end(volume), 1.0f);
    for (uint32_t o = 0; o < 6; ++o)
        output[o] = {Source::kMix, uint8_t(o % 2)}; // mix 1
    for (uint32_t k = 0; k < kRecorded; ++k)
        recorded[k] = {Source::kInput, uint8_t(k)};
}

Mixer::Mixer(uint32_t deviceKind) : fModel(deviceKind == 21 ? kSecond : kFirst)
{
    for (uint32_t p = 0; p < kProbes; ++p)
    {
        fPeakWord[p].store(0, std::memory_order_relaxed);
        fSquareWord[p].store(0, std::memory_order_relaxed);
    }
}

uint32_t Mixer::MeterCount() const
{
    return fModel.meters;
}

void Mixer::Decode(const RegisterSource& r)
{
    const Model& m = fModel;
    Settings s;
    uint32_t w = 0;
    auto dsp = [&](uint32_t n, uint32_t& value) { return r.Read(kDSP + n, value); };

    for (uint32_t b = 0; b < m.buses; ++b)
        for (uint32_t side = 0; side < 2; ++side)
            for (uint32_t i = 0; i < kInputs; ++i)
                s.cross[b][side][i] = dsp(m.mixerBase + 12 * b + 6 * side + i, w) ? Q29(w) : 0.0f;

    // The microphone: its trim (3 dB steps from 1 on the first model, decibels on the second), then
    // its polarity word; the guitar likewise (decibels on both).
    float micDb = 0.0f;
    if (r.Read(0xC1C, w))
    {
        if (m.micTrimInSteps)
        {
            const uint32_t step = w & 0x1F;
            micDb = step >= 1 && step <= 18 ? 3.0f * float(step - 1) : 0.0f;
            s.micPad = (w & 0x800) == 0; // the bit is set while the pad is off
        }
        else
            micDb = std::clamp(float(int32_t(w)), -20.0f, 60.0f);
    }
    if (!m.micTrimInSteps && r.Read(0xC1D, w))
        s.micPad = (w & 2) == 0;
    if (s.micPad)
        micDb -= kPadDb;
    const float guitarDb = r.Read(0xC20, w) ? std::clamp(float(int32_t(w)), 0.0f, 32.0f) : 0.0f;
    s.micGain = std::pow(10.0f, micDb / 20.0f) * (dsp(m.micPolarity, w) ? m.micSign * Q29(w) : 1.0f);
    s.guitarGain = std::pow(10.0f, guitarDb / 20.0f) * (dsp(m.guitarPolarity, w) ? -Q29(w) : 1.0f);
    // The line-input matrix: left to left, left to right, right to left, right to right.
    for (uint32_t k = 0; k < 4; ++k)
        if (dsp(m.lineMatrix + k, w))
            s.line[k] = Q29(w);

    // The outputs' sources.
    auto mixCode = [](uint32_t code, Settings::Source& out)
    {
        if (code >= 1 && code <= 2 * kMaxBuses)
            out = {Settings::Source::kMix, uint8_t(code - 1)};
        else
            out = {};
    };
    for (uint32_t o = 0; o < 6; ++o)
    {
        Settings::Source& out = s.output[o];
        if (!dsp(m.outputRouting + o, w))
            continue; // mix 1
        const uint32_t code = w;
        if (m.kind == 15)
        {
            if (code <= 10)
                mixCode(code, out);
            else if (code >= 11 && code <= 16)
                out = {Settings::Source::kInput, uint8_t(code == 11 ? 0 : code == 12 ? 1 : code - 11)};
            else if (code >= 17 && code <= 19)
                out = {Settings::Source::Kind(Settings::Source::kSine + (code - 17)), 0};
            else
                out = {};
        }
        else
        {
            // Codes 1 to 6 take a channel of the first stage, which holds a mix's side.
            if (code >= 1 && code <= 6)
            {
                if (dsp(m.firstStage + code - 1, w))
                    mixCode(w, out);
                else
                    out = {Settings::Source::kMix, uint8_t((code - 1) % 2)};
            }
            else if (code >= 9 && code <= 14)
                out = {Settings::Source::kInput, uint8_t(code == 9 ? 0 : code == 10 ? 1 : code - 9)};
            else if (code >= 21 && code <= 23)
                out = {Settings::Source::Kind(Settings::Source::kSine + (code - 21)), 0};
            else
                out = {};
        }
    }
    for (uint32_t o = 0; o < kOutputs; ++o)
    {
        const bool written = m.volumeControl[o] ? r.Read(m.volume[o], w) : dsp(m.volume[o], w);
        if (written)
            s.volume[o] = m.volumeSign[o] * Q29(w);
    }

    // The channels to the computer: routing number + 1 in each slot.
    for (uint32_t k = 0; k < kRecorded; ++k)
    {
        if (!dsp(m.toComputer + k, w))
            continue; // the input
        const uint32_t n = w - 1;
        Settings::Source& out = s.recorded[k];
        if (n >= m.firstInputRoute && n < m.firstInputRoute + 12)
        {
            // Three taps of the four inputs: before their effects, after the EQ, after the
            // compressor.
            const uint32_t tap = (n - m.firstInputRoute) / 4;
            out = {tap == 0   ? Settings::Source::kInputBefore
                   : tap == 1 ? Settings::Source::kInputInside
                              : Settings::Source::kInput,
                   uint8_t((n - m.firstInputRoute) % 4)};
        }
        else if (n >= m.firstMixRoute && n < m.firstMixRoute + 2 * m.buses)
            out = {Settings::Source::kMix, uint8_t(n - m.firstMixRoute)};
        else if (n >= m.firstOutputRoute && n <= m.lastOutputRoute)
            out = {Settings::Source::kOutput, uint8_t((n - m.firstOutputRoute) % 6)};
        else
            out = {};
    }

    // The signal generator: frequency as a fraction of half the rate, levels linear (Q0.31).
    uint32_t rate;
    {
        std::lock_guard<std::mutex> lk(fLock);
        rate = fPendingRate;
    }
    if (dsp(m.sine, w))
        s.sineFrequency = float(double(Q31(w)) * rate / 2.0);
    s.sineLevel = dsp(m.sine + 1, w) ? Q31(w) : 0.0f;
    s.whiteLevel = dsp(m.white, w) ? Q31(w) : 0.0f;
    s.pinkLevel = dsp(m.pink, w) ? Q31(w) : 0.0f;
    DecodeEffects(r, rate, s);

    std::lock_guard<std::mutex> lk(fLock);
    fPending = s;
    fDirty.store(true, std::memory_order_release);
}

void Mixer::DecodeEffects(const RegisterSource& r, uint32_t rate, Settings& s) const
{
    const Model& m = fModel;
    uint32_t w = 0;
    auto dsp = [&](uint32_t n, uint32_t& value) { return r.Read(kDSP + n, value); };
    const double fs = rate ? double(rate) : 48000.0;
    for (uint32_t k = 0; k < kLanes; ++k)
    {
        // The EQ: the pass filters' sections hold their corner's cosine and each its mode (-1
        // empty, 0 first order, 1 second order), which give the filter's order.
        const Model::EQ& a = m.eq[k];
        SimDSPEQ& eq = s.eq[k];
        eq.on = dsp(a.enable, w) && w != 0;
        auto pass = [&](uint32_t first, SimDSPEQ::Pass& p)
        {
            uint32_t cosine = 0, order = 0;
            if (!dsp(first + 1, cosine))
                return;
            for (uint32_t section = 0; section < 3; ++section)
                if (dsp(first + 3 * section + 2, w) && int32_t(w) >= 0)
                    order += int32_t(w) == 0 ? 1 : 2;
            p.order = order;
            p.frequency = float(std::acos(std::clamp(double(Q31(cosine)), -1.0, 1.0)) * fs / (2.0 * M_PI));
        };
        pass(a.lowPass, eq.lowPass);
        pass(a.highPass, eq.highPass);
        auto shelf = [&](uint32_t first, SimDSPEQ::Shelf& sh)
        {
            if (dsp(first, w))
                sh.coefficient = Q31(w);
            if (dsp(first + 1, w))
                sh.gain = Q29(w);
        };
        shelf(a.lowShelf, eq.lowShelf);
        shelf(a.highShelf, eq.highShelf);
        // The bands: centre (Q19.12 hertz), gain (Q5.26 dB), Q (Q5.26).
        for (uint32_t b = 0; b < SimDSPEQ::kPeaks; ++b)
        {
            SimDSPEQ::Peak& p = eq.peak[b];
            if (!dsp(a.bands + b, w))
                continue;
            p.frequency = Fixed(w, 12);
            p.gainDb = dsp(a.bands + 5 + b, w) ? Fixed(w, 26) : 0.0f;
            p.q = dsp(a.bands + 10 + b, w) ? Fixed(w, 26) : 1.0f;
        }

        // The compressor: threshold + 44 and knee (Q8.23 dB), 1/ratio - 1, attack and release
        // coefficients at a sixteenth of the rate (Q0.31), bypass, the two make-up stages (Q4.27).
        Model::Compressor c = m.compressor[k];
        if (m.stereoRun && (k == 2 || k == 3) && dsp(m.router, w) && w == 3)
            c.run = m.stereoRun;
        uint32_t word[6];
        bool written = true;
        for (uint32_t i = 0; i < 6; ++i)
            written = dsp(c.run + i, word[i]) && written;
        s.compressorOn[k] = written && word[5] == 0 && (c.enable == 0 || (dsp(c.enable, w) && w != 0));
        if (!written)
            continue;
        SimMixerControls::Compressor& out = s.compressor[k];
        out.rms = true; // the console shows the threshold in dB RMS
        out.thresholdDb = Fixed(word[0], 23) - 44.0f;
        out.kneeDb = std::max(Fixed(word[1], 23), 0.0f);
        const float inverse = 1.0f + Q31(word[2]); // 1/ratio
        out.ratio = inverse > 0.001f ? 1.0f / inverse : 1000.0f;
        auto time = [&](uint32_t coefficient)
        {
            const double a = std::clamp(double(Q31(coefficient)), 1e-9, 1.0 - 1e-9);
            return float(std::clamp(-1000.0 / (0.0625 * fs * std::log(1.0 - a)), 0.01, 10000.0));
        };
        out.attackMs = time(word[3]);
        out.releaseMs = time(word[4]);
        float makeup = 1.0f;
        if (dsp(c.first, w))
            makeup *= Fixed(w, 27);
        if (dsp(c.second, w))
            makeup *= Fixed(w, 27);
        // The trim that gives this make-up on the same curve (the mixing maths works from it).
        out.trimDb = 20.0f * std::log10(std::max(makeup, 1e-6f)) +
                     CompressorStaticGain(0.0f, out.thresholdDb, out.ratio, out.kneeDb);
    }
}

void Mixer::SetSampleRate(uint32_t rate)
{
    std::lock_guard<std::mutex> lk(fLock);
    if (rate == 0 || rate == fPendingRate)
        return;
    // The sine's frequency word is a fraction of the rate: the same word is another pitch.
    fPending.sineFrequency = fPending.sineFrequency * float(rate) / float(fPendingRate);
    fPendingRate = rate;
    fDirty.store(true, std::memory_order_release);
}

bool Mixer::SetGenerator(uint32_t input, const SimMixerGenerator& generator)
{
    if (input >= 4)
        return false;
    std::lock_guard<std::mutex> lk(fLock);
    fPendingGenerator[input] = generator;
    fDirty.store(true, std::memory_order_release);
    return true;
}

Mixer::Settings Mixer::Current() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fPending;
}

void Mixer::Restart()
{
    fCable[0] = fCable[1] = 0.0f;
    std::fill(std::begin(fPhase), std::end(fPhase), 0.0);
    fSinePhase = 0;
    std::fill(std::begin(fPink), std::end(fPink), 0.0f);
    fInputEQ.Clear();
    fOutputEQ.Clear();
    for (SimStripDSP& strip : fStrip)
        strip.Reset();
}

void Mixer::DesignEffects()
{
    for (uint32_t k = 0; k < kLanes; ++k)
    {
        SimStripDSP& strip = fStrip[k];
        const uint32_t before = strip.Sections();
        strip.Design(fSet.eq[k], fSet.compressorOn[k], fSet.compressor[k], fRate);
        if (k < 4)
            fInputEQ.Load(k, strip, before);
        else
            fOutputEQ.Load(k - 4, strip, before);
    }
}

float Mixer::SourceSample(const Settings::Source& s, const float* in, const float* bus,
                          const float* out) const
{
    switch (s.kind)
    {
    case Settings::Source::kMix:
        return s.index < 2 * fModel.buses ? bus[s.index] : 0.0f;
    case Settings::Source::kInput:
        return s.index < kInputs ? in[s.index] : 0.0f;
    case Settings::Source::kInputBefore:
        return s.index < 4 ? in[kInputs + 3 + s.index] : 0.0f;
    case Settings::Source::kInputInside:
        return s.index < 4 ? in[kInputs + 7 + s.index] : 0.0f;
    case Settings::Source::kOutput:
        return out && s.index < 6 ? out[s.index] : 0.0f;
    case Settings::Source::kSine:
        return in[kInputs];
    case Settings::Source::kWhite:
        return in[kInputs + 1];
    case Settings::Source::kPink:
        return in[kInputs + 2];
    case Settings::Source::kSilence:
        break;
    }
    return 0.0f;
}

void Mixer::Process(const float* played, float* recorded, SimLoopMode mode)
{
    if (fDirty.load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> lk(fLock);
        fSet = fPending;
        fRate = fPendingRate;
        for (uint32_t i = 0; i < 4; ++i)
        {
            fGenerator[i] = fPendingGenerator[i];
            fGeneratorPeak[i] = std::pow(10.0f, fGenerator[i].levelDb / 20.0f);
        }
        fDirty.store(false, std::memory_order_relaxed);
        DesignEffects();
    }
    auto noise = [this]
    {
        fNoise ^= fNoise << 13;
        fNoise ^= fNoise >> 17;
        fNoise ^= fNoise << 5;
        return float(int32_t(fNoise)) / 2147483648.0f;
    };
    // The physical inputs: the line inputs from the cable, the others (and the line inputs without
    // one) from their generators.
    float phys[4];
    for (uint32_t i = 0; i < 4; ++i)
    {
        if (mode == SimLoopMode::kCable && i >= 2)
        {
            phys[i] = fCable[i - 2];
            continue;
        }
        const SimMixerGenerator& g = fGenerator[i];
        if (g.kind == SimMixerGenerator::kTone)
        {
            phys[i] = fGeneratorPeak[i] * float(std::sin(2.0 * M_PI * fPhase[i]));
            fPhase[i] += double(g.frequency) / double(fRate);
            fPhase[i] -= std::floor(fPhase[i]);
        }
        else if (g.kind == SimMixerGenerator::kNoise)
            phys[i] = fGeneratorPeak[i] * noise();
        else
            phys[i] = 0.0f;
    }
    // The mixer's inputs, the generators of the console's signal generator after them, then the
    // physical inputs before their effects and after their EQ.
    float in[kInputs + 3 + 8];
    float* before = in + kInputs + 3;
    float* inside = before + 4;
    before[0] = phys[0] * fSet.micGain;
    before[1] = phys[1] * fSet.guitarGain;
    before[2] = fSet.line[0] * phys[2] + fSet.line[2] * phys[3];
    before[3] = fSet.line[1] * phys[2] + fSet.line[3] * phys[3];
    // Each physical input through its EQ, then its compressor.
    alignas(64) float lane[SimEQBank::kLanes] = {};
    std::copy(before, before + 4, lane);
    if (fInputEQ.Sections())
        fInputEQ.Run(lane);
    for (uint32_t c = 0; c < 4; ++c)
    {
        inside[c] = lane[c];
        in[c] = fStrip[c].DynamicsActive() ? fStrip[c].Dynamics(lane[c], 0) : lane[c];
    }
    in[4] = played ? played[0] : 0.0f;
    in[5] = played ? played[1] : 0.0f;
    in[kInputs] = fSet.sineLevel * float(std::sin(2.0 * M_PI * fSinePhase));
    fSinePhase += double(fSet.sineFrequency) / double(fRate);
    fSinePhase -= std::floor(fSinePhase);
    const float white = noise();
    in[kInputs + 1] = fSet.whiteLevel * white;
    // Pink noise: white noise through a fixed bank of one-pole filters (a plain filter of the
    // simulation's own, about -3 dB per octave over the audio band).
    fPink[0] = 0.99886f * fPink[0] + white * 0.0555179f;
    fPink[1] = 0.99332f * fPink[1] + white * 0.0750759f;
    fPink[2] = 0.96900f * fPink[2] + white * 0.1538520f;
    fPink[3] = 0.86650f * fPink[3] + white * 0.3104856f;
    fPink[4] = 0.55000f * fPink[4] + white * 0.5329522f;
    fPink[5] = -0.7616f * fPink[5] - white * 0.0168980f;
    const float pink =
        (fPink[0] + fPink[1] + fPink[2] + fPink[3] + fPink[4] + fPink[5] + fPink[6] + white * 0.5362f) *
        0.11f;
    fPink[6] = white * 0.115926f;
    in[kInputs + 2] = fSet.pinkLevel * pink;

    float bus[2 * kMaxBuses] = {};
    for (uint32_t b = 0; b < fModel.buses; ++b)
        for (uint32_t side = 0; side < 2; ++side)
        {
            float sum = 0.0f;
            for (uint32_t i = 0; i < kInputs; ++i)
                sum += fSet.cross[b][side][i] * in[i];
            bus[2 * b + side] = sum;
        }
    // Each output's source, then the output pairs' EQs and compressors (S/PDIF plays the main
    // pair after its effects).
    float source[6];
    for (uint32_t o = 0; o < 6; ++o)
        source[o] = SourceSample(fSet.output[o], in, bus, nullptr);
    std::fill(std::begin(lane), std::end(lane), 0.0f);
    std::copy(source, source + 6, lane);
    if (fOutputEQ.Sections())
        fOutputEQ.Run(lane);
    float pre[kOutputs];
    for (uint32_t o = 0; o < 6; ++o)
        pre[o] = fStrip[4 + o].DynamicsActive() ? fStrip[4 + o].Dynamics(lane[o], 0) : lane[o];
    pre[6] = pre[0];
    pre[7] = pre[1];
    float out[kOutputs];
    for (uint32_t o = 0; o < kOutputs; ++o)
        out[o] = std::clamp(pre[o] * fSet.volume[o] + (played && o >= 2 ? played[o] : 0.0f), -1.0f, 1.0f);
    fCable[0] = out[2];
    fCable[1] = out[3];
    for (uint32_t k = 0; k < kRecorded; ++k)
        recorded[k] = std::clamp(SourceSample(fSet.recorded[k], in, bus, pre), -1.0f, 1.0f);

    // The meters.
    auto take = [this](uint32_t p, float x)
    {
        fPeak[p] = std::max(fPeak[p], std::fabs(x));
        fSquare[p] += double(x) * double(x);
    };
    for (uint32_t i = 0; i < kInputs; ++i)
        take(kProbeInput + i, in[i]);
    for (uint32_t s = 0; s < 2 * fModel.buses; ++s)
        take(kProbeMix + s, bus[s]);
    for (uint32_t o = 0; o < 6; ++o)
    {
        take(kProbeOutput + o, source[o]);
        take(kProbeOutputAfter + o, pre[o]);
    }
    for (uint32_t c = 0; c < 4; ++c)
    {
        take(kProbeBefore + c, before[c]);
        take(kProbeInside + c, inside[c]);
    }
    if (++fFrames >= fRate / 100)
        Publish();
}

void Mixer::Publish()
{
    // The peaks fall back over 300 ms, as the console sets the meters' decay.
    const float fall = std::exp(-float(fFrames) / (0.3f * float(fRate)));
    for (uint32_t p = 0; p < kProbes; ++p)
    {
        fHeld[p] = std::max(fPeak[p], fHeld[p] * fall);
        fPeakWord[p].store(ToQ31(fHeld[p]), std::memory_order_relaxed);
        fSquareWord[p].store(ToQ31(fSquare[p] / fFrames), std::memory_order_relaxed);
        fPeak[p] = 0.0f;
        fSquare[p] = 0.0;
    }
    fFrames = 0;
}

bool Mixer::MeterWord(uint32_t address, uint32_t& word) const
{
    if ((address & 0xF0000000u) != kDSP)
        return false;
    const uint32_t n = (address & ~kMeterSpace) - kDSP;
    for (uint32_t i = 0; i < fModel.compMeterCount; ++i)
        if (n == fModel.compMeters[i])
        {
            word = 0x7FFFFFFF; // no gain change
            return true;
        }
    if (n < fModel.meterBase || n >= fModel.meterBase + 4 * fModel.meters)
        return false;
    const uint32_t meter = (n - fModel.meterBase) / 4, kind = (n - fModel.meterBase) % 4;
    const uint8_t p = fModel.probe[meter];
    word = p == kProbeNone ? 0
           : kind % 2 == 0 ? fSquareWord[p].load(std::memory_order_relaxed) // mean square: RMS kinds
                           : fPeakWord[p].load(std::memory_order_relaxed);
    return true;
}
} // namespace SimNapril
