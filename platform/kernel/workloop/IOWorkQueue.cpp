#include "workloop/IOWorkQueue.h"

OSDefineMetaClassAndStructors(IOWorkQueue, IOEventSource)

void IOWorkQueue::Push(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lk(fMutex);
        fItems.push_back(std::move(work));
    }
    signalWorkAvailable();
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
    work();
    std::lock_guard<std::mutex> lk(fMutex);
    return !fItems.empty();
}

std::deque<std::function<void()>> IOWorkQueue::TakeAll()
{
    std::lock_guard<std::mutex> lk(fMutex);
    return std::move(fItems);
}
