// One 1/30 s tick of the console's device list with four controllers on simulated effects
// interfaces served by the driver host program (the real models, links and driver plug-in; no
// views), against the irreducible driver cost: the same number of bare packet round trips (one
// GetNextVardexPacket and one SetNextVardexPacket per interface) through the driver plug-in's
// mixer interface. Read the two times as a ratio.
#include "controller/DeviceListManager.h"
#include "controller/VardexApp.h"

#include "HalPlugIn/FireWireDevice.h"

#include "Carbon/CarbonBackend.h"
#include "host/IOKitSocketServer.h"

#include <CoreFoundation/CFRunLoop.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The driver host with four effects interfaces, in a scratch runtime folder, for the whole run.
class Host
{
public:
    Host()
    {
        char dir[] = "/tmp/console-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return;
        fDir = dir;
        setenv("XDG_RUNTIME_DIR", dir, 1);
        setenv("ORVO_EXTENSIONS_DIR", BENCH_EXTENSIONS_DIR, 1);
        fPid = fork();
        if (fPid == 0)
        {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            execl(BENCH_DRIVER_HOST, BENCH_DRIVER_HOST, "--foreground", "--interface", "Karvomk3",
                  "--interface", "Karvomk3", "--interface", "Karvomk3", "--interface", "Karvomk3",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int waited = 0; waited < 60000 && fPid > 0; waited += 10)
        {
            if (IOKitSocketServer::HostAnswers(fDir + "/orvo-driverhost.sock"))
            {
                fServing = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Host()
    {
        if (fPid > 0)
        {
            kill(fPid, SIGTERM);
            waitpid(fPid, nullptr, 0);
        }
        if (!fDir.empty())
            std::system(("rm -rf '" + fDir + "'").c_str());
    }
    bool fServing = false;

private:
    pid_t fPid = -1;
    std::string fDir;
};

Host& TheHost()
{
    static Host host;
    return host;
}

class NoApp : public VardexAppClient
{
public:
    void Quit() override {}
};

// The device list with its controllers, synchronised with their interfaces.
struct Console
{
    NoApp app;
    std::unique_ptr<DeviceListManager> list;

    Console()
    {
        CarbonBackendSelect(kCarbonBackendOffscreen);
        list = std::make_unique<DeviceListManager>(nullptr, nullptr, &app);
        for (int tick = 0; tick < 60; ++tick)
        {
            list->DoTimerCallback();
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
        }
    }
};

void BM_TickOfFourControllers(benchmark::State& state)
{
    if (!TheHost().fServing)
    {
        state.SkipWithError("the driver host did not start");
        return;
    }
    Console console;
    if (console.list->GetControllers().size() != 4)
    {
        state.SkipWithError("the console did not take four interfaces");
        return;
    }
    for (auto _ : state)
        console.list->DoTimerCallback();
    state.counters["controllers"] = double(console.list->GetControllers().size());
}
BENCHMARK(BM_TickOfFourControllers)->Unit(benchmark::kMicrosecond);

void BM_BarePacketRoundTrips(benchmark::State& state)
{
    if (!TheHost().fServing)
    {
        state.SkipWithError("the driver host did not start");
        return;
    }
    Console console; // the same interfaces, synchronised the same way
    std::vector<VardexAPI*> mixers;
    for (DeviceInfo const& info : console.list->GetDeviceList())
    {
        OrvoException exc{};
        if (VardexAPI* mixer = info.fFireWireDevice->GetVardexAPI(&exc); mixer != nullptr && exc.fError == 0)
            mixers.push_back(mixer);
    }
    if (mixers.size() != 4)
    {
        state.SkipWithError("no mixer interface for every interface");
        return;
    }
    for (auto _ : state)
    {
        for (VardexAPI* mixer : mixers)
        {
            OrvoException exc{};
            VardexPacket in{};
            mixer->GetNextVardexPacket(&exc, &in);
            VardexPacket out{};
            mixer->SetNextVardexPacket(&exc, &out);
            benchmark::DoNotOptimize(in);
        }
    }
}
BENCHMARK(BM_BarePacketRoundTrips)->Unit(benchmark::kMicrosecond);

} // namespace
