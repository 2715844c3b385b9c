/*
 * Maps data sets through a pane's axes to pixels and paints them as stroked or filled paths, or as
 * pixels in a bitmap. Path and scatter styles do the mapping in CreatePlotData and only replay the
 * result in DrawGraphData, so that result fits just the axes and size it was made for. The direct
 * bitmap styles and the non-precomputed line map afresh on each draw. Persistence and phase styles
 * also keep scratch buffers in the style object between calls; these have to be reserved and
 * filled before the code that builds paths or dots reads them.
 */
#include "graph/GraphPlotStyle.h"

#include "graph/GraphData.h"
#include "graph/GraphPane.h"
#include "graph/GraphTickStyle.h"

#include "analysis/Bmp.h"
#include "analysis/ColorMap.h"
#include "analysis/FFTProcessor.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{

constexpr float kUnclippedRowLimit = 8388608.0f; // 2^23
constexpr double kPi = 3.14159265358979323846;

// Truncates instead of rounding, so 127.5 becomes 127. The negated test also sends not-a-number to
// 0, which a plain v <= 0 would let through to the cast.
unsigned char Byte(double v)
{
    if (!(v > 0.0))
        return 0;
    return v >= 255.0 ? 255 : static_cast<unsigned char>(v);
}

// Returns null instead of throwing when memory runs out, so callers have to test the result. The
// floats are uninitialised, with four spare ones after the n requested.
std::unique_ptr<float[]> NewFloats(unsigned long n)
{
    return std::unique_ptr<float[]>(new (std::nothrow) float[n + 4]);
}

void Stroke(Zorbine::DrawingContext& context, GraphPath& path, float width, Zorbine::RGBAColor const& colour)
{
    if (!path.IsEmpty())
        context.StrokePath(path.GetPath(), width, colour, Zorbine::DrawingContext::kAntiAliasDefault);
}

} // namespace

// Lines ------------------------------------------------------------------------------------------

GraphPath LinePlotStyle::MakePath(GraphPane const& pane, GraphData& data) const
{
    GraphPath path;
    unsigned long n = data.fCount;
    if (n == 0)
        return path;
    // The row limits also turn an infinite row into a finite one, so it stays in the curve.
    // Not-a-number fails both comparisons below, passes unchanged and is caught by the isfinite
    // test.
    float low = -kUnclippedRowLimit, high = kUnclippedRowLimit;
    if (fClip)
    {
        // Rows grow downwards, so the Y maximum gives the low row limit and the Y minimum the high
        // one. The extra line width keeps the run along a clamped row outside the plotted range.
        low = pane.YToPixel(pane.GetYMax()) - fWidth;
        high = pane.YToPixel(pane.GetYMin()) + fWidth;
    }
    float const* x = data.GetX();
    float const* y = data.GetY();
    // A point without a position (not a number) breaks the curve: the next one starts a new
    // subpath, so one bad value never invalidates the whole drawing.
    bool broken = true;
    for (unsigned long i = 0; i < n; ++i)
    {
        float row = pane.YToPixel(y[i]);
        if (row < low)
            row = low;
        else if (row > high)
            row = high;
        Zorbine::Point v = Vertex(pane.XToPixel(x[i]), row);
        // Columns are not clamped, so an infinite x breaks the curve just as not-a-number does.
        if (!std::isfinite(v.x) || !std::isfinite(v.y))
        {
            broken = true;
            continue;
        }
        if (broken)
            path.MoveTo(v.x, v.y);
        else
            path.LineTo(v.x, v.y);
        broken = false;
    }
    return path;
}

std::unique_ptr<GraphPlotStyleData> LinePlotStyle::CreatePlotData(GraphPane const* pane, GraphData* data)
{
    auto d = std::make_unique<CGPathPlotStyleData>();
    d->fPath = MakePath(*pane, *data);
    return d;
}

// The cast yields null both for missing data and for data of another style, and then nothing is
// drawn.
void LinePlotStyle::DrawGraphData(Zorbine::DrawingContext& context, GraphPane const*, GraphData*,
                                  GraphPlotStyleData* styleData)
{
    if (auto* d = dynamic_cast<CGPathPlotStyleData*>(styleData))
        Stroke(context, d->fPath, fWidth, fColour);
}

// The plot data argument is ignored because CreatePlotData returns null for this style; pane and
// data must therefore be valid at every draw, not just at creation.
void LinePlotStyleNoPrecompute::DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane,
                                              GraphData* data, GraphPlotStyleData*)
{
    GraphPath path = MakePath(*pane, *data);
    Stroke(context, path, fWidth, fColour);
}

// Column and row snap differently: 2.8 becomes column 3.5 but row 2.5, since the row is only
// floored to the centre of the pixel it lies in.
Zorbine::Point StraightLinePlotStyle::Vertex(float column, float row) const
{
    return Zorbine::Point{float(GraphPixels::SnapToPixelCentre(column)), std::floor(row) + 0.5f};
}

std::unique_ptr<GraphPlotStyleData> FilledToYPlotStyle::CreatePlotData(GraphPane const* pane, GraphData* data)
{
    auto d = std::make_unique<CGPathPlotStyleData>();
    unsigned long n = data->fCount;
    if (n == 0)
        return d;
    float base = pane->YToPixel(fLevel);
    float const* x = data->GetX();
    float const* y = data->GetY();
    // The outline starts on the base row at the first point's column, follows the curve, returns
    // to the base row at the last point's column and is closed there. Without these two extra
    // vertices the fill would be bounded by a straight line between the curve's ends.
    d->fPath.MoveTo(pane->XToPixel(x[0]), base);
    for (unsigned long i = 0; i < n; ++i)
        d->fPath.LineTo(pane->XToPixel(x[i]), pane->YToPixel(y[i]));
    d->fPath.LineTo(pane->XToPixel(x[n - 1]), base);
    d->fPath.Close();
    return d;
}

void FilledToYPlotStyle::DrawGraphData(Zorbine::DrawingContext& context, GraphPane const*, GraphData*,
                                       GraphPlotStyleData* styleData)
{
    auto* d = dynamic_cast<CGPathPlotStyleData*>(styleData);
    if (d == nullptr || d->fPath.IsEmpty())
        return;
    Zorbine::Path copy = d->fPath.GetPath();
    context.FillPath(copy, fColour);
}

// Bitmap styles ----------------------------------------------------------------------------------

void SetAntiAliasedPixel(float x, float y, float red, float green, float blue, float intensity, Bmp* bitmap,
                         bool spread)
{
    if (bitmap == nullptr)
        return;
    // Signed offsets from the pixel centre, from -0.5 up to but not including 0.5; the sign picks
    // the neighbour and the size sets its share. For x = 3.75, y = 2.25 they are 0.25 and -0.25:
    // pixel (3, 2) gets 0.9375, (4, 2) and (3, 1) get 0.25 each, and (4, 1) gets 0.0625.
    float fx = (x - std::floor(x)) - 0.5f;
    float fy = (y - std::floor(y)) - 0.5f;
    unsigned long column = GraphPixels::TruncateAtZero(x);
    unsigned long row = GraphPixels::TruncateAtZero(y);
    // Indices go to MaxPixel without a bounds check here. A point at x = width - 0.2 has its
    // neighbour in column width, so MaxPixel has to cope with indices past the edge.
    auto write = [&](unsigned long c, unsigned long r, float weight)
    {
        bitmap->MaxPixel(c, r, Byte(red * weight), Byte(green * weight), Byte(blue * weight),
                         Byte(intensity * weight));
    };
    float ax = std::fabs(fx), ay = std::fabs(fy);
    // The product of the offsets is at most 0.25, so the point's own pixel keeps at least three
    // quarters of its strength.
    write(column, row, 1.0f - ax * ay);
    if (!spread)
        return;
    unsigned long nc = GraphPixels::TruncateAtZero(fx >= 0 ? x + 1.0f : x - 1.0f);
    unsigned long nr = GraphPixels::TruncateAtZero(fy >= 0 ? y + 1.0f : y - 1.0f);
    write(nc, row, ax);
    write(column, nr, ay);
    write(nc, nr, ax * ay);
}

void LinePlotBitmapStyleAntialiased::DrawGraphData(Bmp* bitmap, GraphPane const* pane, GraphData* data,
                                                   GraphPlotStyleData*)
{
    if (bitmap == nullptr || data == nullptr)
        return;
    unsigned long W = pane->PixelWidth(), H = pane->PixelHeight(), n = data->fCount;
    if (W == 0 || H == 0 || n == 0)
        return;
    float xMin = pane->GetXMin(), xRange = pane->GetXMax() - xMin;
    float yMin = pane->GetYMin(), yRange = pane->GetYMax() - yMin;
    // A range without extent has no pixels to map to.
    if (!(xRange != 0) || !(yRange != 0) || !std::isfinite(xRange) || !std::isfinite(yRange))
        return;
    float red = 255.0f * fColour.red, green = 255.0f * fColour.green, blue = 255.0f * fColour.blue;
    float intensity = 255.0f * fColour.alpha;
    float w = float(W), h = float(H);
    // With 1000 columns, a range of 20000 X units is 20 per pixel and spreads; 48000 units is 48
    // per pixel and writes single pixels, which saves three writes per point on dense traces.
    bool spread = xRange / w < kSpreadUnitsPerPixel;
    float const* xs = data->GetX();
    float const* ys = data->GetY();
    auto px = [&](unsigned long i) { return (xs[i] - xMin) * w / xRange; };
    // The Y axis is flipped: the Y maximum maps to row 0 and the minimum to row h. With h = 100
    // and a range of 0 to 10, y = 2.5 lands on row 75.
    auto py = [&](unsigned long i) { return h * (1.0f - (ys[i] - yMin) / yRange); };
    auto visible = [&](float x, float y) { return x > -1.0f && x < w && y > -1.0f && y < h; };

    // Binary search is why x must ascend. The start steps back one point so that the line entering
    // from the left edge is drawn; points at or beyond the X maximum are left out. For x = 0, 10,
    // 20, 30 and a range of 15 to 30, first is 1 and end is 3, so 10 and 20 are visited.
    unsigned long first = std::lower_bound(xs, xs + n, xMin) - xs;
    unsigned long end = std::lower_bound(xs, xs + n, pane->GetXMax()) - xs;
    if (first == n)
        first = 0;
    else if (first > 0)
        --first;
    // With a reversed X range the second search can stop before the first; this makes the loop
    // empty.
    if (end < first)
        end = first;

    // The previous point starts as the first point itself, so the first pass has no distance to
    // bridge and writes only the point.
    float prevX = px(first), prevY = py(first);
    bool prevVisible = visible(prevX, prevY);
    for (unsigned long i = first; i < end; ++i)
    {
        float x = px(i), y = py(i);
        bool isVisible = visible(x, y);
        if (isVisible || prevVisible)
        {
            float dx = x - prevX, dy = y - prevY;
            // Points less than one pixel apart in total need no filling. Past this test the longer
            // of dx and dy is at least 0.5, so the divisions by it below cannot be by zero.
            if (std::fabs(dx) + std::fabs(dy) >= 1.0f)
            {
                // The gap is filled only over the bitmap's own columns or rows.
                if (std::fabs(dx) > std::fabs(dy))
                {
                    // Visits the centres of the columns strictly between the two points, whose own
                    // pixels are written separately. From x = 2.3 to 6.8, c starts at 3.5 and
                    // stops before 6, giving 3.5, 4.5 and 5.5. Limiting both ends to the bitmap
                    // keeps the loop short when one point lies far outside.
                    float c = std::max(std::min(std::ceil(prevX), std::ceil(x)), 0.0f) + 0.5f;
                    float stop = std::min(std::max(std::floor(prevX), std::floor(x)), w);
                    for (; c < stop; c += 1.0f)
                        SetAntiAliasedPixel(c, prevY + (c - prevX) * dy / dx, red, green, blue, intensity,
                                            bitmap, spread);
                }
                else
                {
                    float r = std::max(std::min(std::ceil(prevY), std::ceil(y)), 0.0f) + 0.5f;
                    float stop = std::min(std::max(std::floor(prevY), std::floor(y)), h);
                    for (; r < stop; r += 1.0f)
                        SetAntiAliasedPixel(prevX + (r - prevY) * dx / dy, r, red, green, blue, intensity,
                                            bitmap, spread);
                }
            }
            SetAntiAliasedPixel(x, y, red, green, blue, intensity, bitmap, spread);
        }
        prevX = x;
        prevY = y;
        prevVisible = isVisible;
    }
}

void StraightLineBitmapPlotStyle::DrawGraphData(Bmp* bitmap, GraphPane const* pane, GraphData* data,
                                                GraphPlotStyleData*)
{
    if (bitmap == nullptr || data == nullptr || data->fCount != 2)
        return;
    // On an opaque bitmap the colour itself is dimmed by alpha: alpha 0.5 gives s = 127, so full
    // red is written as 127. Otherwise the colour keeps its full 255 scale and alpha goes only
    // into the fourth channel.
    double s = bitmap->GetTransparency() == Bmp::kBmpOpaque ? double(Byte(255.0 * fColour.alpha)) : 255.0;
    unsigned char r = Byte(s * fColour.red), g = Byte(s * fColour.green), b = Byte(s * fColour.blue);
    unsigned char a = Byte(255.0 * fColour.alpha);
    GraphTickGeometry edges(*pane);
    float const* xs = data->GetX();
    float const* ys = data->GetY();
    if (!fVertical)
    {
        float c0 = pane->XToPixel(xs[0]), c1 = pane->XToPixel(xs[1]);
        // The row comes from the first point alone; the second contributes only its column. The
        // vertical form below likewise takes its column from the first point.
        float row = std::floor(pane->YToPixel(ys[0])) + 0.5f;
        if (!edges.RowInside(row))
            return;
        // The points may come in either order. The end is exclusive: columns 10.7 and 20.2 fill
        // pixels 10 to 19, cut to the pane's edges and to the bitmap's width.
        unsigned long from = GraphPixels::TruncateAtZero(std::max(edges.left, std::min(c0, c1)));
        unsigned long to = GraphPixels::TruncateAtZero(std::min(edges.right, std::max(c0, c1)));
        for (unsigned long c = from; c < to && c < bitmap->GetWidth(); ++c)
            bitmap->MaxPixel(c, GraphPixels::TruncateAtZero(row), r, g, b, a);
        return;
    }
    float r0 = pane->YToPixel(ys[0]), r1 = pane->YToPixel(ys[1]);
    // Snapped as the straight line style snaps, so the marker lies on a pixel centre.
    float column = float(GraphPixels::SnapToPixelCentre(pane->XToPixel(xs[0])));
    if (!edges.ColumnInside(column))
        return;
    unsigned long from = GraphPixels::TruncateAtZero(std::max(edges.top, std::min(r0, r1)));
    unsigned long to = GraphPixels::TruncateAtZero(std::min(edges.bottom, std::max(r0, r1)));
    for (unsigned long row = from; row < to && row < bitmap->GetHeight(); ++row)
        bitmap->MaxPixel(GraphPixels::TruncateAtZero(column), row, r, g, b, a);
}

// X-Y persistence --------------------------------------------------------------------------------

XYPersistenceBase::XYPersistenceBase(std::unique_ptr<ColorMap> map, unsigned long length, float minimumLevel,
                                     float warp)
    : fColorMap(std::move(map)), fLength(uint32_t(length)), fMinimumLevel(minimumLevel), fWarp(warp)
{
}

XYPersistenceBase::~XYPersistenceBase() = default;

// Takes the tail of the data, so the newest point has to be last. With fLength = 200, 1000 points
// give start 800 and count 200, while 150 points give start 0 and count 150.
XYPersistenceBase::Span XYPersistenceBase::NewestPoints(unsigned long n) const
{
    if (fLength < n)
        return Span{n - fLength, fLength};
    return Span{0, n};
}

// Sized for all n points rather than the span, because the buffers are indexed by data position. A
// true result means the old contents are gone, not that memory was obtained: after a failure all
// three buffers are null, so callers must test them.
bool XYPersistenceBase::Reserve(unsigned long n)
{
    if (n == fBufferSize && fXPixels != nullptr)
        return false;
    fXPixels = NewFloats(n);
    fYPixels = NewFloats(n);
    fWeights = NewFloats(n);
    fBufferSize = uint32_t(n);
    if (fXPixels == nullptr || fYPixels == nullptr || fWeights == nullptr)
    {
        fXPixels.reset();
        fYPixels.reset();
        fWeights.reset();
        fBufferSize = 0;
    }
    return true;
}

// Needs a successful Reserve first, and has to run before Map, which reads these weights.
void XYPersistenceBase::ComputeWeights(Span span)
{
    FFTProcessor::GenerateWarping(fWeights.get(), span.start, span.count, 0.1f, 1.0f, fWarp);
}

void XYPersistenceBase::Map(GraphPane const& pane, GraphData& data, Span span)
{
    FFTProcessor::XtoPixel(data.GetX(), fWeights.get(), fXPixels.get(), span.start, span.count,
                           pane.PixelWidth(), float(pane.GetXAxis().scale), float(pane.GetXAxis().offset));
    FFTProcessor::YtoPixel(data.GetY(), fWeights.get(), fYPixels.get(), span.start, span.count,
                           pane.PixelHeight(), float(pane.GetYAxis().scale), float(pane.GetYAxis().offset));
}

// i counts from 0, so the newest point stays just below 1: with a minimum of 0.2 and 4 points the
// levels are 0.2, 0.4, 0.6 and 0.8.
float XYPersistenceBase::Level(unsigned long i, unsigned long count) const
{
    return float(i) / float(count) * (1.0f - fMinimumLevel) + fMinimumLevel;
}

std::unique_ptr<GraphPlotStyleData> XYPlotWithPersistence::CreatePlotData(GraphPane const* pane,
                                                                          GraphData* data)
{
    auto d = std::make_unique<PathVectorPlotStyleData>();
    unsigned long n = data->fCount;
    // An empty span would have no first point for the MoveTo below.
    if (n == 0 || fLength == 0)
        return d;
    Span span = NewestPoints(n);
    Reserve(n);
    if (fXPixels == nullptr)
        return d;
    ComputeWeights(span);
    Map(*pane, *data, span);
    float const* xs = fXPixels.get();
    float const* ys = fYPixels.get();
    GraphPath current;
    current.MoveTo(xs[span.start], ys[span.start]);
    long segment = 0;
    for (unsigned long k = 1; k < span.count; ++k)
    {
        unsigned long p = span.start + k;
        current.LineTo(xs[p], ys[p]);
        // Turns the position in the trail into an age segment: with 300 points a new one begins
        // about every tenth point. With fewer than 30 points a single step can skip segment
        // numbers, so there are fewer paths.
        long s = long(std::floor(float(k) / float(span.count) * float(kSegments)));
        if (s != segment)
        {
            // The point at the change ends the old path and also starts the new one; otherwise a
            // gap would show between the two colours.
            segment = s;
            d->fPaths.push_back(std::move(current));
            current = GraphPath();
            current.MoveTo(xs[p], ys[p]);
        }
    }
    d->fPaths.push_back(std::move(current));
    return d;
}

// i counts from 1, so the newest path reaches level 1 exactly. With a minimum of 0.2 and 30 paths
// the oldest gets about 0.227.
float XYPlotWithPersistence::PathLevel(unsigned long i, unsigned long m) const
{
    return float(i) / float(m) * (1.0f - fMinimumLevel) + fMinimumLevel;
}

void XYPlotWithPersistence::DrawGraphData(Zorbine::DrawingContext& context, GraphPane const*, GraphData*,
                                          GraphPlotStyleData* styleData)
{
    auto* d = dynamic_cast<PathVectorPlotStyleData*>(styleData);
    if (d == nullptr || d->fPaths.empty() || fColorMap == nullptr)
        return;
    unsigned long m = d->fPaths.size();
    // The oldest path is stroked first, so newer parts of the trail lie on top where it crosses
    // itself.
    for (unsigned long i = 1; i <= m; ++i)
    {
        Zorbine::RGBAColor colour;
        fColorMap->Map(PathLevel(i, m), colour);
        Stroke(context, d->fPaths[i - 1], 1.0f, colour);
    }
}

std::unique_ptr<GraphPlotStyleData> XYScatterPlotWithPersistence::CreatePlotData(GraphPane const* pane,
                                                                                 GraphData* data)
{
    auto d = std::make_unique<BitmapStyleData>();
    unsigned long W = pane->PixelWidth(), H = pane->PixelHeight();
    if (W == 0 || H == 0 || fColorMap == nullptr)
        return d;
    d->fBitmap = std::make_unique<Bmp>(W, H, Bmp::kBmpIntensityAlpha);
    unsigned long n = data->fCount;
    if (n == 0 || fLength == 0)
        return d;
    Span span = NewestPoints(n);
    // The weights depend on n and on the length and warp set at construction, so they are
    // recomputed only after a reallocation. Reserve must stay first in the condition, as it has to
    // run on every call.
    if (Reserve(n) && fWeights != nullptr)
        ComputeWeights(span);
    if (fXPixels == nullptr)
        return d;
    Map(*pane, *data, span);
    // Runs from oldest to newest, and SetPixel replaces what is there, so the newest point decides
    // the colour of a shared pixel.
    for (unsigned long i = 0; i < span.count; ++i)
    {
        unsigned long x = 0, y = 0;
        if (!GraphPixels::Index(fXPixels[span.start + i], W, x) ||
            !GraphPixels::Index(fYPixels[span.start + i], H, y))
            continue;
        unsigned char r = 0, g = 0, b = 0, a = 0;
        fColorMap->Map(Level(i, span.count), r, g, b, a);
        d->fBitmap->SetPixel(x, y, r, g, b, a);
    }
    return d;
}

void XYScatterPlotWithPersistence::DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane,
                                                 GraphData*, GraphPlotStyleData* styleData)
{
    auto* d = dynamic_cast<BitmapStyleData*>(styleData);
    if (d == nullptr || d->fBitmap == nullptr)
        return;
    Zorbine::Rect local = pane->GetLocalRect();
    d->fBitmap->DrawIntoContext(context, local, local);
}

// Phase ------------------------------------------------------------------------------------------

PhasePlotBase::PhasePlotBase(std::unique_ptr<ColorMap> map, float floor, float jumpLimit, bool polar,
                             bool dots)
    : fColorMap(std::move(map)), fFloor(floor), fJumpLimit(jumpLimit), fPolar(polar), fDots(dots)
{
}

PhasePlotBase::~PhasePlotBase() = default;

// With a floor of -80, a magnitude of -20 gives 60 / 80 = 0.75. A floor of 0 divides by zero, but
// the tests still bring the result into range: positive magnitudes give 1, others 0. Not-a-number
// gives 0 as well.
float PhasePlotBase::Intensity(float magnitude) const
{
    float v = (magnitude - fFloor) / (0.0f - fFloor);
    if (!(v > 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// Has to succeed before the mapped buffers are read. In the rectangular forms only fXPixels is
// filled, because the data's y values already are pixel rows; fYPixels then holds nothing usable,
// and readers choose between the two by fPolar.
bool PhasePlotBase::MapPoints(GraphPane const& pane, GraphData& data)
{
    unsigned long n = data.fCount;
    if (n == 0 || fColorMap == nullptr || data.GetZ() == nullptr)
        return false;
    if (n != fBufferSize || fXPixels == nullptr)
    {
        fXPixels = NewFloats(n);
        fYPixels = NewFloats(n);
        fBufferSize = uint32_t(n);
        if (fXPixels == nullptr || fYPixels == nullptr)
        {
            fXPixels.reset();
            fYPixels.reset();
            fBufferSize = 0;
            return false;
        }
    }
    if (!fPolar)
    {
        pane.XtoPixel(data.GetX(), fXPixels.get(), 0, n);
        return true;
    }
    // Radius and angle become x and y in the data's units, written to the pixel buffers; the calls
    // below then convert those buffers to pixels in place.
    FFTProcessor::ConvertPolarToRectangular(data.GetY(), data.GetX(), fXPixels.get(), fYPixels.get(), n);
    if (pane.GetPolar())
    {
        pane.SpecialPolarXToPixel(fXPixels.get(), fXPixels.get(), 0, n);
        pane.SpecialPolarYToPixel(fYPixels.get(), fYPixels.get(), 0, n);
    }
    else
    {
        pane.XtoPixel(fXPixels.get(), fXPixels.get(), 0, n);
        pane.YtoPixel(fYPixels.get(), fYPixels.get(), 0, n);
    }
    return true;
}

std::unique_ptr<GraphPlotStyleData> PhasePlotBase::MakeSegments(GraphData& data)
{
    auto d = std::make_unique<PathColorVectorPlotStyleData>();
    unsigned long n = data.fCount;
    float const* phase = data.GetX();
    float const* xs = fXPixels.get();
    float const* ys = fPolar ? fYPixels.get() : data.GetY();
    float const* z = data.GetZ();
    // The jump limit is given in units of pi, so 0.5 means about 1.57 radians.
    double limit = double(fJumpLimit) * kPi;
    std::vector<PathColorIntermediate> segments;
    for (unsigned long i = 1; i < n; ++i)
    {
        // A point that is not a number has no place: neither of its segments is drawn.
        if (!std::isfinite(xs[i - 1]) || !std::isfinite(xs[i]) || !std::isfinite(ys[i - 1]) ||
            !std::isfinite(ys[i]))
            continue;
        // The stronger end sets the intensity, so a segment from a strong point to a weak one is
        // kept and coloured by the strong one.
        float intensity = Intensity(std::max(z[i - 1], z[i]));
        if (intensity < kMinimumIntensity)
            continue;
        double jump = std::fabs(double(phase[i - 1]) - double(phase[i]));
        // A phase wrap from 3.1 to -3.1 is a jump of 6.2. In a rectangular plot it would draw a
        // line across the whole width, so jumps above the limit are dropped. In a polar plot those
        // angles are neighbours, so only the middle band is dropped: with a limit of 0.5, jumps
        // between about 1.57 and 4.71. From a limit of 1 upwards that band is empty.
        bool wrap = fPolar ? (limit < jump && jump < 2.0 * kPi - limit) : jump > limit;
        if (wrap)
            continue;
        segments.push_back(PathColorIntermediate{xs[i - 1], xs[i], ys[i - 1], ys[i], intensity});
    }
    // Weak segments come first so that strong ones are painted over them; the stable sort keeps
    // data order among equal intensities.
    std::stable_sort(segments.begin(), segments.end(),
                     [](PathColorIntermediate const& a, PathColorIntermediate const& b)
                     { return a.intensity < b.intensity; });
    d->fPaths.resize(segments.size());
    for (size_t k = 0; k < segments.size(); ++k)
    {
        PathColorIntermediate const& s = segments[k];
        d->fPaths[k].path.MoveTo(s.x0, s.y0);
        d->fPaths[k].path.LineTo(s.x1, s.y1);
        fColorMap->Map(s.intensity, d->fPaths[k].colour);
    }
    return d;
}

std::unique_ptr<GraphPlotStyleData> PhasePlotBase::MakeDots(GraphPane const& pane, GraphData& data)
{
    auto d = std::make_unique<BitmapStyleData>();
    unsigned long W = pane.PixelWidth(), H = pane.PixelHeight();
    if (W == 0 || H == 0)
        return d;
    // Created before the points are mapped, so a failure further down still returns a bitmap, just
    // without dots.
    d->fBitmap = std::make_unique<Bmp>(W, H, Bmp::kBmpIntensityAlpha);
    if (!MapPoints(pane, data))
        return d;
    unsigned long cells = W * H;
    if (cells != fGridSize || fGrid == nullptr)
    {
        fGrid = NewFloats(cells);
        fGridSize = fGrid != nullptr ? uint32_t(cells) : 0;
        if (fGrid == nullptr)
            return d;
    }
    // The grid holds the strongest intensity drawn so far at each pixel. It is reused between
    // calls and new memory is uninitialised, so it has to be cleared every time.
    std::fill(fGrid.get(), fGrid.get() + cells, 0.0f);
    Bmp& bitmap = *d->fBitmap;
    float const* ys = fPolar ? fYPixels.get() : data.GetY();
    float const* z = data.GetZ();
    for (unsigned long i = 0; i < data.fCount; ++i)
    {
        unsigned long x = 0, y = 0;
        if (!GraphPixels::Index(fXPixels[i], W, x) || !GraphPixels::Index(ys[i], H, y))
            continue;
        float intensity = Intensity(z[i]);
        float& cell = fGrid[y * W + x];
        // Only a strictly stronger dot replaces an earlier one, whatever the data order. Cells
        // start at 0, so dots of zero intensity are never drawn.
        if (!(intensity > cell))
            continue;
        cell = intensity;
        unsigned char r = 0, g = 0, b = 0, a = 0;
        fColorMap->Map(intensity, r, g, b, a);
        bitmap.SetPixel(x, y, r, g, b, a);
        // The glow fades by the intensity once for the direct neighbours and again two pixels out:
        // a = 200 and intensity 0.5 give 100 and 50. MaxPixel is used for it, whereas the dot's
        // centre is set outright.
        unsigned char a1 = Byte(float(a) * intensity);
        unsigned char a2 = Byte(float(a1) * intensity);
        // Wrapped indices left of or above the bitmap fall outside it and are skipped.
        bitmap.MaxPixel(x + 1, y, r, g, b, a1);
        bitmap.MaxPixel(x, y + 1, r, g, b, a1);
        bitmap.MaxPixel(x - 1, y, r, g, b, a1);
        bitmap.MaxPixel(x, y - 1, r, g, b, a1);
        bitmap.MaxPixel(x + 2, y, r, g, b, a2);
        bitmap.MaxPixel(x, y + 2, r, g, b, a2);
        bitmap.MaxPixel(x - 2, y, r, g, b, a2);
        bitmap.MaxPixel(x, y - 2, r, g, b, a2);
    }
    return d;
}

std::unique_ptr<GraphPlotStyleData> PhasePlotBase::CreatePlotData(GraphPane const* pane, GraphData* data)
{
    // Dots do their own mapping, after their bitmap exists; segments need it done here first.
    if (fDots)
        return MakeDots(*pane, *data);
    if (!MapPoints(*pane, *data))
        return std::make_unique<PathColorVectorPlotStyleData>();
    return MakeSegments(*data);
}

void PhasePlotBase::DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane, GraphData*,
                                  GraphPlotStyleData* styleData)
{
    // The type of the plot data selects the drawing, not fDots, so null data matches neither
    // branch and draws nothing.
    if (auto* dots = dynamic_cast<BitmapStyleData*>(styleData))
    {
        if (dots->fBitmap != nullptr)
        {
            Zorbine::Rect local = pane->GetLocalRect();
            dots->fBitmap->DrawIntoContext(context, local, local);
        }
        return;
    }
    if (auto* segments = dynamic_cast<PathColorVectorPlotStyleData*>(styleData))
        for (PathColor& p : segments->fPaths)
            Stroke(context, p.path, 1.0f, p.colour);
}
