// Ten seconds of 192 kHz input frames through the effects box's per-frame capture
// (UpdateLevelMeter: the meter byte to the meter queue, the left and right scope samples to the
// scope queues), in engine buffers of 4096 frames, with the queues drained between buffers as the
// console's reads would (not timed).
//
// The baseline ("vs_memcpy"): memcpy of the same bytes (7 a frame: the meter byte and two 3-byte
// samples) in the same buffers, timed the same way in the same run. Both count their best pass of
// the ten seconds. 1.0 would be as fast as copying the bytes. "allocations" counts what the timed
// frames allocated (operator new is counted in this program); anything but 0 fails the benchmark.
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
constexpr UInt32 kBytesPerFrameCaptured = 7;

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
        fMeterByteOffset = 2;
        fScopeSampleOffset = 54;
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

void BM_LevelMeterAndScope(benchmark::State& state)
{
    BenchBox* box = new BenchBox;
    box->SetUpCapture();
    const std::vector<UInt8> frames = Frames();
    std::vector<UInt8> scratch(256 * 1024), copy(size_t(kBufferFrames) * kBytesPerFrameCaptured);
    const UInt32 buffers = kRate * kSeconds / kBufferFrames;

    // The baseline: the same bytes copied, buffer by buffer.
    auto memcpyPass = [&]
    {
        double seconds = 0;
        for (UInt32 b = 0; b < buffers; b++)
        {
            const auto t0 = std::chrono::steady_clock::now();
            std::memcpy(copy.data(), frames.data() + (b & 7) * 4, copy.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        return seconds;
    };
    double baseline = memcpyPass();

    double best = 1e9;
    long allocations = 0;
    for (auto _ : state)
    {
        double seconds = 0;
        for (UInt32 b = 0; b < buffers; b++)
        {
            benchsupport::StartCounting();
            const auto t0 = std::chrono::steady_clock::now();
            for (UInt32 f = 0; f < kBufferFrames; f++)
                box->UpdateLevelMeter(frames.data() + size_t(f) * kBytesPerFrame);
            benchmark::ClobberMemory();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            allocations += benchsupport::StopCounting();
            box->Drain(scratch.data(), SInt32(scratch.size()));
        }
        best = std::min(best, seconds);
    }
    baseline = std::min(baseline, memcpyPass());
    box->release();

    if (allocations)
        state.SkipWithError("the per-frame capture allocated");
    state.SetItemsProcessed(int64_t(state.iterations()) * buffers * kBufferFrames);
    state.counters["vs_memcpy"] = baseline / best;
    state.counters["capture_ms"] = best * 1000;
    state.counters["memcpy_ms"] = baseline * 1000;
    state.counters["allocations"] = double(allocations);
}
} // namespace

BENCHMARK(BM_LevelMeterAndScope)->Unit(benchmark::kMillisecond)->MinTime(2.0);
