/*
 * Tracks the owning thread so that a repeated Lock returns false instead of deadlocking.
 */
#include "CoreMediaIO/CAMutex.h"

CAMutex::CAMutex(const char* name) : fName(name) {}

bool CAMutex::Lock()
{
    if (IsOwnedByCurrentThread())
        return false;
    fMutex.lock();
    fOwner.store(std::this_thread::get_id());
    return true;
}

void CAMutex::Unlock()
{
    if (!IsOwnedByCurrentThread())
        return;
    // Cleared while the mutex is still held, or the next owner's id could be wiped.
    fOwner.store(std::thread::id());
    fMutex.unlock();
}

bool CAMutex::IsOwnedByCurrentThread() const
{
    return fOwner.load() == std::this_thread::get_id();
}
