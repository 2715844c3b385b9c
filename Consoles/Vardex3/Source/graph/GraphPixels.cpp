/*
 * Snaps coordinates to pixel centres and records straight-segment paths twice, as the context's
 * path and as a vertex list, so the two must be changed together.
 */
#include "graph/GraphPixels.h"

#include <cmath>

namespace GraphPixels
{

// 2.7 gives round(5.4) = 5 and ends at 2.5; 2.8 gives round(5.6) = 6 and ends at 3.5, one pixel
// further.
double SnapToPixelCentre(double v)
{
    return std::floor(std::round(2.0 * v) * 0.5) + 0.5;
}

} // namespace GraphPixels

void GraphPath::MoveTo(float x, float y)
{
    fPath.CreateSubpath(x, y);
    fSubpaths.push_back(Subpath{{Zorbine::Point{x, y}}, false});
}

void GraphPath::LineTo(float x, float y)
{
    if (fSubpaths.empty())
    {
        MoveTo(x, y);
        return;
    }
    fPath.AddLine(x, y);
    fSubpaths.back().points.push_back(Zorbine::Point{x, y});
}

void GraphPath::Close()
{
    if (fSubpaths.empty())
        return;
    fPath.CloseSubpath();
    fSubpaths.back().closed = true;
}

std::vector<Zorbine::Point> GraphPath::Points() const
{
    std::vector<Zorbine::Point> all;
    for (Subpath const& s : fSubpaths)
        all.insert(all.end(), s.points.begin(), s.points.end());
    return all;
}
