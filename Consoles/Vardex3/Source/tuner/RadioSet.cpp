/*
 * Makes itself the client of each added button and turns their separate on/off reports into one
 * choice for its own client. The buttons are not owned, yet the destructor calls each of them, so
 * they must outlive the set.
 */
#include "tuner/RadioSet.h"

#include <algorithm>

RadioSet::~RadioSet()
{
    for (ButtonView* button : fButtons)
        button->SetClient(nullptr);
    fButtons.clear();
}

bool RadioSet::AddButton(ButtonView* button)
{
    if (button == nullptr)
        return false;
    if (std::find(fButtons.begin(), fButtons.end(), button) != fButtons.end())
        return true;
    fButtons.push_back(button);
    button->SetClient(this);
    return false;
}

void RadioSet::SetState(ButtonView* chosen)
{
    if (!fAllowOffState && chosen == nullptr)
        return;
    // A chosen button that is not a member matches none, so every member is turned off.
    for (ButtonView* button : fButtons)
        button->SetBooleanState(button == chosen);
}

void RadioSet::ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers)
{
    const bool on = ButtonView::GetBooleanState(state);
    if (button == nullptr)
        return;
    if (on)
    {
        for (ButtonView* other : fButtons)
            if (other != nullptr && other != button)
                other->SetBooleanState(false);
        if (fClient != nullptr)
            fClient->RadioSetChanged(this, button, state, modifiers);
        return;
    }
    // Reports a null choice; when off states are not allowed, the client hears nothing.
    if (fAllowOffState && fClient != nullptr)
        fClient->RadioSetChanged(this, nullptr, state, modifiers);
}
