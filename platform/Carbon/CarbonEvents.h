// Events, event targets and handlers, the application event loop and its timers.
//
// Every window, view and the application has an event target. Handlers are installed per target
// and called from the most recently installed one backwards; a handler that returns
// eventNotHandledErr passes the event on to the next one, and when no handler of a target takes it,
// the event goes on up the containment chain: view, its superview ..., the window, the application.
// Events that describe a view itself (drawing, hit testing, click activation, tracking areas,
// visibility, enabling, bounds, focus part) skip the views that contain it and go on to its window.
// What no handler takes gets the standard handling: a close-box event hides the window (its owner
// disposes of it), the quit command ends RunApplicationEventLoop. A handler that throws a C++
// exception ends the event with eventInternalErr; no exception leaves the dispatcher.
// All of it runs on the main thread.
#pragma once

#include "Carbon/CarbonTypes.h"
#include "CoreFoundation/CFDate.h"

CF_EXTERN_C_BEGIN

typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventLoopRef* EventLoopRef;
typedef struct OpaqueEventLoopTimerRef* EventLoopTimerRef;

typedef double EventTime;
typedef EventTime EventTimeout;
typedef EventTime EventTimerInterval;
#define kEventDurationSecond ((EventTime)1.0)
#define kEventDurationMillisecond ((EventTime)(kEventDurationSecond / 1000))
#define kEventDurationNoWait ((EventTime)0.0)
#define kEventDurationForever ((EventTime)(-1.0))

typedef UInt32 EventParamName;
typedef UInt32 EventParamType;
typedef SInt16 EventPriority;
typedef UInt32 EventAttributes;

enum
{
    kEventPriorityLow = 0,
    kEventPriorityStandard = 1,
    kEventPriorityHigh = 2
};

enum
{
    kEventAttributeNone = 0,
    kEventAttributeUserEvent = 1 << 0
};

struct EventTypeSpec
{
    UInt32 eventClass;
    UInt32 eventKind;
};
typedef struct EventTypeSpec EventTypeSpec;

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
void DisposeEventHandlerUPP(EventHandlerUPP userUPP);

typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef inTimer, void* inUserData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;
EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr userRoutine);
void DisposeEventLoopTimerUPP(EventLoopTimerUPP userUPP);

// Event classes.
enum
{
    kEventClassMouse = CarbonFourCC("mous"),
    kEventClassKeyboard = CarbonFourCC("keyb"),
    kEventClassTextInput = CarbonFourCC("text"),
    kEventClassApplication = CarbonFourCC("appl"),
    kEventClassAppleEvent = CarbonFourCC("eppc"),
    kEventClassMenu = CarbonFourCC("menu"),
    kEventClassWindow = CarbonFourCC("wind"),
    kEventClassControl = CarbonFourCC("cntl"),
    kEventClassCommand = CarbonFourCC("cmds"),
    kEventClassHIObject = CarbonFourCC("hiob")
};

// Mouse events. Mouse-down, -up, -moved, -dragged and -wheel events carry the screen location
// ('mloc'), the location in the window under the mouse or the window that holds the mouse while
// a button is down ('wmou', window coordinates: origin at the top left of the window's structure),
// that window ('wind'), the modifiers ('kmod'), the button ('mbtn'), the click count ('ccnt', down
// and up) and the movement since the previous mouse event ('mdta').
enum
{
    kEventMouseDown = 1,
    kEventMouseUp = 2,
    kEventMouseMoved = 5,
    kEventMouseDragged = 6,
    kEventMouseEntered = 8,
    kEventMouseExited = 9,
    kEventMouseWheelMoved = 10
};

typedef UInt16 EventMouseButton;
enum
{
    kEventMouseButtonPrimary = 1,
    kEventMouseButtonSecondary = 2,
    kEventMouseButtonTertiary = 3
};

typedef UInt16 EventMouseWheelAxis;
enum
{
    kEventMouseWheelAxisX = 0,
    kEventMouseWheelAxisY = 1
};

// Raw keyboard events: 'kchr' (the character code), 'kcod' (the key code), 'kmod', 'kuni' (the
// text of the key as UTF-16).
enum
{
    kEventRawKeyDown = 1,
    kEventRawKeyRepeat = 2,
    kEventRawKeyUp = 3,
    kEventRawKeyModifiersChanged = 4
};

// Text input. A key press that no handler takes as a raw key event becomes a
// kEventTextInputUnicodeForKeyEvent with the text ('tstx', typeUnicodeText) and the raw keyboard
// event ('tske', typeEventRef), sent to the user-focus target.
enum
{
    kEventTextInputUpdateActiveInputArea = 1,
    kEventTextInputUnicodeForKeyEvent = 2,
    kEventTextInputOffsetToPos = 3
};

// Application events. Quit is sent to the application target when the application event loop is
// asked to end.
enum
{
    kEventAppActivated = 1,
    kEventAppDeactivated = 2,
    kEventAppQuit = 3,
    kEventAppFrontSwitched = 7
};

enum
{
    kEventAppleEvent = 1
};

// Window events carry the window as the direct object (typeWindowRef).
enum
{
    kEventWindowUpdate = 1,
    kEventWindowDrawContent = 2,
    kEventWindowActivated = 5,
    kEventWindowDeactivated = 6,
    kEventWindowShown = 24,
    kEventWindowHidden = 25,
    kEventWindowBoundsChanging = 26,
    kEventWindowBoundsChanged = 27,
    kEventWindowClose = 72,
    kEventWindowClosed = 73
};

// kEventParamAttributes of kEventWindowBoundsChanged.
enum
{
    kWindowBoundsChangeUserDrag = 1 << 0,
    kWindowBoundsChangeUserResize = 1 << 1,
    kWindowBoundsChangeSizeChanged = 1 << 2,
    kWindowBoundsChangeOriginChanged = 1 << 3
};

// Control (view) events carry the view as the direct object (typeControlRef).
enum
{
    kEventControlInitialize = 1000,
    kEventControlDispose = 1001,
    kEventControlHitTest = 3,
    kEventControlDraw = 4,
    kEventControlSetFocusPart = 7,
    kEventControlClick = 13,
    kEventControlClickActivation = 17,
    kEventControlTrackingAreaEntered = 23,
    kEventControlTrackingAreaExited = 24,
    kEventControlEnabledStateChanged = 153,
    kEventControlBoundsChanged = 154,
    kEventControlVisibilityChanged = 157
};

// kEventParamClickActivation: bit 0 handle the click, bit 1 activate the window.
typedef UInt32 ClickActivationResult;
enum
{
    kDoNotActivateAndIgnoreClick = 0,
    kDoNotActivateAndHandleClick = 1,
    kActivateAndIgnoreClick = 2,
    kActivateAndHandleClick = 3
};

enum
{
    kEventCommandProcess = 1,
    kEventCommandUpdateStatus = 2
};

enum
{
    kEventHIObjectConstruct = 1,
    kEventHIObjectInitialize = 2,
    kEventHIObjectDestruct = 3
};

// Parameter names.
enum
{
    kEventParamDirectObject = CarbonFourCC("----"),
    kEventParamMouseLocation = CarbonFourCC("mloc"),
    kEventParamWindowMouseLocation = CarbonFourCC("wmou"),
    kEventParamMouseButton = CarbonFourCC("mbtn"),
    kEventParamClickCount = CarbonFourCC("ccnt"),
    kEventParamMouseWheelAxis = CarbonFourCC("mwax"),
    kEventParamMouseWheelDelta = CarbonFourCC("mwdl"),
    kEventParamMouseDelta = CarbonFourCC("mdta"),
    kEventParamKeyModifiers = CarbonFourCC("kmod"),
    kEventParamKeyCode = CarbonFourCC("kcod"),
    kEventParamKeyMacCharCodes = CarbonFourCC("kchr"),
    kEventParamKeyUnicodes = CarbonFourCC("kuni"),
    kEventParamTextInputSendText = CarbonFourCC("tstx"),
    kEventParamTextInputSendKeyboardEvent = CarbonFourCC("tske"),
    kEventParamTextInputSendTextOffset = CarbonFourCC("tsof"),
    kEventParamTextInputReplyPoint = CarbonFourCC("trpt"),
    kEventParamWindowRef = CarbonFourCC("wind"),
    kEventParamControlRef = CarbonFourCC("ctrl"),
    kEventParamControlPart = CarbonFourCC("cprt"),
    kEventParamCGContextRef = CarbonFourCC("cntx"),
    kEventParamClickActivation = CarbonFourCC("clac"),
    kEventParamHIViewTrackingArea = CarbonFourCC("ctra"),
    kEventParamAttributes = CarbonFourCC("attr"),
    kEventParamCurrentBounds = CarbonFourCC("crct"),
    kEventParamPreviousBounds = CarbonFourCC("prct"),
    kEventParamHIObjectInstance = CarbonFourCC("hioi"),
    kEventParamAEEventClass = CarbonFourCC("evcl"),
    kEventParamAEEventID = CarbonFourCC("evti")
};

// Parameter types. typeSInt32, typeUInt32 and typeSInt16/typeUInt16 are read as one another when the
// value fits; typeWildCard reads any parameter as stored.
enum
{
    typeWildCard = CarbonFourCC("****"),
    typeBoolean = CarbonFourCC("bool"),
    typeSInt16 = CarbonFourCC("shor"),
    typeUInt16 = CarbonFourCC("ushr"),
    typeSInt32 = CarbonFourCC("long"),
    typeUInt32 = CarbonFourCC("magn"),
    typeLongInteger = CarbonFourCC("long"),
    typeSInt64 = CarbonFourCC("comp"),
    typeFloat = CarbonFourCC("doub"),
    typeType = CarbonFourCC("type"),
    typeChar = CarbonFourCC("TEXT"),
    typeUnicodeText = CarbonFourCC("utxt"),
    typeCFStringRef = CarbonFourCC("cfst"),
    typeVoidPtr = CarbonFourCC("void"),
    typeEventRef = CarbonFourCC("evrf"),
    typeWindowRef = CarbonFourCC("wind"),
    typeControlRef = CarbonFourCC("ctrl"),
    typeHIObjectRef = CarbonFourCC("hiob"),
    typeHIPoint = CarbonFourCC("hipt"),
    typeHIRect = CarbonFourCC("hir "),
    typeQDPoint = CarbonFourCC("QDpt"),
    typeQDRectangle = CarbonFourCC("qdrt"),
    typeCGContextRef = CarbonFourCC("cntx"),
    typeControlPartCode = CarbonFourCC("cprt"),
    typeClickActivationResult = CarbonFourCC("clac"),
    typeMouseButton = CarbonFourCC("mbtn"),
    typeMouseWheelAxis = CarbonFourCC("mwax"),
    typeHIViewTrackingAreaRef = CarbonFourCC("ctra"),
    typeHICommand = CarbonFourCC("hcmd")
};

// Keyboard modifier bits ('kmod' and EventRecord.modifiers). The Linux keys map onto them once, in
// the back ends: Ctrl is cmdKey (the key that carries the shortcuts), Shift is shiftKey, Caps Lock is
// alphaLock, Alt is optionKey and Super (the logo key) is controlKey.
enum
{
    activeFlag = 0x0001,
    btnState = 0x0080,
    cmdKey = 0x0100,
    shiftKey = 0x0200,
    alphaLock = 0x0400,
    optionKey = 0x0800,
    controlKey = 0x1000
};

// The menu command record carried by command events ('----', typeHICommand).
struct HICommand
{
    UInt32 attributes;
    UInt32 commandID;
    struct
    {
        struct OpaqueMenuRef* menuRef;
        UInt16 menuItemIndex;
    } menu;
};
typedef struct HICommand HICommand;

enum
{
    kHICommandQuit = CarbonFourCC("quit")
};

// The classic event record of ConvertEventRefToEventRecord.
typedef UInt16 EventKind;
typedef UInt16 EventModifiers;
enum
{
    nullEvent = 0,
    mouseDown = 1,
    mouseUp = 2,
    keyDown = 3,
    keyUp = 4,
    autoKey = 5,
    charCodeMask = 0x000000FF,
    keyCodeMask = 0x0000FF00
};
struct EventRecord
{
    EventKind what;
    unsigned long message; // key events: key code << 8 | character code
    UInt32 when;           // ticks (1/60 second)
    Point where;
    EventModifiers modifiers;
};
typedef struct EventRecord EventRecord;
Boolean ConvertEventRefToEventRecord(EventRef inEvent, EventRecord* outEvent);

// Events.
OSStatus CreateEvent(CFAllocatorRef inAllocator, UInt32 inClassID, UInt32 kind, EventTime when,
                     EventAttributes flags, EventRef* outEvent);
EventRef CopyEvent(EventRef inOther);
EventRef RetainEvent(EventRef inEvent);
UInt32 GetEventRetainCount(EventRef inEvent);
void ReleaseEvent(EventRef inEvent);
UInt32 GetEventClass(EventRef inEvent);
UInt32 GetEventKind(EventRef inEvent);
EventTime GetEventTime(EventRef inEvent);
// Copies the parameter's bytes, at most inBufferSize of them (ioBuffer may be null to ask the size
// only). eventParameterNotFoundErr when absent, errAECoercionFail when it cannot be read as
// inDesiredType.
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize, ByteCount* outActualSize,
                           void* outData);
OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType, ByteCount inSize,
                           const void* inDataPtr);
OSStatus RemoveEventParameter(EventRef inEvent, EventParamName inName);
EventTime GetCurrentEventTime(void);
// The modifiers of the last input event taken from the queue.
UInt32 GetCurrentEventKeyModifiers(void);

// Targets.
EventTargetRef GetApplicationEventTarget(void);
EventTargetRef GetWindowEventTarget(WindowRef inWindow);
EventTargetRef GetControlEventTarget(ControlRef inControl);
// The user focus: its own handlers see what is sent to it first; then the event goes on to the
// view with the keyboard focus in the front window (else that window, else the application) and up
// from there. Key presses go this way.
EventTargetRef GetUserFocusEventTarget(void);
// Takes input events from the queue to the targets they concern (used by the event loop).
EventTargetRef GetEventDispatcherTarget(void);

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
OSStatus AddEventTypesToHandler(EventHandlerRef inHandlerRef, ItemCount inNumTypes,
                                const EventTypeSpec* inList);
OSStatus RemoveEventTypesFromHandler(EventHandlerRef inHandlerRef, ItemCount inNumTypes,
                                     const EventTypeSpec* inList);
// Runs the handlers after the calling one (then up the containment chain) and returns their status.
OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent);
OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget);

// The event queue and the loop.
EventLoopRef GetMainEventLoop(void);
EventLoopRef GetCurrentEventLoop(void);
// Posts a copy-free reference (retained) to the main queue; it is dispatched when the loop runs.
OSStatus PostEventToQueue(EventLoopRef inQueue, EventRef inEvent, EventPriority inPriority);
// Waits for the next queued event of one of the types (all types when inNumTypes is 0) and takes it
// from the queue when inPullEvent is true (the caller then releases it). Timers and redrawing run
// while it waits; other queued events are not dispatched. eventLoopTimedOutErr when none comes in
// time; eventLoopQuitErr once QuitApplicationEventLoop was called. Offscreen, where nothing arrives
// unless the program posts it, an endless wait ends (eventLoopTimedOutErr) once what is due has run.
OSStatus ReceiveNextEvent(ItemCount inNumTypes, const EventTypeSpec* inList, EventTimeout inTimeout,
                          Boolean inPullEvent, EventRef* outEvent);
// True while the primary button is down, as of the last mouse event taken from the queue.
Boolean StillDown(void);
Boolean Button(void);
// Runs the event loop (dispatching events, timers and redrawing) for the time given
// (kEventDurationForever: until QuitEventLoop). eventLoopTimedOutErr after the time,
// eventLoopQuitErr when QuitEventLoop ended it.
OSStatus RunCurrentEventLoop(EventTimeout inTimeout);
OSStatus QuitEventLoop(EventLoopRef inEventLoop);
// Runs until QuitApplicationEventLoop; the main CFRunLoop runs inside it.
void RunApplicationEventLoop(void);
// Sends kEventAppQuit to the application target, then ends RunApplicationEventLoop.
void QuitApplicationEventLoop(void);

// Timers on the main CFRunLoop (common modes). An interval of 0 fires once.
OSStatus InstallEventLoopTimer(EventLoopRef inEventLoop, EventTimerInterval inFireDelay,
                               EventTimerInterval inInterval, EventLoopTimerUPP inTimerProc,
                               void* inTimerData, EventLoopTimerRef* outTimer);
OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer);
OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef inTimer, EventTimerInterval inNextFire);

// Processes. This process is the front process while the application is active.
struct ProcessSerialNumber
{
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
};
typedef struct ProcessSerialNumber ProcessSerialNumber;
enum
{
    kNoProcess = 0,
    kCurrentProcess = 2
};
OSErr GetCurrentProcess(ProcessSerialNumber* PSN);
OSErr GetFrontProcess(ProcessSerialNumber* PSN);
OSErr SameProcess(const ProcessSerialNumber* PSN1, const ProcessSerialNumber* PSN2, Boolean* result);

CF_EXTERN_C_END
