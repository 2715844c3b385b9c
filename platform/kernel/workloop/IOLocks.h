// Locks and event sleeps of the kernel stand-in.
#pragma once

#include <cstdint>

#include "libkern/OSTypes.h"
#include "libkern/IOReturn.h"
#include "workloop/MachTime.h"

// Results of a sleep.
typedef int wait_result_t;
#define THREAD_WAITING -1
#define THREAD_AWAKENED 0
#define THREAD_TIMED_OUT 1
#define THREAD_INTERRUPTED 2
#define THREAD_RESTART 3
// Kinds of sleep. A wake-up on the event ends every kind, with whatever result it passes;
// clear_wait ends only the interruptible kinds with THREAD_INTERRUPTED.
typedef int wait_interrupt_t;
#define THREAD_UNINT 0
#define THREAD_INTERRUPTIBLE 1
#define THREAD_ABORTSAFE 2

typedef void* event_t;
#define KERN_NOT_WAITING 24

struct _IOLock;
typedef struct _IOLock IOLock;

IOLock* IOLockAlloc();
void IOLockFree(IOLock* lock);
void IOLockLock(IOLock* lock);
bool IOLockTryLock(IOLock* lock);
void IOLockUnlock(IOLock* lock);
// The caller holds lock; it is given up while asleep and held again on return.
int IOLockSleep(IOLock* lock, void* event, UInt32 interType);
int IOLockSleepDeadline(IOLock* lock, void* event, AbsoluteTime deadline, UInt32 interType);
void IOLockWakeup(IOLock* lock, void* event, bool oneThread);

// Wakes the threads sleeping on event (any lock or gate) with the given result; KERN_SUCCESS when
// one was woken, else KERN_NOT_WAITING.
kern_return_t thread_wakeup_prim(event_t event, bool oneThread, wait_result_t result);
#define thread_wakeup(x) thread_wakeup_prim((x), false, THREAD_AWAKENED)
#define thread_wakeup_one(x) thread_wakeup_prim((x), true, THREAD_AWAKENED)

// A thread of the kernel stand-in, as a sleep can be ended for it.
struct thread;
typedef struct thread* thread_t;
thread_t current_thread();
// Ends the sleep of one thread with the given result, as when its process is signalled or goes
// away: THREAD_INTERRUPTED ends only interruptible sleeps (THREAD_INTERRUPTIBLE, THREAD_ABORTSAFE).
// KERN_SUCCESS when the thread was sleeping and has been woken, else KERN_NOT_WAITING.
kern_return_t clear_wait(thread_t thread, wait_result_t result);

// A short spin lock: never held across a sleep.
struct _IOSimpleLock;
typedef struct _IOSimpleLock IOSimpleLock;
typedef int IOInterruptState;

IOSimpleLock* IOSimpleLockAlloc();
void IOSimpleLockFree(IOSimpleLock* lock);
void IOSimpleLockLock(IOSimpleLock* lock);
bool IOSimpleLockTryLock(IOSimpleLock* lock);
void IOSimpleLockUnlock(IOSimpleLock* lock);
IOInterruptState IOSimpleLockLockDisableInterrupt(IOSimpleLock* lock);
void IOSimpleLockUnlockEnableInterrupt(IOSimpleLock* lock, IOInterruptState state);
