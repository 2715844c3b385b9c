// Vector paths: subpaths of lines, circular arcs and rectangles.
#pragma once

#include "CoreGraphics/CGAffineTransform.h"

CF_EXTERN_C_BEGIN

typedef const struct CGPath* CGPathRef;
typedef struct CGPath* CGMutablePathRef;

CFTypeID CGPathGetTypeID(void);

CGMutablePathRef CGPathCreateMutable(void);
// An independent mutable copy; null for a null path.
CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path);
CGPathRef CGPathRetain(CGPathRef path);
void CGPathRelease(CGPathRef path);

// Each point is mapped through m first when m is not null.
void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
// Ignored when the path has no current point.
void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
// A circular arc around (x, y); angles in radians measured from the positive x axis towards the
// positive y axis. clockwise true runs from startAngle with decreasing angles, false with
// increasing ones (clockwise on a y-up page). A current point is joined to the arc's start by a
// line; otherwise the arc starts a new subpath.
void CGPathAddArc(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y, CGFloat radius,
                  CGFloat startAngle, CGFloat endAngle, bool clockwise);
// A rounded corner: a line from the current point towards (x1, y1), then an arc of the radius
// tangent to that line and to the line from (x1, y1) to (x2, y2), ending at the second tangent
// point. Without a current point nothing is added; when the three points lie on one line or the
// radius is 0, only a line to (x1, y1) is added.
void CGPathAddArcToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x1, CGFloat y1,
                         CGFloat x2, CGFloat y2, CGFloat radius);
// The rectangle (standardised) as a closed subpath.
void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect);
void CGPathCloseSubpath(CGMutablePathRef path);

bool CGPathIsEmpty(CGPathRef path);
CGPoint CGPathGetCurrentPoint(CGPathRef path);

CF_EXTERN_C_END
