// Views: a tree of rectangles inside a window, with features, visibility, enabling, frames,
// point conversion, invalidation and drawing, tracking areas and keyboard focus.
//
// Coordinates: a view's frame is in its superview's coordinates, origin top left, y downward. The
// root view of a window covers the window's structure; window coordinates are the root view's.
// Subviews added later lie above earlier ones (drawn later, hit first).
#pragma once

#include "Carbon/CarbonEvents.h"
#include "Carbon/HIObject.h"
#include "CoreGraphics/CGContext.h"
#include "CoreGraphics/CGImage.h"

CF_EXTERN_C_BEGIN

typedef struct OpaqueHIViewTrackingAreaRef* HIViewTrackingAreaRef;
typedef UInt64 HIViewTrackingAreaID;

// Features (HIViewChangeFeatures).
enum
{
    kHIViewFeatureSupportsEmbedding = 1 << 1,
    kHIViewFeatureIsOpaque = 1 << 25,
    kHIViewFeatureIgnoresClicks = 1 << 29
};

// Views made by HIObjectCreate are visible and enabled, support embedding and have an empty frame.
// CFRelease releases a view; a superview holds a reference to each subview.
Boolean IsValidControlHandle(ControlRef inControl);
OSStatus HIViewChangeFeatures(HIViewRef inView, HIViewFeatures inFeaturesToSet,
                              HIViewFeatures inFeaturesToClear);
OSStatus HIViewGetFeatures(HIViewRef inView, HIViewFeatures* outFeatures);

// Visibility: HIViewIsVisible is false when the view or any of its ancestors is hidden. Every view
// whose visibility changes by the call gets kEventControlVisibilityChanged (outer views first).
OSStatus HIViewSetVisible(HIViewRef inView, Boolean inVisible);
Boolean HIViewIsVisible(HIViewRef inView);
Boolean HIViewIsLatentlyVisible(HIViewRef inView);
// Enabling: a view is enabled when it and all its ancestors are.
OSStatus HIViewSetEnabled(HIViewRef inView, Boolean inSetEnabled);
Boolean HIViewIsEnabled(HIViewRef inView, Boolean* outIsLatentlyEnabled);

// The subview must not be in a view already and the superview must support embedding
// (errControlIsNotEmbedder otherwise).
OSStatus HIViewAddSubview(HIViewRef inNewParent, HIViewRef inNewChild);
OSStatus HIViewRemoveFromSuperview(HIViewRef inView);
HIViewRef HIViewGetSuperview(HIViewRef inView);
// Subviews from the top one down.
HIViewRef HIViewGetFirstSubview(HIViewRef inView);
HIViewRef HIViewGetNextView(HIViewRef inView);
WindowRef HIViewGetWindow(HIViewRef inView);
// The root view of a window (the window holds it).
HIViewRef HIViewGetRoot(WindowRef inWindow);

OSStatus HIViewGetFrame(HIViewRef inView, HIRect* outRect);
OSStatus HIViewSetFrame(HIViewRef inView, const HIRect* inRect);
// (0, 0, width, height).
OSStatus HIViewGetBounds(HIViewRef inView, HIRect* outRect);
// Converts between the coordinates of two views of one tree; a null view stands for window
// coordinates (the root view's). paramErr for views of different trees.
OSStatus HIViewConvertPoint(HIPoint* ioPoint, HIViewRef inSourceView, HIViewRef inDestView);
OSStatus HIViewConvertRect(HIRect* ioRect, HIViewRef inSourceView, HIViewRef inDestView);
// The deepest visible view under the point (in inView's coordinates) that takes clicks: a view that
// ignores clicks, or whose kEventControlHitTest answers kControlNoPart, lets the views below it
// have the point. Null out when none.
OSStatus HIViewGetSubviewHit(HIViewRef inView, const HIPoint* inPoint, Boolean inDeep, HIViewRef* outView);

// Invalidation and drawing. A view that needs display is redrawn when the event loop next runs (or
// by HIViewRender): every visible view over the area to redraw gets kEventControlDraw with a
// context ('cntx', typeCGContextRef) in its own coordinates, clipped to its bounds and the area.
OSStatus HIViewSetNeedsDisplay(HIViewRef inView, Boolean inNeedsDisplay);
OSStatus HIViewSetNeedsDisplayInRect(HIViewRef inView, const HIRect* inRect, Boolean inNeedsDisplay);
Boolean HIViewGetNeedsDisplay(HIViewRef inView);
// Redraws what needs it in the view's window now.
OSStatus HIViewRender(HIViewRef inView);

// Draws the image scaled into the rectangle, upright in a view's y-down coordinates.
// -50 for a missing context, rectangle or image.
OSStatus HIViewDrawCGImage(CGContextRef context, const HIRect* bounds, CGImageRef image);

// Tracking areas. A null shape makes the area the view's whole bounds, following its size. The
// view gets kEventControlTrackingAreaEntered and ...Exited ('mloc' in view coordinates, 'kmod',
// 'ctra') as the mouse comes over the visible part of the view or leaves it; subviews lie inside
// their superview's area, so moving onto a subview does not leave the superview.
OSStatus HIViewNewTrackingArea(HIViewRef inView, HIShapeRef inShape, HIViewTrackingAreaID inID,
                               HIViewTrackingAreaRef* outRef);
OSStatus HIViewDisposeTrackingArea(HIViewTrackingAreaRef inTrackingRef);
OSStatus HIViewGetTrackingAreaID(HIViewTrackingAreaRef inTrackingRef, HIViewTrackingAreaID* outID);

// Keyboard focus, one view per window. A null control (or kControlFocusNoPart with a null control)
// clears the window's focus; a control with any part code takes it. Removing the view from the
// window clears it too.
OSStatus SetKeyboardFocus(WindowRef inWindow, ControlRef inControl, ControlFocusPart inPart);
OSStatus GetKeyboardFocus(WindowRef inWindow, ControlRef* outControl);

CF_EXTERN_C_END
