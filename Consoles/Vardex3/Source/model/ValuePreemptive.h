#pragma once
// A number value of the effects generation, also used by some earlier models; it is built and
// routed exactly as a Value and is the base of the scaled values that follow it.
#include "model/Value.h"

class ValuePreemptive : public Value
{
public:
    ValuePreemptive(Device* device, unsigned long globalID, PlugInPropertyKey key);
};
