// The PCI card link's construction: it reads the whole mixer state of the card (96 inputs x 48
// busses x 7 cross-point parameters, besides inputs, busses, names and talkback) through the
// card's interfaces and writes it into the model. The baseline makes the same number of bare
// virtual calls (96 x 48 x 7) to the same card object; the counter "x_bare_calls" is construction time
// over baseline time. The model is made once; the link's destruction (which writes preferences)
// is not timed.
#include "links/CoreDeviceQL.h"
#include "model/DeviceLegacy.h"
#include "SimQuenlink/SimQuenlinkDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
constexpr unsigned kCrossPointReads = 96 * 48 * 7;

// The cross-point reads alone, as bare virtual calls.
double BareCalls(Quenlink::QuenlinkVardexAPI* mixer)
{
    Quenlink::QuenlinkError error;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t bus = 0; bus < 48; ++bus)
        for (uint32_t in = 0; in < 96; ++in)
        {
            benchmark::DoNotOptimize(mixer->GetSolo(&error, 2 * bus, in));
            benchmark::DoNotOptimize(mixer->GetMute(&error, 2 * bus, in));
            benchmark::DoNotOptimize(mixer->GetPan(&error, 2 * bus, in));
            benchmark::DoNotOptimize(mixer->GetVolume(&error, 2 * bus, in));
            benchmark::DoNotOptimize(mixer->GetBalance(&error, 2 * bus, in));
            benchmark::DoNotOptimize(mixer->GetWidth(&error, 2 * bus, in));
            benchmark::DoNotOptimize(mixer->GetBalanceWidthPref(&error, 2 * bus, in));
        }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LinkConstruction(benchmark::State& state)
{
    SimQuenlinkCard card;
    card.logging = false;
    auto device = SimQuenlinkDevice::Publish(card);
    AudioHardwareUnload(); // the sound system lists the card afresh
    DeviceInfo info;
    std::string uid;
    if (!device || !SimQuenlinkDevice::FindCard(info.fDeviceID, uid, info.fQuenlinkCard))
    {
        state.SkipWithError("the simulated card is not in the sound system");
        return;
    }
    info.fDeviceUID = UString(uid, UString::kUTF8Encoding);
    info.fDevType = 17;
    DeviceTarnel model(info);
    double construction = 0, bare = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto link = std::make_unique<CoreDeviceQL>(nullptr, info, &model);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        construction += seconds;
        bare += BareCalls(&card);
        state.PauseTiming();
        link.reset();
        state.ResumeTiming();
    }
    state.counters["crosspoint_reads"] = kCrossPointReads;
    state.counters["bare_calls_us"] = bare / static_cast<double>(state.iterations()) * 1e6;
    state.counters["x_bare_calls"] = bare > 0 ? construction / bare : 0;
    device.reset();
    AudioHardwareUnload();
}
BENCHMARK(BM_LinkConstruction)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
