// One mixer-state poll of the largest earlier FireWire model (the Zel3: 32 inputs, 16 mix buses)
// by its device link: the 4468-byte state read through the driver plug-in's mixer interface and
// every field compared with the model's Value it feeds, where one front-panel fader changes per
// poll, so only that Value is set and broadcast. The baseline compares the two state copies with
// memcmp; read the two times as a ratio.
#include "FireWireDeviceImpl.h"
#include "LegacyDriverStandIn.h"
#include "links/CoreDeviceMacFWLegacy.h"
#include "model/DeviceLegacy.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace
{
struct Setup
{
    legacyrig::Interface iface;
    legacyrig::SoundSystem properties;
    std::unique_ptr<PlugInDevice> device;
    std::unique_ptr<FireWireDeviceImpl> driver;
    std::unique_ptr<DeviceLegacy> model;
    std::unique_ptr<CoreDeviceMacFWLegacy> link;

    Setup()
    {
        AudioDriverPlugInHostInfo host{};
        device.reset(CreateDeviceForName("Orvo Zel3", host));
        properties.fRate = &iface.fRate;
        device->SetEngineStandIn(&iface);
        device->ReadGestalt();
        driver = std::make_unique<FireWireDeviceImpl>(device.get());
        DeviceInfo info;
        info.fDeviceUID = UString("bench Zel3", UString::kOneByteEncoding);
        info.fDevType = 8;
        info.fFireWireDevice = driver.get();
        model = std::make_unique<DeviceZel3>(info);
        link = std::make_unique<CoreDeviceMacFWLegacy>(nullptr, info, 5, model.get(), properties);
        for (int i = 0; i < 3; ++i)
            link->PollVardexState(); // the plug-in's handshake, and every Value read once
    }
    ~Setup()
    {
        link.reset();
        model.reset();
        driver.reset();
        device.reset();
    }
};

void BM_LegacyPollZel3(benchmark::State& state)
{
    Setup s;
    uint16_t volume = 0;
    for (auto _ : state)
    {
        s.iface.fBlock.fBuses[7].fInputs[11].fVolume = volume;
        s.iface.fBlock.fBuses[7].fInputChanged |= 1u << 11;
        volume = static_cast<uint16_t>((volume + 0x100) & 0x7FFF);
        benchmark::DoNotOptimize(s.link->PollVardexState());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeof(VardexState));
}
BENCHMARK(BM_LegacyPollZel3);

void BM_LegacyStateMemcmp(benchmark::State& state)
{
    VardexState a{}, b{};
    uint16_t volume = 0;
    for (auto _ : state)
    {
        b.fBuses[7].fInputs[11].fVolume = volume;
        volume = static_cast<uint16_t>((volume + 0x100) & 0x7FFF);
        benchmark::DoNotOptimize(&b);
        benchmark::DoNotOptimize(std::memcmp(&a, &b, sizeof a));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeof(VardexState));
}
BENCHMARK(BM_LegacyStateMemcmp);
} // namespace
