/*
 * Collects stereo samples in four linear buffers and derives spectra from them.
 * SaveSamplesAndAnalyze stores a block and transforms one frame when enough samples wait, which
 * raises the held power in fMaxPower. ConvertMaximumToPower turns that into fMaxDb, and
 * ApplySlowDecay folds fMaxDb into fSlowDb, so the two belong in this order before
 * GetSpectralAnalysis reads the result. ClearMaximum starts a new hold. The correlation and the
 * extremes come straight from the samples and need no transform.
 */
#include "analysis/FFTProcessor.h"

#include "UI/AbsoluteTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

FFTProcessor::FFTProcessor(Clock clock)
    : fClock(clock ? std::move(clock) : Clock(&Zorbine::GetAbsoluteTime)), fRingLeft(), fRingRight(),
      fRingSum(), fRingDiff(), fWindow(), fSplitLeftReal(), fSplitLeftImag(), fSplitRightReal(),
      fSplitRightImag(), fPower(), fMaxPower(), fMaxDb(), fSlowDb(), fCrossReal(), fCrossImag()
{
    fLastDecayTime = fClock();
    fFFTSetup = vDSP_create_fftsetup(kFFTLog2Size, kFFTRadix2);
    if (fFFTSetup == nullptr)
    {
        throw -50;
    }
    // These only point into the object's own arrays, so a member-wise copy would still write to
    // the original's storage.
    fSplitLeft = {fSplitLeftReal, fSplitLeftImag};
    fSplitRight = {fSplitRightReal, fSplitRightImag};
    vDSP_vfill(&kMinFFTMagSquared, fMaxPower, 1, kSpectrumSize);
    // fMaxDb stays at 0 dB until ConvertMaximumToPower has run, so an earlier ApplySlowDecay would
    // lift this floor to 0.
    float floor = kSpectrumFloorDb;
    vDSP_vfill(&floor, fSlowDb, 1, kSpectrumSize);
    InitializeWindow(fWindow, kFFTSize);
    ClearMinMax();
}

FFTProcessor::~FFTProcessor()
{
    vDSP_destroy_fftsetup(fFFTSetup);
}

void FFTProcessor::Print(char const* message) const
{
    if (fDebugPrint)
    {
        fDebugPrint(message);
    }
}

float const* FFTProcessor::GetRing(int which) const
{
    switch (which)
    {
    case 0:
        return fRingLeft;
    case 1:
        return fRingRight;
    case 2:
        return fRingSum;
    case 3:
        return fRingDiff;
    default:
        return nullptr;
    }
}

// When several hops are waiting, the rest are left for later calls; a call with count 0 and valid
// channels still works on them.
int FFTProcessor::SaveSamplesAndAnalyze(float* const* samples, std::array<bool, 2> const& enabled,
                                        int /*channelCount*/, long offset, long count)
{
    if (samples == nullptr || samples[0] == nullptr || samples[1] == nullptr || offset < 0 || count < 0)
    {
        return 0;
    }
    float const* left = samples[0] + offset;
    float const* right = samples[1] + offset;
    for (long done = 0; done < count;)
    {
        uint32_t piece = uint32_t(std::min<long>(count - done, long(kMaxBlockSamples)));
        StorePiece(left + done, right + done, piece);
        done += piece;
    }
    // The analysis position never passes the write position, so the unsigned difference cannot
    // wrap. The first frame is ready at 16384 samples, the next at 17408.
    if (fWritePos - fAnalysisPos < kFFTSize)
    {
        return 0;
    }
    // Both channels are transformed even when disabled, since the phase needs both; the flag only
    // decides whether a channel raises the shared peak hold.
    ProcessTimeBuffer(fRingLeft + fAnalysisPos, fSplitLeft, enabled[0]);
    ProcessTimeBuffer(fRingRight + fAnalysisPos, fSplitRight, enabled[1]);
    fAnalysisPos += kHopSize;
    return 1;
}

void FFTProcessor::StorePiece(float const* left, float const* right, uint32_t count)
{
    // With pieces of at most kMaxBlockSamples this is true only when fWritePos exceeds kRingKeep,
    // so the subtraction below cannot wrap.
    if (fWritePos + count > kRingSize - 1)
    {
        // Keep the newest samples; an analysis lagging further behind than that restarts at the
        // front rather than before it.
        uint32_t from = fWritePos - kRingKeep;
        // All four shift by the same amount, so an index still means the same moment in each.
        for (float* ring : {fRingLeft, fRingRight, fRingSum, fRingDiff})
        {
            std::memmove(ring, ring + from, sizeof(float) * kRingKeep);
        }
        uint32_t lag = std::min(fWritePos - fAnalysisPos, kRingKeep);
        fAnalysisPos = kRingKeep - lag;
        fWritePos = kRingKeep;
        Print(kWindowLoopMsg);
    }
    uint32_t at = fWritePos;
    std::memcpy(fRingLeft + at, left, sizeof(float) * count);
    std::memcpy(fRingRight + at, right, sizeof(float) * count);
    vadd(fRingLeft + at, 1, fRingRight + at, 1, fRingSum + at, 1, count);
    vsub(fRingLeft + at, 1, fRingRight + at, 1, fRingDiff + at, 1, count); // right - left
    if (count > 0)
    {
        struct
        {
            float const* ring;
            float& min;
            float& max;
        } extremes[] = {{fRingLeft, fMinMax.fLeftMin, fMinMax.fLeftMax},
                        {fRingRight, fMinMax.fRightMin, fMinMax.fRightMax},
                        {fRingSum, fMinMax.fSumMin, fMinMax.fSumMax},
                        {fRingDiff, fMinMax.fDiffMin, fMinMax.fDiffMax}};
        // The extremes start at 0 and only widen: samples from 0.2 to 0.5 leave a minimum of 0 and
        // a maximum of 0.5.
        for (auto& e : extremes)
        {
            float lo, hi;
            vDSP_minv(e.ring + at, 1, &lo, count);
            vDSP_maxv(e.ring + at, 1, &hi, count);
            if (lo < e.min)
            {
                e.min = lo;
            }
            if (hi > e.max)
            {
                e.max = hi;
            }
        }
    }
    fWritePos += count;
}

// Needs kFFTSize readable samples at frame. Both channels share fPower, so after an analysis it
// belongs to the right one.
void FFTProcessor::ProcessTimeBuffer(float const* frame, DSPSplitComplex& out, bool updateMaximum)
{
    // The windowed frame straight into the transform, its packed result halved (the DFT itself),
    // the Nyquist term dropped (bin 0 is the DC term alone), then magnitudes and the peak hold.
    FFTForwardRealPower(fFFTSetup, frame, fWindow, &out, kFFTLog2Size, 0.5f, fPower,
                        updateMaximum ? fMaxPower : nullptr);
}

void FFTProcessor::ConvertMaximumToPower()
{
    float reference = 1.0f;
    // The final 0 selects the power form, 10 log10(x): a held power of 1 gives 0 dB and, with the
    // offset, -34 dB.
    vDSP_vdbcon(fMaxPower, 1, &reference, fMaxDb, 1, kSpectrumSize, 0);
    float offset = kMaxDbOffset;
    vDSP_vsadd(fMaxDb, 1, &offset, fMaxDb, 1, kSpectrumSize);
}

void FFTProcessor::ApplySlowDecay()
{
    double now = fClock();
    double elapsed = now - fLastDecayTime;
    fLastDecayTime = now;
    if (!(elapsed > 0.0)) // a clock that stepped back decays nothing
    {
        elapsed = 0.0;
    }
    // 0.05 s at 128 dB per second lowers every bin by 6.4 dB.
    float decay = float(elapsed * -kDecayDbPerSecond);
    vDSP_vsadd(fSlowDb, 1, &decay, fSlowDb, 1, kSpectrumSize);
    // A bin rises to a new peak at once but falls only with the decay.
    vDSP_vmax(fSlowDb, 1, fMaxDb, 1, fSlowDb, 1, kSpectrumSize);
}

void FFTProcessor::ClearMaximum()
{
    vDSP_vfill(&kMinFFTMagSquared, fMaxPower, 1, kSpectrumSize);
}

void FFTProcessor::ClearInputBuffer()
{
    // The sum and difference rings keep what they hold, as do the write and analysis positions.
    float zero = 0.0f;
    for (float* ring : {fRingLeft, fRingRight})
    {
        vDSP_vfill(&zero, ring, 1, kRingSize);
    }
}

// fMaxDb keeps its old peaks; convert again before ApplySlowDecay, or they come straight back.
void FFTProcessor::ClearOutputBuffer()
{
    ClearMaximum();
    float floor = kSpectrumFloorDb;
    vDSP_vfill(&floor, fSlowDb, 1, kSpectrumSize);
}

void FFTProcessor::ClearMinMax()
{
    fMinMax = MinMaxValues{};
}

// Two passes: means first, then products of the deviations. Left 1, 2, 3 against right 2, 4, 6
// gives the sums 4, 2 and 8, so 4 / (sqrt 2 * sqrt 8) = 1.
void FFTProcessor::CalculateCorrelationCoefficient(unsigned long n)
{
    fCorrelation = 0.0f;
    if (n == 0 || fWritePos <= n)
    {
        return;
    }
    float const* left = fRingLeft + (fWritePos - n);
    float const* right = fRingRight + (fWritePos - n);
    double meanL = 0, meanR = 0;
    for (unsigned long k = 0; k < n; ++k)
    {
        meanL += left[k];
        meanR += right[k];
    }
    meanL /= double(n);
    meanR /= double(n);
    double covariance = 0, varL = 0, varR = 0;
    for (unsigned long k = 0; k < n; ++k)
    {
        double l = left[k] - meanL;
        double r = right[k] - meanR;
        covariance += l * r;
        varL += l * l;
        varR += r * r;
    }
    // Separate roots avoid multiplying two very large or very small sums.
    double denominator = std::sqrt(varL) * std::sqrt(varR);
    if (!(denominator > 0.0) || !std::isfinite(denominator) || !std::isfinite(covariance))
    {
        return; // a silent or constant channel, or samples that are not numbers
    }
    fCorrelation = float(std::clamp(covariance / denominator, -1.0, 1.0));
}

bool FFTProcessor::GetCurrentTransform(std::span<float> db) const
{
    if (db.size() < kSpectrumSize)
    {
        return false;
    }
    std::memcpy(db.data(), fMaxDb, sizeof(float) * kSpectrumSize);
    return true;
}

// The dB values are the held peaks, while the phase comes from the latest frame alone. Not const,
// because it works in fCrossReal and fCrossImag.
bool FFTProcessor::GetCurrentTransform(std::span<float> db, std::span<float> phase)
{
    if (db.size() < kSpectrumSize || phase.size() < kSpectrumSize)
    {
        return false;
    }
    std::memcpy(db.data(), fMaxDb, sizeof(float) * kSpectrumSize);
    // L * conj(R): its angle is the phase of L / R without dividing by |R|^2.
    vDSP_vmma(fSplitLeft.realp, 1, fSplitRight.realp, 1, fSplitLeft.imagp, 1, fSplitRight.imagp, 1,
              fCrossReal, 1, kSpectrumSize);
    // With L = i and R = 1 the real part is 0 and the imaginary part 1, a phase of pi / 2.
    vDSP_vmmsb(fSplitLeft.imagp, 1, fSplitRight.realp, 1, fSplitLeft.realp, 1, fSplitRight.imagp, 1,
               fCrossImag, 1, kSpectrumSize);
    DSPSplitComplex cross{fCrossReal, fCrossImag};
    vDSP_zvphas(&cross, 1, phase.data(), 1, kSpectrumSize);
    for (uint32_t k = 0; k < kSpectrumSize; ++k)
    {
        if (fCrossReal[k] == 0.0f && fCrossImag[k] == 0.0f)
        {
            phase[k] = 0.0f; // a silent bin has no angle; signed zeros would give +-pi
        }
    }
    return true;
}

bool FFTProcessor::GetSpectralAnalysis(std::span<float> out, unsigned long displaySize, float& peak,
                                       unsigned long thinningFactor,
                                       std::span<unsigned long const> transformToDisplay,
                                       unsigned long transformSize, float offsetDb) const
{
    if (thinningFactor > kMaxThinningFactor || displaySize == 0 || displaySize > out.size() ||
        transformToDisplay.size() < kSpectrumSize)
    {
        return false;
    }
    float floor = kSpectrumFloorDb;
    vDSP_vfill(&floor, out.data(), 1, displaySize);
    // The map is known to cover every bin: each entry is TxIx2DispIx of its bin, read directly.
    // Runs of bins on one display point are reduced in a register and merged once per run.
    (void)transformSize;
    unsigned long const* map = transformToDisplay.data();
    // Levels -60, -40, -50 mapped to points 7, 7, 8 leave -40 at 7 and -50 at 8.
    unsigned long current = map[0];
    float run = fSlowDb[0];
    auto merge = [&]()
    {
        if (current < displaySize && run > out[current])
        {
            out[current] = run;
        }
    };
    for (unsigned long i = 1; i < kSpectrumSize; ++i)
    {
        unsigned long j = map[i];
        if (j != current)
        {
            merge();
            current = j;
            run = fSlowDb[i];
        }
        else if (fSlowDb[i] > run)
        {
            run = fSlowDb[i];
        }
    }
    // The loop merges only when the point changes, so the last run is still open here.
    merge();
    vDSP_vsadd(out.data(), 1, &offsetDb, out.data(), 1, displaySize);
    float top;
    vDSP_maxv(out.data(), 1, &top, displaySize);
    // Taken after the offset was added: a top level of -40 with an offset of 6 gives -34.
    peak = top > kSpectrumFloorDb ? top : kSpectrumFloorDb;
    return true;
}

// Sums the power series of the modified Bessel function I0. For x = 2 the terms are 1, 1, 0.25,
// 0.028 and so on, about 2.28 in all; x = 0 ends after one pass with 1.
double FFTProcessor::Bessel(double x)
{
    double sum = 1.0;
    double term = 1.0;
    double k = 0.0;
    double x2 = x * x;
    do
    {
        k += 2.0;
        term *= x2 / (k * k);
        sum += term;
    } while (term >= sum * 2e-9);
    return sum;
}

void FFTProcessor::InitializeWindow(float* window, int length)
{
    if (window == nullptr || length <= 0)
    {
        return;
    }
    // One sample would make half 0 and d a division of 0 by 0.
    if (length == 1)
    {
        window[0] = 1.0f;
        return;
    }
    // About 6.58; a larger beta lowers the side lobes and widens the main lobe.
    double beta = 0.76609 * std::pow(34.74, 0.4) + 3.4163316;
    double scale = 1.0 / Bessel(beta);
    double half = (length - 1) * 0.5;
    for (int i = 0; i < length; ++i)
    {
        double d = (i - half) / half;
        double inside = 1.0 - d * d;
        window[i] = float(Bessel(beta * std::sqrt(inside > 0.0 ? inside : 0.0)) * scale);
    }
    double energy = 0.0;
    for (int i = 0; i < length; ++i)
    {
        energy += double(window[i] * window[i]);
    }
    // Scales the squares to a sum of 1, so two equal samples become 0.7071 each.
    float norm = float(1.0 / std::sqrt(energy));
    vsmul(window, 1, &norm, window, 1, vDSP_Length(length));
}
