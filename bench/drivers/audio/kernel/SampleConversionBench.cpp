// One engine buffer of float samples packed into the 24-bit bus stream and unpacked again, for a
// stereo stream, one eight-channel stream and a 22-channel packet (streams of 8, 8 and 6), with
// and without the eight-channel path (driver-side main volume).
//
// The baseline ("vs_memcpy"): memcpy of the larger side of the work, the client's float bytes
// (4 per sample; twice that for the round trip), between two buffers of that size, timed in
// batches of 200 copies before and after the timed passes, the best batch counting. The passes
// themselves count by their best single pass, after a warm-up. 1.0 would be as fast as copying
// the floats.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "MemcpyBaseline.h"
#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputBuffer.h"
#include "engine/SampleConversion.h"

namespace
{
using benchsupport::MemcpySeconds;

constexpr UInt32 kFrames = 3072; // one engine buffer
constexpr UInt32 kFramesPerPacket = 8;

struct Layout
{
    UInt32 channels;
    std::vector<UInt32> streams; // channel counts, packed one after the other
};

const Layout kLayouts[] = {{2, {2}}, {8, {8}}, {22, {8, 8, 6}}};

// The packets of one buffer side by side; both directions read and write the same bytes.
class Packets : public OutputBuffer, public InputBuffer
{
public:
    explicit Packets(UInt32 channels) : fBytesPerFrame(4 * ((3 * channels + 3) / 4))
    {
        InitInputBuffer(kFramesPerPacket, SInt32(fBytesPerFrame / 4), kFrames / kFramesPerPacket, 0, 0);
        fBytes.assign(size_t(kFrames) * fBytesPerFrame, 0);
    }
    int MaxNumberOfDataPackets() const override { return int(kFrames / kFramesPerPacket); }
    UInt8* Packet(int p) { return fBytes.data() + size_t(p) * kFramesPerPacket * fBytesPerFrame; }
    UInt8* FirstSampleInPacket(int p) override { return Packet(p); }
    // Whole batches in one call, as the bus buffers answer them.
    void FirstSamplesInPackets(int first, int count, UInt8** out) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = Packet(first + i);
    }
    void ChaseInputPackets() override {}
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return true; }
    void* GetPacket(unsigned p) override { return FirstSampleInPacket(int(p)); }
    void GetPackets(unsigned first, unsigned count, void** out) override
    {
        for (unsigned i = 0; i < count; ++i)
            out[i] = Packet(int(first + i));
    }
    CycleTime GetSampleTimeStamp(unsigned, int, int) override { return CycleTime{}; }

    UInt32 fBytesPerFrame;
    std::vector<UInt8> fBytes;
};

struct Fixture
{
    Fixture(const Layout& layout, bool eight) : fLayout(layout), fPackets(layout.channels)
    {
        UInt32 first = 0;
        for (UInt32 n : layout.streams)
        {
            std::vector<float> mix(size_t(kFrames) * n);
            for (size_t i = 0; i < mix.size(); ++i)
                mix[i] = float(int(i * 2654435761u % 2001) - 1000) / 1000.0f;
            fMix.push_back(std::move(mix));
            fClient.emplace_back(size_t(kFrames) * n);
            CopyArgs a;
            std::memset(&a, 0, sizeof a);
            a.fFrameCount = kFrames;
            a.fFirstChannel = first;
            a.fChannelCount = n;
            a.fFlags = eight ? UInt32(kCopyArgsMainVolInDriver) : 0u;
            for (UInt32 k = 0; k < 8; ++k)
            {
                a.fMainLevels[k] = 100;
                a.fScaleFactors[k] = 2147450880.0f;
            }
            fArgs.push_back(a);
            first += n;
        }
    }
    void Pack()
    {
        for (size_t s = 0; s < fArgs.size(); ++s)
        {
            fArgs[s].fBuffer = fMix[s].data();
            ClipOutputSamples(fPackets, kFramesPerPacket, fPackets.fBytesPerFrame, -1, fArgs[s]);
        }
    }
    void Unpack()
    {
        for (size_t s = 0; s < fArgs.size(); ++s)
        {
            CopyArgs a = fArgs[s];
            a.fBuffer = fClient[s].data();
            ConvertInputSamples(fPackets, a);
        }
    }
    size_t FloatBytes() const { return size_t(kFrames) * sizeof(float) * fLayout.channels; }

    const Layout& fLayout;
    Packets fPackets;
    std::vector<std::vector<float>> fMix, fClient;
    std::vector<CopyArgs> fArgs;
};

enum Direction
{
    kPack,
    kUnpack,
    kRoundTrip
};

void Run(benchmark::State& state, Direction direction)
{
    const Layout& layout = kLayouts[state.range(0)];
    Fixture f(layout, state.range(1) != 0);
    const double copies = direction == kRoundTrip ? 2 : 1;
    const double before = MemcpySeconds(f.FloatBytes());
    f.Pack();
    double best = 1e9;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        if (direction != kUnpack)
            f.Pack();
        if (direction != kPack)
            f.Unpack();
        benchmark::ClobberMemory();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    const double reference = std::min(before, MemcpySeconds(f.FloatBytes())) * copies;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.FloatBytes()));
    state.counters["vs_memcpy"] = reference / best;
    state.counters["channels"] = layout.channels;
    state.counters["eight_path"] = double(state.range(1));
}

void BM_Pack(benchmark::State& s)
{
    Run(s, kPack);
}
void BM_Unpack(benchmark::State& s)
{
    Run(s, kUnpack);
}
void BM_RoundTrip(benchmark::State& s)
{
    Run(s, kRoundTrip);
}
} // namespace

BENCHMARK(BM_Pack)->ArgsProduct({{0, 1, 2}, {0, 1}})->MinWarmUpTime(0.05);
BENCHMARK(BM_Unpack)->ArgsProduct({{0, 1, 2}, {0}})->MinWarmUpTime(0.05);
BENCHMARK(BM_RoundTrip)->ArgsProduct({{0, 1, 2}, {0, 1}})->MinWarmUpTime(0.05);
