/*
 * Passes closures from pushing threads to a work loop, which runs the front one on each pass and
 * comes round again while others remain. Shutdown closes the queue to new work, detaches it from
 * the loop and runs the rest itself.
 */
#include "workloop/IOWorkQueue.h"

#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(IOWorkQueue, IOEventSource)

bool IOWorkQueue::Push(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lk(fMutex);
        if (fShutdown)
            return false;
        fItems.push_back(std::move(work));
    }
    signalWorkAvailable();
    return true;
}

bool IOWorkQueue::checkForWork()
{
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> lk(fMutex);
        if (fItems.empty())
            return false;
        work = std::move(fItems.front());
        fItems.pop_front();
    }
    // Run without fMutex, so an item may push more work.
    work();
    std::lock_guard<std::mutex> lk(fMutex);
    return !fItems.empty();
}

std::deque<std::function<void()>> IOWorkQueue::TakeAll()
{
    std::lock_guard<std::mutex> lk(fMutex);
    return std::move(fItems);
}

bool IOWorkQueue::Shutdown()
{
    {
        std::lock_guard<std::mutex> lk(fMutex);
        if (fShutdown)
            return false;
        // Set under the mutex that Push tests it with, so nothing can be added after the drain
        // below.
        fShutdown = true;
    }
    // Removing this source may let go of the last holder of it or of the loop: both must outlive
    // the drain.
    retain();
    IOWorkLoop* loop = getWorkLoop();
    if (loop)
    {
        loop->retain();
        loop->removeEventSource(this);
        // Keeps the leftover items from overlapping the loop's other sources, as in a normal pass.
        loop->closeGate();
    }
    for (auto& work : TakeAll())
        work();
    if (loop)
    {
        loop->openGate();
        loop->release();
    }
    release();
    return true;
}

bool IOWorkQueue::IsShutdown() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fShutdown;
}

bool IOWorkQueueLoop::init(OSObject* owner)
{
    fLoop = IOWorkLoop::workLoop();
    if (!fLoop)
        return false;
    fQueue = new IOWorkQueue;
    // On failure both objects stay in the fields for the destructor to release.
    return fQueue->init(owner) && fLoop->addEventSource(fQueue) == kIOReturnSuccess;
}

IOWorkQueueLoop::~IOWorkQueueLoop()
{
    // Comes first, as the leftover items may still use the loop or the queue.
    if (fQueue)
        fQueue->Shutdown();
    OSSafeReleaseNULL(fQueue);
    OSSafeReleaseNULL(fLoop);
}
