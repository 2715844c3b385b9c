// Affine transforms: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
#pragma once

#include "CoreGraphics/CGGeometry.h"

// Builds 2D transforms as plain values and maps points through them; the makers all fill the six
// numbers through CGAffineTransformMake. Nothing is checked here: a scale of 0 gives a transform
// that cannot be inverted, which CGContextConcatCTM ignores.
struct CGAffineTransform
{
    CGFloat a, b, c, d;
    CGFloat tx, ty;
};
typedef struct CGAffineTransform CGAffineTransform;

extern const CGAffineTransform CGAffineTransformIdentity;

static inline CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx,
                                                      CGFloat ty)
{
    // Filled by position, so this order must match the order of the struct's members.
    CGAffineTransform t = {a, b, c, d, tx, ty};
    return t;
}

static inline CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty)
{
    return CGAffineTransformMake(1, 0, 0, 1, tx, ty);
}

static inline CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy)
{
    return CGAffineTransformMake(sx, 0, 0, sy, 0, 0);
}

// The angle is in radians and turns x toward y: a quarter turn takes (1, 0) to (0, 1), clockwise
// on screen where y points down.
static inline CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle)
{
    return CGAffineTransformMake(cos(angle), sin(angle), -sin(angle), cos(angle), 0, 0);
}

static inline CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t)
{
    return CGPointMake(t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty);
}
