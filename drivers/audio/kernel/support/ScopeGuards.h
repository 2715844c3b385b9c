// Scope guards of the driver: a work loop's gate or a lock held from construction to the end of
// the scope, so that every return path gives it back.
#pragma once

#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

namespace FWAScope
{
// Holds a work loop's gate closed (the gate is recursive; a null loop holds nothing). Open()
// gives it back early; the end of the scope then does nothing more.
class GateClosed
{
public:
    explicit GateClosed(IOWorkLoop* loop) : fLoop(loop)
    {
        if (fLoop)
            fLoop->closeGate();
    }
    ~GateClosed() { Open(); }
    GateClosed(const GateClosed&) = delete;
    GateClosed& operator=(const GateClosed&) = delete;

    void Open()
    {
        if (fLoop)
            fLoop->openGate();
        fLoop = nullptr;
    }

private:
    IOWorkLoop* fLoop;
};

// Holds a lock (a null lock holds nothing). Unlock() gives it back early.
class LockHeld
{
public:
    explicit LockHeld(IOLock* lock) : fLock(lock)
    {
        if (fLock)
            IOLockLock(fLock);
    }
    ~LockHeld() { Unlock(); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

    void Unlock()
    {
        if (fLock)
            IOLockUnlock(fLock);
        fLock = nullptr;
    }

private:
    IOLock* fLock;
};
} // namespace FWAScope
