/*
 * Turns SIGINT and SIGTERM into an orderly quit: the handler just sets a flag, since little else
 * is allowed inside a signal handler, and a repeating timer polls it and calls Quit.
 */
#include "UI/QuitOnSignal.h"

#include <csignal>

#include "UI/Application.h"

namespace Zorbine
{
namespace
{
volatile std::sig_atomic_t gQuitSignalled = 0;
void NoteQuitSignal(int)
{
    gQuitSignalled = 1;
}
} // namespace

void CatchQuitSignals()
{
    std::signal(SIGINT, NoteQuitSignal);
    std::signal(SIGTERM, NoteQuitSignal);
}

bool QuitSignalled()
{
    return gQuitSignalled != 0;
}

QuitOnSignal::QuitOnSignal(Application& app) : fApp(app)
{
    SetInterval(0.1);
    Start();
}

QuitOnSignal::~QuitOnSignal()
{
    Stop();
}

void QuitOnSignal::DoTimerCallback()
{
    if (QuitSignalled())
        fApp.Quit();
}
} // namespace Zorbine
