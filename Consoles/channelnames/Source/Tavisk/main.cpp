// Tavisk: the channel-names application. One window lists the maker's audio interfaces that the
// sound system presents and lets the user rename their input and output channels; the driver's
// plug-in keeps the names, so every other program sees them.
//
//   Tavisk [--socket PATH] [--offscreen]
//
// It runs until its window is closed, its Quit command is chosen, or SIGINT or SIGTERM arrive.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Carbon/CarbonBackend.h"
#include "IOKitWire/IOKitSocket.h"
#include "UI/QuitOnSignal.h"
#include "channelnames/CNApp.h"
#include "channelnames/InterfaceFile.h"

namespace
{
int Usage(FILE* to)
{
    std::fprintf(to,
                 "usage: Tavisk [--socket PATH] [--offscreen]\n"
                 "  renames the input and output channels of the connected interfaces\n"
                 "  --socket PATH: reach the driver host at PATH (else $%s, else its default place)\n"
                 "  --offscreen: draw the window offscreen instead of on the display\n",
                 kIOKitDriverHostSocketVariable);
    return to == stderr ? 2 : 0;
}

char const* FileName(char const* path)
{
    char const* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A failed step of the start: logged with the status, the file and the line, thrown as a long.
void Require(OSStatus status, int line)
{
    if (status == 0)
        return;
    CNLog("OSStatus error %08X, file:%s line:%d\n", static_cast<unsigned>(status), FileName(__FILE__), line);
    throw long(status);
}

int RunTavisk(bool offscreen)
{
    try
    {
        InterfaceFileRef* file = nullptr;
        Require(CreateInterfaceFileReference("Lablory", &file), __LINE__);
        const OSStatus installed = SetMenuBarFromInterfaceFile(file, "MenuBar");
        DisposeInterfaceFileReference(file);
        Require(installed, __LINE__ - 2);
        CNApp app{Zorbine::Application::PlatformParameters()};
        Zorbine::QuitOnSignal quit(app);
        // With no window to be seen, one line says that it runs and how it ends.
        if (offscreen)
            CNLog("Tavisk: running offscreen as process %d; end it with Ctrl-C or SIGTERM", int(getpid()));
        app.Run();
        return 0;
    }
    catch (long status)
    {
        CNLog("Tavisk: could not start (status %ld)", status);
        return 1;
    }
    catch (...)
    {
        CNLog("Tavisk: ended on an unexpected error");
        return 1;
    }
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
                std::fprintf(stderr, "Tavisk: --socket needs the path of the driver host's socket\n");
                return Usage(stderr);
            }
            continue;
        }
        if (a == "--offscreen")
        {
            offscreen = true;
            continue;
        }
        std::fprintf(stderr, "Tavisk: unknown argument \"%s\"\n", a.c_str());
        return Usage(stderr);
    }
    if (offscreen)
        CarbonBackendSelect(kCarbonBackendOffscreen);
    return RunTavisk(offscreen);
}
