/*
 * Turns clicks, drags and releases into on and off states. A press enters one of two pressed
 * states, dragging out leaves it, and the release settles the value. These user-driven steps go
 * through SetMyState, which tells the client, while SetBooleanState and SetState change the
 * picture silently.
 */
#include "controls/ButtonView.h"

#include "controls/UIModifierFlags.h"

bool ButtonView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void ButtonView::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void ButtonView::Draw(ControlCanvas&) {}

// All four edges count as inside, so a 10 x 10 view at 0,0 accepts 10,10. An empty view accepts no
// point.
bool ButtonView::Inside(Zorbine::Point const& p) const
{
    const Zorbine::Rect r = GetLocalRect();
    if (!(r.width > 0) || !(r.height > 0))
    {
        return false;
    }
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

void ButtonView::DoClick(Zorbine::Point const&, unsigned long modifiers, bool)
{
    if (!fEnabled)
    {
        return;
    }
    if (fMomentary || fState == kBtnStateOff)
    {
        SetMyState(kBtnStatePressedWhileOff, modifiers);
    }
    else if (fState == kBtnStateOn)
    {
        // When click-to-off is not allowed, an on button is pressed as if it were off, so its
        // release gives on again.
        SetMyState(fAllowClickToOff ? kBtnStatePressedWhileOn : kBtnStatePressedWhileOff, modifiers);
    }
}

void ButtonView::DoTrack(Zorbine::Point const& p, unsigned long modifiers)
{
    if (!fEnabled)
    {
        return;
    }
    // A button already pressed matches neither branch here, so dragging about inside it sends no
    // repeated notices.
    if (Inside(p))
    {
        if (fState == kBtnStateOff)
        {
            SetMyState(kBtnStatePressedWhileOff, modifiers);
        }
        else if (fState == kBtnStateOn)
        {
            SetMyState(fAllowClickToOff ? kBtnStatePressedWhileOn : kBtnStatePressedWhileOff, modifiers);
        }
        return;
    }
    if (fState == kBtnStatePressedWhileOn)
    {
        SetMyState(kBtnStateOn, modifiers);
    }
    else if (fState == kBtnStatePressedWhileOff)
    {
        SetMyState(fAllowClickToOff ? kBtnStateOff : kBtnStateOn, modifiers);
    }
}

void ButtonView::DoMouseUp(unsigned long modifiers)
{
    if (!fEnabled)
    {
        return;
    }
    // With the option key held, a momentary button falls through to the last branch and latches
    // on; a later click and plain release turn it off.
    if (fMomentary && (modifiers & kModifierOption) == 0)
    {
        SetMyState(kBtnStateOff, modifiers);
    }
    else if (fState == kBtnStatePressedWhileOn)
    {
        SetMyState(kBtnStateOff, modifiers);
    }
    else if (fState == kBtnStatePressedWhileOff)
    {
        SetMyState(kBtnStateOn, modifiers);
    }
}

void ButtonView::StateChanged(eBtnState state, unsigned long modifiers)
{
    if (fClient != nullptr)
    {
        fClient->ButtonStateChanged(this, state, modifiers);
    }
}

// Stores a disabled form while fEnabled is false. After enabling, set the state again, because
// DoClick on a non-momentary button reacts to plain off and on alone.
void ButtonView::SetBooleanState(bool on)
{
    if (fEnabled)
    {
        fState = on ? kBtnStateOn : kBtnStateOff;
    }
    else
    {
        fState = on ? kBtnStateDisabledOn : kBtnStateDisabledOff;
    }
    Inval();
}

void ButtonView::SetState(eBtnState state)
{
    fState = state;
    Inval();
}

eBtnState ButtonView::GetStateWithEnabledStateApplied() const
{
    if (fEnabled)
    {
        return fState;
    }
    // A pressed state maps to the value its release would give, as in GetBooleanState. States
    // stored in a disabled form pass through unchanged.
    switch (fState)
    {
    case kBtnStateOn:
    case kBtnStatePressedWhileOff:
        return fDisabledShowsOff ? kBtnStateDisabledOff : kBtnStateDisabledOn;
    case kBtnStateOff:
    case kBtnStatePressedWhileOn:
        return kBtnStateDisabledOff;
    default:
        return fState;
    }
}

void ButtonView::SetMyState(eBtnState state, unsigned long modifiers)
{
    // Stored before the notice, so a client that calls GetState from its callback reads the new
    // state.
    fState = state;
    StateChanged(state, modifiers);
    Inval();
}

bool ButtonView::GetBooleanState(eBtnState state)
{
    return state == kBtnStateOn || state == kBtnStatePressedWhileOff || state == kBtnStateDisabledOn;
}

bool ButtonView::GetIsDown(eBtnState state)
{
    return state == kBtnStatePressedWhileOn || state == kBtnStatePressedWhileOff;
}
