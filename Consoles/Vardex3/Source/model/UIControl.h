#pragma once
// The listener side of a parameter: anything that shows a Value or reacts to it (a control, a
// menu, a window, another value) implements UIControl and binds itself to the value. Neither owns
// the other.
#include "UString/UString.h"

class Value;

class UIControl
{
public:
    virtual ~UIControl() = default;

    // A numeric change, in control units.
    virtual void SetValue(Value* value, float controlValue) = 0;
    // The same with the modifier flags of the change (1 shift, 2 command, 4 option; 0 when the
    // change came from no gesture). Dropped by default.
    virtual void SetValue(Value* value, float controlValue, unsigned long /*flags*/)
    {
        SetValue(value, controlValue);
    }
    // A text change; ignored by default.
    virtual void SetValue(Value* /*value*/, UString const& /*text*/) {}
    // The value is being destroyed while this control is bound to it (only for a control bound
    // with Value::SetUIControl(control, true)): it calls the control no more, and the control must
    // not call it. Nothing by default.
    virtual void ValueDestroyed(Value* /*value*/) {}
    virtual bool UIControlIsVisible() { return true; }
};
