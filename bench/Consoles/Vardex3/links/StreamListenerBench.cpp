// The stream listener's I/O callback on cycles of 512 frames from one 16-channel input stream, two
// channels selected: each cycle's two channels taken out of the interleaved buffer into the
// capture rings. The "memcpy_ratio" counter is the callback's time over one memcpy of the two
// selected channels' bytes (2 x 512 floats); "allocations" is what the callback allocated per
// cycle (0: the I/O path allocates nothing). The main thread's drain runs outside the timing.
#include "AllocationCount.h"
#include "MemcpyBaseline.h"

#include "links/StreamListener.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
constexpr uint32_t kChannels = 16;
constexpr uint32_t kFrames = 512;

// A listener over a device with one input stream of 16 channels.
class Listener : public StreamListener
{
public:
    Listener() : StreamListener(nullptr)
    {
        fInputList.clear();
        for (uint32_t j = 0; j < kChannels; ++j)
        {
            InputInfo in;
            in.fStreamID = 1;
            in.fStreamIndex = 0;
            in.fChannelInStream = j;
            in.fDeviceChannel = j + 1;
            fInputList.push_back(in);
        }
    }
};

void BM_StreamListenerCycle2Of16(benchmark::State& state)
{
    Listener listener;
    listener.SelectDeviceInputL(listener.GetInputList()[3], false);
    listener.SelectDeviceInputR(listener.GetInputList()[12], false);
    std::vector<float> samples(kChannels * kFrames);
    for (size_t k = 0; k < samples.size(); ++k)
        samples[k] = float(k % 977) / 977.0f;
    AudioBufferList list{1, {{kChannels, UInt32(samples.size() * sizeof(float)), samples.data()}}};
    long allocations = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        benchsupport::StartCounting();
        const auto t0 = std::chrono::steady_clock::now();
        listener.HandleIO(1, nullptr, &list, nullptr);
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        allocations += benchsupport::StopCounting();
        seconds += d.count();
        if (listener.GetPendingCount() >= 16 * kFrames)
            listener.MyTimerCallback(); // the main thread's drain, untimed
    }
    if (listener.GetDroppedCycles() != 0)
        state.SkipWithError("cycles were dropped");
    const double perCycle = seconds / double(state.iterations());
    state.counters["memcpy_ratio"] = perCycle / benchsupport::MemcpySeconds(2 * kFrames * sizeof(float));
    state.counters["allocations"] = double(allocations) / double(state.iterations());
    state.counters["cycle_ns"] = perCycle * 1e9;
}
BENCHMARK(BM_StreamListenerCycle2Of16);
} // namespace
