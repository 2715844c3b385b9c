#include "workloop/IOWorkLoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "workloop/IOEventSource.h"
#include "workloop/IOLocks.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/KernSync.h"

OSDefineMetaClassAndStructors(IOWorkLoop, OSObject)

struct IOWorkLoop::LoopData
{
    KernMutex fGate{true};

    std::mutex fWorkMutex;
    std::condition_variable fWorkCv;
    bool fWorkToDo = false;
    bool fTerminate = false;
    bool fDeleteOnExit = false; // freed from its own thread: the thread deletes this record
    // The thread waits for work. Only then does a signal count it as runnable again: while it
    // runs or waits for the gate, the signal only leaves work for it to find.
    bool fIdle = false;
    MachineClock::Thread* fLoopThread = nullptr;
    std::thread::id fThreadId;
    std::thread fThread;

    // Guarded by the gate.
    std::vector<IOEventSource*> fSources;
    bool fChainModified = false;

    // Timers armed on the real clock, guarded by fWorkMutex: deadline, then the timer and the
    // generation it was armed with. The loop's thread waits for the earliest itself.
    std::multimap<uint64_t, std::pair<IOTimerEventSource*, uint64_t>> fDeadlines;
    IOTimerEventSource* fFiring = nullptr; // a timer being fired outside fWorkMutex
    std::condition_variable fFiredCv;      // disarmers waiting for a firing to end

    bool RunEventSources();
    // With fWorkMutex held (lk): fires the timers whose deadline has come; returns with it held.
    void FireDueTimers(std::unique_lock<std::mutex>& lk);
    static void ThreadMain(LoopData* d);
};

void IOWorkLoop::LoopData::FireDueTimers(std::unique_lock<std::mutex>& lk)
{
    while (!fDeadlines.empty())
    {
        const uint64_t when = fDeadlines.begin()->first;
        if (when > MachineClock::NowNs())
            return;
        const std::pair<IOTimerEventSource*, uint64_t> due = fDeadlines.begin()->second;
        // Woken by its own deadline, the thread counts as the clock's event would have counted it.
        MachineClock::MarkRunnable(fLoopThread);
        // What falls due by then happens first (the bus's cycles, say), as before any event of
        // the clock. The timer may be disarmed meanwhile: it fires only if its deadline is still
        // here.
        lk.unlock();
        MachineClock::CatchUp(when);
        lk.lock();
        auto range = fDeadlines.equal_range(when);
        auto it = std::find_if(range.first, range.second, [&](const auto& d) { return d.second == due; });
        if (it == range.second)
            continue;
        fDeadlines.erase(it);
        fFiring = due.first;
        lk.unlock();
        due.first->Fired(due.second);
        lk.lock();
        fFiring = nullptr;
        fFiredCv.notify_all();
    }
}

bool IOWorkLoop::LoopData::RunEventSources()
{
    bool more = false;
    fChainModified = false;
    for (std::size_t i = 0; i < fSources.size(); ++i)
    {
        IOEventSource* es = fSources[i];
        if (!es->isEnabled())
            continue;
        es->retain();
        if (es->checkForWork())
            more = true;
        es->release();
        if (fChainModified)
            return true; // look at the new chain from its start
    }
    return more;
}

void IOWorkLoop::LoopData::ThreadMain(LoopData* d)
{
    std::unique_lock<std::mutex> lk(d->fWorkMutex);
    d->fLoopThread = MachineClock::CurrentThread();
    d->fThreadId = std::this_thread::get_id();
    d->fWorkCv.notify_all();
    for (;;)
    {
        while (!d->fWorkToDo && !d->fTerminate)
        {
            d->FireDueTimers(lk);
            if (d->fWorkToDo || d->fTerminate)
                break;
            d->fIdle = true;
            MachineClock::Blocked();
            // A deadline past what a timed wait can express is due never.
            const uint64_t deadline = d->fDeadlines.empty() ? UINT64_MAX : d->fDeadlines.begin()->first;
            if (deadline > uint64_t(std::chrono::nanoseconds::max().count()))
                d->fWorkCv.wait(lk);
            else
                d->fWorkCv.wait_until(
                    lk, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
            d->fIdle = false;
        }
        if (d->fTerminate)
            break;
        lk.unlock();
        d->fGate.Lock();
        // Work signalled until the gate was ours is covered by this pass.
        lk.lock();
        d->fWorkToDo = false;
        lk.unlock();
        bool more = d->RunEventSources();
        d->fGate.Unlock();
        lk.lock();
        if (more)
            d->fWorkToDo = true;
    }
    bool deleteSelf = d->fDeleteOnExit;
    lk.unlock();
    if (deleteSelf)
        delete d;
}

IOWorkLoop* IOWorkLoop::workLoop()
{
    IOWorkLoop* loop = new IOWorkLoop;
    if (!loop->init())
    {
        loop->release();
        return nullptr;
    }
    return loop;
}

bool IOWorkLoop::init()
{
    if (!OSObject::init())
        return false;
    fLoopData = new LoopData;
    LoopData* d = fLoopData;
    try
    {
        d->fThread = std::thread(LoopData::ThreadMain, d);
    }
    catch (const std::system_error&)
    {
        delete d;
        fLoopData = nullptr;
        return false;
    }
    std::unique_lock<std::mutex> lk(d->fWorkMutex);
    d->fWorkCv.wait(lk, [d] { return d->fLoopThread != nullptr; });
    return true;
}

void IOWorkLoop::free()
{
    LoopData* d = fLoopData;
    if (d)
    {
        // Drop the sources first, under the gate, so none of them runs again.
        d->fGate.Lock();
        std::vector<IOEventSource*> sources;
        sources.swap(d->fSources);
        d->fChainModified = true;
        for (IOEventSource* es : sources)
        {
            es->setWorkLoop(nullptr);
            es->release();
        }
        // Freed from an action on its own thread, the pass still holds the gate and lets it go;
        // any other caller that still holds it must not keep the thread from ending.
        bool onOwnThread = std::this_thread::get_id() == d->fThreadId;
        if (onOwnThread)
            d->fGate.Unlock();
        else
            d->fGate.ReleaseAll();

        {
            std::lock_guard<std::mutex> lk(d->fWorkMutex);
            d->fTerminate = true;
            d->fDeleteOnExit = onOwnThread;
            if (d->fIdle)
                MachineClock::MarkRunnable(d->fLoopThread);
            d->fWorkCv.notify_all();
        }
        if (onOwnThread)
        {
            d->fThread.detach();
        }
        else
        {
            d->fThread.join();
            delete d;
        }
        fLoopData = nullptr;
    }
    OSObject::free();
}

IOReturn IOWorkLoop::addEventSource(IOEventSource* newEvent)
{
    if (!newEvent)
        return kIOReturnBadArgument;
    IOWorkLoop* current = newEvent->getWorkLoop();
    if (current == this)
        return kIOReturnSuccess;
    if (current)
        return kIOReturnExclusiveAccess;
    closeGate();
    newEvent->retain();
    fLoopData->fSources.push_back(newEvent);
    fLoopData->fChainModified = true;
    newEvent->setWorkLoop(this);
    openGate();
    // Work may have been signalled before the source was on a loop.
    signalWorkAvailable();
    return kIOReturnSuccess;
}

IOReturn IOWorkLoop::removeEventSource(IOEventSource* toRemove)
{
    if (!toRemove)
        return kIOReturnBadArgument;
    closeGate();
    auto& sources = fLoopData->fSources;
    auto it = std::find(sources.begin(), sources.end(), toRemove);
    if (it == sources.end())
    {
        openGate();
        return kIOReturnNotFound;
    }
    sources.erase(it);
    fLoopData->fChainModified = true;
    toRemove->setWorkLoop(nullptr);
    openGate();
    toRemove->release();
    return kIOReturnSuccess;
}

void IOWorkLoop::enableAllEventSources() const
{
    const_cast<IOWorkLoop*>(this)->closeGate();
    for (IOEventSource* es : fLoopData->fSources)
        es->enable();
    const_cast<IOWorkLoop*>(this)->openGate();
}

void IOWorkLoop::disableAllEventSources() const
{
    const_cast<IOWorkLoop*>(this)->closeGate();
    for (IOEventSource* es : fLoopData->fSources)
        es->disable();
    const_cast<IOWorkLoop*>(this)->openGate();
}

void IOWorkLoop::closeGate()
{
    fLoopData->fGate.Lock();
}

void IOWorkLoop::openGate()
{
    fLoopData->fGate.Unlock();
}

bool IOWorkLoop::tryCloseGate()
{
    return fLoopData->fGate.TryLock();
}

bool IOWorkLoop::inGate() const
{
    return fLoopData->fGate.HeldByCurrentThread();
}

bool IOWorkLoop::onThread() const
{
    return std::this_thread::get_id() == fLoopData->fThreadId;
}

IOReturn IOWorkLoop::runAction(Action action, OSObject* target, void* arg0, void* arg1, void* arg2,
                               void* arg3)
{
    if (!action)
        return kIOReturnBadArgument;
    closeGate();
    IOReturn result = action(target, arg0, arg1, arg2, arg3);
    openGate();
    return result;
}

IOReturn IOWorkLoop::sleepGate(void* event, UInt32 interuptibleType)
{
    return sleepGate(event, kKernNoDeadline, interuptibleType);
}

IOReturn IOWorkLoop::sleepGate(void* event, AbsoluteTime deadline, UInt32 interuptibleType)
{
    if (!inGate())
        return kIOReturnNotPermitted;
    return KernSleep(event, interuptibleType, deadline, &fLoopData->fGate);
}

void IOWorkLoop::wakeupGate(void* event, bool oneThread)
{
    KernWakeup(event, oneThread, THREAD_AWAKENED);
}

void IOWorkLoop::armTimer(IOTimerEventSource* timer, uint64_t deadline, uint64_t generation)
{
    LoopData* d = fLoopData;
    std::lock_guard<std::mutex> lk(d->fWorkMutex);
    auto it = d->fDeadlines.emplace(deadline, std::make_pair(timer, generation));
    // The loop's thread waits for a later time (or none): it must wait for this one instead. On
    // its own thread it looks at the deadlines before it waits again anyway.
    if (it == d->fDeadlines.begin() && std::this_thread::get_id() != d->fThreadId)
    {
        if (d->fIdle)
            MachineClock::MarkRunnable(d->fLoopThread);
        d->fWorkCv.notify_all();
    }
}

void IOWorkLoop::disarmTimer(IOTimerEventSource* timer)
{
    LoopData* d = fLoopData;
    if (!d)
        return;
    std::unique_lock<std::mutex> lk(d->fWorkMutex);
    std::erase_if(d->fDeadlines, [timer](const auto& e) { return e.second.first == timer; });
    if (std::this_thread::get_id() != d->fThreadId)
        d->fFiredCv.wait(lk, [&] { return d->fFiring != timer; });
}

void IOWorkLoop::signalWorkAvailable()
{
    LoopData* d = fLoopData;
    std::lock_guard<std::mutex> lk(d->fWorkMutex);
    d->fWorkToDo = true;
    if (d->fIdle)
        MachineClock::MarkRunnable(d->fLoopThread);
    d->fWorkCv.notify_all();
}
