// Building the DCL chain of one playback frame (a DVCPro HD 720-line frame on a Zel4: its DIF blocks,
// one send DCL per packet and the skip cycles) against relinking that frame's duration with committed
// jumps, as the playback program does while the channel runs, timed the same way in the same run.
// Counter "x_relink": one build's time / one relink's (the cost of building a frame's chain up front
// in relinks saved while running). The pool is the tests' scripted one, recycling its DCLs, so the
// frame's own work is what is timed.
#include "ScriptedFireWireLib.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoFrame.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
class ChainBenchPort : public fwlibtest::LocalPort
{
public:
    explicit ChainBenchPort(fwlibtest::Log& log) : LocalPort(log) {}
    IOReturn Notify(uint32_t, void** dcls, uint32_t count) override
    {
        committed += count;
        benchmark::DoNotOptimize(dcls);
        return kIOReturnSuccess;
    }
    uint64_t committed = 0;
};

class ChainBenchDevice : public fwlibtest::Device
{
public:
    IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t) override
    {
        benchPool.refs = 1;
        return &benchPool;
    }
    IOFireWireLibLocalIsochPortRef CreateLocalIsochPortWithOptions(bool, DCLCommandPtr, uint32_t, uint32_t,
                                                                   uint32_t, IOVirtualRange*, uint32_t,
                                                                   IOVirtualRange*, uint32_t,
                                                                   uint32_t) override
    {
        benchPort.refs = 1;
        return &benchPort;
    }
    // DCLs from a fixed arena, used again from the start for every frame built.
    fwlibtest::RecordingPool benchPool{1024};
    ChainBenchPort benchPort{log};
};

ChainBenchDevice* gChainBenchDevice = nullptr;

IOReturn MakeChainBenchDevice(io_service_t, IOFireWireLibDeviceRef* out)
{
    gChainBenchDevice->AddRef();
    *out = gChainBenchDevice;
    return kIOReturnSuccess;
}

struct ChainBenchIsocDevice : orvofw::IsocDevice
{
    void ReadAddress(uint16_t, uint32_t, uint32_t) override {}
    bool WriteAddress(uint16_t, uint32_t, const uint8_t*, uint32_t) override { return false; }
};

struct ChainBenchProgram : orvofw::NuDCLProgram
{
    uint32_t GetMaxPacketSize() override { return 1696; }
};

// One device, program and port for the run, and a dvhp frame with its region.
struct ChainRig
{
    ChainRig()
    {
        gChainBenchDevice = &lib;
        IOFireWireLibSetDeviceMaker(MakeChainBenchDevice);
        device.Init(0, 64);
        program.Init(&device);
        port.Init(&device, true, &program);
        VideoFormat format(new FireWireVideoFormat(FireWireVideo::kdvhp, 0));
        frame.reset(FireWireVideoFrame::CreateFrame(FireWireVideo::kSoftwareIDZel4, format, 59.94));
        region.assign(4 + frame->GetMaxBytesPerFrame(FireWireVideo::kSoftwareIDZel4), 0);
        marker = program.AllocateSendPacket(0, nullptr);
    }
    ~ChainRig()
    {
        device.Teardown();
        IOFireWireLibSetDeviceMaker(nullptr);
    }
    void Build()
    {
        lib.benchPool.Restart(1); // past the marker
        frame->Init(FireWireVideoFrame::kSend, 4, &program, region.data());
    }

    ChainBenchDevice lib;
    ChainBenchIsocDevice device;
    ChainBenchProgram program;
    orvofw::LocalIsocPort port;
    std::unique_ptr<FireWireVideoFrame> frame;
    std::vector<unsigned char> region;
    NuDCLRef marker = nullptr;
};

// Made once and kept to the end of the process: its device's thread outlives every benchmark.
ChainRig& Rig()
{
    static ChainRig* rig = new ChainRig;
    return *rig;
}

// Two durations in turn (267 and 266 cycles, as 29.97 Hz alternates), so every relink moves the cut.
void Relink(ChainRig& rig, uint64_t i)
{
    benchmark::DoNotOptimize(
        rig.frame->SetTxDuration(&rig.port, &rig.program, i % 2 ? 266 : 267, rig.marker));
}

// Seconds of one relink, measured once per run.
double RelinkSecondsOnce()
{
    static const double seconds = []
    {
        ChainRig& rig = Rig();
        rig.Build();
        constexpr uint64_t kRelinks = 200000;
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < kRelinks; ++i)
            Relink(rig, i);
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        return d.count() / double(kRelinks);
    }();
    return seconds;
}

void BM_FireWireFrameChainBuild(benchmark::State& state)
{
    ChainRig& rig = Rig();
    const double relink = RelinkSecondsOnce();
    double seconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        rig.Build();
        benchmark::ClobberMemory();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        seconds += d.count();
    }
    state.counters["packets"] = rig.frame->fPacketCount;
    state.counters["skips"] = double(rig.frame->fSkips.size());
    state.counters["x_relink"] = seconds / double(state.iterations()) / relink;
}
BENCHMARK(BM_FireWireFrameChainBuild)->Unit(benchmark::kMicrosecond);

void BM_FireWireFrameRelink(benchmark::State& state)
{
    ChainRig& rig = Rig();
    rig.Build();
    uint64_t i = 0;
    for (auto _ : state)
        Relink(rig, i++);
}
BENCHMARK(BM_FireWireFrameRelink)->Unit(benchmark::kNanosecond);
} // namespace
