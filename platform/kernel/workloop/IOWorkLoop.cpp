#include "workloop/IOWorkLoop.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "workloop/IOEventSource.h"
#include "workloop/IOLocks.h"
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

    bool RunEventSources();
    static void ThreadMain(LoopData* d);
};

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
            d->fIdle = true;
            MachineClock::Blocked();
            d->fWorkCv.wait(lk);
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

void IOWorkLoop::signalWorkAvailable()
{
    LoopData* d = fLoopData;
    std::lock_guard<std::mutex> lk(d->fWorkMutex);
    d->fWorkToDo = true;
    if (d->fIdle)
        MachineClock::MarkRunnable(d->fLoopThread);
    d->fWorkCv.notify_all();
}
