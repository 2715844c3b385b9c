#pragma once
// Small helpers of the graph library for pixel work: float pixel coordinates turned into bitmap
// indices without ever converting a negative or not-a-number value to an unsigned integer, the
// pixel-centre snap, and a path that keeps its vertices so its drawing data can be read back.
#include "UI/Path.h"
#include "UI/UITypes.h"

#include <vector>

namespace GraphPixels
{

// v truncated when 0 <= v < limit (so not-a-number and negatives fail).
inline bool Index(float v, unsigned long limit, unsigned long& out)
{
    if (!(v >= 0.0f) || !(v < float(limit)))
        return false;
    out = static_cast<unsigned long>(v);
    return out < limit;
}

// v truncated, with negatives and not-a-number as 0 and values beyond 32 bits as the largest.
inline unsigned long TruncateAtZero(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 4294967295ul;
    return static_cast<unsigned long>(v);
}

// A view size in whole pixels: clamped below at 0, truncated.
inline unsigned long WholePixels(float v)
{
    return TruncateAtZero(v);
}

// round(2 v) / 2 snapped down to a pixel centre: floor(round(2 v) * 0.5) + 0.5 (halves of round
// away from zero), so that horizontal and vertical runs fall on pixel centres.
double SnapToPixelCentre(double v);

} // namespace GraphPixels

// A path made of subpaths of straight segments, kept as the context's path and as its vertices.
class GraphPath
{
public:
    struct Subpath
    {
        std::vector<Zorbine::Point> points;
        bool closed = false;
    };

    void MoveTo(float x, float y);
    void LineTo(float x, float y);
    void Close();
    bool IsEmpty() const { return fSubpaths.empty(); }

    Zorbine::Path& GetPath() { return fPath; }
    std::vector<Subpath> const& GetSubpaths() const { return fSubpaths; }
    // Every vertex in order, over all subpaths.
    std::vector<Zorbine::Point> Points() const;

private:
    Zorbine::Path fPath;
    std::vector<Subpath> fSubpaths;
};
