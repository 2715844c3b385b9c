// PCI frames copied to and from client buffers, each against one memcpy of the bytes the client gets
// or gives, timed the same way in the same run. Counter "x_memcpy": our time / the memcpy's (lower is
// faster). Half the width of a 1080-line frame at the same height fits no scaler, so the narrow copy
// is the nearest ratio, 2:3 (1920 to 1280 pixels); the half-width frame is the 960 x 540 client frame
// that a 1080-line frame takes in (2x in both directions).
#include "MemcpyBaseline.h"

#include "lib/ImageScaler.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoFrame.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace
{
constexpr int kRow2vuy1080p = 12;
constexpr int kRowV210_1080p = 15;

struct Rig
{
    explicit Rig(int row)
        : format(new PCIVideoFormat(row)), slot(format.GetMaxBytesPerFrame(0), 0x40),
          frame(format, slot.data(), 0, nullptr)
    {
        for (size_t i = 0; i < slot.size(); ++i)
            slot[i] = static_cast<unsigned char>(i * 7);
    }
    VideoFormat format;
    std::vector<unsigned char> slot;
    PCIVideoFrame frame;
};

// The memcpy baseline of one size, measured once per run (the benchmark function runs several times).
double MemcpySecondsOnce(size_t bytes)
{
    static std::map<size_t, double> measured;
    auto it = measured.find(bytes);
    if (it == measured.end())
        it = measured.emplace(bytes, benchsupport::MemcpySeconds(bytes)).first;
    return it->second;
}

// Times `copy` per iteration and reports it against a memcpy of `bytes`.
void Run(benchmark::State& state, size_t bytes, const std::function<void()>& copy)
{
    double seconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        copy();
        benchmark::ClobberMemory();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        seconds += d.count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["x_memcpy"] = seconds / double(state.iterations()) / MemcpySecondsOnce(bytes);
}

void BM_WriteToBuffer_v210_1080(benchmark::State& state)
{
    Rig rig(kRowV210_1080p);
    std::vector<unsigned char> client(rig.format.BytesPerFrame());
    Run(state, client.size(),
        [&]
        {
            rig.frame.WriteToBuffer(client.data(), client.size(), 0, false, 0);
            benchmark::DoNotOptimize(client.data());
        });
}
BENCHMARK(BM_WriteToBuffer_v210_1080)->Unit(benchmark::kMicrosecond);

constexpr int kNarrow = 1280;

void BM_WriteToBuffer_2vuy_1080_to_1280(benchmark::State& state)
{
    Rig rig(kRow2vuy1080p);
    std::vector<unsigned char> client(size_t(kNarrow) * 2 * 1080);
    Run(state, client.size(),
        [&]
        {
            rig.frame.WriteToBuffer(client.data(), client.size(), kNarrow, false, 0);
            benchmark::DoNotOptimize(client.data());
        });
    state.SetLabel(IsSupplementalSSE3Available() ? "ssse3" : "scalar");
}
BENCHMARK(BM_WriteToBuffer_2vuy_1080_to_1280)->Unit(benchmark::kMicrosecond);

// The same copy through each routine: what WriteToBuffer runs for a progressive frame.
template <class Scaler> void BM_Scale_2vuy_1080_to_1280(benchmark::State& state)
{
    Rig rig(kRow2vuy1080p);
    const Scaler scaler;
    std::vector<unsigned char> client(size_t(kNarrow) * 2 * 1080);
    Run(state, client.size(),
        [&]
        {
            scaler.ScaleFrame(client.data(), rig.frame.fPictureData, kNarrow * 2, 3840, 1080);
            benchmark::DoNotOptimize(client.data());
        });
}
BENCHMARK(BM_Scale_2vuy_1080_to_1280<ScalarScaler3to2>)
    ->Name("BM_Scale_2vuy_1080_to_1280/scalar")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scale_2vuy_1080_to_1280<SSSE3Scaler3to2>)
    ->Name("BM_Scale_2vuy_1080_to_1280/ssse3")
    ->Unit(benchmark::kMicrosecond);

template <class Scaler> void BM_Scale_2vuy_960x540_into_1080(benchmark::State& state)
{
    Rig rig(kRow2vuy1080p);
    const Scaler scaler;
    std::vector<unsigned char> client(960 * 2 * 540, 0x80);
    Run(state, client.size(),
        [&]
        {
            scaler.ScaleFrame(rig.frame.fPictureData, client.data(), 3840, 960 * 2, 540);
            benchmark::DoNotOptimize(rig.slot.data());
        });
}
BENCHMARK(BM_Scale_2vuy_960x540_into_1080<ScalarScaler1x1to2x2>)
    ->Name("BM_ReadFromBuffer_2vuy_960x540/scalar")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scale_2vuy_960x540_into_1080<SSSE3Scaler1x1to2x2>)
    ->Name("BM_ReadFromBuffer_2vuy_960x540/ssse3")
    ->Unit(benchmark::kMicrosecond);
} // namespace
