/*
 * Joins a text edit and a mouse overlay into one numeric field. The overlay forwards presses,
 * drags and releases to the field, which passes them to NumericField and measures time and travel
 * to recognise a short, still click. Such a click hides the overlay and activates the edit; losing
 * activation brings the overlay back. Keys pass through the string filter, and SendFloat turns the
 * finished text into a value for ValueChanged, which rewrites the edit if the base accepts it.
 * fEditing and fTyped carry the state between these callbacks.
 */
#include "analysis/NumericTextEditField.h"

#include "controls/ConsoleSkin.h"

#include "UI/AbsoluteTime.h"

#include <cmath>

namespace
{
constexpr Zorbine::Size kFieldSize{50, 14};
constexpr unsigned char kReturn = 13;
constexpr unsigned char kEnter = 3;

// One clock serves every field, so replacing it during a press would mix two time bases in the
// click test.
NumericTextEditField::Clock gClock = &Zorbine::GetAbsoluteTime;
} // namespace

// ---- MouseControlView

void MouseControlView::SetFeature(ViewFeature feature, bool on)
{
    // The range test guards the five-element flag array; SupportsFeature applies the same test and
    // answers false outside it.
    if (feature >= 0 && feature <= 4)
        fFeatures[feature] = on;
}

bool MouseControlView::SupportsFeature(ViewFeature feature)
{
    return feature >= 0 && feature <= 4 && fFeatures[feature];
}

void MouseControlView::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    // The pointer is hidden on press and shown again in DoMouseUp. Both calls come before the
    // client test, so they stay paired even without a client.
    ShowMouse(false);
    if (fClient != nullptr)
        fClient->DoClick(this, p, modifiers, doubleClick);
}

void MouseControlView::DoTrack(Zorbine::Point const& p, unsigned long modifiers)
{
    if (fClient != nullptr)
        fClient->DoTrack(this, p, modifiers);
}

void MouseControlView::DoMouseUp(unsigned long modifiers)
{
    ShowMouse(true);
    if (fClient != nullptr)
        fClient->DoMouseUp(this, modifiers);
}

void MouseControlView::DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers)
{
    if (fClient != nullptr)
        fClient->DoMousePosition(this, info, p, modifiers);
}

// Wheel events end here and are not passed to the client.
void MouseControlView::DoMouseWheel(Zorbine::Point const&, unsigned long, long, long) {}

void MouseControlView::DoDraw(Zorbine::DrawingContext&) {}

// ---- NumericTextEditField

void NumericTextEditField::SetClock(Clock clock)
{
    // A null clock restores the framework's time.
    gClock = clock != nullptr ? clock : &Zorbine::GetAbsoluteTime;
}

NumericTextEditField::NumericTextEditField()
{
    SetDimensions(kFieldSize);
    fTextEdit = Zorbine::OSTextEdit::Create(this, true);
    fTextEdit->PlaceInView(this, 0, 0);
    fTextEdit->SetDimensions(kFieldSize);
    fTextEdit->ShowHide(true);
    fTextEdit->SetFont(Zorbine::kFontBoldLocalizable, 11);
    fTextEdit->SetAlignment(Zorbine::kTextAlignCenter);
    fTextEdit->SetBackgroundColor(kRGBATransparent);
    fTextEdit->SetDefaultForegroundColor(kRGBABlueText);

    fOverlay = std::make_unique<MouseControlView>();
    fOverlay->PlaceInView(this, 0, 1);
    fOverlay->SetDimensions(kFieldSize);
    fOverlay->ShowHide(true);
    // The overlay takes clicks but no key focus, since the keyboard belongs to the edit beneath
    // it.
    fOverlay->SetFeature(kViewFeatureKeyFocus, false);
    fOverlay->SetFeature(kViewFeatureClicks, true);
    fOverlay->SetFeature(static_cast<ViewFeature>(3), false);
    fOverlay->SetFeature(kViewFeatureTransparent, true);
    // The overlay keeps a plain pointer to this field, which owns it and destroys it in its own
    // destructor.
    fOverlay->SetClient(this);
}

NumericTextEditField::~NumericTextEditField()
{
    // Deactivation comes first because ActiveStateChanged uses both the overlay and the edit; if
    // it is called from here, both must still exist.
    fTextEdit->Deactivate();
    fOverlay.reset();
    fTextEdit.reset();
}

void NumericTextEditField::Resize(Zorbine::Size size)
{
    // Only the overlay and the field take the new size; the edit's rectangle is set through
    // SetTextRect.
    fOverlay->SetDimensions(size);
    SetDimensions(size);
}

void NumericTextEditField::EnableClickThrough(bool enable)
{
    // Either child can be the one under the mouse, depending on whether the user is typing, so
    // both must agree with the field.
    NumericField::EnableClickThrough(enable);
    fTextEdit->EnableClickThrough(enable);
    fOverlay->EnableClickThrough(enable);
}

// The edit shows the text, so the field paints nothing itself.
void NumericTextEditField::DoDraw(Zorbine::DrawingContext&) {}

void NumericTextEditField::SetValue(float value)
{
    // Stored without clamping and without asking the client. The assignment precedes
    // GetDisplayText so that the text is made after the new value is in place.
    fValue = value;
    fTextEdit->SetText(GetDisplayText());
}

void NumericTextEditField::SetTextRect(Zorbine::Rect r)
{
    // This setter and the four after it record the setting in the field and pass it to the edit,
    // which does the visible work; updating only one side would let them disagree.
    fTextRect = r;
    fTextEdit->MoveTo(r.x, r.y);
    fTextEdit->SetDimensions(r.width, r.height);
}

void NumericTextEditField::SetFont(Zorbine::FontID font, unsigned long size)
{
    fFont = font;
    fFontSize = size;
    fTextEdit->SetFont(font, size);
}

void NumericTextEditField::SetAlignment(Zorbine::TextAlignment alignment)
{
    fAlignment = alignment;
    fTextEdit->SetAlignment(alignment);
}

void NumericTextEditField::SetBackgroundColor(Zorbine::RGBAColor color)
{
    fBackground = color;
    fTextEdit->SetBackgroundColor(color);
}

void NumericTextEditField::SetDefaultForegroundColor(Zorbine::RGBAColor color)
{
    fTextColor = color;
    fTextEdit->SetDefaultForegroundColor(color);
}

bool NumericTextEditField::ValueChanged(float value, unsigned long modifiers)
{
    // When the base refuses the value, the edit's text is left alone.
    if (!NumericField::ValueChanged(value, modifiers))
        return false;
    fTextEdit->SetText(GetDisplayText());
    fTextEdit->Inval();
    return true;
}

bool NumericTextEditField::FilterTextEditDoTextInput(Zorbine::OSTextEdit* edit, UString const& text,
                                                     unsigned long keyCode, unsigned char charCode)
{
    if (edit != fTextEdit.get())
        return true;
    // Set before the filter runs, so even a refused key counts as typing. SendFloat clears it, so
    // leaving the edit after Return does not send the value twice.
    fTyped = true;
    bool take = true;
    if (StringFilter* filter = GetStringFilter())
    {
        // The filter may rewrite its text; working on a copy means only its verdict has an effect
        // here.
        UString copy = text;
        take = filter->FilterString(this, copy, keyCode, charCode);
    }
    if (charCode == kReturn || charCode == kEnter)
        SendFloat();
    return take;
}

void NumericTextEditField::ActiveStateChanged(Zorbine::OSTextEdit* edit, bool active)
{
    if (edit != fTextEdit.get() || active)
        return;
    // The overlay returns first so that dragging works again. Leaving without having typed sends
    // nothing, so merely clicking into the field does not change the value.
    fOverlay->ShowHide(true);
    fEditing = 0;
    if (fTyped)
        SendFloat();
}

void NumericTextEditField::SendFloat()
{
    if (fClient == nullptr || !fTextEdit)
        return;
    const UString text = fTextEdit->GetText();
    // Empty text means the default, taken without clamping. Other text is parsed and clamped:
    // "150" with bounds 0 and 100 gives 100. Without a converter the parsed value is 0, which is
    // clamped too.
    float value = fDefault;
    if (!text.empty())
    {
        StringToFloat* toFloat = GetStringToFloat();
        const float parsed =
            toFloat != nullptr ? toFloat->ConvertToFloat(this, text, fMinimum, fMaximum) : 0.0f;
        value = ClampToBounds(parsed, fMinimum, fMaximum);
    }
    ValueChanged(value, 0);
    // Cleared whether or not ValueChanged accepted the value; without a client the early return
    // leaves it set.
    fTyped = false;
}

void NumericTextEditField::DoMousePosition(MouseControlView*, Zorbine::View::MousePosInfo,
                                           Zorbine::Point const&, unsigned long)
{
}

void NumericTextEditField::DoMouseWheel(MouseControlView*, Zorbine::Point const&, unsigned long, long, long)
{
}

void NumericTextEditField::DoClick(MouseControlView* view, Zorbine::Point const& p, unsigned long modifiers,
                                   bool doubleClick)
{
    if (view != fOverlay.get())
        return;
    // Time and travel restart with every press, so that DoMouseUp judges this press alone.
    fClickTime = gClock();
    fTravelX = 0;
    fTravelY = 0;
    NumericField::DoClick(p, modifiers, doubleClick);
}

void NumericTextEditField::DoTrack(MouseControlView* view, Zorbine::Point const& delta,
                                   unsigned long modifiers)
{
    if (view != fOverlay.get() || fEditing != 0)
        return;
    // The point is a movement, not a position. Absolute values are summed, so 3 pixels right and 3
    // back count as 6 and cannot pass for a still click.
    fTravelX = static_cast<float>(double(fTravelX) + std::fabs(double(delta.x)));
    fTravelY = static_cast<float>(double(fTravelY) + std::fabs(double(delta.y)));
    NumericField::DoTrack(delta, modifiers);
}

void NumericTextEditField::DoMouseUp(MouseControlView* view, unsigned long modifiers)
{
    if (view != fOverlay.get())
        return;
    // Both limits are exclusive: 0.1 seconds with half a pixel of travel starts typing, while
    // exactly 0.25 seconds or one whole pixel does not. The base gets the release in either case,
    // so it can finish what its DoClick began.
    if (gClock() - fClickTime < kClickSeconds && fTravelX + fTravelY < kClickTravel)
        ActivateTextEdit();
    NumericField::DoMouseUp(modifiers);
}

void NumericTextEditField::ActivateTextEdit()
{
    // While visible, the overlay would catch the mouse meant for the edit. Once fEditing is set,
    // DoTrack ignores drags until ActiveStateChanged clears it.
    fOverlay->ShowHide(false);
    fTextEdit->Activate();
    fTextEdit->SelectAll();
    fEditing = 1;
}
