// The card's sample conversion on one buffer of 4096 frames of 16 channels: 24-bit big-endian to
// float (input) and float to 24-bit big-endian with clamping (output).
//
// The baseline ("x_memcpy", our time / the baseline's; lower is faster): memcpy of the float side
// of the same buffer (256 KB), timed the same way in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "PCIVideoAudioSamples.h"

namespace
{
constexpr UInt32 kFrames = PCIVideoAudio::kFramesPerBuffer;
constexpr UInt32 kChannels = 16;
constexpr int kRounds = 50;

void BM_Convert24(benchmark::State& state)
{
    const bool toFloat = state.range(0) == 0;
    const size_t samples = size_t(kFrames) * kChannels;
    std::vector<UInt8> packed(3 * samples);
    std::vector<float> floats(samples), copy(samples);
    for (size_t i = 0; i < samples; i++)
        floats[i] = 0.9f * std::sin(float(i) * 0.001f);
    PCIVideoAudio::ConvertFramesFromFloat(floats.data(), kChannels, kFrames, packed.data());
    double ours = 0, base = 0;
    for (auto _ : state)
    {
        ours = base = 0;
        for (int round = 0; round < kRounds; round++)
        {
            auto t0 = std::chrono::steady_clock::now();
            if (toFloat)
                PCIVideoAudio::ConvertFramesToFloat(packed.data(), kChannels, kFrames, floats.data());
            else
                PCIVideoAudio::ConvertFramesFromFloat(floats.data(), kChannels, kFrames, packed.data());
            benchmark::ClobberMemory();
            auto t1 = std::chrono::steady_clock::now();
            ours += std::chrono::duration<double>(t1 - t0).count();
            t0 = std::chrono::steady_clock::now();
            memcpy(copy.data(), floats.data(), samples * sizeof(float));
            benchmark::ClobberMemory();
            t1 = std::chrono::steady_clock::now();
            base += std::chrono::duration<double>(t1 - t0).count();
        }
        state.SetIterationTime(ours);
    }
    state.counters["x_memcpy"] = base > 0 ? ours / base : 0;
    state.counters["us_per_buffer"] = ours / kRounds * 1e6;
    state.SetLabel(toFloat ? "24-bit big-endian to float" : "float to 24-bit big-endian");
}
BENCHMARK(BM_Convert24)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
} // namespace
