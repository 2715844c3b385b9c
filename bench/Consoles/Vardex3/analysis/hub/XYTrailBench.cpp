// The X-Y scope view's work at one analysis batch: the newest 88201 sample pairs copied from the
// FFT processor's rings into the trail, and the 30000-point persistence trail replotted as dots
// into its bitmap (warp weights, pixel mapping, a colour per point). The "x_plain_plot" counter is
// that time over a plain loop that maps the same 30000 points to pixels and sets them in a Bmp of
// the same size in one colour; "allocations" counts what one batch allocates.
#include "AllocationCount.h"

#include "hub/KQEQAnalysisController.h"
#include "hub/ScopeViewXY.h"

#include "analysis/Bmp.h"
#include "graph/GraphData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr unsigned long kBatch = 1024;
constexpr unsigned long kTail = 30000;
constexpr float kSide = 400;

void Feed(FFTProcessor& processor, long n)
{
    std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
    {
        left[size_t(i)] = float(0.5 * std::sin(2 * M_PI * double(i) / 97.3));
        right[size_t(i)] = float(0.5 * std::cos(2 * M_PI * double(i) / 97.3));
    }
    float* channels[2] = {left.data(), right.data()};
    std::array<bool, 2> both{true, true};
    for (long done = 0; done < n; done += 1024)
        processor.SaveSamplesAndAnalyze(channels, both, 2, done, std::min(1024L, n - done));
}

// One plain plot of the newest kTail trail points into a bitmap: linear maps, one colour.
double PlainPlotSeconds(GraphData& trail, Bmp& bitmap, int rounds)
{
    const unsigned long n = trail.GetCount(), start = n - kTail;
    float const* x = trail.GetX();
    float const* y = trail.GetY();
    const float scale = kSide / 2.2f;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
    {
        bitmap.Clear();
        for (unsigned long i = start; i < n; ++i)
        {
            const long px = long((x[i] + 1.1f) * scale), py = long((1.1f - y[i]) * scale);
            if (px >= 0 && py >= 0 && px < long(kSide) && py < long(kSide))
                bitmap.SetPixel(static_cast<unsigned long>(px), static_cast<unsigned long>(py), 255, 255, 255,
                                255);
        }
        benchmark::DoNotOptimize(bitmap);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return d.count() / double(rounds);
}

void BM_XYCopyAndReplotTrail(benchmark::State& state)
{
    KQEQAnalysisController hub(nullptr, [] { return 0.0; });
    FFTProcessor& processor = *hub.GetFFTProcessor();
    Feed(processor, 100000);
    ScopeViewXY view(nullptr, nullptr, &hub);
    view.Resize(Zorbine::Size{kSide, kSide});
    view.SetTailLength(kTail);
    view.SetColor(ScopeViewXY::kColor);
    view.SetViewMode(ScopeViewXY::kScatter);
    view.EndOfCallBack(processor, kBatch, 1, 0); // settles the change flags

    double seconds = 0;
    long allocations = 0;
    for (auto _ : state)
    {
        benchsupport::StartCounting();
        const auto t0 = std::chrono::steady_clock::now();
        view.EndOfCallBack(processor, kBatch, 1, 0);
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        allocations += benchsupport::StopCounting();
        seconds += d.count();
    }
    Bmp plain(static_cast<unsigned long>(kSide), static_cast<unsigned long>(kSide), Bmp::kBmpIntensityAlpha);
    const double perBatch = seconds / double(state.iterations());
    state.counters["points"] = double(kTail);
    state.counters["x_plain_plot"] = perBatch / PlainPlotSeconds(*view.GetTrace(), plain, 200);
    state.counters["allocations"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_XYCopyAndReplotTrail)->Unit(benchmark::kMicrosecond);
} // namespace
