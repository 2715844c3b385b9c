#pragma once
// The repeat timer of the console's controls (scroll bars and their buttons): a framework timer
// whose interval, start and stop can be taken over by a driver. Normally there is none and the
// main run loop fires the timer; a test installs a manual driver to fire it on a clock it moves
// itself, so the repeat timing is checked without waiting.
#include "UI/Timer.h"

class ControlTimer;

class ControlTimerDriver
{
public:
    virtual ~ControlTimerDriver() = default;
    // The same meaning as the framework timer's operations of those names.
    virtual void SetInterval(ControlTimer* timer, double seconds) = 0;
    virtual void Start(ControlTimer* timer) = 0;
    virtual void Stop(ControlTimer* timer) = 0;
    // The timer is being destroyed: forget it.
    virtual void Forget(ControlTimer* timer) = 0;
};

class ControlTimer : public Zorbine::Timer
{
public:
    ControlTimer();
    ~ControlTimer() override;

    void SetInterval(double seconds);
    void Start();
    void Stop();

    // Installs the driver of every control timer made from now on; null returns to the run loop.
    // Returns the driver installed before.
    static ControlTimerDriver* InstallDriver(ControlTimerDriver* driver);

private:
    ControlTimerDriver* fDriver; // the driver in force when the timer was made; null: run loop
};
