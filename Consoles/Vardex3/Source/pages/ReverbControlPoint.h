#pragma once
// A handle of the reverb page's decay graph: its Y is a band's decay time (percent of the reverb
// time), its X a crossover frequency (Hz). Either coordinate may be bound to a Value; dragging
// writes both bound Values (one undo step), a change of either from elsewhere moves the handle.
// Drawn as an 8 x 8 target cut from the EQ handles' sprite.
#include "graph/GraphControlPoint.h"

#include "model/UIControl.h"

#include "UI/PngImage.h"

#include <cstdint>

class Value;
class ValuePreemptiveWithControlPoints;

constexpr Zorbine::Size kReverbControlPointSize{8, 8};

class ReverbControlPoint : public GraphControlPoint, public UIControl
{
public:
    // The sprite column of each colour index.
    static constexpr int kColumns[7] = {1, 2, 4, 3, 0, 5, 1};

    explicit ReverbControlPoint(GraphPane& pane);
    ~ReverbControlPoint() override;

    // Either may be null (that coordinate stays unbound); bound ones move the handle at once. The
    // flag is only kept.
    void Connect(ValuePreemptiveWithControlPoints* yValue, ValuePreemptiveWithControlPoints* xValue,
                 bool flag);
    void Disconnect();
    void MoveToX(float x);
    void MoveToY(float y);
    ValuePreemptiveWithControlPoints* GetYValue() const { return fYValue; }
    ValuePreemptiveWithControlPoints* GetXValue() const { return fXValue; }

    void Set(float x, float y) override;
    Zorbine::Rect GetBox() const override;
    void Clicked(long modifiers, bool doubleClick) override;
    bool Contains(Zorbine::Point const& p) const override;
    void DrawControl(Zorbine::DrawingContext& context) override;
    void SetValue(Value* v, float value) override;
    using UIControl::SetValue;

    // Where the sprite's top-left corner goes for the current state (the clip is the box at its
    // rounded origin).
    Zorbine::Point SpriteOrigin() const;
    Zorbine::Point RoundedOrigin() const;

private:
    ValuePreemptiveWithControlPoints* fYValue = nullptr;
    ValuePreemptiveWithControlPoints* fXValue = nullptr;
    int32_t fColorIndex = 0;
    bool fConnectFlag = true;
    Zorbine::PngImage const* fImage;
};
