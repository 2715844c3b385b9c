/*
 * Sends a timer's interval, start and stop either to a driver or to the framework timer. The
 * constructor copies the installed driver, so InstallDriver leaves existing timers unchanged.
 */
#include "controls/ControlTimer.h"

namespace
{
ControlTimerDriver* gDriver = nullptr;
}

ControlTimer::ControlTimer() : fDriver(gDriver) {}

ControlTimer::~ControlTimer()
{
    if (fDriver != nullptr)
    {
        // The driver is still called here, so it must outlive the timers made under it.
        fDriver->Forget(this);
    }
}

void ControlTimer::SetInterval(double seconds)
{
    if (fDriver != nullptr)
    {
        fDriver->SetInterval(this, seconds);
        return;
    }
    Zorbine::Timer::SetInterval(seconds);
}

void ControlTimer::Start()
{
    if (fDriver != nullptr)
    {
        fDriver->Start(this);
        return;
    }
    Zorbine::Timer::Start(true);
}

void ControlTimer::Stop()
{
    if (fDriver != nullptr)
    {
        fDriver->Stop(this);
        return;
    }
    Zorbine::Timer::Stop();
}

ControlTimerDriver* ControlTimer::InstallDriver(ControlTimerDriver* driver)
{
    ControlTimerDriver* before = gDriver;
    gDriver = driver;
    return before;
}
