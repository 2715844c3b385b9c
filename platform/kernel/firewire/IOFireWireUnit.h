// One unit directory of a node's configuration ROM; drivers of a unit attach to it. Its node
// identity is its device's.
#pragma once

#include "firewire/IOFireWireNub.h"

class IOFireWireDevice;

class IOFireWireUnit : public IOFireWireNub
{
    OSDeclareDefaultStructors(IOFireWireUnit)

public:
    IOFireWireDevice* getDevice() const { return fDevice; }
    // Bus side.
    void SetDevice(IOFireWireDevice* device) { fDevice = device; }

private:
    IOFireWireDevice* fDevice = nullptr; // not retained (its provider)
};
