// Brannock: the control-surface setup application. It lists the control surfaces reachable over
// MIDI in one window, where each gets a group number and a position within its group; OK or the
// close box stores both on the surfaces' MIDI objects for the plug-in's next scan, Cancel stores
// nothing. SIGINT and SIGTERM close the window as its close box does.
//
//   Brannock [--help] [--offscreen]
//
// Its windows are on the display when there is one (offscreen otherwise, or with --offscreen);
// every alert is shown as a modal window and also written to standard output as
// "alert: TITLE: TEXT".
#include "Brannock/CBasicApp.h"
#include "Brannock/CnslWindow.h"
#include "Carbon/CarbonBackend.h"
#include "DeviceAccess/OrvoErrors.h"
#include "ui/WindowAlert.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace
{
// While a modal alert waits for its answer the event loop does not run: the program ends at once
// (nothing was changed yet that the window would store).
volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gInAlert = 0;
void Stop(int)
{
    if (gInAlert)
        _exit(0);
    gStop = 1;
}

int Usage(FILE* to)
{
    std::fprintf(
        to, "usage: Brannock [--help]\n"
            "  Lists the control surfaces reachable over MIDI and gives each a group and a position\n"
            "  within its group; OK or closing the window stores them, Cancel stores nothing.\n"
            "  --offscreen (also accepted): draw the windows offscreen (also without a display); alerts are\n"
            "    answered with their default button\n");
    return to == stdout ? 0 : 2;
}

// The alert of an error that reached the application's handlers.
void ReportUndefinedError(int line)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s\n\nFile %s, Line %d \nError Code %d",
                  "An undefined error has occurred.", "/Source/CBasicApp", line, 0);
    MessageBox(text, "Orvo Audio", 10);
}

constexpr int kMainLine = 55;
constexpr int kStartUpLine = 103;
} // namespace

int main(int argc, char** argv)
{
    bool offscreen = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
            return Usage(stdout);
        if (a == "--offscreen")
        {
            offscreen = true;
            continue;
        }
        std::fprintf(stderr, "Brannock: unknown argument \"%s\"\n", a.c_str());
        return Usage(stderr);
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    // The display when there is one, else offscreen.
    if (offscreen ? !CarbonBackendSelect(kCarbonBackendOffscreen)
                  : CarbonBackendCurrent() == kCarbonBackendNone)
    {
        std::fprintf(stderr, "Brannock: no drawing back end can be used\n");
        return 1;
    }
    SetAlertPresenter(
        [](const AlertRequest& r)
        {
            std::printf("alert: %s: %s\n", r.title.c_str(), r.text.c_str());
            std::fflush(stdout);
            gInAlert = 1;
            const int pressed = PresentAlertInWindow(r);
            gInAlert = 0;
            return pressed;
        });
    UseBrannockLayouts();
    try
    {
        CBasicApp app;
        try
        {
            app.StartUp();
        }
        catch (...)
        {
            // The application runs on without a window.
            ReportUndefinedError(kStartUpLine);
        }
        while (!app.IsQuitting())
        {
            if (gStop)
            {
                if (CnslWindow* window = app.GetWindow())
                    window->ClickInGoAway(EventRecord{});
                else
                    break;
                continue;
            }
            app.ProcessNextEvent();
        }
    }
    catch (...)
    {
        ReportUndefinedError(kMainLine);
        return 1;
    }
    return 0;
}
