#pragma once
// The base of the plug-in's two worker queues: the host's video buffers, oldest first, each held
// with one reference and completed with a state when it leaves the queue, and the worker thread
// that runs the derived class's DoStuff. Push, Stop and TearDown take the queue's lock; Peek and
// Pop are called with it held; the hooks run under it.
#include "AvidIO/HWSDK.h"
#include "UI/Mutex.h"
#include "UI/Thread.h"

#include <deque>
#include <memory>

namespace AvidPlugIn
{
class BufferQueue : public Zorbine::Thread::RunHandler
{
public:
    BufferQueue();
    ~BufferQueue() override;
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    // Takes a reference, marks the buffer queued and appends it.
    void Push(HWSDK::IVideo_Buffer* buffer);
    // Lock held: the oldest buffer (no new reference), or false when empty.
    bool Peek(HWSDK::IVideo_Buffer*& out);
    // Lock held: removes the oldest buffer and completes it with `state`.
    void Pop(uint32_t state);
    // Cancels every queued buffer (state 4), oldest first, after StopHook.
    void Stop();
    // Starts the worker thread unless it runs.
    void StartThread();
    // Ends the worker thread (DoStuff must return once the stop request is set and the condition
    // signalled), then Stop.
    void TearDown();

protected:
    virtual void PushHook() {}
    virtual void StopHook() {}

    Zorbine::Mutex fLock;
    std::unique_ptr<Zorbine::Thread> fThread; // absent until started
    bool fStopRequest = false;

private:
    std::deque<HWSDK::IVideo_Buffer*> fQueue; // one reference each
};
} // namespace AvidPlugIn
