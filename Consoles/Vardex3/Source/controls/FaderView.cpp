/*
 * Draws a fader cap and its text readout and ties both to one bound Value. Positions run from 0 at
 * the bottom to 1 at the top, while y grows downwards, so drawing and hit testing both use 1 minus
 * the position. DoClick resets, grabs or jumps, DoTrack follows the pointer while fDragging is
 * set, and changes go out through ValueChanged; SetValue takes changes coming in. The readout is a
 * separate view under the same parent, so it is moved on its own.
 */
#include "controls/FaderView.h"

#include "controls/ConsoleSkin.h"

#include "model/Saturate.h"
#include "model/Value.h"

namespace
{
constexpr Zorbine::FontID kReadoutFont = Zorbine::kFontBoldCondensedLocalizable;
constexpr unsigned long kReadoutPoints = 11;

// A position from a Value as the fader can show it: 0 to 1, not a number taken as 0.
float UsablePosition(float x)
{
    // The negated test also catches NaN, for which every ordered comparison is false; x < 0 would
    // let it through.
    if (!(x >= 0))
    {
        return 0;
    }
    return x > 1 ? 1 : x;
}
} // namespace

// ---- FaderReadoutView

FaderReadoutView::FaderReadoutView(Zorbine::View* parent) : fGlare(GetSkinImage(kFaderGlare))
{
    if (parent != nullptr)
    {
        PlaceInView(parent, 0, 0);
    }
    SetDimensions(kReadoutViewSize);
    ShowHide(true);
    SetupFont(kReadoutFont, kReadoutPoints, kRGBABlueText);
}

bool FaderReadoutView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void FaderReadoutView::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void FaderReadoutView::Draw(ControlCanvas& canvas)
{
    canvas.SetupFont(kReadoutFont, kReadoutPoints, fHasResources ? kRGBABlueText : kRGBARedText);
    canvas.DrawString(fText,
                      Zorbine::Rect{kReadoutTextOffset.x, kReadoutTextOffset.y, kReadoutTextSize.width,
                                    kReadoutTextSize.height},
                      Zorbine::kTextAlignCenter);
    // Drawn last so that the glare lies over the text.
    canvas.DrawImage(fGlare, Zorbine::Point{0, 0});
}

void FaderReadoutView::SetValue(UString const& text)
{
    fText = text;
    Inval();
}

void FaderReadoutView::SetHasResources(bool hasResources)
{
    if (hasResources == fHasResources)
    {
        return;
    }
    fHasResources = hasResources;
    SetupFont(kReadoutFont, kReadoutPoints, hasResources ? kRGBABlueText : kRGBARedText);
    Inval();
}

// ---- FaderView

FaderView::FaderView(Zorbine::View* parent)
    : ValueBinding(Echo::Heard), fReadout(parent), fCap(GetSkinImage(kFaderCap))
{
    if (parent != nullptr)
    {
        PlaceInView(parent, 0, 0);
    }
    SetDimensions(kFaderViewSize);
    Inval();
}

FaderView::~FaderView()
{
    // Unbinds while fReadout still exists, since SetValue writes to it.
    Disconnect();
}

bool FaderView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void FaderView::Connect(Value* value)
{
    Bind({value});
    // With a null value the last position and text stay as they were.
    if (value != nullptr)
    {
        fPosition = UsablePosition(value->GetUIControlValue());
        fDefaultPosition = UsablePosition(value->GetUIControlDefaultValue());
        fReadout.SetValue(value->GetUIStringWithHardwareValue(value->GetHardwareValue()));
    }
    Inval();
}

void FaderView::Disconnect()
{
    Unbind();
}

void FaderView::SetValue(Value*, float uiValue)
{
    // A value out of range or NaN is ignored here, not clamped as in Connect, so cap and text keep
    // their last state.
    if (!(uiValue >= 0 && uiValue <= 1))
    {
        return;
    }
    fPosition = uiValue;
    Inval();
    if (Value* value = BoundValue())
    {
        fReadout.SetValue(value->GetUIStringWithUIValue(uiValue));
    }
}

void FaderView::SetHasResources(bool hasResources)
{
    if (hasResources == fHasResources)
    {
        return;
    }
    fHasResources = hasResources;
    fReadout.SetHasResources(hasResources);
    Inval();
}

void FaderView::MoveToFader(Zorbine::Point const& p)
{
    MoveTo(p);
}

void FaderView::MoveToReadout(Zorbine::Point const& p)
{
    fReadout.MoveTo(p);
}

Zorbine::Rect FaderView::GetReadoutRect() const
{
    return fReadout.GetRect();
}

float FaderView::PositionFromY(float y) const
{
    // Inverts the cap placement in Draw after taking off the grab offset. With an offset of 10 and
    // y at 10 plus a quarter of kTravel, the result is 0.75.
    float p = 1 - (y - float(fGrabOffset)) / kTravel;
    // True only for NaN, which would pass both range tests below; the fader then stays where it
    // is.
    if (p != p)
    {
        return fPosition;
    }
    if (p > 1)
    {
        p = 1;
    }
    if (p < 0)
    {
        p = 0;
    }
    return p;
}

void FaderView::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    const int32_t capTop = SaturateCast<int32_t>((1 - fPosition) * kTravel);
    const float width = GetDimensions().width;
    // Presses outside the view's width or the well's height do nothing, and a NaN coordinate fails
    // the test too.
    if (!(p.x >= 0 && p.x <= width && p.y >= 0 && p.y <= kWellSize.height))
    {
        return;
    }
    if (doubleClick)
    {
        fPosition = fDefaultPosition;
        ValueChanged(fPosition, modifiers);
        Inval();
        // Ends the drag, so moving the pointer before the button is released does not pull the
        // fader off its default.
        fDragging = false;
        return;
    }
    // A press on the cap only records where it was gripped; nothing moves or is sent until
    // DoTrack. With the cap top at 40 and a press at 52 the offset is 12, so the cap keeps its
    // place under the pointer.
    if (p.y >= float(capTop) && p.y <= float(capTop) + kCapSize.height)
    {
        fDragging = true;
        fGrabOffset = SaturateCast<int32_t>(p.y - float(capTop));
        return;
    }
    // Must be set before PositionFromY, which subtracts it.
    fGrabOffset = kJumpGrabOffset;
    fPosition = PositionFromY(p.y);
    ValueChanged(fPosition, modifiers);
    Inval();
    fDragging = true;
}

void FaderView::DoTrack(Zorbine::Point const& p, unsigned long modifiers)
{
    if (!fDragging)
    {
        return;
    }
    fPosition = PositionFromY(p.y);
    ValueChanged(fPosition, modifiers);
    Inval();
}

void FaderView::DoMouseUp(unsigned long)
{
    fDragging = false;
}

void FaderView::ValueChanged(float position, unsigned long modifiers)
{
    // No source: the Value calls this fader back like every other control.
    SendChange(BoundValue(), position, modifiers);
    if (Value* value = BoundValue())
    {
        // Read back after the change is sent, so the text shows the hardware value the Value now
        // holds, not the requested position.
        fReadout.SetValue(value->GetUIStringWithHardwareValue(value->GetHardwareValue()));
    }
}

void FaderView::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void FaderView::Draw(ControlCanvas& canvas)
{
    // Position 1 puts the cap's top at y 0, position 0 puts it at kTravel, and 0.75 a quarter of
    // the way down.
    const float y = (1 - fPosition) * kTravel;
    // Without resources the picture shifts left by one cap width, so the part starting at that
    // column lands at x 0.
    canvas.DrawImage(fCap, Zorbine::Point{fHasResources ? 0.0f : -kCapSize.width, y});
}
