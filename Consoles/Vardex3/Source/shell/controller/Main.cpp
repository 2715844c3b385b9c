// The mixer console: loads the menu bar from the application's interface file, builds the
// application object (device discovery, one controller per interface, the 1/30 s tick) and runs
// the event loop. Where there is no display it runs headless (offscreen windows, alerts answered
// with their default button). One console runs per user: a second start hands over to the running
// one, which brings its window to the front, and ends.
#include "controller/ProgramWindows.h"
#include "controller/VardexApp.h"
#include "osc/OSCZeroConf.h"

#include "shell/CnslErrorReport.h"
#include "shell/ShellLog.h"

#include "model/ConsoleTrace.h"

#include "Carbon/AppleEvents.h"
#include "Carbon/CarbonBackend.h"
#include "UI/InterfaceFile.h"
#include "UI/Timer.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

// The application's id (as its bundle names it): one running console per id and user.
const char kApplicationID[] = "com.orvo.VardexFX";

const char kUsage[] =
    "Usage: Vardex FX [options]\n"
    "The mixer console of the Orvo audio interfaces. It finds the interfaces the driver host\n"
    "serves, builds a console for each and follows interfaces plugged in and out.\n"
    "\n"
    "Options:\n"
    "  --headless        no windows even where there is a display\n"
    "  --run-for SECONDS quit after that many seconds (0.1 to 86400); SIGINT and SIGTERM\n"
    "                    quit at any time\n"
    "  --list            print each interface taken (name and model number) after start-up and\n"
    "                    after every rebuild, \"reopened\" when a second start handed over, and\n"
    "                    the number of ticks and rebuilds when quitting\n"
    "  --trace           diagnostic lines (the links, the parameter blob's listings, window\n"
    "                    activation) on standard error\n"
    "  --help            this text\n";

// Quits the application once.
class QuitTimer : public Zorbine::Timer
{
public:
    explicit QuitTimer(VardexApp& app) : fApp(app) {}
    void DoTimerCallback() override
    {
        Stop();
        fApp.Quit();
    }

private:
    VardexApp& fApp;
};

// SIGINT and SIGTERM end the event loop, so that the console quits as from its menu. They are
// taken from the start; one that comes before the event loop runs is acted on when it runs.
struct QuitRequest
{
    VardexApp* app = nullptr;
};

gboolean QuitOnSignal(gpointer data)
{
    if (auto* request = static_cast<QuitRequest*>(data); request->app != nullptr)
        request->app->Quit();
    return G_SOURCE_CONTINUE;
}

void List(DeviceListManager& devices)
{
    for (DeviceInfo const& info : devices.GetDeviceList())
        std::printf("device: %s (type %u)\n", info.fDeviceName.utf8_str().c_str(), unsigned(info.fDevType));
    std::printf("devices: %zu\n", devices.GetDeviceList().size());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bool headless = false;
    bool list = false;
    double runFor = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--headless")
            headless = true;
        else if (arg == "--trace")
            SetConsoleTrace(true);
        else if (arg == "--list")
            list = true;
        else if (arg == "--run-for" && i + 1 == argc)
        {
            ReportFailure("--run-for needs a number of seconds from 0.1 to 86400 (see --help)");
            return 2;
        }
        else if (arg == "--run-for")
        {
            char* end = nullptr;
            runFor = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || !(runFor >= 0.1 && runFor <= 86400))
            {
                ReportFailure("--run-for takes a number of seconds from 0.1 to 86400, not \"%s\"", argv[i]);
                return 2;
            }
        }
        else
        {
            ReportFailure("unknown option \"%s\" (see --help)", argv[i]);
            return 2;
        }
    }
    if (headless || (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr))
        CarbonBackendSelect(kCarbonBackendOffscreen);

    // Two consoles would each write the configurations file and fight over the interfaces.
    if (!CarbonAppleEventsLaunch(kApplicationID))
    {
        std::printf("Vardex FX is already running for this user: it was asked to bring its window to the "
                    "front, and this start ends.\n");
        return 0;
    }

    std::string why;
    if (!Zorbine::SetMenuBarFromInterfaceFile(UString("Vardex", UString::kOneByteEncoding), why))
    {
        ReportFailure("cannot load the menu bar from the interface file \"Vardex\": %s", why.c_str());
        return 1;
    }

    // The windows' contents the window managers open: the tuner so far.
    ProgramWindows windows;
    QuitRequest request;
    const guint interrupt = g_unix_signal_add(SIGINT, &QuitOnSignal, &request);
    const guint terminate = g_unix_signal_add(SIGTERM, &QuitOnSignal, &request);
    std::unique_ptr<VardexApp> app;
    try
    {
        app = std::make_unique<VardexApp>(Zorbine::Application::PlatformParameters());
        // OSC clients on the network reach the device list once a second from here on.
        OSCZeroConf::Instance()->StartBrowsing();
        if (list)
        {
            List(app->GetDeviceListManager());
            DeviceListManager& devices = app->GetDeviceListManager();
            devices.SetRebuildListener(
                [&devices]
                {
                    std::printf("rebuilt\n");
                    List(devices);
                });
            app->SetReopenListener(
                []
                {
                    std::printf("reopened\n");
                    std::fflush(stdout);
                });
        }
        request.app = app.get();
        QuitTimer quit(*app);
        if (runFor > 0)
        {
            quit.SetInterval(runFor);
            quit.Start(true);
        }
        // Started: one line (beside the other notices, off the output that --list gives) says what runs,
        // how it is reached and how it ends.
        const size_t interfaces = app->GetDeviceListManager().GetDeviceList().size();
        std::fprintf(stderr,
                     "Vardex FX: running %s with %zu interface(s) as process %d; OSC clients find each "
                     "interface through DNS-SD; end it with %s\n",
                     CarbonBackendCurrent() == kCarbonBackendOffscreen ? "headless" : "in a window",
                     interfaces, int(getpid()),
                     CarbonBackendCurrent() == kCarbonBackendOffscreen
                         ? "Ctrl-C or SIGTERM"
                         : "Quit in its menu, Ctrl-C or SIGTERM");
        app->Run();
        quit.Stop();
        request.app = nullptr;
        if (list)
            std::printf("ticks: %lu\nrebuilds: %lu\n", app->GetDeviceListManager().GetTickCount(),
                        app->GetDeviceListManager().GetRebuildCount());
        app.reset();
    }
    catch (...)
    {
        std::exception_ptr failure = std::current_exception();
        ReportFailure("start-up failed: %s", FailureText(failure).c_str());
        ErrorBoundary([&] { std::rethrow_exception(failure); }, SHELL_FILE, __LINE__);
        request.app = nullptr;
        app.reset();
        g_source_remove(interrupt);
        g_source_remove(terminate);
        return 1;
    }
    g_source_remove(interrupt);
    g_source_remove(terminate);
    return 0;
}
