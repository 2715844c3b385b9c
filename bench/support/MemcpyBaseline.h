// The memcpy baseline of the benchmarks: seconds for one memcpy of the given size, the best of 20
// batches of 200 copies between two buffers.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace benchsupport
{
inline double MemcpySeconds(size_t bytes)
{
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    double best = 1e9;
    for (int batch = 0; batch < 20; ++batch)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i)
        {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count() / 200);
    }
    return best;
}
} // namespace benchsupport
