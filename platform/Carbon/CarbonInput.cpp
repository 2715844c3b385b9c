// Input: the back-end choice, injected input, taking input events from the queue to the windows
// and views they concern (clicks, tracking areas, keyboard text), and application activation.
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CarbonInternal.h"
#include "CoreGraphics/CGCairo.h"
#include "CoreGraphics/CGRemoteOperation.h"

using namespace carbon;

// Areas are owned by the list in Areas(). The view is held without a retain, so an area must be
// dropped before its view is destroyed. The inside flag is the state last told to the view, and
// UpdateTracking sends an event only when the new state differs from it.
struct OpaqueHIViewTrackingAreaRef
{
    HIViewRef view;
    HIViewTrackingAreaID id;
    bool inside = false;
};

namespace carbon
{
void NoteModifiers(UInt32 m);
}

namespace
{

Backend* gBackend = nullptr;

// The vector is allocated once and never deleted, so it stays usable while other static objects
// are being destroyed at exit.
std::vector<HIViewTrackingAreaRef>& Areas()
{
    static auto* v = new std::vector<HIViewTrackingAreaRef>;
    return *v;
}

// Compares addresses without dereferencing the handle, so it may be asked about an area that has
// already been deleted.
bool IsLiveArea(HIViewTrackingAreaRef a)
{
    return std::find(Areas().begin(), Areas().end(), a) != Areas().end();
}

// Counts ancestors: a view without a parent is 0, its child 1, its grandchild 2. UpdateTracking
// sorts by this.
int ViewDepth(HIViewRef v)
{
    int d = 0;
    for (HIViewRef p = v->parent; p; p = p->parent)
        ++d;
    return d;
}

// The right and bottom edges are excluded, so two touching rectangles never both claim a point:
// with origin 10 and width 20, x = 10 is inside and x = 30 is not. An empty rectangle contains
// nothing.
bool Contains(const HIRect& r, HIPoint p)
{
    return r.size.width > 0 && r.size.height > 0 && p.x >= r.origin.x && p.y >= r.origin.y &&
           p.x < r.origin.x + r.size.width && p.y < r.origin.y + r.size.height;
}

// Window coordinates count from the corner of the structure rectangle. With the window at left
// 100, top 50, screen point (130, 70) becomes (30, 20).
HIPoint ToWindow(WindowRef w, HIPoint screen)
{
    Rect s = w->Structure();
    return HIPoint{screen.x - s.left, screen.y - s.top};
}

// Where injected input has put the mouse (the queue may still hold it).
HIPoint gInjectPos{0, 0};
// Set when a press is injected, not when it is dispatched, so a move queued right after it is
// already labelled as a drag.
bool gInjectDown = false;

// The caller owns the returned event and normally hands it to Post, which releases it.
EventRef MouseEvent(UInt32 kind, HIPoint screen, HIPoint delta, UInt32 modifiers)
{
    EventRef e = NewEvent(kEventClassMouse, kind);
    e->SetValue(kEventParamMouseLocation, typeHIPoint, screen);
    e->SetValue(kEventParamMouseDelta, typeHIPoint, delta);
    e->SetValue(kEventParamKeyModifiers, typeUInt32, modifiers);
    EventMouseButton button = kEventMouseButtonPrimary;
    e->SetValue(kEventParamMouseButton, typeMouseButton, button);
    return e;
}

// Consumes the caller's reference, so the event must not be used afterwards. CurrentBackend is
// called for its side effect: a back end exists before anything is queued.
void Post(EventRef e)
{
    CurrentBackend();
    PostInput(e);
    ReleaseEvent(e);
}

// A click in a window: activation, then the click event to the view under the mouse.
void ClickInWindow(WindowRef w, EventRef e)
{
    HIPoint wp{};
    e->GetValue(kEventParamWindowMouseLocation, typeHIPoint, wp);
    UInt32 mods = 0;
    e->GetValue(kEventParamKeyModifiers, typeUInt32, mods);
    HIViewRef hit = HitTest(w, wp);
    // The handlers called below may remove the view. The extra reference keeps the pointer good
    // for the liveness test further down, and the guard gives it back on every return path.
    if (hit)
        CFRetain(hit);
    struct Release
    {
        HIViewRef v;
        ~Release()
        {
            if (v)
                CFRelease(v);
        }
    } release{hit};
    if (FrontWindow() != w)
    {
        // This default stands when no view was hit or the view does not answer the activation
        // event: the window comes forward and the click goes on.
        ClickActivationResult r = kActivateAndHandleClick;
        if (hit)
        {
            EventRef a = NewEvent(kEventClassControl, kEventControlClickActivation);
            a->SetValue(kEventParamWindowMouseLocation, typeHIPoint, wp);
            a->SetValue(kEventParamKeyModifiers, typeUInt32, mods);
            if (SendToView(hit, a) == noErr)
                a->GetValue(kEventParamClickActivation, typeClickActivationResult, r);
            ReleaseEvent(a);
        }
        // The result is read as two bits: 2 brings the window forward, 1 lets the click continue.
        // A result of 2 alone raises the window and swallows the click; 1 alone delivers the click
        // to a window that stays behind.
        if ((r & 2) && IsLiveWindow(w))
            SelectWindow(w);
        if (!(r & 1))
            return;
    }
    // Asking about activation and selecting the window both run other code, so the view may by now
    // be dead or in another window.
    if (!hit || !IsLiveView(hit) || WindowOf(hit) != w)
        return;
    HIRect vr = ViewRectInWindow(hit);
    // The view receives both positions. A click at window point (30, 20) in a view whose origin is
    // (10, 5) has the local point (20, 15).
    HIPoint local{wp.x - vr.origin.x, wp.y - vr.origin.y};
    UInt32 count = 1;
    e->GetValue(kEventParamClickCount, typeUInt32, count);
    EventMouseButton button = kEventMouseButtonPrimary;
    e->GetValue(kEventParamMouseButton, typeMouseButton, button);
    EventRef c = NewEvent(kEventClassControl, kEventControlClick);
    c->SetValue(kEventParamWindowMouseLocation, typeHIPoint, wp);
    c->SetValue(kEventParamMouseLocation, typeHIPoint, local);
    c->SetValue(kEventParamKeyModifiers, typeUInt32, mods);
    c->SetValue(kEventParamClickCount, typeUInt32, count);
    c->SetValue(kEventParamMouseButton, typeMouseButton, button);
    SendToView(hit, c);
    ReleaseEvent(c);
}

// The focus target sees the raw key first. Any result except eventNotHandledErr, errors included,
// ends the matter; otherwise a press or repeat is offered again as text input, while other key
// events stop here.
void KeyInput(EventRef raw)
{
    if (Dispatch(raw, GetUserFocusEventTarget()) != eventNotHandledErr)
        return;
    if (raw->kind != kEventRawKeyDown && raw->kind != kEventRawKeyRepeat)
        return;
    EventRef t = NewEvent(kEventClassTextInput, kEventTextInputUnicodeForKeyEvent);
    // The text parameter is set even when the key carries no characters, so a handler finds an
    // empty string instead of a missing parameter.
    if (const auto* p = raw->Find(kEventParamKeyUnicodes))
        t->Set(kEventParamTextInputSendText, typeUnicodeText, p->bytes.data(), p->bytes.size());
    else
        t->Set(kEventParamTextInputSendText, typeUnicodeText, nullptr, 0);
    // The raw event travels along so that a text handler can still look at the key code and
    // modifiers.
    t->SetValue(kEventParamTextInputSendKeyboardEvent, typeEventRef, raw);
    Dispatch(t, GetUserFocusEventTarget());
    ReleaseEvent(t);
}

} // namespace

namespace carbon
{

// The first call fixes the choice, as nothing here resets it. GTK is tried only if one of the
// display variables is non-empty, and the offscreen back end steps in when GTK was not tried or
// gave null.
Backend* CurrentBackend()
{
    if (!gBackend)
    {
        const char* x = getenv("DISPLAY");
        const char* wl = getenv("WAYLAND_DISPLAY");
        if ((x && *x) || (wl && *wl))
            gBackend = MakeGtkBackend();
        if (!gBackend)
            gBackend = MakeOffscreenBackend();
    }
    return gBackend;
}

InputState& Input()
{
    static InputState s;
    return s;
}

// Must run before DispatchInput, which takes a mouse event's window from the parameter set here.
// It also brings the shared input state up to date with the event.
void ResolveInputEvent(EventRef e)
{
    InputState& in = Input();
    UInt32 mods = 0;
    if (e->GetValue(kEventParamKeyModifiers, typeUInt32, mods))
    {
        in.modifiers = mods;
        NoteModifiers(mods);
    }
    if (e->eventClass != kEventClassMouse)
        return;
    HIPoint screen = in.mouse;
    e->GetValue(kEventParamMouseLocation, typeHIPoint, screen);
    HIPoint delta{0, 0};
    e->GetValue(kEventParamMouseDelta, typeHIPoint, delta);
    in.mouse = screen;
    in.haveMouse = true;
    CGCairoSetLastMouseDelta(static_cast<int32_t>(delta.x), static_cast<int32_t>(delta.y));
    // Only the first press starts a capture. A second press while the state is still down keeps
    // the window of the first.
    if (e->kind == kEventMouseDown && !in.buttonDown)
    {
        in.buttonDown = true;
        if (in.captureWindow)
            CFRelease(in.captureWindow);
        in.captureWindow = WindowAtScreenPoint(screen);
        if (in.captureWindow)
            CFRetain(in.captureWindow);
    }
    // Drags and the release go to the window where the press began, even if the mouse has left it.
    // If the press hit no window, they carry none, whatever they pass over.
    WindowRef w = in.buttonDown || e->kind == kEventMouseUp ? in.captureWindow : WindowAtScreenPoint(screen);
    // The captured window can be closed during a drag. The capture's reference keeps the pointer
    // usable for this test, and the event then goes on without a window.
    if (w && IsLiveWindow(w))
    {
        e->SetValue(kEventParamWindowRef, typeWindowRef, w);
        e->SetValue(kEventParamWindowMouseLocation, typeHIPoint, ToWindow(w, screen));
    }
    // The capture ends only after the window has been attached above; clearing it sooner would
    // send the release without its window.
    if (e->kind == kEventMouseUp)
    {
        in.buttonDown = false;
        if (in.captureWindow)
            CFRelease(in.captureWindow);
        in.captureWindow = nullptr;
    }
}

void DispatchInput(EventRef e)
{
    switch (e->eventClass)
    {
    case kEventClassMouse:
    {
        // Tracking comes first, so views hear of exits and entries before the mouse event that
        // caused them.
        if (e->kind == kEventMouseMoved || e->kind == kEventMouseDragged || e->kind == kEventMouseDown)
            UpdateTracking();
        WindowRef w = nullptr;
        e->GetValue(kEventParamWindowRef, typeWindowRef, w);
        // The window may have closed since the event was resolved; the application target then
        // gets the event.
        if (w && !IsLiveWindow(w))
            w = nullptr;
        // Handlers may close the window, so it is held until the last test and use of w.
        if (w)
            CFRetain(w);
        OSStatus s = Dispatch(e, w ? &w->target : GetApplicationEventTarget());
        // A press becomes a click only when no handler took the raw event.
        if (s == eventNotHandledErr && e->kind == kEventMouseDown && w && IsLiveWindow(w))
            ClickInWindow(w, e);
        if (w)
            CFRelease(w);
        // The click may have moved, hidden or removed views under a mouse that stayed still.
        if (e->kind == kEventMouseDown)
            UpdateTracking();
        return;
    }
    case kEventClassKeyboard:
        KeyInput(e);
        return;
    case kEventClassWindow:
    {
        WindowRef w = nullptr;
        e->GetValue(kEventParamDirectObject, typeWindowRef, w);
        if (w && IsLiveWindow(w))
            Dispatch(e, &w->target);
        return;
    }
    case kEventClassApplication:
        // These two kinds are not forwarded as they are: SendAppActivation drops repeats and sends
        // events of its own. Other application events go to the application target below.
        if (e->kind == kEventAppActivated || e->kind == kEventAppDeactivated)
        {
            SendAppActivation(e->kind == kEventAppActivated);
            return;
        }
        break;
    }
    Dispatch(e, GetApplicationEventTarget());
}

void SendAppActivation(bool active)
{
    if (Input().appActive == active)
        return;
    // Stored before dispatching, so a handler that asks for the same state again returns at once.
    Input().appActive = active;
    EventRef e = NewEvent(kEventClassApplication, active ? kEventAppActivated : kEventAppDeactivated);
    Dispatch(e, GetApplicationEventTarget());
    ReleaseEvent(e);
    EventRef f = NewEvent(kEventClassApplication, kEventAppFrontSwitched);
    Dispatch(f, GetApplicationEventTarget());
    ReleaseEvent(f);
}

void UpdateTracking()
{
    InputState& in = Input();
    // Before the first resolved mouse event the position means nothing.
    if (!in.haveMouse)
        return;
    WindowRef under = WindowAtScreenPoint(in.mouse);
    // Changes are collected before anything is sent, because a handler may add or dispose areas
    // and so invalidate the loop over the list.
    std::vector<HIViewTrackingAreaRef> exits, enters;
    for (HIViewTrackingAreaRef a : Areas())
    {
        bool inside = false;
        WindowRef w = WindowOf(a->view);
        // An area counts as inside only if the window found under the mouse is its own, so a part
        // covered by another window does not count.
        if (w && w == under && EffectivelyVisible(a->view))
            inside = Contains(VisibleRectInWindow(a->view), ToWindow(w, in.mouse));
        if (inside != a->inside)
            (inside ? enters : exits).push_back(a);
    }
    // Inner views are left first and entered last.
    std::stable_sort(exits.begin(), exits.end(),
                     [](auto a, auto b) { return ViewDepth(a->view) > ViewDepth(b->view); });
    std::stable_sort(enters.begin(), enters.end(),
                     [](auto a, auto b) { return ViewDepth(a->view) < ViewDepth(b->view); });
    auto send = [&](HIViewTrackingAreaRef a, bool entering)
    {
        // An earlier handler may have disposed this area, or a nested UpdateTracking may have
        // reported the change already.
        if (!IsLiveArea(a) || a->inside == entering)
            return;
        // Set before sending, so that a nested call does not report the same change twice.
        a->inside = entering;
        HIViewRef v = a->view;
        CFRetain(v);
        EventRef e = NewEvent(kEventClassControl,
                              entering ? kEventControlTrackingAreaEntered : kEventControlTrackingAreaExited);
        HIPoint local{0, 0};
        if (WindowRef w = WindowOf(v))
        {
            HIPoint wp = ToWindow(w, in.mouse);
            HIRect vr = ViewRectInWindow(v);
            local = HIPoint{wp.x - vr.origin.x, wp.y - vr.origin.y};
        }
        e->SetValue(kEventParamMouseLocation, typeHIPoint, local);
        e->SetValue(kEventParamKeyModifiers, typeUInt32, in.modifiers);
        e->SetValue(kEventParamHIViewTrackingArea, typeHIViewTrackingAreaRef, a);
        SendToView(v, e);
        ReleaseEvent(e);
        CFRelease(v);
    };
    // All exits go out before the first entry, so moving between neighbouring views never shows
    // both as entered.
    for (auto a : exits)
        send(a, false);
    for (auto a : enters)
        send(a, true);
}

// Must be called before the view's memory goes, since areas hold a bare pointer to it. Only areas
// of this very view go, not those of its children.
void DropTrackingAreas(HIViewRef v)
{
    auto& areas = Areas();
    for (auto it = areas.begin(); it != areas.end();)
        if ((*it)->view == v)
        {
            delete *it;
            it = areas.erase(it);
        }
        else
            ++it;
}

// The mouse is no longer inside the areas of a view that leaves its window; it is told nothing
// (it may be on its way out of existence).
void ForgetTrackingInside(HIViewRef top)
{
    // Climbs from each entered area's view towards the root, looking for top, which itself counts.
    // With the flag cleared, a later UpdateTracking can report a fresh entry but no exit.
    for (HIViewTrackingAreaRef a : Areas())
        for (HIViewRef p = a->inside ? a->view : nullptr; p; p = p->parent)
            if (p == top)
            {
                a->inside = false;
                break;
            }
}

} // namespace carbon

extern "C"
{

    // Works as a choice only until a back end exists; after that it just tells whether the
    // existing one is of the wanted kind. A failed choice leaves the matter open for a later call.
    bool CarbonBackendSelect(CarbonBackendKind kind)
    {
        if (gBackend)
            return gBackend->Kind() == kind;
        if (kind == kCarbonBackendGtk)
            gBackend = MakeGtkBackend();
        else if (kind == kCarbonBackendOffscreen)
            gBackend = MakeOffscreenBackend();
        return gBackend != nullptr;
    }

    // Asking forces the choice if none was made, so a later CarbonBackendSelect can no longer
    // change it.
    CarbonBackendKind CarbonBackendCurrent(void)
    {
        return CurrentBackend()->Kind();
    }

    void CarbonInjectMouseDown(CGPoint screenPoint, UInt32 modifiers, UInt32 clickCount)
    {
        // Measured from the last injected position, not the last dispatched one: from (100, 100)
        // to (110, 95) gives (10, -5).
        HIPoint delta{screenPoint.x - gInjectPos.x, screenPoint.y - gInjectPos.y};
        gInjectPos = screenPoint;
        gInjectDown = true;
        EventRef e = MouseEvent(kEventMouseDown, screenPoint, delta, modifiers);
        e->SetValue(kEventParamClickCount, typeUInt32, clickCount ? clickCount : 1u);
        Post(e);
    }

    void CarbonInjectMouseUp(CGPoint screenPoint, UInt32 modifiers)
    {
        HIPoint delta{screenPoint.x - gInjectPos.x, screenPoint.y - gInjectPos.y};
        gInjectPos = screenPoint;
        gInjectDown = false;
        EventRef e = MouseEvent(kEventMouseUp, screenPoint, delta, modifiers);
        e->SetValue(kEventParamClickCount, typeUInt32, 1u);
        Post(e);
    }

    void CarbonInjectMouseMove(CGPoint screenPoint, UInt32 modifiers)
    {
        HIPoint delta{screenPoint.x - gInjectPos.x, screenPoint.y - gInjectPos.y};
        // While the mouse is dissociated the position stays put, and the event carries that old
        // position with the motion showing only in the delta.
        if (CGCairoIsMouseAssociated())
            gInjectPos = screenPoint;
        Post(MouseEvent(gInjectDown ? kEventMouseDragged : kEventMouseMoved, gInjectPos, delta, modifiers));
    }

    void CarbonInjectMouseMoveBy(int32_t dx, int32_t dy, UInt32 modifiers)
    {
        if (CGCairoIsMouseAssociated())
            gInjectPos = HIPoint{gInjectPos.x + dx, gInjectPos.y + dy};
        // The delta is the requested step whether or not the position moved.
        HIPoint delta{static_cast<CGFloat>(dx), static_cast<CGFloat>(dy)};
        Post(MouseEvent(gInjectDown ? kEventMouseDragged : kEventMouseMoved, gInjectPos, delta, modifiers));
    }

    void CarbonInjectMouseWheel(CGPoint screenPoint, EventMouseWheelAxis axis, SInt32 delta, UInt32 modifiers)
    {
        // The pointer's own movement is kept apart from the wheel amount, which has its own
        // parameter.
        HIPoint move{screenPoint.x - gInjectPos.x, screenPoint.y - gInjectPos.y};
        gInjectPos = screenPoint;
        EventRef e = MouseEvent(kEventMouseWheelMoved, screenPoint, move, modifiers);
        e->SetValue(kEventParamMouseWheelAxis, typeMouseWheelAxis, axis);
        e->SetValue(kEventParamMouseWheelDelta, typeSInt32, delta);
        Post(e);
    }

    void CarbonInjectKey(const char* utf8Text, UInt8 charCode, UInt32 keyCode, UInt32 modifiers)
    {
        EventRef e = NewEvent(kEventClassKeyboard, kEventRawKeyDown);
        e->SetValue(kEventParamKeyMacCharCodes, typeChar, static_cast<char>(charCode));
        e->SetValue(kEventParamKeyCode, typeUInt32, keyCode);
        e->SetValue(kEventParamKeyModifiers, typeUInt32, modifiers);
        glong units = 0;
        // Null or invalid UTF-8 both yield no text and a length of zero. Otherwise the size is in
        // bytes of UTF-16: "é" is one unit, 2 bytes, and a character beyond the basic plane is two
        // units, 4 bytes.
        gunichar2* text = utf8Text ? g_utf8_to_utf16(utf8Text, -1, nullptr, &units, nullptr) : nullptr;
        e->Set(kEventParamKeyUnicodes, typeUnicodeText, text, text ? units * sizeof(UniChar) : 0);
        g_free(text);
        Post(e);
    }

    void CarbonInjectCloseBox(WindowRef window)
    {
        // The window may still close while the event waits, so DispatchInput tests it again.
        if (!IsLiveWindow(window))
            return;
        EventRef e = NewEvent(kEventClassWindow, kEventWindowClose);
        e->SetValue(kEventParamDirectObject, typeWindowRef, window);
        Post(e);
    }

    void CarbonInjectAppActivation(bool active)
    {
        // Goes through the queue, so activation keeps its place among other injected input.
        Post(NewEvent(kEventClassApplication, active ? kEventAppActivated : kEventAppDeactivated));
    }

    CGPoint CarbonGetMouseLocation(void)
    {
        // This can be ahead of Input().mouse, which changes only when an event is resolved.
        return gInjectPos;
    }

    OSStatus HIViewNewTrackingArea(HIViewRef inView, HIShapeRef inShape, HIViewTrackingAreaID inID,
                                   HIViewTrackingAreaRef* outRef)
    {
        if (!IsLiveView(inView) || inShape || !outRef)
            return paramErr; // only areas covering the whole view are made
        // A new area starts as outside and nothing is sent here. If the mouse is already over the
        // view, the next UpdateTracking reports the entry.
        auto* a = new OpaqueHIViewTrackingAreaRef{inView, inID, false};
        Areas().push_back(a);
        *outRef = a;
        return noErr;
    }

    OSStatus HIViewDisposeTrackingArea(HIViewTrackingAreaRef inTrackingRef)
    {
        auto& areas = Areas();
        // Looking the handle up first turns an unknown or already disposed one into paramErr
        // instead of a second delete. The view gets no exit event.
        auto it = std::find(areas.begin(), areas.end(), inTrackingRef);
        if (it == areas.end())
            return paramErr;
        delete *it;
        areas.erase(it);
        return noErr;
    }

    OSStatus HIViewGetTrackingAreaID(HIViewTrackingAreaRef inTrackingRef, HIViewTrackingAreaID* outID)
    {
        if (!IsLiveArea(inTrackingRef) || !outID)
            return paramErr;
        *outID = inTrackingRef->id;
        return noErr;
    }

} // extern "C"
