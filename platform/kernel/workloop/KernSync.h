// Waiting primitives under the kernel stand-in's locks, gates and sleeps. Every wait here is
// known to the simulation clock: a waiting thread stops counting as runnable and the thread that
// wakes it (or hands it a lock) counts it again, so the virtual clock moves only when all work
// that was started has come to rest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "clock/MachineClock.h"

// A sleeping lock owned by a thread; recursive when asked. Waiters get the lock in arrival order.
class KernMutex
{
public:
    explicit KernMutex(bool recursive) : fRecursive(recursive) {}
    KernMutex(const KernMutex&) = delete;
    KernMutex& operator=(const KernMutex&) = delete;

    // Takes the lock; depth > 1 retakes a recursive lock given up by ReleaseAll.
    void Lock(int depth = 1);
    bool TryLock();
    void Unlock();
    // Gives the lock up completely; answers the depth it was held to (0 when not held).
    int ReleaseAll();
    bool HeldByCurrentThread() const;

private:
    struct Waiter
    {
        MachineClock::Thread* fThread;
        int fDepth;
        bool fGranted;
    };
    void HandOff(); // with fMutex held and the lock free

    mutable std::mutex fMutex;
    std::condition_variable fCv;
    MachineClock::Thread* fOwner = nullptr;
    int fDepth = 0;
    std::deque<Waiter*> fWaiters;
    const bool fRecursive;
};

constexpr uint64_t kKernNoDeadline = UINT64_MAX;

// Sleeps on an event address until woken or until the deadline (absolute time). The lock, when
// given, is held by the caller, given up for the sleep and taken back before returning (with its
// recursion depth). Answers THREAD_AWAKENED, THREAD_TIMED_OUT or the result the waker passed.
int KernSleep(const void* event, uint32_t interType, uint64_t deadline, KernMutex* lock);
// Wakes the threads sleeping on event (the longest-sleeping one only when oneThread); answers the
// number woken.
int KernWakeup(const void* event, bool oneThread, int result);

// Ends the sleep of one thread (see clear_wait); answers whether it was woken.
bool KernClearWait(MachineClock::Thread* thread, int result);

// Stops with a message: the caller broke a rule of the kernel interfaces.
[[noreturn]] void KernPanic(const char* what);
