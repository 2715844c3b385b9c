// Events, targets and handlers, the input queue and the application event loop.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "CarbonInternal.h"
#include "CoreFoundation/CFRunLoop.h"
#include "CoreGraphics/CGCairo.h"

using namespace carbon;

// ---------------------------------------------------------------------------------------------
// Event records

const OpaqueEventRef::Param* OpaqueEventRef::Find(UInt32 name) const
{
    // A linear search. The pointer it returns leads into params, so it must not be kept across a
    // Set or a RemoveEventParameter, either of which may move or drop the entry.
    for (const auto& p : params)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Replaces the value of a name already there, or appends a new one, so a name occurs at most once.
// Find and RemoveEventParameter rely on that when they stop at the first match. The new event is
// retained before the old one is released; setting the same event again therefore cannot bring its
// count to zero in between.
void OpaqueEventRef::Set(UInt32 name, UInt32 type, const void* data, size_t size)
{
    // An event held as a parameter stays alive as long as this one.
    if (type == typeEventRef && size == sizeof(EventRef) && data)
        RetainEvent(*static_cast<const EventRef*>(data));
    for (auto& p : params)
        if (p.name == name)
        {
            if (p.type == typeEventRef && p.bytes.size() == sizeof(EventRef))
            {
                EventRef old;
                // The value is stored as plain bytes with no alignment promised for a pointer, so
                // it is copied out rather than read through a cast.
                std::memcpy(&old, p.bytes.data(), sizeof old);
                ReleaseEvent(old);
            }
            // The type is replaced along with the bytes: a name may come back with another type,
            // and the two must agree for the conversions in Coerce.
            p.type = type;
            p.bytes.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
            return;
        }
    Param p{name, type, {}};
    if (size)
        p.bytes.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
    params.push_back(std::move(p));
}

namespace
{

// A coordinate in the 16 bits of a QuickDraw point: saturated, as a far-off float must not wrap
// (or be undefined) in the conversion.
short ClampToShort(double v)
{
    // 40000.0 gives 32767 and -40000.0 gives -32768. Not-a-number ends up as 32767, because the
    // comparison inside min is false and keeps the limit. The cast cuts a fraction off toward
    // zero, so callers that want floor or rounding apply it first.
    return static_cast<short>(std::max(-32768.0, std::min(32767.0, v)));
}

// Seconds on the monotonic clock, which does not jump when the time of day is set. The values
// serve for differences and for the deadline in ReceiveNextEvent; they are not dates.
EventTime Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Integer parameter types that read as one another when the value fits.
bool IntegerType(UInt32 type, size_t* size, bool* isSigned)
{
    // A type that is not listed, typeChar for instance, takes no part in integer conversion and is
    // read only as its own type or as the wild card.
    switch (type)
    {
    case typeBoolean:
        *size = 1, *isSigned = false;
        return true;
    case typeSInt16:
        *size = 2, *isSigned = true;
        return true;
    case typeUInt16:
    case typeMouseButton:
    case typeMouseWheelAxis:
        *size = 2, *isSigned = false;
        return true;
    case typeSInt32:
        *size = 4, *isSigned = true;
        return true;
    case typeUInt32:
    case typeType:
        *size = 4, *isSigned = false;
        return true;
    case typeSInt64:
        *size = 8, *isSigned = true;
        return true;
    default:
        return false;
    }
}

// Widens the stored bytes to a long long, extending the sign only for signed types: the bytes FF
// FF read as -1 from typeSInt16 and as 65535 from typeUInt16.
bool ReadInteger(const std::vector<UInt8>& bytes, size_t size, bool isSigned, long long* out)
{
    // The setter chooses type and size separately, so a length that does not fit the type is
    // refused here before anything is copied.
    if (bytes.size() != size)
        return false;
    switch (size)
    {
    case 1:
        *out = bytes[0];
        return true;
    case 2:
    {
        uint16_t v;
        std::memcpy(&v, bytes.data(), 2);
        *out = isSigned ? static_cast<int16_t>(v) : v;
        return true;
    }
    case 4:
    {
        uint32_t v;
        std::memcpy(&v, bytes.data(), 4);
        *out = isSigned ? static_cast<long long>(static_cast<int32_t>(v)) : v;
        return true;
    }
    case 8:
    {
        int64_t v;
        std::memcpy(&v, bytes.data(), 8);
        *out = v;
        return true;
    }
    }
    return false;
}

// Converts a parameter to the desired type; false when it cannot be read so.
bool Coerce(const OpaqueEventRef::Param& p, UInt32 desired, std::vector<UInt8>* out, UInt32* outType)
{
    // The same type or the wild card hands the bytes over as they are, with no check of their
    // length.
    if (desired == typeWildCard || desired == p.type)
    {
        *out = p.bytes;
        *outType = p.type;
        return true;
    }
    size_t fromSize, toSize;
    bool fromSigned, toSigned;
    if (IntegerType(p.type, &fromSize, &fromSigned) && IntegerType(desired, &toSize, &toSigned))
    {
        long long v;
        if (!ReadInteger(p.bytes, fromSize, fromSigned, &v))
            return false;
        // Done before the range check, so any nonzero number becomes 1 and fits: 256 reads as true
        // and is not refused as too big for one byte.
        if (desired == typeBoolean)
            v = v != 0;
        // The range of the desired type, for example -32768 to 32767 for typeSInt16 and 0 to 65535
        // for typeUInt16. A value outside it fails instead of wrapping: -1 held as typeSInt32
        // cannot be read as typeUInt32.
        long long lo = toSigned ? -(1LL << (toSize * 8 - 1)) : 0;
        long long hi =
            toSize == 8 ? INT64_MAX : (toSigned ? (1LL << (toSize * 8 - 1)) - 1 : (1LL << (toSize * 8)) - 1);
        if (v < lo || v > hi)
            return false;
        out->resize(toSize);
        uint64_t u = static_cast<uint64_t>(v);
        std::memcpy(out->data(), &u, toSize); // little-endian: the low bytes
        *outType = desired;
        return true;
    }
    if (p.type == typeHIPoint && desired == typeQDPoint && p.bytes.size() == sizeof(HIPoint))
    {
        HIPoint hp;
        std::memcpy(&hp, p.bytes.data(), sizeof hp);
        // Floor picks the pixel that contains the point, also left of or above the origin, and a
        // QuickDraw point has its vertical part first: x 10.7, y -0.5 becomes v -1, h 10.
        Point qp{ClampToShort(std::floor(hp.y)), ClampToShort(std::floor(hp.x))};
        out->assign(reinterpret_cast<UInt8*>(&qp), reinterpret_cast<UInt8*>(&qp) + sizeof qp);
        *outType = desired;
        return true;
    }
    if (p.type == typeQDPoint && desired == typeHIPoint && p.bytes.size() == sizeof(Point))
    {
        Point qp;
        std::memcpy(&qp, p.bytes.data(), sizeof qp);
        // Whole numbers carry over exactly; note that the order changes from v, h to x, y.
        HIPoint hp{static_cast<CGFloat>(qp.h), static_cast<CGFloat>(qp.v)};
        out->assign(reinterpret_cast<UInt8*>(&hp), reinterpret_cast<UInt8*>(&hp) + sizeof hp);
        *outType = desired;
        return true;
    }
    if (p.type == typeQDRectangle && desired == typeHIRect && p.bytes.size() == sizeof(Rect))
    {
        Rect r;
        std::memcpy(&r, p.bytes.data(), sizeof r);
        HIRect hr = ToHIRect(r);
        out->assign(reinterpret_cast<UInt8*>(&hr), reinterpret_cast<UInt8*>(&hr) + sizeof hr);
        *outType = desired;
        return true;
    }
    if (p.type == typeHIRect && desired == typeQDRectangle && p.bytes.size() == sizeof(HIRect))
    {
        HIRect hr;
        std::memcpy(&hr, p.bytes.data(), sizeof hr);
        // ToQDRect rounds the edges to the nearest whole number, unlike the floor used for a point
        // above.
        Rect r = ToQDRect(hr);
        out->assign(reinterpret_cast<UInt8*>(&r), reinterpret_cast<UInt8*>(&r) + sizeof r);
        *outType = desired;
        return true;
    }
    // Any other pair of types has no conversion; GetEventParameter reports it as
    // errAECoercionFail.
    return false;
}

// Handlers by reference, for removal and for checking references given back to us.
std::unordered_map<EventHandlerRef, std::shared_ptr<HandlerRec>>& Handlers()
{
    // Allocated once and not destroyed at exit, so a target whose destructor runs late in the
    // process can still erase its entries here.
    static auto* m = new std::unordered_map<EventHandlerRef, std::shared_ptr<HandlerRec>>;
    return *m;
}

OpaqueEventTargetRef& AppTarget()
{
    // Made on first use and kept for good: its address is the identity callers hold, and it is
    // what ends the chain of a view or window event.
    static auto* t = new OpaqueEventTargetRef(OpaqueEventTargetRef::kApplication);
    return *t;
}

OpaqueEventTargetRef& UserFocusTarget()
{
    // This target stands for whatever has the focus when an event is sent. Its own handlers run
    // first; DefaultHandling then passes the event on to CurrentFocusTarget.
    static auto* t = new OpaqueEventTargetRef(OpaqueEventTargetRef::kUserFocus);
    return *t;
}

OpaqueEventTargetRef& DispatcherTarget()
{
    // Serves as a mark: SendEventToEventTarget compares addresses with it and sends the event
    // through the input routing instead of a handler chain.
    static auto* t = new OpaqueEventTargetRef(OpaqueEventTargetRef::kDispatcher);
    return *t;
}

// Events that tell a view about itself go from the view straight to its window, not to the views
// that contain it (a containing view must not take a subview's drawing or tracking for its own).
bool SkipsSuperviews(EventRef e)
{
    // Other classes, such as commands or keyboard events, do climb through the containing views.
    if (e->eventClass != kEventClassControl)
        return false;
    switch (e->kind)
    {
    case kEventControlHitTest:
    case kEventControlDraw:
    case kEventControlClickActivation:
    case kEventControlTrackingAreaEntered:
    case kEventControlTrackingAreaExited:
    case kEventControlVisibilityChanged:
    case kEventControlEnabledStateChanged:
    case kEventControlBoundsChanged:
    case kEventControlSetFocusPart:
    case kEventControlInitialize:
    case kEventControlDispose:
        return true;
    }
    return false;
}

// A target's place in the chain, holding the view or window alive while its handlers run.
struct ChainLink
{
    // Points into the view or window that owner keeps alive, so it stays valid as long as the
    // chain holds that reference.
    EventTargetRef target;
    CFTypeRef owner; // retained view or window, or null
};

// The view, a few superviews, the window and the application fit without an allocation.
using Chain = boost::container::small_vector<ChainLink, 8>;

// The progress of one event along its chain. It lives on the stack of Dispatch and its address is
// the EventHandlerCallRef given to handlers, so a call reference means nothing once that Dispatch
// has returned.
struct CallContext
{
    EventRef event;
    Chain chain;
    size_t link = 0;
    // The handlers of the current link as they were when the event reached it.
    std::shared_ptr<const OpaqueEventTargetRef::HandlerList> snapshot;
    // Index of the next handler to try in the snapshot. It moves on before a handler is called, so
    // CallNextEventHandler resumes after the caller and not with it.
    size_t next = 0;
    // Whether the current link has had its default handling; keeps it from running twice when
    // RunFrom is entered again for the same link.
    bool defaultDone = false;
};

// Lists the targets in the order the event visits them. A command sent to a view inside one
// container visits the view, the container, the window and the application; a draw event visits
// the view, the window and the application. The list is fixed before the first handler runs, so a
// handler that moves a view does not change the route.
void BuildChain(EventRef e, EventTargetRef target, Chain& chain)
{
    auto add = [&](EventTargetRef t, CFTypeRef owner)
    {
        // Balanced by the Release guard in Dispatch, which lets go of every owner in the chain.
        if (owner)
            CFRetain(owner);
        chain.push_back({t, owner});
    };
    if (target->kind == OpaqueEventTargetRef::kControl)
    {
        HIViewRef v = target->view;
        // Object events reach the object alone; the destruct event comes while it is going away.
        if (e->eventClass == kEventClassHIObject)
        {
            add(target, nullptr);
            return;
        }
        add(target, v);
        if (!SkipsSuperviews(e))
            for (HIViewRef p = v->parent; p; p = p->parent)
                add(&p->target, p);
        // A view outside any window, or in a window already disposed of, goes on straight to the
        // application.
        WindowRef w = WindowOf(v);
        if (w && !w->disposed)
            add(&w->target, w);
        add(&AppTarget(), nullptr);
    }
    else if (target->kind == OpaqueEventTargetRef::kWindow)
    {
        add(target, target->window);
        add(&AppTarget(), nullptr);
    }
    else
        add(target, nullptr);
}

// What a target does with an event that none of its handlers took.
OSStatus DefaultHandling(EventTargetRef target, EventRef e)
{
    if (target->kind == OpaqueEventTargetRef::kControl)
    {
        // The base view class: initialisation succeeds; nothing else.
        if (e->eventClass == kEventClassHIObject &&
            (e->kind == kEventHIObjectInitialize || e->kind == kEventHIObjectConstruct ||
             e->kind == kEventHIObjectDestruct))
            return noErr;
        // Not handled is the answer that lets RunFrom go on to the next link.
        return eventNotHandledErr;
    }
    if (target->kind == OpaqueEventTargetRef::kWindow)
    {
        WindowRef w = target->window;
        // The standard close handling hides the window; its owner disposes of it (disposing here
        // would leave the owner holding a dead reference).
        if (e->eventClass == kEventClassWindow && e->kind == kEventWindowClose && w && !w->disposed)
        {
            // Reached only when no window handler took the event, so a handler that returns noErr
            // keeps the window open. Returning noErr here also ends the walk: the application
            // target does not get the close event.
            HideWindow(w);
            return noErr;
        }
        return eventNotHandledErr;
    }
    // The focus is looked up now, after the handlers of the user-focus target have run, so a focus
    // change they made counts. The nested Dispatch builds a chain of its own from there.
    if (target->kind == OpaqueEventTargetRef::kUserFocus)
        return Dispatch(e, CurrentFocusTarget());
    if (target->kind == OpaqueEventTargetRef::kApplication)
    {
        if (e->eventClass == kEventClassCommand && e->kind == kEventCommandProcess)
        {
            HICommand cmd{};
            if (GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr,
                                  &cmd) == noErr &&
                cmd.commandID == kHICommandQuit)
            {
                // Does nothing when no application loop is running, and the command still counts
                // as handled.
                QuitApplicationEventLoop();
                return noErr;
            }
        }
    }
    return eventNotHandledErr;
}

// Tries the handlers of the current link, then its default handling, then the next link, until
// something answers other than eventNotHandledErr. CallNextEventHandler enters it again with the
// same context, so the nested run moves the position for the outer one too. When a handler passes
// the event on and then returns eventNotHandledErr itself, the outer loop continues from where the
// nested run stopped and no handler runs twice.
OSStatus RunFrom(CallContext& c)
{
    for (;;)
    {
        // None of the link's handlers takes the event: they need no look.
        if (c.next == 0 && c.snapshot &&
            !(c.chain[c.link].target->kinds & EventKindBit(c.event->eventClass, c.event->kind)))
            c.next = c.snapshot->size();
        while (c.snapshot && c.next < c.snapshot->size())
        {
            // The index advances before the call, as the handler may enter RunFrom again through
            // its call reference.
            const std::shared_ptr<HandlerRec>& candidate = (*c.snapshot)[c.next++];
            // A null target marks a handler that was removed after the snapshot was taken. The
            // snapshot still holds its record, but it must not be called any more.
            if (!candidate->target || !candidate->Matches(c.event->eventClass, c.event->kind))
                continue;
            // Held while it runs: a handler may remove itself and move the call on (which drops
            // the snapshot).
            std::shared_ptr<HandlerRec> h = candidate;
            OSStatus s;
            try
            {
                s = h->proc(reinterpret_cast<EventHandlerCallRef>(&c), c.event, h->userData);
            }
            catch (...)
            {
                // A handler's exception stops the event here and goes no further (never into C).
                s = eventInternalErr;
            }
            // Error codes end the walk just as noErr does; only eventNotHandledErr passes the
            // event on.
            if (s != eventNotHandledErr)
                return s;
        }
        if (!c.defaultDone)
        {
            // Set before the call, so that neither a nested nor a later run repeats the default
            // handling of this link.
            c.defaultDone = true;
            OSStatus s = DefaultHandling(c.chain[c.link].target, c.event);
            if (s != eventNotHandledErr)
                return s;
        }
        if (c.link + 1 >= c.chain.size())
            return eventNotHandledErr;
        ++c.link;
        // Read only when the event arrives, so handlers that an earlier link installed or removed
        // here are taken into account. It may be null for a target without handlers, which the
        // tests above allow for.
        c.snapshot = c.chain[c.link].target->handlers;
        c.next = 0;
        c.defaultDone = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Queue, loop sources and timers

std::deque<EventRef>& Queue()
{
    // Oldest event first. Each entry owns one reference, taken in PostInput and given up by
    // InputPerform or passed to the caller of ReceiveNextEvent.
    static auto* q = new std::deque<EventRef>;
    return *q;
}

// Above zero while a ReceiveNextEvent is waiting. InputPerform then leaves the queue alone, as it
// would otherwise dispatch events the waiting caller wants to receive.
int gReceiveDepth = 0;
int gAppLoopDepth = 0;       // RunApplicationEventLoop calls in progress
bool gQuitRequested = false; // QuitApplicationEventLoop asked the innermost of them to end
// True from ScheduleRedraw until the redraw starts, so that many requests lead to one rendering.
bool gRedrawPending = false;
// Counts only what InputPerform takes from the queue; CarbonDispatchPendingEvents reports the
// difference.
int gDispatchedCount = 0;
CFRunLoopSourceRef gInputSource = nullptr;
CFRunLoopSourceRef gRedrawSource = nullptr;
UInt32 gLastModifiers = 0;

void InputPerform(void*)
{
    Guard(
        []
        {
            if (gReceiveDepth > 0)
                return; // ReceiveNextEvent takes them
            while (!Queue().empty() && gReceiveDepth == 0)
            {
                EventRef e = Queue().front();
                // Taken off before the dispatch: a handler may run a nested loop, which would
                // otherwise find the same event at the front again.
                Queue().pop_front();
                ++gDispatchedCount;
                // Done as the event leaves the queue and not when it is posted; ReceiveNextEvent
                // does the same when it pulls one.
                ResolveInputEvent(e);
                // An exception costs only the event that raised it. The event is still released
                // below and the rest of the queue is still delivered.
                try
                {
                    DispatchInput(e);
                }
                catch (...)
                {
                }
                ReleaseEvent(e);
            }
        });
}

void RedrawPerform(void*)
{
    Guard(
        []
        {
            // Cleared before the rendering, so a redraw asked for while drawing signals the source
            // anew instead of being lost.
            gRedrawPending = false;
            RenderAllWindows();
        });
}

void EnsureSources()
{
    // The two sources are made together, so the first stands for both and repeated calls cost
    // nothing.
    if (gInputSource)
        return;
    CFRunLoopSourceContext ctx{};
    ctx.perform = InputPerform;
    gInputSource = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetMain(), gInputSource, kCFRunLoopCommonModes);
    CFRunLoopSourceContext rctx{};
    rctx.perform = RedrawPerform;
    // Order 1 against 0 for the input source: when both are signalled, input goes first, and the
    // changes its handlers make are in the picture drawn afterwards.
    gRedrawSource = CFRunLoopSourceCreate(nullptr, 1, &rctx);
    CFRunLoopAddSource(CFRunLoopGetMain(), gRedrawSource, kCFRunLoopCommonModes);
}

void SignalInput()
{
    EnsureSources();
    CFRunLoopSourceSignal(gInputSource);
    // Signalling only marks the source; a run loop asleep in its wait has to be woken to notice
    // it.
    CFRunLoopWakeUp(CFRunLoopGetMain());
}

bool MatchesTypes(EventRef e, ItemCount n, const EventTypeSpec* list)
{
    // No list means any event.
    if (n == 0 || !list)
        return true;
    for (ItemCount i = 0; i < n; ++i)
        if (list[i].eventClass == e->eventClass && list[i].eventKind == e->kind)
            return true;
    return false;
}

struct OpaqueEventLoopRefImpl
{
};
// Only its address is used, as a token for the one loop there is. The calls that take an
// EventLoopRef ignore it and work on the main run loop.
OpaqueEventLoopRefImpl gMainLoop;

} // namespace

// Allocated by InstallEventLoopTimer and freed by RemoveEventLoopTimer. The run loop timer holds a
// plain pointer to it and does not own it.
struct OpaqueEventLoopTimerRef
{
    CFRunLoopTimerRef timer = nullptr;
    EventLoopTimerUPP proc = nullptr;
    void* data = nullptr;
};

OpaqueEventTargetRef::~OpaqueEventTargetRef()
{
    // The handlers of a target that goes away are removed with it.
    if (!handlers)
        return;
    for (auto& h : *handlers)
    {
        // A dispatch in progress may still hold the record in its snapshot; the null target makes
        // it skip the handler. With the entry erased below, a later RemoveEventHandler with this
        // reference gets paramErr and touches nothing.
        h->target = nullptr;
        Handlers().erase(reinterpret_cast<EventHandlerRef>(h.get()));
    }
}

namespace carbon
{

uint64_t gViewTreeGeneration = 1;
unsigned long gDrawCount = 0;
HIViewRef gViewBeingDrawn = nullptr;
CarbonTextDrawnProc gTextDrawn = nullptr;
void* gTextDrawnRefcon = nullptr;

// A zero time makes CreateEvent stamp the event with the current time. The caller owns the result
// and releases it after dispatching or posting it.
EventRef NewEvent(UInt32 cls, UInt32 kind)
{
    EventRef e = nullptr;
    CreateEvent(nullptr, cls, kind, 0, kEventAttributeNone, &e);
    return e;
}

// Sends the event along the chain that starts at target and returns the first answer other than
// eventNotHandledErr. The event and the owners in the chain are held until the walk is over, so
// handlers may release the event or dispose of the view they run for.
OSStatus Dispatch(EventRef e, EventTargetRef target)
{
    CallContext c;
    c.event = e;
    BuildChain(e, target, c.chain);
    // Every branch of BuildChain adds at least one link, so the first one exists.
    c.snapshot = c.chain[0].target->handlers;
    RetainEvent(e);
    // A destructor, so the references are given back on every way out, an exception included.
    struct Release
    {
        CallContext& c;
        ~Release()
        {
            for (auto& l : c.chain)
                if (l.owner)
                    CFRelease(l.owner);
            ReleaseEvent(c.event);
        }
    } release{c};
    return RunFrom(c);
}

EventTargetRef CurrentFocusTarget()
{
    WindowRef w = FrontWindow();
    if (!w)
        return &AppTarget();
    // The stored focus may name a view that has gone, so it is checked before its target is used;
    // otherwise the window itself gets the event.
    if (w->focus && IsLiveView(w->focus))
        return &w->focus->target;
    return &w->target;
}

OSStatus SendToView(HIViewRef v, EventRef e)
{
    // Containers, window and application see the same event as it climbs; the direct object tells
    // them which view it was sent to.
    e->SetValue(kEventParamDirectObject, typeControlRef, v);
    return Dispatch(e, &v->target);
}

void PostInput(EventRef e)
{
    // The queue takes a reference of its own, so the caller still has to release the one it holds.
    RetainEvent(e);
    Queue().push_back(e);
    SignalInput();
}

void ScheduleRedraw()
{
    EnsureSources();
    if (gRedrawPending)
        return;
    // Set before the signal and cleared in RedrawPerform; later calls in between return early
    // above.
    gRedrawPending = true;
    CFRunLoopSourceSignal(gRedrawSource);
    CFRunLoopWakeUp(CFRunLoopGetMain());
}

// Rounds the edges rather than the width, so rectangles that share an edge still share it
// afterwards. Left 10.4 with width 5.2 gives 10 and 16, and a neighbour starting at 15.6 also
// starts at 16. A negative width or height is turned round first, so left does not exceed right.
Rect ToQDRect(const HIRect& r)
{
    HIRect s = CGRectStandardize(r);
    auto round = [](double v) { return ClampToShort(std::floor(v + 0.5)); };
    return Rect{round(s.origin.y), round(s.origin.x), round(s.origin.y + s.size.height),
                round(s.origin.x + s.size.width)};
}

HIRect ToHIRect(const Rect& r)
{
    // The differences are computed as int, so even the span from -32768 to 32767 comes out as
    // 65535 and does not wrap.
    return CGRectMake(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

} // namespace carbon

// ---------------------------------------------------------------------------------------------
// Public calls

extern "C"
{

    EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine)
    {
        // The UPP is the function pointer itself, so nothing is allocated and the dispose call has
        // nothing to free.
        return userRoutine;
    }
    void DisposeEventHandlerUPP(EventHandlerUPP) {}
    EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr userRoutine)
    {
        return userRoutine;
    }
    void DisposeEventLoopTimerUPP(EventLoopTimerUPP) {}

    OSStatus CreateEvent(CFAllocatorRef, UInt32 inClassID, UInt32 kind, EventTime when, EventAttributes,
                         EventRef* outEvent)
    {
        if (!outEvent)
            return paramErr;
        EventRef e = new OpaqueEventRef;
        e->eventClass = inClassID;
        e->kind = kind;
        // Zero stands for now; an event cannot carry the time 0 itself.
        e->when = when != 0 ? when : Now();
        *outEvent = e;
        return noErr;
    }

    EventRef CopyEvent(EventRef inOther)
    {
        if (!inOther)
            return nullptr;
        EventRef e = new OpaqueEventRef;
        e->eventClass = inOther->eventClass;
        e->kind = inOther->kind;
        e->when = inOther->when;
        // Going through Set gives the copy its own reference to each event held as a parameter.
        // Copying the bytes alone would leave two owners for one reference.
        for (const auto& p : inOther->params)
            e->Set(p.name, p.type, p.bytes.data(), p.bytes.size());
        return e;
    }

    EventRef RetainEvent(EventRef inEvent)
    {
        if (inEvent)
            ++inEvent->refs;
        return inEvent;
    }

    UInt32 GetEventRetainCount(EventRef inEvent)
    {
        return inEvent ? static_cast<UInt32>(inEvent->refs) : 0;
    }

    void ReleaseEvent(EventRef inEvent)
    {
        if (!inEvent || --inEvent->refs > 0)
            return;
        // The last reference is gone: the references that Set took for event parameters are given
        // back, which may free those events in turn.
        for (auto& p : inEvent->params)
            if (p.type == typeEventRef && p.bytes.size() == sizeof(EventRef))
            {
                EventRef held;
                std::memcpy(&held, p.bytes.data(), sizeof held);
                ReleaseEvent(held);
            }
        delete inEvent;
    }

    UInt32 GetEventClass(EventRef inEvent)
    {
        return inEvent ? inEvent->eventClass : 0;
    }

    UInt32 GetEventKind(EventRef inEvent)
    {
        return inEvent ? inEvent->kind : 0;
    }

    EventTime GetEventTime(EventRef inEvent)
    {
        return inEvent ? inEvent->when : 0;
    }

    EventTime GetCurrentEventTime(void)
    {
        return Now();
    }

    UInt32 GetCurrentEventKeyModifiers(void)
    {
        return gLastModifiers;
    }

    // Reads a parameter, converted when another type is asked for. A caller that does not know the
    // length can pass no buffer and read outActualSize first.
    OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                               EventParamType* outActualType, ByteCount inBufferSize,
                               ByteCount* outActualSize, void* outData)
    {
        if (!inEvent)
            return paramErr;
        const OpaqueEventRef::Param* p = inEvent->Find(inName);
        if (!p)
            return eventParameterNotFoundErr;
        std::vector<UInt8> converted;
        const std::vector<UInt8>* bytes = &p->bytes; // read in place when no conversion is asked for
        UInt32 type = p->type;
        if (inDesiredType != typeWildCard && inDesiredType != p->type)
        {
            if (!Coerce(*p, inDesiredType, &converted, &type))
                return errAECoercionFail;
            bytes = &converted;
        }
        if (outActualType)
            *outActualType = type;
        // The full length, even when the buffer is smaller. For 12 bytes read into a buffer of 4,
        // 4 are copied, the size says 12 and the result is still noErr, so callers compare the two
        // to notice a cut.
        if (outActualSize)
            *outActualSize = bytes->size();
        if (outData && inBufferSize && !bytes->empty())
            std::memcpy(outData, bytes->data(), std::min<size_t>(inBufferSize, bytes->size()));
        return noErr;
    }

    OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType,
                               ByteCount inSize, const void* inDataPtr)
    {
        // The wild card is only a way of asking, not a type a value can have. A null pointer is
        // accepted when the size is 0, which stores an empty value.
        if (!inEvent || (inSize && !inDataPtr) || inType == typeWildCard)
            return paramErr;
        inEvent->Set(inName, inType, inDataPtr, inSize);
        return noErr;
    }

    OSStatus RemoveEventParameter(EventRef inEvent, EventParamName inName)
    {
        if (!inEvent)
            return paramErr;
        for (auto it = inEvent->params.begin(); it != inEvent->params.end(); ++it)
            if (it->name == inName)
            {
                // Gives back the reference Set took when the event was stored.
                if (it->type == typeEventRef && it->bytes.size() == sizeof(EventRef))
                {
                    EventRef held;
                    std::memcpy(&held, it->bytes.data(), sizeof held);
                    ReleaseEvent(held);
                }
                inEvent->params.erase(it);
                return noErr;
            }
        return eventParameterNotFoundErr;
    }

    Boolean ConvertEventRefToEventRecord(EventRef inEvent, EventRecord* outEvent)
    {
        if (!inEvent || !outEvent)
            return false;
        EventRecord r{};
        // Seconds to ticks of a sixtieth: 2.5 seconds become 150.
        r.when = static_cast<UInt32>(inEvent->when * 60.0);
        UInt32 mods = 0;
        inEvent->GetValue(kEventParamKeyModifiers, typeUInt32, mods);
        // Only the high byte carries over from the event's modifiers. The button bit works the
        // other way round from what one expects: it is set while the button is up.
        r.modifiers = static_cast<EventModifiers>((mods & 0xFF00) | (Input().buttonDown ? 0 : btnState));
        // The last known mouse position stands in for events that carry no location, such as keys.
        HIPoint where{Input().mouse.x, Input().mouse.y};
        inEvent->GetValue(kEventParamMouseLocation, typeHIPoint, where);
        r.where = Point{ClampToShort(where.y), ClampToShort(where.x)};
        bool known = true;
        if (inEvent->eventClass == kEventClassKeyboard)
        {
            char ch = 0;
            UInt32 code = 0;
            inEvent->GetValue(kEventParamKeyMacCharCodes, typeChar, ch);
            inEvent->GetValue(kEventParamKeyCode, typeUInt32, code);
            // The key code goes in the second byte and the character in the lowest: code 0x24 with
            // character 0x0D gives 0x240D. The cast to UInt8 keeps a character above 127 from
            // spreading its sign over the key code.
            r.message = ((code & 0xFF) << 8) | static_cast<UInt8>(ch);
            if (inEvent->kind == kEventRawKeyDown)
                r.what = keyDown;
            else if (inEvent->kind == kEventRawKeyRepeat)
                r.what = autoKey;
            else if (inEvent->kind == kEventRawKeyUp)
                r.what = keyUp;
            else
                known = false;
        }
        else if (inEvent->eventClass == kEventClassMouse && inEvent->kind == kEventMouseDown)
            r.what = mouseDown;
        else if (inEvent->eventClass == kEventClassMouse && inEvent->kind == kEventMouseUp)
            r.what = mouseUp;
        else
            known = false;
        // An event with no classic counterpart becomes a nullEvent and the result is false, but
        // time, place and modifiers are filled in all the same.
        if (!known)
            r.what = nullEvent;
        *outEvent = r;
        return known;
    }

    EventTargetRef GetApplicationEventTarget(void)
    {
        return &AppTarget();
    }

    EventTargetRef GetEventDispatcherTarget(void)
    {
        return &DispatcherTarget();
    }

    EventTargetRef GetWindowEventTarget(WindowRef inWindow)
    {
        // The reference is looked up before it is used, so one to a window that has gone gives a
        // null target; InstallEventHandler and SendEventToEventTarget refuse that with paramErr.
        return IsLiveWindow(inWindow) ? &inWindow->target : nullptr;
    }

    EventTargetRef GetControlEventTarget(ControlRef inControl)
    {
        return IsLiveView(inControl) ? &inControl->target : nullptr;
    }

    EventTargetRef GetUserFocusEventTarget(void)
    {
        return &UserFocusTarget();
    }

    // Each call makes a record of its own, even for a routine already installed, and each needs
    // its own removal. Handlers also go away with their target.
    OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                                 const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef)
    {
        if (!inTarget || !inHandler || (inNumTypes && !inList))
            return paramErr;
        auto h = std::make_shared<HandlerRec>();
        h->target = inTarget;
        h->proc = inHandler;
        h->userData = inUserData;
        h->types.assign(inList, inList + inNumTypes);
        auto& list = inTarget->EditHandlers();
        // At the front, so the handler installed last is asked first and can override or wrap the
        // earlier ones through CallNextEventHandler.
        list.insert(list.begin(), h);
        for (const EventTypeSpec& t : h->types)
            inTarget->kinds |= EventKindBit(t.eventClass, t.eventKind);
        EventHandlerRef ref = reinterpret_cast<EventHandlerRef>(h.get());
        // The reference is the address of the record; this entry keeps the record alive and lets
        // the calls below check a reference before they use it.
        Handlers()[ref] = h;
        if (outRef)
            *outRef = ref;
        return noErr;
    }

    OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef)
    {
        // The reference is only compared and not followed until it is found here, so removing a
        // handler twice gives paramErr the second time.
        auto it = Handlers().find(inHandlerRef);
        if (it == Handlers().end())
            return paramErr;
        // Keeps the record alive past the erase below, which may drop the last other reference.
        std::shared_ptr<HandlerRec> h = it->second;
        Handlers().erase(it);
        if (h->target)
        {
            auto& list = h->target->EditHandlers();
            list.erase(std::remove(list.begin(), list.end(), h), list.end());
            // The kinds stay a superset of what the others take, as they may; counting them again
            // at every removal made taking down a window of many views quadratic.
            if (list.empty())
                h->target->kinds = 0;
            // Tells a dispatch that still has this record in its snapshot to pass over it.
            h->target = nullptr;
        }
        return noErr;
    }

    OSStatus AddEventTypesToHandler(EventHandlerRef inHandlerRef, ItemCount inNumTypes,
                                    const EventTypeSpec* inList)
    {
        auto it = Handlers().find(inHandlerRef);
        if (it == Handlers().end() || (inNumTypes && !inList))
            return paramErr;
        for (ItemCount i = 0; i < inNumTypes; ++i)
            if (!it->second->Matches(inList[i].eventClass, inList[i].eventKind))
            {
                // Types already taken are skipped, so the list holds no duplicates through this
                // call. The bit in kinds must follow, or RunFrom would pass over the whole target
                // for the new event.
                it->second->types.push_back(inList[i]);
                if (it->second->target)
                    it->second->target->kinds |= EventKindBit(inList[i].eventClass, inList[i].eventKind);
            }
        return noErr;
    }

    OSStatus RemoveEventTypesFromHandler(EventHandlerRef inHandlerRef, ItemCount inNumTypes,
                                         const EventTypeSpec* inList)
    {
        auto it = Handlers().find(inHandlerRef);
        if (it == Handlers().end() || (inNumTypes && !inList))
            return paramErr;
        // The target's kinds are left as they are: a bit too many costs RunFrom a look through the
        // handlers, while a missing one would lose events.
        auto& types = it->second->types;
        for (ItemCount i = 0; i < inNumTypes; ++i)
            types.erase(std::remove_if(types.begin(), types.end(),
                                       [&](const EventTypeSpec& t) {
                                           return t.eventClass == inList[i].eventClass &&
                                                  t.eventKind == inList[i].eventKind;
                                       }),
                        types.end());
        return noErr;
    }

    OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent)
    {
        if (!inCallRef)
            return paramErr;
        CallContext& c = *reinterpret_cast<CallContext*>(inCallRef);
        // The context belongs to the event being dispatched; a different event, even a copy of it,
        // cannot be sent along its chain.
        if (inEvent != c.event)
            return paramErr;
        return RunFrom(c);
    }

    OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget)
    {
        if (!inEvent || !inTarget)
            return paramErr;
        // Routed like input from the queue. The result is noErr whether or not a handler took the
        // event.
        if (inTarget == &DispatcherTarget())
        {
            ResolveInputEvent(inEvent);
            DispatchInput(inEvent);
            return noErr;
        }
        return Dispatch(inEvent, inTarget);
    }

    EventLoopRef GetMainEventLoop(void)
    {
        return reinterpret_cast<EventLoopRef>(&gMainLoop);
    }

    EventLoopRef GetCurrentEventLoop(void)
    {
        return reinterpret_cast<EventLoopRef>(&gMainLoop);
    }

    OSStatus PostEventToQueue(EventLoopRef, EventRef inEvent, EventPriority)
    {
        if (!inEvent)
            return paramErr;
        CurrentBackend();
        // The priority is ignored: events leave the queue in the order they were posted.
        PostInput(inEvent);
        return noErr;
    }

    // Waits for an event that matches the list and leaves the others queued in their order. A
    // pulled event comes with the queue's reference, which the caller must release. One that is
    // not pulled still belongs to the queue, so the caller must not release it.
    OSStatus ReceiveNextEvent(ItemCount inNumTypes, const EventTypeSpec* inList, EventTimeout inTimeout,
                              Boolean inPullEvent, EventRef* outEvent)
    {
        if (!outEvent)
            return paramErr;
        *outEvent = nullptr;
        Backend* backend = CurrentBackend();
        EnsureSources();
        // A negative timeout means without end, marked by -1.
        EventTime deadline = inTimeout < 0 ? -1 : Now() + inTimeout;
        ++gReceiveDepth;
        struct Depth
        {
            ~Depth()
            {
                // While the depth was above zero, InputPerform returned without taking anything
                // and used up its signal. Events left over need a new one, or they would lie in
                // the queue until the next post.
                --gReceiveDepth;
                if (!Queue().empty())
                    SignalInput();
            }
        } depth;
        bool ranOnce = false;
        for (;;)
        {
            for (auto it = Queue().begin(); it != Queue().end(); ++it)
                if (MatchesTypes(*it, inNumTypes, inList))
                {
                    EventRef e = *it;
                    if (inPullEvent)
                    {
                        Queue().erase(it);
                        ResolveInputEvent(e);
                    }
                    *outEvent = e;
                    return noErr;
                }
            // Looked at after the queue, so a matching event already there is delivered before the
            // quit is reported.
            if (gQuitRequested && gAppLoopDepth > 0)
                return eventLoopQuitErr;
            // Offscreen, only the program itself (a timer, say) can post: an endless wait ends once
            // what is due has run.
            bool endless = deadline < 0;
            EventTime now = Now();
            // At least one pass of the run loop comes before giving up, so a timeout of 0 still
            // lets sources and timers that are due run and post.
            if (ranOnce && (endless ? !backend->CanWait() : now >= deadline))
                return eventLoopTimedOutErr;
            ranOnce = true;
            // Only the time still left is waited for: with a timeout of 0.5 s, a pass that ends
            // after 0.2 s without a match is followed by one of 0.3 s at most.
            double wait = endless ? (backend->CanWait() ? 1.0e10 : 0.0) : std::max(0.0, deadline - now);
            // Returns after one source has been handled, so the queue is searched again as soon as
            // something may have been posted.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, wait, true);
        }
    }

    Boolean StillDown(void)
    {
        return Input().buttonDown;
    }

    Boolean Button(void)
    {
        return Input().buttonDown;
    }

    OSStatus RunCurrentEventLoop(EventTimeout inTimeout)
    {
        CurrentBackend();
        EnsureSources();
        if (inTimeout < 0)
        {
            // Until QuitEventLoop.
            while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false) != kCFRunLoopRunStopped)
            {
            }
            return eventLoopQuitErr;
        }
        CFRunLoopTimerRef wake = nullptr;
        if (inTimeout > 0)
        {
            // Keeps the wait bounded even when nothing else is due.
            wake = CFRunLoopTimerCreate(
                nullptr, CFAbsoluteTimeGetCurrent() + inTimeout, 0, 0, 0, [](CFRunLoopTimerRef, void*) {},
                nullptr);
            CFRunLoopAddTimer(CFRunLoopGetMain(), wake, kCFRunLoopCommonModes);
        }
        CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, inTimeout, false);
        if (wake)
        {
            // The run loop holds a reference of its own, so the release alone would leave the
            // timer in it; invalidating takes it out.
            CFRunLoopTimerInvalidate(wake);
            CFRelease(wake);
        }
        // A run that ends for any reason other than a stop counts as timed out.
        return r == kCFRunLoopRunStopped ? eventLoopQuitErr : eventLoopTimedOutErr;
    }

    OSStatus QuitEventLoop(EventLoopRef)
    {
        // Ends the run in progress. RunApplicationEventLoop starts a new one straight away, as it
        // heeds only gQuitRequested.
        CFRunLoopStop(CFRunLoopGetMain());
        return noErr;
    }

    void RunApplicationEventLoop(void)
    {
        CurrentBackend();
        EnsureSources();
        ++gAppLoopDepth;
        gQuitRequested = false;
        while (!gQuitRequested)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
        // Cleared on the way out, so a quit ends the innermost application loop and an outer one
        // goes on.
        gQuitRequested = false;
        --gAppLoopDepth;
    }

    void QuitApplicationEventLoop(void)
    {
        if (gAppLoopDepth == 0)
            return;
        // Handlers hear of the quit while the loop still runs. Their result is not looked at, so
        // they can tidy up but not refuse.
        EventRef e = NewEvent(kEventClassApplication, kEventAppQuit);
        Dispatch(e, &AppTarget());
        ReleaseEvent(e);
        gQuitRequested = true;
        // The flag alone would go unseen until the current wait of the loop ended.
        CFRunLoopStop(CFRunLoopGetMain());
    }

    OSStatus InstallEventLoopTimer(EventLoopRef, EventTimerInterval inFireDelay,
                                   EventTimerInterval inInterval, EventLoopTimerUPP inTimerProc,
                                   void* inTimerData, EventLoopTimerRef* outTimer)
    {
        if (!inTimerProc || !outTimer)
            return paramErr;
        auto* t = new OpaqueEventLoopTimerRef;
        t->proc = inTimerProc;
        t->data = inTimerData;
        CFRunLoopTimerContext ctx{};
        ctx.info = t;
        // A negative delay means not yet: 1.0e10 seconds is over 300 years. Such a timer waits for
        // SetEventLoopTimerNextFireTime.
        double delay = inFireDelay < 0 ? 1.0e10 : inFireDelay;
        t->timer = CFRunLoopTimerCreate(
            nullptr, CFAbsoluteTimeGetCurrent() + delay, inInterval > 0 ? inInterval : 0, 0, 0,
            [](CFRunLoopTimerRef, void* info)
            {
                auto* timer = static_cast<OpaqueEventLoopTimerRef*>(info);
                // Routine and data are read before the call and the record is not touched after
                // it, so a timer routine may remove its own timer.
                Guard([&] { timer->proc(timer, timer->data); });
            },
            &ctx);
        CFRunLoopAddTimer(CFRunLoopGetMain(), t->timer, kCFRunLoopCommonModes);
        *outTimer = t;
        return noErr;
    }

    OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer)
    {
        if (!inTimer)
            return paramErr;
        // Invalidated first, so that the timer cannot fire again with a pointer to the record
        // deleted below.
        CFRunLoopTimerInvalidate(inTimer->timer);
        CFRelease(inTimer->timer);
        delete inTimer;
        return noErr;
    }

    OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef inTimer, EventTimerInterval inNextFire)
    {
        if (!inTimer)
            return paramErr;
        // Counted from now, not from the last firing; a negative value puts the timer off as in
        // InstallEventLoopTimer.
        double delay = inNextFire < 0 ? 1.0e10 : inNextFire;
        CFRunLoopTimerSetNextFireDate(inTimer->timer, CFAbsoluteTimeGetCurrent() + delay);
        return noErr;
    }

    OSErr GetCurrentProcess(ProcessSerialNumber* PSN)
    {
        if (!PSN)
            return paramErr;
        *PSN = ProcessSerialNumber{0, static_cast<UInt32>(getpid())};
        return noErr;
    }

    OSErr GetFrontProcess(ProcessSerialNumber* PSN)
    {
        if (!PSN)
            return paramErr;
        // When another application is in front, its identity is not given; the caller gets
        // kNoProcess.
        if (Input().appActive)
            return GetCurrentProcess(PSN);
        *PSN = ProcessSerialNumber{0, kNoProcess};
        return noErr;
    }

    OSErr SameProcess(const ProcessSerialNumber* PSN1, const ProcessSerialNumber* PSN2, Boolean* result)
    {
        if (!PSN1 || !PSN2 || !result)
            return paramErr;
        // The constant for the current process and the number GetCurrentProcess returns name the
        // same process, so the constant is replaced by the process id before the comparison.
        auto norm = [](ProcessSerialNumber p)
        {
            if (p.highLongOfPSN == 0 && p.lowLongOfPSN == kCurrentProcess)
                p.lowLongOfPSN = static_cast<UInt32>(getpid());
            return p;
        };
        ProcessSerialNumber a = norm(*PSN1), b = norm(*PSN2);
        *result = a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
        return noErr;
    }

    int CarbonDispatchPendingEvents(void)
    {
        CurrentBackend();
        EnsureSources();
        int before = gDispatchedCount;
        // The limit lets the call return even when handlers or drawing keep asking for more;
        // normally it ends at the first round that leaves no event and no redraw.
        for (int round = 0; round < 1000; ++round)
        {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
            if (Queue().empty() && !gRedrawPending)
                break;
        }
        // A difference, as the counter runs for the life of the process; events that nested loops
        // dispatched meanwhile are included.
        return gDispatchedCount - before;
    }

    unsigned long CarbonGetDrawCount(void)
    {
        return gDrawCount;
    }

    void CarbonSetTextDrawnObserver(CarbonTextDrawnProc proc, void* refcon)
    {
        gTextDrawn = proc;
        gTextDrawnRefcon = refcon;
    }

} // extern "C"

namespace carbon
{
void NoteModifiers(UInt32 m)
{
    gLastModifiers = m;
}
} // namespace carbon
