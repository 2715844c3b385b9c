#pragma once
// The first half of a page handle's drag step, shared by the threshold and reverb handles.
#include "graph/GraphControlPoint.h"

#include <cmath>

// A coordinate that is not a number keeps the handle's own, so it never reaches the hardware; the
// position is then constrained without locks and the handle moved there. x and y come back as the
// handle's new position, which is what its Values receive.
inline void MoveHandleForDrag(GraphControlPoint& handle, float& x, float& y)
{
    if (!std::isfinite(x))
        x = handle.GetX();
    if (!std::isfinite(y))
        y = handle.GetY();
    handle.Constrain(&x, &y, 0, 0);
    handle.MoveTo(x, y);
}
