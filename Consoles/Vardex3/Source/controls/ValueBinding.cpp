/*
 * Keeps a control registered with the Values in its slots, changing the slot list and the
 * registrations together, and passes the control's own edits on to a Value and the hardware.
 */
#include "controls/ValueBinding.h"

#include "controls/UIModifierFlags.h"
#include "model/Value.h"

ValueBinding::~ValueBinding()
{
    Unbind();
}

void ValueBinding::Bind(std::initializer_list<Value*> values)
{
    Unbind();
    fSlots.assign(values.begin(), values.end());
    for (Value* v : fSlots)
    {
        if (v != nullptr)
        {
            v->SetUIControl(this, true);
        }
    }
}

void ValueBinding::Unbind()
{
    // A Value in two slots is released once; releasing it again does nothing.
    std::vector<Value*> slots;
    // Emptied before the first disconnect, so BoundValue already gives null if a disconnect calls
    // back into the control.
    slots.swap(fSlots);
    for (Value* v : slots)
    {
        if (v != nullptr)
        {
            v->DisconnectUIControl(this);
        }
    }
}

void ValueBinding::SendChange(Value* value, float uiValue, unsigned long modifiers)
{
    if (value == nullptr)
    {
        return;
    }
    value->SetUIControlValue(uiValue, UIModifierFlags(modifiers), fEcho == Echo::Heard ? nullptr : this);
    value->BroadcastToHardware();
}

void ValueBinding::ValueDestroyed(Value* value)
{
    for (Value*& v : fSlots)
    {
        // Blanked in place, not erased, so the other slots keep their numbers.
        if (v == value)
        {
            v = nullptr;
        }
    }
}
