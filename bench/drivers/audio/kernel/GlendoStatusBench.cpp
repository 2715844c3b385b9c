// The Glendo's DSP status: ten seconds of 96 kHz input frames (960,000 frames; the FireWire status
// area of each, two 3-byte slots) passed to UpdateDSPStatus as the input watcher does, the queued
// statuses parsed as the work loop does (every 1024 frames). The frames carry what the DSP sends:
// rounds of volumes, pans and flags of its ten inputs on the four buses, input settings and
// meters.
//
// The baseline ("vs_memcpy"): memcpy of the frames' status bytes between two buffers, timed
// before and after the passes, the best copy counting. The passes count by their best single
// pass. 1.0 would be as fast as copying the status bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "InertTestProvider.h"
#include "device/models/com_orvo_driver_FWA_BoxGlendoHybrid.h"
#include "device/bus/com_orvo_driver_FWA_Command.h"

namespace
{
constexpr size_t kFrames = 960000; // 10 s at 96 kHz
constexpr size_t kStatusBytes = 6; // two 3-byte status slots
constexpr size_t kDrainEvery = 1024;

// Register commands that answer at once: reads give 0.
class InstantQuad : public com_orvo_driver_FWA_Command
{
public:
    UInt32 GetAddress() override { return 0; }
    void SetData(UInt32 value) override { fData = value; }
    UInt32 GetData() override { return fData; }
    void SetBlockData(const void*, UInt32) override {}
    const void* GetBlockData() override { return nullptr; }
    IOReturn SubmitNow() override { return kIOReturnSuccess; }
    UInt32 fData = 0;
};

class InstantProvider : public InertTestProvider
{
public:
    com_orvo_driver_FWA_Command* CreateReadQuadCommand(UInt32, com_orvo_driver_FWA_Command::CompletionProc c,
                                                       void* context) override
    {
        return Make(c, context);
    }
    com_orvo_driver_FWA_Command* CreateWriteQuadCommand(UInt32, com_orvo_driver_FWA_Command::CompletionProc c,
                                                        void* context) override
    {
        return Make(c, context);
    }

private:
    static com_orvo_driver_FWA_Command* Make(com_orvo_driver_FWA_Command::CompletionProc c, void* context)
    {
        auto* cmd = new InstantQuad;
        if (!cmd->Init(c, context, false))
        {
            cmd->release();
            return nullptr;
        }
        return cmd;
    }
};

std::vector<UInt8> MakeFrames()
{
    std::vector<UInt8> frames(kFrames * kStatusBytes, 0);
    size_t f = 0;
    auto put = [&](UInt8 code, UInt8 value, UInt8 index = 0)
    {
        UInt8* p = &frames[(f % kFrames) * kStatusBytes];
        p[0] = UInt8(code << 3);
        p[1] = value;
        p[2] = index;
        f++;
    };
    while (f < kFrames)
        for (UInt8 bus = 0; bus < 4 && f < kFrames; bus++)
        {
            for (UInt8 code : {2, 3, 4})
            {
                put(1, UInt8(bus << 5));
                for (UInt8 i = 0; i < 10; i++)
                    put(code, UInt8(f * 7 + i));
            }
            put(5, UInt8(f));
            put(6, 0x10);
            put(1, UInt8(bus << 5));
            for (UInt8 i = 0; i < 10; i++)
                put(21, UInt8(i * 3));
            for (UInt8 i = 0; i < 10; i++)
                put(31, UInt8(f), i);
            for (UInt8 i = 0; i < 14; i++)
                put(31, UInt8(f), UInt8(0x80 | i));
        }
    return frames;
}

double BestMemcpySeconds(const std::vector<UInt8>& from, std::vector<UInt8>& to)
{
    double best = 1e9;
    for (int k = 0; k < 20; k++)
    {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void BM_GlendoUpdateDSPStatus(benchmark::State& state)
{
    auto* provider = new InstantProvider;
    provider->fBoxType = 51;
    com_orvo_driver_FWA_Box* made = com_orvo_driver_FWA_Box::box(nullptr, provider);
    auto* box = OSDynamicCast(com_orvo_driver_FWA_BoxGlendoHybrid, made);
    if (!box)
    {
        state.SkipWithError("no Glendo box");
        OSSafeReleaseNULL(made);
        provider->release();
        return;
    }
    provider->SetLockedUp(true);
    const std::vector<UInt8> frames = MakeFrames();
    std::vector<UInt8> copy(frames.size());
    double reference = BestMemcpySeconds(frames, copy);

    double best = 1e9;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t f = 0; f < kFrames; f++)
        {
            UInt8 status[3];
            std::memcpy(status, &frames[f * kStatusBytes], sizeof status);
            if (status[0] > 7)
                box->UpdateDSPStatus(status);
            if (f % kDrainEvery == kDrainEvery - 1)
                box->DrainDSPStatus();
        }
        box->DrainDSPStatus();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    reference = std::min(reference, BestMemcpySeconds(frames, copy));
    state.counters["vs_memcpy"] = reference / best;
    state.counters["dropped"] = box->GetDroppedDSPStatus();
    box->release();
    provider->release();
}
} // namespace

BENCHMARK(BM_GlendoUpdateDSPStatus)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.05);
