#pragma once
// Ends an application on its main thread when SIGINT or SIGTERM arrive: the handlers only note the
// signal, and a timer of the main run loop quits the application at its next firing (ten times a
// second), as its Quit command does.
#include "UI/Timer.h"

namespace Zorbine
{
class Application;

// Installs the two handlers (once per program is enough; again does no harm).
void CatchQuitSignals();
// One of the two signals arrived since the handlers were installed.
bool QuitSignalled();

class QuitOnSignal : public Timer
{
public:
    explicit QuitOnSignal(Application& app);
    ~QuitOnSignal() override;
    void DoTimerCallback() override;

private:
    Application& fApp;
};
} // namespace Zorbine
