// What the analysis views place beside and on their panes: the measuring rulers (vertical lines
// dragged sideways), the level meters that show the extremes of the last batch with held marks,
// and the correlation meter of the analysed pair.
#pragma once

#include "graph/GraphControlPoint.h"

#include "model/UIControl.h"

#include "UI/View.h"

#include <functional>
#include <memory>

class GraphData;
class GraphPane;
class Value;

// A data set of the two points (x0, y0) and (x1, y1): the axis, zero and level lines of the views.
std::unique_ptr<GraphData> TwoPointLine(float x0, float x1, float y0, float y1);

// White at an opacity: the views' axes and grids.
constexpr Zorbine::RGBAColor WhiteAt(float alpha)
{
    return Zorbine::RGBAColor{1, 1, 1, alpha};
}

// A 1-pixel blue line over the pane's whole plot height at one X position, grabbed in a strip 4
// pixels wide; never selected, and every drag step is reported to its listener.
class RulerControlPoint : public GraphControlPoint
{
public:
    static constexpr float kLineWidth = 1.0f;
    static constexpr float kGrabHalfWidth = 2.0f; // pixels either side of the line that take a click

    // Hidden and held only by its own bounds; the owner adds it to the pane.
    explicit RulerControlPoint(GraphPane& pane);

    void SetListener(GraphControlPointListener* listener) { fListener = listener; }
    // The pane's drag step: moves within the bounds, then tells the listener (even when the
    // position did not change; the listener reads the position from the ruler).
    void Set(float x, float y) override;
    // Moves sideways without telling the listener.
    void MoveToX(float x) { MoveTo(x, GetY()); }
    bool IsSelectable() const override { return false; }

    Zorbine::Rect GetBox() const override;
    bool Contains(Zorbine::Point const& p) const override;
    void DrawControl(Zorbine::DrawingContext& context) override;

    // The pixel column of the line and the rows of its lower and upper end.
    float Column() const;
    float LowerRow() const;
    float UpperRow() const;

private:
    GraphControlPointListener* fListener = nullptr;
};

// A vertical strip showing the range between a block's extremes as a bar, placed through a
// pane's Y axis, with two short marks for the held extremes. The hold time follows the device's
// peak-hold-time Value.
class ScopeLevelMeter : public Zorbine::View, public UIControl
{
public:
    using Clock = std::function<double()>;

    ScopeLevelMeter();
    ~ScopeLevelMeter() override;
    ScopeLevelMeter(ScopeLevelMeter const&) = delete;
    ScopeLevelMeter& operator=(ScopeLevelMeter const&) = delete;

    bool SupportsFeature(ViewFeature feature) override { return feature == kViewFeatureClicks; }
    void DoDraw(Zorbine::DrawingContext& context) override;
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    // The pixel position of a value on the pane's axis (0 for a null pane).
    virtual float ToPixel(GraphPane* pane, float value);

    // The block's extremes in the axis' units.
    void SetMinMax(GraphPane* pane, float minimum, float maximum);
    void SetColor(Zorbine::RGBAColor const& color);
    // Peak-hold code 1 .. 7; restarts the hold with the held values at 0.
    void SetPeakHoldTime(long code);
    void ConnectPeakHoldTime(Value* value);
    void Disconnect();
    // The time the hold runs on (the system's absolute time by default).
    void SetClock(Clock clock) { fClock = std::move(clock); }

    float GetBarStart() const { return fBarStart; }
    float GetBarEnd() const { return fBarEnd; }
    float GetHeldMinimumMark() const { return fHeldMinMark; }
    float GetHeldMaximumMark() const { return fHeldMaxMark; }
    float GetHeldMinimum() const { return fHeldMin; }
    float GetHeldMaximum() const { return fHeldMax; }
    double GetHoldTime() const { return fHoldTime; }
    Zorbine::RGBAColor GetColor() const { return fColor; }

protected:
    // The bar and marks of the vertical strip, or of the horizontal one with the axes exchanged.
    void Draw(Zorbine::DrawingContext& context, bool horizontal);

private:
    float fBarStart = -1;
    float fBarEnd = -1;
    float fHeldMinMark = -1;
    float fHeldMaxMark = -1;
    Zorbine::RGBAColor fColor{0, 0, 0, 1};
    double fHoldTime = 0;
    double fHoldExpiry = 0;
    float fHeldMin = 0;
    float fHeldMax = 0;
    Value* fPeakHoldTime = nullptr;
    Clock fClock;
};

// The same meter lying along a pane's X axis.
class ScopeLevelMeterHorizontal : public ScopeLevelMeter
{
public:
    void DoDraw(Zorbine::DrawingContext& context) override;
    float ToPixel(GraphPane* pane, float value) override;
};

// The correlation coefficient of the analysed pair (-1 .. +1) as a bar from the strip's middle.
class CorrelationLevelMeter : public Zorbine::View
{
public:
    CorrelationLevelMeter() = default;
    bool SupportsFeature(ViewFeature) override { return false; }
    void DoDraw(Zorbine::DrawingContext& context) override;

    void SetCorrelation(float correlation);
    void SetColor(Zorbine::RGBAColor const& color);
    float GetCorrelation() const { return fCorrelation; }
    // The bar's far end as the last drawing placed it.
    float GetBarEnd() const { return fBarEnd; }
    Zorbine::RGBAColor GetColor() const { return fColor; }

    // The bar's far end for a coefficient in a strip of the height: +1 at the top edge, -1 at the
    // bottom; coefficients beyond +-1 (or not numbers) are held at the edges.
    static float BarEnd(float correlation, float height);

private:
    float fBarEnd = 0;
    Zorbine::RGBAColor fColor{0, 0, 0, 1};
    float fCorrelation = 0;
};
