// What compressing one DV25 525-line frame from '2vuy' with the fast quantiser search costs. The
// baseline, timed in the same run: our own forward 8x8 DCT over the frame's 8100 blocks of the same
// picture, on one thread - the transform every DV encoder runs. (No other DV encoder is installed or
// run for comparison.) "frame_us" is the median compression, "fdct_us" the baseline's median,
// "x_fdct" = frame / fdct.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "CodecLib/ChannelCompressor.h"
#include "CodecLib/ForwardDCT.h"
#include "DVTestEncoder.h"

namespace
{
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> Picture2vuy()
{
    const TestPicture p = MakeTestPicture(720, 480, true);
    std::vector<uint8_t> out(size_t(720) * 2 * 480);
    for (size_t i = 0; i < p.y.size(); i += 2)
    {
        out[2 * i] = p.cb[i];
        out[2 * i + 1] = p.y[i];
        out[2 * i + 2] = p.cr[i];
        out[2 * i + 3] = p.y[i + 1];
    }
    return out;
}

void BM_CompressDV25Frame(benchmark::State& state)
{
    const std::vector<uint8_t> source = Picture2vuy();
    std::vector<uint8_t> frame(120000);
    ChannelCompressor compressor(k2vuy, kDV25_525);
    std::vector<double> compress;
    for (auto _ : state)
    {
        const double t0 = Seconds();
        compressor.Compress(kCompressFast, source.data(), 720 * 2, frame.data(), int(frame.size()));
        compress.push_back(Seconds() - t0);
        benchmark::DoNotOptimize(frame.data());
    }

    // The baseline: the luma and chroma blocks of the same picture through the forward 8x8 DCT.
    constexpr size_t kBlocks = 8100;
    std::vector<short> samples(kBlocks * 64);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = short(source[(i * 2 + 1) % source.size()] - 128);
    std::vector<short> blocks(samples.size());
    std::vector<double> fdct;
    for (size_t n = 0; n < std::max<size_t>(compress.size(), 5); ++n)
    {
        std::memcpy(blocks.data(), samples.data(), samples.size() * sizeof(short));
        const double t0 = Seconds();
        for (size_t b = 0; b < kBlocks; ++b)
            DVForwardDCT88(&blocks[b * 64]);
        fdct.push_back(Seconds() - t0);
        benchmark::DoNotOptimize(blocks.data());
    }
    const double f = Median(compress), d = Median(fdct);
    state.counters["frame_us"] = f * 1e6;
    state.counters["fdct_us"] = d * 1e6;
    state.counters["x_fdct"] = d > 0 ? f / d : 0;
}
BENCHMARK(BM_CompressDV25Frame)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace
