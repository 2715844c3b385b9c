/*
 * Passes device, ID and key to Value and adds nothing.
 */
#include "model/ValuePreemptive.h"

ValuePreemptive::ValuePreemptive(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : Value(device, globalID, key)
{
}
