// Our own bridge between the drawing calls and cairo: for the windowing back ends, the image
// decoder and the text engine. Not a platform interface.
#pragma once

#include <cairo.h>

#include "CoreGraphics/CGContext.h"
#include "CoreGraphics/CGImage.h"

CF_EXTERN_C_BEGIN

// A context drawing through the cairo context (which it references). Its coordinates are those of
// the cairo context: on a window or image surface, origin top left and y downward, as in a view.
// The cairo context gets the starting state of a drawing context: line width 1, butt caps,
// non-zero winding.
CGContextRef CGCairoContextCreate(cairo_t* cr);
// For a series of drawings through one context over one cairo context (a view tree, view by view):
// Begin gives the context the state of a new one (default colours and alpha, no saved states) and
// the cairo context the starting state above; End gives the cairo context back as Begin left it
// (transform, clip and whatever else of its state the drawing changed, saved states included).
void CGCairoContextBeginDrawing(CGContextRef c);
void CGCairoContextEndDrawing(CGContextRef c);
// A background for the drawing, opaque, over the area (whole pixels, in the space of a fresh cairo
// context on the target): painted just before the first drawing through the context, or never when
// that drawing is an opaque rectangle covering all of the area (which would paint over every one of
// its pixels). Handing out the cairo context counts as drawing. The same pixels as painting the
// background first, without painting them twice. A new call replaces a background still pending.
void CGCairoContextSetUnderlay(CGContextRef c, CGRect area, CGFloat red, CGFloat green, CGFloat blue);
// Paints the background now if it is still pending (at the end of the drawing; also when the context
// goes).
void CGCairoContextPaintUnderlay(CGContextRef c);
// A context over a fresh cairo context on the surface.
CGContextRef CGCairoContextCreateForSurface(cairo_surface_t* surface);
// The cairo context, for its user to draw anything and change anything (given back by End, or by
// the restore of a state saved before).
cairo_t* CGCairoContextGetCairo(CGContextRef c);
// The same, for a user that gives back every part of cairo's state it changes before it returns
// (its current path aside): nothing is saved for it, and what the context knows of the clip stays
// known. Its strokes are its own to set up.
cairo_t* CGCairoContextGetCairoGivingBack(CGContextRef c);
// The owner tells the context that cairo's clip is a region of whole device pixels (as after one
// cairo_clip to a rectangle whose device edges are whole pixels). Known until the clip changes
// through the context or the cairo context is handed out with CGCairoContextGetCairo; a restored
// state knows what it knew when saved; Begin forgets it.
void CGCairoContextNoteClipWholePixels(CGContextRef c);
// The owner tells the context that cairo's clip is exactly the rectangle (in cairo's untransformed
// space; whole device pixels, else nothing is known but the above): pictures drawn at natural size
// are then copied onto the target without cairo. Known as long as the above is.
void CGCairoContextNoteClipRect(CGContextRef c, CGRect rect);
// Right after Begin, with cairo's clip holding the rectangle (in cairo's untransformed space, whole
// device pixels): the drawing is clipped to the rectangle by the context, which gives it to cairo
// only when a drawing needs cairo to know it (a picture at natural size keeps within it itself).
// The owner sets cairo's clip again after End: the context may leave cairo clipped to the
// rectangle. False, having done nothing, when the rectangle is not such a one (the owner clips).
bool CGCairoContextKeepClipRect(CGContextRef c, CGRect rect);
// Whether cairo's clip is whole device pixels listed as rectangles of the present space (what
// cairo_copy_clip_rectangle_list succeeds on): answered from what the context knows when it can,
// else by asking cairo.
bool CGCairoContextIsClipWholePixels(CGContextRef c);
// The bounds of the clip in the present space, from what the context knows without giving a clip
// it keeps to cairo: whole device pixels holding every pixel the clip lets through (empty when it
// lets none through). False, with nothing set, when the context does not know them so, or the
// transform is not a move by whole pixels on an unscaled target.
bool CGCairoContextGetKnownClipBounds(CGContextRef c, CGRect* bounds);
// Whether every pixel of the part of the image (whole pixels, in its own coordinates, first row at
// the top) is opaque; false for a part reaching outside it.
bool CGCairoImageIsOpaqueIn(CGImageRef image, CGRect part);
// The alpha set with CGContextSetAlpha (1 at creation).
CGFloat CGCairoContextGetAlpha(CGContextRef c);
void CGCairoContextGetFillColor(CGContextRef c, CGFloat rgba[4]);
// Called by CGContextFlush and CGContextSynchronize after the surface was flushed.
typedef void (*CGCairoFlushProc)(CGContextRef c, void* info);
void CGCairoContextSetFlushProc(CGContextRef c, CGCairoFlushProc proc, void* info);

// Draws the image scaled into the rectangle with its first row at the rectangle's minimum y:
// upright in y-down view coordinates.
void CGCairoContextDrawImageTopDown(CGContextRef c, CGRect rect, CGImageRef image);

// An image over a cairo image surface in CAIRO_FORMAT_ARGB32 (premultiplied) or RGB24; the image
// references the surface, which must not change afterwards. Null for any other surface.
CGImageRef CGCairoImageCreate(cairo_surface_t* surface);
cairo_surface_t* CGCairoImageGetSurface(CGImageRef image);

// Cursor hooks of a windowing back end; null members are skipped.
typedef struct
{
    void (*hideCursor)(void* info);
    void (*showCursor)(void* info);
    void (*associateMouse)(void* info, bool connected);
    void* info;
} CGCairoCursorHooks;
// Installs the hooks (null removes them).
void CGCairoSetCursorHooks(const CGCairoCursorHooks* hooks);
// The back end stores each motion event's delta here.
void CGCairoSetLastMouseDelta(int32_t deltaX, int32_t deltaY);
// Current state: hides not yet matched by shows, and whether mouse and cursor are coupled.
int CGCairoGetCursorHideCount(void);
bool CGCairoIsMouseAssociated(void);

CF_EXTERN_C_END
