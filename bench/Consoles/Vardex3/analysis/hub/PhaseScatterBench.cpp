// The phase view's scatter with glow: 8192 bins mapped to pixels and plotted as dots with their
// four neighbours at distance 1 and four at distance 2, coloured by level through the colour map,
// into a 400 x 400 bitmap. The "x_plain_nine_pixels" counter is that time over a plain loop that
// maps the same points linearly and writes nine pixels per point in one colour.
#include "hub/KQEQAnalysisController.h"
#include "hub/PhaseView.h"

#include "analysis/Bmp.h"
#include "graph/GraphData.h"
#include "graph/GraphPane.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

namespace
{
constexpr float kSide = 400;
constexpr unsigned long kBins = PhaseView::kBins;

// Phases spread over the circle, levels over the visible range.
void FillBins(GraphData& data)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> phase(-float(std::numbers::pi), float(std::numbers::pi));
    std::uniform_real_distribution<float> level(-80.0f, 0.0f);
    for (unsigned long i = 0; i < kBins; ++i)
    {
        data.GetX()[i] = phase(random);
        data.GetZ()[i] = level(random);
    }
}

// The plain plot: the same phases and rows, a dot and its eight glow pixels in one colour.
double PlainNinePixelsSeconds(GraphData& data, Bmp& bitmap, int rounds)
{
    float const* x = data.GetX();
    float const* y = data.GetY();
    const float scale = kSide / float(4 * std::numbers::pi);
    static constexpr int kOffsets[9][2] = {{0, 0}, {1, 0}, {0, 1},  {-1, 0}, {0, -1},
                                           {2, 0}, {0, 2}, {-2, 0}, {0, -2}};
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
    {
        bitmap.Clear();
        for (unsigned long i = 0; i < kBins; ++i)
        {
            const long px = long((x[i] + float(2 * std::numbers::pi)) * scale), py = long(y[i]);
            for (auto const& o : kOffsets)
            {
                const long qx = px + o[0], qy = py + o[1];
                if (qx >= 0 && qy >= 0 && qx < long(kSide) && qy < long(kSide))
                    bitmap.SetPixel(static_cast<unsigned long>(qx), static_cast<unsigned long>(qy), 255, 255,
                                    255, 255);
            }
        }
        benchmark::DoNotOptimize(bitmap);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return d.count() / double(rounds);
}

void BM_PhaseScatterWithGlow(benchmark::State& state)
{
    KQEQAnalysisController hub(nullptr, [] { return 0.0; });
    PhaseView view(nullptr, nullptr, &hub);
    view.Resize(Zorbine::Size{kSide, kSide});
    view.SetYMin(10);
    view.SetYMax(22050);
    view.SetColor(PhaseView::kColor);
    view.SetViewMode(PhaseView::kScatter);
    GraphData& data = *view.GetPhaseData();
    FillBins(data);
    view.EndOfCallBack(*hub.GetFFTProcessor(), 0, 0, 0); // settles the frequency map

    double seconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        view.GetPane()->UpdatePlot(&data);
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        seconds += d.count();
    }
    Bmp plain(static_cast<unsigned long>(kSide), static_cast<unsigned long>(kSide), Bmp::kBmpIntensityAlpha);
    state.counters["points"] = double(kBins);
    state.counters["x_plain_nine_pixels"] =
        seconds / double(state.iterations()) / PlainNinePixelsSeconds(data, plain, 200);
}
BENCHMARK(BM_PhaseScatterWithGlow)->Unit(benchmark::kMicrosecond);
} // namespace
