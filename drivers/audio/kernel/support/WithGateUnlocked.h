// Gives a work loop's gate up completely for the length of a scope, however often the calling
// thread had closed it, and closes it as often again at the end.
#pragma once

#include "libkern/OSTypes.h"

class IOWorkLoop;

class WithGateUnlocked
{
public:
    explicit WithGateUnlocked(IOWorkLoop* workLoop);
    ~WithGateUnlocked();
    WithGateUnlocked(const WithGateUnlocked&) = delete;
    WithGateUnlocked& operator=(const WithGateUnlocked&) = delete;

    SInt32 GetOpenCount() const { return fOpenCount; }

private:
    IOWorkLoop* fWorkLoop;
    SInt32 fOpenCount = 0;
};
