// The preview's renderer converting one field of a 1080-line 'v210' frame into its BGRA picture (540
// lines of 1920 pixels, as a preview draws it line-doubled), against a memcpy of those BGRA bytes,
// timed the same way in the same run. Counter "x_memcpy": our time / the memcpy's (lower is faster).
#include "MemcpyBaseline.h"

#include "PCIConsole/PCIPreviewPage.h"
#include "pci/PCIVideoFormat.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{
constexpr unsigned long kFlags1080i = 0x110;
constexpr size_t kFieldBGRABytes = size_t(1920) * 540 * 4;

double MemcpyBaseline()
{
    static const double seconds = benchsupport::MemcpySeconds(kFieldBGRABytes);
    return seconds;
}

void BM_PreviewField_v210_1080(benchmark::State& state)
{
    const VideoFormat format(new PCIVideoFormat(PCIVideoFormat::kFourCCv210, kFlags1080i));
    std::vector<unsigned char> frame(format.BytesPerFrame());
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<unsigned char>(i * 7);
    Zorbine::Renderer renderer;
    renderer.SetCompressionFormat(format);
    renderer.SetMode(Zorbine::Renderer::kOneField);
    const Zorbine::Rect destination{0, 0, 700, 394};
    const Zorbine::Rect source{0, 0, 1920, 1080};
    double seconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(renderer.Convert(destination, source, frame.data()));
        benchmark::ClobberMemory();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        seconds += d.count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFieldBGRABytes));
    state.counters["x_memcpy"] = seconds / double(state.iterations()) / MemcpyBaseline();
}
BENCHMARK(BM_PreviewField_v210_1080)->Unit(benchmark::kMicrosecond);

// The baseline itself, for the report.
void BM_Memcpy_FieldBGRA(benchmark::State& state)
{
    std::vector<unsigned char> from(kFieldBGRABytes, 1), to(kFieldBGRABytes);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFieldBGRABytes));
}
BENCHMARK(BM_Memcpy_FieldBGRA)->Unit(benchmark::kMicrosecond);
} // namespace
