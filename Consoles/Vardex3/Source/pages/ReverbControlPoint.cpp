/*
 * Links a point on a graph pane to up to two Values. Connect registers the handle with them, Set
 * carries a drag from the handle to the Values, and SetValue carries a change from a Value back to
 * the handle. Drawing and hit testing both start from GetBox, which turns the graph position into
 * pane pixels. Disconnect must run before the handle goes away, and the destructor sees to that.
 */
#include "pages/ReverbControlPoint.h"

#include "pages/HandleDrag.h"

#include "graph/GraphPane.h"

#include "controls/ConsoleSkin.h"
#include "model/ValueControlPoints.h"

#include <cmath>

namespace
{

// The whole-number part of v + 0.5 (the near edge of a box with a positive extent).
float RoundEdge(float origin, float extent)
{
    // With a negative extent the near edge is origin + extent: 20 with extent -8 gives 12.5, cut
    // to 12.
    if (extent < 0)
        return std::trunc(origin + extent + 0.5f);
    return std::trunc(origin + 0.5f);
}

} // namespace

ReverbControlPoint::ReverbControlPoint(GraphPane& pane)
    : GraphControlPoint(pane), fImage(GetSkinImage(kKQEQTargets))
{
    SetBoundToGraph(true);
}

ReverbControlPoint::~ReverbControlPoint()
{
    Disconnect();
}

void ReverbControlPoint::Connect(ValuePreemptiveWithControlPoints* yValue,
                                 ValuePreemptiveWithControlPoints* xValue, bool flag)
{
    fYValue = yValue;
    fXValue = xValue;
    fConnectFlag = flag;
    if (fYValue != nullptr)
    {
        fYValue->SetControlPoint(this);
        MoveToY(fYValue->GetControlPointValue());
    }
    if (fXValue != nullptr)
    {
        fXValue->SetControlPoint(this);
        MoveToX(fXValue->GetControlPointValue());
    }
}

void ReverbControlPoint::Disconnect()
{
    if (fYValue != nullptr)
        fYValue->DisconnectControlPoint(this);
    fYValue = nullptr;
    if (fXValue != nullptr)
        fXValue->DisconnectControlPoint(this);
    fXValue = nullptr;
}

void ReverbControlPoint::MoveToX(float x)
{
    MoveTo(x, GetY());
}

void ReverbControlPoint::MoveToY(float y)
{
    MoveTo(GetX(), y);
}

void ReverbControlPoint::Set(float x, float y)
{
    MoveHandleForDrag(*this, x, y);
    // Both writes of one drag step belong to one undo step: the first opens (or extends) the
    // device's open step, and the second is recorded into it before anything can close it.
    if (fXValue != nullptr)
        fXValue->SetControlPointValue(x, this);
    if (fYValue != nullptr)
        fYValue->SetControlPointValue(y, this);
    // One commit sends both.
    if (fXValue != nullptr)
        fXValue->BroadcastToHardware();
    else if (fYValue != nullptr)
        fYValue->BroadcastToHardware();
}

void ReverbControlPoint::SetValue(Value* v, float value)
{
    if (v == nullptr)
        return;
    // Goes through MoveTo, not Set, so a change that came from a Value is not written back to it
    // here.
    if (v == fYValue)
        MoveToY(value);
    else if (v == fXValue)
        MoveToX(value);
}

Zorbine::Rect ReverbControlPoint::GetBox() const
{
    GraphPane const& pane = GetPane();
    const float fx = pane.GetXAxis().GetFractionFromCoord(GetX());
    const float fy = pane.GetYAxis().GetFractionFromCoord(GetY());
    // The box is centred on the point, and 1 - fy flips the axis because pixels count downwards:
    // fy 0.25 in a pane 100 high gives 75, less half of 8, so the top is 71.
    return Zorbine::Rect{fx * pane.GetWidth() - 0.5f * kReverbControlPointSize.width,
                         (1.0f - fy) * pane.GetHeight() - 0.5f * kReverbControlPointSize.height,
                         kReverbControlPointSize.width, kReverbControlPointSize.height};
}

bool ReverbControlPoint::Contains(Zorbine::Point const& p) const
{
    return BoxContains(GetBox(), p);
}

void ReverbControlPoint::Clicked(long modifiers, bool)
{
    const bool justCommand = ModifierKeys::JustCommandKey(static_cast<unsigned long>(modifiers));
    // A plain click on a selected handle changes nothing, so a group selection stays whole.
    if (!IsSelected())
    {
        if (!justCommand)
            GetPane().SelectAllControlPoints(false);
        Select(true);
    }
    else if (justCommand)
    {
        Select(false);
    }
}

Zorbine::Point ReverbControlPoint::RoundedOrigin() const
{
    const Zorbine::Rect box = GetBox();
    return Zorbine::Point{RoundEdge(box.x, box.width), RoundEdge(box.y, box.height)};
}

Zorbine::Point ReverbControlPoint::SpriteOrigin() const
{
    const Zorbine::Point r = RoundedOrigin();
    const int index = fColorIndex >= 0 && fColorIndex < 7 ? fColorIndex : 0;
    // Shifting the sprite left and up brings the wanted cell under the clip: index 2 is column 4,
    // so x moves by 32, and an unselected handle uses the row 8 lower.
    const float column = std::trunc(static_cast<float>(kColumns[index]) * kReverbControlPointSize.width);
    const float row = IsSelected() ? 0.0f : std::trunc(kReverbControlPointSize.height);
    return Zorbine::Point{r.x - column, r.y - row};
}

void ReverbControlPoint::DrawControl(Zorbine::DrawingContext& context)
{
    Zorbine::DrawingContext::WithSavedState saved(context);
    const Zorbine::Rect box = GetBox();
    const Zorbine::Point r = RoundedOrigin();
    // Without the clip the whole sprite would show, not one cell.
    context.Clip(Zorbine::Rect{r.x, r.y, box.width, box.height});
    context.DrawImage(fImage, SpriteOrigin());
}
