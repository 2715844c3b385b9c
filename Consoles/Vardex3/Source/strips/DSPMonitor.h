#pragma once
// The two views of the interface's DSP usage (device parameter 10): DSPMonitor, the effects
// console's 155 x 20 "DSP" well with a bar cut from the big meter sprite, taking a percentage;
// and QLDSPResourceIndicator, the classic console's plain bar, taking a fraction of its width.
// Both only draw; neither clamps (a value above the top reaches past the bar's area).
#include "model/UIControl.h"

#include "UI/PngImage.h"
#include "UI/View.h"

class ControlCanvas;
class Value;

namespace FX
{
constexpr Zorbine::Size kDSPMonitorSize{155, 20};
constexpr Zorbine::Rect kDSPTextRect{2, 4, 26, 11};
constexpr Zorbine::Rect kDSPMonitorMeterRect{34, 3, 115, 13};
constexpr Zorbine::Rect kMeterBigPlusRect{0, 52, 203, 13};
constexpr Zorbine::Point kDSPMonitorGlareOffset{31, 2};
} // namespace FX

// What the two views share: the bound Value and the last number it gave.
class DSPUsageView : public UIControl, public Zorbine::View
{
public:
    ~DSPUsageView() override;

    // ^UIControl: the bound Value's number is taken; every call redraws.
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;

    // Binds a Value (none allowed) and takes its number; redraws.
    void Connect(Value* value);
    // Unbinds; the number and the drawing stay.
    void Disconnect();

    float GetShownValue() const { return fValue; }
    Value* GetBoundValue() const { return fBound; }

protected:
    DSPUsageView() = default;

    float fValue = 0;
    Value* fBound = nullptr;
};

class DSPMonitor : public DSPUsageView
{
public:
    DSPMonitor();

    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(ControlCanvas& canvas);
    // The bar's rectangle for the shown percentage (its right edge rounded to a whole pixel).
    Zorbine::Rect BarRect() const;

private:
    Zorbine::PngImage const* fWell;
    Zorbine::PngImage const* fGlare;
    Zorbine::PngImage const* fBar;
};

class QLDSPResourceIndicator : public DSPUsageView
{
public:
    QLDSPResourceIndicator() = default;

    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(ControlCanvas& canvas);
    // The filled part for the shown fraction.
    Zorbine::Rect BarRect() const;
};
