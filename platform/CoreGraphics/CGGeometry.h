// Points, sizes and rectangles of the 2-D drawing calls.
#pragma once

#include <math.h>

#include "CoreFoundation/CFBase.h"

// Plain value types for points, sizes and rectangles, with small inline helpers over them. A
// rectangle may have a negative width or height, meaning that it runs from its origin towards
// smaller coordinates. The edge getters standardise it first, so they give the same edges
// whichever corner the origin names; code reading the fields directly has to allow for the sign
// itself.
typedef double CGFloat;

struct CGPoint
{
    CGFloat x;
    CGFloat y;
};
typedef struct CGPoint CGPoint;

struct CGSize
{
    CGFloat width;
    CGFloat height;
};
typedef struct CGSize CGSize;

struct CGRect
{
    CGPoint origin;
    CGSize size;
};
typedef struct CGRect CGRect;

static inline CGPoint CGPointMake(CGFloat x, CGFloat y)
{
    CGPoint p = {x, y};
    return p;
}

static inline CGSize CGSizeMake(CGFloat width, CGFloat height)
{
    CGSize s = {width, height};
    return s;
}

static inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    CGRect r = {{x, y}, {width, height}};
    return r;
}

// The same rectangle with a non-negative width and height.
static inline CGRect CGRectStandardize(CGRect r)
{
    // The origin moves before the sign flips, since the step needs the negative width: x 10 with
    // width -4 becomes x 6 with width 4.
    if (r.size.width < 0)
    {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0)
    {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

static inline CGFloat CGRectGetMinX(CGRect r)
{
    return CGRectStandardize(r).origin.x;
}
static inline CGFloat CGRectGetMinY(CGRect r)
{
    return CGRectStandardize(r).origin.y;
}
static inline CGFloat CGRectGetMaxX(CGRect r)
{
    r = CGRectStandardize(r);
    return r.origin.x + r.size.width;
}
static inline CGFloat CGRectGetMaxY(CGRect r)
{
    r = CGRectStandardize(r);
    return r.origin.y + r.size.height;
}
static inline CGFloat CGRectGetWidth(CGRect r)
{
    return fabs(r.size.width);
}
static inline CGFloat CGRectGetHeight(CGRect r)
{
    return fabs(r.size.height);
}
static inline bool CGRectIsEmpty(CGRect r)
{
    // Only an exact 0 counts; a negative size still covers an area.
    return r.size.width == 0 || r.size.height == 0;
}
