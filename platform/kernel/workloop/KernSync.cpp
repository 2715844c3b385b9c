#include "workloop/KernSync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>

#include "workloop/IOLocks.h"

void KernPanic(const char* what)
{
    std::fprintf(stderr, "kernel panic: %s\n", what);
    std::abort();
}

void KernMutex::Lock(int depth)
{
    MachineClock::Thread* self = MachineClock::CurrentThread();
    std::unique_lock<std::mutex> lk(fMutex);
    if (fOwner == self)
    {
        if (!fRecursive)
            KernPanic("lock taken again by its owner");
        fDepth += depth;
        return;
    }
    if (!fOwner || SpinUntilFree(lk))
    {
        fOwner = self;
        fDepth = depth;
        return;
    }
    Waiter me{self, depth, false, {}};
    fWaiters.push_back(&me);
    MachineClock::Blocked();
    me.fCv.wait(lk, [&] { return me.fGranted; });
}

bool KernMutex::SpinUntilFree(std::unique_lock<std::mutex>& lk)
{
    // Queued waiters come first: only a lock nobody waits for is spun for.
    if (!fWaiters.empty() || MachineClock::IsVirtual())
        return false;
    lk.unlock();
    const uint64_t until = MachineClock::NowNs() + kSpinNs;
    do
    {
        for (int i = 0; i < 32; ++i)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (fOwner.load(std::memory_order_relaxed) && MachineClock::NowNs() < until);
    lk.lock();
    return !fOwner && fWaiters.empty();
}

bool KernMutex::TryLock()
{
    MachineClock::Thread* self = MachineClock::CurrentThread();
    std::lock_guard<std::mutex> lk(fMutex);
    if (fOwner == self && fRecursive)
    {
        ++fDepth;
        return true;
    }
    if (fOwner)
        return false;
    fOwner = self;
    fDepth = 1;
    return true;
}

void KernMutex::Unlock()
{
    std::lock_guard<std::mutex> lk(fMutex);
    if (fOwner != MachineClock::CurrentThread())
        KernPanic("lock released by a thread that does not hold it");
    if (--fDepth == 0)
        HandOff();
}

int KernMutex::ReleaseAll()
{
    std::lock_guard<std::mutex> lk(fMutex);
    if (fOwner != MachineClock::CurrentThread())
        return 0;
    int depth = fDepth;
    fDepth = 0;
    HandOff();
    return depth;
}

bool KernMutex::HeldByCurrentThread() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fOwner == MachineClock::CurrentThread();
}

void KernMutex::HandOff()
{
    fOwner = nullptr;
    if (fWaiters.empty())
        return;
    Waiter* next = fWaiters.front();
    fWaiters.pop_front();
    fOwner = next->fThread;
    fDepth = next->fDepth;
    next->fGranted = true;
    MachineClock::MarkRunnable(next->fThread);
    next->fCv.notify_one();
}

namespace
{

struct Sleeper
{
    const void* fEvent;
    MachineClock::Thread* fThread;
    uint32_t fInterType;
    int fResult;
    // Each sleeper waits on its own condition, so that a wake-up wakes only the thread it ends.
    std::condition_variable fCv;
};

struct SleepTable
{
    std::mutex fMutex;
    std::list<Sleeper*> fSleepers; // in the order they went to sleep
};

SleepTable& Table()
{
    static SleepTable* t = new SleepTable;
    return *t;
}

// With the table's mutex held.
void WakeOne(SleepTable& t, std::list<Sleeper*>::iterator it, int result)
{
    Sleeper* s = *it;
    s->fResult = result;
    MachineClock::MarkRunnable(s->fThread);
    t.fSleepers.erase(it);
    s->fCv.notify_one();
}

} // namespace

int KernSleep(const void* event, uint32_t interType, uint64_t deadline, KernMutex* lock)
{
    if (deadline != kKernNoDeadline && deadline <= MachineClock::NowNs())
        return THREAD_TIMED_OUT;
    SleepTable& t = Table();
    Sleeper me{event, MachineClock::CurrentThread(), interType, THREAD_WAITING, {}};
    MachineClock::EventId timer = 0;
    int depth = 0;
    // On the real clock the sleeper waits for its deadline itself; only the virtual clock needs
    // the deadline as an event of its own (time moves there only from event to event). A deadline
    // past what the steady clock can express is no deadline.
    const bool ownDeadline = deadline != kKernNoDeadline && !MachineClock::IsVirtual();
    const bool forever = deadline > uint64_t(std::chrono::nanoseconds::max().count());
    {
        // Registering, arming the deadline, giving the lock up and ceasing to count happen
        // together: no waker can come between them, and the thread stops counting only once
        // others can see that it let go of the lock.
        std::lock_guard<std::mutex> lk(t.fMutex);
        t.fSleepers.push_back(&me);
        if (deadline != kKernNoDeadline && !ownDeadline)
        {
            timer = MachineClock::Schedule(
                deadline,
                [&t, &me]
                {
                    std::lock_guard<std::mutex> lk(t.fMutex);
                    if (me.fResult != THREAD_WAITING)
                        return;
                    WakeOne(t, std::find(t.fSleepers.begin(), t.fSleepers.end(), &me), THREAD_TIMED_OUT);
                });
        }
        depth = lock ? lock->ReleaseAll() : 0;
        MachineClock::Blocked();
    }
    {
        std::unique_lock<std::mutex> lk(t.fMutex);
        const auto woken = [&] { return me.fResult != THREAD_WAITING; };
        if (!ownDeadline || forever)
            me.fCv.wait(lk, woken);
        else if (!me.fCv.wait_until(
                     lk, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)), woken))
            // Counted again as the clock's event would have counted it.
            WakeOne(t, std::find(t.fSleepers.begin(), t.fSleepers.end(), &me), THREAD_TIMED_OUT);
    }
    if (timer)
        MachineClock::Cancel(timer);
    if (lock && depth > 0)
        lock->Lock(depth);
    return me.fResult;
}

int KernWakeup(const void* event, bool oneThread, int result)
{
    SleepTable& t = Table();
    std::lock_guard<std::mutex> lk(t.fMutex);
    int woken = 0;
    for (auto it = t.fSleepers.begin(); it != t.fSleepers.end();)
    {
        auto next = std::next(it);
        if ((*it)->fEvent == event)
        {
            WakeOne(t, it, result);
            ++woken;
            if (oneThread)
                break;
        }
        it = next;
    }
    return woken;
}

bool KernClearWait(MachineClock::Thread* thread, int result)
{
    SleepTable& t = Table();
    std::lock_guard<std::mutex> lk(t.fMutex);
    for (auto it = t.fSleepers.begin(); it != t.fSleepers.end(); ++it)
    {
        if ((*it)->fThread != thread)
            continue;
        if (result == THREAD_INTERRUPTED && (*it)->fInterType == THREAD_UNINT)
            return false;
        WakeOne(t, it, result);
        return true;
    }
    return false;
}
