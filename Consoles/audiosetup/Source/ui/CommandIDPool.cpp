/*
 * Hands out ids from a stack of free ones, with a flag per id so that a release can be checked
 * without searching the stack.
 */
#include "ui/CommandIDPool.h"

#include <cstdlib>

namespace tessaly
{
CommandIDPool::CommandIDPool(long firstID, long count)
    : fFirst(static_cast<unsigned long>(firstID)), fCount(count > 0 ? static_cast<unsigned long>(count) : 0),
      fIsFree(fCount, true)
{
    fFree.reserve(fCount);
    for (unsigned long i = 0; i < fCount; ++i)
        fFree.push_back(fFirst + i);
}

unsigned long CommandIDPool::GetNextID()
{
    if (fFree.empty())
        std::abort(); // a caller's fault: callers ask IsEmpty first
    unsigned long id = fFree.back();
    fFree.pop_back();
    fIsFree[id - fFirst] = false;
    return id;
}

void CommandIDPool::ReleaseID(unsigned long id)
{
    // The lower bound is tested first because the unsigned difference would wrap for a smaller id.
    if (id < fFirst || id - fFirst >= fCount || fIsFree[id - fFirst])
        return;
    fIsFree[id - fFirst] = true;
    fFree.push_back(id);
}
} // namespace tessaly
