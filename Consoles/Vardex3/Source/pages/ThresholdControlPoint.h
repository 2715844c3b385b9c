#pragma once
// The compressor threshold as a graph handle: a thin orange line across the whole plot height at
// the threshold on the X axis (input dB). Dragging it sideways sets the threshold; a change from
// anywhere else moves it. It is never selected, only grabbed.
#include "graph/GraphControlPoint.h"

#include "model/UIControl.h"

class Value;
class ValuePreemptiveWithControlPoints;

class ThresholdControlPoint : public GraphControlPoint, public UIControl
{
public:
    static constexpr float kLineWidth = 1.5f;
    static constexpr float kHitMargin = 1.5f;

    explicit ThresholdControlPoint(GraphPane& pane);
    ~ThresholdControlPoint() override;

    // Binds the handle (null binds nothing) and moves it to the Value's threshold. The flag is
    // only kept.
    void Connect(ValuePreemptiveWithControlPoints* value, bool flag);
    void Disconnect();
    ValuePreemptiveWithControlPoints* GetBoundValue() const { return fValue; }

    void Set(float x, float y) override;
    Zorbine::Rect GetBox() const override;
    bool Contains(Zorbine::Point const& p) const override;
    void DrawControl(Zorbine::DrawingContext& context) override;
    bool IsSelectable() const override { return false; }
    void SetValue(Value* v, float x) override;
    using UIControl::SetValue;

    // The filled line inside the box.
    Zorbine::Rect GetLine() const;

private:
    Zorbine::RGBAColor fColour;
    float fLineWidth = kLineWidth;
    float fMargin = kHitMargin;
    ValuePreemptiveWithControlPoints* fValue = nullptr;
    bool fFlag = false;
};
