// Quellmar: the video setup application. One window per video card or video interface, chosen
// from its Devices menu or opened by the messages of the video programs; the settings go straight
// to the device.
//
//   Quellmar [--socket PATH] [--offscreen]
//
// It runs until its Quit command is chosen, or SIGINT or SIGTERM arrive.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Carbon/AppleEvents.h"
#include "Carbon/CarbonBackend.h"
#include "IOKitWire/IOKitSocket.h"
#include "UI/InterfaceFile.h"
#include "FireWireConsole/FireWireConsole.h"
#include "UI/Timer.h"
#include "setup/ConsoleApplication.h"

namespace
{
volatile std::sig_atomic_t gStop = 0;
void Stop(int)
{
    gStop = 1;
}

// Quits the application on the main thread once a signal asked for it.
class QuitOnSignal : public Zorbine::Timer
{
public:
    explicit QuitOnSignal(Zorbine::Application& app) : fApp(app)
    {
        SetInterval(0.1);
        Start();
    }
    ~QuitOnSignal() override { Stop(); }
    void DoTimerCallback() override
    {
        if (gStop)
            fApp.Quit();
    }

private:
    Zorbine::Application& fApp;
};

int Usage(FILE* to)
{
    std::fprintf(
        to,
        "usage: Quellmar [--socket PATH] [--offscreen]\n"
        "  shows and changes the settings of the connected video cards and video interfaces\n"
        "  --socket PATH: reach the driver host at PATH (else $%s, else its default place)\n"
        "  --offscreen: draw the windows offscreen instead of on the display (so without a display)\n",
        kIOKitDriverHostSocketVariable);
    return to == stderr ? 2 : 0;
}

int RunQuellmar(bool offscreen)
{
    Zorbine::ConsoleApplication* app = nullptr;
    try
    {
        Zorbine::SetFireWireConsoleMaker(Zorbine::MakeFireWireConsole);
        app = new Zorbine::ConsoleApplication(Zorbine::Application::PlatformParameters());
        if (app->IsCarbon())
        {
            std::string error;
            if (!Zorbine::SetMenuBarFromInterfaceFile(UString("console", UString::kUTF8Encoding), error))
            {
                std::fprintf(stderr, "Quellmar: the interface file \"console\": %s\n", error.c_str());
                throw long(-1);
            }
        }
        QuitOnSignal quit(*app);
        if (offscreen)
            std::fprintf(stderr, "Quellmar: running offscreen as process %d; end it with Ctrl-C or SIGTERM\n",
                         int(getpid()));
        app->Run();
    }
    catch (...)
    {
    }
    delete app;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    bool offscreen = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
            return Usage(stdout);
        if (const int socket = IOKitTakeSocketOption(argc, argv, i))
        {
            if (socket < 0)
            {
                std::fprintf(stderr, "Quellmar: --socket needs the path of the driver host's socket\n");
                return Usage(stderr);
            }
            continue;
        }
        if (a == "--offscreen")
        {
            offscreen = true;
            continue;
        }
        std::fprintf(stderr, "Quellmar: unknown argument \"%s\"\n", a.c_str());
        return Usage(stderr);
    }
    // Without a display the windows are drawn offscreen (and the program says so).
    if (!offscreen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        offscreen = true;
    if (offscreen)
        CarbonBackendSelect(kCarbonBackendOffscreen);
    // One instance per user: a second start asks the running one to show its windows ('rapp') and
    // ends; the first is sent 'oapp', which opens the device windows.
    if (!CarbonAppleEventsLaunch("com.orvo.Quellmar"))
    {
        std::printf("Quellmar is already running for this user: it was asked to show its windows.\n");
        return 0;
    }
    return RunQuellmar(offscreen);
}
