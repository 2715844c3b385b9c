// Ten seconds of 192 kHz input frames through the effects box's capture (the meter byte to the
// meter queue, the left and right scope samples to the scope queues), in engine buffers of 4096
// frames, with the queues drained between buffers as the console's reads would (not timed):
// BM_LevelMeterAndScope hands the box a buffer at a time (UpdateLevelMeters, as the input watcher
// does), BM_LevelMeterAndScopePerFrame a frame at a time (UpdateLevelMeter).
//
// The baseline ("vs_gather", baseline time / capture time; higher is faster, 1.0 as fast): a plain
// gather of the same bytes (7 a frame: the meter byte and two 3-byte samples) from the same buffers
// into three flat arrays, a buffer at a time, timed the same way in the same run. Both count their
// best pass of the ten seconds. "allocations" counts what the timed frames allocated (operator new
// is counted in this program); anything but 0 fails the benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "AllocationCount.h"
#include "device/DataQueue.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"

namespace
{
constexpr UInt32 kRate = 192000;
constexpr UInt32 kSeconds = 10;
constexpr UInt32 kBufferFrames = 4096;
constexpr UInt32 kBytesPerFrame = 64; // 2 status and 16 audio channels, with the stamp quadlet
constexpr UInt32 kMeterByte = 2;
constexpr UInt32 kScopeSample = 54;

// A Karvomk3 with its capture set up as at 48 kHz on FireWire (meter byte 2, scope at 54), without
// a bus: only the capture runs here.
class BenchBox : public com_orvo_driver_FWA_BoxKarvomk3
{
    OSDeclareDefaultStructors(BenchBox)

public:
    void SetUpCapture()
    {
        fMeterQueue = new DataQueue(kByteQueueBytes);
        fScopeLeftQueue = new DataQueue(kByteQueueBytes);
        fScopeRightQueue = new DataQueue(kByteQueueBytes);
        fMeterByteOffset = kMeterByte;
        fScopeSampleOffset = kScopeSample;
        fScopeEnabled = true;
    }
    void Drain(UInt8* scratch, SInt32 size)
    {
        for (DataQueue* q : {fMeterQueue, fScopeLeftQueue, fScopeRightQueue})
            while (q->RemovefromQueue(scratch, size) > 0)
            {
            }
    }
};

OSDefineMetaClassAndStructors(BenchBox, com_orvo_driver_FWA_BoxKarvomk3)

std::vector<UInt8> Frames()
{
    std::vector<UInt8> frames(size_t(kBufferFrames) * kBytesPerFrame);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = UInt8(i * 2654435761u >> 24);
    return frames;
}

// The plain gather of one buffer: the meter byte and both scope samples of every frame.
void Gather(const UInt8* frames, UInt8* meter, UInt8* left, UInt8* right)
{
    for (UInt32 f = 0; f < kBufferFrames; f++, frames += kBytesPerFrame)
    {
        meter[f] = frames[kMeterByte];
        std::memcpy(left + 3 * f, frames + kScopeSample, 3);
        std::memcpy(right + 3 * f, frames + kScopeSample + 3, 3);
    }
}

void Run(benchmark::State& state, bool perFrame)
{
    BenchBox* box = new BenchBox;
    box->SetUpCapture();
    const std::vector<UInt8> frames = Frames();
    std::vector<UInt8> scratch(256 * 1024);
    std::vector<UInt8> meter(kBufferFrames), left(3 * kBufferFrames), right(3 * kBufferFrames);
    const UInt32 buffers = kRate * kSeconds / kBufferFrames;

    auto gatherPass = [&]
    {
        double seconds = 0;
        for (UInt32 b = 0; b < buffers; b++)
        {
            const auto t0 = std::chrono::steady_clock::now();
            Gather(frames.data(), meter.data(), left.data(), right.data());
            benchmark::DoNotOptimize(meter.data());
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
            benchmark::ClobberMemory();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        return seconds;
    };
    double baseline = gatherPass();

    double best = 1e9;
    long allocations = 0;
    for (auto _ : state)
    {
        double seconds = 0;
        for (UInt32 b = 0; b < buffers; b++)
        {
            benchsupport::StartCounting();
            const auto t0 = std::chrono::steady_clock::now();
            if (perFrame)
                for (UInt32 f = 0; f < kBufferFrames; f++)
                    box->UpdateLevelMeter(frames.data() + size_t(f) * kBytesPerFrame);
            else
                box->UpdateLevelMeters(frames.data(), SInt32(kBufferFrames), SInt32(kBytesPerFrame));
            benchmark::ClobberMemory();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            allocations += benchsupport::StopCounting();
            box->Drain(scratch.data(), SInt32(scratch.size()));
        }
        best = std::min(best, seconds);
    }
    baseline = std::min(baseline, gatherPass());
    box->release();

    if (allocations)
        state.SkipWithError("the capture allocated");
    state.SetItemsProcessed(int64_t(state.iterations()) * buffers * kBufferFrames);
    state.counters["vs_gather"] = baseline / best;
    state.counters["capture_ms"] = best * 1000;
    state.counters["gather_ms"] = baseline * 1000;
    state.counters["allocations"] = double(allocations);
}

void BM_LevelMeterAndScope(benchmark::State& state)
{
    Run(state, false);
}

void BM_LevelMeterAndScopePerFrame(benchmark::State& state)
{
    Run(state, true);
}
} // namespace

BENCHMARK(BM_LevelMeterAndScope)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LevelMeterAndScopePerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
