// A node on the bus with its configuration ROM; the provider of its units.
#pragma once

#include "firewire/IOFireWireNub.h"

class IOFireWireDevice : public IOFireWireNub
{
    OSDeclareDefaultStructors(IOFireWireDevice)
};
