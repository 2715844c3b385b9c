// One frame's turn in a running FireWire playback program (a boundary report, the sent frame's
// callback, the client's next frame queued and relinked into the send chain with committed jumps)
// against rebuilding the program's whole chain (four 'dvc ' frames with their DCLs, the 801 empty
// skips, the marker, idle and time-stamp DCLs), timed the same way in the same run.
// Counter "x_turn": one rebuild's time / one turn's. The pool is the tests' scripted one, recycling
// its DCLs, and the shared buffer is this process's memory, so the program's own work is what is timed.
#include "ScriptedFireWireLib.h"
#include "UI/Mutex.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoFrame.h"
#include "firewire/FireWireVideoIsoc.h"
#include "firewire/PlaybackProgram.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
// Commits and updates are only counted.
class PbBenchPort : public fwlibtest::LocalPort
{
public:
    explicit PbBenchPort(fwlibtest::Log& log) : LocalPort(log) {}
    IOReturn Notify(uint32_t, void** dcls, uint32_t count) override
    {
        notified += count;
        benchmark::DoNotOptimize(dcls);
        return kIOReturnSuccess;
    }
    uint64_t notified = 0;
};

class PbBenchDevice : public fwlibtest::Device
{
public:
    IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t) override
    {
        benchPool.refs = 1;
        benchPool.Restart();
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
    fwlibtest::RecordingPool benchPool{4096};
    PbBenchPort benchPort{log};
};

PbBenchDevice* gPbBenchDevice = nullptr;

IOReturn MakePbBenchDevice(io_service_t, IOFireWireLibDeviceRef* out)
{
    gPbBenchDevice->AddRef();
    *out = gPbBenchDevice;
    return kIOReturnSuccess;
}

struct PbBenchIsocDevice : orvofw::IsocDevice
{
    void ReadAddress(uint16_t, uint32_t, uint32_t) override {}
    bool WriteAddress(uint16_t, uint32_t, const uint8_t*, uint32_t) override { return false; }
};

// The shared buffer in this process's memory.
class PbBenchBuffer : public PlaybackProgram::AutoIsocBuffer
{
public:
    explicit PbBenchBuffer(std::vector<uint32_t>& words)
        : AutoIsocBuffer(static_cast<mach_vm_address_t>(reinterpret_cast<uintptr_t>(words.data())))
    {
    }
};

class PbBenchProgram : public PlaybackProgram
{
public:
    using PlaybackProgram::PlaybackProgram;
    std::vector<uint32_t> words;

protected:
    std::unique_ptr<AutoIsocBuffer> MakeIsocBuffer(VideoConfigPtr, unsigned long size) override
    {
        words.assign(size / 4 + 1, 0);
        return std::make_unique<PbBenchBuffer>(words);
    }
};

constexpr uint32_t kPbBenchPeriod = orvofw::MakeCycleTime(0, 266, 2868);

struct PbBenchRig
{
    PbBenchRig()
    {
        gPbBenchDevice = &lib;
        IOFireWireLibSetDeviceMaker(MakePbBenchDevice);
        device.Init(0, 64);
    }
    ~PbBenchRig()
    {
        program.reset();
        port.reset();
        device.Teardown();
        IOFireWireLibSetDeviceMaker(nullptr);
    }
    // A new program with its whole chain.
    void Rebuild()
    {
        port.reset();
        program.reset();
        VideoFormat format(new FireWireVideoFormat(FireWireVideo::kdvc, 0));
        program =
            std::make_unique<PbBenchProgram>(&engine, format, 29.97, false, false, &clientMutex, &waiting, 0);
        program->Init(&device);
    }
    // The program playing, three frames queued ahead.
    void StartPlaying()
    {
        Rebuild();
        port = std::make_unique<orvofw::LocalIsocPort>();
        port->Init(&device, true, program.get());
        program->SetLocalPort(port.get());
        program->IsocStateChanged(orvofw::kIsocRunning);
        report = orvofw::MakeCycleTime(1, 1000, 0);
        for (int i = 0; i < 3; ++i)
            Report();
        for (int i = 0; i < 3; ++i)
            program->QueueFrame(program->GetQueueFrame(), true);
        Report();
        *program->GetTimeStampWord() = orvofw::AddTimestamp(lastReport, 20 << 12);
        program->DoDCLCallback(const_cast<PlaybackProgram::EmptyFrame*>(&program->GetEmptyFrame()));
        if (program->GetSyncState() != PlaybackProgram::kSyncPlaying)
        {
            std::fprintf(stderr, "the program did not start playing\n");
            std::abort();
        }
        turn = 0;
    }
    void Report()
    {
        lastReport = report;
        program->UpdateFrameBoundryTime(report);
        report = orvofw::AddTimestamp(report, kPbBenchPeriod);
    }
    // A boundary passes, the oldest frame has been sent on time, and the client queues the next.
    void Turn()
    {
        Report();
        FireWireVideoFrame* sent =
            *std::next(program->Frames().begin(), long(turn++ % program->Frames().size()));
        *sent->fTimeStampWord = static_cast<uint32_t>(sent->fHostTime);
        program->DoDCLCallback(sent);
        program->QueueFrame(program->GetQueueFrame(), true);
    }

    PbBenchDevice lib;
    PbBenchIsocDevice device;
    FireWireVideoIsoc engine{VideoConfigPtr(), 3};
    Zorbine::Mutex clientMutex;
    VideoFrame* waiting = nullptr;
    std::unique_ptr<PbBenchProgram> program;
    std::unique_ptr<orvofw::LocalIsocPort> port;
    uint32_t report = 0, lastReport = 0;
    size_t turn = 0;
};

// Made once and kept to the end of the process: its device's thread outlives every benchmark.
PbBenchRig& PbRig()
{
    static PbBenchRig* rig = new PbBenchRig;
    return *rig;
}

// Seconds of one frame's turn, measured once per run.
double PbTurnSecondsOnce()
{
    static const double seconds = []
    {
        PbBenchRig& rig = PbRig();
        rig.StartPlaying();
        constexpr uint64_t kTurns = 200000;
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < kTurns; ++i)
            rig.Turn();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        if (rig.program->GetSyncState() != PlaybackProgram::kSyncPlaying)
        {
            std::fprintf(stderr, "the program lost sync while playing\n");
            std::abort();
        }
        return d.count() / double(kTurns);
    }();
    return seconds;
}

void BM_FireWirePlaybackRebuild(benchmark::State& state)
{
    Zorbine::GlobalMutexLocker hold("BM_FireWirePlaybackRebuild");
    PbBenchRig& rig = PbRig();
    const double turn = PbTurnSecondsOnce();
    double seconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        rig.Rebuild();
        benchmark::ClobberMemory();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        seconds += d.count();
    }
    state.counters["x_turn"] = seconds / double(state.iterations()) / turn;
}
BENCHMARK(BM_FireWirePlaybackRebuild)->Unit(benchmark::kMicrosecond);

void BM_FireWirePlaybackFrameTurn(benchmark::State& state)
{
    Zorbine::GlobalMutexLocker hold("BM_FireWirePlaybackFrameTurn");
    PbBenchRig& rig = PbRig();
    rig.StartPlaying();
    for (auto _ : state)
        rig.Turn();
    if (rig.program->GetSyncState() != PlaybackProgram::kSyncPlaying)
        state.SkipWithError("the program lost sync while playing");
}
BENCHMARK(BM_FireWirePlaybackFrameTurn)->Unit(benchmark::kNanosecond);
} // namespace
