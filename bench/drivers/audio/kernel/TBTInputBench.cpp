// One engine buffer (3072 frames) de-interleaved from the Thunderbolt DMA input ring: frames of 32
// quadlets (counter stamp, status word, then two status channels and 22 audio channels of 3 bytes)
// into the client's float buffers of three streams (8, 8 and 6 channels).
//
// The baseline ("vs_memcpy"): memcpy of the client's float bytes (3072 x 22 x 4) between two
// buffers, the best of batches of 200 copies before and after the timed passes; the passes count by
// their best single pass after a warm-up. 1.0 would be as fast as copying the floats.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "MemcpyBaseline.h"
#include "engine/CopyArgs.h"
#include "engine/SampleConversion.h"
#include "engine/TBTBuffers.h"
#include "engine/TBTTimeConverter.h"

namespace
{
using benchsupport::MemcpySeconds;

constexpr UInt32 kFrames = 3072;
constexpr UInt32 kFramesPerPacket = 8;
constexpr UInt32 kChannels = 22;
constexpr UInt32 kStatusChannels = 2;
const UInt32 kStreams[] = {8, 8, 6};

void BM_TBTDeinterleave(benchmark::State& state)
{
    ThunderboltTimeConverter converter;
    converter.Init();
    ThunderboltInputBuffer ring;
    if (ring.Init(kFramesPerPacket, 32, kFrames / kFramesPerPacket, &converter) != kIOReturnSuccess)
    {
        state.SkipWithError("ring not made");
        return;
    }
    // Frames as the interface writes them.
    for (UInt32 f = 0; f < kFrames; ++f)
    {
        ring.FrameQuadlet(f, 0) = f * 2604;
        ring.FrameQuadlet(f, 1) = 3;
        auto* data = reinterpret_cast<UInt8*>(&ring.FrameQuadlet(f, 2));
        for (UInt32 b = 0; b < 120; ++b)
            data[b] = UInt8((f * 131 + b * 7) & 0xFF);
    }
    std::vector<std::vector<float>> client;
    std::vector<CopyArgs> args;
    UInt32 first = kStatusChannels;
    for (UInt32 n : kStreams)
    {
        client.emplace_back(size_t(kFrames) * n);
        CopyArgs a;
        std::memset(&a, 0, sizeof a);
        a.fFrameCount = kFrames;
        a.fFirstChannel = first;
        a.fChannelCount = n;
        args.push_back(a);
        first += n;
    }
    const size_t floatBytes = size_t(kFrames) * kChannels * sizeof(float);
    const double before = MemcpySeconds(floatBytes);
    double best = 1e9;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t s = 0; s < args.size(); ++s)
        {
            CopyArgs a = args[s];
            a.fBuffer = client[s].data();
            ConvertInputSamples(ring, a);
        }
        benchmark::ClobberMemory();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    const double reference = std::min(before, MemcpySeconds(floatBytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(floatBytes));
    state.counters["vs_memcpy"] = reference / best;
    state.counters["channels"] = kChannels;
}
} // namespace

BENCHMARK(BM_TBTDeinterleave)->MinWarmUpTime(0.05);
