// Views on the platform's view tree. The platform does layout, clipping, invalidation and event
// delivery; this file turns its control, mouse, text and application events into calls of the
// view's virtual operations, runs click tracking, keeps the one keyboard focus of the process and
// multiplies transparency down the hierarchy.
#include "UI/View.h"

#include "Base/Log.h"
#include "UI/DrawingContext.h"
#include "UI/TextInputEvent.h"
#include "UI/UIErrors.h"

#include <CoreFoundation/CFString.h>
#include <Carbon/Carbon.h>
#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreGraphics/CGRemoteOperation.h>

#include <cmath>
#include <map>
#include <vector>

namespace Zorbine
{

// The registered platform view class of the framework's views.
struct ZorbineHIObjectClassRef
{
    // Filled in by the registration in ViewClass; null until that has succeeded.
    HIObjectClassRef fClassRef = nullptr;
    CFStringRef fClassID = CFSTR("com.orvo.zorbine.view");
};

namespace
{

// Installed on each platform view the framework creates. The tracking-area events are kept in a
// list of their own because SetUp adds or removes them according to kViewFeatureMousePosition.
EventTypeSpec const kControlEvents[] = {
    {kEventClassControl, kEventControlHitTest},
    {kEventClassControl, kEventControlDraw},
    {kEventClassControl, kEventControlClick},
    {kEventClassControl, kEventControlClickActivation},
    {kEventClassControl, kEventControlVisibilityChanged},
};
// Installed on the application target, not on the view. The text, mouse-moved and wheel types
// below are added to this same handler while they are wanted and taken off again afterwards.
EventTypeSpec const kAppEvents[] = {{kEventClassApplication, kEventAppFrontSwitched}};
EventTypeSpec const kTrackingEvents[] = {
    {kEventClassControl, kEventControlTrackingAreaEntered},
    {kEventClassControl, kEventControlTrackingAreaExited},
};
EventTypeSpec const kTextEvent = {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent};
EventTypeSpec const kMovedEvent = {kEventClassMouse, kEventMouseMoved};
EventTypeSpec const kWheelEvent = {kEventClassMouse, kEventMouseWheelMoved};

// Reads one event parameter into `value`. The platform is told sizeof(T) as the buffer size, so T
// must be the C type that belongs to `type`; the status goes back to the caller unthrown.
template <class T> OSStatus GetParam(EventRef event, EventParamName name, EventParamType type, T& value)
{
    return GetEventParameter(event, name, type, nullptr, sizeof(T), nullptr, &value);
}

// For parameters the handling cannot do without: a failure is logged and thrown as a long, which
// EventCallback turns into eventNotHandledErr when it happens during event delivery.
template <class T> T RequireParam(EventRef event, EventParamName name, EventParamType type)
{
    T value{};
    ZORBINE_REQUIRE_NOERR(GetParam(event, name, type, value));
    return value;
}

// For parameters an event may lack: each failure gives `fallback`, and nothing is logged.
template <class T> T OptionalParam(EventRef event, EventParamName name, EventParamType type, T fallback)
{
    T value{};
    return GetParam(event, name, type, value) == noErr ? value : fallback;
}

long Round(float v)
{
    return std::lround(v); // halves away from zero
}

// Handles the life cycle of the platform object itself. No instance data is made here, so
// construct and destruct have nothing to do; the state of a view lives in ViewData, which reaches
// its events through separately installed handlers. Initialisation is passed on to the superclass
// handler.
OSStatus ClassHandler(EventHandlerCallRef call, EventRef event, void*)
{
    try
    {
        if (GetEventClass(event) != kEventClassHIObject)
        {
            return eventNotHandledErr;
        }
        switch (GetEventKind(event))
        {
        case kEventHIObjectConstruct:
        case kEventHIObjectDestruct:
            return noErr;
        case kEventHIObjectInitialize:
            return CallNextEventHandler(call, event);
        default:
            return eventNotHandledErr;
        }
    }
    catch (...)
    {
        return eventNotHandledErr;
    }
}

// Registers the view class at the first call and returns the same record afterwards. When the
// registration throws, the static stays uninitialised, so the next call tries again.
ZorbineHIObjectClassRef const& ViewClass()
{
    static ZorbineHIObjectClassRef const classRef = []
    {
        ZorbineHIObjectClassRef c;
        EventTypeSpec const events[] = {{kEventClassHIObject, kEventHIObjectConstruct},
                                        {kEventClassHIObject, kEventHIObjectInitialize},
                                        {kEventClassHIObject, kEventHIObjectDestruct}};
        ZORBINE_REQUIRE_NOERR(HIObjectRegisterSubclass(c.fClassID, kHIViewClassID, 0, ClassHandler, 3, events,
                                                       nullptr, &c.fClassRef));
        return c;
    }();
    return classRef;
}

// The relative movement of the event TrackMouse took last: the drag's own movement, 0 for others.
Point gLastTrackDelta;

// Waits for the next mouse event of a drag and says what it was: 0 the button is up, 1 a drag or
// another event, 2 a horizontal wheel turn, 3 a vertical one. `point` changes for a drag only and
// `delta` for a wheel turn only, so callers keep the last position between events.
int TrackMouseEvent(HIViewRef view, Point& point, unsigned long& modifiers, long& delta)
{
    // Cleared before anything can return, so that an event without movement of its own never
    // reports the movement of an earlier drag.
    gLastTrackDelta = Point{};
    if (!StillDown())
    {
        return 0;
    }
    EventTypeSpec const types[] = {{kEventClassMouse, kEventMouseUp},
                                   {kEventClassMouse, kEventMouseDragged},
                                   {kEventClassMouse, kEventMouseWheelMoved}};
    EventRef event = nullptr;
    // Blocks without a time limit and takes the event off the queue, which makes this function its
    // owner. Release then frees it on each way out, including a throw from RequireParam.
    ZORBINE_REQUIRE_NOERR(ReceiveNextEvent(3, types, kEventDurationForever, true, &event));
    struct Release
    {
        EventRef e;
        ~Release() { ReleaseEvent(e); }
    } release{event};
    if (GetEventClass(event) != kEventClassMouse)
    {
        return 1;
    }
    modifiers = RequireParam<UInt32>(event, kEventParamKeyModifiers, typeUInt32);
    switch (GetEventKind(event))
    {
    case kEventMouseDragged:
    {
        HIPoint p = RequireParam<HIPoint>(event, kEventParamWindowMouseLocation, typeHIPoint);
        // The event gives the location relative to the window; a null source view stands for that
        // window, so the result is in the coordinates of `view`.
        ZORBINE_REQUIRE_NOERR(HIViewConvertPoint(&p, nullptr, view));
        point = Point{static_cast<float>(p.x), static_cast<float>(p.y)};
        HIPoint moved = OptionalParam<HIPoint>(event, kEventParamMouseDelta, typeHIPoint, HIPoint{0, 0});
        gLastTrackDelta = Point{static_cast<float>(moved.x), static_cast<float>(moved.y)};
        return 1;
    }
    case kEventMouseWheelMoved:
    {
        EventMouseWheelAxis axis =
            RequireParam<EventMouseWheelAxis>(event, kEventParamMouseWheelAxis, typeMouseWheelAxis);
        delta = RequireParam<SInt32>(event, kEventParamMouseWheelDelta, typeSInt32);
        return axis == kEventMouseWheelAxisY ? 3 : 2;
    }
    // A mouse-up lands here and returns 1 with `point` unchanged. The end of the drag is found by
    // the StillDown check of the following call, so a tracking loop sees one more step at the last
    // position.
    default:
        return 1;
    }
}

} // namespace

// The platform side of a View: it owns the event handlers, the tracking area and, where it made
// it, the platform view. Framework parents are linked through fParent, beside the platform's own
// superview links, because alpha and the search for a focus taker run along framework views.
struct View::ViewData
{
    ViewData(View& view, HIViewRef platformView);
    virtual ~ViewData();

    static OSStatus EventCallback(EventHandlerCallRef call, EventRef event, void* userData);
    OSStatus HandleEvent(EventRef event);
    OSStatus HandleClick(EventRef event);
    OSStatus HandleDraw(EventRef event);
    OSStatus HandleTextInput(EventRef event);
    void MaybeEnableKeyEvents(bool take);
    void SetUp();
    void UpdateMousePositionEvents();
    void LoseFocusBelow();
    float EffectiveAlpha() const;
    // Marks the platform view opaque when the view paints every pixel of its bounds with opaque
    // colour (not transparent, declares it, drawn at full alpha), and clears the mark otherwise;
    // `below`: the views below it too (their alpha follows this one's).
    void UpdateOpaque(bool below);
    // Changes the parent link and keeps both child counts in step. fParent should be changed
    // through here alone: the destructor and UpdateOpaque skip their search for children when
    // fChildren is 0.
    void SetParent(ViewData* parent)
    {
        if (fParent != nullptr)
            --fParent->fChildren;
        fParent = parent;
        if (fParent != nullptr)
            ++fParent->fChildren;
    }

    View* fView;
    HIViewRef fPlatformView;
    HIViewTrackingAreaRef fTrackingArea;
    // Both handlers stay null for a platform view that was passed in. Such a view gets no control
    // events from here, and the focus and mouse-move functions return early for it.
    EventHandlerRef fControlHandler;
    EventHandlerRef fAppHandler;
    ViewData* fParent;
    // Views that have this one as their parent: a view that has none (most, by the time they go)
    // need not look for them among every view when it goes.
    size_t fChildren = 0;
    // One context for the life of the view: it keeps the font set by SetupFont, while the
    // platform's drawing context is bound to it during a draw event only.
    DrawingContext fContext;
    float fAlpha;
    // True only for a platform view created by the constructor; the destructor releases no other.
    bool fOwnsPlatformView;
    bool fMouseHidden;
    bool fClickThrough;
    bool fMouseInside;
    // These two record which event types are on fAppHandler at present, so that none is added
    // twice or removed without having been added.
    bool fWheelRegistered;
    bool fMovedRegistered;

    // The framework views by platform view, to reach the views below one.
    static std::map<HIViewRef, ViewData*>& Registry()
    {
        static std::map<HIViewRef, ViewData*> registry;
        return registry;
    }
    // The view that holds the keyboard focus, one for the whole process, or null. It is returned
    // by reference so that MaybeEnableKeyEvents can change it in place.
    static ViewData*& CurrentFocus()
    {
        static ViewData* gCurFocus = nullptr;
        return gCurFocus;
    }
};

// Wraps the given platform view, or creates one when the pointer is null. A wrapped view is left
// untouched here: no handlers, no change of features or visibility, and no ownership.
View::ViewData::ViewData(View& view, HIViewRef platformView)
    : fView(&view), fPlatformView(platformView), fTrackingArea(nullptr), fControlHandler(nullptr),
      fAppHandler(nullptr), fParent(nullptr), fAlpha(1.0f), fOwnsPlatformView(false), fMouseHidden(false),
      fClickThrough(false), fMouseInside(false), fWheelRegistered(false), fMovedRegistered(false)
{
    if (fPlatformView != nullptr)
    {
        return;
    }
    ZorbineHIObjectClassRef const& viewClass = ViewClass();
    EventRef init = nullptr;
    ZORBINE_REQUIRE_NOERR(
        CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, GetCurrentEventTime(), 0, &init));
    HIObjectRef object = nullptr;
    OSStatus status = HIObjectCreate(viewClass.fClassID, init, &object);
    // The initialisation event is released before the status is checked, so that a failed creation
    // does not leak it.
    ReleaseEvent(init);
    ZORBINE_REQUIRE_NOERR(status);
    fPlatformView = reinterpret_cast<HIViewRef>(object);
    fOwnsPlatformView = true;
    try
    {
        ZORBINE_REQUIRE_NOERR(HIViewChangeFeatures(fPlatformView, kHIViewFeatureSupportsEmbedding, 0));
        // A created view starts out hidden; it has to be shown with ShowHide(true).
        ZORBINE_REQUIRE_NOERR(HIViewSetVisible(fPlatformView, false));
        ZORBINE_REQUIRE_NOERR(InstallEventHandler(GetControlEventTarget(fPlatformView), EventCallback,
                                                  std::size(kControlEvents), kControlEvents, this,
                                                  &fControlHandler));
        ZORBINE_REQUIRE_NOERR(InstallEventHandler(GetApplicationEventTarget(), EventCallback,
                                                  std::size(kAppEvents), kAppEvents, this, &fAppHandler));
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws, so what was acquired
        // is undone here. If the second installation fails, the first handler must go, since it
        // holds a pointer to this object.
        if (fControlHandler != nullptr)
        {
            RemoveEventHandler(fControlHandler);
        }
        CFRelease(fPlatformView);
        throw;
    }
}

View::ViewData::~ViewData()
{
    // A view that goes while it hides the cursor gives it back, otherwise the cursor would stay
    // hidden and detached from the mouse.
    if (fMouseHidden)
    {
        CGDisplayShowCursor(kCGDirectMainDisplay);
        CGAssociateMouseAndMouseCursorPosition(true);
        fMouseHidden = false;
    }
    // Comes before the handlers are removed, because a view that holds the focus takes the text
    // event type off fAppHandler when it gives the focus up.
    fView->View::RemoveFromSuperview();
    // Views still placed in this one no longer have it as their parent.
    for (auto it = Registry().begin(); fChildren != 0 && it != Registry().end(); ++it)
    {
        // SetParent lowers fChildren, so the loop ends as soon as the last child has been let go.
        // With two children among a hundred views, it stops right after the second one.
        if (it->second->fParent == this)
        {
            it->second->SetParent(nullptr);
        }
    }
    Registry().erase(fPlatformView);
    if (fAppHandler != nullptr)
    {
        RemoveEventHandler(fAppHandler);
    }
    if (fControlHandler != nullptr)
    {
        RemoveEventHandler(fControlHandler);
    }
    if (fTrackingArea != nullptr)
    {
        HIViewDisposeTrackingArea(fTrackingArea);
    }
    if (fOwnsPlatformView && IsValidControlHandle(fPlatformView))
    {
        CFRelease(fPlatformView);
    }
}

OSStatus View::ViewData::EventCallback(EventHandlerCallRef, EventRef event, void* userData)
{
    // Nothing may leave a platform callback: a failure leaves the event to the platform.
    try
    {
        return static_cast<ViewData*>(userData)->HandleEvent(event);
    }
    catch (...)
    {
        return eventNotHandledErr;
    }
}

// Sorts events by class. Control events come from the view's own target; application, text and
// mouse events come through the application target. Returning eventNotHandledErr lets an event
// travel on to other handlers, noErr ends it here.
OSStatus View::ViewData::HandleEvent(EventRef event)
{
    UInt32 eventClass = GetEventClass(event);
    UInt32 kind = GetEventKind(event);
    if (eventClass == kEventClassControl)
    {
        // Events of views below this one that travel up the view tree are not this view's.
        HIViewRef target = nullptr;
        if (GetParam(event, kEventParamDirectObject, typeControlRef, target) == noErr &&
            target != fPlatformView)
        {
            return eventNotHandledErr;
        }
        switch (kind)
        {
        case kEventControlHitTest:
        {
            // The whole view answers as a single part, whatever the position; any finer hit
            // testing is left to the view's own mouse operations.
            ControlPartCode part = kControlContentMetaPart;
            ZORBINE_REQUIRE_NOERR(
                SetEventParameter(event, kEventParamControlPart, typeControlPartCode, sizeof(part), &part));
            return noErr;
        }
        case kEventControlDraw:
            return HandleDraw(event);
        case kEventControlClick:
            return HandleClick(event);
        case kEventControlClickActivation:
        {
            // Decides about a click into an inactive window: with click-through the view gets it
            // and the window stays where it is, otherwise the click activates the window and is
            // not passed to the view.
            ClickActivationResult result = fClickThrough ? ClickActivationResult(kDoNotActivateAndHandleClick)
                                                         : ClickActivationResult(kActivateAndIgnoreClick);
            ZORBINE_REQUIRE_NOERR(SetEventParameter(event, kEventParamClickActivation,
                                                    typeClickActivationResult, sizeof(result), &result));
            return noErr;
        }
        case kEventControlTrackingAreaEntered:
        {
            // Set before UpdateMousePositionEvents runs below, which reads it to decide whether
            // mouse-moved and wheel events are wanted. The feature and visibility tests guard only
            // the call of DoMousePosition, so the flag stays right for a hidden view too.
            fMouseInside = true;
            if (fView->SupportsFeature(kViewFeatureMousePosition) && fView->IsVisible())
            {
                HIPoint p = RequireParam<HIPoint>(event, kEventParamMouseLocation, typeHIPoint);
                UInt32 modifiers = RequireParam<UInt32>(event, kEventParamKeyModifiers, typeUInt32);
                fView->DoMousePosition(kMouseEnteredOrMoved, Point{float(p.x), float(p.y)}, modifiers);
            }
            UpdateMousePositionEvents();
            return eventNotHandledErr;
        }
        case kEventControlTrackingAreaExited:
        {
            fMouseInside = false;
            if (fView->SupportsFeature(kViewFeatureMousePosition) && fView->IsVisible())
            {
                UInt32 modifiers = RequireParam<UInt32>(event, kEventParamKeyModifiers, typeUInt32);
                // There is no position to report once the mouse is outside, so the point is a
                // plain (0, 0) and only kMouseLeft counts.
                fView->DoMousePosition(kMouseLeft, Point{0, 0}, modifiers);
            }
            UpdateMousePositionEvents();
            return eventNotHandledErr;
        }
        case kEventControlVisibilityChanged:
            // Registration is brought up to date before the view hears of the change: a view
            // hidden under the mouse stops getting moves, and one shown again under it resumes.
            UpdateMousePositionEvents();
            fView->DoVisibleStateChanged();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    }
    if (eventClass == kEventClassApplication && kind == kEventAppFrontSwitched)
    {
        // The handler sits on the application target, so views in all windows get this on every
        // switch, to or from this application. An override can ask IsViewActive for the present
        // state.
        fView->DoActiveStateChanged();
        return noErr;
    }
    if (eventClass == kEventClassTextInput && kind == kEventTextInputUnicodeForKeyEvent)
    {
        return HandleTextInput(event);
    }
    if (eventClass == kEventClassMouse && (kind == kEventMouseMoved || kind == kEventMouseWheelMoved))
    {
        // Disabled views let wheel turns pass on to others. Mouse moves are not held back this
        // way, so a disabled view still gets positions.
        if (kind == kEventMouseWheelMoved && (!fWheelRegistered || !fView->IsEnabled()))
        {
            return eventNotHandledErr;
        }
        // A location in another window than this view's is none of its business.
        WindowRef window = nullptr;
        if (GetParam(event, kEventParamWindowRef, typeWindowRef, window) == noErr && window != nullptr &&
            window != HIViewGetWindow(fPlatformView))
        {
            return eventNotHandledErr;
        }
        HIPoint p = RequireParam<HIPoint>(event, kEventParamWindowMouseLocation, typeHIPoint);
        ZORBINE_REQUIRE_NOERR(HIViewConvertPoint(&p, nullptr, fPlatformView));
        UInt32 modifiers = RequireParam<UInt32>(event, kEventParamKeyModifiers, typeUInt32);
        Point point{float(p.x), float(p.y)};
        if (kind == kEventMouseMoved)
        {
            fView->DoMousePosition(kMouseEnteredOrMoved, point, modifiers);
            // A move is reported but not consumed, so that other views under the mouse can see it
            // as well. A wheel turn is consumed further down.
            return eventNotHandledErr;
        }
        // An event without an axis counts as a vertical turn.
        EventMouseWheelAxis axis = OptionalParam<EventMouseWheelAxis>(
            event, kEventParamMouseWheelAxis, typeMouseWheelAxis, kEventMouseWheelAxisY);
        SInt32 delta = RequireParam<SInt32>(event, kEventParamMouseWheelDelta, typeSInt32);
        if (axis == kEventMouseWheelAxisX)
        {
            fView->DoMouseWheel(point, modifiers, delta, 0);
        }
        else
        {
            fView->DoMouseWheel(point, modifiers, 0, delta);
        }
        return noErr;
    }
    return eventNotHandledErr;
}

// Runs a whole click from press to release in one call: focus, DoClick, then DoTrack or
// DoMouseWheel for each event of the drag, and DoMouseUp at the end. The platform gets control
// back only after the button is up.
OSStatus View::ViewData::HandleClick(EventRef event)
{
    // Asked for before the enabled test. A disabled view cannot take the focus itself, but the
    // search goes up through its parents, so a click on it may give the focus to one of them.
    fView->EnableKeyFocus(true);
    HIPoint where = RequireParam<HIPoint>(event, kEventParamWindowMouseLocation, typeHIPoint);
    ZORBINE_REQUIRE_NOERR(HIViewConvertPoint(&where, nullptr, fPlatformView));
    unsigned long modifiers = RequireParam<UInt32>(event, kEventParamKeyModifiers, typeUInt32);
    UInt32 clicks = OptionalParam<UInt32>(event, kEventParamClickCount, typeUInt32, 1);
    if (!fView->IsEnabled())
    {
        return noErr;
    }
    Point point{float(where.x), float(where.y)};
    // Anything beyond a single click counts as double: a click count of 2 or 3 passes true, 1 or a
    // missing count passes false.
    fView->DoClick(point, modifiers, clicks > 1);
    for (;;)
    {
        long delta = 0;
        int what = TrackMouseEvent(fPlatformView, point, modifiers, delta);
        if (what == 0)
        {
            break;
        }
        switch (what)
        {
        case 1:
            if (fMouseHidden)
            {
                // With the cursor hidden and detached, its position no longer follows the mouse,
                // so the view gets the relative movement in place of a position. Overrides of
                // DoTrack must know which of the two they are being given.
                fView->DoTrack(gLastTrackDelta, modifiers);
            }
            else
            {
                fView->DoTrack(point, modifiers);
            }
            break;
        case 2:
            fView->DoMouseWheel(point, modifiers, delta, 0);
            break;
        case 3:
            fView->DoMouseWheel(point, modifiers, 0, delta);
            break;
        }
    }
    fView->DoMouseUp(modifiers);
    return noErr;
}

float View::ViewData::EffectiveAlpha() const
{
    float alpha = 1.0f;
    for (ViewData const* d = this; d != nullptr; d = d->fParent)
    {
        alpha *= d->fAlpha;
    }
    return alpha;
}

OSStatus View::ViewData::HandleDraw(EventRef event)
{
    CGContextRef context = nullptr;
    if (GetParam(event, kEventParamCGContextRef, typeCGContextRef, context) != noErr || context == nullptr)
    {
        return noErr;
    }
    float alpha = EffectiveAlpha();
    // Bound for the draw event only, also when DoDraw throws.
    struct Binding
    {
        DrawingContext& dc;
        CGContextRef c;
        Binding(DrawingContext& d, CGContextRef context, float alpha) : dc(d), c(context)
        {
            // Saved before the alpha is set below, so that the restore in the destructor takes the
            // alpha back as well, along with whatever DoDraw changed in the graphics state.
            CGContextSaveGState(c);
            dc.SetDrawEventContextInfo(c, alpha);
        }
        ~Binding()
        {
            dc.SetDrawEventContextInfo(nullptr, 1.0f);
            CGContextRestoreGState(c);
        }
    } binding(fContext, context, alpha);
    if (alpha != 1.0f)
    {
        CGContextSetAlpha(context, alpha);
    }
    fView->DoDraw(fContext);
    return noErr;
}

// Takes text, modifiers and character code out of a text input event. The text is in the event
// itself; the other two come from the keyboard event inside it, converted to a classic event
// record. A missing or unconvertible keyboard event throws.
void ReadTextInputEvent(OpaqueEventRef* event, UString& text, unsigned long& modifiers,
                        unsigned char& charCode)
{
    ByteCount size = 0;
    ZORBINE_REQUIRE_NOERR(
        GetEventParameter(event, kEventParamTextInputSendText, typeUnicodeText, nullptr, 0, &size, nullptr));
    // `size` is in bytes and a unit takes two: text of 4 bytes gives 3 units, of which 2 are read.
    // The extra unit keeps the buffer non-empty, and data() usable, when the text is empty.
    std::vector<UniChar> units(size / 2 + 1, 0);
    ZORBINE_REQUIRE_NOERR(GetEventParameter(event, kEventParamTextInputSendText, typeUnicodeText, nullptr,
                                            (units.size() - 1) * sizeof(UniChar), nullptr, units.data()));
    EventRef keyEvent = RequireParam<EventRef>(event, kEventParamTextInputSendKeyboardEvent, typeEventRef);
    EventRecord record{};
    if (keyEvent == nullptr || !ConvertEventRefToEventRecord(keyEvent, &record))
    {
        ThrowOSStatus(eventParameterNotFoundErr, __FILE__, __LINE__);
    }
    text = UString(units.data(), size / 2);
    modifiers = record.modifiers;
    // The low byte of the message is the character: 0x3120 masked with 0xFF gives 0x20, a space.
    charCode = static_cast<unsigned char>(record.message & charCodeMask);
    if (charCode == 3)
    {
        charCode = '\r';
    }
    // A space can come with a character code but no text; it is filled in so that views that read
    // only the text get it too.
    if (charCode == ' ' && text.empty())
    {
        text = UString(' ');
    }
}

OSStatus View::ViewData::HandleTextInput(EventRef event)
{
    UString text;
    unsigned long modifiers = 0;
    unsigned char charCode = 0;
    ReadTextInputEvent(event, text, modifiers, charCode);
    if (!fView->IsEnabled())
    {
        return eventNotHandledErr;
    }
    // Text the view does not take is left to the platform's further handlers.
    return fView->DoTextInput(text, modifiers, charCode) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

// Gives up or takes the keyboard focus. The holder is the one view whose application handler
// listens for text input, so moving the focus means moving that event type from one handler to
// another.
void View::ViewData::MaybeEnableKeyEvents(bool take)
{
    ViewData*& gCurFocus = CurrentFocus();
    if (fAppHandler == nullptr)
    {
        return;
    }
    if (!take)
    {
        // Only the holder can give the focus up; the request does nothing for any other view, so
        // it cannot take the focus from someone else.
        if (gCurFocus != this)
        {
            return;
        }
        RemoveEventTypesFromHandler(fAppHandler, 1, &kTextEvent);
        gCurFocus = nullptr;
        fView->DoKeyFocusStateChanged(false);
        return;
    }
    if (gCurFocus == this)
    {
        return;
    }
    // The old holder lets go first, so that two handlers never receive the same text. It does so
    // before a taker is known: when the search below finds none, nobody has the focus afterwards.
    if (gCurFocus != nullptr)
    {
        gCurFocus->MaybeEnableKeyEvents(false);
    }
    // The nearest view that is enabled, has kViewFeatureKeyFocus and has an application handler
    // takes the focus, starting with this one. A click on a label without the feature can thus
    // focus the panel around it.
    for (ViewData* d = this; d != nullptr; d = d->fParent)
    {
        if (d->fAppHandler != nullptr && d->fView->IsEnabled() &&
            d->fView->SupportsFeature(kViewFeatureKeyFocus))
        {
            AddEventTypesToHandler(d->fAppHandler, 1, &kTextEvent);
            // Recorded before the platform and the view are told, so that code they call already
            // finds the new holder here.
            gCurFocus = d;
            if (WindowRef window = HIViewGetWindow(d->fPlatformView))
            {
                SetKeyboardFocus(window, d->fPlatformView, kControlFocusNoPart);
            }
            d->fView->DoKeyFocusStateChanged(true);
            return;
        }
    }
}

// Makes a view ready for its present place. PlaceInView runs it each time, so it has to be
// repeatable: the registry entry is overwritten and the old tracking area is replaced.
void View::ViewData::SetUp()
{
    if (fPlatformView == nullptr)
    {
        return;
    }
    Registry()[fPlatformView] = this;
    UpdateOpaque(false);
    if (fTrackingArea != nullptr)
    {
        HIViewDisposeTrackingArea(fTrackingArea);
        // Cleared at once: if creating the new area throws, the destructor must not dispose of the
        // old one a second time.
        fTrackingArea = nullptr;
    }
    ZORBINE_REQUIRE_NOERR(HIViewNewTrackingArea(fPlatformView, nullptr, 0, &fTrackingArea));
    if (fControlHandler != nullptr)
    {
        if (fView->SupportsFeature(kViewFeatureMousePosition))
        {
            AddEventTypesToHandler(fControlHandler, std::size(kTrackingEvents), kTrackingEvents);
        }
        else
        {
            RemoveEventTypesFromHandler(fControlHandler, std::size(kTrackingEvents), kTrackingEvents);
        }
    }
}

void View::ViewData::UpdateOpaque(bool below)
{
    if (fPlatformView == nullptr)
    {
        return;
    }
    // The window draws nothing behind an opaque view where it covers what is redrawn: only a view
    // that paints every pixel of its bounds with opaque colour may say so.
    const bool opaque = !fView->SupportsFeature(kViewFeatureTransparent) &&
                        fView->SupportsFeature(kViewFeatureOpaque) && EffectiveAlpha() == 1.0f;
    if (opaque)
    {
        ZORBINE_REQUIRE_NOERR(HIViewChangeFeatures(fPlatformView, kHIViewFeatureIsOpaque, 0));
    }
    else
    {
        // The status is ignored here, unlike above: the mark may not have been set in the first
        // place.
        HIViewChangeFeatures(fPlatformView, 0, kHIViewFeatureIsOpaque);
    }
    if (!below || fChildren == 0)
    {
        return;
    }
    // Only subviews that have this view as their framework parent are followed, as their alpha is
    // the one that depends on it. If this view goes to 0.5, an opaque child with alpha 1 is drawn
    // at 0.5 and loses its mark too.
    for (HIViewRef sub = HIViewGetFirstSubview(fPlatformView); sub != nullptr; sub = HIViewGetNextView(sub))
    {
        auto it = Registry().find(sub);
        if (it != Registry().end() && it->second->fParent == this)
        {
            it->second->UpdateOpaque(true);
        }
    }
}

// Listens for mouse moves and wheel turns only while the mouse is inside a visible view that wants
// positions. These handlers sit on the application target, so a permanent registration would call
// every such view for each move anywhere in the application.
void View::ViewData::UpdateMousePositionEvents()
{
    if (fAppHandler == nullptr)
    {
        return;
    }
    bool want =
        fMouseInside && HIViewIsVisible(fPlatformView) && fView->SupportsFeature(kViewFeatureMousePosition);
    if (want)
    {
        if (!fMovedRegistered)
        {
            // The flag is set only on success, so a failed registration is tried again at the next
            // call.
            fMovedRegistered = AddEventTypesToHandler(fAppHandler, 1, &kMovedEvent) == noErr;
        }
        if (!fWheelRegistered)
        {
            fWheelRegistered = AddEventTypesToHandler(fAppHandler, 1, &kWheelEvent) == noErr;
        }
    }
    else
    {
        if (fMovedRegistered)
        {
            RemoveEventTypesFromHandler(fAppHandler, 1, &kMovedEvent);
            fMovedRegistered = false;
        }
        if (fWheelRegistered)
        {
            RemoveEventTypesFromHandler(fAppHandler, 1, &kWheelEvent);
            fWheelRegistered = false;
        }
    }
}

void View::ViewData::LoseFocusBelow()
{
    // The focus holder loses it when this view is it or lies above it.
    ViewData* focus = CurrentFocus();
    if (focus == nullptr || fPlatformView == nullptr)
    {
        return;
    }
    // Follows the platform's superviews, not fParent, so that it also passes through platform
    // views that have no View of their own.
    for (HIViewRef v = focus->fPlatformView; v != nullptr; v = HIViewGetSuperview(v))
    {
        if (v == fPlatformView)
        {
            focus->MaybeEnableKeyEvents(false);
            return;
        }
    }
}

// ---------------------------------------------------------------- View

View::View() : fData(new ViewData(*this, nullptr))
{
    // Only the registry entry is made here, so that the view can be found below others. Tracking
    // area and opaque mark wait for SetUp in PlaceInView.
    ViewData::Registry()[fData->fPlatformView] = fData.get();
}

View::View(OpaqueControlRef* platformView) : fData(new ViewData(*this, platformView))
{
    fData->SetUp();
}

View::~View() {}

// Puts the view into `parent`, leaving an earlier superview first. `parent` must be another view:
// null or the view itself is logged and thrown as the int -50, not as the long that failed
// platform calls throw.
void View::PlaceInView(View* parent, float x, float y)
{
    if (parent == nullptr || parent == this)
    {
        Log("View::PlaceInView: no parent\n");
        throw -50;
    }
    if (!SupportsFeature(kViewFeatureClicks))
    {
        HIViewChangeFeatures(fData->fPlatformView, kHIViewFeatureIgnoresClicks, 0);
    }
    if (HIViewGetSuperview(fData->fPlatformView) != nullptr)
    {
        HIViewRemoveFromSuperview(fData->fPlatformView);
    }
    ZORBINE_REQUIRE_NOERR(HIViewAddSubview(parent->fData->fPlatformView, fData->fPlatformView));
    // The parent link has to stand before SetUp and UpdateOpaque run, because both work out the
    // effective alpha through it.
    fData->SetParent(parent->fData.get());
    // Done after the view is added, since a frame counts in the coordinates of the superview.
    MoveTo(x, y);
    fData->SetUp();
    // The views below take on the alpha of their new superviews.
    fData->UpdateOpaque(true);
}

void View::PlaceInView(View* parent, Point const& p)
{
    PlaceInView(parent, p.x, p.y);
}

void View::RemoveFromSuperview()
{
    // The focus goes first, so that a holder in this subtree hears of the loss while it is still
    // in its window.
    fData->LoseFocusBelow();
    fData->SetParent(nullptr);
    if (fData->fPlatformView != nullptr && HIViewGetSuperview(fData->fPlatformView) != nullptr)
    {
        HIViewRemoveFromSuperview(fData->fPlatformView);
    }
}

// Sets the help text, or takes it away when `text` is empty. Both content entries get the same
// string, so the short and the extended help read alike.
void View::SetToolTip(UString const& text)
{
    HMHelpContentRec content{};
    content.version = kMacHelpVersion;
    content.tagSide = kHMDefaultSide;
    CFStringRef string = nullptr;
    if (text.empty())
    {
        content.content[0].contentType = kHMNoContent;
        content.content[1].contentType = kHMNoContent;
    }
    else
    {
        string = UStringToCF(text);
        for (HMHelpContent& c : content.content)
        {
            c.contentType = kHMCFStringContent;
            c.u.tagCFString = string;
        }
    }
    HMSetControlHelpContent(fData->fPlatformView, &content);
    // The string made by UStringToCF belongs to this function, which lets it go once the help
    // content is set.
    if (string != nullptr)
    {
        CFRelease(string);
    }
}

void View::ShowHide(bool show)
{
    HIViewSetVisible(fData->fPlatformView, show);
}

void View::EnableKeyFocus(bool take)
{
    fData->MaybeEnableKeyEvents(take);
}

// Disabling a view does not take the focus from it; HandleTextInput turns its text away until it
// is enabled again.
void View::Enable(bool enable)
{
    HIViewSetEnabled(fData->fPlatformView, enable);
}

// Negative extents are straightened before rounding: x 10 with width -4 becomes x 6 with width 4.
void View::SetRect(Rect const& r)
{
    Rect s = StandardizeRect(r);
    HIRect frame = CGRectMake(Round(s.x), Round(s.y), Round(s.width), Round(s.height));
    HIViewSetFrame(fData->fPlatformView, &frame);
}

Rect View::GetRect() const
{
    HIRect frame = CGRectMake(0, 0, 0, 0);
    HIViewGetFrame(fData->fPlatformView, &frame);
    return Rect{float(frame.origin.x), float(frame.origin.y), float(frame.size.width),
                float(frame.size.height)};
}

bool View::IsVisible() const
{
    return HIViewIsVisible(fData->fPlatformView);
}

// True when this application is in front and the view's window is its front window. A failed
// platform call, or a view without a window, gives false.
bool View::IsViewActive() const
{
    ProcessSerialNumber front{}, current{};
    Boolean same = false;
    if (GetFrontProcess(&front) != noErr || GetCurrentProcess(&current) != noErr ||
        SameProcess(&front, &current, &same) != noErr || !same)
    {
        return false;
    }
    WindowRef window = HIViewGetWindow(fData->fPlatformView);
    return window != nullptr && window == FrontWindow();
}

bool View::IsEnabled() const
{
    return HIViewIsEnabled(fData->fPlatformView, nullptr);
}

// Hides the cursor and detaches it from the mouse, or undoes both. The hide and show calls are
// kept in pairs by fMouseHidden, so repeated requests have no further effect.
void View::ShowMouse(bool show)
{
    if (show != fData->fMouseHidden)
    {
        return; // already in the requested state
    }
    if (!show)
    {
        CGDisplayHideCursor(kCGDirectMainDisplay);
        int32_t dx = 0, dy = 0;
        CGGetLastMouseDelta(&dx, &dy); // drop what accumulated before
        CGAssociateMouseAndMouseCursorPosition(false);
        fData->fMouseHidden = true;
    }
    else
    {
        CGDisplayShowCursor(kCGDirectMainDisplay);
        CGAssociateMouseAndMouseCursorPosition(true);
        fData->fMouseHidden = false;
    }
}

Point View::ViewToScreen(Point const& p) const
{
    HIPoint point = CGPointMake(p.x, p.y);
    ZORBINE_REQUIRE_NOERR(HIViewConvertPoint(&point, fData->fPlatformView, nullptr));
    ::Rect structure{};
    // The converted point counts from the window's structure region, so its corner is added: (15,
    // 25) in a window at left 100, top 50 gives (115, 75). A view without a window gets no offset.
    if (WindowRef window = HIViewGetWindow(fData->fPlatformView))
    {
        ZORBINE_REQUIRE_NOERR(GetWindowBounds(window, kWindowStructureRgn, &structure));
    }
    return Point{float(point.x) + structure.left, float(point.y) + structure.top};
}

Point View::ViewToWindow(Point const& p) const
{
    return p;
}

void View::Inval()
{
    HIViewSetNeedsDisplay(fData->fPlatformView, true);
}

// `r` is in the view's own coordinates and is passed on as it is, neither rounded nor
// straightened.
void View::Inval(Rect const& r)
{
    const HIRect area = CGRectMake(r.x, r.y, r.width, r.height);
    HIViewSetNeedsDisplayInRect(fData->fPlatformView, &area, true);
}

void View::DrawNow()
{
    HIViewRender(fData->fPlatformView);
}

void View::EnableClickThrough(bool enable)
{
    fData->fClickThrough = enable;
}

// Keeps the size and rounds the new origin to whole units: (10.5, 3.2) places the view at (11, 3).
void View::MoveTo(float x, float y)
{
    Rect r = GetRect();
    HIRect frame = CGRectMake(Round(x), Round(y), r.width, r.height);
    HIViewSetFrame(fData->fPlatformView, &frame);
}

void View::MoveTo(Point const& p)
{
    MoveTo(p.x, p.y);
}

void View::SetDimensions(float width, float height)
{
    Rect r = GetRect();
    HIRect frame = CGRectMake(r.x, r.y, Round(width), Round(height));
    HIViewSetFrame(fData->fPlatformView, &frame);
}

void View::SetDimensions(Size const& s)
{
    SetDimensions(s.width, s.height);
}

Size View::GetDimensions() const
{
    Rect r = GetRect();
    return Size{r.width, r.height};
}

Rect View::GetLocalRect() const
{
    Size s = GetDimensions();
    return Rect{0, 0, s.width, s.height};
}

Point View::GetOrigin() const
{
    Rect r = GetRect();
    return Point{r.x, r.y};
}

void View::SetupFont(FontID font, unsigned long pointSize, RGBAColor const& color)
{
    fData->fContext.SetupFont(font, pointSize, color);
}

// Measures with the same context that DoDraw is given, so the width belongs to the font last set
// with SetupFont.
float View::StringWidth(UString const& text) const
{
    return fData->fContext.StringWidth(text);
}

// A plain view takes clicks and counts as transparent. It therefore never gets the opaque mark, is
// passed over in the search for a focus taker and hears no mouse positions.
bool View::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void View::DoDraw(DrawingContext&) {}

// False leaves the key to the platform; an override returns true for input it has used.
bool View::DoTextInput(UString const&, unsigned long, unsigned char)
{
    return false;
}

void View::DoMousePosition(MousePosInfo, Point const&, unsigned long) {}

void View::DoMouseWheel(Point const&, unsigned long, long, long) {}

void View::DoClick(Point const&, unsigned long, bool) {}

void View::DoTrack(Point const&, unsigned long) {}

void View::DoMouseUp(unsigned long) {}

void View::DoVisibleStateChanged() {}

void View::DoKeyFocusStateChanged(bool) {}

void View::DoActiveStateChanged() {}

bool View::DoDragDestination(Pasteboard const&, std::vector<UString>&, MousePosInfo, Point const&,
                             unsigned long)
{
    return false;
}

bool View::PerformDragOperation(Pasteboard const&, Point const&)
{
    return false;
}

void View::SetAlpha(float alpha)
{
    fData->fAlpha = alpha;
    if (HIViewGetSuperview(fData->fPlatformView) != nullptr)
    {
        fData->UpdateOpaque(true); // placed (placing it sets the mark)
    }
    // The views below are drawn with this alpha multiplied in, so the whole subtree has to be
    // redrawn, not just this view.
    InvalViewAndAllSubs(fData->fPlatformView);
}

// The same step HandleClick uses, for code that runs a tracking loop of its own; the return codes
// are those of TrackMouseEvent.
int TrackMouse(OpaqueControlRef* view, Point& point, unsigned long& modifiers, long& delta)
{
    return TrackMouseEvent(view, point, modifiers, delta);
}

// Walks the platform's tree depth first, so views without a View object are marked too. Null is
// accepted and does nothing.
void InvalViewAndAllSubs(OpaqueControlRef* view)
{
    if (view == nullptr)
    {
        return;
    }
    HIViewSetNeedsDisplay(view, true);
    for (HIViewRef sub = HIViewGetFirstSubview(view); sub != nullptr; sub = HIViewGetNextView(sub))
    {
        InvalViewAndAllSubs(sub);
    }
}

} // namespace Zorbine
