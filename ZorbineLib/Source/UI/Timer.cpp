#include "UI/Timer.h"

#include "Base/Log.h"

#include "CoreFoundation/CFRunLoop.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Zorbine
{
struct Timer::TimerData
{
    explicit TimerData(Timer* t) : owner(t) {}

    CFRunLoopTimerRef platformTimer = nullptr; // null when not installed
    Timer* owner;
    double interval = 0.0;
    bool running = false;
    bool alive = true; // false once the application has quit

    static void Fired(CFRunLoopTimerRef timer, void* info);
    void HandleApplicationQuit();
    void Install();
    void Remove();
};

namespace
{
constexpr double kLongestInterval = 1.0e9;

// The timers that hear the application-quit event (what the quit handler of each timer is
// installed on).
std::mutex gQuitListenersMutex;
std::vector<Timer::TimerData*> gQuitListeners;
} // namespace

void Timer::TimerData::Install()
{
    Remove();
    // An interval that is not a number or below zero would make a meaningless date: fire at once.
    // One beyond about 31 years is as good as never and is kept within what the clock can hold.
    const double seconds = interval >= 0 ? std::min(interval, kLongestInterval) : 0.0;
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    platformTimer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + seconds, seconds,
                                         0, 0, Fired, &context);
    if (platformTimer == nullptr)
    {
        Log("Timer: no platform timer");
        return;
    }
    CFRunLoopAddTimer(CFRunLoopGetMain(), platformTimer, kCFRunLoopCommonModes);
}

void Timer::TimerData::Remove()
{
    if (platformTimer != nullptr)
    {
        CFRunLoopTimerInvalidate(platformTimer);
        CFRelease(platformTimer);
        platformTimer = nullptr;
    }
}

void Timer::TimerData::Fired(CFRunLoopTimerRef, void* info)
{
    auto* data = static_cast<TimerData*>(info);
    if (data->owner != nullptr && data->platformTimer != nullptr && data->running)
    {
        try
        {
            data->owner->DoTimerCallback();
        }
        catch (...)
        {
            // Dropped: the timer goes on firing.
        }
    }
}

void Timer::TimerData::HandleApplicationQuit()
{
    if (running && alive)
    {
        Remove();
        running = false;
    }
    alive = false;
}

Timer::Timer() : fData(new TimerData(this))
{
    std::lock_guard<std::mutex> guard(gQuitListenersMutex);
    gQuitListeners.push_back(fData.get());
}

Timer::~Timer()
{
    fData->Remove();
    std::lock_guard<std::mutex> guard(gQuitListenersMutex);
    gQuitListeners.erase(std::remove(gQuitListeners.begin(), gQuitListeners.end(), fData.get()),
                         gQuitListeners.end());
}

void Timer::SetInterval(double seconds)
{
    fData->interval = seconds;
    if (fData->running && fData->alive && fData->platformTimer != nullptr)
    {
        fData->Install();
    }
}

void Timer::Start(bool /*start*/)
{
    if (fData->running || !fData->alive)
    {
        return;
    }
    fData->Install();
    fData->running = true;
}

void Timer::Stop()
{
    if (!fData->running || !fData->alive)
    {
        return;
    }
    fData->Remove();
    fData->running = false;
}

void Timer::ApplicationQuit()
{
    std::lock_guard<std::mutex> guard(gQuitListenersMutex);
    for (TimerData* data : gQuitListeners)
    {
        data->HandleApplicationQuit();
    }
}
} // namespace Zorbine
