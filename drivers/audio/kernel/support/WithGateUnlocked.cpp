/*
 * Counts the openings needed until inGate() turns false, so the destructor can repay exactly that
 * many; a null loop counts none.
 */
#include "support/WithGateUnlocked.h"

#include "workloop/IOWorkLoop.h"

WithGateUnlocked::WithGateUnlocked(IOWorkLoop* workLoop) : fWorkLoop(workLoop)
{
    if (!fWorkLoop)
        return;
    while (fWorkLoop->inGate())
    {
        ++fOpenCount;
        fWorkLoop->openGate();
    }
}

WithGateUnlocked::~WithGateUnlocked()
{
    for (SInt32 i = 0; i < fOpenCount; ++i)
        fWorkLoop->closeGate();
}
