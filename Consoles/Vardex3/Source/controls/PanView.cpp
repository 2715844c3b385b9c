/*
 * Shows a position from 0 to 1 as a rotary knob and turns clicks and drags into changes of it.
 * Connect seeds position and mode from the pan Value, and SetValue then follows that Value's
 * notices. A drag runs from DoClick through DoTrack to DoMouseUp and sends each step out through
 * SendChange. Both paths meet in fPosition and fMode, from which Draw derives the knob frame and
 * the shape of the light, so each write to fPosition must keep it within 0 to 1.
 */
#include "controls/PanView.h"

#include "controls/ConsoleSkin.h"
#include "controls/KnobGeometry.h"

#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <cmath>

namespace
{
constexpr Zorbine::FontID kPanFont = Zorbine::kFontBoldCondensedLocalizable;

bool Inside(Zorbine::Rect const& r, Zorbine::Point const& p)
{
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}
} // namespace

PanView::PanView(bool centredWidth)
    : fCentredWidth(centredWidth), fRotation(GetSkinImage(kKnobRotation)), fLit(GetSkinImage(kKnobLit)),
      fLitBalance(GetSkinImage(kKnobLitBalance)), fGlare(GetSkinImage(kKnobGlare)),
      fRadioDot(GetSkinImage(kRadioDot))
{
    SetDimensions(kPanViewSize);
}

PanView::~PanView()
{
    Disconnect();
    // Brings the cursor back if the view is destroyed in the middle of a drag, when DoMouseUp
    // would no longer do it.
    ShowMouse(true);
}

bool PanView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void PanView::Connect(Value* pan, Value* mode, Value* stereo)
{
    Bind({pan});
    fModeValue = mode;
    fStereoValue = stereo;
    // With a null pan the last position and mode stay as they were.
    if (pan != nullptr)
    {
        float position = 0.5f;
        unsigned long type = 0;
        pan->GetUIControlValue(position, type);
        // An out-of-range position falls back to the centre instead of the nearer end: 1.2 gives
        // 0.5. NaN does too, since its comparisons are false.
        fPosition = position >= 0 && position <= 1 ? position : 0.5f;
        fMode = static_cast<uint32_t>(type);
    }
    Inval();
}

void PanView::Disconnect()
{
    Unbind();
    fModeValue = nullptr;
    fStereoValue = nullptr;
}

void PanView::SetValue(Value* value, float uiValue, unsigned long type)
{
    if (value == nullptr || value != BoundValue())
    {
        return;
    }
    fMode = static_cast<uint32_t>(type);
    // An out-of-range or NaN position is ignored and the last one kept.
    if (uiValue >= 0 && uiValue <= 1)
    {
        fPosition = uiValue;
        Inval();
    }
}

void PanView::SetValue(Value* value, float uiValue)
{
    // Type 0 matches neither mode constant, so Draw shows a plain pan.
    SetValue(value, uiValue, 0);
}

void PanView::SetHasResources(bool hasResources)
{
    if (hasResources == fHasResources)
    {
        return;
    }
    fHasResources = hasResources;
    Inval();
}

void PanView::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    // The ring ends at y 42 and the mode areas begin at y 44, so one click cannot hit both.
    if (Inside(kRingRect, p))
    {
        if (doubleClick)
        {
            if (Value* pan = BoundValue())
            {
                const float d = pan->GetUIControlDefaultValue();
                if (d >= 0 && d <= 1)
                {
                    fPosition = d;
                }
            }
            // Without a usable default the present position is sent again.
            ValueChanged(fPosition, modifiers);
            Inval();
            // A double click is a reset, so movement that follows it must not drag the knob.
            fDragging = false;
        }
        else
        {
            fDragging = true;
        }
    }
    if (fStereoValue != nullptr && fStereoValue->GetUIControlValue() != 0 && fModeValue != nullptr)
    {
        if (Inside(kClickBalanceRect, p))
        {
            // The selector is written as 0 or 1, while fMode uses the type constants. Setting
            // fMode here lets the redraw show the new mode without waiting for a notice.
            fMode = kModeBalance;
            SendChange(fModeValue, 0, modifiers);
            Inval();
        }
        else if (Inside(kClickWidthRect, p))
        {
            fMode = kModeWidth;
            SendChange(fModeValue, 1, modifiers);
            Inval();
        }
    }
    ShowMouse(!fDragging);
}

void PanView::DoTrack(Zorbine::Point const& delta, unsigned long modifiers)
{
    if (!fDragging)
    {
        return;
    }
    // The delta is added to the running position, so it must be the movement since the last call.
    // From 0.5, 10 pixels right and 5 up (y is -5) give 0.65.
    float position = fPosition + kPerPixel * delta.x - kPerPixel * delta.y;
    // Only NaN differs from itself. It has to be caught before the clamp, whose comparisons would
    // both be false and let it through.
    if (position != position)
    {
        position = fPosition;
    }
    fPosition = position > 1 ? 1 : (position < 0 ? 0 : position);
    ValueChanged(fPosition, modifiers);
    Inval();
}

void PanView::DoMouseUp(unsigned long)
{
    fDragging = false;
    ShowMouse(true);
}

void PanView::ValueChanged(float position, unsigned long modifiers)
{
    SendChange(BoundValue(), position, modifiers);
}

void PanView::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void PanView::DrawArc(ControlCanvas& canvas, double from, double to)
{
    // The saved state confines the clip to this arc; otherwise it would also cut off what Draw
    // paints next.
    CanvasSavedState saved(canvas);
    canvas.Clip(kRingRect);
    canvas.ClipWedge(Wedge{kRingCenter, kRingRadius, float(from), float(to)});
    canvas.DrawImage(fLit, kRingOffset);
}

void PanView::DrawArcBalance(ControlCanvas& canvas)
{
    CanvasSavedState saved(canvas);
    canvas.Clip(kRingRect);
    // Each half fades as the position moves to the other side: at 0.75 the first picture has alpha
    // 0.5 and the second 1, and at the centre both are full.
    canvas.SetAlpha(fPosition > 0.5f ? 2 * (1 - fPosition) : 1);
    canvas.DrawImage(fLitBalance, kRingOffset);
    canvas.SetAlpha(fPosition < 0.5f ? 2 * fPosition : 1);
    // The same picture moved left by one ring width, to x -31, brings its next 36-pixel cell under
    // the clip.
    canvas.DrawImage(fLitBalance, Zorbine::Point{kRingOffset.x - kRingSize.width, kRingOffset.y});
}

void PanView::Draw(ControlCanvas& canvas)
{
    const KnobFrame frame = KnobFrameFor(fPosition, 26);
    {
        CanvasSavedState saved(canvas);
        canvas.Clip(kKnobRect);
        canvas.SetAlpha(fHasResources ? 1.0f : 0.6f);
        // The shift moves the whole picture so that the chosen frame lies under the 26-pixel clip.
        canvas.DrawImage(fRotation,
                         Zorbine::Point{kKnobOffset.x + frame.shift.x, kKnobOffset.y + frame.shift.y});
    }
    if (Value* pan = BoundValue())
    {
        canvas.SetupFont(kPanFont, 11, fHasResources ? kRGBABlueText : kRGBARedText);
        canvas.DrawString(pan->GetUIStringWithHardwareValue(pan->GetHardwareValue()), kNumericalRect,
                          Zorbine::kTextAlignCenter);
    }
    canvas.DrawImage(fGlare, kGlareOffset);
    // 8 points: the narrow face's "BALANCE" ends clear of "WIDTH".
    canvas.SetupFont(kPanFont, 8, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("BALANCE"), kTextBalRect, Zorbine::kTextAlignLeft);
    canvas.DrawString(Zorbine::LookupString("WIDTH"), kTextWidthRect, Zorbine::kTextAlignLeft);
    char const* caption = "PAN";
    if (fMode == kModeBalance)
    {
        canvas.DrawImage(fRadioDot, kDotBalOffset);
        caption = "BALANCE";
        DrawArcBalance(canvas);
    }
    else if (fMode == kModeWidth)
    {
        canvas.DrawImage(fRadioDot, kDotWidthOffset);
        caption = "WIDTH";
        // h is half the lit angle around 1.5 pi. Centred, it is 0 at position 0.5 and 0.75 pi at
        // either end; otherwise it grows from 0 at position 0 to 0.75 pi at 1, a lit arc of 270
        // degrees.
        const double h = fCentredWidth ? 1.5 * kKnobPi * std::fabs(0.5 - double(fPosition))
                                       : 0.75 * kKnobPi * double(fPosition);
        DrawArc(canvas, 1.5 * kKnobPi - h, 1.5 * kKnobPi + h);
    }
    else
    {
        const double g = PointerAngle(fPosition);
        // Lights 15 degrees on each side of the pointer.
        DrawArc(canvas, g - kKnobPi / 12, g + kKnobPi / 12);
    }
    canvas.SetupFont(kPanFont, 11, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString(caption), kTextRect, Zorbine::kTextAlignRight);
}
