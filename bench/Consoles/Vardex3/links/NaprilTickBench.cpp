// One console tick of the Napril link (the deferred-save check, the second model's top-panel flag
// read, the meters) against a simulated interface whose every driver call takes 0.75 ms, as a slow
// USB transfer would. The baseline makes the same number of bare calls on a connection of its
// own: the first model's round of 15 ticks makes 24 calls (twelve packed bank reads and three
// times the four transfers of the compressor meters), the second model's tick one flag read (its
// meter thread reads over a connection of its own). Read each pair of times as a ratio.
#include "FakeSoundSystem.h"
#include "SimNapril/SimNapril.h"
#include "links/CoreDeviceNapril.h"
#include "usb/DeviceNapril.h"
#include "usb/NaprilServiceClient.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace
{
constexpr uint32_t kCallDelayUs = 750;
constexpr int kRoundCallsNP1 = 24;

struct Setup
{
    FakeSoundSystem sound;
    std::unique_ptr<SimNapril::Unit> unit;
    std::unique_ptr<DeviceNaprilBase> model;
    std::unique_ptr<CoreDeviceNapril> link;
    std::unique_ptr<NaprilServiceClient> bare;

    explicit Setup(const char* name)
    {
        SimNapril::Profile p;
        SimNapril::ProfileFor(name, p);
        unit = SimNapril::Unit::Plug(p);
        sound.SetValue<Float64>(PropertyCode("nsrt"), 48000.0);
        char uid[64];
        std::snprintf(uid, sizeof uid, "bench:%X", p.serialNumber);
        DeviceInfo info;
        info.fDevType = p.deviceKind;
        info.fDeviceUID = UString(uid, UString::kOneByteEncoding);
        info.fDeviceID = 7;
        if (p.deviceKind == CoreDeviceNapril::kNaprilII)
            model = std::make_unique<DeviceNaprilII>(info);
        else
            model = std::make_unique<DeviceNapril>(info);
        link = std::make_unique<CoreDeviceNapril>(nullptr, info, model.get(), sound);
        NaprilServiceFactory factory;
        bare = std::make_unique<NaprilServiceClient>(factory.GetNthService(0), nullptr, nullptr);
        bare->Open();
        unit->SetCallDelay(kCallDelayUs);
    }
    ~Setup()
    {
        unit->SetCallDelay(0);
        bare.reset();
        link.reset();
        model.reset();
        unit.reset();
    }
    void Tick()
    {
        link->UpdateVardexState(false);
        link->UpdateLevelMeters();
    }
};

void BM_NaprilTickRoundModel1(benchmark::State& state)
{
    Setup s("napril1");
    for (auto _ : state)
        for (size_t k = 0; k < CoreDeviceNapril::kMeterSchedule.size(); ++k)
            s.Tick();
}
BENCHMARK(BM_NaprilTickRoundModel1)->Unit(benchmark::kMillisecond);

void BM_NaprilBareCallsModel1(benchmark::State& state)
{
    Setup s("napril1");
    unsigned long data[8] = {};
    for (auto _ : state)
        for (int k = 0; k < kRoundCallsNP1; ++k)
            benchmark::DoNotOptimize(s.bare->ReadQuadletBlock(0, 0xF0C00000, 1, 8, data));
}
BENCHMARK(BM_NaprilBareCallsModel1)->Unit(benchmark::kMillisecond);

void BM_NaprilTickModel2(benchmark::State& state)
{
    Setup s("napril2");
    for (auto _ : state)
        s.Tick();
}
BENCHMARK(BM_NaprilTickModel2)->Unit(benchmark::kMillisecond);

void BM_NaprilBareCallModel2(benchmark::State& state)
{
    Setup s("napril2");
    unsigned long flags = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.bare->ReadQuadlet(0xB18, flags));
}
BENCHMARK(BM_NaprilBareCallModel2)->Unit(benchmark::kMillisecond);
} // namespace
