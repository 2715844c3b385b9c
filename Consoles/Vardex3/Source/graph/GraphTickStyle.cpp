/*
 * Turns tick lists into line segments or bitmap pixels. Each drawing call builds a fresh
 * GraphTickGeometry from the pane, maps the tick values through it and drops those not strictly
 * inside the plot edges. The path styles collect the surviving segments and hand them to Stroke,
 * while the bitmap style goes through DrawTickLines, which writes the pixels itself. Nothing is
 * cached between calls, so a changed axis range or pane size takes effect at the next draw.
 */
#include "graph/GraphTickStyle.h"

#include "graph/GraphPixels.h"

#include "analysis/Bmp.h"

#include "UI/Path.h"

#include <algorithm>
#include <cmath>

// The pane is bound first because Column and Row read it. Row grows downwards, so the Y minimum
// gives bottom and the Y maximum gives top, as RowInside expects.
GraphTickGeometry::GraphTickGeometry(GraphPane const& p) : pane(p)
{
    left = Column(pane.GetXMin());
    right = Column(pane.GetXMax());
    bottom = Row(pane.GetYMin());
    top = Row(pane.GetYMax());
}

// At width 200, a fraction of 0.25 gives floor(50) + 0.5 = 50.5.
float GraphTickGeometry::Column(float x) const
{
    return std::floor(pane.GetXAxis().GetFractionFromCoord(x) * pane.GetWidth()) + 0.5f;
}

// The fraction is flipped because Y values grow upwards and rows downwards: at height 100, a
// fraction of 0.25 gives 75.5 and a fraction of 1 gives 0.5.
float GraphTickGeometry::Row(float y) const
{
    return std::floor((1.0f - pane.GetYAxis().GetFractionFromCoord(y)) * pane.GetHeight()) + 0.5f;
}

// All segments go into one path and are stroked once. An empty list returns before the context is
// touched.
void GraphTickStyle::Stroke(std::vector<Zorbine::Rect> const& lines, Zorbine::DrawingContext& context) const
{
    if (lines.empty())
        return;
    Zorbine::Path path;
    for (Zorbine::Rect const& l : lines)
    {
        // The Rect is only a carrier for two end points here: width and height hold x1 and y1, not
        // a size.
        path.CreateSubpath(l.x, l.y);
        path.AddLine(l.width, l.height);
    }
    context.StrokePath(path, fWidth, fColour, Zorbine::DrawingContext::kAntiAliasDefault);
}

std::vector<Zorbine::Rect> ShortTickStyle::XTickLines(GraphPane const& pane, GraphTicks const& ticks) const
{
    GraphTickGeometry g(pane);
    // When Y 0 is out of view the marks sit on the nearer edge of the pane. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp requires.
    float y0 = std::clamp(g.Row(0), 0.0f, std::max(0.0f, pane.GetDimensions().height));
    std::vector<Zorbine::Rect> lines;
    for (float t : ticks)
    {
        float c = g.Column(t);
        // A mark reaches fLength to each side of y0, so a length of 3 at 50.5 runs from 47.5 to
        // 53.5.
        if (g.ColumnInside(c))
            lines.push_back(Zorbine::Rect{c, y0 - fLength, c, y0 + fLength});
    }
    return lines;
}

std::vector<Zorbine::Rect> ShortTickStyle::YTickLines(GraphPane const& pane, GraphTicks const& ticks) const
{
    GraphTickGeometry g(pane);
    // Same clamping as in XTickLines, applied to the column of X 0.
    float x0 = std::clamp(g.Column(0), 0.0f, std::max(0.0f, pane.GetDimensions().width));
    std::vector<Zorbine::Rect> lines;
    for (float t : ticks)
    {
        float r = g.Row(t);
        if (g.RowInside(r))
            lines.push_back(Zorbine::Rect{x0 - fLength, r, x0 + fLength, r});
    }
    return lines;
}

void ShortTickStyle::XDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context)
{
    Stroke(XTickLines(*pane, *ticks), context);
}

void ShortTickStyle::YDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context)
{
    Stroke(YTickLines(*pane, *ticks), context);
}

// Runs each line between the snapped top and bottom edges; a tick on the left or right edge gets
// no line.
std::vector<Zorbine::Rect> FullLineTickStyle::XTickLines(GraphPane const& pane, GraphTicks const& ticks) const
{
    GraphTickGeometry g(pane);
    std::vector<Zorbine::Rect> lines;
    for (float t : ticks)
    {
        float c = g.Column(t);
        if (g.ColumnInside(c))
            lines.push_back(Zorbine::Rect{c, g.top, c, g.bottom});
    }
    return lines;
}

std::vector<Zorbine::Rect> FullLineTickStyle::YTickLines(GraphPane const& pane, GraphTicks const& ticks) const
{
    GraphTickGeometry g(pane);
    std::vector<Zorbine::Rect> lines;
    for (float t : ticks)
    {
        float r = g.Row(t);
        if (g.RowInside(r))
            lines.push_back(Zorbine::Rect{g.left, r, g.right, r});
    }
    return lines;
}

void FullLineTickStyle::XDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context)
{
    Stroke(XTickLines(*pane, *ticks), context);
}

void FullLineTickStyle::YDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context)
{
    Stroke(YTickLines(*pane, *ticks), context);
}

namespace
{

struct PixelBytes
{
    unsigned char red, green, blue, intensity;
};

// Opaque bitmaps take the colour premultiplied by its alpha; the others the colour and alpha.
PixelBytes BytesOf(Zorbine::RGBAColor const& c, Bmp const& bitmap)
{
    // Clamps before the cast, since converting an out-of-range double to unsigned char is
    // undefined. The fraction is cut, not rounded: 127.5 becomes 127.
    auto byte = [](double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)); };
    if (bitmap.GetTransparency() == Bmp::kBmpOpaque)
    {
        // Alpha is cut to a whole byte before it scales the colour: alpha 0.5 gives 127, and red
        // 0.5 then gives 63.
        double s = double(byte(255.0 * c.alpha));
        return {byte(s * c.red), byte(s * c.green), byte(s * c.blue), byte(s)};
    }
    return {byte(255.0 * c.red), byte(255.0 * c.green), byte(255.0 * c.blue), byte(255.0 * c.alpha)};
}

// One-pixel lines across the plot area at each drawn tick: columns for X ticks, rows for Y ticks.
void DrawTickLines(GraphPane const& pane, GraphTicks const& ticks, Bmp& bitmap,
                   Zorbine::RGBAColor const& colour, bool columns)
{
    GraphTickGeometry g(pane);
    PixelBytes px = BytesOf(colour, bitmap);
    // across counts the possible line positions and along the pixels within one line; both swap
    // with the direction, so one loop serves X and Y.
    unsigned long across = columns ? bitmap.GetWidth() : bitmap.GetHeight();
    unsigned long along = columns ? bitmap.GetHeight() : bitmap.GetWidth();
    unsigned long begin = GraphPixels::TruncateAtZero(columns ? g.top : g.left);
    unsigned long end =
        std::min<unsigned long>(GraphPixels::TruncateAtZero(columns ? g.bottom : g.right), along);
    for (float t : ticks)
    {
        float centre = columns ? g.Column(t) : g.Row(t);
        if (!(columns ? g.ColumnInside(centre) : g.RowInside(centre)))
            continue;
        unsigned long line = GraphPixels::TruncateAtZero(centre);
        // A tick can be inside the pane's plot area and still lie beyond a smaller bitmap, so the
        // index is checked against the bitmap too. The end of the line is limited in the same way
        // above.
        if (line >= across)
            continue;
        for (unsigned long k = begin; k < end; ++k)
            bitmap.SetPixel(columns ? line : k, columns ? k : line, px.red, px.green, px.blue, px.intensity);
    }
}

} // namespace

void FullLineTickBitmapStyle::XDrawTicksIntoBitmap(GraphPane* pane, GraphTicks* ticks, Bmp* bitmap)
{
    // Only the bitmap may be null; pane and ticks are dereferenced without a check.
    if (bitmap != nullptr)
        DrawTickLines(*pane, *ticks, *bitmap, fColour, true);
}

void FullLineTickBitmapStyle::YDrawTicksIntoBitmap(GraphPane* pane, GraphTicks* ticks, Bmp* bitmap)
{
    if (bitmap != nullptr)
        DrawTickLines(*pane, *ticks, *bitmap, fColour, false);
}
