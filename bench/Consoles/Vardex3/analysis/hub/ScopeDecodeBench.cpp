// The analysis hub's decode of the scope records of one 0.05 s tick of a 96 kHz stream (75 records
// of 64 frames): every record's 24-bit big-endian left and right samples into two 64-float
// buffers, as the hub decodes them before each call into the FFT processor. The "memcpy_ratio"
// counter is the decode time of the tick over one memcpy of the same 75 records' bytes.
#include "MemcpyBaseline.h"

#include "hub/ScopePacketDecode.h"

#include "HalPlugIn/FireWireDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
constexpr int kRecords = 75;

void BM_ScopeDecodeOneTick96kHz(benchmark::State& state)
{
    std::vector<ScopePacket> records(kRecords);
    for (int r = 0; r < kRecords; ++r)
    {
        records[size_t(r)].fCount = 192;
        for (int b = 0; b < 192; ++b)
        {
            records[size_t(r)].fLeft[b] = uint8_t(r * 7 + b);
            records[size_t(r)].fRight[b] = uint8_t(r * 11 - b);
        }
    }
    float left[64], right[64];
    double seconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        uint32_t frames = 0;
        for (ScopePacket const& record : records)
        {
            frames += ScopeRecord::Decode(record, left, right);
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(right);
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        seconds += d.count();
        benchmark::DoNotOptimize(frames);
    }
    const double perTick = seconds / double(state.iterations());
    state.counters["frames"] = double(kRecords * 64);
    state.counters["memcpy_ratio"] = perTick / benchsupport::MemcpySeconds(kRecords * sizeof(ScopePacket));
}
BENCHMARK(BM_ScopeDecodeOneTick96kHz);
} // namespace
