// What compressing one DV25 525-line frame from '2vuy' with the fast quantiser search costs. The
// baseline, timed in the same run: our own forward 8x8 DCT over the frame's 8100 blocks of the same
// picture, on one thread - the transform every DV encoder runs. (No other DV encoder is installed or
// run for comparison.) A 1080i DVCPro HD frame is measured the same way. "frame_us" is the median
// compression, "fdct_us" the baseline's median, "x_fdct" = frame / fdct.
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

// Compresses `source` (rows of `rowBytes`) into `format` frames for the benchmark's iterations,
// then runs the forward 8x8 DCT over `blocks` blocks of the same picture as the baseline: frame and
// DCT times and their ratio as counters.
void CompressAgainstForwardDCT(benchmark::State& state, const std::vector<uint8_t>& source, int rowBytes,
                               DVCProFormat format, size_t frameBytes, size_t blocks)
{
    std::vector<uint8_t> frame(frameBytes);
    ChannelCompressor compressor(k2vuy, format);
    std::vector<double> compress;
    for (auto _ : state)
    {
        const double t0 = Seconds();
        compressor.Compress(kCompressFast, source.data(), rowBytes, frame.data(), int(frame.size()));
        compress.push_back(Seconds() - t0);
        benchmark::DoNotOptimize(frame.data());
    }
    std::vector<short> samples(blocks * 64);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = short(source[(i * 2 + 1) % source.size()] - 128);
    std::vector<short> work(samples.size());
    std::vector<double> fdct;
    for (size_t n = 0; n < std::max<size_t>(compress.size(), 5); ++n)
    {
        std::memcpy(work.data(), samples.data(), samples.size() * sizeof(short));
        const double t0 = Seconds();
        for (size_t b = 0; b < blocks; ++b)
            DVForwardDCT88(&work[b * 64]);
        fdct.push_back(Seconds() - t0);
        benchmark::DoNotOptimize(work.data());
    }
    const double f = Median(compress), d = Median(fdct);
    state.counters["frame_us"] = f * 1e6;
    state.counters["fdct_us"] = d * 1e6;
    state.counters["x_fdct"] = d > 0 ? f / d : 0;
}

// One DV25 frame (8,100 luma and chroma blocks) against the forward DCT over as many blocks.
void BM_CompressDV25Frame(benchmark::State& state)
{
    CompressAgainstForwardDCT(state, Picture2vuy(), 720 * 2, kDV25_525, 120000, 8100);
}

// One 1080i 60 Hz DVCPro HD frame (1280 x 1080, 43,200 blocks) from '2vuy', fast search, against
// the forward DCT over as many blocks.
void BM_CompressDVCProHD1080iFrame(benchmark::State& state)
{
    const TestPicture p = MakeTestPicture(1280, 1080, true);
    std::vector<uint8_t> source(size_t(1280) * 2 * 1080);
    for (size_t i = 0; i < p.y.size(); i += 2)
    {
        source[2 * i] = p.cb[i];
        source[2 * i + 1] = p.y[i];
        source[2 * i + 2] = p.cr[i];
        source[2 * i + 3] = p.y[i + 1];
    }
    CompressAgainstForwardDCT(state, source, 1280 * 2, kDVCPro1080i60,
                              size_t(DVCompressedFrameBytes(kDVCPro1080i60)), 43200);
}
BENCHMARK(BM_CompressDVCProHD1080iFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CompressDV25Frame)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace
