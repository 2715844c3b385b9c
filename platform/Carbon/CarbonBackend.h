// Our own interface to the windowing back ends behind the event, view and window calls; not a
// platform interface.
//
// Two back ends: GTK 3 (each window a real top-level window whose content the view tree draws) and
// offscreen (windows are cairo image surfaces, input is injected with the calls below, the screen
// has a fixed size). On first use the GTK back end is taken when a display is available and GTK
// starts; otherwise the offscreen one. Programs and tests may choose before the first window.
#pragma once

#include <cairo.h>

#include "Carbon/CarbonEvents.h"
#include "Carbon/HIView.h"
#include "Carbon/MacWindows.h"

CF_EXTERN_C_BEGIN

typedef enum
{
    kCarbonBackendNone = 0,
    kCarbonBackendOffscreen = 1,
    kCarbonBackendGtk = 2
} CarbonBackendKind;

// Chooses the back end. False when it is already chosen differently (the choice is made once per
// process) or GTK cannot start (no display).
bool CarbonBackendSelect(CarbonBackendKind kind);
// The back end in use, choosing it as on first use.
CarbonBackendKind CarbonBackendCurrent(void);

// Offscreen screen size (default 1440 x 900). The available area is the whole screen.
void CarbonOffscreenSetScreenSize(int width, int height);

// Injected input (offscreen; under GTK too, for tests). Points are screen coordinates. The events
// are queued; they are dispatched when the event loop runs (CarbonDispatchPendingEvents,
// RunCurrentEventLoop) or taken by ReceiveNextEvent. The mouse goes to the window under it, and
// while a button is down to the window where it went down.
void CarbonInjectMouseDown(CGPoint screenPoint, UInt32 modifiers, UInt32 clickCount);
void CarbonInjectMouseUp(CGPoint screenPoint, UInt32 modifiers);
// A move (or a drag while the button is down) to the point; the movement is the difference.
void CarbonInjectMouseMove(CGPoint screenPoint, UInt32 modifiers);
// A move (or drag) by a relative amount. While the mouse is decoupled from the cursor
// (CGAssociateMouseAndMouseCursorPosition(false)) the cursor stays where it is and the event
// carries the movement only.
void CarbonInjectMouseMoveBy(int32_t dx, int32_t dy, UInt32 modifiers);
void CarbonInjectMouseWheel(CGPoint screenPoint, EventMouseWheelAxis axis, SInt32 delta, UInt32 modifiers);
// A key press: raw key down, and when no handler takes it, the text-input event. utf8Text may be
// empty; charCode is the classic character code (13 Return, 3 Enter, 8 backspace, 28-31 arrows).
void CarbonInjectKey(const char* utf8Text, UInt8 charCode, UInt32 keyCode, UInt32 modifiers);
// The window's close box was clicked (kEventWindowClose).
void CarbonInjectCloseBox(WindowRef window);
// The application became the active one or stopped being it (kEventAppActivated/Deactivated,
// then kEventAppFrontSwitched).
void CarbonInjectAppActivation(bool active);
// The screen location of the cursor as the back end last saw it.
CGPoint CarbonGetMouseLocation(void);

// Runs the event loop without waiting until no queued event, due timer or pending redraw is left;
// returns the number of queued events dispatched.
int CarbonDispatchPendingEvents(void);

// A copy of the window's current picture (structure size, ARGB32), after drawing what needs it;
// the caller destroys it. Null for an invalid window.
cairo_surface_t* CarbonCopyWindowImage(WindowRef window);
// Writes that picture as a PNG file. Under GTK with a mapped window the picture is taken from the
// screen. paramErr for an invalid window, ioErr when the file cannot be written.
OSStatus CarbonWriteWindowPNG(WindowRef window, const char* path);
// The number of kEventControlDraw events sent so far (for tests that check what redraws).
unsigned long CarbonGetDrawCount(void);

// Told of every line of text as it is drawn (tests that check a layout): its characters (UTF-8), the
// rectangle of its ink and the clip it was drawn in, both in the pixels of the surface drawn on (a
// window's picture: structure coordinates), and the view whose drawing drew it (null outside a
// view's drawing). Null stops it.
typedef void (*CarbonTextDrawnProc)(const char* utf8, CGRect ink, CGRect clip, HIViewRef view, void* refcon);
void CarbonSetTextDrawnObserver(CarbonTextDrawnProc proc, void* refcon);

// GTK only: the window's GtkWindow* and its X11 window id (0 when not on X11 or not GTK).
void* CarbonGtkGetWidget(WindowRef window);
unsigned long CarbonGtkGetXWindow(WindowRef window);

CF_EXTERN_C_END
