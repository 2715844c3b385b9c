// What the oscilloscope view places beside and on its panes: the measuring rulers (vertical lines
// dragged sideways) and the level meters that show the extremes of the last batch.
#pragma once

#include "graph/GraphControlPoint.h"

#include "UI/View.h"

class GraphPane;

class RulerControlPoint : public GraphControlPoint
{
public:
    static constexpr float kGrabWidth = 7.0f; // pixels around the line that take a click

    explicit RulerControlPoint(GraphPane& pane);

    void SetListener(GraphControlPointListener* listener) { fListener = listener; }
    // Moves within the bounds, then tells the listener.
    void Set(float x, float y) override;
    // Moves sideways without telling the listener.
    void MoveToX(float x) { MoveTo(x, GetY()); }

    Zorbine::Rect GetBox() const override;
    bool Contains(Zorbine::Point const& p) const override;
    void DrawControl(Zorbine::DrawingContext& context) override;

private:
    GraphControlPointListener* fListener = nullptr;
};

// A vertical bar from the minimum to the maximum of the last batch, drawn against a pane's Y axis.
class ScopeLevelMeter : public Zorbine::View
{
public:
    ScopeLevelMeter();

    void SetColor(Zorbine::RGBAColor const& color);
    // The extremes, mapped to rows through the pane's Y axis (the pane's height is the meter's).
    void SetMinMax(GraphPane* pane, float minimum, float maximum);
    float GetMinimum() const { return fMinimum; }
    float GetMaximum() const { return fMaximum; }
    GraphPane const* GetPane() const { return fPane; }
    unsigned long GetUpdates() const { return fUpdates; }

    void DoDraw(Zorbine::DrawingContext& context) override;

private:
    Zorbine::RGBAColor fColor{1, 1, 1, 1};
    GraphPane* fPane = nullptr;
    float fMinimum = 0;
    float fMaximum = 0;
    unsigned long fUpdates = 0;
};
