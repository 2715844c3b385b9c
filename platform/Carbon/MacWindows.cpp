// Windows: creation and disposal, order and activation, bounds, title, constraining to the screen,
// full-screen mode, and the back end's screen.
#include <algorithm>
#include <set>

#include "CarbonInternal.h"
#include "Carbon/FullScreen.h"
#include "CoreGraphics/CGDirectDisplay.h"

using namespace carbon;

// Has no fields because only its address matters: the main device handle leads to it.
struct OpaqueGDevice
{
};

namespace
{

// CreateNewWindow adds to this set and DisposeWindow removes from it. It is allocated once and
// never destroyed, so code that runs during program exit can still look windows up.
std::set<WindowRef>& LiveWindows()
{
    static auto* s = new std::set<WindowRef>;
    return *s;
}

// The window last made active, or null. It holds no reference, so DisposeWindow has to clear it.
WindowRef gActive = nullptr;

bool IsFloating(WindowRef w)
{
    return w->windowClass == kFloatingWindowClass || w->windowClass == kUtilityWindowClass;
}

// Front of the window's layer: floating windows lie above the others.
void PlaceAtFront(WindowRef w)
{
    auto& order = WindowOrder();
    // Taking the window out first keeps one entry per window and lets the same code serve new and
    // existing windows. With floating F1, F2 and ordinary A, B in the order F1 F2 A B, placing B
    // gives F1 F2 B A, while placing F2 gives F2 F1 A B.
    order.erase(std::remove(order.begin(), order.end(), w), order.end());
    auto pos = order.begin();
    if (!IsFloating(w))
        while (pos != order.end() && IsFloating(*pos))
            ++pos;
    order.insert(pos, w);
}

// Rect fields are 16 bits wide, so sums are limited here instead of wrapping: 40000 becomes 32767,
// not -25536.
short Clamp16(long v)
{
    return static_cast<short>(std::max(-32768L, std::min(32767L, v)));
}

// Moving, sizing and constraining all end here. Equal bounds return early, so they cause neither a
// back end call nor an event. The new content is stored before the two calls because
// WindowBoundsDidChange reads it from the window and gets the old one as an argument.
void SetContent(WindowRef w, Rect content, UInt32 attributes)
{
    Rect previous = w->content;
    if (previous.top == content.top && previous.left == content.left && previous.bottom == content.bottom &&
        previous.right == content.right)
        return;
    w->content = content;
    CurrentBackend()->WindowBoundsChanged(w);
    WindowBoundsDidChange(w, previous, attributes);
}

// What EndFullScreen needs to undo BeginFullScreen. Its address is the restore pointer given to
// the caller, and it holds no reference to the window.
struct FullScreenState
{
    WindowRef window;
    bool hidCursor;
};

// Lets EndFullScreen check a caller's pointer by value before reading through it.
std::set<FullScreenState*>& FullScreenStates()
{
    static auto* s = new std::set<FullScreenState*>;
    return *s;
}

OpaqueGDevice gMainDevice;
// A GDHandle is a pointer to a pointer, so GetMainDevice needs this variable to have an address to
// hand out.
OpaqueGDevice* gMainDevicePtr = &gMainDevice;

} // namespace

OpaqueWindowPtr::OpaqueWindowPtr() : Object(kTypeWindow)
{
    // Links the event target back to its window, as events are dispatched to the target and not to
    // the window itself.
    target.window = this;
}

// The title and the backing surface belong to the window and go with it. DisposeWindow normally
// detaches the view tree long before; this covers a root that is still set.
OpaqueWindowPtr::~OpaqueWindowPtr()
{
    if (root)
        DetachWindowTree(this);
    if (title)
        CFRelease(title);
    if (backing)
        cairo_surface_destroy(backing);
}

namespace carbon
{

// Looks up the pointer's value without reading through it, so null and pointers to windows already
// disposed of simply give false.
bool IsLiveWindow(WindowRef w)
{
    return w && LiveWindows().count(w) != 0;
}

// Front to back, with hidden windows included and floating ones ahead of the others. The entries
// hold no references; DisposeWindow takes its window out.
std::vector<WindowRef>& WindowOrder()
{
    static auto* v = new std::vector<WindowRef>;
    return *v;
}

WindowRef WindowAtScreenPoint(HIPoint p)
{
    for (WindowRef w : WindowOrder())
    {
        if (!w->visible)
            continue;
        Rect s = w->Structure();
        // Right and bottom edges lie outside: a window from 10 to 110 has x = 10 but not x = 110,
        // so windows that touch never share a point. The title bar counts, as the structure is
        // tested.
        if (p.x >= s.left && p.x < s.right && p.y >= s.top && p.y < s.bottom)
            return w;
    }
    return nullptr;
}

// A handler may dispose of the window during the dispatch. Callers that go on using it hold a
// reference or ask IsLiveWindow again.
void SendWindowEvent(WindowRef w, UInt32 kind)
{
    EventRef e = NewEvent(kEventClassWindow, kind);
    e->SetValue(kEventParamDirectObject, typeWindowRef, w);
    Dispatch(e, &w->target);
    ReleaseEvent(e);
}

// Makes the frontmost visible window the active one. It has to be called after each change of
// order or visibility, and does nothing when the front window is already active.
void UpdateActiveWindow()
{
    WindowRef front = FrontWindow();
    if (front == gActive)
        return;
    WindowRef old = gActive;
    // Set before the events go out, so that a handler which selects or shows windows starts from
    // the new state when it gets here again.
    gActive = front;
    if (old && IsLiveWindow(old))
        SendWindowEvent(old, kEventWindowDeactivated);
    // The deactivation handler may have changed the front window. If it selected C while B was
    // about to be activated, the nested call has set gActive to C, and B must not be activated
    // after it.
    if (front && IsLiveWindow(front) && gActive == front)
        SendWindowEvent(front, kEventWindowActivated);
}

// Expects the new content in the window already and the old one in previous. It fits the root view
// to the new structure first, so handlers of the bounds event see views and window in agreement.
void WindowBoundsDidChange(WindowRef w, const Rect& previous, UInt32 attributes)
{
    Rect s = w->Structure();
    if (w->root)
    {
        w->root->frame = CGRectMake(0, 0, s.right - s.left, s.bottom - s.top);
        ViewTreeChanged();
    }
    // Only a change of size redraws the window. Going from left 10, right 310 to left 40, right
    // 340 keeps the width of 300 and sets just the origin flag; dragging the left edge alone sets
    // both flags.
    if (previous.right - previous.left != w->content.right - w->content.left ||
        previous.bottom - previous.top != w->content.bottom - w->content.top)
    {
        attributes |= kWindowBoundsChangeSizeChanged;
        InvalidateWindowRect(w, CGRectMake(0, 0, s.right - s.left, s.bottom - s.top));
    }
    if (previous.left != w->content.left || previous.top != w->content.top)
        attributes |= kWindowBoundsChangeOriginChanged;
    // The reference keeps the window's memory, and the target inside it, valid if a handler
    // disposes of the window during the dispatch.
    CFRetain(w);
    EventRef e = NewEvent(kEventClassWindow, kEventWindowBoundsChanged);
    e->SetValue(kEventParamDirectObject, typeWindowRef, w);
    e->SetValue(kEventParamAttributes, typeUInt32, attributes);
    e->SetValue(kEventParamCurrentBounds, typeQDRectangle, w->content);
    e->SetValue(kEventParamPreviousBounds, typeQDRectangle, previous);
    Dispatch(e, &w->target);
    ReleaseEvent(e);
    // The window may have moved under a resting mouse, so the tracking areas are checked again
    // without waiting for a mouse event.
    if (IsLiveWindow(w))
        UpdateTracking();
    CFRelease(w);
}

} // namespace carbon

extern "C"
{

    OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                             WindowRef* outWindow)
    {
        if (!contentBounds || !outWindow)
            return paramErr;
        *outWindow = nullptr;
        switch (windowClass)
        {
        case kAlertWindowClass:
        case kMovableAlertWindowClass:
        case kModalWindowClass:
        case kMovableModalWindowClass:
        case kFloatingWindowClass:
        case kDocumentWindowClass:
        case kUtilityWindowClass:
        case kPlainWindowClass:
            break;
        default:
            return paramErr;
        }
        // Empty and inverted rectangles are refused, so a window starts with at least one pixel of
        // content.
        if (contentBounds->right <= contentBounds->left || contentBounds->bottom <= contentBounds->top)
            return paramErr;
        Backend* backend = CurrentBackend();
        WindowRef w = new OpaqueWindowPtr;
        w->windowClass = windowClass;
        w->attributes = attributes;
        w->content = *contentBounds;
        // The back end is given the window itself to work out the height, so class, attributes and
        // content are filled in first. The root's frame, taken from the structure below, depends
        // on the result.
        w->titleBar = backend->TitleBarHeight(w);
        HIViewRef root = new OpaqueControlRef;
        root->window = w;
        Rect s = w->Structure();
        root->frame = CGRectMake(0, 0, s.right - s.left, s.bottom - s.top);
        w->root = root;
        ViewTreeChanged();
        // From here on the other calls accept the window. It is registered and ordered before the
        // back end hears of it, and no activation takes place until it is shown or selected.
        LiveWindows().insert(w);
        PlaceAtFront(w);
        backend->WindowCreated(w);
        *outWindow = w;
        return noErr;
    }

    void DisposeWindow(WindowRef window)
    {
        if (!IsLiveWindow(window))
            return;
        window->disposed = true;
        // Leaving the live set comes first: whatever runs during the rest of the disposal finds
        // the window no longer valid, and a nested DisposeWindow for it returns at once.
        LiveWindows().erase(window);
        auto& order = WindowOrder();
        order.erase(std::remove(order.begin(), order.end(), window), order.end());
        window->focus = nullptr;
        Backend* backend = CurrentBackend();
        if (window->visible)
        {
            // Done directly and not through HideWindow, so a window being disposed of sends no
            // hidden event.
            window->visible = false;
            backend->WindowShown(window, false);
        }
        backend->WindowDisposed(window);
        window->backend.reset();
        DetachWindowTree(window);
        // Cleared before the update so that the next front window is activated without a
        // deactivation event for this one.
        if (gActive == window)
            gActive = nullptr;
        UpdateActiveWindow();
        UpdateTracking();
        // Gives up the reference from creation. Code further up the stack that retained the window
        // can still finish with it.
        CFRelease(window);
    }

    HIViewRef HIViewGetRoot(WindowRef inWindow)
    {
        // The window keeps its reference to the root; the caller gets none to release.
        return IsLiveWindow(inWindow) ? inWindow->root : nullptr;
    }

    Boolean IsValidWindowPtr(WindowRef possibleWindow)
    {
        return IsLiveWindow(possibleWindow);
    }

    OSStatus GetWindowClass(WindowRef inWindow, WindowClass* outClass)
    {
        if (!IsLiveWindow(inWindow) || !outClass)
            return errInvalidWindowRef;
        *outClass = inWindow->windowClass;
        return noErr;
    }

    OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes)
    {
        if (!IsLiveWindow(window) || !outAttributes)
            return errInvalidWindowRef;
        *outAttributes = window->attributes;
        return noErr;
    }

    OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setTheseAttributes,
                                    WindowAttributes clearTheseAttributes)
    {
        if (!IsLiveWindow(window))
            return errInvalidWindowRef;
        // A bit both set and cleared would be ambiguous, so it is refused before anything changes.
        if (setTheseAttributes & clearTheseAttributes)
            return paramErr;
        window->attributes = (window->attributes | setTheseAttributes) & ~clearTheseAttributes;
        // The back end has no separate call for attributes; the title notification serves for
        // them, as it does for entering full screen.
        CurrentBackend()->WindowTitleChanged(window);
        return noErr;
    }

    OSStatus GetWindowBounds(WindowRef window, WindowRegionCode regionCode, Rect* globalBounds)
    {
        if (!IsLiveWindow(window) || !globalBounds)
            return errInvalidWindowRef;
        const Rect& c = window->content;
        switch (regionCode)
        {
        // The title text region is answered with the whole title bar. With a content top of 60 and
        // a bar of 22 both run from 38 to 60.
        case kWindowTitleBarRgn:
        case kWindowTitleTextRgn:
            *globalBounds = Rect{static_cast<short>(c.top - window->titleBar), c.left, c.top, c.right};
            return noErr;
        case kWindowStructureRgn:
            *globalBounds = window->Structure();
            return noErr;
        case kWindowContentRgn:
        case kWindowGlobalPortRgn:
            *globalBounds = c;
            return noErr;
        }
        return paramErr;
    }

    OSStatus SetWindowBounds(WindowRef window, WindowRegionCode regionCode, const Rect* globalBounds)
    {
        if (!IsLiveWindow(window) || !globalBounds)
            return errInvalidWindowRef;
        Rect r = *globalBounds;
        // Structure and content differ only at the top. A structure top of 38 with a bar of 22
        // gives a content top of 60, and the other three edges stay.
        if (regionCode == kWindowStructureRgn)
            r.top = Clamp16(r.top + window->titleBar);
        else if (regionCode != kWindowContentRgn)
            return paramErr;
        // Tested after the conversion, so a structure no taller than its title bar fails too: 38
        // to 58 with a bar of 22 would leave content from 60 to 58.
        if (r.right <= r.left || r.bottom <= r.top)
            return paramErr;
        SetContent(window, r, 0);
        return noErr;
    }

    OSStatus SetWindowTitleWithCFString(WindowRef inWindow, CFStringRef inString)
    {
        if (!IsLiveWindow(inWindow))
            return errInvalidWindowRef;
        if (!inString)
            return paramErr;
        // A copy, so that later changes to a mutable string do not reach the title. It is made
        // before the old title is released, which keeps it correct when the caller passes that
        // very string.
        CFStringRef copy = CFStringCreateCopy(nullptr, inString);
        if (inWindow->title)
            CFRelease(inWindow->title);
        inWindow->title = copy;
        CurrentBackend()->WindowTitleChanged(inWindow);
        return noErr;
    }

    OSStatus CopyWindowTitleAsCFString(WindowRef inWindow, CFStringRef* outString)
    {
        if (!IsLiveWindow(inWindow) || !outString)
            return errInvalidWindowRef;
        *outString = inWindow->title ? static_cast<CFStringRef>(CFRetain(inWindow->title)) : CFSTR("");
        // The constant string is retained as well, so the caller releases the result the same way
        // in both cases.
        if (!inWindow->title)
            CFRetain(*outString);
        return noErr;
    }

    OSStatus RepositionWindow(WindowRef window, WindowRef parentWindow, WindowPositionMethod method)
    {
        if (!IsLiveWindow(window))
            return errInvalidWindowRef;
        Rect area;
        GetAvailableWindowPositioningBounds(GetMainDevice(), &area);
        // Centring on a parent that is not a live window falls back to centring on the screen.
        bool onParent = method == kWindowCenterOnParentWindow && IsLiveWindow(parentWindow);
        if (onParent)
            area = parentWindow->Structure();
        Rect s = window->Structure();
        int width = s.right - s.left, height = s.bottom - s.top;
        int left = area.left + (area.right - area.left - width) / 2;
        // Alerts get a third of the free height above them, other methods half. In an area from 25
        // to 825 a window 200 high goes to 25 + 600 / 3 = 225 as an alert and to 325 otherwise.
        int top = method == kWindowAlertPositionOnMainScreen
                      ? area.top + (area.bottom - area.top - height) / 3
                      : area.top + (area.bottom - area.top - height) / 2;
        // A window larger than the screen area starts at its top left corner, keeping the title
        // bar in reach. Over a smaller parent it may stick out evenly on both sides.
        if (!onParent)
        {
            left = std::max<int>(left, area.left);
            top = std::max<int>(top, area.top);
        }
        // MoveWindow takes the content's corner, so the title bar is added to the structure top
        // worked out above.
        MoveWindow(window, Clamp16(left), Clamp16(top + window->titleBar), false);
        return noErr;
    }

    void SelectWindow(WindowRef window)
    {
        if (!IsLiveWindow(window))
            return;
        // A hidden window moves in the order as well, but UpdateActiveWindow passes over it until
        // it is shown.
        PlaceAtFront(window);
        CurrentBackend()->WindowOrderChanged(window);
        UpdateActiveWindow();
    }

    void BringToFront(WindowRef window)
    {
        SelectWindow(window);
    }

    void ShowWindow(WindowRef window)
    {
        if (!IsLiveWindow(window) || window->visible)
            return;
        // Set before UpdateActiveWindow, which looks at visible windows only. The window keeps its
        // place in the order: showing one that lies behind others does not raise it.
        window->visible = true;
        CurrentBackend()->WindowShown(window, true);
        Rect s = window->Structure();
        InvalidateWindowRect(window, CGRectMake(0, 0, s.right - s.left, s.bottom - s.top));
        // Handlers of the shown, activation and tracking events may dispose of the window; the
        // reference holds it until all three steps are over.
        CFRetain(window);
        SendWindowEvent(window, kEventWindowShown);
        UpdateActiveWindow();
        UpdateTracking();
        CFRelease(window);
    }

    void HideWindow(WindowRef window)
    {
        if (!IsLiveWindow(window) || !window->visible)
            return;
        // Cleared first so that UpdateActiveWindow passes activation on to the next visible
        // window. This one stays in the order and returns to the same place when shown.
        window->visible = false;
        CurrentBackend()->WindowShown(window, false);
        CFRetain(window);
        SendWindowEvent(window, kEventWindowHidden);
        UpdateActiveWindow();
        UpdateTracking();
        CFRelease(window);
    }

    Boolean IsWindowVisible(WindowRef window)
    {
        return IsLiveWindow(window) && window->visible;
    }

    Boolean IsWindowActive(WindowRef inWindow)
    {
        return IsLiveWindow(inWindow) && inWindow == gActive;
    }

    // The width and height are those of the content, without the title bar, and its top left
    // corner stays where it is.
    void SizeWindow(WindowRef window, short w, short h, Boolean)
    {
        if (!IsLiveWindow(window) || w <= 0 || h <= 0)
            return;
        Rect c = window->content;
        c.right = Clamp16(c.left + w);
        c.bottom = Clamp16(c.top + h);
        SetContent(window, c, 0);
    }

    // The point is the top left corner of the content, not of the structure: for a structure top
    // of 0 with a title bar of 22, vGlobal has to be 22.
    void MoveWindow(WindowRef window, short hGlobal, short vGlobal, Boolean front)
    {
        if (!IsLiveWindow(window))
            return;
        Rect c = window->content;
        int width = c.right - c.left, height = c.bottom - c.top;
        SetContent(window, Rect{vGlobal, hGlobal, Clamp16(vGlobal + height), Clamp16(hGlobal + width)}, 0);
        // The bounds event has been handled by now and may have ended the window's life;
        // SelectWindow checks for that itself.
        if (front)
            SelectWindow(window);
    }

    // Works on the whole structure whatever region code is passed. The steps widen it by the back
    // end's outsets, shift it into the area, then take the outsets off again.
    OSStatus ConstrainWindowToScreen(WindowRef inWindowRef, WindowRegionCode,
                                     WindowConstrainOptions inOptions, const Rect* inScreenRect,
                                     Rect* outStructure)
    {
        if (!IsLiveWindow(inWindowRef))
            return errInvalidWindowRef;
        Rect area;
        if (inScreenRect)
            area = *inScreenRect;
        else
            GetAvailableWindowPositioningBounds(GetMainDevice(), &area);
        if (area.right <= area.left || area.bottom <= area.top)
            return paramErr;
        Rect s = inWindowRef->Structure();
        int width = s.right - s.left, height = s.bottom - s.top;
        short T = inWindowRef->titleBar;
        // What the window system shows around the structure (its frame and title, a menu bar in
        // the window) has to be on the screen as well.
        Rect out = CurrentBackend()->FrameOutsets(inWindowRef);
        int extraWidth = out.left + out.right, extraHeight = out.top + out.bottom;
        // Shrinks only, never enlarges. In an area of 800 by 600 with extras of 10 and 30, a
        // window of 900 by 700 becomes 790 by 570. The lower limits leave one pixel of width and
        // one row of content below the title bar.
        if (inOptions & kWindowConstrainMayResize)
        {
            width = std::min(width, area.right - area.left - extraWidth);
            height = std::min(height, area.bottom - area.top - extraHeight);
            width = std::max(width, 1);
            height = std::max<int>(height, T + 1);
        }
        // From here left and top are the outer corner, outsets included. With an area from 0 to
        // 800, outsets of 5 on each side and a structure 200 wide at 700, left goes from 695 to
        // 590, and adding the outset back gives 595.
        int left = s.left - out.left, top = s.top - out.top;
        // As much as fits, always keeping the top-left part (title bar and corner) on the screen.
        if (left + width + extraWidth > area.right)
            left = area.right - width - extraWidth;
        // Must follow the test of the right edge: a window too wide for the area has just been
        // pushed past the left one, and this brings it back.
        if (left < area.left)
            left = area.left;
        if (top + height + extraHeight > area.bottom)
            top = area.bottom - height - extraHeight;
        if (top < area.top)
            top = area.top;
        left += out.left;
        top += out.top;
        Rect result{Clamp16(top), Clamp16(left), Clamp16(top + height), Clamp16(left + width)};
        // The result is a structure rectangle, so the title bar is added for the content. With the
        // calculate-only option the window stays untouched and outStructure alone carries the
        // answer.
        if (!(inOptions & kWindowConstrainCalcOnly))
            SetContent(inWindowRef, Rect{Clamp16(top + T), result.left, result.bottom, result.right}, 0);
        if (outStructure)
            *outStructure = result;
        return noErr;
    }

    // Floating windows count, and since they come first in the order a visible one is found before
    // any other. The active window is chosen by this.
    WindowRef FrontWindow(void)
    {
        for (WindowRef w : WindowOrder())
            if (w->visible)
                return w;
        return nullptr;
    }

    WindowRef FrontNonFloatingWindow(void)
    {
        for (WindowRef w : WindowOrder())
            if (w->visible && !IsFloating(w))
                return w;
        return nullptr;
    }

    // The next window further back, hidden ones included. Null for the last window and for one
    // that is not in the order.
    WindowRef GetNextWindow(WindowRef window)
    {
        auto& order = WindowOrder();
        auto it = std::find(order.begin(), order.end(), window);
        if (it == order.end() || ++it == order.end())
            return nullptr;
        return *it;
    }

    // There is a single device. The calls here that take a GDHandle do not look at it.
    GDHandle GetMainDevice(void)
    {
        return reinterpret_cast<GDHandle>(&gMainDevicePtr);
    }

    OSStatus GetAvailableWindowPositioningBounds(GDHandle, Rect* outAvailableRect)
    {
        if (!outAvailableRect)
            return paramErr;
        *outAvailableRect = CurrentBackend()->AvailableBounds();
        return noErr;
    }

    OSStatus GetScreenBounds(GDHandle, Rect* outBounds)
    {
        if (!outBounds)
            return paramErr;
        *outBounds = CurrentBackend()->ScreenBounds();
        return noErr;
    }

    OSErr BeginFullScreen(Ptr* restoreState, GDHandle, short* desiredWidth, short* desiredHeight,
                          WindowRef* newWindow, RGBColor*, long flags)
    {
        Rect screen = CurrentBackend()->ScreenBounds();
        short width = screen.right - screen.left, height = screen.bottom - screen.top;
        if (desiredWidth)
            *desiredWidth = width;
        if (desiredHeight)
            *desiredHeight = height;
        // A preflight only reports the screen size and makes no window, so it comes before the
        // check of restoreState, which may be null then.
        if (flags & fullScreenPreflightSize)
            return noErr;
        // Refused before the window exists, since without a restore pointer the caller could not
        // end full screen.
        if (!restoreState)
            return paramErr;
        WindowRef w = nullptr;
        OSStatus s = CreateNewWindow(kPlainWindowClass,
                                     kWindowNoTitleBarAttribute | kWindowCompositingAttribute |
                                         kWindowStandardHandlerAttribute,
                                     &screen, &w);
        if (s != noErr)
            return static_cast<OSErr>(s);
        // CreateNewWindow has already introduced the window to the back end, so the flag is
        // followed by a notification.
        w->fullScreen = true;
        CurrentBackend()->WindowTitleChanged(w);
        ShowWindow(w);
        SelectWindow(w);
        auto* state = new FullScreenState{w, (flags & fullScreenHideCursor) != 0};
        if (state->hidCursor)
            CGDisplayHideCursor(kCGDirectMainDisplay);
        FullScreenStates().insert(state);
        *restoreState = reinterpret_cast<Ptr>(state);
        if (newWindow)
            *newWindow = w;
        return noErr;
    }

    OSErr EndFullScreen(Ptr fullState, long)
    {
        auto* state = reinterpret_cast<FullScreenState*>(fullState);
        // Also rejects a second call with the same pointer, as the state has left the set by then.
        if (!FullScreenStates().count(state))
            return paramErr;
        // Removed before the disposal, whose event handlers could call back here; they then get
        // paramErr and the state is not deleted twice.
        FullScreenStates().erase(state);
        DisposeWindow(state->window);
        // Undoes just the hide made by this state, which keeps hide and show calls in balance.
        if (state->hidCursor)
            CGDisplayShowCursor(kCGDirectMainDisplay);
        delete state;
        return noErr;
    }

    cairo_surface_t* CarbonCopyWindowImage(WindowRef window)
    {
        if (!IsLiveWindow(window))
            return nullptr;
        RenderWindow(window);
        // Rendering runs draw handlers, which may dispose of the window, so it is checked again
        // before its backing is read.
        if (!IsLiveWindow(window) || !window->backing)
            return nullptr;
        int width = cairo_image_surface_get_width(window->backing);
        int height = cairo_image_surface_get_height(window->backing);
        cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(copy);
        cairo_set_source_surface(cr, window->backing, 0, 0);
        // Replaces the pixels, alpha included, instead of blending them, so transparent parts stay
        // as they are in the backing. The caller owns the returned surface.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        return copy;
    }

    OSStatus CarbonWriteWindowPNG(WindowRef window, const char* path)
    {
        if (!IsLiveWindow(window) || !path)
            return paramErr;
        RenderWindow(window);
        // The back end's capture is preferred, with the window's own backing as the fallback.
        // Either surface belongs to this function, which destroys it after writing. No image gives
        // paramErr, a failed write ioErr.
        cairo_surface_t* image = CurrentBackend()->CaptureWindow(window);
        if (!image)
            image = CarbonCopyWindowImage(window);
        if (!image)
            return paramErr;
        cairo_status_t st = cairo_surface_write_to_png(image, path);
        cairo_surface_destroy(image);
        return st == CAIRO_STATUS_SUCCESS ? noErr : ioErr;
    }

} // extern "C"
