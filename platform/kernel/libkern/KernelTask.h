// Tasks of the kernel stand-in: the kernel itself and the user processes that hold connections.
// The identity of a user task is taken by the connection's transport, never from the client.
#pragma once

#include <cstdint>

#include "libkern/IOTypes.h"

struct task
{
    uint32_t fUserID = 0;
    int32_t fProcessID = 0;
    bool fIsKernel = false;
};

// Makes the task current on the calling thread while an object of this class lives (the
// transport uses it around each request it serves).
class CurrentTaskScope
{
public:
    explicit CurrentTaskScope(task_t t);
    ~CurrentTaskScope();
    CurrentTaskScope(const CurrentTaskScope&) = delete;
    CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

private:
    task_t fPrevious;
};
