/*
 * Keeps a vertical graph handle and one bound value in step in both directions. A drag enters
 * through Set, which moves the handle and then writes x to the value; a change made elsewhere
 * enters through SetValue, which only moves the handle and so writes nothing back. Drawing and hit
 * testing both start from the box that GetBox computes.
 */
#include "pages/ThresholdControlPoint.h"

#include "pages/HandleDrag.h"

#include "graph/GraphPane.h"

#include "controls/ConsoleSkin.h"
#include "model/ValueControlPoints.h"

#include <cmath>

ThresholdControlPoint::ThresholdControlPoint(GraphPane& pane)
    : GraphControlPoint(pane), fColour(kThreshCPOrange)
{
    SetVisible(true);
    SetBoundToGraph(true);
}

ThresholdControlPoint::~ThresholdControlPoint()
{
    // Connect gave the value a pointer to this handle, so the value must be told before the handle
    // is gone.
    Disconnect();
}

void ThresholdControlPoint::Connect(ValuePreemptiveWithControlPoints* value, bool flag)
{
    fValue = value;
    fFlag = flag;
    if (fValue == nullptr)
        return;
    fValue->SetControlPoint(this);
    MoveTo(fValue->GetControlPointValue(), GetY());
}

void ThresholdControlPoint::Disconnect()
{
    if (fValue != nullptr)
        fValue->DisconnectControlPoint(this);
    fValue = nullptr;
}

void ThresholdControlPoint::Set(float x, float y)
{
    MoveHandleForDrag(*this, x, y);
    if (fValue == nullptr)
        return;
    fValue->SetControlPointValue(x, this);
    fValue->BroadcastToHardware();
}

void ThresholdControlPoint::SetValue(Value* v, float x)
{
    if (v == nullptr || v != fValue)
        return;
    MoveTo(x, GetY());
}

Zorbine::Rect ThresholdControlPoint::GetBox() const
{
    GraphPane const& pane = GetPane();
    const float px = pane.GetXAxis().GetFractionFromCoord(GetX()) * pane.GetWidth();
    const float top = (1.0f - pane.GetYAxis().GetFractionFromCoord(GetYMax())) * pane.GetHeight();
    const float height = (1.0f - pane.GetYAxis().GetFractionFromCoord(GetYMin())) * pane.GetHeight();
    // With margin and line width both 1.5, a threshold at px 100 gives a box from 97.5 to 102 and
    // a line from 99 to 100.5.
    return Zorbine::Rect{px - 1.0f - fMargin, top, 2.0f * fMargin + fLineWidth, height};
}

bool ThresholdControlPoint::Contains(Zorbine::Point const& p) const
{
    return BoxContains(GetBox(), p);
}

Zorbine::Rect ThresholdControlPoint::GetLine() const
{
    Zorbine::Rect box = GetBox();
    // Turns a negative size into a positive one covering the same area: y 10 with height -4
    // becomes y 6 with height 4.
    if (box.width < 0)
    {
        box.x += box.width;
        box.width = -box.width;
    }
    if (box.height < 0)
    {
        box.y += box.height;
        box.height = -box.height;
    }
    return Zorbine::Rect{box.x + fMargin, box.y, fLineWidth, box.height};
}

void ThresholdControlPoint::DrawControl(Zorbine::DrawingContext& context)
{
    Zorbine::DrawingContext::WithSavedState saved(context);
    context.FillRect(GetLine(), fColour);
}
