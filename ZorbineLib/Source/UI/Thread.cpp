#include "UI/Thread.h"

#include "Base/Log.h"
#include "UI/RemoveLock.h"

#include "CoreFoundation/CFRunLoop.h"

#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Zorbine
{
struct Thread::ThreadData
{
    ThreadData(RunHandler* h, ThreadPriority p) : handler(h), priority(p) {}

    RunHandler* handler; // cleared once the body has run
    RemoveLock removeLock;
    pthread_t thread{};
    CFRunLoopRef runLoop = nullptr; // set by the thread while it runs its loop
    CFRunLoopTimerRef timer = nullptr;

    ThreadPriority priority;
    // Guards runLoop and stopRequested, which the owner and the thread both touch.
    std::mutex stateMutex;
    bool stopRequested = false;
};

namespace
{
// Repeat period of the start timer: it fires once at start and then practically never, keeping
// the run loop from ending for want of sources.
constexpr double kStartTimerPeriod = 10000000.0;

// Nice value of a low-priority thread: the least share of the processor a normal thread gets.
constexpr int kLowPriorityNice = 19;

// The real-time class asks for a period of 2.5 ms, 3 ms of computation and a 4 ms constraint.
// Computation longer than the period cannot be granted by any deadline scheduler, so here the
// class maps to the first-in-first-out real-time policy, which bounds nothing and so accepts the
// request as it is; where the process may not use it the thread stays a normal one.
constexpr int kRealTimeWantedPriority = 50;

bool StopRequested(Thread::ThreadData* data)
{
    std::lock_guard<std::mutex> guard(data->stateMutex);
    return data->stopRequested;
}

// A FIFO priority the process is allowed to use: the wanted one within the policy's range and,
// for an unprivileged process, within its real-time limit.
int RealTimePriority()
{
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    int priority = std::clamp(kRealTimeWantedPriority, lowest, highest);
    rlimit limit;
    if (geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur >= static_cast<rlim_t>(lowest))
    {
        priority = std::min(priority, static_cast<int>(limit.rlim_cur));
    }
    return priority;
}

// Applied by the new thread to itself before its body can run.
void ApplyPriority(Thread::ThreadPriority priority)
{
    switch (priority)
    {
    case Thread::kThreadPriorityLow:
        // On Linux the nice value of a thread is its own.
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowPriorityNice) != 0)
        {
            Log("Thread: setting the low priority failed");
        }
        break;
    case Thread::kThreadPriorityRealTime:
    {
        int policy = 0;
        sched_param parameters{};
        if (pthread_getschedparam(pthread_self(), &policy, &parameters) != 0)
        {
            Log("Thread: reading the scheduling failed");
            break;
        }
        parameters.sched_priority = RealTimePriority();
        const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
        if (error != 0)
        {
            Log("Thread: real-time scheduling refused (%d); the thread stays a normal one", error);
        }
        break;
    }
    default:
        break;
    }
}

// The start timer: runs the body once; afterwards its only use is to make a stop request seen
// by a run loop that was not yet running when the stop was asked for.
void StartTimerFired(CFRunLoopTimerRef, void* info)
{
    auto* data = static_cast<Thread::ThreadData*>(info);
    Thread::RunHandler* handler = data->handler;
    data->handler = nullptr;
    if (handler != nullptr)
    {
        try
        {
            handler->DoStuff();
        }
        catch (...)
        {
            // A body that throws ends the thread's run loop; the exception goes no further.
            Log("Thread: the body ended with an exception");
            CFRunLoopStop(CFRunLoopGetCurrent());
            return;
        }
    }
    if (StopRequested(data))
    {
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
}

void* ThreadMain(void* argument)
{
    auto* data = static_cast<Thread::ThreadData*>(argument);
    ApplyPriority(data->priority);

    CFRunLoopRef runLoop = CFRunLoopGetCurrent();
    if (runLoop == nullptr || data->timer == nullptr)
    {
        data->removeLock.Unlock(); // let the constructor go on; there is nothing to run
        return nullptr;
    }
    CFRunLoopAddTimer(runLoop, data->timer, kCFRunLoopCommonModes);
    {
        std::lock_guard<std::mutex> guard(data->stateMutex);
        data->runLoop = runLoop;
    }
    data->removeLock.Unlock(); // the thread runs

    // Run until stopped (by the owner or by a body that threw); a loop that merely timed out is
    // entered again.
    while (!StopRequested(data))
    {
        const CFRunLoopRunResult result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, kStartTimerPeriod, false);
        if (result == kCFRunLoopRunStopped || result == kCFRunLoopRunFinished)
        {
            break;
        }
    }

    CFRunLoopRemoveTimer(runLoop, data->timer, kCFRunLoopCommonModes);
    {
        std::lock_guard<std::mutex> guard(data->stateMutex);
        data->runLoop = nullptr;
    }
    data->removeLock.Unlock(); // the thread has left its run loop
    return nullptr;
}
} // namespace

Thread::Thread(RunHandler* handler, ThreadPriority priority) : fData(new ThreadData(handler, priority))
{
    ThreadData* data = fData.get();
    data->removeLock.Reset();
    data->removeLock.Lock(); // the owner and the starting thread

    CFRunLoopTimerContext context{0, data, nullptr, nullptr, nullptr};
    data->timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() - 1.0,
                                       kStartTimerPeriod, 0, 0, StartTimerFired, &context);
    if (data->timer == nullptr)
    {
        Log("Thread: no run-loop timer");
        throw -50;
    }

    if (pthread_create(&data->thread, nullptr, ThreadMain, data) != 0)
    {
        Log("Thread: pthread_create failed");
        CFRelease(data->timer);
        throw -50;
    }

    // Wait until the thread has taken its run loop (however long that takes: giving up would let
    // the thread find its data gone).
    data->removeLock.WaitToRemove();
}

CFRunLoopRef Thread::GetRunLoop() const
{
    if (!fData)
    {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(fData->stateMutex);
    return fData->runLoop;
}

Thread::~Thread()
{
    ThreadData* data = fData.get();
    {
        // Held throughout: the thread cannot leave its run loop (and the loop cannot end with the
        // thread) while it is being stopped.
        std::lock_guard<std::mutex> guard(data->stateMutex);
        data->stopRequested = true;
        if (data->runLoop != nullptr)
        {
            // A stop is seen only by a running loop; the timer made due at once also reaches a
            // loop that the thread is just about to enter.
            CFRunLoopTimerSetNextFireDate(data->timer, CFAbsoluteTimeGetCurrent() - 1.0);
            CFRunLoopStop(data->runLoop);
            CFRunLoopWakeUp(data->runLoop);
        }
    }

    // Wait until the thread has really finished: it uses the data until its last instruction.
    if (pthread_equal(data->thread, pthread_self()) != 0)
    {
        Log("Thread: destroyed from its own body; the thread is left to finish alone");
        pthread_detach(data->thread);
        (void)fData.release(); // the thread still runs on its data; it cannot be freed here
        return;
    }
    pthread_join(data->thread, nullptr);

    CFRunLoopTimerInvalidate(data->timer);
    CFRelease(data->timer);
}
} // namespace Zorbine
