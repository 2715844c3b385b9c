// Paths record their elements; contexts replay them into cairo (CGContext.cpp).
#include "CoreGraphics/CGPath.h"

#include "CGPrivate.h"

const CGAffineTransform CGAffineTransformIdentity = {1, 0, 0, 1, 0, 0};

namespace
{

CGPath* Mutable(CGMutablePathRef path)
{
    return cfpriv::IsType(path, cgpriv::kTypePath) ? path : nullptr;
}

CGPoint Map(const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    CGPoint p = CGPointMake(x, y);
    return m ? CGPointApplyAffineTransform(p, *m) : p;
}

void Append(CGPath* path, CGPath::Kind kind, CGPoint point)
{
    CGPath::Element e{};
    e.kind = kind;
    e.point = point;
    if (path->fElements.empty())
        path->fElements.reserve(8); // a shape's few elements in one allocation
    path->fElements.push_back(e);
}

} // namespace

CFTypeID CGPathGetTypeID(void)
{
    return cgpriv::kTypePath;
}

CGMutablePathRef CGPathCreateMutable(void)
{
    return new CGPath;
}

CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path)
{
    if (!cfpriv::IsType(path, cgpriv::kTypePath))
        return nullptr;
    CGPath* copy = new CGPath;
    copy->fElements = path->fElements;
    copy->fHasCurrent = path->fHasCurrent;
    copy->fCurrent = path->fCurrent;
    copy->fSubpathStart = path->fSubpathStart;
    return copy;
}

CGPathRef CGPathRetain(CGPathRef path)
{
    if (path)
        CFRetain(path);
    return path;
}

void CGPathRelease(CGPathRef path)
{
    if (path)
        CFRelease(path);
}

void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    CGPath* p = Mutable(path);
    if (!p)
        return;
    CGPoint pt = Map(m, x, y);
    Append(p, CGPath::kMove, pt);
    p->fHasCurrent = true;
    p->fCurrent = p->fSubpathStart = pt;
}

void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    CGPath* p = Mutable(path);
    if (!p || !p->fHasCurrent)
        return;
    CGPoint pt = Map(m, x, y);
    Append(p, CGPath::kLine, pt);
    p->fCurrent = pt;
}

void CGPathAddArc(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y, CGFloat radius,
                  CGFloat startAngle, CGFloat endAngle, bool clockwise)
{
    CGPath* p = Mutable(path);
    if (!p || !(radius >= 0) || !isfinite(startAngle) || !isfinite(endAngle))
        return;

    // Sweep: increasing angles for counter-clockwise, decreasing for clockwise; a sweep beyond a
    // full turn is one full circle.
    const CGFloat kTurn = 2 * M_PI;
    CGFloat sweep = endAngle - startAngle;
    if (!clockwise)
    {
        if (sweep < 0)
            sweep = fmod(sweep, kTurn) + kTurn;
        if (sweep > kTurn)
            sweep = kTurn;
    }
    else
    {
        if (sweep > 0)
            sweep = fmod(sweep, kTurn) - kTurn;
        if (sweep < -kTurn)
            sweep = -kTurn;
    }
    CGFloat end = startAngle + sweep;

    CGPoint start = Map(m, x + radius * cos(startAngle), y + radius * sin(startAngle));
    if (p->fHasCurrent)
        Append(p, CGPath::kLine, start);
    else
    {
        Append(p, CGPath::kMove, start);
        p->fSubpathStart = start;
        p->fHasCurrent = true;
    }

    CGPath::Element e{};
    e.kind = CGPath::kArc;
    e.centre = CGPointMake(x, y);
    e.radius = radius;
    e.startAngle = startAngle;
    e.endAngle = end;
    e.clockwise = clockwise;
    e.hasTransform = m != nullptr;
    e.transform = m ? *m : CGAffineTransformIdentity;
    e.point = Map(m, x + radius * cos(end), y + radius * sin(end));
    p->fElements.push_back(e);
    p->fCurrent = e.point;
}

void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect)
{
    CGPath* p = Mutable(path);
    if (!p)
        return;
    CGRect r = CGRectStandardize(rect);
    CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    CGPathMoveToPoint(p, m, x0, y0);
    CGPathAddLineToPoint(p, m, x1, y0);
    CGPathAddLineToPoint(p, m, x1, y1);
    CGPathAddLineToPoint(p, m, x0, y1);
    CGPathCloseSubpath(p);
}

void CGPathCloseSubpath(CGMutablePathRef path)
{
    CGPath* p = Mutable(path);
    if (!p || !p->fHasCurrent)
        return;
    Append(p, CGPath::kClose, p->fSubpathStart);
    p->fCurrent = p->fSubpathStart;
}

bool CGPathIsEmpty(CGPathRef path)
{
    return !cfpriv::IsType(path, cgpriv::kTypePath) || path->fElements.empty();
}

CGPoint CGPathGetCurrentPoint(CGPathRef path)
{
    if (!cfpriv::IsType(path, cgpriv::kTypePath) || !path->fHasCurrent)
        return CGPointMake(0, 0);
    return path->fCurrent;
}
