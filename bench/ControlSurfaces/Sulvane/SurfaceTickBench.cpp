// One console tick of a group of three surfaces (Mackie Control, HUI, SAC-2K) with nothing to
// blank: the group's DoWorkForHost reads the MIDI that arrived (none), sends the faders that moved
// (none), polls the solos for the rude-solo light every 45 system ticks and keeps the HUI awake.
// The console ticks 30 times a second, so the system tick advances by 2 per tick. The baseline is
// the least a plug-in can do on a tick: read one number of the host (its change count). The
// counter "ratio" is the group's tick over the baseline tick.
#include "MixerHost.h"
#include "SimSurfaces/SimHUI.h"
#include "SimSurfaces/SimMackie.h"
#include "SimSurfaces/SimSak2k.h"
#include "Sulvane/GroupMaster.h"
#include "Sulvane/HostRequests.h"
#include "Sulvane/SystemTicks.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace
{
std::atomic<uint32_t> gTicks{1};
uint32_t Ticks()
{
    return gTicks.load(std::memory_order_relaxed);
}

double SecondsPerTick(int ticks, auto&& tick)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i)
        tick();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / ticks;
}

void BM_GroupTickOverHostRead(benchmark::State& state)
{
    using namespace VardexPlugInApi;
    SetSystemTickSource(Ticks);
    simsurfaces::SimMackie mcu("MCU", 9101, 9201);
    simsurfaces::SimHUI hui("HUI", 9102, 9202);
    simsurfaces::SimSak2k sac("SAC", 9103, 9203);
    int pos = 0;
    for (simsurfaces::SimSurface* s :
         {static_cast<simsurfaces::SimSurface*>(&mcu), static_cast<simsurfaces::SimSurface*>(&hui),
          static_cast<simsurfaces::SimSurface*>(&sac)})
    {
        MIDIObjectSetIntegerProperty(s->Device(), kGroupIDProperty, 1);
        MIDIObjectSetIntegerProperty(s->Device(), kGroupPosProperty, pos++);
    }
    sulvanetest::MixerHost host(8, 32);
    MidiDeviceList found;
    GetAvailableDevices(found);
    auto group = std::make_unique<GroupMaster>(GroupState{1, 0, 0, 0}, found);
    group->AddHost(&host);
    group->UpdateFaders();
    for (auto const& surface : group->GetSurfaces())
        surface->GetPort().WaitForMidiToEmpty();

    const auto groupTick = [&]
    {
        gTicks.fetch_add(2, std::memory_order_relaxed);
        group->DoWorkForHost(&host);
    };
    // Through the interface, as a plug-in calls into the console it cannot see.
    VardexPlugInHost* opaque = &host;
    benchmark::DoNotOptimize(opaque);
    const auto baselineTick = [&]
    {
        benchmark::DoNotOptimize(opaque);
        benchmark::DoNotOptimize(hostrequest::Ask(opaque, kVardexBusProperty, kBusCount, 0));
    };
    constexpr int kTicks = 4500; // 150 s of console ticks: 100 rude-solo polls, 100 pings
    double groupSeconds = 0, baselineSeconds = 0;
    for (auto _ : state)
    {
        groupSeconds += SecondsPerTick(kTicks, groupTick);
        baselineSeconds += SecondsPerTick(kTicks, baselineTick);
    }
    state.counters["group_tick_ns"] = 1e9 * groupSeconds / static_cast<double>(state.iterations());
    state.counters["baseline_tick_ns"] = 1e9 * baselineSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = groupSeconds / baselineSeconds;
    group.reset();
    SetSystemTickSource(nullptr);
}
BENCHMARK(BM_GroupTickOverHostRead)->Unit(benchmark::kMillisecond);
} // namespace
