// Paths record their elements; contexts replay them into cairo (CGContext.cpp).
#include "CoreGraphics/CGPath.h"

#include "CGPrivate.h"

// Builds paths as lists of moves, lines, arcs and closes; rectangles and rounded corners are made
// by calling the simpler functions. The path carries its current point and its subpath's start
// along with the list, both already mapped through m. Lines, rounded corners and closes do nothing
// until a move, arc or rectangle has set a current point, and a path failing the type check is
// left alone.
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
    // Copied field by field, as the copy has a reference count of its own; a field added to CGPath
    // has to be added here too.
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
    // Written as a negation so that a NaN radius is refused along with a negative one.
    if (!p || !(radius >= 0) || !isfinite(startAngle) || !isfinite(endAngle))
        return;

    // Sweep: increasing angles for counter-clockwise, decreasing for clockwise; a sweep beyond a
    // full turn is one full circle.
    const CGFloat kTurn = 2 * M_PI;
    CGFloat sweep = endAngle - startAngle;
    if (!clockwise)
    {
        // From 0 to -pi/2 with increasing angles, the sweep of -pi/2 becomes 3pi/2, the long way
        // round. The clockwise branch mirrors this.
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
    // Stored in place of the caller's end angle, so that start and end differ by the signed sweep
    // itself.
    CGFloat end = startAngle + sweep;

    CGPoint start = Map(m, x + radius * cos(startAngle), y + radius * sin(startAngle));
    // A joined arc leaves the subpath's start as it was, so a later close returns to the subpath's
    // first point and not to the arc.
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
    // The circle is kept unmapped because a skew or uneven scale turns it into an ellipse, which a
    // mapped centre and one radius could not describe.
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

void CGPathAddArcToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x1, CGFloat y1,
                         CGFloat x2, CGFloat y2, CGFloat radius)
{
    CGPath* p = Mutable(path);
    if (!p || !p->fHasCurrent || !(radius >= 0) || !isfinite(x1) || !isfinite(y1) || !isfinite(x2) ||
        !isfinite(y2))
        return;
    // The current point is kept mapped: take it back into the caller's coordinates.
    CGPoint p0 = p->fCurrent;
    if (m)
    {
        // Inverts m. With a determinant of 0 the point cannot be recovered, and nothing is added.
        const CGFloat det = m->a * m->d - m->b * m->c;
        if (det == 0)
            return;
        const CGFloat dx = p0.x - m->tx, dy = p0.y - m->ty;
        p0 = CGPointMake((m->d * dx - m->c * dy) / det, (m->a * dy - m->b * dx) / det);
    }
    // Unit vectors from the corner back to the current point and on to (x2, y2).
    CGFloat ax = p0.x - x1, ay = p0.y - y1, bx = x2 - x1, by = y2 - y1;
    const CGFloat la = hypot(ax, ay), lb = hypot(bx, by);
    const CGFloat cross = ax * by - ay * bx;
    // cross is la * lb times the sine of the corner's angle, so scaling the bound by the lengths
    // makes it a limit on the sine at any size.
    if (radius == 0 || la == 0 || lb == 0 || fabs(cross) <= 1e-12 * la * lb)
    {
        CGPathAddLineToPoint(p, m, x1, y1);
        return;
    }
    ax /= la, ay /= la, bx /= lb, by /= lb;
    // Half the corner's angle; the tangent points lie radius / tan(half) from the corner, the
    // centre radius / sin(half) along the bisector.
    const CGFloat half = acos(fmax(-1.0, fmin(1.0, ax * bx + ay * by))) / 2;
    // From (0, 0) round the corner (10, 0) to (10, 10) with radius 2: half is pi/4, the tangent
    // points are (8, 0) and (10, 2), and the centre is (8, 2).
    const CGFloat toTangent = radius / tan(half);
    CGFloat ux = ax + bx, uy = ay + by;
    const CGFloat lu = hypot(ux, uy);
    ux /= lu, uy /= lu;
    const CGFloat cx = x1 + ux * radius / sin(half), cy = y1 + uy * radius / sin(half);
    const CGFloat t1x = x1 + ax * toTangent, t1y = y1 + ay * toTangent;
    const CGFloat t2x = x1 + bx * toTangent, t2y = y1 + by * toTangent;
    // The path turns towards increasing angles when the corner turns that way.
    const bool clockwise = cross > 0;
    CGPathAddLineToPoint(p, m, t1x, t1y);
    // In that example cross is -100, so clockwise is false and the angles increase from -pi/2 to
    // 0. Apart from rounding, the arc's joining line has no length, as the path already stands at
    // the first tangent point.
    CGPathAddArc(p, m, cx, cy, radius, atan2(t1y - cy, t1x - cx), atan2(t2y - cy, t2x - cx), clockwise);
}

void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect)
{
    CGPath* p = Mutable(path);
    if (!p)
        return;
    CGRect r = CGRectStandardize(rect);
    // Standardised corners are visited in the same order whatever the signs of the size, which
    // matters under a nonzero winding rule when shapes overlap.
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
    // The current point stays set, so a line added next runs from the closed subpath's start.
    p->fCurrent = p->fSubpathStart;
}

bool CGPathIsEmpty(CGPathRef path)
{
    // A lone move already makes the path not empty.
    return !cfpriv::IsType(path, cgpriv::kTypePath) || path->fElements.empty();
}

CGPoint CGPathGetCurrentPoint(CGPathRef path)
{
    // The (0, 0) given here can also be a real current point, so it does not prove that there is
    // none.
    if (!cfpriv::IsType(path, cgpriv::kTypePath) || !path->fHasCurrent)
        return CGPointMake(0, 0);
    return path->fCurrent;
}
