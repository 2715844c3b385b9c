#include "clock/MachineClock.h"

#include "clock/BlockingNotice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

struct MachineClock::Thread
{
    bool fCounted = false; // guarded by the clock's mutex
};

namespace
{

struct ClockState
{
    std::mutex fMutex;
    // The real-time runner sleeps on this word until its earliest event is due, and is woken
    // through it when the earliest event changed or the clock was switched. Nothing else wakes it
    // (a thread that stops counting as runnable is no news to it), so that on the real clock it
    // wakes only when an event is due. A word rather than a condition variable with fMutex: a
    // sleep that ends at its deadline then costs one system call, where a condition variable also
    // leaves fMutex marked contended so that its next release enters the kernel too. A waker
    // bumps the word under fMutex while fRunnerAsleep is set, and wakes the runner once it has let
    // fMutex go (RunnerNews, WakeRunner).
    std::atomic<uint32_t> fRunnerWord{0};
    // Set by the runner, under fMutex, from the moment it reads the word to sleep on until it has
    // fMutex back; cleared by the waker that bumps the word, so that one wake-up is made per sleep.
    bool fRunnerAsleep = false;
    // Wakes the auto-advance thread: events or runnable count changed.
    std::condition_variable fEventsChanged;
    // Wakes drivers waiting for quiet and cancellers waiting for a running event.
    std::condition_variable fStateChanged;
    // Written under fMutex; read without it where only the real clock's answer is wanted.
    std::atomic<bool> fVirtual{false};
    uint64_t fVirtualNow = 0;
    using Queue = std::map<std::pair<uint64_t, MachineClock::EventId>, MachineClock::Action>;
    using WhenOf = std::unordered_map<MachineClock::EventId, uint64_t>;
    Queue fQueue;
    WhenOf fWhenOf;
    // Nodes of events that ran or were cancelled, kept for the next ones: a periodic simulation
    // schedules an event per wake-up, which then costs no allocation.
    std::vector<Queue::node_type> fSpareQueueNodes;
    std::vector<WhenOf::node_type> fSpareWhenNodes;
    static constexpr std::size_t kSpareNodes = 64;
    MachineClock::EventId fNextId = 1;
    MachineClock::EventId fRunning = 0;
    MachineClock::Thread* fRunningOn = nullptr;
    int fRunnable = 0;
    bool fRunnerStarted = false;
    std::mutex fDriveMutex; // one driver of the virtual clock at a time
    int fAutoCount = 0;
    bool fAutoStop = false;
    std::thread fAutoThread;
    // Catch-up actions, shared so that a removal does not free one that runs.
    std::map<MachineClock::CatchUpId, std::shared_ptr<MachineClock::CatchUpAction>> fCatchUps;
    // The actions in fCatchUps as one list, made again only when they change: every event runs
    // them, and copying one pointer is all an event then costs.
    using CatchUpList = std::vector<std::shared_ptr<MachineClock::CatchUpAction>>;
    std::shared_ptr<const CatchUpList> fCatchUpList;
    MachineClock::CatchUpId fNextCatchUp = 1;
    int fCatchUpsRunning = 0;
    std::thread::id fCatchUpThread; // the thread running them (one at a time)
};

// Never destroyed: detached threads and thread-exit hooks may use it while the process ends.
ClockState& S()
{
    static ClockState* s = new ClockState;
    return *s;
}

uint64_t RealNowNs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// With the lock held: thread stops counting.
void Uncount(ClockState& s, MachineClock::Thread& thread)
{
    if (!thread.fCounted)
        return;
    thread.fCounted = false;
    if (--s.fRunnable == 0)
    {
        s.fStateChanged.notify_all();
        s.fEventsChanged.notify_all();
    }
}

struct ThreadHolder
{
    MachineClock::Thread fThread;
    ~ThreadHolder()
    {
        // A thread that ends while counted stops counting.
        ClockState& s = S();
        std::lock_guard<std::mutex> lk(s.fMutex);
        Uncount(s, fThread);
    }
};

thread_local ThreadHolder tHolder;
thread_local BlockingNotice* tNotice = nullptr;

// Runs every catch-up action; called with the lock held, returns with it held. Catch-ups run on
// one thread at a time (events run one at a time, and so do drivers of the virtual clock).
void RunCatchUps(ClockState& s, std::unique_lock<std::mutex>& lk, uint64_t untilNs)
{
    if (s.fCatchUps.empty())
        return;
    s.fStateChanged.wait(lk, [&] { return s.fCatchUpsRunning == 0; });
    if (!s.fCatchUpList)
    {
        auto list = std::make_shared<ClockState::CatchUpList>();
        list->reserve(s.fCatchUps.size());
        for (auto& c : s.fCatchUps)
            list->push_back(c.second);
        s.fCatchUpList = std::move(list);
    }
    std::shared_ptr<const ClockState::CatchUpList> actions = s.fCatchUpList;
    ++s.fCatchUpsRunning;
    s.fCatchUpThread = std::this_thread::get_id();
    lk.unlock();
    for (auto& a : *actions)
        (*a)(untilNs);
    actions.reset();
    lk.lock();
    --s.fCatchUpsRunning;
    s.fCatchUpThread = std::thread::id();
    s.fStateChanged.notify_all();
}

// With the lock held: takes an event out of the queue and its time out of fWhenOf, answering its
// action; the nodes are kept for later events.
MachineClock::Action TakeEvent(ClockState& s, ClockState::Queue::iterator it, ClockState::WhenOf::iterator w)
{
    ClockState::Queue::node_type node = s.fQueue.extract(it);
    MachineClock::Action action = std::move(node.mapped());
    node.mapped() = nullptr;
    if (s.fSpareQueueNodes.size() < ClockState::kSpareNodes)
        s.fSpareQueueNodes.push_back(std::move(node));
    ClockState::WhenOf::node_type whenNode = s.fWhenOf.extract(w);
    if (s.fSpareWhenNodes.size() < ClockState::kSpareNodes)
        s.fSpareWhenNodes.push_back(std::move(whenNode));
    return action;
}

// Runs the earliest event; called with the lock held, returns with it held.
void RunFirst(ClockState& s, std::unique_lock<std::mutex>& lk)
{
    auto it = s.fQueue.begin();
    const uint64_t when = it->first.first;
    MachineClock::EventId id = it->first.second;
    MachineClock::Action action = TakeEvent(s, it, s.fWhenOf.find(id));
    s.fRunning = id;
    s.fRunningOn = &tHolder.fThread;
    RunCatchUps(s, lk, when);
    lk.unlock();
    action();
    action = nullptr; // captured state goes before the event counts as finished
    lk.lock();
    // An action that waited in the stand-in (a contended lock, say) was counted again by whoever
    // woke it. Its work is done now and this thread goes back to waiting for events (or, driving
    // the virtual clock, for quiet): it must not count, or nothing would ever be quiet again.
    Uncount(s, tHolder.fThread);
    s.fRunning = 0;
    s.fRunningOn = nullptr;
    s.fStateChanged.notify_all();
}

// The end of a drive of the virtual clock: what fell due by the new time is done, including the
// work it handed to other threads.
void CatchUpAndWaitUntilQuiet(ClockState& s, std::unique_lock<std::mutex>& lk)
{
    if (s.fCatchUps.empty())
        return;
    RunCatchUps(s, lk, s.fVirtual ? s.fVirtualNow : RealNowNs());
    s.fStateChanged.wait(lk, [&] { return s.fRunnable == 0; });
}

// The latest time the runner's timed wait can be given (the steady clock's range).
constexpr uint64_t kLatestWait = uint64_t(std::chrono::nanoseconds::max().count());
constexpr uint64_t kNoDeadline = UINT64_MAX;

// With fMutex held: tells a runner that sleeps, or is about to, to look at the queue again. True
// when it has to be woken, which the caller does with WakeRunner once it has let fMutex go (so
// that the runner does not wake only to wait for the lock).
bool RunnerNews(ClockState& s)
{
    if (!s.fRunnerAsleep)
        return false; // awake: it looks at the queue before it sleeps again
    s.fRunnerAsleep = false;
    s.fRunnerWord.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The kernel sleeps on and wakes the word's own four bytes.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void WakeRunner(ClockState& s)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s.fRunnerWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// Sleeps until the word is bumped and woken, or until deadlineNs on the steady clock (kNoDeadline:
// none). Returns at once when the word no longer holds seen; may also return early (a signal):
// the caller looks again in every case.
void SleepOnRunnerWord(ClockState& s, uint32_t seen, uint64_t deadlineNs)
{
    timespec at{};
    timespec* atp = nullptr;
    if (deadlineNs != kNoDeadline)
    {
        at.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
        at.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
        atp = &at;
    }
    // An absolute deadline on the monotonic clock, which the steady clock reads.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s.fRunnerWord), FUTEX_WAIT_BITSET_PRIVATE, seen, atp,
            nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Runs events on the real clock when they fall due.
void RealRunner()
{
    ClockState& s = S();
    std::unique_lock<std::mutex> lk(s.fMutex);
    for (;;)
    {
        uint64_t deadline = kNoDeadline;
        if (!s.fVirtual && !s.fQueue.empty())
        {
            const uint64_t when = s.fQueue.begin()->first.first;
            // Beyond what a timed wait can express: due never, as far as this runner can tell.
            if (when <= kLatestWait)
            {
                if (when <= RealNowNs())
                {
                    RunFirst(s, lk);
                    continue;
                }
                deadline = when;
            }
        }
        // The word is read under the lock that every waker bumps it under: a bump after this
        // read makes the sleep return at once.
        const uint32_t seen = s.fRunnerWord.load(std::memory_order_relaxed);
        s.fRunnerAsleep = true;
        lk.unlock();
        SleepOnRunnerWord(s, seen, deadline);
        lk.lock();
        s.fRunnerAsleep = false;
    }
}

// Virtual clock: moves the time to the first event when it is due by limit and runs it.
bool RunFirstVirtualBy(ClockState& s, std::unique_lock<std::mutex>& lk, uint64_t limit)
{
    if (!s.fVirtual || s.fQueue.empty())
        return false;
    uint64_t when = s.fQueue.begin()->first.first;
    if (when > limit)
        return false;
    if (when > s.fVirtualNow)
        s.fVirtualNow = when;
    RunFirst(s, lk);
    return true;
}

void AutoRunner()
{
    ClockState& s = S();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lk(s.fMutex);
            s.fEventsChanged.wait(
                lk, [&] { return s.fAutoStop || (s.fVirtual && s.fRunnable == 0 && !s.fQueue.empty()); });
            if (s.fAutoStop)
                return;
        }
        std::lock_guard<std::mutex> drive(s.fDriveMutex);
        std::unique_lock<std::mutex> lk(s.fMutex);
        if (!s.fAutoStop && s.fRunnable == 0)
            RunFirstVirtualBy(s, lk, UINT64_MAX);
    }
}

} // namespace

void MachineClock::UseRealClock()
{
    ClockState& s = S();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(s.fMutex);
        s.fVirtual = false;
        wake = RunnerNews(s);
        s.fEventsChanged.notify_all();
    }
    if (wake)
        WakeRunner(s);
}

void MachineClock::UseVirtualClock(uint64_t startNs)
{
    ClockState& s = S();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(s.fMutex);
        s.fVirtual = true;
        s.fVirtualNow = startNs;
        wake = RunnerNews(s);
        s.fEventsChanged.notify_all();
    }
    if (wake)
        WakeRunner(s);
}

bool MachineClock::IsVirtual()
{
    // Asked on hot paths (a contended lock, a timer armed): read without the clock's lock.
    return S().fVirtual.load(std::memory_order_acquire);
}

uint64_t MachineClock::NowNs()
{
    ClockState& s = S();
    // The real clock needs no lock: every thread reads it, often, and must not queue for it.
    if (!s.fVirtual.load(std::memory_order_relaxed))
        return RealNowNs();
    std::lock_guard<std::mutex> lk(s.fMutex);
    return s.fVirtual ? s.fVirtualNow : RealNowNs();
}

uint64_t MachineClock::PollNowNs()
{
    thread_local uint64_t base = 0, ahead = 0;
    uint64_t now = 0;
    {
        ClockState& s = S();
        if (!s.fVirtual.load(std::memory_order_relaxed))
            return RealNowNs();
        std::lock_guard<std::mutex> lk(s.fMutex);
        if (!s.fVirtual)
            return RealNowNs();
        now = s.fVirtualNow;
    }
    if (now != base)
    {
        base = now;
        ahead = 0;
    }
    ahead += kPollStepNs;
    return now + ahead;
}

MachineClock::EventId MachineClock::Schedule(uint64_t whenNs, Action action)
{
    ClockState& s = S();
    EventId id = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(s.fMutex);
        if (!s.fRunnerStarted)
        {
            s.fRunnerStarted = true;
            std::thread(RealRunner).detach();
        }
        id = s.fNextId++;
        ClockState::Queue::iterator it;
        if (!s.fSpareQueueNodes.empty())
        {
            ClockState::Queue::node_type node = std::move(s.fSpareQueueNodes.back());
            s.fSpareQueueNodes.pop_back();
            node.key() = std::make_pair(whenNs, id);
            node.mapped() = std::move(action);
            it = s.fQueue.insert(std::move(node)).position;
        }
        else
            it = s.fQueue.emplace(std::make_pair(whenNs, id), std::move(action)).first;
        if (!s.fSpareWhenNodes.empty())
        {
            ClockState::WhenOf::node_type node = std::move(s.fSpareWhenNodes.back());
            s.fSpareWhenNodes.pop_back();
            node.key() = id;
            node.mapped() = whenNs;
            s.fWhenOf.insert(std::move(node));
        }
        else
            s.fWhenOf.emplace(id, whenNs);
        // The real-time runner waits for the earliest event: a later one leaves its wait as it is
        // (waking it would cost a wake-up for nothing), and on the virtual clock it does not run
        // events at all. The auto-advance thread waits for any event.
        if (s.fVirtual)
            s.fEventsChanged.notify_all();
        else if (it == s.fQueue.begin())
            wake = RunnerNews(s);
    }
    if (wake)
        WakeRunner(s);
    return id;
}

MachineClock::EventId MachineClock::ScheduleAfter(uint64_t delayNs, Action action)
{
    uint64_t now = NowNs();
    uint64_t when = delayNs > UINT64_MAX - now ? UINT64_MAX : now + delayNs;
    return Schedule(when, std::move(action));
}

bool MachineClock::Cancel(EventId id)
{
    ClockState& s = S();
    std::unique_lock<std::mutex> lk(s.fMutex);
    auto w = s.fWhenOf.find(id);
    if (w != s.fWhenOf.end())
    {
        MachineClock::Action action = TakeEvent(s, s.fQueue.find(std::make_pair(w->second, id)), w);
        // Its captured state goes without the clock's lock, as when an event has run.
        lk.unlock();
        action = nullptr;
        // Nobody waits for an event to go away: the real-time runner, waiting for the removed
        // one's time, finds nothing due then and waits again.
        return true;
    }
    // An action cancelling its own event must not wait for itself.
    Thread* self = &tHolder.fThread;
    s.fStateChanged.wait(lk, [&] { return s.fRunning != id || s.fRunningOn == self; });
    return false;
}

MachineClock::CatchUpId MachineClock::AddCatchUp(CatchUpAction action)
{
    ClockState& s = S();
    std::lock_guard<std::mutex> lk(s.fMutex);
    CatchUpId id = s.fNextCatchUp++;
    s.fCatchUps.emplace(id, std::make_shared<CatchUpAction>(std::move(action)));
    s.fCatchUpList.reset();
    return id;
}

void MachineClock::RemoveCatchUp(CatchUpId id)
{
    ClockState& s = S();
    std::unique_lock<std::mutex> lk(s.fMutex);
    s.fCatchUps.erase(id);
    s.fCatchUpList.reset();
    // A catch-up that removes itself (or another) must not wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    s.fStateChanged.wait(lk, [&] { return s.fCatchUpsRunning == 0 || s.fCatchUpThread == self; });
}

void MachineClock::CatchUp(uint64_t untilNs)
{
    ClockState& s = S();
    std::unique_lock<std::mutex> lk(s.fMutex);
    RunCatchUps(s, lk, untilNs);
}

std::size_t MachineClock::PendingEvents()
{
    ClockState& s = S();
    std::lock_guard<std::mutex> lk(s.fMutex);
    return s.fQueue.size();
}

bool MachineClock::NextEventTime(uint64_t* whenNs)
{
    ClockState& s = S();
    std::lock_guard<std::mutex> lk(s.fMutex);
    if (s.fQueue.empty())
        return false;
    if (whenNs)
        *whenNs = s.fQueue.begin()->first.first;
    return true;
}

void MachineClock::Advance(uint64_t ns)
{
    ClockState& s = S();
    std::lock_guard<std::mutex> drive(s.fDriveMutex);
    Blocked();
    std::unique_lock<std::mutex> lk(s.fMutex);
    uint64_t target = s.fVirtualNow + ns < s.fVirtualNow ? UINT64_MAX : s.fVirtualNow + ns;
    for (;;)
    {
        s.fStateChanged.wait(lk, [&] { return s.fRunnable == 0; });
        if (!RunFirstVirtualBy(s, lk, target))
            break;
    }
    if (s.fVirtual && target > s.fVirtualNow)
        s.fVirtualNow = target;
    CatchUpAndWaitUntilQuiet(s, lk);
}

void MachineClock::RunUntil(uint64_t whenNs)
{
    ClockState& s = S();
    std::lock_guard<std::mutex> drive(s.fDriveMutex);
    Blocked();
    std::unique_lock<std::mutex> lk(s.fMutex);
    for (;;)
    {
        s.fStateChanged.wait(lk, [&] { return s.fRunnable == 0; });
        if (!RunFirstVirtualBy(s, lk, whenNs))
            break;
    }
    if (s.fVirtual && whenNs > s.fVirtualNow)
        s.fVirtualNow = whenNs;
    CatchUpAndWaitUntilQuiet(s, lk);
}

void MachineClock::WaitUntilQuiet()
{
    ClockState& s = S();
    Blocked();
    std::unique_lock<std::mutex> lk(s.fMutex);
    s.fStateChanged.wait(lk, [&] { return s.fRunnable == 0; });
}

MachineClock::AutoAdvance::AutoAdvance()
{
    ClockState& s = S();
    MarkRunnable(CurrentThread());
    std::lock_guard<std::mutex> lk(s.fMutex);
    if (s.fAutoCount++ == 0)
    {
        s.fAutoStop = false;
        s.fAutoThread = std::thread(AutoRunner);
    }
}

MachineClock::AutoAdvance::~AutoAdvance()
{
    ClockState& s = S();
    std::thread t;
    {
        // The holder stops counting under the same lock that stops the helper: between the two
        // the helper would see every thread waiting and move time past the end of this scope.
        std::lock_guard<std::mutex> lk(s.fMutex);
        Uncount(s, tHolder.fThread);
        if (--s.fAutoCount == 0)
        {
            s.fAutoStop = true;
            s.fEventsChanged.notify_all();
            t = std::move(s.fAutoThread);
        }
    }
    if (t.joinable())
        t.join();
}

std::thread MachineClock::StartThread(std::function<void()> body)
{
    auto counted = std::make_shared<std::promise<void>>();
    std::future<void> ready = counted->get_future();
    std::thread t(
        [counted, body = std::move(body)]
        {
            MarkRunnable(CurrentThread());
            counted->set_value();
            body();
        });
    ready.wait();
    return t;
}

MachineClock::ProgramCall::ProgramCall()
{
    ClockState& s = S();
    std::lock_guard<std::mutex> lk(s.fMutex);
    fCountedBefore = tHolder.fThread.fCounted;
}

MachineClock::ProgramCall::~ProgramCall()
{
    if (fCountedBefore)
        return;
    ClockState& s = S();
    std::lock_guard<std::mutex> lk(s.fMutex);
    Uncount(s, tHolder.fThread);
}

MachineClock::Thread* MachineClock::CurrentThread()
{
    return &tHolder.fThread;
}

void MachineClock::MarkRunnable(Thread* thread)
{
    ClockState& s = S();
    std::lock_guard<std::mutex> lk(s.fMutex);
    if (thread && !thread->fCounted)
    {
        thread->fCounted = true;
        ++s.fRunnable;
    }
}

BlockingNotice::BlockingNotice(std::function<void()> action) : fAction(std::move(action)), fOuter(tNotice)
{
    tNotice = this;
}

BlockingNotice::~BlockingNotice()
{
    tNotice = fOuter;
}

void BlockingNotice::TellWaiting()
{
    if (BlockingNotice* notice = tNotice; notice && !notice->fFired)
    {
        notice->fFired = true;
        if (notice->fAction)
            notice->fAction();
    }
}

void MachineClock::Blocked()
{
    BlockingNotice::TellWaiting();
    ClockState& s = S();
    std::lock_guard<std::mutex> lk(s.fMutex);
    Uncount(s, tHolder.fThread);
}

int MachineClock::RunnableThreads()
{
    ClockState& s = S();
    std::lock_guard<std::mutex> lk(s.fMutex);
    return s.fRunnable;
}
