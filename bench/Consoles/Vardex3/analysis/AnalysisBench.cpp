// One analysis delivery of the FFT processor: 1024 new stereo samples stored, one 16384-point
// transform of each channel, the peak hold turned into dB and the slow decay applied.
//
// The baseline ("vs_fftw_r2c"): a bare single-precision FFTW real-to-complex transform of the
// same two 16384-sample frames (the planner flags the stand-in uses), timed in batches of 50 pairs
// before and after the timed passes, the best batch counting. The deliveries count by their best
// single pass after a warm-up; 1.0 would be as fast as the two bare transforms.
//
// The spectral reduction: GetSpectralAnalysis of the 8192 decayed bins, without thinning and
// thinned by 6 (512 points).
#include <benchmark/benchmark.h>

#include "analysis/FFTProcessor.h"

#include <fftw3.h>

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
    state.counters["vs_fftw_r2c"] = best / reference;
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
