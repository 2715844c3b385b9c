// Runs the code between construction and destruction with a work loop's gate closed (gates are
// recursive, so a nested guard on the same loop is harmless).
#pragma once

#include "workloop/IOWorkLoop.h"

class PCIVideoGate
{
public:
    explicit PCIVideoGate(IOWorkLoop* loop) : fLoop(loop)
    {
        if (fLoop)
            fLoop->closeGate();
    }
    ~PCIVideoGate()
    {
        if (fLoop)
            fLoop->openGate();
    }
    PCIVideoGate(const PCIVideoGate&) = delete;
    PCIVideoGate& operator=(const PCIVideoGate&) = delete;

private:
    IOWorkLoop* fLoop;
};
