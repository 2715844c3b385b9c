// Runs queued work items on its work loop, one per pass, in the order they were pushed. The bus
// families' controllers deliver their messages and completions through one.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "workloop/IOEventSource.h"

class IOWorkQueue : public IOEventSource
{
    OSDeclareDefaultStructors(IOWorkQueue)

public:
    void Push(std::function<void()> work);
    bool checkForWork() override;
    // Empties the queue and hands back what was in it, unrun.
    std::deque<std::function<void()>> TakeAll();

private:
    std::mutex fMutex;
    std::deque<std::function<void()>> fItems;
};
