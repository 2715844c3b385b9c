// What preparing a stream costs: building the transmit program and the receive ring of each bus,
// and tearing them down again, as every stream start and restart does (the provider builds them
// when it prepares the streams and deletes them when it stops them).
//
// BM_FireWireOutputProgram / BM_FireWireInputBuffer: the FireWire transmit program (both halves,
// lead-in, wait run, end) and the receive ring with its receive program, at the sizes the provider
// asks for: packets per buffer at 1x (8 frames a packet), 2x and 4x rates.
// BM_USBOutputProgram / BM_USBInputBuffer: the USB hybrids' two transmit buffers (two
// 1000-microframe halves each) and the receive ring of 200-packet reads.
//
// Each pass builds and deletes one object. "build_us" is the median pass, "best_us" the best;
// "memset_us" the baseline, one memset of the bytes the object carries (its packet buffers) into
// memory already mapped, timed in the same run; "x_memset" = build / memset (lower is cheaper).
// "allocations" counts what one pass allocated with operator new.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "AllocationCount.h"
#include "engine/FireWireInputBuffer.h"
#include "engine/FireWireOutputProgram.h"
#include "engine/USBInputBuffer.h"
#include "engine/USBOutputProgram.h"
#include "engine/USBTimeConverter.h"

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double MemsetSeconds(size_t bytes)
{
    std::vector<unsigned char> to(bytes, 1);
    double best = 1e9;
    for (int i = 0; i < 50; ++i)
    {
        const auto t0 = Clock::now();
        std::memset(to.data(), 0, bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

// Runs build-and-delete passes and reports them against the memset of `bytes`.
template <class Pass> void Measure(benchmark::State& state, size_t bytes, Pass pass)
{
    std::vector<double> times;
    long allocations = 0;
    for (auto _ : state)
    {
        benchsupport::StartCounting();
        const auto t0 = Clock::now();
        if (!pass())
        {
            benchsupport::StopCounting();
            state.SkipWithError("the object could not be built");
            return;
        }
        times.push_back(Seconds(t0));
        allocations = benchsupport::StopCounting();
    }
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double baseline = MemsetSeconds(bytes);
    state.counters["build_us"] = median * 1e6;
    state.counters["best_us"] = times.front() * 1e6;
    state.counters["memset_us"] = baseline * 1e6;
    state.counters["x_memset"] = median / baseline;
    state.counters["allocations"] = double(allocations);
}

struct Box : OutputProgramClient
{
    int GetOutputPreQueueCycles() override { return 4; }
    void OutputProgramStarted() override {}
    void OutputProgramOverran() override {}
};

// Arguments: frames per packet, packets per buffer, quadlets per frame.
void BM_FireWireOutputProgram(benchmark::State& state)
{
    const SInt32 F = SInt32(state.range(0)), P = SInt32(state.range(1)), Q = SInt32(state.range(2));
    Box box;
    size_t slots = 0;
    Measure(state, size_t(P) * 64000 / 41895 * 2 * size_t(F * Q + 2) * 4,
            [&]
            {
                auto* program = new FireWireOutputProgram;
                const bool ok = program->Init(F, P, Q, 0, 1, &box, 0) == 0;
                if (ok)
                    slots = size_t(program->GetFireWireBuffer(0)->GetSlotCount());
                delete program;
                return ok;
            });
    state.counters["slots"] = double(slots);
}

void BM_FireWireInputBuffer(benchmark::State& state)
{
    const SInt32 F = SInt32(state.range(0)), P = SInt32(state.range(1)), Q = SInt32(state.range(2));
    const SInt32 receive = P * 128000 / 41895 + 1;
    Measure(state, size_t(receive) * size_t(F * Q + 3) * 4,
            [&]
            {
                auto* input = new FireWireInputBuffer;
                const bool ok = input->Init(F, Q, receive, P) == 0;
                delete input;
                return ok;
            });
    state.counters["receive_packets"] = double(receive);
}

struct USBClient : USBOutputProgramClient
{
    USBTimeConverter* GetUSBTimeConverter() override { return &fConverter; }
    OutputProgramClient* GetOutputProgramBox() override { return &fBox; }
    USBTimeConverter fConverter{60'000'000};
    Box fBox;
};

void BM_USBOutputProgram(benchmark::State& state)
{
    const SInt32 F = SInt32(state.range(0)), P = SInt32(state.range(1)), Q = SInt32(state.range(2));
    USBClient client;
    Measure(state, size_t(4) * USBOutputBuffer::kMicroframes * size_t(F * Q) * 4,
            [&]
            {
                auto* program = new USBOutputProgram;
                const bool ok = program->Init(F, P, Q, Q, 15, &client, nullptr) == 0;
                delete program;
                return ok;
            });
}

void BM_USBInputBuffer(benchmark::State& state)
{
    const SInt32 F = SInt32(state.range(0)), P = SInt32(state.range(1)), Q = SInt32(state.range(2));
    // As the provider sizes it: enough 200-packet reads for one buffer at the slowest clock, and one.
    const SInt32 ring = ((P * 192000 / 41895 + 200) / 200 + 1) * 200;
    USBTimeConverter converter(60'000'000);
    Measure(state, size_t(ring) * size_t(F * Q) * 4,
            [&]
            {
                auto* input = new USBInputBuffer;
                const bool ok = input->Init(F, Q, ring, P, &converter) == 0;
                delete input;
                return ok;
            });
    state.counters["ring_packets"] = double(ring);
}

// 3072 frames a buffer at 1x (8 frames a packet), 2x and 4x; a 512-frame buffer at 1x.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({8, 384, 10})->Args({8, 384, 19})->Args({16, 192, 19})->Args({32, 96, 19})->Args({8, 64, 19});
}
} // namespace

BENCHMARK(BM_FireWireOutputProgram)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_FireWireInputBuffer)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_USBOutputProgram)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_USBInputBuffer)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
