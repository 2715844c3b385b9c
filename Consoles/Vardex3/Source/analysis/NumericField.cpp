/*
 * Turns mouse gestures into changes of one float and draws it as text. A wheel step or a drag asks
 * a strategy for a new value and clamps it, while a double click takes the default; all three then
 * go through ValueChanged, where the client can refuse. SetValue bypasses both the client and the
 * bounds. Strategies sit in slots that record whether the field owns them, and a missing one turns
 * its function off. A click inside the field must start tracking before movements have an effect,
 * and releasing the button ends it.
 */
#include "analysis/NumericField.h"

#include "controls/ConsoleSkin.h"

#include "UI/DrawingContext.h"

#include <algorithm>

float ClampToBounds(float r, float minimum, float maximum)
{
    if (minimum > r)
        return minimum;
    // A NaN fails both comparisons and reaches the last return, whereas std::clamp would pass it
    // through.
    if (r <= maximum)
        return r;
    return maximum;
}

NumericField::NumericField()
{
    // Applies the default font and colour, so the field can be drawn before any setter is called.
    SetupFont(fFont, fFontSize, fTextColor);
}

NumericField::~NumericField()
{
    // Slots have no destructor of their own, so owned strategies must be released here. Lent ones
    // are left to their owners.
    fFilter.Release();
    fToFloat.Release();
    fDisplay.Release();
    fWarper.Release();
    fIncrementor.Release();
}

void NumericField::SetValue(float value)
{
    fValue = value;
    Inval();
}

void NumericField::SetTextRect(Zorbine::Rect r)
{
    fTextRect = r;
    Inval();
}

void NumericField::SetFont(Zorbine::FontID font, unsigned long size)
{
    fFont = font;
    fFontSize = size;
    // Font, size and colour are applied together, so a change to one of them passes all three
    // again.
    SetupFont(fFont, fFontSize, fTextColor);
    Inval();
}

void NumericField::SetAlignment(Zorbine::TextAlignment alignment)
{
    fAlignment = alignment;
    Inval();
}

void NumericField::SetBackgroundColor(Zorbine::RGBAColor color)
{
    fBackground = color;
    Inval();
}

void NumericField::SetDefaultForegroundColor(Zorbine::RGBAColor color)
{
    fTextColor = color;
    SetupFont(fFont, fFontSize, fTextColor);
    Inval();
}

bool NumericField::ValueChanged(float value, unsigned long modifiers)
{
    // The client is asked before the value is stored, so GetValue still returns the old value
    // during the call. Without a client, user changes are refused.
    if (fClient == nullptr || !fClient->NumericFieldChanged(this, value, modifiers))
        return false;
    fValue = value;
    return true;
}

void NumericField::TransferIncrementor(Incrementor* s)
{
    // Handing over the strategy already owned keeps it instead of deleting it.
    fIncrementor.Transfer(s);
}
void NumericField::TransferMouseTrackWarper(MouseTrackWarper* s)
{
    fWarper.Transfer(s);
}
void NumericField::TransferStringDisplay(StringDisplay* s)
{
    fDisplay.Transfer(s);
}
void NumericField::TransferStringToFloat(StringToFloat* s)
{
    fToFloat.Transfer(s);
}
void NumericField::TransferStringFilter(StringFilter* s)
{
    fFilter.Transfer(s);
}
void NumericField::SetMouseTrackWarper(MouseTrackWarper* s)
{
    // The lender must keep the object alive while it is in force. Lending null leaves the field
    // with no strategy of this kind.
    fWarper.Lend(s);
}
void NumericField::SetStringDisplay(StringDisplay* s)
{
    fDisplay.Lend(s);
}
void NumericField::SetIncrementor(std::unique_ptr<Incrementor> s)
{
    fIncrementor.Transfer(s.release());
}
void NumericField::SetMouseTrackWarper(std::unique_ptr<MouseTrackWarper> s)
{
    fWarper.Transfer(s.release());
}
void NumericField::SetStringDisplay(std::unique_ptr<StringDisplay> s)
{
    fDisplay.Transfer(s.release());
}
void NumericField::SetStringToFloat(std::unique_ptr<StringToFloat> s)
{
    fToFloat.Transfer(s.release());
}
void NumericField::SetStringFilter(std::unique_ptr<StringFilter> s)
{
    fFilter.Transfer(s.release());
}
Incrementor* NumericField::GetIncrementor() const
{
    return fIncrementor.InForce();
}
MouseTrackWarper* NumericField::GetMouseTrackWarper() const
{
    return fWarper.InForce();
}
StringDisplay* NumericField::GetStringDisplay() const
{
    return fDisplay.InForce();
}
StringToFloat* NumericField::GetStringToFloat() const
{
    return fToFloat.InForce();
}
StringFilter* NumericField::GetStringFilter() const
{
    return fFilter.InForce();
}

UString NumericField::GetDisplayText()
{
    StringDisplay* display = GetStringDisplay();
    return display != nullptr ? display->ConvertToString(this, fValue) : UString();
}

bool NumericField::SupportsFeature(ViewFeature feature)
{
    // Never the key focus (1).
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition || feature == 3 ||
           feature == kViewFeatureTransparent;
}

void NumericField::DoDraw(Zorbine::DrawingContext& context)
{
    const Zorbine::Rect local = GetLocalRect();
    // The order matters: background first, then outline and text, with the glare laid over them.
    context.FillRect(local, fBackground);
    Zorbine::Path outline;
    outline.AddRect(local);
    context.StrokePath(outline, 1.0f, kNumericFieldOutline, Zorbine::DrawingContext::kAntiAliasOn);
    context.DrawString(GetDisplayText(), fTextRect, fAlignment);
    // Rectangles with negative width or height are put in order first. With a top of 0 and a
    // height of 20, the glare is 20 * 0.5 - 0 = 10 high.
    const float left = std::min(local.x, local.x + local.width);
    const float top = std::min(local.y, local.y + local.height);
    const float right = std::max(local.x, local.x + local.width);
    const float bottom = std::max(local.y, local.y + local.height);
    context.FillRect(Zorbine::Rect{left, top, right - left, bottom * 0.5f - top}, kNumericFieldGlare);
}

bool NumericField::DoTextInput(UString const&, unsigned long, unsigned char)
{
    return false;
}

void NumericField::DoMousePosition(MousePosInfo, Zorbine::Point const&, unsigned long) {}

void NumericField::DoMouseWheel(Zorbine::Point const&, unsigned long modifiers, long deltaX, long deltaY)
{
    Incrementor* incrementor = GetIncrementor();
    if (incrementor == nullptr)
        return;
    // Only the sign of the sum counts, so a large movement is still one step, and deltas of 3 and
    // -3 cancel out.
    const long sum = deltaX + deltaY;
    if (sum == 0)
        return;
    const float candidate = sum > 0 ? incrementor->Increment(fValue) : incrementor->Decrement(fValue);
    ValueChanged(ClampToBounds(candidate, fMinimum, fMaximum), modifiers);
}

void NumericField::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    const Zorbine::Rect local = GetLocalRect();
    if (local.width > 0 && local.height > 0)
    {
        const bool inside =
            p.x >= local.x && p.x <= local.x + local.width && p.y >= local.y && p.y <= local.y + local.height;
        if (inside && doubleClick)
        {
            if (ValueChanged(fDefault, modifiers))
                Inval();
            fTracking = false;
        }
        else if (inside)
        {
            fTracking = true;
        }
    }
    // Reached on all paths, so the cursor is hidden only while tracking. A click outside leaves
    // the tracking state as it was.
    ShowMouse(!fTracking);
}

void NumericField::DoTrack(Zorbine::Point const& delta, unsigned long modifiers)
{
    if (!fTracking)
        return;
    MouseTrackWarper* warper = GetMouseTrackWarper();
    if (warper == nullptr)
        return;
    const float w = warper->Warp(this, fValue, delta, fMinimum, fMaximum);
    // The argument order matters for a NaN: std::min(fMaximum, w) then returns fMaximum, as
    // ClampToBounds would.
    const float v = std::max(fMinimum, std::min(fMaximum, w));
    // After a refusal fValue is unchanged, so the next movement starts from the same value.
    if (ValueChanged(v, modifiers))
        Inval();
}

void NumericField::DoMouseUp(unsigned long)
{
    fTracking = false;
    // Shows the cursor again even if no drag was under way.
    ShowMouse(true);
}
