// Building the largest effects model (the reference model at the tables' size: 32 inputs, 8 mix
// busses, 32 outputs, every effect, the reverb and talkback), to be read against building the
// largest earlier model in the same run (LegacyModelBench.cpp). Counters report the memory the
// model takes and its value table's footprint, also as a ratio to the pointers its values
// strictly need. The allocation counters are those of LegacyModelBench.cpp.
#include "model/DeviceFXReference.h"
#include "model/Value.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

extern std::atomic<size_t> gModelBenchAllocatedBytes;
extern std::atomic<size_t> gModelBenchAllocations;

namespace
{
std::unique_ptr<DeviceFX> BuildLargestEffectsModel()
{
    return std::make_unique<DeviceFXReference>(DeviceInfo());
}

size_t CountValues(DeviceFX const& model)
{
    size_t n = 0;
    for (unsigned long i = 0; i < DeviceFX::kMaxInputs; ++i)
        for (unsigned long s = 0; s < DeviceFX::kInputSlots; ++s)
            n += model.GetInputSlot(i, s) != nullptr;
    for (unsigned long b = 0; b < DeviceFX::kMaxBusses; ++b)
        for (unsigned long s = 0; s < DeviceFX::kBusSlots; ++s)
            n += model.GetBusSlot(b, s) != nullptr;
    for (unsigned long o = 0; o < DeviceFX::kMaxOutputs; ++o)
        for (unsigned long s = 0; s < DeviceFX::kOutputSlots; ++s)
            n += model.GetOutputSlot(o, s) != nullptr;
    for (unsigned long s = 0; s < DeviceFX::kDeviceSlots; ++s)
        n += model.GetDeviceSlot(s) != nullptr;
    for (unsigned long s = 0; s < DeviceFX::kReverbSlots; ++s)
        n += model.GetReverbSlot(s) != nullptr;
    return n;
}

void BM_BuildLargestEffectsModel(benchmark::State& state)
{
    size_t bytes = 0;
    size_t allocations = 0;
    for (auto _ : state)
    {
        const size_t bytesBefore = gModelBenchAllocatedBytes;
        const size_t allocationsBefore = gModelBenchAllocations;
        std::unique_ptr<DeviceFX> model = BuildLargestEffectsModel();
        bytes = gModelBenchAllocatedBytes - bytesBefore;
        allocations = gModelBenchAllocations - allocationsBefore;
        benchmark::DoNotOptimize(model.get());
    }
    std::unique_ptr<DeviceFX> model = BuildLargestEffectsModel();
    const size_t values = CountValues(*model);
    const double tableBytes = static_cast<double>(DeviceFX::kValueTableSize) * sizeof(Value*);
    state.counters["values"] = static_cast<double>(values);
    state.counters["model_bytes"] = static_cast<double>(bytes);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["bytes_per_value"] = static_cast<double>(bytes) / static_cast<double>(values);
    state.counters["table_bytes"] = tableBytes;
    state.counters["table_ratio"] = tableBytes / (static_cast<double>(values) * sizeof(Value*));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
}
BENCHMARK(BM_BuildLargestEffectsModel)->Unit(benchmark::kMillisecond);
} // namespace
