// Building the largest model of the earlier interfaces (the card system: 96 inputs, 48 busses,
// 96 outputs, about 46,000 values), against a baseline of allocating the same number of bare
// values. Counters report the memory the model takes and the value table's footprint as a ratio
// to the pointers its values strictly need.
#include "ModelWalk.h"
#include "model/DeviceLegacy.h"
#include "model/Value.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <vector>

// The replaced global allocation functions below count every allocation of the program; they
// allocate and free with malloc and free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Shared with FXModelBench.cpp.
std::atomic<size_t> gModelBenchAllocatedBytes{0};
std::atomic<size_t> gModelBenchAllocations{0};

namespace
{
std::atomic<size_t>& gAllocatedBytes = gModelBenchAllocatedBytes;
std::atomic<size_t>& gAllocations = gModelBenchAllocations;
} // namespace

void* operator new(size_t size)
{
    gAllocatedBytes += size;
    ++gAllocations;
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace
{
std::unique_ptr<DeviceLegacy> BuildCardModel()
{
    DeviceInfo info;
    info.fDevType = 17;
    return std::make_unique<DeviceTarnel>(info);
}

void BM_BuildLargestLegacyModel(benchmark::State& state)
{
    size_t bytes = 0;
    size_t allocations = 0;
    for (auto _ : state)
    {
        const size_t bytesBefore = gAllocatedBytes;
        const size_t allocationsBefore = gAllocations;
        std::unique_ptr<DeviceLegacy> model = BuildCardModel();
        bytes = gAllocatedBytes - bytesBefore;
        allocations = gAllocations - allocationsBefore;
        benchmark::DoNotOptimize(model.get());
    }
    std::unique_ptr<DeviceLegacy> model = BuildCardModel();
    const size_t values = CollectValues(*model).size();
    const double tableBytes = static_cast<double>(DeviceLegacy::kValueTableSize + 96) * sizeof(Value*);
    state.counters["values"] = static_cast<double>(values);
    state.counters["model_bytes"] = static_cast<double>(bytes);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["bytes_per_value"] = static_cast<double>(bytes) / static_cast<double>(values);
    state.counters["table_bytes"] = tableBytes;
    state.counters["table_ratio"] = tableBytes / (static_cast<double>(values) * sizeof(Value*));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
}
BENCHMARK(BM_BuildLargestLegacyModel)->Unit(benchmark::kMillisecond);

// Baseline: the same number of bare values, each given its range, made and freed.
void BM_BaselineBareValues(benchmark::State& state)
{
    std::unique_ptr<DeviceLegacy> model = BuildCardModel();
    const size_t values = CollectValues(*model).size();
    model.reset();
    size_t bytes = 0;
    for (auto _ : state)
    {
        const size_t bytesBefore = gAllocatedBytes;
        std::vector<Value*> bare(values);
        for (size_t n = 0; n < values; ++n)
        {
            bare[n] = new Value(nullptr, n, kPlugInKeyNotExported);
            bare[n]->SetMinValue(0);
            bare[n]->SetMaxValue(1);
        }
        bytes = gAllocatedBytes - bytesBefore;
        benchmark::DoNotOptimize(bare.data());
        for (Value* v : bare)
            delete v;
    }
    state.counters["values"] = static_cast<double>(values);
    state.counters["model_bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_value"] = static_cast<double>(bytes) / static_cast<double>(values);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
}
BENCHMARK(BM_BaselineBareValues)->Unit(benchmark::kMillisecond);
} // namespace
