// The PCI video card's status path: 16 status records written into the host block's ring, each
// announced to the interrupt filter, then drained by the interrupt action, on a device started on
// the simulated card (virtual clock, so the card writes nothing of its own meanwhile). The records
// carry no events, so the drain measures the ring's bookkeeping and the copy of each record.
//
// The baseline ("x_copy", our time / the baseline's; lower is faster): a plain loop copying the same
// 16 records out of the ring, timed the same way in the same run. "filter_allocations" counts what
// the filter calls allocated (operator new is counted in this program); anything but 0 fails the
// benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "AllocationCount.h"
#include "SimPCIVideo/SimPCIVideoCard.h"
#include "clock/MachineClock.h"
#include "com_orvo_driver_PCIVideo_Device.h"
#include "iocore/IOMemoryDescriptor.h"
#include "workloop/IOWorkLoop.h"

namespace
{
constexpr int kRecords = 16;
constexpr int kRounds = 2000;

struct Rig
{
    std::unique_ptr<SimPCIVideoCard> card;
    com_orvo_driver_PCIVideo_Device* device = nullptr;
    HOST_BLOCK* block = nullptr;

    bool Start()
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        card = std::make_unique<SimPCIVideoCard>(SimPCIVideoCard::Options{});
        device = new com_orvo_driver_PCIVideo_Device;
        if (!device->init(nullptr))
            return false;
        MachineClock::AutoAdvance run;
        device->attach(card->Device());
        if (!device->start(card->Device()))
            return false;
        block = static_cast<HOST_BLOCK*>(device->GetHostBlock()->getBytesNoCopy());
        return true;
    }
    void Stop()
    {
        {
            MachineClock::AutoAdvance run;
            device->stop(card->Device());
            device->detach(card->Device());
        }
        device->release();
        card.reset();
        MachineClock::UseRealClock();
    }
    // The card's side: 16 new records with no events, each with a sequence byte of its own.
    void WriteRecords()
    {
        for (int i = 0; i < kRecords; i++)
        {
            STATUS_RECORD& r = block->status[i];
            r.flags = 0;
            r.data[0] = UInt32(i);
            r.sequence = UInt8(r.sequence + 1 == 0 ? 1 : r.sequence + 1);
        }
    }
};

double FilterAndDrainSeconds(Rig& rig, long& allocations)
{
    IOWorkLoop* loop = rig.device->GetInterruptWorkLoop();
    double total = 0;
    allocations = 0;
    loop->closeGate(); // the loop's own thread stays out: this thread drains
    for (int round = 0; round < kRounds; round++)
    {
        rig.WriteRecords();
        const auto t0 = std::chrono::steady_clock::now();
        benchsupport::StartCounting();
        for (int i = 0; i < kRecords; i++)
            com_orvo_driver_PCIVideo_Device::InterruptFilter(rig.device, nullptr);
        allocations += benchsupport::StopCounting();
        rig.device->InterruptAction();
        const auto t1 = std::chrono::steady_clock::now();
        total += std::chrono::duration<double>(t1 - t0).count();
    }
    loop->openGate();
    return total;
}

double CopySeconds(Rig& rig)
{
    STATUS_RECORD copies[kRecords];
    double total = 0;
    for (int round = 0; round < kRounds; round++)
    {
        rig.WriteRecords();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRecords; i++)
            std::memcpy(&copies[i], const_cast<const STATUS_RECORD*>(&rig.block->status[i]),
                        sizeof copies[i]);
        benchmark::DoNotOptimize(copies);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        total += std::chrono::duration<double>(t1 - t0).count();
    }
    return total;
}

void BM_FilterAndDrain(benchmark::State& state)
{
    Rig rig;
    if (!rig.Start())
    {
        state.SkipWithError("the device did not start on the simulated card");
        return;
    }
    long allocations = 0;
    double ours = 0, copy = 0;
    for (auto _ : state)
    {
        ours = FilterAndDrainSeconds(rig, allocations);
        copy = CopySeconds(rig);
        state.SetIterationTime(ours);
        if (allocations != 0)
            break;
    }
    state.counters["filter_allocations"] = double(allocations);
    state.counters["x_copy"] = copy > 0 ? ours / copy : 0;
    state.counters["ns_per_record"] = ours / (double(kRounds) * kRecords) * 1e9;
    rig.Stop();
    if (allocations != 0)
        state.SkipWithError("the interrupt filter allocated");
}
BENCHMARK(BM_FilterAndDrain)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
} // namespace
