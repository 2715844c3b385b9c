/*
 * Buffers enter at the back through Push and leave at the front through Pop, whose Release
 * balances the reference Push took. Stop drains the queue through Pop.
 */
#include "BufferQueue.h"

namespace AvidPlugIn
{
BufferQueue::BufferQueue() = default;

BufferQueue::~BufferQueue()
{
    // The derived class has torn its thread down; buffers still here are cancelled.
    for (HWSDK::IVideo_Buffer* buffer : fQueue)
    {
        buffer->SetComplete(HWSDK::kBufferCancelled, 0, 0);
        buffer->Release();
    }
}

void BufferQueue::Push(HWSDK::IVideo_Buffer* buffer)
{
    if (!buffer)
        return;
    buffer->AddRef();
    // Marked before the buffer is in the queue: later, the worker could already have completed it
    // and this would overwrite its final state.
    buffer->SetComplete(HWSDK::kBufferQueued, 0, 0);
    fLock.Lock("BufferQueue::Push");
    fQueue.push_back(buffer);
    PushHook();
    fLock.Unlock();
}

bool BufferQueue::Peek(HWSDK::IVideo_Buffer*& out)
{
    if (fQueue.empty())
        return false;
    out = fQueue.front();
    return true;
}

void BufferQueue::Pop(uint32_t state)
{
    if (fQueue.empty())
        return;
    HWSDK::IVideo_Buffer* buffer = fQueue.front();
    fQueue.pop_front();
    buffer->SetComplete(state, 0, 0);
    buffer->Release();
}

void BufferQueue::Stop()
{
    fLock.Lock("BufferQueue::Stop");
    StopHook();
    while (!fQueue.empty())
        Pop(HWSDK::kBufferCancelled);
    fLock.Unlock();
}

void BufferQueue::StartThread()
{
    if (fThread)
        return;
    fStopRequest = false;
    fThread = std::make_unique<Zorbine::Thread>(this, Zorbine::Thread::kThreadPriorityDefault);
}

void BufferQueue::TearDown()
{
    if (fThread)
    {
        fLock.Lock("BufferQueue::TearDown");
        fStopRequest = true;
        fLock.SignalCondition();
        fLock.Unlock();
        // Done with the lock released, since the worker needs it to see the request and return.
        fThread.reset();
    }
    // Also reached when no thread was ever started, so queued buffers are cancelled either way.
    Stop();
}
} // namespace AvidPlugIn
