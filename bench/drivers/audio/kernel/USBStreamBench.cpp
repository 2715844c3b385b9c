// The USB stream's hot paths, each against a baseline timed in the same run:
//
// BM_FillOutputHalf: one 1000-microframe transmit half of the USB hybrids at 192 kHz (32 frames a
// packet, 744 packets: 992 microframes) with 8 channels: the header pass (each frame's device
// clock stamp) and the clip of the engine buffer's 8 channels into the packets.
// "vs_memcpy" = memcpy of the half's payload bytes / the fill (1.0: as fast as copying them).
//
// BM_StampExtraction / BM_Zozovoz2StampExtraction: one 200-packet isochronous read request as the
// input chase takes it: for the hybrids, packets with the marker and a big-endian stamp in each
// frame's quadlet 0; for the Zozovoz2, records with the sequence, type and packed 27-bit stamp.
// "vs_scan" = a plain scan of the same header bytes (read and folded, nothing else) / the chase.
//
// Each side counts its best pass; "allocations" counts what the timed part allocated (operator
// new is counted in this program); anything but 0 fails the benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "AllocationCount.h"
#include "engine/CopyArgs.h"
#include "engine/SampleConversion.h"
#include "engine/USBInputBuffer.h"
#include "engine/USBInputBufferZozovoz2.h"
#include "engine/USBOutputBuffer.h"
#include "engine/USBTimeConverter.h"

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- output half

constexpr UInt32 kFrames192k = 32, kQuadlets = 9, kPackets = 744, kChannels = 8;
constexpr UInt32 kIst192k = 0x800000; // 1/24 cycle per frame

void BM_FillOutputHalf(benchmark::State& state)
{
    USBTimeConverter converter(60'000'000);
    converter.TakeTimeStamp(8000, 60'000'000);
    USBOutputBuffer buffer;
    if (buffer.Init(&converter, kFrames192k, kPackets, kQuadlets, 0, nullptr, 30000, nullptr, 9, 10) != 0)
    {
        state.SkipWithError("the half could not be made");
        return;
    }
    const UInt32 frames = kFrames192k * kPackets;
    std::vector<float> mix(size_t(frames) * kChannels);
    for (size_t i = 0; i < mix.size(); i++)
        mix[i] = float((i * 2654435761u) >> 8) / 16777216.0f - 0.5f;
    CopyArgs args;
    std::memset(&args, 0, sizeof args);
    args.fBuffer = mix.data();
    args.fFirstFrame = 0;
    args.fFrameCount = frames;
    args.fFirstChannel = 4; // after the stamp and the status bytes
    args.fChannelCount = kChannels;
    for (UInt32 k = 0; k < 8; ++k)
    {
        args.fMainLevels[k] = kUnityLevel;
        args.fScaleFactors[k] = 2147483648.0f;
    }
    const size_t payload = size_t(kPackets) * kFrames192k * kQuadlets * 4;
    std::vector<UInt8> source(payload, 0x5A), copy(payload);

    auto memcpyPass = [&]
    {
        double best = 1e9;
        for (int i = 0; i < 20; i++)
        {
            const auto t0 = Clock::now();
            std::memcpy(copy.data(), source.data(), payload);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
            best = std::min(best, Seconds(t0));
        }
        return best;
    };
    double baseline = memcpyPass();
    double best = 1e9;
    long allocations = 0;
    UInt32 placed = 0;
    for (auto _ : state)
    {
        UInt32 cycle = 100 << 12;
        CycleTime time{100 * 4096, 0};
        SInt32 carried = 0;
        benchsupport::StartCounting();
        const auto t0 = Clock::now();
        buffer.SetHeaders(cycle, time, carried, kIst192k);
        buffer.ClipOutputSamples(args);
        benchmark::ClobberMemory();
        best = std::min(best, Seconds(t0));
        allocations += benchsupport::StopCounting();
        placed = buffer.GetPlacedCount();
    }
    baseline = std::min(baseline, memcpyPass());
    if (allocations)
        state.SkipWithError("the fill allocated");
    state.counters["vs_memcpy"] = baseline / best;
    state.counters["fill_us"] = best * 1e6;
    state.counters["memcpy_us"] = baseline * 1e6;
    state.counters["microframes"] = double(buffer.NumberOfActivePackets());
    state.counters["packets"] = double(placed);
    state.counters["allocations"] = double(allocations);
}

// ---- input chase

constexpr SInt32 kRequestPackets = 200;

// The baseline: the header bytes of every packet read and folded.
template <class Bytes>
double ScanPass(const std::vector<UInt8>& ring, UInt32 stride, UInt32 first, UInt32 count, Bytes header)
{
    double best = 1e9;
    for (int i = 0; i < 20; i++)
    {
        const auto t0 = Clock::now();
        UInt32 fold = 0;
        for (SInt32 p = 0; p < kRequestPackets; p++)
        {
            const UInt8* r = ring.data() + size_t(p) * stride;
            for (UInt32 b = first; b < first + count; b++)
                fold = fold * 31 + r[b];
            fold += header(r);
        }
        benchmark::DoNotOptimize(fold);
        best = std::min(best, Seconds(t0));
    }
    return best;
}

// The counters of a stamp chase against its scan baseline (best passes, in seconds).
void ReportChase(benchmark::State& state, double baseline, double best, long allocations)
{
    if (allocations)
        state.SkipWithError("the chase allocated");
    state.counters["vs_scan"] = baseline / best;
    state.counters["chase_us"] = best * 1e6;
    state.counters["scan_us"] = baseline * 1e6;
    state.counters["allocations"] = double(allocations);
}

void BM_StampExtraction(benchmark::State& state)
{
    // 48 kHz hybrid packets: 8 frames of 20 quadlets.
    constexpr SInt32 kF = 8, kQ = 20;
    USBTimeConverter converter(60'000'000);
    USBInputBuffer buffer;
    // A ring of one request and one packet more, so that the whole request is taken at once.
    if (buffer.Init(kF, kQ, kRequestPackets + 2, 64, &converter) != 0)
    {
        state.SkipWithError("the ring could not be made");
        return;
    }
    const UInt32 packetBytes = buffer.GetPacketBytes();
    std::vector<UInt8> image(size_t(kRequestPackets + 2) * packetBytes, 0);
    for (SInt32 p = 0; p < kRequestPackets + 2; p++)
        for (SInt32 f = 0; f < kF; f++)
        {
            const UInt32 s = UInt32(p * kF + f) * 1250;
            UInt8* q = image.data() + size_t(p) * packetBytes + size_t(f) * kQ * 4;
            q[0] = UInt8(s >> 24), q[1] = UInt8(s >> 16), q[2] = UInt8(s >> 8), q[3] = UInt8(s);
            if (f == 0 && p <= kRequestPackets)
                q[USBInputBuffer::kMarkerByte] = USBInputBuffer::kMarker;
        }
    double baseline = ScanPass(image, packetBytes, 0, 4,
                               [](const UInt8* r) { return UInt32(r[USBInputBuffer::kMarkerByte]); });
    double best = 1e9;
    long allocations = 0;
    for (auto _ : state)
    {
        std::memcpy(buffer.PacketAt(0), image.data(), image.size());
        buffer.HardResyncToError(0);
        benchsupport::StartCounting();
        const auto t0 = Clock::now();
        buffer.ChaseInputPackets();
        best = std::min(best, Seconds(t0));
        allocations += benchsupport::StopCounting();
        if (buffer.GetPacketsEntered() != kRequestPackets)
        {
            state.SkipWithError("the chase did not take the request");
            return;
        }
        // The next pass starts from the ring start again.
        buffer.~USBInputBuffer();
        new (&buffer) USBInputBuffer;
        buffer.Init(kF, kQ, kRequestPackets + 2, 64, &converter);
    }
    baseline =
        std::min(baseline, ScanPass(image, packetBytes, 0, 4,
                                    [](const UInt8* r) { return UInt32(r[USBInputBuffer::kMarkerByte]); }));
    ReportChase(state, baseline, best, allocations);
}

void BM_Zozovoz2StampExtraction(benchmark::State& state)
{
    // 48 kHz records: 8 frames of 18 quadlets after the 2 header quadlets (padded to 256).
    constexpr SInt32 kF = 8, kQ = 18;
    USBTimeConverter converter(USBTimeConverter::kZozovoz2ClockHz);
    USBInputBufferZozovoz2 buffer;
    if (buffer.Init(kF, kQ, kRequestPackets + 1, 64, &converter, 15) != 0)
    {
        state.SkipWithError("the ring could not be made");
        return;
    }
    const UInt32 recordBytes = buffer.GetRecordBytes();
    std::vector<UInt8> image(size_t(kRequestPackets + 1) * recordBytes, 0);
    for (SInt32 p = 0; p < kRequestPackets + 1; p++)
    {
        UInt8* r = image.data() + size_t(p) * recordBytes;
        const UInt32 stamp = UInt32(p) * 6144 & 0x7FFFFFF;
        const bool data = p % 4 != 3; // six data records in eight microframes
        r[2] = UInt8((p * 8 * 3 / 4 & 31) << 3);
        r[4] = UInt8(stamp >> 8);
        r[5] = UInt8(stamp);
        r[6] = UInt8(((p == kRequestPackets ? 0xA : data ? 0xD : 0xE) << 4) | ((stamp >> 24) & 7));
        r[7] = UInt8(stamp >> 16);
    }
    double baseline = ScanPass(image, recordBytes, 2, 6, [](const UInt8*) { return 0u; });
    double best = 1e9;
    long allocations = 0;
    for (auto _ : state)
    {
        // The chase starts at record 1; the image is laid out from there.
        std::memcpy(buffer.RecordAt(1), image.data(), size_t(kRequestPackets) * recordBytes);
        buffer.RecordAt(0)[6] = 0xA0;
        benchsupport::StartCounting();
        const auto t0 = Clock::now();
        buffer.ChaseInputPackets();
        best = std::min(best, Seconds(t0));
        allocations += benchsupport::StopCounting();
        buffer.~USBInputBufferZozovoz2();
        new (&buffer) USBInputBufferZozovoz2;
        buffer.Init(kF, kQ, kRequestPackets + 1, 64, &converter, 15);
    }
    baseline = std::min(baseline, ScanPass(image, recordBytes, 2, 6, [](const UInt8*) { return 0u; }));
    ReportChase(state, baseline, best, allocations);
}
} // namespace

BENCHMARK(BM_FillOutputHalf)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_StampExtraction)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Zozovoz2StampExtraction)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
