#pragma once
// A copyable vector path: subpaths of lines, circular arcs and rectangles, for filling, stroking
// and clipping in a DrawingContext.
#include "UI/UITypes.h"

struct CGPath;

namespace Zorbine
{

class DrawingContext;

class Path
{
public:
    Path();
    Path(Path const& other);
    Path& operator=(Path const& other);
    virtual ~Path();

    void CreateSubpath(float x, float y);
    void CreateSubpath(Point const& p) { CreateSubpath(p.x, p.y); }
    void AddLine(float x, float y);
    void AddLine(Point const& p) { AddLine(p.x, p.y); }
    void CloseSubpath();
    // Angles in radians; clockwise (in the platform's y-up sense) when startAngle > endAngle.
    void AddArc(float radius, Point const& centre, float startAngle, float endAngle);
    // The standardised rectangle as a closed subpath.
    void AddRect(Rect const& r);
    bool IsEmpty() const;
    // The platform path it holds, for the operations not wrapped here (move-to, arcs with a
    // direction, arc-to-point).
    CGPath* GetMutablePath() const { return fPath; }

private:
    friend class DrawingContext;
    CGPath* fPath;
};

} // namespace Zorbine
