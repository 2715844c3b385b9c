#include "SimModels/SimMixer.h"
#include "SimModels/SimSamples.h"
#include "SimModels/SimUnchecked.h"

#include "dsp/CompressorCurve.h"
#include "dsp/KQEQKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
inline void Measure(float x, float& peak, float& square)
{
    const float a = std::fabs(x);
    peak = a > peak ? a : peak;
    square += x * x;
}

constexpr float kLog2ToDb = 6.0205999f;   // 20 log10(2)
constexpr float kDbToLog2 = 0.16609640f;  // 1 / kLog2ToDb
constexpr float kSilentEnvelope = 1e-12f; // below any level a 24-bit sample carries

// A one-pole smoothing factor for a time constant in milliseconds.
float Smoothing(float ms, uint32_t rate)
{
    const double samples = std::max(double(ms), 0.01) * 1e-3 * double(rate ? rate : 48000);
    return float(std::exp(-1.0 / samples));
}

// A strip's EQ controls as the console's EQ maths reads a band: the same types, orders and units
// as the console's own strip data (eq/DataForUI), from the values the interface was sent.
class BandData : public KQEQKernel::DataForUIBase
{
public:
    BandData(const SimMixerControls::Strip& strip, float radiansPerHz)
        : fStrip(strip), fRadiansPerHz(radiansPerHz)
    {
    }
    int GetNumSections() const override { return int(SimMixerControls::kBands); }
    float GetFreq(int s) const override { return fStrip.band[s].frequency * fRadiansPerHz; }
    float GetGain(int s) const override { return fStrip.band[s].gainDb; }
    float GetWidth(int s) const override { return fStrip.band[s].width; }
    int GetOrder(int s) const override
    {
        // The filters' type is their order less one, held to 1 to 6 poles.
        return std::clamp(int(fStrip.band[s].type) + 1, 1, KQEQKernel::kMaxOrder);
    }
    int GetType(int s) const override
    {
        if (s == 0)
            return 4; // high-pass
        if (s == int(SimMixerControls::kBands) - 1)
            return 3; // low-pass
        const int shape = fStrip.band[s].type;
        if (shape <= 3)
            return shape + 5; // the four peak shapes
        if (shape == 4 && s == 1)
            return 1; // low shelf
        if (shape == 4 && s == 5)
            return 2; // high shelf
        return 5;
    }
    bool GetEnabled(int s) const override { return fStrip.band[s].enabled; }

private:
    const SimMixerControls::Strip& fStrip;
    float fRadiansPerHz;
};
} // namespace

SimMixerLevels::SimMixerLevels()
{
    std::fill(std::begin(inputCompressorGain), std::end(inputCompressorGain), 1.0f);
    std::fill(std::begin(inputLevelerGain), std::end(inputLevelerGain), 1.0f);
    std::fill(std::begin(outputCompressorGain), std::end(outputCompressorGain), 1.0f);
    std::fill(std::begin(outputLevelerGain), std::end(outputLevelerGain), 1.0f);
}

SimMixerControls::Strip::Strip()
{
    // The bands' power-on frequencies, as the console's are.
    const float frequency[kBands] = {20, 120, 1000, 2000, 4000, 18000, 20000};
    for (uint32_t b = 0; b < kBands; ++b)
        band[b].frequency = frequency[b];
}

void SimStripDSP::Design(const SimMixerControls::Strip& strip, uint32_t sampleRate)
{
    const uint32_t rate = sampleRate ? sampleRate : 48000;
    fSections = 0;
    if (strip.eqOn)
        DesignEQ(strip, rate);
    DesignDynamics(strip.dynamicsOn && strip.compressor.on, strip.compressor,
                   strip.dynamicsOn && strip.leveler.on, strip.leveler, rate);
}

void SimStripDSP::Design(const SimDSPEQ& eq, bool compressorOn,
                         const SimMixerControls::Compressor& compressor, uint32_t sampleRate)
{
    const uint32_t rate = sampleRate ? sampleRate : 48000;
    fSections = 0;
    if (eq.on)
    {
        // The pass filters as the console's bands of the same corner and order.
        SimMixerControls::Strip pass;
        pass.eqOn = true;
        const SimDSPEQ::Pass* filter[2] = {&eq.highPass, &eq.lowPass};
        for (uint32_t k = 0; k < 2; ++k)
        {
            SimMixerControls::Band& band = pass.band[k == 0 ? 0 : SimMixerControls::kBands - 1];
            band.enabled = filter[k]->order > 0;
            band.type =
                uint8_t(std::min<uint32_t>(filter[k]->order, KQEQKernel::kMaxOrder) - (band.enabled ? 1 : 0));
            band.frequency = filter[k]->frequency;
        }
        DesignEQ(pass, rate);
        // The shelves: H = 1 + (G - 1)/2 (1 + A) on the low side, (1 - A) on the high side, with
        // A(z) = (a + 1/z)/(1 + a/z) the first-order all-pass of coefficient a.
        const SimDSPEQ::Shelf* shelf[2] = {&eq.lowShelf, &eq.highShelf};
        for (uint32_t k = 0; k < 2; ++k)
        {
            const double a = shelf[k]->coefficient, h = (double(shelf[k]->gain) - 1.0) / 2.0;
            if (h == 0.0)
                continue;
            const double side = k == 0 ? 1.0 : -1.0;
            const double q[5] = {1.0 + h * (1.0 + side * a), a + h * (side + a), 0.0, a, 0.0};
            AddSection(q);
        }
        const float nyquist = float(M_PI);
        for (const SimDSPEQ::Peak& p : eq.peak)
        {
            const float omega = float(double(p.frequency) * kTwoPi / double(rate));
            if (p.gainDb == 0.0f || !(omega > 0.0f && omega < nyquist) || !(p.q > 0.0f))
                continue;
            double q[5];
            KQEQDefaults::PeakCoeffs(omega, KQEQDefaults::LinearGain(p.gainDb),
                                     std::min(omega / p.q, KQEQDefaults::kMaxPeakBandwidth), q[0], q[1], q[2],
                                     q[3], q[4]);
            AddSection(q);
        }
    }
    DesignDynamics(compressorOn, compressor, false, SimMixerControls::Leveler(), rate);
}

void SimStripDSP::AddSection(const double (&q)[5])
{
    if (fSections >= kMaxSections || !std::isfinite(q[0] + q[1] + q[2] + q[3] + q[4]))
        return;
    if (q[0] == 1 && q[1] == 0 && q[2] == 0 && q[3] == 0 && q[4] == 0)
        return; // passes its samples unchanged
    std::copy(std::begin(q), std::end(q), fCoeff[fSections]);
    ++fSections;
}

void SimStripDSP::DesignEQ(const SimMixerControls::Strip& strip, uint32_t rate)
{
    // Piece by piece as the console's response is computed: the pass filters in sections of
    // order two (the last of an odd order one), every band above the drawable limit left out.
    const BandData data(strip, float(kTwoPi / double(rate)));
    const float maxOmega = float(double(KQEQKernel::ComputeMaxFreq(float(rate))) * (kTwoPi / double(rate)) *
                                 KQEQKernel::kMaxFreqTolerance);
    for (int s = 0; s < data.GetNumSections(); ++s)
    {
        if (!data.GetEnabled(s) || !(data.GetFreq(s) <= maxOmega))
            continue;
        const int type = data.GetType(s);
        const bool pass = type == 3 || type == 4;
        const int order = data.GetOrder(s);
        const int n = pass ? (order + 1) / 2 : 1;
        for (int i = 0; i < n && fSections < kMaxSections; ++i)
        {
            const int pieceOrder = pass && i == n - 1 && order % 2 == 1 ? 1 : 2;
            double q[5];
            KQEQDefaults::GetTransferFunctionCoeffs(data, s, i, pieceOrder, q[0], q[1], q[2], q[3], q[4]);
            AddSection(q); // a band at 0 dB passes its samples unchanged and takes no section
        }
    }
}

void SimStripDSP::DesignDynamics(bool compress, const SimMixerControls::Compressor& c, bool level,
                                 const SimMixerControls::Leveler& l, uint32_t rate)
{
    if (compress && !fCompressor)
        fEnvelope[0] = fEnvelope[1] = fReductionDb[0] = fReductionDb[1] = 0;
    fCompressor = compress;
    fDetector = Smoothing(10.0f, rate);
    fRms = c.rms;
    fThreshold = c.thresholdDb;
    fRatio = c.ratio;
    fKnee = std::max(c.kneeDb, 0.0f);
    // The makeup brings a full-scale input out at the trim level.
    fMakeupDb = c.trimDb - CompressorStaticGain(0.0f, c.thresholdDb, c.ratio, fKnee);
    fMakeupInverse = std::exp2(-fMakeupDb * kDbToLog2);
    // The gain moves once in kGainEvery samples.
    fAttack = std::pow(Smoothing(c.attackMs, rate), float(kGainEvery));
    fRelease = std::pow(Smoothing(c.releaseMs, rate), float(kGainEvery));
    // The knee's lower end in the detector's units.
    fKneeLow = std::exp2((c.thresholdDb - fKnee) * kDbToLog2 * (c.rms ? 2.0f : 1.0f));
    if (!fCompressor)
        fGain[0] = fGain[1] = 1.0f;
    // The leveler, an algorithm of the simulation's own: a slow compressor on the same static
    // curve whose threshold falls 0.4 dB for each step of reduction (ratio 3, or 20 as a limiter)
    // and whose makeup rises 0.2 dB for each step of makeup gain.
    if (level && !fLeveler)
        fLevelEnvelope[0] = fLevelEnvelope[1] = fLevelReductionDb[0] = fLevelReductionDb[1] = 0;
    fLeveler = level;
    if (!fLeveler)
        fLevelGain[0] = fLevelGain[1] = 1.0f;
    fLevelThreshold = -0.4f * std::clamp(l.reduction, 0.0f, 100.0f);
    fLevelRatio = l.limit ? 20.0f : 3.0f;
    fLevelMakeup = std::exp2(0.2f * std::clamp(l.makeupGain, 0.0f, 100.0f) * kDbToLog2);
    fLevelAttack = std::pow(Smoothing(10.0f, rate), float(kGainEvery));
    fLevelRelease = std::pow(Smoothing(l.limit ? 200.0f : 1000.0f, rate), float(kGainEvery));
    fLevelKneeLow = std::exp2((fLevelThreshold - 4.0f) * kDbToLog2);
}

void SimStripDSP::Reset()
{
    fEnvelope[0] = fEnvelope[1] = fReductionDb[0] = fReductionDb[1] = 0;
    fLevelEnvelope[0] = fLevelEnvelope[1] = fLevelReductionDb[0] = fLevelReductionDb[1] = 0;
}

SimEQBank::SimEQBank()
{
    for (uint32_t k = 0; k < kMaxSections; ++k)
        for (uint32_t c = 0; c < kLanes; ++c)
        {
            fB0[k][c] = 1.0f;
            fB1[k][c] = fB2[k][c] = fA1[k][c] = fA2[k][c] = 0.0f;
        }
    Clear();
}

void SimEQBank::Clear()
{
    std::memset(fS0, 0, sizeof fS0);
    std::memset(fS1, 0, sizeof fS1);
}

void SimEQBank::Load(uint32_t lane, const SimStripDSP& strip, uint32_t before)
{
    if (lane >= kLanes)
        return;
    const uint32_t n = std::min(strip.Sections(), kMaxSections);
    for (uint32_t k = 0; k < kMaxSections; ++k)
    {
        const double* q = k < n ? strip.Coefficients(k) : nullptr;
        fB0[k][lane] = q ? float(q[0]) : 1.0f;
        fB1[k][lane] = q ? float(q[1]) : 0.0f;
        fB2[k][lane] = q ? float(q[2]) : 0.0f;
        fA1[k][lane] = q ? float(q[3]) : 0.0f;
        fA2[k][lane] = q ? float(q[4]) : 0.0f;
        // A section that took another band's place, and a flat one, start from silence.
        if (k >= n || k >= before)
            fS0[k][lane] = fS1[k][lane] = 0.0f;
    }
    fCount[lane] = n;
    fSections = 0;
    for (uint32_t c = 0; c < kLanes; ++c)
        fSections = std::max(fSections, fCount[c]);
}

float SimStripDSP::Compress(float x, uint32_t c)
{
    // The detector reads the level every sample: the peak (taken at once, falling at a fixed
    // 10 ms), or the RMS level (a mean square over 10 ms). Every kGainEvery samples the static
    // curve turns it into a gain, which falls at the attack's and rises at the release's time
    // constant (in dB). A steady tone so sits where the curve puts it, within a small part of a
    // dB, at a small part of the cost of a gain per sample.
    float& e = fEnvelope[c];
    if (fRms)
        e = x * x + fDetector * (e - x * x);
    else
        e = std::max(std::fabs(x), e * fDetector);
    if (++fTick[c] >= kGainEvery)
    {
        fTick[c] = 0;
        // Below the knee the curve gives 0 dB: no logarithm needed.
        const float target = e < fKneeLow
                                 ? 0.0f
                                 : CompressorStaticGain((fRms ? 0.5f : 1.0f) * kLog2ToDb * std::log2(e),
                                                        fThreshold, fRatio, fKnee);
        float& g = fReductionDb[c];
        g = target + (target < g ? fAttack : fRelease) * (g - target);
        fGain[c] = std::exp2((g + fMakeupDb) * kDbToLog2);
    }
    return x * fGain[c];
}

float SimStripDSP::Level(float x, uint32_t c)
{
    float& e = fLevelEnvelope[c];
    e = std::max(std::fabs(x), e * fDetector);
    if (++fLevelTick[c] >= kGainEvery)
    {
        fLevelTick[c] = 0;
        const float target =
            e < fLevelKneeLow ? 0.0f
                              : CompressorStaticGain(kLog2ToDb * std::log2(e), fLevelThreshold, fLevelRatio);
        float& g = fLevelReductionDb[c];
        g = target + (target < g ? fLevelAttack : fLevelRelease) * (g - target);
        fLevelGain[c] = std::exp2(g * kDbToLog2);
    }
    return x * fLevelGain[c] * fLevelMakeup;
}

// The reverb, a plain algorithm of the simulation's own (the interface's controls are given, its
// sound is not): each side's send through the pre-delay and a high cut (a one-pole low-pass at the
// cut frequency, the rest at the cut level) into four feedback combs in parallel, then two
// all-pass diffusers in series; the width sets the sides apart (mid and side). Each comb's
// feedback is split in three bands by one-pole crossovers, each band falling 60 dB in its own
// time (the reverb time times the band's per cent). The early reflections are taps on the
// pre-delayed send: one of five patterns of six taps, their delays times the size, at the level.
// Delay lengths are primes near those a room of a few metres gives, the right side's a little
// longer than the left's.
struct SimReverbState
{
    static constexpr uint32_t kCombs = 4, kAllPasses = 2, kTaps = 6, kPatterns = 5;
    static constexpr uint32_t kCombMax = 8192, kAllPassMax = 4096;
    static constexpr uint32_t kPreMax = 65536; // pre-delay and reflections, 192 kHz fits (power of 2)

    float comb[2][kCombs][kCombMax];
    float allPass[2][kAllPasses][kAllPassMax];
    float pre[2][kPreMax];
    uint32_t combLength[2][kCombs] = {}, combAt[2][kCombs] = {};
    float combGain[2][kCombs][3] = {}; // low, middle and high band
    float combLow[2][kCombs] = {}, combHigh[2][kCombs] = {};
    float lowPole = 0, highPole = 0;
    uint32_t allPassLength[2][kAllPasses] = {}, allPassAt[2][kAllPasses] = {};
    uint32_t preDelay = 0, preAt = 0;
    uint32_t tapDelay[2][kTaps] = {};
    float tapGain[2][kTaps] = {};
    bool reflections = false;
    float cutPole = 0, cutKeep = 1, cutState[2] = {};
    float mid = 1, side = 1;

    void Clear()
    {
        std::memset(comb, 0, sizeof comb);
        std::memset(allPass, 0, sizeof allPass);
        std::memset(pre, 0, sizeof pre);
        std::memset(combLow, 0, sizeof combLow);
        std::memset(combHigh, 0, sizeof combHigh);
        cutState[0] = cutState[1] = 0;
    }
    void Design(const SimMixerControls::Reverb& r, uint32_t sampleRate)
    {
        const double rate = sampleRate ? sampleRate : 48000;
        static constexpr uint32_t kComb48[kCombs] = {1423, 1493, 1559, 1613};
        static constexpr uint32_t kAllPass48[kAllPasses] = {557, 443};
        // The patterns' taps at size 100 %: milliseconds and gains, the right side's a little
        // later than the left's.
        static constexpr float kTapMs[kPatterns][kTaps] = {{4.3f, 7.9f, 11.3f, 15.1f, 19.7f, 23.9f},
                                                           {7.1f, 12.7f, 17.9f, 24.1f, 31.3f, 38.9f},
                                                           {3.1f, 5.3f, 8.9f, 13.1f, 16.7f, 21.1f},
                                                           {11.3f, 19.1f, 27.7f, 36.1f, 44.3f, 53.9f},
                                                           {2.3f, 6.1f, 9.7f, 17.3f, 26.9f, 37.1f}};
        static constexpr float kTapGain[kTaps] = {0.84f, 0.71f, 0.6f, 0.5f, 0.42f, 0.35f};
        const double seconds = std::clamp(double(r.timeMs), 10.0, 20000.0) / 1000.0;
        const double percent[3] = {std::clamp(double(r.timeLow), 1.0, 1000.0),
                                   std::clamp(double(r.timeMid), 1.0, 1000.0),
                                   std::clamp(double(r.timeHigh), 1.0, 1000.0)};
        for (uint32_t side = 0; side < 2; ++side)
        {
            for (uint32_t k = 0; k < kCombs; ++k)
            {
                const uint32_t n =
                    std::clamp(uint32_t((kComb48[k] + 23 * side) * rate / 48000.0), 1u, kCombMax);
                combLength[side][k] = n;
                combAt[side][k] %= n;
                for (uint32_t band = 0; band < 3; ++band)
                    combGain[side][k][band] =
                        float(std::pow(10.0, -3.0 * n / (seconds * percent[band] / 100.0 * rate)));
            }
            for (uint32_t k = 0; k < kAllPasses; ++k)
            {
                const uint32_t n =
                    std::clamp(uint32_t((kAllPass48[k] + 23 * side) * rate / 48000.0), 1u, kAllPassMax);
                allPassLength[side][k] = n;
                allPassAt[side][k] %= n;
            }
        }
        const double nyquist = rate / 2;
        const double low = std::clamp(double(r.crossLow), 20.0, nyquist);
        const double high = std::clamp(double(r.crossHigh), low, nyquist);
        lowPole = float(std::exp(-2.0 * M_PI * low / rate));
        highPole = float(std::exp(-2.0 * M_PI * high / rate));
        preDelay = uint32_t(std::clamp(double(r.predelayMs), 0.0, 100.0) * rate / 1000.0);
        const uint32_t pattern = std::min<uint32_t>(r.reflections, kPatterns - 1);
        const double size = std::clamp(double(r.reflectionsSize), 50.0, 400.0) / 100.0;
        const float level = std::clamp(r.reflectionsLevel, 0.0f, 1.0f);
        reflections = level > 0;
        for (uint32_t side = 0; side < 2; ++side)
            for (uint32_t t = 0; t < kTaps; ++t)
            {
                const double ms = kTapMs[pattern][t] * size * (side ? 1.07 : 1.0);
                tapDelay[side][t] = std::min(uint32_t(ms * rate / 1000.0) + 1, kPreMax - preDelay - 1);
                tapGain[side][t] = level * kTapGain[t] * (t % 2 == side ? 1.0f : 0.7f);
            }
        cutPole = float(std::exp(-2.0 * M_PI * std::clamp(double(r.cutFrequency), 10.0, nyquist) / rate));
        cutKeep = float(std::pow(10.0, std::clamp(double(r.cutDb), -40.0, 0.0) / 20.0));
        const float w = std::clamp(r.width, -1.0f, 1.0f);
        mid = 1.0f;
        side = w;
    }
    void Run(const float in[2], float out[2])
    {
        float wet[2];
        constexpr uint32_t kMask = kPreMax - 1;
        for (uint32_t s = 0; s < 2; ++s)
        {
            // The pre-delay: the send of preDelay samples before (one sample at 0 ms).
            pre[s][preAt] = in[s];
            float x = pre[s][(preAt - preDelay - 1) & kMask];
            float early = 0;
            if (reflections)
                for (uint32_t t = 0; t < kTaps; ++t)
                    early += tapGain[s][t] * pre[s][(preAt - preDelay - 1 - tapDelay[s][t]) & kMask];
            cutState[s] = x + cutPole * (cutState[s] - x);
            x = cutState[s] + cutKeep * (x - cutState[s]);
            float sum = 0;
            for (uint32_t k = 0; k < kCombs; ++k)
            {
                float& cell = comb[s][k][combAt[s][k]];
                const float y = cell;
                // The feedback by bands: below the low crossover, above the high one, between.
                float& lo = combLow[s][k];
                float& hi = combHigh[s][k];
                lo = y + lowPole * (lo - y);
                hi = y + highPole * (hi - y);
                const float* g = combGain[s][k];
                cell = x + g[0] * lo + g[1] * (hi - lo) + g[2] * (y - hi);
                combAt[s][k] = combAt[s][k] + 1 == combLength[s][k] ? 0 : combAt[s][k] + 1;
                sum += y;
            }
            float y = 0.25f * sum;
            for (uint32_t k = 0; k < kAllPasses; ++k)
            {
                float& cell = allPass[s][k][allPassAt[s][k]];
                const float delayed = cell;
                const float v = y + 0.5f * delayed;
                cell = v;
                y = delayed - 0.5f * v;
                allPassAt[s][k] = allPassAt[s][k] + 1 == allPassLength[s][k] ? 0 : allPassAt[s][k] + 1;
            }
            wet[s] = y + early;
        }
        preAt = (preAt + 1) & kMask;
        const float m = 0.5f * (wet[0] + wet[1]) * mid, d = 0.5f * (wet[0] - wet[1]) * side;
        out[0] = m + d;
        out[1] = m - d;
    }
};

// The overload protection, an algorithm of the simulation's own: the limiter's gain falls at once
// (or, with lookahead, within the millisecond the signal is held back) to what keeps the peak at
// -1 dBFS, holds while that peak is on its way and recovers in 100 ms; the soft clip leaves
// everything up to -6 dBFS alone and bends what lies above towards full scale, never past it.
float SimMixer::Protection::Run(float x)
{
    constexpr float kCeiling = 0.89125094f; // -1 dBFS
    constexpr float kKnee = 0.5f;
    if (limit)
    {
        const float a = std::fabs(x);
        const float target = a > kCeiling ? kCeiling / a : 1.0f;
        if (target <= held)
        {
            held = target;
            holdLeft = ahead;
        }
        else if (holdLeft)
            --holdLeft;
        else
            held = target;
        gain = held + (held < gain ? attack : release) * (gain - held);
        if (ahead)
        {
            const float delayed = line[at];
            line[at] = x;
            at = at + 1 == ahead ? 0 : at + 1;
            x = delayed;
        }
        x *= gain;
    }
    if (softClip)
    {
        const float a = std::fabs(x);
        if (a > kKnee)
        {
            const float bent = kKnee + (1.0f - kKnee) * std::tanh((a - kKnee) / (1.0f - kKnee));
            x = x < 0 ? -bent : bent;
        }
    }
    return x;
}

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

SimMixer::SimMixer() : fReverb(std::make_unique<SimReverbState>())
{
    fReverb->Clear();
    fReverb->Design(fTaken.reverb, 48000);
}

SimMixer::~SimMixer() = default;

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
    const bool rerated = fLayout.sampleRate != fPendingLayout.sampleRate;
    fLayout = fPendingLayout;
    if (relaid)
    {
        std::fill(std::begin(fCable), std::end(fCable), 0.0f);
        fLevels = SimMixerLevels();
        fFrames = 0;
        for (SimStripDSP& strip : fInputStrip)
            strip.Reset();
        for (SimStripDSP& strip : fOutputStrip)
            strip.Reset();
        fInputEQ.Clear();
        fOutputEQ.Clear();
        fReverb->Clear();
        fReverbIn[0] = fReverbIn[1] = 0;
    }
    const SimMixerControls& c = fPending;
    // The strips and the reverb are designed again only where their controls (or the rate)
    // changed: a fader move costs no filter design.
    const uint32_t rate = fLayout.sampleRate;
    for (uint32_t i = 0; i < SimMixerLayout::kMaxInputs; ++i)
        if (relaid || rerated ||
            std::memcmp(&c.input[i].strip, &fTaken.input[i].strip, sizeof c.input[i].strip))
        {
            const uint32_t before = fInputStrip[i].Sections();
            fInputStrip[i].Design(c.input[i].strip, rate);
            fInputEQ.Load(i, fInputStrip[i], before);
        }
    for (uint32_t p = 0; p < SimMixerLayout::kMaxOutputs / 2; ++p)
        if (relaid || rerated ||
            std::memcmp(&c.output[p].strip, &fTaken.output[p].strip, sizeof c.output[p].strip))
        {
            const uint32_t before = fOutputStrip[p].Sections();
            fOutputStrip[p].Design(c.output[p].strip, rate);
            fOutputEQ.Load(2 * p, fOutputStrip[p], before);
            fOutputEQ.Load(2 * p + 1, fOutputStrip[p], before);
        }
    if (relaid || rerated || std::memcmp(&c.reverb, &fTaken.reverb, sizeof c.reverb))
        fReverb->Design(c.reverb, rate);
    fReverbOn = c.reverb.on;
    fTaken = c;
    const uint32_t inputs = std::min(fLayout.inputs, SimMixerLayout::kMaxInputs);
    const uint32_t buses = std::min(fLayout.buses, SimMixerLayout::kMaxBuses);
    for (uint32_t i = 0; i < inputs; ++i)
    {
        const float g =
            std::pow(10.0f, (c.input[i].trimDb - (c.input[i].pad ? SimMixerControls::kPadDb : 0.0f)) / 20.0f);
        fInputGain[i] = c.input[i].phaseInvert ? -g : g;
        fGenerator[i] = c.input[i].generator;
        fGeneratorPeak[i] = std::pow(10.0f, fGenerator[i].levelDb / 20.0f);
        Protection& p = fProtection[i];
        const uint32_t ahead =
            c.input[i].limit && c.input[i].lookahead ? std::min(rate / 1000, Protection::kMaxAhead) : 0;
        if (ahead != p.ahead || relaid)
        {
            std::fill(std::begin(p.line), std::end(p.line), 0.0f);
            p.at = p.holdLeft = 0;
            p.held = p.gain = 1.0f;
        }
        p.ahead = ahead;
        p.limit = c.input[i].limit;
        p.softClip = c.input[i].softClip;
        p.attack = ahead ? std::exp(-4.0f / float(ahead)) : 0.0f;
        p.release = Smoothing(100.0f, rate);
        fCabled[i] = false;
        // The reverb send, panned at constant power as a mix's pan is.
        const float pan = std::clamp(c.input[i].reverbSendPan, -1.0f, 1.0f);
        const float angle = (pan + 1.0f) * float(M_PI) / 4.0f;
        fSendGain[i][0] = c.input[i].reverbSend * (pan >= 1.0f ? 0.0f : std::cos(angle));
        fSendGain[i][1] = c.input[i].reverbSend * (pan <= -1.0f ? 0.0f : std::sin(angle));
    }
    for (uint32_t t = 0; t < 2; ++t)
        fTalkInput[t] = std::min((t ? c.listenback : c.talkback).input, inputs ? inputs - 1 : 0);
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
        fBusInputs[b] = 0;
        for (uint32_t i = 0; i < inputs && fBusGain[b] != 0.0f; ++i)
            if (fGain[b][i][0] != 0.0f || fGain[b][i][1] != 0.0f)
                fBusInputs[b] |= 1u << i;
        fBusPair[b] = c.bus[b].assign;
        fBusSend[b] = c.bus[b].reverbSend;
        fBusReturn[b] = c.reverb.on && !c.reverb.split ? c.bus[b].reverbReturn : 0.0f;
    }
    fScopePair = c.scopePair;
    fScopeOutput = c.scopeOutput;
    const uint32_t outputs = std::min(fLayout.outputs, SimMixerLayout::kMaxOutputs);
    // Talkback and listenback bring their input to the pairs enabled for them and dim the pairs
    // the monitor level works on.
    float dim = 1.0f;
    if (c.talkback.on)
        dim *= std::clamp(c.talkback.dim, 0.0f, 1.0f);
    if (c.listenback.on)
        dim *= std::clamp(c.listenback.dim, 0.0f, 1.0f);
    for (uint32_t o = 0; o < outputs; ++o)
    {
        const SimMixerControls::OutputPair& p = c.output[o / 2];
        fOutputGain[o] = p.mute ? 0.0f : p.fader * (p.monitor ? c.monitor * dim : 1.0f);
    }
    for (uint32_t p = 0; p < SimMixerLayout::kMaxOutputs / 2; ++p)
    {
        fTalkGain[p][0] = c.talkback.on && c.output[p].talkback ? 1.0f : 0.0f;
        fTalkGain[p][1] = c.listenback.on && c.output[p].listenback ? 1.0f : 0.0f;
        fOutputSend[p] = c.reverb.split ? c.output[p].reverbSend : 0.0f;
        fOutputReturn[p] = c.reverb.on ? c.output[p].reverbReturn : 0.0f;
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
    // The mixing of one frame works on the stream thread's own copies of the controls (taken under
    // the lock above when they changed) and of the levels; only that hand-over is shared. Checking
    // every sample access would cost about ten times the mixing and let a streaming effects
    // interface fall behind the real clock under the thread checker.
    const SimUnchecked unchecked;
    const SimMixerLayout& L = fLayout;
    const uint32_t inputs = std::min(L.inputs, SimMixerLayout::kMaxInputs);
    const uint32_t buses = std::min(L.buses, SimMixerLayout::kMaxBuses);
    const uint32_t outputs = std::min(L.outputs, SimMixerLayout::kMaxOutputs);

    // The reverb of what was sent to it up to the frame before.
    float rev[2] = {0.0f, 0.0f};
    if (fReverbOn)
        fReverb->Run(fReverbIn, rev);
    fReverbIn[0] = fReverbIn[1] = 0.0f;
    const uint32_t scoped = 2 * fScopePair;

    // The physical inputs, through their trims, overload protection and strips: the EQ of every
    // input at once, lane i input i (lanes past the inputs carry silence).
    alignas(64) float x[SimEQBank::kLanes] = {};
    for (uint32_t i = 0; i < inputs; ++i)
    {
        const float v = SimPhysicalInput(mode, in, L.inputAt[i], fCabled[i], fCable[i], fGenerator[i],
                                         fGeneratorPeak[i], L.sampleRate, fPhase[i], fNoise);
        x[i] = v * fInputGain[i];
        if (fProtection[i].limit || fProtection[i].softClip)
            x[i] = fProtection[i].Run(x[i]);
        Measure(x[i], fLevels.inputPeak[i], fLevels.inputSquare[i]);
        if (!fScopeOutput && i - scoped < 2)
            fScope[i - scoped] = x[i];
    }
    if (fInputEQ.Sections())
        fInputEQ.Run(x);
    uint32_t sounding = 0; // the inputs that carry something in this frame
    for (uint32_t i = 0; i < inputs; ++i)
    {
        SimStripDSP& strip = fInputStrip[i];
        if (strip.DynamicsActive())
        {
            x[i] = strip.Dynamics(x[i], 0);
            fLevels.inputCompressorGain[i] =
                std::min(fLevels.inputCompressorGain[i], strip.CompressorReduction(0));
            fLevels.inputLevelerGain[i] = std::min(fLevels.inputLevelerGain[i], strip.LevelerReduction(0));
        }
        Measure(x[i], fLevels.inputPostPeak[i], fLevels.inputPostSquare[i]);
        if (x[i] != 0.0f)
            sounding |= 1u << i;
        fReverbIn[0] += x[i] * fSendGain[i][0];
        fReverbIn[1] += x[i] * fSendGain[i][1];
    }
    if (!fScopeOutput)
        for (uint32_t k = inputs > scoped ? inputs - scoped : 0; k < 2; ++k)
            fScope[k] = 0.0f;
    // The mixes.
    float mix[SimMixerLayout::kMaxBuses][2];
    for (uint32_t b = 0; b < buses; ++b)
    {
        float l = 0.0f, r = 0.0f;
        const float(*g)[2] = fGain[b];
        for (uint32_t live = fBusInputs[b] & sounding; live != 0; live &= live - 1)
        {
            const uint32_t i = uint32_t(__builtin_ctz(live));
            l += x[i] * g[i][0];
            r += x[i] * g[i][1];
        }
        mix[b][0] = (l + rev[0] * fBusReturn[b]) * fBusGain[b];
        mix[b][1] = (r + rev[1] * fBusReturn[b]) * fBusGain[b];
        fReverbIn[0] += mix[b][0] * fBusSend[b];
        fReverbIn[1] += mix[b][1] * fBusSend[b];
        Measure(mix[b][0], fLevels.busPeak[b][0], fLevels.busSquare[b][0]);
        Measure(mix[b][1], fLevels.busPeak[b][1], fLevels.busSquare[b][1]);
    }
    if (mode != SimLoopMode::kDirect && buses > 0)
    {
        if (L.returnAt[0] >= 0)
            SimWrite24(in, L.returnAt[0], mix[0][0]);
        if (L.returnAt[1] >= 0)
            SimWrite24(in, L.returnAt[1], mix[0][1]);
    }
    // The outputs: the computer's channel and the mixes assigned to the pair, then the pairs'
    // strips (the EQ of every output at once, lane o output o).
    std::fill(fCable, fCable + inputs, 0.0f);
    alignas(64) float out[SimEQBank::kLanes] = {};
    for (uint32_t o = 0; o < outputs; ++o)
    {
        const uint32_t pair = o / 2, side = o & 1;
        float v = host && L.outputAt[o] >= 0 ? SimRead24(host, L.outputAt[o]) : 0.0f;
        for (uint32_t b = 0; b < buses; ++b)
            if (fBusPair[b] == pair)
                v += mix[b][side];
        v += rev[side] * fOutputReturn[pair];
        if (inputs)
            v += x[fTalkInput[0]] * fTalkGain[pair][0] + x[fTalkInput[1]] * fTalkGain[pair][1];
        out[o] = v;
    }
    if (fOutputEQ.Sections())
        fOutputEQ.Run(out);
    for (uint32_t o = 0; o < outputs; ++o)
    {
        const uint32_t pair = o / 2, side = o & 1;
        float v = out[o];
        SimStripDSP& strip = fOutputStrip[pair];
        if (strip.DynamicsActive())
        {
            v = strip.Dynamics(v, side);
            fLevels.outputCompressorGain[pair] =
                std::min(fLevels.outputCompressorGain[pair], strip.CompressorReduction(side));
            fLevels.outputLevelerGain[pair] =
                std::min(fLevels.outputLevelerGain[pair], strip.LevelerReduction(side));
        }
        v *= fOutputGain[o];
        fReverbIn[side] += v * fOutputSend[pair];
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
    for (float& s : levels.inputPostSquare)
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
