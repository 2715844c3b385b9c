/*
 * Turns mouse presses into one choice among several buttons and keeps that choice in step with a
 * bound Value. A press stores the selection and then calls the virtual StateChanged, which tells
 * the client or, in the controller, writes the Value and sends it to the hardware. Changes from
 * the Value come back through SetValue and SetState, which select and redraw without calling
 * StateChanged, so they are not written back. ButtonRadioSet does the same for two separate
 * buttons by correcting their states.
 */
#include "controls/RadioButtons.h"

#include "controls/UIModifierFlags.h"

#include "model/Value.h"

#include <cmath>
#include <cstdint>

using Zorbine::Point;
using Zorbine::Rect;

// ---- RadioButtons

RadioButtons::RadioButtons(Zorbine::PngImage const* image, Zorbine::Size size) : fSize(size), fImage(image)
{
    SetDimensions(size);
}

bool RadioButtons::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

unsigned long RadioButtons::IndexFromUIValue(float uiValue)
{
    // Not-a-number fails every comparison, so it needs its own test; converting it or an
    // out-of-range float to an integer is undefined. Fractions are cut: 2.9 gives 2.
    if (std::isnan(uiValue) || uiValue < 0)
    {
        return 0;
    }
    // The limit is 2^32 because a float holds it exactly, while UINT32_MAX would be rounded up to
    // it.
    if (uiValue >= 4294967296.0f)
    {
        return UINT32_MAX;
    }
    return static_cast<unsigned long>(uiValue);
}

bool RadioButtons::Hits(Rect const& r, Point const& p)
{
    // Written as a negated comparison so that a not-a-number size is refused along with zero and
    // negative ones.
    if (!(r.width > 0) || !(r.height > 0))
    {
        return false;
    }
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

void RadioButtons::SetState(unsigned long index)
{
    // The placements must be set before a selection: while there are none, every index is refused
    // and the old selection stays.
    if (index < fPlacements.size())
    {
        fSelected = index;
        Inval();
    }
}

// Reports fSelected rather than the parameter; the two agree because DoClick stores the index
// before it calls this.
void RadioButtons::StateChanged(unsigned long, unsigned long modifiers)
{
    if (fClient != nullptr)
    {
        fClient->RadioStateChanged(this, fSelected, modifiers);
    }
}

void RadioButtons::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void RadioButtons::Draw(ControlCanvas& canvas)
{
    if (!fEnabled)
    {
        canvas.SetAlpha(kDisabledAlpha);
    }
    for (size_t i = 0; i < fPlacements.size(); ++i)
    {
        RadioButton const& b = fPlacements[i];
        Rect const& cell = i != fSelected ? b.unselectedCell : fPressed ? b.pressedCell : b.selectedCell;
        // Undoes the clip at the end of each pass; otherwise the next button would be clipped to
        // this one's frame as well.
        CanvasSavedState saved(canvas);
        canvas.Clip(b.frame);
        // The whole sprite is shifted so that the cell lands on the frame: with the frame at x =
        // 100 and the cell at x = 40 it is drawn at x = 60, and the clip hides the rest.
        canvas.DrawImage(fImage, Point{b.frame.x - cell.x, b.frame.y - cell.y});
    }
    // Restores full opacity, so that a disabled group does not dim what is drawn after it.
    canvas.SetAlpha(1);
}

void RadioButtons::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool)
{
    if (!fEnabled)
    {
        return;
    }
    fPressed = true;
    // Every button under the point is chosen in turn; the last one stays chosen.
    for (size_t i = 0; i < fPlacements.size(); ++i)
    {
        if (Hits(fPlacements[i].hitRect, p))
        {
            fSelected = i;
            StateChanged(i, modifiers);
        }
    }
    Inval();
}

// Changes only the pressed look. The choice was already reported at the press, so dragging off the
// button does not take it back.
void RadioButtons::DoTrack(Zorbine::Point const& p, unsigned long)
{
    if (!fEnabled)
    {
        return;
    }
    if (fSelected < fPlacements.size())
    {
        fPressed = Hits(fPlacements[fSelected].hitRect, p);
    }
    Inval();
}

void RadioButtons::DoMouseUp(unsigned long)
{
    if (!fEnabled)
    {
        return;
    }
    fPressed = false;
    Inval();
}

// ---- RadioButtonsController

void RadioButtonsController::Connect(Value* value)
{
    Bind({value});
    SetState(value != nullptr ? IndexFromUIValue(value->GetUIControlValue()) : 0);
}

void RadioButtonsController::Disconnect()
{
    Unbind();
}

void RadioButtonsController::SetValue(Value* value, float uiValue)
{
    if (value == nullptr || value != BoundValue(0))
    {
        return;
    }
    SetState(IndexFromUIValue(uiValue));
    Inval();
}

void RadioButtonsController::StateChanged(unsigned long index, unsigned long modifiers)
{
    if (Value* value = BoundValue(0))
    {
        // The third button is stored as 2.0, which IndexFromUIValue turns back into index 2. The
        // Value is set before the broadcast so that the new choice is what goes out.
        value->SetUIControlValue(static_cast<float>(index), UIModifierFlags(modifiers), nullptr);
        value->BroadcastToHardware();
    }
}

// ---- ButtonRadioSet

ButtonRadioSet::ButtonRadioSet(ButtonView* first, ButtonView* second) : fFirst(first), fSecond(second)
{
    for (ButtonView* b : {first, second})
    {
        if (b != nullptr)
        {
            b->SetClient(this);
        }
    }
}

void ButtonRadioSet::Connect(Value* value)
{
    Bind({value});
    // Any index other than 0 counts as the second button: 0.5 is cut to 0 and shows the first, 1.7
    // shows the second.
    ShowChoice(value != nullptr && RadioButtons::IndexFromUIValue(value->GetUIControlValue()) != 0);
}

void ButtonRadioSet::Disconnect()
{
    Unbind();
}

void ButtonRadioSet::ShowChoice(bool second)
{
    ButtonView* chosen = second ? fSecond : fFirst;
    ButtonView* other = second ? fFirst : fSecond;
    // A button pressed while off will be on after the release, so it counts as on here, and one
    // pressed while on counts as off. Buttons already in the right state are not touched.
    if (other != nullptr &&
        (other->GetState() == kBtnStateOn || other->GetState() == kBtnStatePressedWhileOff))
    {
        other->SetState(kBtnStateOff);
    }
    if (chosen != nullptr &&
        (chosen->GetState() == kBtnStateOff || chosen->GetState() == kBtnStatePressedWhileOn))
    {
        chosen->SetState(kBtnStateOn);
    }
}

void ButtonRadioSet::SetValue(Value* value, float uiValue)
{
    if (!fEnabled || value == nullptr || value != BoundValue(0))
    {
        return;
    }
    // Only exact 0 and 1 move the buttons; a value between them, such as 0.5, leaves the shown
    // choice as it is.
    if (uiValue == 1.0f)
    {
        ShowChoice(true);
    }
    else if (uiValue == 0.0f)
    {
        ShowChoice(false);
    }
}

void ButtonRadioSet::ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers)
{
    if (!fEnabled || button == nullptr)
    {
        return;
    }
    switch (state)
    {
    // A press on an off button already makes the choice, without waiting for the release, and
    // switches the other button off at once.
    case kBtnStateOn:
    case kBtnStatePressedWhileOff:
    {
        if (button != fFirst && button != fSecond)
        {
            return;
        }
        const bool second = button == fSecond;
        if (ButtonView* other = second ? fFirst : fSecond)
        {
            other->SetState(kBtnStateOff);
        }
        // Only a change of the choice is sent: the press sends it, the release that confirms it
        // sends nothing, so a click is one undo step.
        Value* value = BoundValue(0);
        const float choice = second ? 1.0f : 0.0f;
        if (value != nullptr && value->GetUIControlValue() != choice)
        {
            value->SetUIControlValue(choice, UIModifierFlags(modifiers), nullptr);
            value->BroadcastToHardware();
        }
        break;
    }
    case kBtnStateOff:
        button->SetState(kBtnStateOn); // the chosen button cannot be clicked off
        break;
    case kBtnStatePressedWhileOn:
        button->SetState(kBtnStatePressedWhileOff); // so that the release leaves it on
        break;
    default:
        break;
    }
}
