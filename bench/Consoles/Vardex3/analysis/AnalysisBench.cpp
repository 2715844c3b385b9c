// One analysis delivery of the FFT processor: 1024 new stereo samples stored, one 16384-point
// transform of each channel, the peak hold turned into dB and the slow decay applied.
//
// The baseline ("x_fftw_r2c", delivery time / baseline time; lower is faster, 1.0 as fast): a bare
// single-precision FFTW real-to-complex transform of the same two 16384-sample frames (the
// planner flags the stand-in uses), timed in batches of 50 pairs before and after the timed
// passes, the best batch counting. The deliveries count by their best single pass after a warm-up.
//
// The transform call and the analysis step against a direct FFTW plan of the same size, each pass
// of ours timed next to a pass of the plan (the real input copied into the plan's buffer, then
// executed) so that both see the same load; the best of each counts ("x_fftw_r2c", ours / plan):
// - BM_TransformCall: vDSP_fft_zrip forward on split vectors (restored from a copy each pass), for
//   1024 to 65536 points;
// - BM_AnalysisStep: the processor's step (window, transform, halving, magnitudes, peak hold) on a
//   16384-sample frame; BM_AnalysisStepSplitChain the same step through the split form as separate
//   calls (vmul, ctoz, fft_zrip, vsmul twice, zvmags, vmax), the way it was made before.
//
// The spectral reduction: GetSpectralAnalysis of the 8192 decayed bins, without thinning and
// thinned by 6 (512 points).
#include <benchmark/benchmark.h>

#include "analysis/FFTProcessor.h"

#include <fftw3.h>

#include "Accelerate/Accelerate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

namespace
{

constexpr uint32_t kFrame = FFTProcessor::kFFTSize;

std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        out[i] = float(int32_t(seed)) / 2147483648.0f;
    }
    return out;
}

// Seconds per pair of bare transforms: the best of several batches.
double BareTransformPair(std::vector<float> const& left, std::vector<float> const& right)
{
    float* in = fftwf_alloc_real(kFrame);
    fftwf_complex* out = fftwf_alloc_complex(kFrame / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(kFrame), in, out, FFTW_ESTIMATE);
    double best = 1e9;
    for (int batch = 0; batch < 5; ++batch)
    {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i)
        {
            std::copy(left.begin(), left.begin() + kFrame, in);
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out[100][0]);
            std::copy(right.begin(), right.begin() + kFrame, in);
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out[100][0]);
        }
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        best = std::min(best, d.count() / 50);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return best;
}

void BM_AnalysisDelivery(benchmark::State& state)
{
    std::vector<float> left = Noise(1 << 20, 1), right = Noise(1 << 20, 2);
    double reference = BareTransformPair(left, right);
    double now = 0;
    auto processor = std::make_unique<FFTProcessor>([&now] { return now; });
    processor->ClearInputBuffer();
    processor->ClearOutputBuffer();
    std::array<bool, 2> enabled = {true, true};
    size_t cursor = 0;
    auto deliver = [&]()
    {
        if (cursor + 1024 > left.size())
        {
            cursor = 0;
        }
        float* channels[2] = {left.data() + cursor, right.data() + cursor};
        int made = processor->SaveSamplesAndAnalyze(channels, enabled, 2, 0, 1024);
        processor->ConvertMaximumToPower();
        now += 1024.0 / 48000.0;
        processor->ApplySlowDecay();
        processor->ClearMaximum();
        cursor += 1024;
        return made;
    };
    // Fill the first frame, then one transform per delivery.
    for (int i = 0; i < 16; ++i)
    {
        deliver();
    }
    double best = 1e9;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        int made = deliver();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(made);
        best = std::min(best, d.count());
    }
    reference = std::min(reference, BareTransformPair(left, right));
    state.counters["x_fftw_r2c"] = best / reference;
}
BENCHMARK(BM_AnalysisDelivery)->MinTime(0.5);

void BM_BareTransformPair(benchmark::State& state)
{
    std::vector<float> left = Noise(kFrame, 1), right = Noise(kFrame, 2);
    float* in = fftwf_alloc_real(kFrame);
    fftwf_complex* out = fftwf_alloc_complex(kFrame / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(kFrame), in, out, FFTW_ESTIMATE);
    for (auto _ : state)
    {
        std::copy(left.begin(), left.end(), in);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out[100][0]);
        std::copy(right.begin(), right.end(), in);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out[100][0]);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_BareTransformPair);

// A direct FFTW plan of 2^log2n points: the real input copied into its buffer, then executed.
class DirectPlan
{
public:
    explicit DirectPlan(vDSP_Length log2n) : fN(size_t(1) << log2n)
    {
        fIn = fftwf_alloc_real(fN);
        fOut = fftwf_alloc_complex(fN / 2 + 1);
        fPlan = fftwf_plan_dft_r2c_1d(int(fN), fIn, fOut, FFTW_ESTIMATE);
    }
    ~DirectPlan()
    {
        fftwf_destroy_plan(fPlan);
        fftwf_free(fIn);
        fftwf_free(fOut);
    }
    void Run(float const* x)
    {
        std::copy(x, x + fN, fIn);
        fftwf_execute(fPlan);
        benchmark::DoNotOptimize(fOut[1][0]);
    }

private:
    size_t fN;
    float* fIn;
    fftwf_complex* fOut;
    fftwf_plan fPlan;
};

// Times ours and the plan pass by pass, side by side; the best of each counts.
template <class Ours>
void Compare(benchmark::State& state, vDSP_Length log2n, std::vector<float> const& x, Ours ours)
{
    DirectPlan plan(log2n);
    double bestOurs = 1e9, bestPlan = 1e9;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        ours();
        auto t1 = std::chrono::steady_clock::now();
        plan.Run(x.data());
        auto t2 = std::chrono::steady_clock::now();
        bestOurs = std::min(bestOurs, std::chrono::duration<double>(t1 - t0).count());
        bestPlan = std::min(bestPlan, std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["x_fftw_r2c"] = bestOurs / bestPlan;
    state.counters["ours_us"] = bestOurs * 1e6;
    state.counters["fftw_us"] = bestPlan * 1e6;
}

void BM_TransformCall(benchmark::State& state)
{
    const vDSP_Length log2n = vDSP_Length(state.range(0));
    const size_t n = size_t(1) << log2n;
    std::vector<float> x = Noise(n, 5);
    FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
    std::vector<float> re0(n / 2), im0(n / 2), re(n / 2), im(n / 2);
    DSPSplitComplex packed{re0.data(), im0.data()}, work{re.data(), im.data()};
    vDSP_ctoz(reinterpret_cast<DSPComplex const*>(x.data()), 2, &packed, 1, n / 2);
    Compare(state, log2n, x,
            [&]
            {
                std::copy(re0.begin(), re0.end(), re.begin());
                std::copy(im0.begin(), im0.end(), im.begin());
                vDSP_fft_zrip(setup, &work, 1, log2n, kFFTDirection_Forward);
                benchmark::DoNotOptimize(re[1]);
            });
    vDSP_destroy_fftsetup(setup);
}
BENCHMARK(BM_TransformCall)->DenseRange(10, 16)->MinTime(0.2);

void BM_AnalysisStep(benchmark::State& state)
{
    auto processor = std::make_unique<FFTProcessor>([] { return 0.0; });
    std::vector<float> x = Noise(kFrame, 6), re(kFrame / 2), im(kFrame / 2);
    DSPSplitComplex out{re.data(), im.data()};
    Compare(state, FFTProcessor::kFFTLog2Size, x,
            [&]
            {
                processor->ProcessTimeBuffer(x.data(), out, true);
                benchmark::DoNotOptimize(re[1]);
            });
}
BENCHMARK(BM_AnalysisStep)->MinTime(0.5);

void BM_AnalysisStepSplitChain(benchmark::State& state)
{
    constexpr vDSP_Length half = kFrame / 2;
    FFTSetup setup = vDSP_create_fftsetup(FFTProcessor::kFFTLog2Size, kFFTRadix2);
    std::vector<float> x = Noise(kFrame, 6), window(kFrame), work(kFrame), re(half), im(half), power(half),
                       maxPower(half, 0.0f);
    FFTProcessor::InitializeWindow(window.data(), int(kFrame));
    DSPSplitComplex out{re.data(), im.data()};
    Compare(state, FFTProcessor::kFFTLog2Size, x,
            [&]
            {
                float scale = 0.5f;
                vDSP_vmul(x.data(), 1, window.data(), 1, work.data(), 1, kFrame);
                vDSP_ctoz(reinterpret_cast<DSPComplex const*>(work.data()), 2, &out, 1, half);
                vDSP_fft_zrip(setup, &out, 1, FFTProcessor::kFFTLog2Size, kFFTDirection_Forward);
                vDSP_vsmul(re.data(), 1, &scale, re.data(), 1, half);
                vDSP_vsmul(im.data(), 1, &scale, im.data(), 1, half);
                im[0] = 0.0f;
                vDSP_zvmags(&out, 1, power.data(), 1, half);
                vDSP_vmax(maxPower.data(), 1, power.data(), 1, maxPower.data(), 1, half);
                benchmark::DoNotOptimize(maxPower[1]);
            });
    vDSP_destroy_fftsetup(setup);
}
BENCHMARK(BM_AnalysisStepSplitChain)->MinTime(0.5);

void BM_GetSpectralAnalysis(benchmark::State& state)
{
    unsigned long thinning = (unsigned long)state.range(0);
    auto processor = std::make_unique<FFTProcessor>([] { return 0.0; });
    processor->ClearInputBuffer();
    processor->ClearOutputBuffer();
    std::vector<float> left = Noise(kFrame, 3), right = Noise(kFrame, 4);
    float* channels[2] = {left.data(), right.data()};
    processor->SaveSamplesAndAnalyze(channels, {true, true}, 2, 0, kFrame);
    processor->ConvertMaximumToPower();
    processor->ApplySlowDecay();
    unsigned long points =
        FFTProcessor::GetDisplaySizeFromThinningFactor(FFTProcessor::kSpectrumSize, thinning);
    std::vector<float> frequencies(points), out(points);
    std::vector<unsigned long> map(FFTProcessor::kSpectrumSize);
    FFTProcessor::SetupTransformToDisplayMapping(FFTProcessor::kSpectrumSize, thinning, 48000.0f, frequencies,
                                                 points, map, FFTProcessor::kSpectrumSize);
    float peak = 0;
    for (auto _ : state)
    {
        processor->GetSpectralAnalysis(out, points, peak, thinning, map, FFTProcessor::kSpectrumSize, 24.0f);
        benchmark::DoNotOptimize(peak);
        benchmark::ClobberMemory();
    }
    state.counters["points"] = double(points);
}
BENCHMARK(BM_GetSpectralAnalysis)->Arg(0)->Arg(6);

} // namespace
