// Waiting primitives under the kernel stand-in's locks, gates and sleeps. Every wait here is
// known to the simulation clock: a waiting thread stops counting as runnable and the thread that
// wakes it (or hands it a lock) counts it again, so the virtual clock moves only when all work
// that was started has come to rest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "clock/MachineClock.h"

// A sleeping lock owned by a thread; recursive when asked. Threads that wait for it get it in the
// order they began to wait. On the real clock a thread that finds the lock held while nobody waits
// for it first spins for it a short while (kSpinNs): most holds are a few microseconds of work, and
// going to sleep and being woken costs two context switches, more than that (and a served request
// that waits hands the reading of its connection to another thread). On the virtual clock nobody
// spins, so that the order in which threads get the lock stays the order in which they asked.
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

    static constexpr uint64_t kSpinNs = 50'000;

private:
    struct Waiter
    {
        MachineClock::Thread* fThread;
        int fDepth;
        bool fGranted;
        // Each waiter waits on its own condition, so that a hand-off wakes only the thread that
        // gets the lock.
        std::condition_variable fCv;
    };
    void HandOff(); // with fMutex held and the lock free
    // With fMutex held: the lock is free and nobody waits for it, after spinning for it a while.
    bool SpinUntilFree(std::unique_lock<std::mutex>& lk);

    mutable std::mutex fMutex;
    // Written under fMutex; read without it while spinning.
    std::atomic<MachineClock::Thread*> fOwner{nullptr};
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
