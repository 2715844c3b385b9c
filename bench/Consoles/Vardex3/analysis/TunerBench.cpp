// The tuner kernel's Process for one block of 64 stereo frames at 192 kHz, the analysis hub's
// block, against the baseline "x_biquad10" (our time / the baseline's; lower is faster): a plain
// cascade of ten double-precision second-order sections in transposed direct form II over the
// same 64 samples (the channel sum, as doubles). Batches of 256 blocks of ours and of the baseline
// alternate so that both see the same load; the best batch of each counts. "ours_ns" and
// "biquad10_ns" are the best times per block; "allocations" counts what the timed Process calls
// allocated (none are expected).
//
// Two signals: a 440 Hz tone (the gate open, the whole chain running) and silence (the gate
// closed: only the gate's high-pass runs).
#include <benchmark/benchmark.h>

#include "AllocationCount.h"
#include "analysis/TunerKernel.h"
#include "dsp/EQCalculator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{

constexpr double kRate = 192000;
constexpr unsigned long kBlock = 64;
constexpr int kBlocksPerBatch = 256;
constexpr size_t kSignalFrames = kBlock * kBlocksPerBatch;

// Ten Butterworth sections spread over the audio band, as a plain array-of-structs cascade.
class Cascade
{
public:
    Cascade()
    {
        for (int k = 0; k < 10; ++k)
        {
            const double hz = 20.0 * std::pow(2.0, k);
            EQCalculator<double>::ButterSOS(fSections[size_t(k)], 2 * std::numbers::pi * hz / kRate,
                                            k % 2 == 0, 2, 0);
        }
    }
    void Run(float const* left, float const* right, double* work)
    {
        for (unsigned long i = 0; i < kBlock; ++i)
            work[i] = double(left[i]) + double(right[i]);
        for (size_t k = 0; k < fSections.size(); ++k)
        {
            DirectFormSOSFilter<double> const& s = fSections[k];
            double s1 = fState[k][0], s2 = fState[k][1];
            for (unsigned long i = 0; i < kBlock; ++i)
            {
                const double x = work[i];
                const double y = s.b0 * x + s1;
                s1 = s.b1 * x - s.a1 * y + s2;
                s2 = s.b2 * x - s.a2 * y;
                work[i] = y;
            }
            fState[k] = {s1, s2};
        }
    }

private:
    std::array<DirectFormSOSFilter<double>, 10> fSections;
    std::array<std::array<double, 2>, 10> fState = {};
};

template <class Pass> double BatchSeconds(Pass pass)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocksPerBatch; ++b)
        pass(size_t(b) * kBlock);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return d.count();
}

void BM_TunerProcess64(benchmark::State& state)
{
    const double amplitude = state.range(0) == 0 ? 0.0 : 0.2;
    std::vector<float> left(kSignalFrames), right(kSignalFrames);
    for (size_t i = 0; i < kSignalFrames; ++i)
    {
        left[i] = float(amplitude * std::sin(2 * std::numbers::pi * 440 * double(i) / kRate));
        right[i] = 0.5f * left[i];
    }
    StereoKernel kernel(float(kRate), 1024);
    TunerKernel::Array<bool, 2> flags = {false, false};
    float* channels[2] = {left.data(), right.data()};
    Cascade cascade;
    std::vector<double> work(kBlock);
    const auto ours = [&](size_t at) { kernel.Process(channels, kBlock, at, flags); };
    const auto baseline = [&](size_t at)
    {
        cascade.Run(left.data() + at, right.data() + at, work.data());
        benchmark::DoNotOptimize(work.data());
    };
    // Warm-up: a second of signal, so that the tone's gate is open and the estimator locked.
    for (int i = 0; i < 12; ++i)
        BatchSeconds(ours);
    double bestOurs = 1e9, bestBaseline = 1e9;
    long allocations = 0;
    for (auto _ : state)
    {
        benchsupport::StartCounting();
        bestOurs = std::min(bestOurs, BatchSeconds(ours));
        allocations += benchsupport::StopCounting();
        bestBaseline = std::min(bestBaseline, BatchSeconds(baseline));
    }
    state.counters["x_biquad10"] = bestOurs / bestBaseline;
    state.counters["ours_ns"] = bestOurs / kBlocksPerBatch * 1e9;
    state.counters["biquad10_ns"] = bestBaseline / kBlocksPerBatch * 1e9;
    state.counters["allocations"] = double(allocations);
    state.counters["locked"] = amplitude > 0 ? double(kernel.PulseTrainDetected()) : 0.0;
}
BENCHMARK(BM_TunerProcess64)->ArgName("tone")->Arg(1)->Arg(0)->MinTime(0.5);

} // namespace
