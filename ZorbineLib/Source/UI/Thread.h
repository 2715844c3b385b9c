#pragma once
// A worker thread that runs a body once inside its own run loop, with a chosen scheduling class.
#include <memory>

typedef struct __CFRunLoop* CFRunLoopRef;

namespace Zorbine
{
class Thread
{
public:
    // The body of a thread.
    class RunHandler
    {
    public:
        virtual ~RunHandler() = default;
        // Runs once on the new thread, at the first turn of its run loop.
        virtual void DoStuff() = 0;
    };

    enum ThreadPriority
    {
        kThreadPriorityLow = 0,      // below normal threads
        kThreadPriorityDefault = 1,  // the scheduling is left as it is
        kThreadPriorityRealTime = 2, // audio-rate work: real-time where permitted, normal otherwise
    };

    // Starts the thread and returns once it runs its run loop. `handler` (not owned, may be null)
    // must outlive its body. Throws -50 (int) when no thread can be started.
    Thread(RunHandler* handler, ThreadPriority priority);
    // Stops the thread's run loop and waits until the thread has finished. A body that is still
    // running must be told to return first (for example through a Mutex condition).
    virtual ~Thread();
    Thread(Thread const&) = delete;
    // The run loop of the thread; null when it has none (not running, or already stopped).
    CFRunLoopRef GetRunLoop() const;
    Thread& operator=(Thread const&) = delete;

    struct ThreadData;

private:
    std::unique_ptr<ThreadData> fData;
};
} // namespace Zorbine
