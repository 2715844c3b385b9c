#include "UI/RemoveLock.h"

#include "Base/Log.h"

namespace Zorbine
{
namespace
{
// How long each wait of WaitToRemove lasts before it notes that users are still busy.
constexpr double kRemoveWaitSeconds = 2.0;
} // namespace

RemoveLock::RemoveLock() = default;

RemoveLock::~RemoveLock() = default;

bool RemoveLock::Lock()
{
    fMutex.Lock("RemoveLock::Lock");
    const bool taken = fCount >= 1;
    if (taken)
    {
        ++fCount;
    }
    fMutex.Unlock();
    return taken;
}

void RemoveLock::Unlock()
{
    fMutex.Lock("RemoveLock::Unlock");
    --fCount;
    if (fCount <= 0)
    {
        fMutex.SignalCondition();
    }
    fMutex.Unlock();
}

void RemoveLock::WaitToRemove()
{
    fMutex.Lock("RemoveLock::WaitToRemove");
    --fCount;
    // Waiting only for a while and then going on would let the owner destroy what a user still
    // holds: wait until the last user has really gone.
    while (fCount > 0)
    {
        if (!fMutex.WaitForConditionEx(kRemoveWaitSeconds) && fCount > 0)
        {
            Log("RemoveLock::WaitToRemove still waiting for %d users", fCount);
        }
    }
    fMutex.Unlock();
}

void RemoveLock::Reset()
{
    fMutex.Lock("RemoveLock::Reset");
    fCount = 1;
    fMutex.Unlock();
}
} // namespace Zorbine
