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
    kIOFWLibStartIsochStream,          // channel, talking -> stream id
    kIOFWLibStopIsochStream,           // stream id (the stop message follows the stream's last one)
    kIOFWLibSendIsochPackets,          // stream id; structure: the packets (kIOFireWireLibIsochPacket...)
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

// Isochronous streams. Their messages go to the notification port of type
// kIOFireWireLibIsochPortType, with the same words: space = the stream id, length = the bytes that
// follow.
constexpr uint32_t kIOFireWireLibAsyncPortType = 0;
constexpr uint32_t kIOFireWireLibIsochPortType = 1;
// A listening stream's packets, as they came off the bus: sourceNodeID = their count, then each
// packet as an isochronous header quadlet (data length << 16 | tag << 14 | channel << 8 | 0xA << 4
// | sync), the cycle-time register of its cycle, and its bytes padded to a quadlet.
constexpr uint32_t kIOFireWireLibIsochPacketsMessage = 4;
// A talking stream's cycles to fill: sourceNodeID = their count, then each cycle's register.
// The program answers with kIOFWLibSendIsochPackets, its packets laid out as a listening
// stream's are (the kernel puts the stream's channel in; tag and sync are the program's), an empty
// cycle as a header of data length 0 with no bytes.
constexpr uint32_t kIOFireWireLibIsochCyclesMessage = 5;
// The stream has stopped; nothing of it follows.
constexpr uint32_t kIOFireWireLibIsochStoppedMessage = 6;
// Cycles of a talking stream asked for in one message (one millisecond of the bus).
constexpr uint32_t kIOFireWireLibIsochCyclesPerMessage = 8;
// The largest packet carried (bytes).
constexpr uint32_t kIOFireWireLibMaxIsochPacketBytes = 16384;
// The most bytes of one message after its header (the transport's limit less the words).
constexpr uint32_t kIOFireWireLibMaxMessageBytes = 60000;

constexpr uint32_t IOFireWireLibIsochHeader(uint32_t length, uint32_t tag, uint32_t channel, uint32_t sync)
{
    return (length & 0xFFFF) << 16 | (tag & 3) << 14 | (channel & 0x3F) << 8 | 0xA << 4 | (sync & 0xF);
}
