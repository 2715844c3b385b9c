// Run loops: one per thread, each driven by a GLib main context (the main thread's is GLib's
// default context, so toolkit events and run-loop work share one loop). Sources and timers are
// kept per mode; one GLib source per run loop wakes for due timers and signalled sources of the
// mode the loop runs in (the default mode when the context is iterated by someone else).
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "CFInternal.h"

using namespace cfpriv;

namespace
{

// One lock for all run-loop bookkeeping (made on first use); callbacks always run without it.
std::recursive_mutex& Lock()
{
    // Allocated once and never freed, so destructors that run late, such as the one that ends a
    // thread's loop, can still take it. Being recursive, it can be taken again by the thread that
    // already holds it.
    static auto* lock = new std::recursive_mutex();
    return *lock;
}
// Holds the run-loop lock for a scope.
struct Hold
{
    Hold() { Lock().lock(); }
    ~Hold() { Lock().unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

std::string ModeName(CFStringRef mode)
{
    return ToUtf8(mode);
}
// These texts must match the constant strings exported below, because modes are looked up and
// compared by their UTF-8 text, not by string object.
const char* const kDefaultModeName = "kCFRunLoopDefaultMode";
const char* const kCommonModesName = "kCFRunLoopCommonModes";

bool IsMainThread()
{
    // On Linux the first thread of a process has a thread id equal to the process id; other
    // threads have ids of their own.
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

} // namespace

// A client-supplied callback set plus its signalled state. Each mode list that holds the source
// owns one reference to it, while the loop pointers kept here are plain back references that own
// nothing.
struct __CFRunLoopSource final : Object
{
    __CFRunLoopSource() : Object(kTypeRunLoopSource) {}
    ~__CFRunLoopSource() override
    {
        // Mirrors the retain made at creation, which also happens only when there is an info
        // pointer.
        if (fContext.release && fContext.info)
            fContext.release(fContext.info);
    }
    // The cast relies on the other object being a run-loop source too. Order and perform function
    // must match first; then the client's equal callback decides, or the identity of the info
    // pointers when there is none.
    bool Equal(const Object* other) const override
    {
        auto* o = static_cast<const __CFRunLoopSource*>(other);
        if (this == o)
            return true;
        if (fOrder != o->fOrder || fContext.perform != o->fContext.perform)
            return false;
        if (fContext.equal)
            return fContext.equal(fContext.info, o->fContext.info);
        return fContext.info == o->fContext.info;
    }
    CFHashCode Hash() const override
    {
        // Order and perform function take no part, so two sources that differ only in those get
        // the same hash value.
        return fContext.hash ? fContext.hash(fContext.info) : reinterpret_cast<CFHashCode>(fContext.info);
    }
    CFRunLoopSourceContext fContext{};
    CFIndex fOrder = 0;
    bool fValid = true;
    // A flag, not a count: two signals before the next dispatch lead to one perform call.
    bool fSignalled = false;
    std::multiset<CFRunLoopRef> fLoops; // one entry per mode the source is in
};

struct __CFRunLoopTimer final : Object
{
    __CFRunLoopTimer() : Object(kTypeRunLoopTimer) {}
    ~__CFRunLoopTimer() override
    {
        if (fContext.release && fContext.info)
            fContext.release(fContext.info);
    }
    CFRunLoopTimerContext fContext{};
    CFRunLoopTimerCallBack fCallout = nullptr;
    CFAbsoluteTime fFireDate = 0;
    // Zero marks a one-shot timer; creation turns negative values into zero.
    CFTimeInterval fInterval = 0;
    CFIndex fOrder = 0;
    bool fValid = true;
    // While set, both the readiness test and the dispatch skip this timer, so a callback that runs
    // the loop again does not re-enter itself.
    bool fFiring = false;
    bool fRearmed = false;        // its fire date was set while it fired
    CFRunLoopRef fLoop = nullptr; // a timer belongs to at most one run loop
    uint64_t fSequence = 0;       // insertion order among timers due at the same date
};

// State of one run call. It lives on the stack of CFRunLoopRunInMode and the loop keeps only a
// pointer to it, so it must be popped before that call returns.
struct RunFrame
{
    std::string mode;
    CFAbsoluteTime deadline;
    // Set by the dispatch on the innermost frame only; an outer run does not see sources that a
    // nested run handled.
    bool handledSource = false;
};

struct LoopGSource
{
    // Must stay the first member: GLib allocates the whole struct and hands back a GSource
    // pointer, which the callbacks cast to this type to reach the loop.
    GSource base;
    CFRunLoopRef loop;
};

struct __CFRunLoop final : Object
{
    __CFRunLoop() : Object(kTypeRunLoop) {}
    ~__CFRunLoop() override { Shutdown(); }

    // Raw pointers, but each entry stands for one reference taken when the item was added and
    // given up when it is removed.
    struct Items
    {
        std::vector<CFRunLoopSourceRef> sources;
        std::vector<CFRunLoopTimerRef> timers;
    };

    // Items of a mode: its own and, for a common mode, the common ones. Caller holds the lock.
    void Collect(const std::string& mode, std::vector<CFRunLoopSourceRef>* sources,
                 std::vector<CFRunLoopTimerRef>* timers) const
    {
        // A null output list means the caller does not want that kind. An item added both to a
        // mode and to the common modes comes out twice, so callers that act on items have to drop
        // duplicates.
        auto add = [&](const Items& items)
        {
            if (sources)
                sources->insert(sources->end(), items.sources.begin(), items.sources.end());
            if (timers)
                timers->insert(timers->end(), items.timers.begin(), items.timers.end());
        };
        auto it = fModes.find(mode);
        if (it != fModes.end())
            add(it->second);
        if (fCommonModes.count(mode))
            add(fCommon);
    }

    // An unknown name gets an empty entry, so the result is never null. The caller holds the lock
    // for as long as it uses the pointer.
    Items* ItemsFor(const std::string& mode)
    {
        if (mode == kCommonModesName)
            return &fCommon;
        return &fModes[mode];
    }

    // The innermost run decides, so a nested run in another mode hides the outer mode's items
    // until it returns. Needs the lock.
    std::string ActiveMode() const { return fFrames.empty() ? kDefaultModeName : fFrames.back()->mode; }

    // Due timers and signalled sources of the active mode; also the wait until the next timer.
    bool Ready(gint* timeoutMs)
    {
        Hold hold;
        if (fDead)
            return false;
        std::vector<CFRunLoopSourceRef> sources;
        std::vector<CFRunLoopTimerRef> timers;
        std::string mode = ActiveMode();
        Collect(mode, &sources, &timers);
        bool ready = false;
        for (CFRunLoopSourceRef s : sources)
            if (s->fValid && s->fSignalled)
                ready = true;
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        // Negative means that nothing limits the wait yet.
        double wait = -1;
        for (CFRunLoopTimerRef t : timers)
        {
            // A firing timer still has its old, past date. Counting it would make a nested run
            // report ready again and again while the dispatch keeps skipping it.
            if (!t->fValid || t->fFiring)
                continue;
            double d = t->fFireDate - now;
            if (d <= 0)
                ready = true;
            else if (wait < 0 || d < wait)
                wait = d;
        }
        // The deadline of the innermost run limits the wait as well, so that a blocked iteration
        // returns in time for the run to report a timeout. It does not make the source ready.
        if (!fFrames.empty())
        {
            double d = fFrames.back()->deadline - now;
            if (d <= 0)
                d = 0;
            if (wait < 0 || d < wait)
                wait = d;
        }
        // GLib wants whole milliseconds, with -1 for no limit. Rounding up avoids spinning just
        // before a due date: a wait of 0.0004 s becomes 1 ms, not 0. The cap of 24 hours,
        // 86,400,000 ms, keeps the value inside a gint; a longer wait simply wakes up and is
        // computed anew.
        if (timeoutMs)
        {
            if (ready)
                *timeoutMs = 0;
            else if (wait < 0)
                *timeoutMs = -1;
            else
                *timeoutMs = static_cast<gint>(std::min(std::ceil(wait * 1000.0), 24.0 * 3600 * 1000));
        }
        return ready;
    }

    void Dispatch();
    void Shutdown();

    // An owned reference, set to null by the shutdown together with the source below.
    GMainContext* fContext = nullptr;
    GSource* fSource = nullptr;
    bool fIsMain = false;
    // Set once by the shutdown and never cleared; from then on nothing can be added and no run
    // starts.
    bool fDead = false;
    // Stays set until a run consumes it, so a stop requested while the loop is not running ends
    // the next run at once.
    bool fStopRequested = false;
    bool fWaiting = false;
    std::map<std::string, Items> fModes;
    // Items added under the common-modes name. They are stored once here and appear in each mode
    // listed in the set below.
    Items fCommon;
    std::set<std::string> fCommonModes{kDefaultModeName};
    // Runs in progress, innermost last. Empty when the context is iterated from outside
    // CFRunLoopRunInMode.
    std::vector<RunFrame*> fFrames;
    uint64_t fNextSequence = 0;
};

namespace
{

// GLib asks this before polling and uses the timeout to bound the poll; the check after the poll
// needs only the yes or no.
gboolean LoopPrepare(GSource* source, gint* timeout)
{
    return reinterpret_cast<LoopGSource*>(source)->loop->Ready(timeout);
}
gboolean LoopCheck(GSource* source)
{
    return reinterpret_cast<LoopGSource*>(source)->loop->Ready(nullptr);
}
gboolean LoopDispatch(GSource* source, GSourceFunc, gpointer)
{
    reinterpret_cast<LoopGSource*>(source)->loop->Dispatch();
    // Keeps the source attached for later passes; only the shutdown takes it off the context.
    return G_SOURCE_CONTINUE;
}
GSourceFuncs gLoopFuncs = {LoopPrepare, LoopCheck, LoopDispatch, nullptr, nullptr, nullptr};

CFRunLoopRef NewLoop(bool isMain)
{
    auto* rl = new __CFRunLoop();
    rl->fIsMain = isMain;
    // Both branches yield a reference that the loop owns, so the shutdown can drop it in the same
    // way for either kind.
    rl->fContext = isMain ? g_main_context_ref(g_main_context_default()) : g_main_context_new();
    rl->fSource = g_source_new(&gLoopFuncs, sizeof(LoopGSource));
    // Has to be stored before the source is attached, since from then on an iteration of the
    // context may call back and follow this pointer.
    reinterpret_cast<LoopGSource*>(rl->fSource)->loop = rl;
    g_source_set_can_recurse(rl->fSource, TRUE); // callbacks may run the loop again
    g_source_attach(rl->fSource, rl->fContext);
    return rl;
}

CFRunLoopRef gMainLoop = nullptr;

// The calling thread's loop; ended when the thread exits.
struct ThreadLoop
{
    CFRunLoopRef loop = nullptr;
    ~ThreadLoop()
    {
        // The main loop is shared with other threads through CFRunLoopGetMain and is not ended
        // along with a thread.
        if (!loop || loop == gMainLoop)
            return;
        // Comes before the shutdown, which clears the context pointer and drops the loop's
        // reference to it.
        g_main_context_pop_thread_default(loop->fContext);
        // Called explicitly because others may still hold references to the loop: the release
        // below need not destroy it, yet its sources must be cancelled as the thread ends.
        loop->Shutdown();
        CFRelease(loop);
    }
};
thread_local ThreadLoop tThreadLoop;

// A reference to a loop's context, taken while holding the lock; null when the loop has ended. The
// loop may end on its own thread right after, so wake-ups go to the referenced context only.
GMainContext* ContextOf(CFRunLoopRef rl)
{
    // Accepts a null loop, which is what a timer that is not scheduled anywhere passes in.
    return rl && !rl->fDead && rl->fContext ? g_main_context_ref(rl->fContext) : nullptr;
}

// Consumes the reference that ContextOf returned, and does nothing for null, so callers can pass
// its result on unchecked after letting go of the lock.
void WakeContext(GMainContext* context)
{
    if (!context)
        return;
    g_main_context_wakeup(context);
    g_main_context_unref(context);
}

// Only takes the entry off the list. The reference behind it passes to the caller, which must
// release it when found is set; found is never reset here.
void RemoveFrom(std::vector<CFRunLoopSourceRef>& v, CFRunLoopSourceRef s, bool& found)
{
    auto it = std::find(v.begin(), v.end(), s);
    if (it != v.end())
    {
        v.erase(it);
        found = true;
    }
}

} // namespace

// One pass: first the due timers, then the signalled sources of the active mode. Each group is
// collected under the lock and retained, then called without it, so callbacks may add, remove or
// invalidate items freely. Sources are collected after the timers have run, so one signalled by a
// timer callback is served in the same pass.
void __CFRunLoop::Dispatch()
{
    std::vector<CFRunLoopTimerRef> due;
    {
        Hold hold;
        if (fDead)
            return;
        std::vector<CFRunLoopTimerRef> timers;
        Collect(ActiveMode(), nullptr, &timers);
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        // A timer can be listed in the mode and among the common items; the search of the due list
        // makes it fire once.
        for (CFRunLoopTimerRef t : timers)
            if (t->fValid && !t->fFiring && t->fFireDate <= now &&
                std::find(due.begin(), due.end(), t) == due.end())
            {
                due.push_back(t);
                CFRetain(t);
            }
        // Earliest date first, then lower order, then insertion. Done under the lock because other
        // threads may change the fire dates being compared.
        std::sort(due.begin(), due.end(),
                  [](CFRunLoopTimerRef a, CFRunLoopTimerRef b)
                  {
                      if (a->fFireDate != b->fFireDate)
                          return a->fFireDate < b->fFireDate;
                      if (a->fOrder != b->fOrder)
                          return a->fOrder < b->fOrder;
                      return a->fSequence < b->fSequence;
                  });
    }
    for (CFRunLoopTimerRef t : due)
    {
        bool fire;
        {
            Hold hold;
            // Tested again since a callback earlier in this pass, or another thread, may have
            // invalidated the timer or ended the loop.
            fire = t->fValid && !fDead;
            if (fire)
            {
                t->fFiring = true;
                t->fRearmed = false;
            }
        }
        if (fire)
            t->fCallout(t, t->fContext.info);
        bool invalidate = false;
        {
            Hold hold;
            t->fFiring = false;
            // A date set by the callback itself wins: it is neither moved along the grid nor, for
            // a one-shot timer, followed by invalidation.
            if (t->fValid && !t->fRearmed)
            {
                if (t->fInterval > 0)
                {
                    // Next date on the timer's grid after now; missed firings are skipped, not queued.
                    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
                    CFAbsoluteTime next = t->fFireDate + t->fInterval;
                    // Example: date 10, interval 2, now 15.5. The first candidate is 12, the gap
                    // of 3.5 is 1.75 intervals, rounded up to 2, which gives 16. The tiny addend
                    // covers an exact hit: at now 16 the gap is 2 intervals, rounded up to 3, so
                    // the next date is 18 and not 16 again.
                    if (next <= now)
                        next += std::ceil((now - next) / t->fInterval + 1e-9) * t->fInterval;
                    // Floating-point rounding can still leave the date at or before now, for
                    // instance when the interval is tiny beside the date; then the grid is given
                    // up and counting restarts from now.
                    if (next <= now)
                        next = now + t->fInterval;
                    t->fFireDate = next;
                }
                else
                {
                    invalidate = true;
                }
            }
        }
        // Done outside the lock, because invalidation releases references. The one taken for this
        // pass keeps the timer alive until the release below.
        if (invalidate)
            CFRunLoopTimerInvalidate(t);
        CFRelease(t);
    }

    std::vector<CFRunLoopSourceRef> signalled;
    {
        Hold hold;
        if (fDead)
            return;
        std::vector<CFRunLoopSourceRef> sources;
        Collect(ActiveMode(), &sources, nullptr);
        for (CFRunLoopSourceRef s : sources)
            if (s->fValid && s->fSignalled &&
                std::find(signalled.begin(), signalled.end(), s) == signalled.end())
            {
                signalled.push_back(s);
                CFRetain(s);
            }
        // A stable sort, so sources of equal order keep the order of the lists: the mode's own
        // first, then the common ones.
        std::stable_sort(signalled.begin(), signalled.end(),
                         [](CFRunLoopSourceRef a, CFRunLoopSourceRef b) { return a->fOrder < b->fOrder; });
    }
    for (CFRunLoopSourceRef s : signalled)
    {
        bool perform;
        {
            Hold hold;
            // The signal may be gone by now, for example when an earlier callback ran the loop
            // again and the nested run already served this source.
            perform = s->fValid && s->fSignalled;
            // Cleared before perform is called, so a signal raised during perform survives and
            // causes another pass.
            s->fSignalled = false;
            if (perform && !fFrames.empty())
                fFrames.back()->handledSource = true;
        }
        if (perform && s->fContext.perform)
            s->fContext.perform(s->fContext.info);
        CFRelease(s);
    }
}

// Detaches everything under the lock, then runs the cancel callbacks and releases without it. The
// dead flag makes a second call, such as the one from the destructor, return at once.
void __CFRunLoop::Shutdown()
{
    std::vector<CFTypeRef> toRelease;
    std::vector<std::pair<CFRunLoopSourceRef, std::string>> cancelled;
    GSource* source = nullptr;
    GMainContext* context = nullptr;
    {
        Hold hold;
        if (fDead)
            return;
        fDead = true;
        auto drop = [&](Items& items, const std::string& mode)
        {
            for (CFRunLoopSourceRef s : items.sources)
            {
                // Erases a single entry, matching the one mode being dropped; a source in two
                // modes of this loop is visited twice and loses both.
                auto it = s->fLoops.find(this);
                if (it != s->fLoops.end())
                    s->fLoops.erase(it);
                // Remembers the mode as well, since each cancel callback is told which mode the
                // source left.
                cancelled.emplace_back(s, mode);
                toRelease.push_back(s);
            }
            for (CFRunLoopTimerRef t : items.timers)
            {
                // Clears the back pointer, so a timer that outlives the loop does not point at it
                // and can be added to another one.
                if (t->fLoop == this)
                    t->fLoop = nullptr;
                toRelease.push_back(t);
            }
            items.sources.clear();
            items.timers.clear();
        };
        for (auto& [mode, items] : fModes)
            drop(items, mode);
        drop(fCommon, kCommonModesName);
        source = fSource;
        context = fContext;
        fSource = nullptr;
        fContext = nullptr;
    }
    for (auto& [s, mode] : cancelled)
    {
        if (s->fContext.cancel)
        {
            CFStringRef m = StringFromUtf8(mode);
            s->fContext.cancel(s->fContext.info, this, m);
            CFRelease(m);
        }
    }
    // Only after all cancel callbacks, as these references keep the sources alive while they are
    // called.
    for (CFTypeRef r : toRelease)
        CFRelease(r);
    if (source)
    {
        // Destroying detaches the source from its context so that it is not called again; the
        // unref then drops the reference held since creation.
        g_source_destroy(source);
        g_source_unref(source);
    }
    if (context)
        g_main_context_unref(context);
}

extern "C"
{

    CF_DEFINE_CONSTANT_STRING(kCFRunLoopDefaultMode, "kCFRunLoopDefaultMode")
    CF_DEFINE_CONSTANT_STRING(kCFRunLoopCommonModes, "kCFRunLoopCommonModes")

    CFTypeID CFRunLoopGetTypeID(void)
    {
        return kTypeRunLoop;
    }
    CFTypeID CFRunLoopSourceGetTypeID(void)
    {
        return kTypeRunLoopSource;
    }
    CFTypeID CFRunLoopTimerGetTypeID(void)
    {
        return kTypeRunLoopTimer;
    }

    CFRunLoopRef CFRunLoopGetMain(void)
    {
        // Any thread may ask first; the lock makes sure that only one main loop is created.
        Hold hold;
        if (!gMainLoop)
            gMainLoop = NewLoop(true); // lives to process exit
        return gMainLoop;
    }

    CFRunLoopRef CFRunLoopGetCurrent(void)
    {
        if (tThreadLoop.loop)
            return tThreadLoop.loop;
        if (IsMainThread())
        {
            tThreadLoop.loop = CFRunLoopGetMain();
        }
        else
        {
            tThreadLoop.loop = NewLoop(false);
            // Lets GLib code on this thread that uses the thread-default context attach to this
            // loop. The main thread needs no push, as its loop already uses the default context.
            g_main_context_push_thread_default(tThreadLoop.loop->fContext);
        }
        return tThreadLoop.loop;
    }

    CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl)
    {
        if (!IsType(rl, kTypeRunLoop))
            return nullptr;
        std::string mode;
        {
            Hold hold;
            // Null when no run is in progress. Otherwise the result is a new string that the
            // caller releases.
            if (rl->fFrames.empty())
                return nullptr;
            mode = rl->fFrames.back()->mode;
        }
        return StringFromUtf8(mode);
    }

    CFArrayRef CFRunLoopCopyAllModes(CFRunLoopRef rl)
    {
        if (!IsType(rl, kTypeRunLoop))
            return nullptr;
        // The set merges modes that have items with common modes that may have none, each name
        // once and in sorted order. The common-modes name does not occur, as its items are kept
        // apart.
        std::set<std::string> names;
        {
            Hold hold;
            for (const auto& [mode, items] : rl->fModes)
                names.insert(mode);
            names.insert(rl->fCommonModes.begin(), rl->fCommonModes.end());
        }
        CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const auto& n : names)
        {
            CFStringRef s = StringFromUtf8(n);
            CFArrayAppendValue(out, s);
            // The array holds its own reference through its callbacks.
            CFRelease(s);
        }
        return out;
    }

    void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode)
    {
        if (!IsType(rl, kTypeRunLoop) || !mode)
            return;
        Hold hold;
        std::string name = ModeName(mode);
        // The common-modes name stands for the whole set and cannot be a member of it. Other names
        // take effect right away, because item lookups consult the set each time.
        if (name != kCommonModesName)
            rl->fCommonModes.insert(name);
    }

    // Pushes a frame that makes the mode active, then iterates the GLib context until one of the
    // end conditions holds. Runs may nest: a callback can call this again, and each call pops its
    // own frame.
    CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                          Boolean returnAfterSourceHandled)
    {
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        std::string name = ModeName(mode);
        if (name.empty() || name == kCommonModesName)
            return kCFRunLoopRunFinished;
        // Zero, negative and NaN seconds all give a deadline of now, which means one pass without
        // blocking. Very long times are cut to 1e12 seconds.
        RunFrame frame{name, CFAbsoluteTimeGetCurrent() + (seconds > 0 ? std::min(seconds, 1e12) : 0)};
        // Tells whether the mode has no valid source or timer left. Callers hold the lock.
        auto empty = [&]
        {
            std::vector<CFRunLoopSourceRef> sources;
            std::vector<CFRunLoopTimerRef> timers;
            rl->Collect(name, &sources, &timers);
            for (CFRunLoopSourceRef s : sources)
                if (s->fValid)
                    return false;
            for (CFRunLoopTimerRef t : timers)
                if (t->fValid)
                    return false;
            return true;
        };
        {
            Hold hold;
            if (rl->fDead)
                return kCFRunLoopRunFinished;
            // The request is consumed here, so it ends one run only.
            if (rl->fStopRequested)
            {
                rl->fStopRequested = false;
                return kCFRunLoopRunStopped;
            }
            if (empty())
                return kCFRunLoopRunFinished;
            rl->fFrames.push_back(&frame);
        }
        CFRunLoopRunResult result;
        for (;;)
        {
            bool block;
            {
                Hold hold;
                // Once the deadline has passed the iteration no longer blocks, but work that is
                // already due still gets one pass.
                block = CFAbsoluteTimeGetCurrent() < frame.deadline;
                rl->fWaiting = block;
            }
            // Runs without the lock; the GLib callbacks take it themselves. It may also return
            // because of a wake-up or an unrelated GLib source, hence the checks after each pass.
            g_main_context_iteration(rl->fContext, block);
            Hold hold;
            rl->fWaiting = false;
            // The order of these tests sets which result wins: a stop beats a handled source, that
            // beats an empty mode, and a timeout comes last. A source handled right at the
            // deadline is thus reported as handled.
            if (rl->fStopRequested)
            {
                rl->fStopRequested = false;
                result = kCFRunLoopRunStopped;
                break;
            }
            if (returnAfterSourceHandled && frame.handledSource)
            {
                result = kCFRunLoopRunHandledSource;
                break;
            }
            // Reached for example when the last one-shot timer has fired and invalidated itself.
            if (empty())
            {
                result = kCFRunLoopRunFinished;
                break;
            }
            if (CFAbsoluteTimeGetCurrent() >= frame.deadline)
            {
                result = kCFRunLoopRunTimedOut;
                break;
            }
        }
        Hold hold;
        rl->fFrames.pop_back();
        return result;
    }

    void CFRunLoopRun(void)
    {
        CFRunLoopRunResult r;
        do
        {
            // A timeout just starts another round, so only a stop or an empty default mode ends
            // the loop.
            r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
        } while (r != kCFRunLoopRunStopped && r != kCFRunLoopRunFinished);
    }

    Boolean CFRunLoopIsWaiting(CFRunLoopRef rl)
    {
        if (!IsType(rl, kTypeRunLoop))
            return false;
        Hold hold;
        return rl->fWaiting;
    }

    void CFRunLoopWakeUp(CFRunLoopRef rl)
    {
        if (!IsType(rl, kTypeRunLoop))
            return;
        GMainContext* context;
        {
            Hold hold;
            context = ContextOf(rl);
        }
        WakeContext(context);
    }

    void CFRunLoopStop(CFRunLoopRef rl)
    {
        if (!IsType(rl, kTypeRunLoop))
            return;
        GMainContext* context;
        {
            Hold hold;
            if (rl->fDead)
                return;
            // Set before the wake-up, so the run finds the request when its blocked iteration
            // returns.
            rl->fStopRequested = true;
            context = ContextOf(rl);
        }
        WakeContext(context);
    }

    Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
    {
        if (!IsType(rl, kTypeRunLoop) || !IsType(source, kTypeRunLoopSource) || !mode)
            return false;
        Hold hold;
        std::vector<CFRunLoopSourceRef> sources;
        std::string name = ModeName(mode);
        // The common-modes name asks about the common list alone, while a mode's own name also
        // finds common items if that mode is a common one.
        if (name == kCommonModesName)
            sources = rl->fCommon.sources;
        else
            rl->Collect(name, &sources, nullptr);
        return std::find(sources.begin(), sources.end(), source) != sources.end();
    }

    void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
    {
        if (!IsType(rl, kTypeRunLoop) || !IsType(source, kTypeRunLoopSource) || !mode)
            return;
        std::string name = ModeName(mode);
        GMainContext* context = nullptr;
        {
            Hold hold;
            if (rl->fDead || !source->fValid)
                return;
            auto& list = rl->ItemsFor(name)->sources;
            // Only this one list is checked. The same source may be added to the default mode and
            // to the common modes; it then has two entries, two references and two schedule calls.
            if (std::find(list.begin(), list.end(), source) != list.end())
                return;
            list.push_back(source);
            source->fLoops.insert(rl);
            CFRetain(source);
            // The source may have been signalled before it was in any loop, when there was nothing
            // to wake; the loop is woken now instead.
            if (source->fSignalled)
                context = ContextOf(rl);
        }
        if (source->fContext.schedule)
            source->fContext.schedule(source->fContext.info, rl, mode);
        WakeContext(context);
    }

    void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
    {
        if (!IsType(rl, kTypeRunLoop) || !IsType(source, kTypeRunLoopSource) || !mode)
            return;
        bool found = false;
        {
            Hold hold;
            RemoveFrom(rl->ItemsFor(ModeName(mode))->sources, source, found);
            if (found)
            {
                auto it = source->fLoops.find(rl);
                if (it != source->fLoops.end())
                    source->fLoops.erase(it);
            }
        }
        if (!found)
            return;
        // Called without the lock and before the release, as the reference taken from the list may
        // be the last one.
        if (source->fContext.cancel)
            source->fContext.cancel(source->fContext.info, rl, mode);
        CFRelease(source);
    }

    Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode)
    {
        if (!IsType(rl, kTypeRunLoop) || !IsType(timer, kTypeRunLoopTimer) || !mode)
            return false;
        Hold hold;
        std::vector<CFRunLoopTimerRef> timers;
        std::string name = ModeName(mode);
        if (name == kCommonModesName)
            timers = rl->fCommon.timers;
        else
            rl->Collect(name, nullptr, &timers);
        return std::find(timers.begin(), timers.end(), timer) != timers.end();
    }

    void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode)
    {
        if (!IsType(rl, kTypeRunLoop) || !IsType(timer, kTypeRunLoopTimer) || !mode)
            return;
        GMainContext* context;
        {
            Hold hold;
            if (rl->fDead || !timer->fValid)
                return;
            if (timer->fLoop && timer->fLoop != rl)
                return; // already scheduled on another loop
            auto& list = rl->ItemsFor(ModeName(mode))->timers;
            if (std::find(list.begin(), list.end(), timer) != list.end())
                return;
            list.push_back(timer);
            timer->fLoop = rl;
            // Adding the timer to a further mode gives it a new number, which moves it behind
            // others with the same date and order.
            timer->fSequence = rl->fNextSequence++;
            CFRetain(timer);
            // The loop may be blocked with a wait computed without this timer; waking it makes it
            // compute the wait again.
            context = ContextOf(rl);
        }
        WakeContext(context);
    }

    void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode)
    {
        if (!IsType(rl, kTypeRunLoop) || !IsType(timer, kTypeRunLoopTimer) || !mode)
            return;
        bool found = false;
        {
            Hold hold;
            auto& list = rl->ItemsFor(ModeName(mode))->timers;
            auto it = std::find(list.begin(), list.end(), timer);
            if (it != list.end())
            {
                list.erase(it);
                found = true;
                // The timer stays tied to this loop while any other list of the loop still holds
                // it. After leaving the last one it may join a different loop.
                bool elsewhere = false;
                for (auto& [m, items] : rl->fModes)
                    if (std::find(items.timers.begin(), items.timers.end(), timer) != items.timers.end())
                        elsewhere = true;
                if (std::find(rl->fCommon.timers.begin(), rl->fCommon.timers.end(), timer) !=
                    rl->fCommon.timers.end())
                    elsewhere = true;
                if (!elsewhere)
                    timer->fLoop = nullptr;
            }
        }
        // Released after the lock is gone, since this may destroy the timer and run the client's
        // release callback.
        if (found)
            CFRelease(timer);
    }

    CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context)
    {
        // Other versions have a different meaning for the context, so they are refused with a null
        // result.
        if (!context || context->version != 0)
            return nullptr;
        auto* s = new __CFRunLoopSource();
        s->fContext = *context;
        s->fOrder = order;
        // The pointer returned by retain replaces the one passed in and is the one handed to the
        // callbacks later.
        if (s->fContext.retain && s->fContext.info)
            s->fContext.info = const_cast<void*>(s->fContext.retain(context->info));
        return s;
    }

    CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source)
    {
        return IsType(source, kTypeRunLoopSource) ? source->fOrder : 0;
    }

    void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source)
    {
        if (!IsType(source, kTypeRunLoopSource))
            return;
        // Removing the source from its lists may drop every other reference, and it is still used
        // after that.
        CFRetain(source);
        std::vector<std::pair<CFRunLoopRef, std::string>> places;
        {
            Hold hold;
            // Cleared first, so no loop can add the source again while it is being removed below.
            source->fValid = false;
            source->fSignalled = false;
            std::set<CFRunLoopRef> loops(source->fLoops.begin(), source->fLoops.end());
            for (CFRunLoopRef rl : loops)
            {
                for (auto& [mode, items] : rl->fModes)
                    if (std::find(items.sources.begin(), items.sources.end(), source) != items.sources.end())
                        places.emplace_back(rl, mode);
                if (std::find(rl->fCommon.sources.begin(), rl->fCommon.sources.end(), source) !=
                    rl->fCommon.sources.end())
                    places.emplace_back(rl, kCommonModesName);
            }
        }
        // Removal happens without the lock because it calls cancel, once per place: a source in
        // the default mode and in the common modes gets two calls.
        for (auto& [rl, mode] : places)
        {
            CFStringRef m = StringFromUtf8(mode);
            CFRunLoopRemoveSource(rl, source, m);
            CFRelease(m);
        }
        CFRelease(source);
    }

    Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source)
    {
        if (!IsType(source, kTypeRunLoopSource))
            return false;
        Hold hold;
        return source->fValid;
    }

    void CFRunLoopSourceGetContext(CFRunLoopSourceRef source, CFRunLoopSourceContext* context)
    {
        // A plain copy of the stored callbacks and info pointer; no retain is made for the caller.
        if (IsType(source, kTypeRunLoopSource) && context)
            *context = source->fContext;
    }

    void CFRunLoopSourceSignal(CFRunLoopSourceRef source)
    {
        if (!IsType(source, kTypeRunLoopSource))
            return;
        std::vector<GMainContext*> contexts;
        {
            Hold hold;
            if (!source->fValid)
                return;
            // The flag belongs to the source, not to a loop. With a source in several loops all of
            // them are woken, but the first one to dispatch it clears the flag and performs it.
            source->fSignalled = true;
            std::set<CFRunLoopRef> loops(source->fLoops.begin(), source->fLoops.end());
            for (CFRunLoopRef rl : loops)
                if (GMainContext* c = ContextOf(rl))
                    contexts.push_back(c);
        }
        // Waking here as well spares a lost wake-up when the caller's CFRunLoopWakeUp races the wait.
        for (GMainContext* c : contexts)
            WakeContext(c);
    }

    CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                           CFOptionFlags, CFIndex order, CFRunLoopTimerCallBack callout,
                                           CFRunLoopTimerContext* context)
    {
        // NaN compares false with everything, so it would never count as due and would break the
        // ordering of due timers.
        if (!callout || std::isnan(fireDate) || std::isnan(interval))
            return nullptr;
        auto* t = new __CFRunLoopTimer();
        t->fCallout = callout;
        t->fFireDate = fireDate;
        t->fInterval = interval > 0 ? interval : 0;
        t->fOrder = order;
        // Without a context the callbacks stay null and the callout receives a null info pointer.
        if (context)
        {
            t->fContext = *context;
            if (t->fContext.retain && t->fContext.info)
                t->fContext.info = const_cast<void*>(t->fContext.retain(context->info));
        }
        return t;
    }

    CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer)
    {
        if (!IsType(timer, kTypeRunLoopTimer))
            return 0;
        Hold hold;
        return timer->fValid ? timer->fFireDate : 0;
    }

    void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate)
    {
        if (!IsType(timer, kTypeRunLoopTimer) || std::isnan(fireDate))
            return;
        GMainContext* context;
        {
            Hold hold;
            if (!timer->fValid)
                return;
            timer->fFireDate = fireDate;
            // Tells the dispatch to keep this date once the callback returns; it also lets a
            // one-shot timer live on for another firing.
            if (timer->fFiring)
                timer->fRearmed = true;
            context = ContextOf(timer->fLoop);
        }
        WakeContext(context);
    }

    CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer)
    {
        return IsType(timer, kTypeRunLoopTimer) ? timer->fInterval : 0;
    }

    Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer)
    {
        return IsType(timer, kTypeRunLoopTimer) && timer->fInterval > 0;
    }

    CFIndex CFRunLoopTimerGetOrder(CFRunLoopTimerRef timer)
    {
        return IsType(timer, kTypeRunLoopTimer) ? timer->fOrder : 0;
    }

    void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer)
    {
        if (!IsType(timer, kTypeRunLoopTimer))
            return;
        // Collected here and released after the lock is dropped, one entry per list that held the
        // timer.
        std::vector<CFTypeRef> toRelease;
        {
            Hold hold;
            if (!timer->fValid)
                return;
            timer->fValid = false;
            // A timer belongs to at most one loop, so only this loop's lists need searching.
            CFRunLoopRef rl = timer->fLoop;
            timer->fLoop = nullptr;
            if (rl)
            {
                auto drop = [&](std::vector<CFRunLoopTimerRef>& list)
                {
                    auto it = std::find(list.begin(), list.end(), timer);
                    if (it != list.end())
                    {
                        list.erase(it);
                        toRelease.push_back(timer);
                    }
                };
                for (auto& [mode, items] : rl->fModes)
                    drop(items.timers);
                drop(rl->fCommon.timers);
            }
        }
        for (CFTypeRef r : toRelease)
            CFRelease(r);
    }

    Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer)
    {
        if (!IsType(timer, kTypeRunLoopTimer))
            return false;
        Hold hold;
        return timer->fValid;
    }

    void CFRunLoopTimerGetContext(CFRunLoopTimerRef timer, CFRunLoopTimerContext* context)
    {
        if (IsType(timer, kTypeRunLoopTimer) && context)
            *context = timer->fContext;
    }

} // extern "C"
