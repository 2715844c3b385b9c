#pragma once
// Counts the users of an object so that its owner can wait until they are gone before destroying it.
#include "UI/Mutex.h"

namespace Zorbine
{
class RemoveLock
{
public:
    RemoveLock();
    virtual ~RemoveLock();

    // Takes one use: true while the owner still holds its reference or a user is left;
    // false once the owner has given up its reference and no user is left.
    bool Lock();
    // Releases one use; the last one wakes the waiting owner.
    void Unlock();
    // Gives up the owner's reference and returns only when no use is outstanding.
    void WaitToRemove();
    // Re-arms the lock (the owner's reference only).
    void Reset();

private:
    Mutex fMutex;
    int fCount = 1;
};
} // namespace Zorbine
