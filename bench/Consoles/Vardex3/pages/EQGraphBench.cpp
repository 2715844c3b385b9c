// The EQ graph's spectrogram: one new row painted into a 575 x 225 bitmap (the intensities of
// 8192 bins folded onto the columns of a logarithmic axis, blended across skipped columns and
// coloured), against the scroll that precedes it, the memmove of the bitmap one row down, in the
// same run; "x_shift": row time / shift time.
#include "pages/KQEQGraphView.h"

#include "analysis/Bmp.h"

#include <CoreFoundation/CFBundle.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr float kWidth = 575;
constexpr float kHeight = 225;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_SpectrogramRowAgainstShift(benchmark::State& state)
{
    // The graph's handles draw skin pictures: the ones the build drew.
    CFStringRef path = CFStringCreateWithCString(nullptr, VARDEX_SKIN_DIR, kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(path);
    CFRelease(path);
    auto graph = std::make_unique<KQEQGraphView>(nullptr, nullptr, nullptr, nullptr, 4);
    graph->Resize(Zorbine::Size{kWidth, kHeight});
    // A falling spectrum with a few peaks: every intensity from the floor to full scale occurs.
    std::vector<float> spectrum(KQEQGraphView::kTransformSize);
    for (size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] =
            -20.0f - 60.0f * float(i) / float(spectrum.size()) + 15.0f * float(std::sin(double(i) * 0.05));
    Bmp* bitmap = graph->GetBitmap();
    double row = 0, shift = 0;
    for (auto _ : state)
    {
        auto a = std::chrono::steady_clock::now();
        bitmap->ShiftDown(1);
        auto b = std::chrono::steady_clock::now();
        graph->DrawOneLineIntoBMP(spectrum.data(), 0, static_cast<unsigned long>(kWidth));
        auto c = std::chrono::steady_clock::now();
        shift += Seconds(b - a);
        row += Seconds(c - b);
        benchmark::DoNotOptimize(bitmap->GetPixels());
    }
    state.counters["row_us"] = row * 1e6 / double(state.iterations());
    state.counters["shift_us"] = shift * 1e6 / double(state.iterations());
    state.counters["x_shift"] = shift > 0 ? row / shift : 0;
}
BENCHMARK(BM_SpectrogramRowAgainstShift)->Unit(benchmark::kMicrosecond);

} // namespace
