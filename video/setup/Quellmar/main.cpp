// Quellmar: the video setup application. One window per video card or video interface, chosen
// from its Devices menu or opened by the messages of the video programs; the settings go straight
// to the device.
//
//   Quellmar [--socket PATH] [--offscreen]
//
// It runs until its Quit command is chosen, or SIGINT or SIGTERM arrive.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

#include "Carbon/AppleEvents.h"
#include "Carbon/CarbonBackend.h"
#include "IOKitWire/IOKitSocket.h"
#include "UI/InterfaceFile.h"
#include "AvidAudioConsole/AvidAudioConsole.h"
#include "FireWireConsole/FireWireConsole.h"
#include "PCIConsole/PCIConsoleMaker.h"
#include "UI/QuitOnSignal.h"
#include "setup/ConsoleApplication.h"

namespace
{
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

// 0 once the application ran and quit; 1 when it could not start or ended on an error.
int RunQuellmar(bool offscreen)
{
    Zorbine::ConsoleApplication* app = nullptr;
    int result = 0;
    Zorbine::PCIConsole::InstallPCIConsole();
    try
    {
        Zorbine::SetFireWireConsoleMaker(Zorbine::MakeFireWireConsole);
        Zorbine::SetAvidAudioConsoleMaker(Zorbine::MakeAvidAudioConsole);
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
        Zorbine::QuitOnSignal quit(*app);
        if (offscreen)
            std::fprintf(stderr, "Quellmar: running offscreen as process %d; end it with Ctrl-C or SIGTERM\n",
                         int(getpid()));
        app->Run();
    }
    catch (long status)
    {
        if (status != -1) // -1: already said
            std::fprintf(stderr, "Quellmar: could not start (status %ld)\n", status);
        result = 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "Quellmar: ended on an error: %s\n", e.what());
        result = 1;
    }
    catch (...)
    {
        std::fprintf(stderr, "Quellmar: ended on an unexpected error\n");
        result = 1;
    }
    delete app;
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    Zorbine::CatchQuitSignals();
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
