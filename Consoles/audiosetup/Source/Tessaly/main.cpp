// Tessaly: the audio setup application. It lists the maker's interfaces that the driver host
// serves, one tab each in its settings window, and runs until it is told to quit (or, with the
// automatic launch on, until its window is hidden and no interface is left); SIGINT and SIGTERM
// quit it as its Quit command does.
//
//   Tessaly [--offscreen] [--socket PATH] [--system-version A.B.C]
//
// Its windows are on the display when there is one (offscreen otherwise); every alert is shown as
// a modal window and also written to standard output as "alert: TITLE: TEXT". While the driver
// host is not running it shows a window saying so and checks again every second.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Carbon/CarbonBackend.h"
#include "DeviceAccess/I_FWAudio.h"
#include "IOKitWire/IOKitSocket.h"
#include "app/AppResources.h"
#include "app/AppServices.h"
#include "app/FWCnslApp.h"
#include "app/FWCnslWindow.h"
#include "app/WindowShell.h"

namespace
{
// Set by SIGINT and SIGTERM: the program quits as its Quit command does, saving its window state.
// While a modal alert waits for its answer the event loop does not run: the program ends at once,
// so the window's state is written before every alert.
volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gInAlert = 0;
FWCnslApp* gApp = nullptr;
void Stop(int)
{
    if (gInAlert)
        _exit(0);
    gStop = 1;
}

int Usage(FILE* to = stderr)
{
    std::fprintf(to,
                 "usage: Tessaly [--offscreen] [--socket PATH] [--system-version A.B.C]\n"
                 "  --offscreen: draw the windows offscreen (also without a display); alerts are\n"
                 "    answered with their default button\n"
                 "  --socket PATH: reach the driver host at PATH (else $%s, else its default place)\n"
                 "  --system-version A.B.C: the system version the settings depend on (default: "
                 "$ORVO_SYSTEM_VERSION, else 10.9.5)\n",
                 kIOKitDriverHostSocketVariable);
    return to == stderr ? 2 : 0;
}

std::string ProgramFolder()
{
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string p(path, size_t(n));
    return p.substr(0, p.rfind('/'));
}

// The driver bundles of the build the program belongs to, unless the environment names others:
// the bundle lies at Applications/Tessaly.app/Contents/Linux below the build folder.
void UseBuildExtensions()
{
    if (std::getenv("ORVO_EXTENSIONS_DIR"))
        return;
    const std::string folder = ProgramFolder() + "/../../../../Extensions";
    if (access(folder.c_str(), F_OK) == 0)
        setenv("ORVO_EXTENSIONS_DIR", folder.c_str(), 0);
}
} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
            return Usage(stdout);
        if (const int socket = IOKitTakeSocketOption(argc, argv, i))
        {
            if (socket < 0)
            {
                std::fprintf(stderr, "Tessaly: --socket needs the path of the driver host's socket\n");
                return Usage();
            }
            continue;
        }
        if (a == "--offscreen")
        {
            CarbonBackendSelect(kCarbonBackendOffscreen);
            continue;
        }
        if (a == "--system-version" && i + 1 == argc)
        {
            std::fprintf(stderr, "Tessaly: --system-version needs a system version such as 10.6.8\n");
            return Usage();
        }
        if (a == "--system-version")
        {
            tessaly::SystemVersion v;
            if (!tessaly::ParseSystemVersion(argv[++i], v))
            {
                std::fprintf(stderr, "Tessaly: \"%s\" is not a system version such as 10.6.8\n", argv[i]);
                return 2;
            }
            setenv("ORVO_SYSTEM_VERSION", argv[i], 1);
            continue;
        }
        std::fprintf(stderr, "Tessaly: unknown argument \"%s\"\n", a.c_str());
        return Usage();
    }
    UseBuildExtensions();
    // The display when there is one, else offscreen.
    CarbonBackendCurrent();
    SetAlertPresenter(
        [](const AlertRequest& r)
        {
            // A title that ends in a colon already has one.
            const bool colon = !r.title.empty() && r.title.back() == ':';
            std::printf("alert: %s%s %s\n", r.title.c_str(), colon ? "" : ":", r.text.c_str());
            std::fflush(stdout);
            if (FWCnslWindow* window = gApp ? gApp->GetWindow() : nullptr)
                window->SaveBuiltState();
            gInAlert = 1;
            const int pressed = PresentAlertInWindow(r);
            gInAlert = 0;
            return pressed;
        });
    if (ResourcesFolder().empty())
    {
        std::fprintf(stderr, "Tessaly: the application's Resources folder is missing\n");
        return 1;
    }
    UseResourceLayouts();
    UseResourcePictures();

    int result = 0;
    MsgListener listener;
    try
    {
        auto app = std::make_unique<FWCnslApp>();
        // Alerts reach the application only while it lives (the guard goes before it).
        gApp = app.get();
        struct Forget
        {
            ~Forget() { gApp = nullptr; }
        } forget;
        // Without the driver host there is no interface to set up: a window says so until it
        // runs, and then the program starts afresh (its sound system finds the interfaces when
        // it starts).
        if (!DriverHostReachable())
        {
            if (!WaitForDriverHost([] { return gStop != 0; }))
                return 0;
            app.reset();
            execv("/proc/self/exe", argv);
            std::fprintf(stderr, "Tessaly: cannot start afresh: %s\n", std::strerror(errno));
            return 1;
        }
        app->StartUp();
        while (!app->IsQuitting() && !gStop)
            app->ProcessNextEvent();
    }
    catch (...)
    {
        // What ends the program is reported as the application's error report does; a failure
        // that no report names (no driver plug-in, no sound system) says that no interface was
        // found.
        try
        {
            throw;
        }
        catch (const FWCnslError&)
        {
            ReportCurrentException("main", __LINE__);
        }
        catch (FWCnslException&)
        {
            ReportCurrentException("main", __LINE__);
        }
        catch (const OrvoOSErr&)
        {
            ReportCurrentException("main", __LINE__);
        }
        catch (...)
        {
            MessageBox("No Orvo Audio devices detected.", "Orvo Audio", 10);
        }
        result = 1;
    }
    return result;
}
