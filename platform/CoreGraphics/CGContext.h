// Drawing contexts: the graphics state (transform, clip, colours, alpha, line width), the current
// path, and drawing of paths, rectangles and images.
#pragma once

#include "CoreGraphics/CGAffineTransform.h"
#include "CoreGraphics/CGImage.h"
#include "CoreGraphics/CGPath.h"

CF_EXTERN_C_BEGIN

typedef struct CGContext* CGContextRef;

typedef int32_t CGLineCap;
enum
{
    kCGLineCapButt = 0,
    kCGLineCapRound = 1,
    kCGLineCapSquare = 2
};

CFTypeID CGContextGetTypeID(void);
CGContextRef CGContextRetain(CGContextRef c);
void CGContextRelease(CGContextRef c);

// Saved states nest; each holds the transform, clip, colours, alpha, line width and cap.
// A restore without a matching save does nothing.
void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
void CGContextRotateCTM(CGContextRef c, CGFloat angle);
void CGContextConcatCTM(CGContextRef c, CGAffineTransform transform);
CGAffineTransform CGContextGetCTM(CGContextRef c);

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
// Multiplies everything drawn afterwards; clamped to 0..1.
void CGContextSetAlpha(CGContextRef c, CGFloat alpha);
void CGContextSetLineWidth(CGContextRef c, CGFloat width);
void CGContextSetLineCap(CGContextRef c, CGLineCap cap);

// The current path, in the coordinates of the transform in force when each element is added.
void CGContextBeginPath(CGContextRef c);
void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextClosePath(CGContextRef c);
void CGContextAddRect(CGContextRef c, CGRect rect);
void CGContextAddPath(CGContextRef c, CGPathRef path);
bool CGContextIsPathEmpty(CGContextRef c);

// Fill (non-zero winding), stroke and clip consume the current path.
void CGContextFillPath(CGContextRef c);
void CGContextStrokePath(CGContextRef c);
void CGContextClip(CGContextRef c);
// These leave the current path alone.
void CGContextFillRect(CGContextRef c, CGRect rect);
void CGContextStrokeRect(CGContextRef c, CGRect rect);
void CGContextClipToRect(CGContextRef c, CGRect rect);
// Clips to the union of the rectangles (none: nothing is drawn any more).
void CGContextClipToRects(CGContextRef c, const CGRect* rects, size_t count);
CGRect CGContextGetClipBoundingBox(CGContextRef c);

// Draws the image scaled into the rectangle the way a y-up page expects it: the image's first row
// lands at the rectangle's maximum y. In a y-down (flipped) view it therefore appears upside down
// unless the caller flips the transform around the rectangle first.
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);

// Pushes what was drawn to the surface underneath (and to the window, when it is one).
void CGContextFlush(CGContextRef c);
void CGContextSynchronize(CGContextRef c);

CF_EXTERN_C_END
