// The time-code reader and the audio/video delay line against plain baselines, each timed in the
// same run:
// - BM_LtcReader: ten seconds of 48 kHz analog time code through the reader in packets of 256
//   samples (its 20-tap edge filter, the edge decoding and its per-sample time step). Baseline: a
//   plain 20-tap FIR over the same samples. Counter "x_fir": reader time / FIR time.
// - BM_AVDelayCopy: one engine buffer (512 frames) of a client's output through an aligned delay
//   line (into the ring, out of it with the pair gains, ring cleared behind). Baseline: memcpy of
//   the client's float bytes. Counter "x_memcpy": delay-line time / memcpy time.
// Each side counts by its best pass after a warm-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/AVSyncDelayLine.h"
#include "engine/SmpteGenerator.h"
#include "engine/SmpteSlave.h"

namespace
{
using Clock = std::chrono::steady_clock;

template <class F> double BestSeconds(F&& f, int passes)
{
    double best = 1e30;
    for (int i = 0; i < passes; ++i)
    {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

struct Ltc
{
    static constexpr UInt32 kRate = 48000;
    static constexpr int kPacket = 256;
    std::vector<SInt16> samples;
    std::vector<UInt32> times;

    Ltc()
    {
        SmpteGenerator g;
        g.SetSampleRate(kRate);
        g.SetFrameRate(30030, false, 3000);
        g.SetStartSample(kRate * 3600);
        samples.resize(10 * kRate);
        times.resize(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
        {
            samples[i] = g.NextAnalogSample();
            const UInt64 ticks = UInt64(i) * 512;
            times[i] = UInt32(((ticks / 3072) % 8000) << 12 | (ticks % 3072));
        }
    }
    void Read(SmpteSlave& reader) const
    {
        reader.SetMinimumBufferSize(kPacket);
        for (size_t i = 0; i < samples.size(); i += kPacket)
        {
            const size_t n = std::min<size_t>(kPacket, samples.size() - i);
            for (size_t k = 0; k < n; ++k)
                reader.AddDataToPacket(times[i + k], samples[i + k]);
            reader.AnalyzeForEdgeDetection(nullptr, 512u * 65536u);
        }
    }
    // The baseline: the same 20 taps, written out plainly.
    SInt64 Fir() const
    {
        static constexpr SInt32 kTaps[20] = {-3,   23,   132,  389,  844,  1502, 2305, 3128, 3808, 4194,
                                             4194, 3808, 3128, 2305, 1502, 844,  389,  132,  23,   -3};
        SInt64 sum = 0;
        for (size_t i = 0; i + 20 <= samples.size(); ++i)
        {
            SInt32 y = 0;
            for (int t = 0; t < 20; ++t)
                y += kTaps[t] * samples[i + t];
            sum += y > 0;
        }
        return sum;
    }
};

void BM_LtcReader(benchmark::State& state)
{
    static const Ltc ltc;
    SInt64 sink = 0;
    const double fir = BestSeconds([&] { sink += ltc.Fir(); }, 5);
    double best = 1e30;
    for (auto _ : state)
    {
        SmpteSlave reader;
        reader.SetSampleRate(Ltc::kRate);
        reader.SetFrameRate(30030, false, 3000);
        reader.SettingsChanged();
        const auto t0 = Clock::now();
        ltc.Read(reader);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(reader.GetFrameCount());
        if (reader.GetState() != 3)
            state.SkipWithError("reader did not lock");
    }
    benchmark::DoNotOptimize(sink);
    state.counters["x_fir"] = best / fir;
    state.counters["fir_ms"] = fir * 1e3;
    state.counters["reader_ms"] = best * 1e3;
}

struct NoClock : AVSyncTiming
{
    FixedPoint64 CurrentCycleTime() override { return FixedPoint64(); }
    UInt32 CurrentSampleFrame() override { return 0; }
    UInt32 FramesPerBuffer() override { return 512; }
    UInt32 SampleRate() override { return 48000; }
    FixedPoint64 SamplesToCycleDuration(UInt32 n) override
    {
        return FixedPoint64(SInt32(n), 0) / FixedPoint64(6, 0);
    }
    UInt32 CyclesToSampleDuration(FixedPoint64 c) override
    {
        return UInt32((c * FixedPoint64(6, 0)).GetIntegerPart());
    }
};

void BM_AVDelayCopy(benchmark::State& state)
{
    constexpr UInt32 kFrames = 512;
    const UInt32 ch = UInt32(state.range(0));
    std::vector<float> src(size_t(kFrames) * ch), mix(src.size()), copy(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = float(i % 977) / 977.0f;
    const float gains[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    const size_t bytes = src.size() * sizeof(float);
    const double memcpyTime = BestSeconds(
                                  [&]
                                  {
                                      for (int k = 0; k < 1000; ++k)
                                      {
                                          std::memcpy(copy.data(), src.data(), bytes);
                                          benchmark::ClobberMemory();
                                      }
                                  },
                                  20) /
                              1000;

    AVSyncDelayLine line(true);
    line.AllocateOutputMixDelayBuffer(kFrames, ch, 10);
    line.StartingAudioForVideoClient();
    line.SetVideoFrame1Timestamp(1); // bit 0: aligned at the next call
    NoClock timing;
    line.MixOutputSamplesWithDelay(src.data(), mix.data(), 0, kFrames, gains, false, timing);
    double best = 1e30;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        for (int k = 0; k < 100; ++k)
        {
            line.MixOutputSamplesWithDelay(src.data(), mix.data(), 0, kFrames, gains, false, timing);
            benchmark::ClobberMemory();
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / 100);
    }
    state.counters["x_memcpy"] = best / memcpyTime;
    state.counters["channels"] = ch;
}

BENCHMARK(BM_LtcReader)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.05);
BENCHMARK(BM_AVDelayCopy)->Arg(2)->Arg(8)->MinWarmUpTime(0.05);
} // namespace
