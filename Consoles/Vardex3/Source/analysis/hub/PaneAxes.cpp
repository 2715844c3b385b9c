/*
 * Keeps the limits of one graph pane and converts between limits, zoom with centre, and pixels.
 * The range setters end in SetXRange or SetYRange, which write both limits and raise the change
 * flags that the derived view reads and clears in its batch step. Zoom and centre are not stored
 * but worked out from the pane's limits at each call. MakePane has to run first, since the other
 * methods use the pane without testing it.
 */
#include "hub/PaneAxes.h"

#include "analysis/AnalysisConstants.h"
#include "controls/ConsoleSkin.h"
#include "graph/GraphBkgd.h"
#include "graph/GraphPane.h"

#include <cmath>

// Constructor and destructor are defined here because the header only forward declares GraphPane,
// and the unique_ptr needs the full type to delete it.
PaneAxes::PaneAxes() = default;

PaneAxes::~PaneAxes() = default;

void PaneAxes::MakePane(Zorbine::View& owner, float xMin, float xMax, float yMin, float yMax, bool yLog)
{
    fGraphPane = std::make_unique<GraphPane>(nullptr);
    GraphPane& pane = *fGraphPane;
    pane.SetBackground(std::make_unique<SolidGraphBkgd>(kRGBABlack));
    pane.PlaceInView(&owner, 0, 0);
    pane.ShowHide(true);
    pane.AllowMultiSelections(true);
    pane.SetXMin(xMin, true);
    pane.SetXMax(xMax, true);
    pane.SetYMin(yMin, true);
    pane.SetYMax(yMax, true);
    pane.SetXAxisLog(false, kMinFFTMagSquared);
    pane.SetYAxisLog(yLog, kMinFFTMagSquared);
}

void PaneAxes::FitPane(Zorbine::View& owner, Zorbine::Size size)
{
    // Fractions are dropped, so 300.7 by 200.2 becomes 300 by 200 for owner and pane alike.
    const float w = std::floor(size.width), h = std::floor(size.height);
    owner.SetDimensions(w, h);
    const Zorbine::Rect box{0, 0, w, h};
    fGraphPane->PreSetBox(box);
    fGraphPane->SetDimensions(w, h);
    fGraphPane->PostSetBox(box);
}

void PaneAxes::SetXRange(float low, float high)
{
    fGraphPane->SetXMin(low, false);
    fGraphPane->SetXMax(high, false);
    XRangeChanged();
    fDataChanged = true;
    fAxesChanged = true;
}

void PaneAxes::SetYRange(float low, float high)
{
    fGraphPane->SetYMin(low, false);
    fGraphPane->SetYMax(high, false);
    fDataChanged = true;
    fAxesChanged = true;
}

void PaneAxes::SetXMin(float x)
{
    SetXRange(x, GetXMax());
}

void PaneAxes::SetXMax(float x)
{
    SetXRange(GetXMin(), x);
}

void PaneAxes::SetYMin(float y)
{
    SetYRange(y, GetYMax());
}

void PaneAxes::SetYMax(float y)
{
    SetYRange(GetYMin(), y);
}

float PaneAxes::GetXMin() const
{
    return fGraphPane->GetXMin();
}

float PaneAxes::GetXMax() const
{
    return fGraphPane->GetXMax();
}

float PaneAxes::GetYMin(bool) const
{
    return fGraphPane->GetYMin();
}

float PaneAxes::GetYMax(bool) const
{
    return fGraphPane->GetYMax();
}

float PaneAxes::GetXPos() const
{
    return GetXMin() + (GetXMax() - GetXMin()) * 0.5f;
}

float PaneAxes::GetYPos(bool) const
{
    return GetYMin() + (GetYMax() - GetYMin()) * 0.5f;
}

float PaneAxes::GetXZoom() const
{
    // With a half-range of pi and limits of -2 pi and 2 pi this is 2 pi / 4 pi = 0.5. The limits
    // must differ, or the division is by zero.
    return 2 * HalfRangeX() / (GetXMax() - GetXMin());
}

float PaneAxes::GetYZoom(bool) const
{
    return 2 * HalfRangeY() / (GetYMax() - GetYMin());
}

void PaneAxes::SetXZoom(float zoom)
{
    SetXAround(GetXPos(), zoom);
}

void PaneAxes::SetXPos(float p)
{
    SetXAround(p, GetXZoom());
}

void PaneAxes::SetYZoom(float zoom)
{
    SetYAround(GetYPos(), zoom);
}

void PaneAxes::SetYPos(float p)
{
    SetYAround(p, GetYZoom());
}

void PaneAxes::SetXAround(float centre, float zoom)
{
    const float r = HalfRangeX();
    // Half-range pi at zoom 2 around 0 gives -pi/2 to pi/2. Zoom must not be 0.
    SetXRange(centre - r / zoom, centre + r / zoom);
}

void PaneAxes::SetYAround(float centre, float zoom)
{
    const float r = HalfRangeY();
    SetYRange(centre - r / zoom, centre + r / zoom);
}

float PaneAxes::XToPixel(float x) const
{
    return fGraphPane->GetXAxis().GetFractionFromCoord(x) * fGraphPane->GetWidth();
}

float PaneAxes::YToPixel(float y, bool) const
{
    // The axis fraction grows upwards while pixel rows count from the top: fraction 0.25 in a pane
    // 400 high is row 300.
    return (1 - fGraphPane->GetYAxis().GetFractionFromCoord(y)) * fGraphPane->GetHeight();
}

Zorbine::Rect PaneAxes::GetGraphRect(bool) const
{
    return fGraphPane->GetRect();
}

void PaneAxes::SetXAxisTicks(std::vector<float> const& ticks)
{
    fGraphPane->GetXTicks().assign(ticks.begin(), ticks.end());
}

void PaneAxes::SetYAxisTicks(std::vector<float> const& ticks)
{
    fGraphPane->GetYTicks().assign(ticks.begin(), ticks.end());
}
