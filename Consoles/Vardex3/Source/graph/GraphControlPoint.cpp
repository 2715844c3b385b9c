/*
 * Keeps a handle's position within its limits and tells the pane when its picture has to change.
 * Set and MoveTo both go through the virtual Constrain, so a derived class that overrides it also
 * governs programmatic moves, while SetBounds clamps directly and bypasses it. Moves of a visible
 * point invalidate the pane; selection changes call UpdateGraph instead.
 */
#include "graph/GraphControlPoint.h"

#include "graph/GraphPane.h"

#include <cmath>
#include <limits>

GraphControlPointListener::~GraphControlPointListener() = default;

GraphControlPoint::GraphControlPoint(GraphPane& pane)
    : fX(pane.GetXMin()), fY(pane.GetYMin()), fXMin(-std::numeric_limits<float>::infinity()),
      fXMax(std::numeric_limits<float>::infinity()), fYMin(-std::numeric_limits<float>::infinity()),
      fYMax(std::numeric_limits<float>::infinity()), fPane(pane)
{
}

namespace
{

// Both comparisons fail for a value that is not a number, so it passes through unchanged.
void Clamp(float& v, float low, float high)
{
    if (low > v)
        v = low;
    else if (high < v)
        v = high;
}

// Equal, or both not a number.
bool Same(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

void GraphControlPoint::ClampInto(float& x, float& y) const
{
    Clamp(x, fXMin, fXMax);
    Clamp(y, fYMin, fYMax);
    // The pane's ranges are applied last, so they win where the point's own limits lie outside
    // them.
    if (fBoundToGraph)
    {
        Clamp(x, fPane.GetXMin(), fPane.GetXMax());
        Clamp(y, fPane.GetYMin(), fPane.GetYMax());
    }
}

int GraphControlPoint::Constrain(float* x, float* y, short control, short shift)
{
    float inX = *x, inY = *y;
    if (control > shift)
        *y = fY;
    else if (shift > control)
        *x = fX;
    // A coordinate held by a lock is limited as well, and counts as changed if it differs from the
    // one passed in.
    ClampInto(*x, *y);
    int changed = 0;
    if (*x != inX || std::isnan(inX))
        changed |= 1;
    if (*y != inY || std::isnan(inY))
        changed |= 2;
    return changed;
}

void GraphControlPoint::Set(float x, float y)
{
    Constrain(&x, &y, 0, 0);
    MoveTo(x, y);
}

void GraphControlPoint::MoveTo(float x, float y)
{
    Constrain(&x, &y, 0, 0);
    // Same is needed because a stored NaN never equals itself and would redraw the pane on each
    // call.
    if (Same(x, fX) && Same(y, fY))
        return;
    fX = x;
    fY = y;
    if (fVisible)
        fPane.Inval();
}

void GraphControlPoint::SetBounds(float xMin, float xMax, float yMin, float yMax)
{
    fXMin = xMin;
    fXMax = xMax;
    fYMin = yMin;
    fYMax = yMax;
    ClampInto(fX, fY);
}

void GraphControlPoint::Select(bool selected)
{
    if (!IsSelectable() || selected == fSelected)
        return;
    fSelected = selected;
    fPane.UpdateGraph();
}

void GraphControlPoint::SetVisible(bool visible)
{
    if (visible == fVisible)
        return;
    fVisible = visible;
    if (!visible && fSelected)
    {
        // A hidden point leaves the selection whether or not it is selectable now.
        fSelected = false;
        fPane.UpdateGraph();
    }
}

Zorbine::Point GraphControlPoint::GetBoxCentre() const
{
    Zorbine::Rect box = GetBox();
    return Zorbine::Point{box.x + box.width / 2, box.y + box.height / 2};
}

bool GraphControlPoint::BoxContains(Zorbine::Rect const& box, Zorbine::Point const& p)
{
    // Written as negated comparisons so that a NaN size is rejected too.
    if (!(box.width > 0) || !(box.height > 0))
        return false;
    return p.x >= box.x && p.x <= box.x + box.width && p.y >= box.y && p.y <= box.y + box.height;
}
