// One mixer-state poll of the largest earlier FireWire model (the Zel3: 32 inputs, 16 mix buses)
// by its device link: the 4468-byte state read through the driver plug-in's mixer interface and
// every field compared with the model's Value it feeds, where one front-panel fader changes per
// poll, so only that Value is set and broadcast. The baseline compares the two state copies with
// memcmp; read the two times as a ratio.
#include "FireWireDeviceImpl.h"
#include "links/CoreDeviceMacFWLegacy.h"
#include "model/DeviceLegacy.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace
{
// The kernel driver's end: the shared mixer block and the state-read method.
class Interface : public EngineStandIn
{
public:
    VardexState fBlock{};
    // The mixer capability and every bank enabled; nothing else.
    CFTypeRef CopyProperty(CFStringRef key) override
    {
        int32_t n = 0;
        if (CFStringCompare(key, CFSTR("Gestalt"), 0) == kCFCompareEqualTo)
            n = 3;
        else if (CFStringCompare(key, CFSTR("AudioBankControlKey"), 0) == kCFCompareEqualTo)
            n = 0x0F0F;
        else
            return nullptr;
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &n);
    }
    void SendProperty(CFStringRef, CFTypeRef) override {}
    Float64 NominalSampleRate() override { return 48000; }
    kern_return_t CallMethod(uint32_t selector, const void*, size_t, void* out, size_t* outSize) override
    {
        if (selector == 3 && out != nullptr && outSize != nullptr)
            std::memset(out, 0, *outSize);
        return kIOReturnSuccess;
    }
    void* MapMemory(uint32_t type, size_t& size) override
    {
        if (type != 3)
            return nullptr;
        size = sizeof fBlock;
        return &fBlock;
    }
    void UnmapMemory(uint32_t, void*) override {}
};

// The device's properties: the rate, and success for everything else.
class Properties : public LinkSoundSystem
{
public:
    OSStatus AddListener(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID,
                         AudioDevicePropertyListenerProc, void*) override
    {
        return 0;
    }
    OSStatus RemoveListener(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID,
                            AudioDevicePropertyListenerProc) override
    {
        return 0;
    }
    OSStatus GetProperty(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID property, UInt32* size,
                         void* data) override
    {
        if (property == 0x6E737274 && *size == sizeof(Float64)) // 'nsrt'
        {
            const Float64 rate = 48000;
            std::memcpy(data, &rate, sizeof rate);
        }
        return 0;
    }
    OSStatus SetProperty(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, UInt32, const void*) override
    {
        return 0;
    }
};

struct Setup
{
    Interface iface;
    Properties properties;
    std::unique_ptr<PlugInDevice> device;
    std::unique_ptr<FireWireDeviceImpl> driver;
    std::unique_ptr<DeviceLegacy> model;
    std::unique_ptr<CoreDeviceMacFWLegacy> link;

    Setup()
    {
        AudioDriverPlugInHostInfo host{};
        device.reset(CreateDeviceForName("Orvo Zel3", host));
        device->SetEngineStandIn(&iface);
        device->ReadGestalt();
        driver = std::make_unique<FireWireDeviceImpl>(device.get());
        DeviceInfo info;
        info.fDeviceUID = UString("bench Zel3", UString::kOneByteEncoding);
        info.fDevType = 8;
        info.fFireWireDevice = driver.get();
        model = std::make_unique<DeviceZel3>(info);
        link = std::make_unique<CoreDeviceMacFWLegacy>(nullptr, info, 5, model.get(), &properties);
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
