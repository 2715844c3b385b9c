/*
 * Supplies a draggable vertical ruler, peak-holding level meters and a correlation meter for graph
 * displays, plus a two-point line. The ruler and the level meters turn values into pixels through
 * a GraphPane's axes, with row 0 at the top. For a level meter, SetMinMax does the work per block:
 * it caches the bar ends and held marks in pixels, and Draw later strokes those cached positions.
 * The hold time comes from a Value, either on connection or through SetValue, and changing it
 * restarts the hold state.
 */
#include "hub/ScopeParts.h"

#include "analysis/AnalysisConstants.h"
#include "controls/ConsoleSkin.h"
#include "controls/LevelMeterView.h"
#include "graph/GraphData.h"
#include "graph/GraphPane.h"

#include "model/Value.h"

#include "UI/AbsoluteTime.h"
#include "UI/DrawingContext.h"
#include "UI/Path.h"

#include <algorithm>
#include <cmath>

namespace
{
void StrokeLine(Zorbine::DrawingContext& context, Zorbine::Point from, Zorbine::Point to, float width,
                Zorbine::RGBAColor const& colour)
{
    Zorbine::Path path;
    path.CreateSubpath(from);
    path.AddLine(to);
    context.StrokePath(path, width, colour, Zorbine::DrawingContext::kAntiAliasDefault);
}
} // namespace

std::unique_ptr<GraphData> TwoPointLine(float x0, float x1, float y0, float y1)
{
    auto data = std::make_unique<GraphData>(x0, x1, 2);
    data->GetX()[0] = x0;
    data->GetX()[1] = x1;
    data->GetY()[0] = y0;
    data->GetY()[1] = y1;
    return data;
}

// ---- ruler

RulerControlPoint::RulerControlPoint(GraphPane& pane) : GraphControlPoint(pane)
{
    SetVisible(false);
    SetBoundToGraph(false);
}

// Constrain adjusts x and y in place before the move, and the listener is told last, so it finds
// the point already at its constrained position.
void RulerControlPoint::Set(float x, float y)
{
    Constrain(&x, &y, 0, 0);
    MoveTo(x, y);
    if (fListener != nullptr)
        fListener->GraphControlPointChanged(this, 0, 0);
}

float RulerControlPoint::Column() const
{
    GraphPane const& pane = GetPane();
    return std::floor(pane.GetXAxis().GetFractionFromCoord(GetX()) * pane.GetWidth()) + 0.5f;
}

float RulerControlPoint::LowerRow() const
{
    GraphPane const& pane = GetPane();
    return (1 - pane.GetYAxis().GetFractionFromCoord(pane.GetYMin())) * pane.GetHeight();
}

float RulerControlPoint::UpperRow() const
{
    GraphPane const& pane = GetPane();
    return (1 - pane.GetYAxis().GetFractionFromCoord(pane.GetYMax())) * pane.GetHeight();
}

// Built from the same snapped column that DrawControl strokes, so the grab area stays centred on
// the visible line.
Zorbine::Rect RulerControlPoint::GetBox() const
{
    const float column = Column(), left = column - kGrabHalfWidth, top = UpperRow();
    return Zorbine::Rect{left, top, (column + kGrabHalfWidth) - left, LowerRow() - top};
}

bool RulerControlPoint::Contains(Zorbine::Point const& p) const
{
    return BoxContains(GetBox(), p);
}

void RulerControlPoint::DrawControl(Zorbine::DrawingContext& context)
{
    const float column = Column();
    StrokeLine(context, {column, LowerRow()}, {column, UpperRow()}, kLineWidth, kBlueMeasureTool);
}

// ---- level meters

ScopeLevelMeter::ScopeLevelMeter() : fClock(&Zorbine::GetAbsoluteTime) {}

ScopeLevelMeter::~ScopeLevelMeter()
{
    Disconnect();
}

// Rows grow downwards, hence the inversion: a value at fraction 0.75 of the axis in a pane 200
// high lands on row 50.
float ScopeLevelMeter::ToPixel(GraphPane* pane, float value)
{
    if (pane == nullptr)
        return 0;
    return (1 - pane->GetYAxis().GetFractionFromCoord(value)) * pane->GetHeight();
}

float ScopeLevelMeterHorizontal::ToPixel(GraphPane* pane, float value)
{
    if (pane == nullptr)
        return 0;
    return pane->GetXAxis().GetFractionFromCoord(value) * pane->GetWidth();
}

void ScopeLevelMeter::SetMinMax(GraphPane* pane, float minimum, float maximum)
{
    bool changed = false;
    const float start = ToPixel(pane, minimum), end = ToPixel(pane, maximum);
    if (start != fBarStart)
    {
        fBarStart = start;
        changed = true;
    }
    if (end != fBarEnd)
    {
        fBarEnd = end;
        changed = true;
    }
    const double now = fClock();
    // Both extremes share one expiry, so a new maximum also prolongs the held minimum. With a 2
    // second hold, a minimum caught at 10 and a maximum at 11 are both held until 13.
    if (fHeldMin > minimum)
    {
        fHeldMin = minimum;
        fHoldExpiry = now + fHoldTime;
        changed = true;
    }
    if (maximum > fHeldMax)
    {
        fHeldMax = maximum;
        fHoldExpiry = now + fHoldTime;
        changed = true;
    }
    // After the hold a held extreme follows the block's extreme on its own side of zero, or
    // falls back to zero by 0.05 per block; the expiry stays, so this repeats until a new extreme.
    if (now > fHoldExpiry && fHoldTime != -1)
    {
        // A block reaching below zero replaces the held minimum at once; otherwise it decays, for
        // example -0.12, -0.07, -0.02, then 0, the clamp stopping it from crossing zero.
        if (minimum < 0)
        {
            fHeldMin = minimum;
            changed = true;
        }
        else if (fHeldMin < 0)
        {
            fHeldMin = fHeldMin + 0.05f > 0 ? 0 : fHeldMin + 0.05f;
            changed = true;
        }
        if (maximum > 0)
        {
            fHeldMax = maximum;
            changed = true;
        }
        else if (fHeldMax > 0)
        {
            fHeldMax = fHeldMax - 0.05f < 0 ? 0 : fHeldMax - 0.05f;
            changed = true;
        }
    }
    // The opposite roundings keep both marks on pixel centres and inside a vertical meter: in a
    // height of 100, a minimum at 100 gives 99.5 and a maximum at 0 gives 0.5.
    fHeldMinMark = std::ceil(ToPixel(pane, fHeldMin)) - 0.5f;
    fHeldMaxMark = std::floor(ToPixel(pane, fHeldMax)) + 0.5f;
    if (changed)
        Inval();
}

void ScopeLevelMeter::SetColor(Zorbine::RGBAColor const& color)
{
    fColor = color;
    Inval();
}

// Clears the held extremes so that none outlives a change of hold time. The marks wait at -1 until
// the next SetMinMax places them.
void ScopeLevelMeter::SetPeakHoldTime(long code)
{
    fHoldTime = LevelMeterView::ConvertPeakHoldTimeEnumToSeconds(code);
    fHeldMin = 0;
    fHeldMax = 0;
    fHoldExpiry = fClock() + fHoldTime;
    fHeldMinMark = -1;
    fHeldMaxMark = -1;
    Inval();
}

namespace
{
// A UI value truncated to a peak-hold code; what no code can be (not a number, out of range)
// becomes 0, which holds for the default time.
long HoldCode(float uiValue)
{
    // The bound is tested before the cast because converting an out-of-range float to long is
    // undefined; 1e9 fits even a 32-bit long. A value of 2.7 becomes code 2.
    return std::isfinite(uiValue) && std::fabs(uiValue) < 1e9f ? long(uiValue) : 0;
}
} // namespace

void ScopeLevelMeter::ConnectPeakHoldTime(Value* value)
{
    fPeakHoldTime = value;
    if (value == nullptr)
        return;
    value->SetUIControl(this);
    // Applies the current value straight away, so the meter needn't wait for the first change.
    SetPeakHoldTime(HoldCode(value->GetUIControlValue()));
}

void ScopeLevelMeter::SetValue(Value* value, float uiValue)
{
    if (value != nullptr && value == fPeakHoldTime)
        SetPeakHoldTime(HoldCode(uiValue));
}

// Also run by the destructor, so the Value is told to drop this meter before it goes away.
// Clearing the pointer makes a second call harmless.
void ScopeLevelMeter::Disconnect()
{
    if (fPeakHoldTime == nullptr)
        return;
    fPeakHoldTime->DisconnectUIControl(this);
    fPeakHoldTime = nullptr;
}

void ScopeLevelMeter::Draw(Zorbine::DrawingContext& context, bool horizontal)
{
    // The lambda swaps the coordinates so one routine serves both orientations. Across the meter,
    // the bar is centred on 3 and the marks run from 1 to 5; a hold time of 0 draws the bar alone.
    context.FillRect(GetLocalRect(), kScopeLevelMeterBG);
    auto at = [horizontal](float across, float along) {
        return horizontal ? Zorbine::Point{along, across} : Zorbine::Point{across, along};
    };
    StrokeLine(context, at(3, fBarStart), at(3, fBarEnd), 2, fColor);
    if (fHoldTime == 0)
        return;
    StrokeLine(context, at(1, fHeldMinMark), at(5, fHeldMinMark), 1, fColor);
    StrokeLine(context, at(1, fHeldMaxMark), at(5, fHeldMaxMark), 1, fColor);
}

void ScopeLevelMeter::DoDraw(Zorbine::DrawingContext& context)
{
    Draw(context, false);
}

void ScopeLevelMeterHorizontal::DoDraw(Zorbine::DrawingContext& context)
{
    Draw(context, true);
}

// ---- correlation meter

float CorrelationLevelMeter::BarEnd(float correlation, float height)
{
    // NaN would pass through clamp, so it is replaced by 0 first. In a height of 200, +1 maps to
    // 0, 0.5 to 50, 0 to 100 and -1 to 200.
    const float c = std::isnan(correlation) ? 0.0f : std::clamp(correlation, -1.0f, 1.0f);
    return (1 - c) * 0.5f * height;
}

void CorrelationLevelMeter::SetCorrelation(float correlation)
{
    fCorrelation = correlation;
    Inval();
}

void CorrelationLevelMeter::SetColor(Zorbine::RGBAColor const& color)
{
    fColor = color;
    Inval();
}

void CorrelationLevelMeter::DoDraw(Zorbine::DrawingContext& context)
{
    const Zorbine::Rect local = GetLocalRect();
    context.FillRect(local, kScopeLevelMeterBG);
    const float h = local.height;
    // Worked out at each draw from the local height, so a resized meter needs no new correlation.
    // The bar grows from the middle, upwards for positive values and downwards for negative ones.
    fBarEnd = BarEnd(fCorrelation, h);
    StrokeLine(context, {3, std::floor(h * 0.5f) + 0.5f}, {3, fBarEnd}, 2, fColor);
}
