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

    // True while any thread holds the mutex (not only the caller).
    bool IsLocked() const;
    // True while the calling thread holds it.
    bool IsLockedByCurrentThread() const;

    struct State;

private:
    std::unique_ptr<State> fState;
};

// The one process-wide recursive lock (one per loaded image). Any thread.
class GlobalMutex
{
public:
    // Enters it; `who` names the caller for diagnostics only.
    static void Lock(char const* who);
    // Leaves it once.
    static void Unlock();
    // True while any thread holds it.
    static bool IsLocked();
    // True while the calling thread holds it.
    static bool IsLockedByCurrentThread();
    // Wakes one waiter.
    static void SignalCondition();
    // The caller holds it (at any depth): released fully for at most 2 seconds, then taken back at
    // the same depth. A time-out is only logged.
    static void WaitForCondition();

    static Mutex gMutex;
};

// Holds the process-wide lock for a scope.
class GlobalMutexLocker
{
public:
    explicit GlobalMutexLocker(char const* who) { GlobalMutex::Lock(who); }
    ~GlobalMutexLocker() { GlobalMutex::Unlock(); }
    GlobalMutexLocker(GlobalMutexLocker const&) = delete;
    GlobalMutexLocker& operator=(GlobalMutexLocker const&) = delete;
};
} // namespace Zorbine
