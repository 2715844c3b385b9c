/*
 * Builds two kinds of lock and the event sleeps on KernMutex, KernSleep and KernWakeup. An IOLock
 * wraps a KernMutex, which KernSleep can give up and take again around a sleep; the simple lock is
 * a bare std::mutex and has no sleep call. Wake-ups name only an event or a thread, so they work
 * without knowing which lock a sleeper gave up.
 */
#include "workloop/IOLocks.h"

#include <mutex>

#include "workloop/KernSync.h"

struct _IOLock
{
    KernMutex fMutex{false};
};

struct _IOSimpleLock
{
    std::mutex fMutex;
};

IOLock* IOLockAlloc()
{
    return new _IOLock;
}

void IOLockFree(IOLock* lock)
{
    delete lock;
}

void IOLockLock(IOLock* lock)
{
    lock->fMutex.Lock();
}

bool IOLockTryLock(IOLock* lock)
{
    return lock->fMutex.TryLock();
}

void IOLockUnlock(IOLock* lock)
{
    lock->fMutex.Unlock();
}

int IOLockSleep(IOLock* lock, void* event, UInt32 interType)
{
    return IOLockSleepDeadline(lock, event, kKernNoDeadline, interType);
}

int IOLockSleepDeadline(IOLock* lock, void* event, AbsoluteTime deadline, UInt32 interType)
{
    if (!lock->fMutex.HeldByCurrentThread())
        KernPanic("IOLockSleep without holding the lock");
    return KernSleep(event, interType, deadline, &lock->fMutex);
}

void IOLockWakeup(IOLock* lock, void* event, bool oneThread)
{
    (void)lock;
    // Nothing here checks that the lock is held. A caller should change the awaited condition
    // under it, or the wake-up can fall between a sleeper's test and its sleep.
    KernWakeup(event, oneThread, THREAD_AWAKENED);
}

kern_return_t thread_wakeup_prim(event_t event, bool oneThread, wait_result_t result)
{
    // Only zero or more matters: waking one thread or three gives KERN_SUCCESS.
    return KernWakeup(event, oneThread, result) > 0 ? KERN_SUCCESS : KERN_NOT_WAITING;
}

thread_t current_thread()
{
    return reinterpret_cast<thread_t>(MachineClock::CurrentThread());
}

kern_return_t clear_wait(thread_t thread, wait_result_t result)
{
    return KernClearWait(reinterpret_cast<MachineClock::Thread*>(thread), result) ? KERN_SUCCESS
                                                                                  : KERN_NOT_WAITING;
}

IOSimpleLock* IOSimpleLockAlloc()
{
    return new _IOSimpleLock;
}

void IOSimpleLockFree(IOSimpleLock* lock)
{
    delete lock;
}

void IOSimpleLockLock(IOSimpleLock* lock)
{
    lock->fMutex.lock();
}

bool IOSimpleLockTryLock(IOSimpleLock* lock)
{
    return lock->fMutex.try_lock();
}

void IOSimpleLockUnlock(IOSimpleLock* lock)
{
    lock->fMutex.unlock();
}

IOInterruptState IOSimpleLockLockDisableInterrupt(IOSimpleLock* lock)
{
    lock->fMutex.lock();
    // There is no interrupt state to save; the matching unlock ignores this value.
    return 0;
}

void IOSimpleLockUnlockEnableInterrupt(IOSimpleLock* lock, IOInterruptState state)
{
    (void)state;
    lock->fMutex.unlock();
}
