/*
 * Maps axis coordinates to pixels and back, keeps each plot's drawing data up to date, paints the
 * graph, and turns mouse events into selections and drags. A change of axis, style or box size
 * only marks plots as stale, and the drawing data is made when a paint or a getter next needs it.
 * Painting goes from background through ticks, plots and control points to the marquee, with a
 * bitmap pass first when an element can write pixels directly. A mouse gesture runs DoClick,
 * DoTrack, DoMouseUp, and these share the tracking mode, the current point, the selection list and
 * the group bounds.
 */
#include "graph/GraphPane.h"

#include "graph/GraphBkgd.h"
#include "graph/GraphControlPoint.h"
#include "graph/GraphData.h"
#include "graph/GraphPixels.h"
#include "graph/GraphPlotStyle.h"
#include "graph/GraphTickStyle.h"

#include "analysis/Bmp.h"
#include "analysis/FFTProcessor.h"

#include "UI/Path.h"

#include <algorithm>
#include <cmath>

namespace
{
// The skin's opaque black (the skin's header and the analysis constants cannot share a unit).
constexpr Zorbine::RGBAColor kPaneBlack{0, 0, 0, 1};
} // namespace

// Axis -------------------------------------------------------------------------------------------

double GraphAxis::SignedLog(double v)
{
    // Magnitudes up to 1 fold to 0, which joins the two signs without a pole at the origin: 1000
    // gives 3, -100 gives -2, and 0.5 and -0.5 both give zero.
    double sign = v < 0 ? -1.0 : 1.0;
    double magnitude = std::fabs(v);
    return sign * std::log10(magnitude > 1.0 ? magnitude : 1.0);
}

void GraphAxis::UpdateAxis()
{
    if (log)
        LogUpdateAxis();
    else
        LinUpdateAxis();
}

void GraphAxis::LinUpdateAxis()
{
    // An empty range makes s infinite, and a range that overflows float makes it 0, so both are
    // caught below before they reach the mapping.
    float s = 1.0f / (max - min);
    if (!std::isfinite(s) || s == 0 || !std::isfinite(min))
    {
        scale = 0;
        offset = 0.5;
        return;
    }
    // For min 20 and max 120 the scale is 0.01 and the offset -0.2, so coordinate 70 maps to 0.7 -
    // 0.2 = 0.5.
    scale = s;
    offset = -double(min) * scale;
}

void GraphAxis::LogUpdateAxis()
{
    // The range is measured in signed decades, so an axis may cross zero. From -100 to 100 the
    // logs run from -2 to 2, giving scale 0.25 and offset 0.5, and -10 lands at -0.25 + 0.5 =
    // 0.25.
    double s = 1.0 / (SignedLog(max) - SignedLog(min));
    if (!std::isfinite(s) || s == 0 || !std::isfinite(SignedLog(min)))
    {
        scale = 0;
        offset = 0.5;
        return;
    }
    scale = s;
    offset = -SignedLog(min) * scale;
}

float GraphAxis::LinGetFractionFromCoord(float x) const
{
    // The result is not clamped: a coordinate outside min to max gives a fraction below 0 or above
    // 1, and so a pixel outside the box.
    return float(double(x) * scale + offset);
}

float GraphAxis::LinGetCoordFromFraction(float f) const
{
    // UpdateAxis stores scale 0 for a range it cannot map, and dividing by it would give infinity
    // or NaN.
    if (scale == 0)
        return min;
    return float((double(f) - offset) / scale);
}

float GraphAxis::LogGetFractionFromCoord(double x) const
{
    return float(SignedLog(x) * scale + offset);
}

float GraphAxis::LogGetCoordFromFraction(double f) const
{
    // With scale 0 the log of min stands in for the division. On an axis from 10 to 1000 (scale
    // 0.5, offset -0.5) fraction 0.75 gives l = 1.25 / 0.5 = 2.5, a coordinate of about 316.
    double l = scale == 0 ? SignedLog(min) : (f - offset) / scale;
    double magnitude = std::pow(10.0, std::fabs(l));
    return float(l < 0 ? -magnitude : magnitude);
}

float GraphAxis::GetFractionFromCoord(float x) const
{
    return log ? LogGetFractionFromCoord(x) : LinGetFractionFromCoord(x);
}

float GraphAxis::GetCoordFromFraction(float f) const
{
    return log ? LogGetCoordFromFraction(f) : LinGetCoordFromFraction(f);
}

// Modifier keys ----------------------------------------------------------------------------------

namespace ModifierKeys
{
namespace
{
constexpr unsigned long kCommand = 0x100, kShift = 0x200, kOption = 0x800, kControl = 0x1000;
// The Just tests mask with these four bits, so other bits in the word do not matter: 0x500 still
// passes JustCommandKey, while 0x300 (command and shift) fails.
constexpr unsigned long kAll = kCommand | kShift | kOption | kControl;
} // namespace

bool CommandKey(unsigned long m)
{
    return (m & kCommand) != 0;
}
bool ShiftKey(unsigned long m)
{
    return (m & kShift) != 0;
}
bool OptionKey(unsigned long m)
{
    return (m & kOption) != 0;
}
bool ControlKey(unsigned long m)
{
    return (m & kControl) != 0;
}
bool JustCommandKey(unsigned long m)
{
    return (m & kAll) == kCommand;
}
bool JustOptionKey(unsigned long m)
{
    return (m & kAll) == kOption;
}
bool JustControlKey(unsigned long m)
{
    return (m & kAll) == kControl;
}
} // namespace ModifierKeys

// Pane -------------------------------------------------------------------------------------------

GraphPane::GraphPane(GraphPaneListener* listener) : fListener(listener)
{
    // Derives scale and offset from the default range at once, so the mapping is usable before an
    // owner sets any limit.
    fXAxis.UpdateAxis();
    fYAxis.UpdateAxis();
}

// Defined here rather than in the header, which only forward-declares the owned classes:
// unique_ptr needs the complete type to delete its object.
GraphPane::~GraphPane()
{
    fPlots.clear();
    fControlPoints.clear();
    fBitmap.reset();
    fBackground.reset();
    fXTickStyle.reset();
    fYTickStyle.reset();
}

// The mapping changes at once even when update is false, but the plots then keep the drawing data
// of the old range. To change both ends of a range, pass false for the first and true for the
// second, and the plots are marked once.
void GraphPane::SetXMin(float v, bool update)
{
    fXAxis.min = v;
    fXAxis.UpdateAxis();
    if (update)
        UpdateAllPlots();
}

void GraphPane::SetXMax(float v, bool update)
{
    fXAxis.max = v;
    fXAxis.UpdateAxis();
    if (update)
        UpdateAllPlots();
}

void GraphPane::SetYMin(float v, bool update)
{
    fYAxis.min = v;
    fYAxis.UpdateAxis();
    if (update)
        UpdateAllPlots();
}

void GraphPane::SetYMax(float v, bool update)
{
    fYAxis.max = v;
    fYAxis.UpdateAxis();
    if (update)
        UpdateAllPlots();
}

// Changing between linear and log moves nearly every coordinate, so the plots are always marked
// here, with no update flag to hold it back.
void GraphPane::SetXAxisLog(bool log, float floor)
{
    fXAxis.log = log;
    fXAxis.floor = floor;
    fXAxis.UpdateAxis();
    UpdateAllPlots();
}

void GraphPane::SetYAxisLog(bool log, float floor)
{
    fYAxis.log = log;
    fYAxis.floor = floor;
    fYAxis.UpdateAxis();
    UpdateAllPlots();
}

void GraphPane::SetXTickStyle(std::unique_ptr<GraphTickStyle> style)
{
    // Handing over the style already held would leave two owners of one object, and a move would
    // delete it while keeping its address. The incoming pointer lets go instead. A null style
    // removes the current one.
    if (style.get() != fXTickStyle.get())
        fXTickStyle = std::move(style);
    else
        (void)style.release();
}

void GraphPane::SetYTickStyle(std::unique_ptr<GraphTickStyle> style)
{
    if (style.get() != fYTickStyle.get())
        fYTickStyle = std::move(style);
    else
        (void)style.release();
}

void GraphPane::SetBackground(std::unique_ptr<GraphBkgd> background)
{
    if (background.get() != fBackground.get())
        fBackground = std::move(background);
    else
        (void)background.release();
}

// Plots are identified by the address of their data set, not its contents. The result points into
// fPlots, so adding a data set can invalidate it.
GraphPane::PlotData* GraphPane::Find(GraphData const* data)
{
    for (PlotData& plot : fPlots)
        if (plot.data.get() == data)
            return &plot;
    return nullptr;
}

GraphPane::PlotData const* GraphPane::Find(GraphData const* data) const
{
    // The shared search changes nothing, so casting const away here is only a way to avoid a
    // second copy of the loop.
    return const_cast<GraphPane*>(this)->Find(data);
}

void GraphPane::AddDataSet(std::unique_ptr<GraphData> data, std::unique_ptr<GraphPlotStyle> style)
{
    // Both parts are needed, because making and drawing a plot call the style without a null test.
    // Whichever one was passed is destroyed on return.
    if (data == nullptr || style == nullptr)
        return;
    if (Find(data.get()) != nullptr)
    {
        // Already ours: the caller's pointer must not delete it a second time.
        (void)data.release();
        return;
    }
    PlotData plot;
    plot.data = std::move(data);
    plot.style = std::move(style);
    // No drawing data is made yet; the mark makes the first paint or getter do it. Adding a data
    // set does not request a redraw either.
    plot.stale = true;
    fPlots.push_back(std::move(plot));
}

void GraphPane::SetPlotStyle(GraphData const* data, std::unique_ptr<GraphPlotStyle> style, bool update)
{
    PlotData* plot = Find(data);
    if (plot == nullptr || style == nullptr)
        return;
    // Without an update the drawing data made by the old style is kept: made now if it is due.
    if (!update)
        MakeCurrent(*plot);
    plot->style = std::move(style);
    if (update)
        Recompute(*plot);
}

void GraphPane::SetPlotVisible(GraphData const* data, bool visible)
{
    PlotData* plot = Find(data);
    if (plot == nullptr)
        return;
    // Hiding keeps any drawing data already made, so showing the plot again costs nothing unless
    // it went stale in between.
    plot->visible = visible;
    // A plot brought up to date while hidden has its mark cleared but no drawing data, so without
    // this it would be shown with a null pointer.
    if (visible && plot->styleData == nullptr)
        plot->stale = true;
}

void GraphPane::Recompute(PlotData& plot)
{
    plot.stale = true;
}

void GraphPane::MakeCurrent(PlotData& plot) const
{
    if (!plot.stale)
        return;
    // Cleared before the style is called: a style that asks the pane for this same plot while
    // making it gets null back instead of recursing without end.
    plot.stale = false;
    plot.styleData.reset();
    // The style reads the axes and size through the pane, so both must have their final values
    // before this runs. A hidden plot is left with null.
    if (plot.visible)
        plot.styleData = plot.style->CreatePlotData(this, plot.data.get());
}

void GraphPane::MakeAllCurrent() const
{
    for (PlotData& plot : fPlots)
        MakeCurrent(plot);
}

std::vector<GraphPane::PlotData> const& GraphPane::GetPlots() const
{
    MakeAllCurrent();
    return fPlots;
}

void GraphPane::UpdatePlot(GraphData const* data)
{
    if (PlotData* plot = Find(data))
        Recompute(*plot);
}

void GraphPane::UpdateAllPlots()
{
    for (PlotData& plot : fPlots)
        Recompute(plot);
    // Inval is called directly, so a GraphUpdateSuspender does not hold this redraw back. A pane
    // without plots asks for none.
    if (!fPlots.empty())
        Inval();
}

GraphPlotStyleData* GraphPane::GetPlotStyleData(GraphData const* data) const
{
    // Making data on demand writes to the plot, which is why fPlots is mutable. The returned
    // pointer stays the pane's and is invalid once the data is made again.
    PlotData* plot = const_cast<GraphPane*>(this)->Find(data);
    if (plot == nullptr)
        return nullptr;
    MakeCurrent(*plot);
    return plot->styleData.get();
}

GraphControlPoint* GraphPane::AddControlPoint(std::unique_ptr<GraphControlPoint> point)
{
    // Taken before the move empties the smart pointer. The pane owns the point from here on, and
    // the caller gets a plain pointer, null if it passed null.
    GraphControlPoint* raw = point.get();
    if (raw != nullptr)
        fControlPoints.push_back(std::move(point));
    return raw;
}

void GraphPane::SelectAllControlPoints(bool select)
{
    {
        // The inner scope ends the suspension before UpdateGraph, which would otherwise do
        // nothing. Hidden points keep their selected state, and fSelection is not touched, so
        // callers rebuild it afterwards.
        GraphUpdateSuspender suspend(*this);
        for (auto& point : fControlPoints)
            if (point->GetVisible())
                point->Select(select);
    }
    UpdateGraph();
}

void GraphPane::RebuildSelectionList()
{
    // The entries hold plain pointers to points owned by fControlPoints. Ratios and differences
    // start at 0 and mean nothing until SetMultipleSelection fills them in.
    fSelection.clear();
    for (auto& point : fControlPoints)
        if (point->GetVisible() && point->IsEnabled() && point->IsSelected())
            fSelection.push_back(SelectionData{0, 0, point.get()});
}

void GraphPane::ResetCurrentPoint()
{
    fCurrentPoint = fSelection.empty() ? nullptr : fSelection.front().point;
}

void GraphPane::SetMultipleSelection()
{
    RebuildSelectionList();
    GraphControlPoint* c = fCurrentPoint;
    if (c == nullptr)
        return;
    // The bounds limit the current point alone, but each other member narrows them below, so that
    // stopping the current point at a bound also keeps the members within their own limits.
    fGroupBounds = {c->GetXMin(), c->GetXMax(), c->GetYMin(), c->GetYMax()};
    if (fSelection.size() <= 1)
        return;
    for (SelectionData& s : fSelection)
    {
        GraphControlPoint* p = s.point;
        if (p == c)
            continue;
        // Ratios keep a group's spacing on a logarithmic axis; where no ratio exists (an x of 0)
        // the member keeps its difference instead.
        float r = c->GetX() / p->GetX();
        s.xByDelta = p->GetX() == 0 || c->GetX() == 0 || !std::isfinite(r);
        if (s.xByDelta)
        {
            float dx = c->GetX() - p->GetX();
            fGroupBounds[0] = std::max(fGroupBounds[0], p->GetXMin() + dx);
            fGroupBounds[1] = std::min(fGroupBounds[1], p->GetXMax() + dx);
            s.xDelta = p->GetX() - c->GetX();
            s.xRatio = 0;
        }
        else
        {
            // The member's limits are converted to positions of the current point. With the
            // current x at 100 and a member at 200 limited to 10000, r is 0.5 and the upper bound
            // becomes at most 5000, where the member reaches 200 / 100 * 5000 = 10000.
            fGroupBounds[0] = std::max(fGroupBounds[0], p->GetXMin() * r);
            fGroupBounds[1] = std::min(fGroupBounds[1], p->GetXMax() * r);
            s.xRatio = p->GetX() / c->GetX();
        }
        // Y always uses differences: with the current y at 3 and a member at -3 limited to 12, d
        // is 6 and the current point may rise to 18 at most.
        float d = c->GetY() - p->GetY();
        fGroupBounds[2] = std::max(fGroupBounds[2], p->GetYMin() + d);
        fGroupBounds[3] = std::min(fGroupBounds[3], p->GetYMax() + d);
        s.yDelta = p->GetY() - c->GetY();
    }
}

GraphControlPoint* GraphPane::HitTest(Zorbine::Point const& p) const
{
    // Searched from the last point added, because points are drawn in list order and a later one
    // covers an earlier one of the same selection state.
    for (auto it = fControlPoints.rbegin(); it != fControlPoints.rend(); ++it)
        if ((*it)->GetVisible() && (*it)->Contains(p))
            return it->get();
    return nullptr;
}

void GraphPane::StartTracking(GraphControlPoint* point, Zorbine::Point const& p)
{
    fCurrentPoint = point;
    fTrackingMode = kTrackingControlPoint;
    Zorbine::Point centre = point->GetBoxCentre();
    // Keeps the distance between mouse and box centre so that the point does not jump when
    // grabbed. A click at x 103 on a centre at 100 stores 3, and dragging to 113 puts the centre
    // at 110.
    fGrabX = p.x - centre.x;
    fGrabY = p.y - centre.y;
    fAnchor = p;
}

void GraphPane::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    if (GraphControlPoint* hit = HitTest(p))
    {
        StartTracking(hit, p);
        if (!hit->IsEnabled())
            return;
        hit->Clicked(long(modifiers), doubleClick);
        if (ModifierKeys::JustCommandKey(modifiers))
        {
            // Read before Select changes it. A command-click on a selected point removes it from
            // the selection, so no drag may follow, and the first point still selected becomes the
            // current one.
            bool was = hit->IsSelected();
            hit->Select(!was);
            if (was)
            {
                fTrackingMode = kTrackingNothing;
                RebuildSelectionList();
                ResetCurrentPoint();
            }
        }
        else if (!hit->IsSelected())
        {
            // Only a click on an unselected point drops the others. A plain click on a selected
            // member keeps the group, so the whole group can be dragged.
            SelectAllControlPoints(false);
            hit->Select(true);
        }
        // Runs after the selection has settled, since it rebuilds the list and takes ratios and
        // bounds from the positions at the start of the drag.
        SetMultipleSelection();
        if (fListener != nullptr)
            fListener->ControlsSelected(fSelection.size(), fCurrentPoint);
        return;
    }

    fCurrentPoint = nullptr;
    fMarqueeCorner = p;
    fAnchor = p;
    fTrackingMode = kTrackingMarquee;
    if (ModifierKeys::JustCommandKey(modifiers))
    {
        // With command held the marquee toggles, so the states before the drag are recorded.
        // Otherwise the selection is cleared and the marquee builds a new one.
        for (auto& point : fControlPoints)
            fMarqueeStartStates[point.get()] = point->IsSelected();
    }
    else
    {
        SelectAllControlPoints(false);
    }
    RebuildSelectionList();
    if (fListener != nullptr)
    {
        fListener->ControlsSelected(fSelection.size(), nullptr);
        fListener->BackgroundClicked(modifiers, doubleClick);
    }
}

void GraphPane::DoTrack(Zorbine::Point const& p, unsigned long modifiers)
{
    if (fControlPoints.empty())
    {
        // With no points there is nothing to select, so tracking ends and DoDraw stops drawing the
        // marquee.
        fTrackingMode = kTrackingNothing;
        return;
    }
    if (fTrackingMode == kTrackingControlPoint)
        DoTrackControlPoint(p, modifiers);
    else if (fTrackingMode == kTrackingMarquee)
        DoTrackSelectBox(p, modifiers);
}

void GraphPane::DoTrackControlPoint(Zorbine::Point const& p, unsigned long modifiers)
{
    GraphControlPoint* c = fCurrentPoint;
    if (c == nullptr)
        return;
    short control = ModifierKeys::ControlKey(modifiers) ? 1 : 0;
    short shift = ModifierKeys::ShiftKey(modifiers) ? 1 : 0;
    float x = PixelToX(p.x - fGrabX);
    float y = PixelToY(p.y - fGrabY);
    // The group limits come first and Constrain second, so the point's own rule has the last word
    // on where it goes.
    if (c->IsBoundToGraph())
    {
        if (x < fGroupBounds[0])
            x = fGroupBounds[0];
        else if (x > fGroupBounds[1])
            x = fGroupBounds[1];
        if (y < fGroupBounds[2])
            y = fGroupBounds[2];
        else if (y > fGroupBounds[3])
            y = fGroupBounds[3];
    }
    c->Constrain(&x, &y, control, shift);
    c->Set(x, y);
    if (fSelection.size() > 1)
    {
        // Copied: a member's Set may reach code that rebuilds the list.
        std::vector<SelectionData> members = fSelection;
        for (SelectionData const& s : members)
        {
            if (s.point == c)
                continue;
            // Members follow the constrained x and y. With ratio 2, moving the current point from
            // 100 to 150 takes a member from 200 to 300, which keeps their distance on a log axis.
            float nx = s.xByDelta ? x + s.xDelta : x * s.xRatio;
            float ny = y + s.yDelta;
            // The modifiers are passed as 0 because they have already shaped the current point's
            // move, which the members follow.
            s.point->Constrain(&nx, &ny, 0, 0);
            s.point->Set(nx, ny);
        }
    }
    // A member's Constrain may have changed its spacing, so ratios and bounds are taken afresh
    // from the new positions before the next mouse move.
    SetMultipleSelection();
    UpdateGraph();
}

void GraphPane::DoTrackSelectBox(Zorbine::Point const& p, unsigned long modifiers)
{
    // std::clamp is undefined when its lower limit exceeds the upper, so the rectangle is
    // standardized before its edges serve as limits.
    Zorbine::Rect local = Zorbine::StandardizeRect(GetLocalRect());
    Zorbine::Point corner{std::clamp(p.x, local.x, local.x + local.width),
                          std::clamp(p.y, local.y, local.y + local.height)};
    // An unmoved corner, for instance while the mouse moves beyond the view's corner, cannot
    // change what is inside, so the points and the listener are left alone.
    if (corner == fMarqueeCorner)
    {
        UpdateGraph();
        return;
    }
    fMarqueeCorner = corner;
    float ax = PixelToX(fAnchor.x), cx = PixelToX(corner.x);
    float ay = PixelToY(fAnchor.y), cy = PixelToY(corner.y);
    // The comparison is made in axis coordinates. Sorting each pair lets the drag go in any
    // direction, and is needed for y in any case because pixel y grows downwards.
    float xLow = std::min(ax, cx), xHigh = std::max(ax, cx);
    float yLow = std::min(ay, cy), yHigh = std::max(ay, cy);
    bool toggle = ModifierKeys::JustCommandKey(modifiers);
    {
        GraphUpdateSuspender suspend(*this);
        for (auto& point : fControlPoints)
        {
            bool inside = point->GetVisible() && point->IsEnabled() && xLow <= point->GetX() &&
                          point->GetX() <= xHigh && yLow <= point->GetY() && point->GetY() <= yHigh;
            bool state = inside;
            if (toggle)
            {
                bool start = fMarqueeStartStates[point.get()];
                // Working from the state before the drag, not the present one, lets a point return
                // to it when the marquee shrinks away. A selected point is deselected while inside
                // and selected again once outside.
                state = inside ? !start : start;
            }
            point->Select(state);
        }
        RebuildSelectionList();
        ResetCurrentPoint();
        if (fListener != nullptr)
            fListener->ControlsSelected(fSelection.size(), fCurrentPoint);
    }
    UpdateGraph();
}

void GraphPane::DoMouseUp(unsigned long)
{
    // The selection itself survives; only the gesture ends. The redraw removes the marquee from
    // the screen.
    fCurrentPoint = nullptr;
    fTrackingMode = kTrackingNothing;
    UpdateGraph();
}

void GraphPane::UpdateGraph()
{
    if (fUpdateEnabled)
        Inval();
}

// Mapping ----------------------------------------------------------------------------------------

float GraphPane::XToPixel(float x) const
{
    return fXAxis.GetFractionFromCoord(x) * fWidth;
}

float GraphPane::YToPixel(float y) const
{
    // Fraction 0 is the bottom edge: in a box 200 high, fraction 0.25 gives pixel 150.
    return (1.0f - fYAxis.GetFractionFromCoord(y)) * fHeight;
}

float GraphPane::PixelToX(float px) const
{
    // RecordBoxSize keeps the width at 0.1 or more, so this division is defined even before a box
    // is set.
    return fXAxis.GetCoordFromFraction(px / fWidth);
}

float GraphPane::PixelToY(float py) const
{
    return fYAxis.GetCoordFromFraction(1.0f - py / fHeight);
}

unsigned long GraphPane::PixelWidth() const
{
    return GraphPixels::WholePixels(GetDimensions().width);
}

unsigned long GraphPane::PixelHeight() const
{
    return GraphPixels::WholePixels(GetDimensions().height);
}

void GraphPane::XtoPixel(float* in, float* out, unsigned long, unsigned long count) const
{
    FFTProcessor::XtoPixel(in, out, 0, count, PixelWidth(), float(fXAxis.scale), float(fXAxis.offset));
}

void GraphPane::YtoPixel(float* in, float* out, unsigned long, unsigned long count) const
{
    FFTProcessor::YtoPixel(in, out, 0, count, PixelHeight(), float(fYAxis.scale), float(fYAxis.offset));
}

void GraphPane::SpecialPolarXToPixel(float* in, float* out, unsigned long, unsigned long count) const
{
    double w = GetDimensions().width;
    // Calculated in double and narrowed to float once at the end, which avoids rounding at each
    // step. The input is not changed.
    for (unsigned long i = 0; i < count; ++i)
        out[i] = float((double(in[i]) * fXAxis.scale + fXAxis.offset) * w);
}

void GraphPane::SpecialPolarYToPixel(float* in, float* out, unsigned long, unsigned long count) const
{
    double h = GetDimensions().height;
    for (unsigned long i = 0; i < count; ++i)
        out[i] = float((1.0 - (double(in[i]) * fYAxis.scale + fYAxis.offset)) * h);
}

// View -------------------------------------------------------------------------------------------

bool GraphPane::SupportsFeature(ViewFeature feature)
{
    if (feature == kViewFeatureClicks)
        return true;
    if (feature == kViewFeatureTransparent)
        return fBackground == nullptr || fBackground->GetIsTransparent();
    return false;
}

bool GraphPane::GetAnyDrawingElementSupportsDirectBitmapDrawing() const
{
    if (fBackground != nullptr && fBackground->SupportsDirectBitmapDrawing())
        return true;
    if (fXTickStyle != nullptr && fXTickStyle->SupportsDirectBitmapDrawing())
        return true;
    if (fYTickStyle != nullptr && fYTickStyle->SupportsDirectBitmapDrawing())
        return true;
    // One visible plot that can write pixels is enough to switch the whole frame to the bitmap
    // path; hidden plots do not count.
    for (PlotData const& plot : fPlots)
        if (plot.visible && plot.style->SupportsDirectBitmapDrawing())
            return true;
    return false;
}

Zorbine::Rect GraphPane::GetMarqueeRect() const
{
    // A marquee dragged up or left still gets a positive size: anchor (50, 40) and corner (20, 70)
    // give origin (20, 40) and size 30 by 30.
    return Zorbine::Rect{std::min(fAnchor.x, fMarqueeCorner.x), std::min(fAnchor.y, fMarqueeCorner.y),
                         std::fabs(fMarqueeCorner.x - fAnchor.x), std::fabs(fMarqueeCorner.y - fAnchor.y)};
}

void GraphPane::DoDraw(Zorbine::DrawingContext& context)
{
    // Must come before any drawing, since both passes below hand styleData to the styles as it
    // stands.
    MakeAllCurrent();
    Zorbine::Rect local = GetLocalRect();
    if (GetAnyDrawingElementSupportsDirectBitmapDrawing() && fBitmap != nullptr)
    {
        // A background that cannot write pixels leaves a cleared bitmap, never last frame's.
        if (fBackground != nullptr && fBackground->SupportsDirectBitmapDrawing())
            fBackground->DrawBkgd(this, fBitmap.get());
        else
            fBitmap->Clear();
        if (fXTickStyle != nullptr && fXTickStyle->IsShown())
            fXTickStyle->XDrawTicksIntoBitmap(this, &fXTicks, fBitmap.get());
        if (fYTickStyle != nullptr && fYTickStyle->IsShown())
            fYTickStyle->YDrawTicksIntoBitmap(this, &fYTicks, fBitmap.get());
        for (PlotData& plot : fPlots)
            if (plot.visible)
                plot.style->DrawGraphData(fBitmap.get(), this, plot.data.get(), plot.styleData.get());
        // The blit covers the whole view, so it has to come before everything drawn through the
        // context, or it would hide it.
        fBitmap->DrawIntoContext(context, local, local);
    }
    else if (fBackground != nullptr)
    {
        fBackground->DrawBkgd(this, context);
    }
    else
    {
        context.FillRect(local, kPaneBlack);
    }

    // Ticks and plots are offered the context even after the bitmap pass, so a style has an
    // overload for each target and may be called twice in one frame.
    if (fXTickStyle != nullptr && fXTickStyle->IsShown())
        fXTickStyle->XDrawTicks(this, &fXTicks, context);
    if (fYTickStyle != nullptr && fYTickStyle->IsShown())
        fYTickStyle->YDrawTicks(this, &fYTicks, context);
    for (PlotData& plot : fPlots)
        if (plot.visible)
            plot.style->DrawGraphData(context, this, plot.data.get(), plot.styleData.get());

    // Unselected points are drawn first, so selected ones lie on top of them wherever they
    // overlap.
    for (bool selectedPass : {false, true})
        for (auto& point : fControlPoints)
            if (point->GetVisible() && point->IsSelected() == selectedPass)
                point->DrawControl(context);

    if (fTrackingMode == kTrackingMarquee)
        DrawMarquee(context, GetMarqueeRect());
}

void GraphPane::DrawMarquee(Zorbine::DrawingContext& context, Zorbine::Rect const& r)
{
    // A faint fill and a half-opaque outline leave the graph readable beneath the marquee.
    context.FillRect(r, Zorbine::RGBAColor{1.0f, 1.0f, 1.0f, 0.1f});
    Zorbine::Path outline;
    outline.AddRect(r);
    context.StrokePath(outline, 0.5f, Zorbine::RGBAColor{1.0f, 1.0f, 1.0f, 0.5f},
                       Zorbine::DrawingContext::kAntiAliasDefault);
}

bool GraphPane::GetHelpTagForPoint(Zorbine::Point const& p, HMHelpContentRec* help) const
{
    // A point that contains the position but supplies no help does not end the search, so one
    // lying beneath it can still answer.
    for (auto it = fControlPoints.rbegin(); it != fControlPoints.rend(); ++it)
        if ((*it)->GetVisible() && (*it)->Contains(LocalToGraph(p)) && (*it)->GetHelpTagForPoint(p, help))
            return true;
    return false;
}

void GraphPane::RecordBoxSize(Zorbine::Rect const& box)
{
    // The minimum comes first in std::max, so a NaN width also gives 0.1, as do zero and negative
    // widths.
    fWidth = std::max(0.1f, box.width);
    fHeight = std::max(0.1f, box.height);
}

void GraphPane::PreSetBox(Zorbine::Rect const& box)
{
    RecordBoxSize(box);
    // The old bitmap is replaced rather than resized, so a pointer obtained from GetBitmap does
    // not outlive a change of box.
    fBitmap = std::make_unique<Bmp>(GraphPixels::WholePixels(box.width), GraphPixels::WholePixels(box.height),
                                    Bmp::kBmpOpaque);
}

void GraphPane::PostSetBox(Zorbine::Rect const&)
{
    // Drawing data depends on the size, so it is marked only after the new box is in place; making
    // it earlier would use the old size.
    UpdateAllPlots();
}

GraphUpdateSuspender::GraphUpdateSuspender(GraphPane& pane) : fPane(pane), fWasEnabled(pane.GetUpdateEnable())
{
    // Only the suspender that found redraws enabled switches them off and later on again, so an
    // inner one in a nested scope cannot end the outer suspension early.
    if (fWasEnabled)
        fPane.SetUpdateEnable(false);
}

GraphUpdateSuspender::~GraphUpdateSuspender()
{
    if (fWasEnabled)
        fPane.SetUpdateEnable(true);
}
