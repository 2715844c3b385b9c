// Private: the objects behind the event, view and window references, and the back-end interface.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../CoreFoundation/CFInternal.h"
#include "Carbon/CarbonBackend.h"
#include "Carbon/HIObject.h"
#include "Carbon/HIView.h"
#include "Carbon/MacHelp.h"
#include "Carbon/MacWindows.h"

namespace carbon
{

enum : CFTypeID
{
    kTypeHIView = 0x4356, // beyond the CoreFoundation types
    kTypeWindow = 0x4357
};

struct HandlerRec;

// One of 64 bits standing for an event class and kind (several pairs share each bit).
inline uint64_t EventKindBit(UInt32 eventClass, UInt32 kind)
{
    uint32_t mixed = (eventClass ^ (kind * 0x9E3779B9u)) * 0x9E3779B9u;
    return uint64_t(1) << (mixed >> 26);
}

} // namespace carbon

struct OpaqueEventRef
{
    struct Param
    {
        UInt32 name;
        UInt32 type;
        std::vector<UInt8> bytes;
    };
    UInt32 eventClass = 0;
    UInt32 kind = 0;
    EventTime when = 0;
    long refs = 1;
    std::vector<Param> params;

    const Param* Find(UInt32 name) const;
    void Set(UInt32 name, UInt32 type, const void* data, size_t size);
    template <typename T> void SetValue(UInt32 name, UInt32 type, const T& v)
    {
        Set(name, type, &v, sizeof v);
    }
    template <typename T> bool GetValue(UInt32 name, UInt32 type, T& v) const
    {
        return GetEventParameter(const_cast<OpaqueEventRef*>(this), name, type, nullptr, sizeof v, nullptr,
                                 &v) == noErr;
    }
};

struct OpaqueEventTargetRef
{
    enum Kind
    {
        kApplication,
        kWindow,
        kControl,
        kDispatcher,
        kUserFocus // stands for the focus of the moment; passes events on to it
    };
    explicit OpaqueEventTargetRef(Kind k) : kind(k) {}
    ~OpaqueEventTargetRef();
    Kind kind;
    WindowRef window = nullptr; // kWindow
    HIViewRef view = nullptr;   // kControl
    // A view's few handlers lie in the list's own block.
    using HandlerList = boost::container::small_vector<std::shared_ptr<carbon::HandlerRec>, 2>;
    // Newest first; null when there are none. A dispatch keeps the list it started with (a
    // reference, not a copy), so a change while the list is held makes a new one (EditHandlers).
    std::shared_ptr<HandlerList> handlers;
    // The EventKindBit of every class and kind a handler in the list takes (and maybe a few more):
    // an event whose bit is clear passes the target without a look at each handler.
    uint64_t kinds = 0;
    HandlerList& EditHandlers()
    {
        if (!handlers)
            handlers = std::make_shared<HandlerList>();
        else if (handlers.use_count() > 1)
            handlers = std::make_shared<HandlerList>(*handlers);
        return *handlers;
    }
};

struct OpaqueHIObjectRef : cfpriv::Object
{
    explicit OpaqueHIObjectRef(CFTypeID type) : Object(type) {}
};

namespace carbon
{
struct ClassRec;
struct TrackingArea;
} // namespace carbon

struct OpaqueControlRef : OpaqueHIObjectRef
{
    OpaqueControlRef();
    ~OpaqueControlRef() override;

    carbon::ClassRec* cls = nullptr; // null for the base view class
    OpaqueEventTargetRef target{OpaqueEventTargetRef::kControl};
    HIRect frame{};
    bool visible = true;
    bool enabled = true;
    HIViewFeatures features = kHIViewFeatureSupportsEmbedding;
    HIViewRef parent = nullptr;
    std::vector<HIViewRef> children; // back is the top one
    WindowRef window = nullptr;      // set for a window's root view only
    bool needsDisplay = false;
    bool constructed = false;
    // Where the view's covered rectangle waits in a window's dirty area (see DirtyArea::AddCovered):
    // valid while dirtyGeneration is that area's.
    uint64_t dirtyGeneration = 0;
    size_t dirtySlot = 0;
    // Worked out from the trees as they stood while carbon::gViewTreeGeneration was placeGeneration
    // (stale after a change): where the view shows (the root of its tree, null when it or a superview
    // is hidden; its frame and the part of it within every superview, in the root's coordinates)...
    uint64_t placeGeneration = 0;
    HIViewRef placeRoot = nullptr;
    HIRect placeRect{};
    HIRect placeVisible{};
    // ...and, while it was aboveGeneration, the subviews of its superview after it (drawn over it)
    // whose frames overlap its own, in their order.
    uint64_t aboveGeneration = 0;
    std::vector<HIViewRef> above;
    CFStringRef helpShort = nullptr;
    CFStringRef helpLong = nullptr;
};

namespace carbon
{
struct BackendWindow;

// What of a window waits to be redrawn, in window coordinates: a few rectangles of whole pixels,
// so that meters changing far apart on one tick redraw themselves and not all that lies between.
// A rectangle that another holds is dropped; one that joins another at no extra area is merged
// with it; past kMaxRects the two whose union adds least become one. Each rectangle is drawn by
// every view under it, so a few more pixels in fewer rectangles cost less than many small ones
// (a window of meters redraws fastest with about 32).
// A rectangle that an opaque view covers whole (AddCovered) is drawn from that view up, which costs
// little however many there are: up to kMaxCoveredRects of them are kept apart from the others, one
// per view (what a view covers again joins its rectangle), so that adding one costs the same however
// many wait; past that they join the others. One that a joined rectangle holds is dropped when taken.
class DirtyArea
{
public:
    static constexpr size_t kMaxRects = 32;
    static constexpr size_t kMaxCoveredRects = 256;

    struct Rect
    {
        HIRect area;
        HIViewRef cover; // an opaque view that covered the area when it was added (null: none known)
    };

    void Add(const HIRect& r);
    void AddCovered(const HIRect& r, HIViewRef cover);
    bool Empty() const { return fRects.empty() && fCovered.empty(); }
    void Clear()
    {
        fRects.clear();
        fCovered.clear();
        fGeneration = NextGeneration();
    }
    // Hands the rectangles over (the joined ones first) and leaves the area empty.
    std::vector<Rect> Take();

private:
    void Join(const HIRect& r);
    // A number no dirty area has had: the views' slots of an area older than it are stale.
    static uint64_t NextGeneration();

    std::vector<HIRect> fRects;
    std::vector<Rect> fCovered;
    uint64_t fGeneration = NextGeneration();
};
} // namespace carbon

struct OpaqueWindowPtr : cfpriv::Object
{
    OpaqueWindowPtr();
    ~OpaqueWindowPtr() override;

    WindowClass windowClass = kDocumentWindowClass;
    WindowAttributes attributes = 0;
    Rect content{};     // screen coordinates
    short titleBar = 0; // height of the title bar above the content
    OpaqueEventTargetRef target{OpaqueEventTargetRef::kWindow};
    HIViewRef root = nullptr;
    HIViewRef focus = nullptr;
    CFStringRef title = nullptr;
    bool visible = false;
    bool disposed = false;
    bool fullScreen = false;
    carbon::DirtyArea dirty;
    cairo_surface_t* backing = nullptr;
    std::unique_ptr<carbon::BackendWindow> backend;

    Rect Structure() const
    {
        return Rect{short(content.top - titleBar), content.left, content.bottom, content.right};
    }
};

namespace carbon
{

struct HandlerRec
{
    EventTargetRef target = nullptr; // null after removal
    EventHandlerUPP proc = nullptr;
    void* userData = nullptr;
    boost::container::small_vector<EventTypeSpec, 8> types; // in the record's own block when few
    bool Matches(UInt32 cls, UInt32 kind) const
    {
        for (const auto& t : types)
            if (t.eventClass == cls && t.eventKind == kind)
                return true;
        return false;
    }
};

// Back end: what a windowing system does for the windows.
struct BackendWindow
{
    virtual ~BackendWindow() = default;
};

class Backend
{
public:
    virtual ~Backend() = default;
    virtual CarbonBackendKind Kind() const = 0;
    virtual Rect ScreenBounds() = 0;
    virtual Rect AvailableBounds() = 0;
    // Title-bar height of a new window with these attributes.
    virtual short TitleBarHeight(WindowRef w) = 0;
    virtual void WindowCreated(WindowRef w) = 0;
    virtual void WindowDisposed(WindowRef w) = 0;
    virtual void WindowShown(WindowRef w, bool shown) = 0;
    virtual void WindowBoundsChanged(WindowRef w) = 0;
    virtual void WindowTitleChanged(WindowRef w) = 0;
    virtual void WindowOrderChanged(WindowRef w) = 0;
    // The backing surface has new pixels in the rectangle (window coordinates).
    virtual void WindowPainted(WindowRef w, const HIRect& area) = 0;
    // Whether a window can take events of its own (offscreen: only what is injected).
    virtual bool CanWait() const = 0;
    // A copy of what is on screen for the window, or null to use the backing surface.
    virtual cairo_surface_t* CaptureWindow(WindowRef) { return nullptr; }
    virtual void UpdateToolTip(WindowRef, HIViewRef) {}
    // How far what is shown of the window reaches beyond its structure on each side (a frame the
    // window system draws, a menu bar inside the window above the content): each field a distance.
    virtual Rect FrameOutsets(WindowRef) { return Rect{}; }
};

// The back end, chosen on first use.
Backend* CurrentBackend();
Backend* MakeOffscreenBackend();
Backend* MakeGtkBackend(); // null when GTK cannot start

// Event plumbing shared by the units.
OSStatus Dispatch(EventRef e, EventTargetRef target);
EventRef NewEvent(UInt32 cls, UInt32 kind);
OSStatus SendToView(HIViewRef v, EventRef e);
// The target the user focus stands for now: the focused view of the front window, else that
// window, else the application.
EventTargetRef CurrentFocusTarget();
// Queues an input event (retains it).
void PostInput(EventRef e);
// Asks for a redraw of dirty windows when the loop runs.
void ScheduleRedraw();
void RenderWindow(WindowRef w);
void RenderAllWindows();

// Views.
bool IsLiveView(HIViewRef v);
bool IsLiveWindow(WindowRef w);
HIViewRef RootOf(HIViewRef v);
WindowRef WindowOf(HIViewRef v);
// The view's frame in window coordinates, and the part of it not clipped by its ancestors.
HIRect ViewRectInWindow(HIViewRef v);
HIRect VisibleRectInWindow(HIViewRef v);
bool EffectivelyVisible(HIViewRef v);
// `cover`: an opaque view whose visible part is the rectangle, when there is one.
void InvalidateWindowRect(WindowRef w, const HIRect& r, HIViewRef cover = nullptr);
HIViewRef HitTest(WindowRef w, HIPoint windowPoint);
// Views are removed from a disposed window's tree.
void DetachWindowTree(WindowRef w);
void ForgetViewFocus(HIViewRef v);
// Tracking: the mouse is at the screen point; views whose areas it entered or left are told.
void UpdateTracking();
void DropTrackingAreas(HIViewRef v);
void ForgetTrackingInside(HIViewRef top);
// Called when a view or window goes away.
void ViewGone(HIViewRef v);
void SendVisibilityChanged(HIViewRef v);

// Windows.
std::vector<WindowRef>& WindowOrder(); // front first
WindowRef WindowAtScreenPoint(HIPoint p);
void UpdateActiveWindow();
void WindowBoundsDidChange(WindowRef w, const Rect& previous, UInt32 attributes);
void SendWindowEvent(WindowRef w, UInt32 kind);

// Input state.
struct InputState
{
    HIPoint mouse{-100000, -100000}; // screen
    bool haveMouse = false;
    bool buttonDown = false;
    WindowRef captureWindow = nullptr; // retained while the button is down
    UInt32 modifiers = 0;
    bool appActive = true;
    EventTime lastDownTime = 0;
};
InputState& Input();
// Fills in the window, window location and delta of a mouse event as it leaves the queue, and
// updates the input state.
void ResolveInputEvent(EventRef e);
// Standard handling of an input event taken from the queue.
void DispatchInput(EventRef e);

void SendAppActivation(bool active);
// Counts the changes of the view trees' shape: a view added or removed, a frame set, a view shown or
// hidden, a root view made, resized or taken from its window. What a view keeps worked out from its
// tree holds while this stays as it was.
extern uint64_t gViewTreeGeneration;
inline void ViewTreeChanged()
{
    ++gViewTreeGeneration;
}
extern unsigned long gDrawCount;
// The view whose draw event is being handled (null outside one), and who is told of drawn text.
extern HIViewRef gViewBeingDrawn;
extern CarbonTextDrawnProc gTextDrawn;
extern void* gTextDrawnRefcon;

// Runs fn, keeping C++ exceptions from reaching C callers.
template <typename Fn> void Guard(Fn&& fn) noexcept
{
    try
    {
        fn();
    }
    catch (...)
    {
    }
}

Rect ToQDRect(const HIRect& r);
HIRect ToHIRect(const Rect& r);

} // namespace carbon
