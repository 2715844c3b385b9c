/*
 * Builds rounded group frames as lists of start, line and arc steps, and turns such a list into a
 * path to stroke. The outlines share the same half-pixel edges and the same run of corners and
 * sides; they differ in where the top edge starts and ends. The two-label form reduces itself to
 * the one-gap form, then adds a piece of top edge. An empty list means there is no room, and
 * nothing is stroked.
 */
#include "controls/GroupOutline.h"

#include "controls/ConsoleSkin.h"

#include <algorithm>
#include <numbers>

namespace
{
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kGroupOutlineRadius = 6;

struct Edges
{
    float l, t, r, b;
};

// The outer rectangle's edges, moved by half a pixel.
Edges HalfPixelEdges(Zorbine::Rect const& outer)
{
    const Zorbine::Rect n = Zorbine::StandardizeRect(outer);
    const float l = n.x + 0.5f;
    const float t = n.y + 0.5f;
    // The far edges are taken from the moved near ones, so the size is kept: {0, 0, 100, 50} gives
    // 0.5, 0.5, 100.5 and 50.5.
    return Edges{l, t, l + n.width, t + n.height};
}

OutlineStep Start(float x, float y)
{
    return OutlineStep{OutlineStep::kStart, Zorbine::Point{x, y}, 0, 0, 0};
}
OutlineStep Line(float x, float y)
{
    return OutlineStep{OutlineStep::kLine, Zorbine::Point{x, y}, 0, 0, 0};
}
OutlineStep Arc(float x, float y, float radius, float from, float to)
{
    return OutlineStep{OutlineStep::kArc, Zorbine::Point{x, y}, radius, from, to};
}

// From the top-right corner clockwise round to the top-left corner's arc (steps 2 to 5).
void AppendCornersAndSides(OutlineSteps& steps, Edges const& e, float r)
{
    // Angles grow clockwise on screen because y points down: 1.5 pi is up, 2 pi is right. This arc
    // starts at (e.r - r, e.t), where the caller's top line must have ended.
    steps.push_back(Arc(e.r - r, e.t + r, r, 1.5f * kPi, 2 * kPi));
    steps.push_back(Line(e.r, e.b - r));
    steps.push_back(Arc(e.r - r, e.b - r, r, 0, 0.5f * kPi));
    steps.push_back(Line(e.l + r, e.b));
    steps.push_back(Arc(e.l + r, e.b - r, r, 0.5f * kPi, kPi));
    steps.push_back(Line(e.l, e.t + r));
    steps.push_back(Arc(e.l + r, e.t + r, r, kPi, 1.5f * kPi));
}
} // namespace

OutlineSteps RoundRectSteps(Zorbine::Rect const& outer, float radius)
{
    const Edges e = HalfPixelEdges(outer);
    OutlineSteps steps{Start(e.l + radius, e.t), Line(e.r - radius, e.t)};
    AppendCornersAndSides(steps, e, radius);
    return steps;
}

OutlineSteps GroupOutlineSteps(Zorbine::Rect const& outer, Zorbine::Rect const& gap, float radius)
{
    const Edges e = HalfPixelEdges(outer);
    const Zorbine::Rect g = Zorbine::StandardizeRect(gap);
    const float gapLeft = g.x;
    const float gapRight = g.x + g.width;
    // A corner must fit on both sides of the gap, or the top line would run backwards. With edges
    // 0.5 to 100.5 and radius 6, a gap from 20 to 50 passes; one ending at 95 needs 101 and gives
    // no steps.
    if (e.r < gapRight + radius || e.l > gapLeft - radius)
        return {};
    OutlineSteps steps{Start(gapRight + 1, e.t), Line(e.r - radius, e.t)};
    AppendCornersAndSides(steps, e, radius);
    steps.push_back(Line(gapLeft - 1, e.t));
    return steps;
}

OutlineSteps GroupOutlineSteps(Zorbine::Rect const& outer, Zorbine::Rect const& left,
                               Zorbine::Rect const& right, float radius)
{
    const Zorbine::Rect a = Zorbine::StandardizeRect(left);
    const Zorbine::Rect b = Zorbine::StandardizeRect(right);
    const float x0 = std::min(a.x, b.x);
    const float y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.width, b.x + b.width);
    const float y1 = std::max(a.y + a.height, b.y + b.height);
    OutlineSteps steps = GroupOutlineSteps(outer, Zorbine::Rect{x0, y0, x1 - x0, y1 - y0}, radius);
    // Tested before the inner piece is added, or a frame without room would leave a stray line
    // between the labels.
    if (steps.empty())
        return steps;
    const float top = HalfPixelEdges(outer).t;
    // Here the order of the two labels counts, unlike in the bounding box. Labels at 20 to 40 and
    // 60 to 80 give a line from 41 to 59.
    steps.push_back(Start(a.x + a.width + 1, top));
    steps.push_back(Line(b.x - 1, top));
    return steps;
}

Zorbine::Path PathFromSteps(OutlineSteps const& steps)
{
    Zorbine::Path path;
    for (OutlineStep const& s : steps)
    {
        switch (s.kind)
        {
        case OutlineStep::kStart:
            path.CreateSubpath(s.p);
            break;
        case OutlineStep::kLine:
            path.AddLine(s.p);
            break;
        case OutlineStep::kArc:
            path.AddArc(s.radius, s.p, s.from, s.to);
            break;
        }
    }
    return path;
}

Zorbine::Path GenerateRoundRect(Zorbine::Rect const& outer, float radius)
{
    return PathFromSteps(RoundRectSteps(outer, radius));
}

Zorbine::Path GetGroupOutline(Zorbine::Rect const& outer, Zorbine::Rect const& gap, float radius)
{
    return PathFromSteps(GroupOutlineSteps(outer, gap, radius));
}

Zorbine::Path GetGroupOutline(Zorbine::Rect const& outer, Zorbine::Rect const& left,
                              Zorbine::Rect const& right, float radius)
{
    return PathFromSteps(GroupOutlineSteps(outer, left, right, radius));
}

void DrawGroupOutline(Zorbine::DrawingContext& context, Zorbine::Rect const& outer, Zorbine::Rect const& left,
                      Zorbine::Rect const& right)
{
    Zorbine::Path path = GetGroupOutline(outer, left, right, kGroupOutlineRadius);
    if (!path.IsEmpty())
        context.StrokePath(path, 1.0f, kRGBABlack70, Zorbine::DrawingContext::kAntiAliasDefault);
}
