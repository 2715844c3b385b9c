#pragma once
// What the effects console window offers the parameter values: it is told when the user switches
// on a channel's EQ or dynamics, so that it can bring that channel and effect into view. The
// window implements it and connects itself to the effect-enable values while it is open.
class Value;

class ConsoleClient
{
public:
    virtual ~ConsoleClient() = default;
    // `value` is the EQ or dynamics enable value that was switched on.
    virtual void EffectEnabled(Value* value) = 0;
    // Switches the strip area to a tab (1: the mixes), as the mix selector does after a choice.
    virtual void SetChannelTab(unsigned long /*tab*/) {}
};
