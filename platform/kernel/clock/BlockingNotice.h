// Tells a thread that it is about to wait in the kernel stand-in.
#pragma once

#include <functional>

// While one lives, the first time its thread is about to wait in the stand-in
// (MachineClock::Blocked), its action runs on that thread, before the wait and under the waiting
// primitive's own lock: it must not wait itself. A server that serves a request on the thread that
// reads its connection uses it to let another thread read on while the request waits.
class BlockingNotice
{
public:
    explicit BlockingNotice(std::function<void()> action);
    ~BlockingNotice();
    BlockingNotice(const BlockingNotice&) = delete;
    BlockingNotice& operator=(const BlockingNotice&) = delete;
    bool Fired() const { return fFired; }
    // The calling thread is about to wait: tells its innermost notice, the first time.
    static void TellWaiting();

private:
    std::function<void()> fAction;
    BlockingNotice* fOuter;
    bool fFired = false;
};
