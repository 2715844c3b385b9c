#pragma once
// Calls DoTimerCallback periodically on the main thread, through the main run loop, until stopped
// or until the application quits.
#include <memory>

namespace Zorbine
{
class Timer
{
public:
    Timer();
    virtual ~Timer();
    Timer(Timer const&) = delete;
    Timer& operator=(Timer const&) = delete;

    // Seconds between firings. A running timer starts counting afresh from now.
    void SetInterval(double seconds);
    // Starts firing (first firing one interval from now); nothing when running or after the
    // application has quit. The argument has no effect.
    void Start(bool start = true);
    void Stop();

    // The periodic work, on the main thread; an exception it throws is dropped.
    virtual void DoTimerCallback() = 0;

    // The application-quit event: every timer stops for good. The application calls this when
    // it quits.
    static void ApplicationQuit();

    struct TimerData;

private:
    std::unique_ptr<TimerData> fData;
};
} // namespace Zorbine
