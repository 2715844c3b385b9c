// Top-level windows: classes, attributes, bounds and regions, title, showing, ordering, moving and
// sizing, constraining to the screen.
//
// A window's structure is its content area plus its title bar above it (the title bar has no
// height where the desktop's window manager draws the frame). Bounds are screen coordinates in
// whole pixels. The front window is the first visible window in the window order (floating
// windows above document windows); when it changes, the old one gets kEventWindowDeactivated and
// the new one kEventWindowActivated.
#pragma once

#include "Carbon/CarbonEvents.h"
#include "Carbon/HIView.h"

CF_EXTERN_C_BEGIN

typedef UInt32 WindowClass;
enum
{
    kAlertWindowClass = 1,
    kMovableAlertWindowClass = 2,
    kModalWindowClass = 3,
    kMovableModalWindowClass = 4,
    kFloatingWindowClass = 5,
    kDocumentWindowClass = 6,
    kUtilityWindowClass = 8,
    kPlainWindowClass = 13
};

typedef OptionBits WindowAttributes;
enum
{
    kWindowNoAttributes = 0,
    kWindowCloseBoxAttribute = 1u << 0,
    kWindowHorizontalZoomAttribute = 1u << 1,
    kWindowVerticalZoomAttribute = 1u << 2,
    kWindowFullZoomAttribute = (1u << 1) | (1u << 2),
    kWindowCollapseBoxAttribute = 1u << 3,
    kWindowResizableAttribute = 1u << 4,
    kWindowNoTitleBarAttribute = 1u << 9,
    kWindowCompositingAttribute = 1u << 19,
    kWindowStandardHandlerAttribute = 1u << 25,
    kWindowInWindowMenuAttribute = 1u << 27,
    kWindowStandardDocumentAttributes = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
    kWindowStandardFloatingAttributes = (1u << 0) | (1u << 3)
};

typedef UInt16 WindowRegionCode;
enum
{
    kWindowTitleBarRgn = 0,
    kWindowTitleTextRgn = 1,
    kWindowCloseBoxRgn = 2,
    kWindowStructureRgn = 32,
    kWindowContentRgn = 33,
    kWindowGlobalPortRgn = 40
};

typedef UInt32 WindowPositionMethod;
enum
{
    kWindowCenterOnMainScreen = 1,
    kWindowCenterOnParentWindow = 2,
    kWindowCenterOnParentWindowScreen = 3,
    kWindowCascadeOnMainScreen = 4,
    kWindowAlertPositionOnMainScreen = 7
};

typedef UInt32 WindowConstrainOptions;
enum
{
    kWindowConstrainMayResize = 1 << 0,
    kWindowConstrainMoveRegardlessOfFit = 1 << 1,
    kWindowConstrainAllowPartial = 1 << 2,
    kWindowConstrainCalcOnly = 1 << 3,
    kWindowConstrainUseTransitionWindow = 1 << 4,
    kWindowConstrainStandardOptions = 1 << 1
};

// Makes a hidden window with the content area at the given screen rectangle, placed in front of the
// other windows of its layer. paramErr for an empty rectangle or an unknown class.
OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow);
// Hides the window, takes its views out of it and releases it. A window that is being handled
// (its handlers are running) is freed when that ends.
void DisposeWindow(WindowRef window);
Boolean IsValidWindowPtr(WindowRef possibleWindow);
OSStatus GetWindowClass(WindowRef inWindow, WindowClass* outClass);
OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes);
OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setTheseAttributes,
                                WindowAttributes clearTheseAttributes);

OSStatus GetWindowBounds(WindowRef window, WindowRegionCode regionCode, Rect* globalBounds);
// kWindowContentRgn or kWindowStructureRgn; sends kEventWindowBoundsChanged when they change.
OSStatus SetWindowBounds(WindowRef window, WindowRegionCode regionCode, const Rect* globalBounds);

OSStatus SetWindowTitleWithCFString(WindowRef inWindow, CFStringRef inString);
OSStatus CopyWindowTitleAsCFString(WindowRef inWindow, CFStringRef* outString);

OSStatus RepositionWindow(WindowRef window, WindowRef parentWindow, WindowPositionMethod method);
// Brings the window to the front of its layer (and so makes it the active window when visible).
void SelectWindow(WindowRef window);
void BringToFront(WindowRef window);
// Showing sends kEventWindowShown, hiding kEventWindowHidden.
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
Boolean IsWindowActive(WindowRef inWindow);
// The size of the content area; the top-left corner stays.
void SizeWindow(WindowRef window, short w, short h, Boolean fUpdate);
// Moves the top-left corner of the content area to the screen point (does not reorder).
void MoveWindow(WindowRef window, short hGlobal, short vGlobal, Boolean front);
// Moves the window (its region) onto the screen area (the main screen's available area when null)
// so that its top-left part is visible: as much of it as fits, counting what the window system
// shows around it (a frame with the title, a menu bar in the window). With kWindowConstrainMayResize a
// window larger than the area is made smaller to fit. outStructure (may be null) gets the new
// structure bounds.
OSStatus ConstrainWindowToScreen(WindowRef inWindowRef, WindowRegionCode inRegionCode,
                                 WindowConstrainOptions inOptions, const Rect* inScreenRect,
                                 Rect* outStructure);
WindowRef FrontWindow(void);
WindowRef FrontNonFloatingWindow(void);
WindowRef GetNextWindow(WindowRef window);

// The main screen.
GDHandle GetMainDevice(void);
// The screen's rectangle without the areas the desktop keeps for itself.
OSStatus GetAvailableWindowPositioningBounds(GDHandle inDevice, Rect* outAvailableRect);
// The whole screen.
OSStatus GetScreenBounds(GDHandle inDevice, Rect* outBounds);

CF_EXTERN_C_END
