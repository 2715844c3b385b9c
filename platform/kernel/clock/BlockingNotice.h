// Tells a thread that it is about to wait in the kernel stand-in.
#pragma once

#include <functional>

// While one lives, the first time its thread is about to wait in the stand-in
// (MachineClock::Blocked), its action runs on that thread, before the wait and under the waiting
// primitive's own lock: it must not wait itself. Meant for a thread that does work of its own
// between waits (a server reading its connection, say) and must hand that work on when a call it
// makes has to wait.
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
