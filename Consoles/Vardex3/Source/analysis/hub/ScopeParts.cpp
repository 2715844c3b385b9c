#include "hub/ScopeParts.h"

#include "analysis/AnalysisConstants.h"
#include "graph/GraphPane.h"

#include "UI/DrawingContext.h"

#include <algorithm>
#include <cmath>

RulerControlPoint::RulerControlPoint(GraphPane& pane) : GraphControlPoint(pane) {}

void RulerControlPoint::Set(float x, float y)
{
    GraphControlPoint::Set(x, y);
    if (fListener != nullptr)
        fListener->GraphControlPointChanged(this, GetX(), GetY());
}

Zorbine::Rect RulerControlPoint::GetBox() const
{
    const float column = std::floor(GetPane().XToPixel(GetX())) + 0.5f;
    return Zorbine::Rect{column - kGrabWidth / 2, 0, kGrabWidth, GetPane().GetHeight()};
}

bool RulerControlPoint::Contains(Zorbine::Point const& p) const
{
    return GetVisible() && BoxContains(GetBox(), p);
}

void RulerControlPoint::DrawControl(Zorbine::DrawingContext& context)
{
    if (!GetVisible())
        return;
    const Zorbine::Rect box = GetBox();
    context.FillRect(Zorbine::Rect{std::floor(box.x + box.width / 2), 0, 1, box.height}, kBlueMeasureTool);
}

ScopeLevelMeter::ScopeLevelMeter() = default;

void ScopeLevelMeter::SetColor(Zorbine::RGBAColor const& color)
{
    fColor = color;
    Inval();
}

void ScopeLevelMeter::SetMinMax(GraphPane* pane, float minimum, float maximum)
{
    fPane = pane;
    fMinimum = minimum;
    fMaximum = maximum;
    ++fUpdates;
    Inval();
}

void ScopeLevelMeter::DoDraw(Zorbine::DrawingContext& context)
{
    const Zorbine::Rect all = GetLocalRect();
    context.FillRect(all, kScopeLevelMeterBG);
    if (fPane == nullptr || !(fMaximum >= fMinimum))
        return;
    // Rows of the pane's Y axis, kept inside the meter.
    auto row = [&](float y)
    { return std::clamp((1.0f - fPane->GetYAxis().GetFractionFromCoord(y)) * all.height, 0.0f, all.height); };
    const float top = row(fMaximum), bottom = row(fMinimum);
    context.FillRect(Zorbine::Rect{0, top, all.width, std::max(1.0f, bottom - top)}, fColor);
}
