// What decoding one DV25 525-line frame to '2vuy' costs, with 1 to 6 participants (the benchmark's
// argument sets the processor count the decoder sees). A DV25 frame is one DIF channel, so it is
// decoded by the caller alone at every count; the DVCPro50 frame beside it has two channels and shows
// the split. The baseline, timed in the same run: a plain 8x8 inverse DCT over as many blocks as the
// frame has (8100 or 16200), on one thread - the core of any DV decoder.
// "frame_us" is the median decode, "idct_us" the baseline's median, "x_idct" = frame / idct.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/DVSegment.h"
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

template <DVCProFormat format> const std::vector<uint8_t>& Frame()
{
    static const std::vector<uint8_t> frame = EncodeDVFrame(format, MakeTestPicture(720, 480, true), {});
    return frame;
}

template <DVCProFormat format> void DecodeFrame(benchmark::State& state)
{
    const int saved = ChannelProcessor::fgNumberOfCPUs;
    ChannelProcessor::fgNumberOfCPUs = int(state.range(0));
    const auto& frame = Frame<format>();
    const size_t blockCount = size_t(8100) * kDVFormats[format].channels;
    std::vector<unsigned char> out(720 * 2 * 480);
    ChannelDecompressor decoder(format, k2vuy);
    std::vector<double> decode;
    for (auto _ : state)
    {
        const double t0 = Seconds();
        decoder.Decompress(frame.data(), frame.size(), out.data(), 720 * 2, ChannelDecompressor::kFullFrame);
        decode.push_back(Seconds() - t0);
        benchmark::DoNotOptimize(out.data());
    }
    ChannelProcessor::fgNumberOfCPUs = saved;

    // The baseline: as many inverse DCTs as the frame has blocks.
    std::vector<short> blocks(blockCount * 64);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = short(i % 64 < 10 ? (int(i) * 37) % 200 - 100 : 0);
    std::vector<double> idct;
    for (size_t n = 0; n < std::max<size_t>(decode.size(), 5); ++n)
    {
        const double t0 = Seconds();
        for (size_t b = 0; b < blockCount; ++b)
            DVInverseDCT88(&blocks[b * 64]);
        idct.push_back(Seconds() - t0);
        benchmark::DoNotOptimize(blocks.data());
    }
    const double f = Median(decode), i = Median(idct);
    state.counters["frame_us"] = f * 1e6;
    state.counters["idct_us"] = i * 1e6;
    state.counters["x_idct"] = i > 0 ? f / i : 0;
}

void BM_DecodeDV25Frame(benchmark::State& state)
{
    DecodeFrame<kDV25_525>(state);
}
void BM_DecodeDVCPro50Frame(benchmark::State& state)
{
    DecodeFrame<kDVCPro50_525>(state);
}
BENCHMARK(BM_DecodeDV25Frame)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DecodeDVCPro50Frame)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace
