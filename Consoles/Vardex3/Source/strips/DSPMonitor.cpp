/*
 * Draws a DSP usage number as a horizontal bar in two styles. Connect registers the view with a
 * Value and takes its present number; SetValue then keeps fValue current and asks for a redraw.
 * DoDraw wraps the drawing context in a canvas for Draw, which gets the bar from BarRect. The
 * shared destructor disconnects, so that the Value is not left holding a destroyed view.
 */
#include "strips/DSPMonitor.h"

#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

DSPUsageView::~DSPUsageView()
{
    Disconnect();
}

void DSPUsageView::Connect(Value* value)
{
    fBound = value;
    if (fBound != nullptr)
    {
        fBound->SetUIControl(this);
        fValue = fBound->GetUIControlValue();
    }
    Inval();
}

void DSPUsageView::Disconnect()
{
    if (fBound != nullptr)
        fBound->DisconnectUIControl(this);
    fBound = nullptr;
}

void DSPUsageView::SetValue(Value* value, float uiValue)
{
    // After Disconnect fBound is null, so a late number from the old Value no longer moves the
    // bar.
    if (value != nullptr && value == fBound)
        fValue = uiValue;
    Inval();
}

DSPMonitor::DSPMonitor()
    : fWell(GetSkinImage(kDSPWell)), fGlare(GetSkinImage(kDSPWellGlare)), fBar(GetSkinImage(kMeterBig))
{
    SetDimensions(FX::kDSPMonitorSize);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 11, kRGBABlack70);
}

Zorbine::Rect DSPMonitor::BarRect() const
{
    // At 50 percent the edge is 34 + 57.5 + 0.5 = 92, which makes the bar 58 pixels wide.
    constexpr Zorbine::Rect m = FX::kDSPMonitorMeterRect;
    // Not clamped: above 100 the bar reaches past its area. The edge saturates rather than
    // overflowing, and not-a-number gives an empty bar.
    const double edge = static_cast<double>(m.x) + static_cast<double>(fValue) / 100.0 * m.width + 0.5;
    const float right = static_cast<float>(SaturateToInt32(fValue != fValue ? m.x : edge));
    return Zorbine::Rect{m.x, m.y, right - m.x, m.height};
}

void DSPMonitor::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void DSPMonitor::Draw(ControlCanvas& canvas)
{
    constexpr Zorbine::Rect m = FX::kDSPMonitorMeterRect;
    constexpr Zorbine::Rect p = FX::kMeterBigPlusRect;
    canvas.DrawImage(fWell, Zorbine::Point{0, 0});
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 11, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("DSP"), FX::kDSPTextRect, Zorbine::kTextAlignCenter);
    {
        // The clip ends with this scope; otherwise the glare below would be cut to the bar as
        // well.
        CanvasSavedState saved(canvas);
        // The sprite is placed at (149 - 203, 3 - 52) = (-54, -49), so without the clip its parts
        // around the wanted strip would show too.
        canvas.Clip(BarRect());
        // The sprite's strip ends at the bar area's right end; the clip uncovers it from the left.
        canvas.DrawImage(fBar, Zorbine::Point{(m.x + m.width) - (p.x + p.width), m.y - p.y});
    }
    canvas.DrawImage(fGlare, FX::kDSPMonitorGlareOffset);
}

Zorbine::Rect QLDSPResourceIndicator::BarRect() const
{
    // In a local rectangle that starts at 0 and is 200 wide, a fraction of 0.25 gives a bar of 50,
    // with no rounding.
    const Zorbine::Rect r = GetLocalRect();
    return Zorbine::Rect{r.x, r.y, r.width * fValue - r.x, r.height};
}

void QLDSPResourceIndicator::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void QLDSPResourceIndicator::Draw(ControlCanvas& canvas)
{
    canvas.FillRect(BarRect(), kRGBABlueText);
}
