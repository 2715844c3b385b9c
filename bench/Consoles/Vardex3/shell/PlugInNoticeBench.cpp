// One console tick's delivery of 500 queued parameter notices to two enabled control-surface
// plug-ins (real bundles loaded by the host), against copying the same notice records once per
// plug-in. Read the two times as a ratio.
#include "shell/ControlSurfaceHost.h"

#include "Carbon/CarbonBackend.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Builds two plug-in bundles on disk, points the environment at them, lets a ControlSurfaceHost
// load them and times how long it takes to pass on a queue of notices. Folder() has to run before
// the host is constructed, because the client count is checked straight after construction. Both
// benchmarks count 500 x 2 = 1000 items per iteration, so their item rates compare directly.
constexpr int kNotices = 500;
constexpr int kPlugIns = 2;

// Two bundles of the bench plug-in in a scratch user folder, for the whole run.
class PlugInFolder
{
public:
    PlugInFolder()
    {
        // A writable array, since mkdtemp replaces the X characters in place. If it fails, fRoot
        // stays empty, no variable is set and the destructor removes nothing.
        char dir[] = "/tmp/plugin-bench-XXXXXX";
        if (!mkdtemp(dir))
            return;
        fRoot = dir;
        setenv("XDG_DATA_HOME", dir, 1);
        setenv("XDG_CONFIG_HOME", (fRoot / "config").c_str(), 1);
        setenv("ORVO_LOCAL_AUDIO_PLUGINS_DIR", (fRoot / "local").c_str(), 1);
        // CFPlugIn registers factories by UUID, so each bundle needs its own. Both name the same
        // function, which each bundle carries in its own copy of the binary.
        const char* factories[kPlugIns] = {"0B1C2D3E-4F50-4162-8374-95A6B7C8D9EA",
                                           "1C2D3E4F-5061-4273-9485-A6B7C8D9EAFB"};
        for (int i = 0; i < kPlugIns; ++i)
        {
            fs::path bundle =
                fRoot / "Audio/Plug-Ins/Orvo Control Surface" / ("Bench" + std::to_string(i) + ".bundle");
            fs::create_directories(bundle / "Contents/Linux");
            fs::copy_file(BENCH_SURFACE_PLUGIN, bundle / "Contents/Linux/Bench");
            std::ofstream(bundle / "Contents/PkgInfo") << "BNDL????";
            // The plist maps the factory UUID to a function name and the plug-in type to that
            // factory UUID, so factories[i] must be the same in both places. The temporary stream
            // closes at the end of the statement, which puts the text on disk before a host looks
            // for it.
            std::ofstream(bundle / "Contents/Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>Bench</string><key>CFPlugInFactories</"
                   "key><dict><key>"
                << factories[i]
                << "</key><string>CreateBenchSurface</string></dict><key>CFPlugInTypes</key><dict>"
                << "<key>4355CF8D-B6D5-11D7-85B3-000A959C6214</key><array><string>" << factories[i]
                << "</string></array></dict></dict></plist>\n";
        }
    }
    ~PlugInFolder()
    {
        if (!fRoot.empty())
            fs::remove_all(fRoot);
    }
    fs::path fRoot;
};

PlugInFolder& Folder()
{
    // Built on the first call and destroyed at program exit, so the bundles outlive each host that
    // loaded code from them.
    static PlugInFolder folder;
    return folder;
}

void Queue(ControlSurfaceHost& host)
{
    // The keys repeat every 32 notices because 8 divides 32: i = 0 and i = 32 share a key but
    // carry the values 0 and 32.
    for (int i = 0; i < kNotices; ++i)
        host.UpdatePropertyWithKey(
            PlugInPropertyKey{1, 128, static_cast<uint32_t>(i % 8), static_cast<uint32_t>(i % 32)},
            static_cast<float>(i));
}

void BM_DeliverNoticesToTwoPlugIns(benchmark::State& state)
{
    Folder();
    CarbonBackendSelect(kCarbonBackendOffscreen);
    ControlSurfaceHost host(nullptr, nullptr, nullptr, nullptr);
    if (host.GetClients().size() != kPlugIns)
    {
        state.SkipWithError("the bench plug-ins did not load");
        return;
    }
    for (int i = 0; i < kPlugIns; ++i)
        host.HandleCommand({static_cast<unsigned short>(128 + i), 3});
    for (auto _ : state)
    {
        // Filling the queue is kept off the clock, so only the delivery is measured.
        state.PauseTiming();
        Queue(host);
        state.ResumeTiming();
        host.UpdatePlugInClients();
    }
    state.SetItemsProcessed(state.iterations() * kNotices * kPlugIns);
}
BENCHMARK(BM_DeliverNoticesToTwoPlugIns);

// The baseline: the same records copied once per plug-in.
void BM_CopyNoticeRecords(benchmark::State& state)
{
    auto record = VardexPlugInApi::ZeroedRequest<VardexPlugInApi::VardexHostPropertyRequest>();
    std::vector<VardexPlugInApi::VardexHostPropertyRequest> queued(kNotices, record), copy(kNotices);
    for (auto _ : state)
    {
        for (int p = 0; p < kPlugIns; ++p)
        {
            std::copy(queued.begin(), queued.end(), copy.begin());
            // These two calls make the compiler treat the copy as read, so it can neither drop it
            // nor merge the passes for the two plug-ins.
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kNotices * kPlugIns);
}
BENCHMARK(BM_CopyNoticeRecords);

} // namespace
