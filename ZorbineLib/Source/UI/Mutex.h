#pragma once
// A recursive lock with one condition, and the process-wide instance of it.
#include <memory>

namespace Zorbine
{
class Mutex
{
public:
    Mutex();
    virtual ~Mutex();
    Mutex(Mutex const&) = delete;
    Mutex& operator=(Mutex const&) = delete;

    // Enters the mutex (the holder may enter again). `caller` names the caller for diagnostics.
    void Lock(char const* caller);
    // Leaves it once. A thread that does not hold it changes nothing (logged).
    void Unlock();

    // Wakes one waiter.
    void SignalCondition();
    // The caller holds the mutex, at any depth; it is released fully for the wait and taken back
    // at the same depth. seconds >= 0 waits at most that long and returns true only when woken
    // before then (not a number counts as 0); seconds < 0 waits without limit and returns true.
    // Returns false at once when the caller does not hold the mutex.
    bool WaitForConditionEx(double seconds);
    // The same; a time-out is only logged.
    void WaitForCondition(double seconds);

    struct State;

private:
    std::unique_ptr<State> fState;
};

// The one process-wide mutex.
class GlobalMutex
{
public:
    static Mutex gMutex;
};
} // namespace Zorbine
