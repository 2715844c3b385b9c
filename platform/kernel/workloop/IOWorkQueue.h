// Runs queued work items on its work loop, one per pass, in the order they were pushed. The bus
// families' controllers deliver their messages and completions through one.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "workloop/IOEventSource.h"

class IOWorkLoop;

class IOWorkQueue : public IOEventSource
{
    OSDeclareDefaultStructors(IOWorkQueue)

public:
    // Queues work and signals the loop; answers false, and drops the work, once the queue is shut.
    bool Push(std::function<void()> work);
    bool checkForWork() override;
    // Empties the queue and hands back what was in it, unrun.
    std::deque<std::function<void()>> TakeAll();

    // Takes no more work, leaves its work loop and runs what was still queued on the calling thread,
    // under the loop's gate when it was on one: queued items hold references and balance in-flight
    // counts, so none may be dropped. Answers false when the queue was already shut.
    bool Shutdown();
    bool IsShutdown() const;

private:
    mutable std::mutex fMutex;
    std::deque<std::function<void()>> fItems;
    bool fShutdown = false;
};

// A work loop of its own with a work queue on it, as a bus family's controller keeps them. Destroying
// it shuts the queue down (see IOWorkQueue::Shutdown) and lets go of both.
class IOWorkQueueLoop
{
public:
    IOWorkQueueLoop() = default;
    IOWorkQueueLoop(const IOWorkQueueLoop&) = delete;
    IOWorkQueueLoop& operator=(const IOWorkQueueLoop&) = delete;
    ~IOWorkQueueLoop();

    // Makes the loop and the queue (owned by owner); false when either cannot be made.
    bool init(OSObject* owner);

    IOWorkLoop* getWorkLoop() const { return fLoop; }
    // Null before init.
    IOWorkQueue* getQueue() const { return fQueue; }

private:
    IOWorkLoop* fLoop = nullptr;
    IOWorkQueue* fQueue = nullptr;
};
