// A bus time point: the cycle field holds cycle (0-7999) x 4096, the offset field the 24.576 MHz
// ticks within the cycle (0-3071) x 65536. A USB microframe counts as one cycle.
#pragma once

#include "libkern/OSTypes.h"

struct CycleTime
{
    UInt32 fCycle = 0;
    UInt32 fOffset = 0;
};
