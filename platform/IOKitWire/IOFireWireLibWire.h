// What the user-space FireWire library and the kernel's FireWire user client exchange: the
// connection type, the method selectors with their scalars, and the message of a write to a host
// address space. Plain data, shared by both ends.
#pragma once

#include <cstdint>

// The connection type a program opens on a FireWire unit for the library.
constexpr uint32_t kIOFireWireLibConnectType = 0x66776C62; // 'fwlb'

// Methods. Scalars in -> scalars out.
enum IOFireWireLibSelector : uint32_t
{
    kIOFWLibGetBusGeneration = 0,      // -> generation
    kIOFWLibGetLocalNodeID,            // generation -> node id
    kIOFWLibGetIRMNodeID,              // generation -> node id of the resource manager
    kIOFWLibGetSpeedToNode,            // generation -> speed code
    kIOFWLibGetCycleTime,              // -> cycle-time register
    kIOFWLibReadQuadlet,               // node, address hi, address lo, generation -> value
    kIOFWLibCompareSwap,               // node, address hi, address lo, expected, new, generation -> old
    kIOFWLibCreatePseudoAddressSpace,  // size -> space id, address hi, address lo
    kIOFWLibReleasePseudoAddressSpace, // space id
    kIOFWLibSelectorCount
};

// A write from another node to a host address space, sent to the connection's notification port
// after the 24-byte message header: these words, then the bytes. Bus resets use the same words.
struct IOFireWireLibWriteMessageBody
{
    uint32_t type; // kIOFireWireLibWriteMessage
    uint32_t space;
    uint32_t sourceNodeID;
    uint32_t addressHi;
    uint32_t addressLo;
    uint32_t length;
};
constexpr uint32_t kIOFireWireLibWriteMessage = 1;
// A bus reset began, and ended (the other words 0, no bytes).
constexpr uint32_t kIOFireWireLibBusResetMessage = 2;
constexpr uint32_t kIOFireWireLibBusResetDoneMessage = 3;
// The most bytes one write carries to the program; longer writes are answered with an error.
constexpr uint32_t kIOFireWireLibMaxWriteBytes = 2048;
