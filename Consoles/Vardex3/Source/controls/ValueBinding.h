#pragma once
// What a console control needs to listen to Values and to change them: the control derives from
// ValueBinding (a UIControl) and keeps its Values in slots it names. Binding anew releases what
// was bound first; a change the control makes reaches its Value, goes on to the hardware and is
// not told back to the control (unless the control asks to hear its own changes); a change from
// elsewhere reaches the control through its SetValue; a Value destroyed while bound leaves its
// slots empty, and the control's destruction releases its Values.
#include "model/UIControl.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

class Value;

class ValueBinding : public UIControl
{
public:
    // Whether the Values tell the control of the changes it made itself.
    enum class Echo : uint8_t
    {
        Suppressed, // the control is the change's source, which the Value does not call back
        Heard,      // the change has no source: the control hears it as every other control does
    };

    explicit ValueBinding(Echo echo = Echo::Suppressed) : fEcho(echo) {}
    ~ValueBinding() override;
    ValueBinding(ValueBinding const&) = delete;
    ValueBinding& operator=(ValueBinding const&) = delete;

    // Releases the Values bound before, then binds each Value of the list to its slot (0, 1, ... by
    // position; a null leaves the slot empty) and listens to it.
    void Bind(std::initializer_list<Value*> values);
    // Releases every bound Value; nothing when none is.
    void Unbind();
    // The Value of a slot; null when the slot is empty, was never bound, or its Value was destroyed.
    Value* BoundValue(size_t slot = 0) const { return slot < fSlots.size() ? fSlots[slot] : nullptr; }
    // A change the control made: the Value takes the UI value with the modifier keys' flags (a
    // user edit), tells its other listeners, and sends itself to the hardware. The Value need not
    // be bound. Nothing for a null Value.
    void SendChange(Value* value, float uiValue, unsigned long modifiers);

    void ValueDestroyed(Value* value) final;

private:
    std::vector<Value*> fSlots;
    const Echo fEcho;
};
