#pragma once
// The record of one discovered audio interface, copied by value.
#include "UString/UString.h"

#include <cstdint>

class FireWireDevice;
namespace Quenlink
{
class QuenlinkCard;
}

// The interface model, as discovery assigns it from the device name (2 to 22; 0 for none).
typedef uint32_t DevType;

struct DeviceInfo
{
    UString fDeviceName = UString("Unknown Device", UString::kOneByteEncoding);
    UString fDeviceUID; // the sound-system unique id; key of the per-device settings
    DevType fDevType = 0;
    FireWireDevice* fFireWireDevice = nullptr; // the own driver's in-process interface; not owned
    uint32_t fDeviceID = 0;                    // the sound-system device id
    uintptr_t fReserved = 0; // spare; the Napril link keeps its connection object here, so pointer-sized
    Quenlink::QuenlinkCard* fQuenlinkCard = nullptr; // the PCI card system's interface; not owned
};
