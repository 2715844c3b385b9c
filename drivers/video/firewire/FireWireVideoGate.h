// Runs the code between construction and destruction with a work loop's gate closed (none without
// a loop; gates are recursive, so a nested guard on the same loop is harmless).
#pragma once

#include "workloop/IOWorkLoop.h"

class FireWireVideoGate
{
public:
    explicit FireWireVideoGate(IOWorkLoop* loop) : fLoop(loop)
    {
        if (fLoop)
            fLoop->closeGate();
    }
    ~FireWireVideoGate()
    {
        if (fLoop)
            fLoop->openGate();
    }
    FireWireVideoGate(const FireWireVideoGate&) = delete;
    FireWireVideoGate& operator=(const FireWireVideoGate&) = delete;

private:
    IOWorkLoop* fLoop;
};
