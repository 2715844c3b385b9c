// The host interface of the PCI video card: one 544-byte block of host memory that card and driver
// both reach by DMA, the register-window words that tell the card where it is, the event flags of
// the status records the card writes into it, and the quadlet addresses the driver itself uses.
//
// Block layout (little-endian host order): the command packet (HOST_CMD_PACKET, 32 bytes) at 0,
// then a ring of 16 status records of 32 bytes each at 32. A command is a quadlet address with four
// data quadlets; the card picks it up when byte 31 (the command sequence) changes. Each status
// record the card writes carries a new sequence byte (its last byte).
#pragma once

#include <cstddef>
#include <cstdint>

namespace PCIVideoHost
{
constexpr uint32_t kHostBlockBytes = 544;
constexpr uint32_t kCommandPacketBytes = 32;
constexpr uint32_t kStatusRingOffset = 32;
constexpr uint32_t kStatusRecordBytes = 32;
constexpr uint32_t kStatusRecords = 16;

// Command options (byte 30).
constexpr uint8_t kOptionWrite = 0;
constexpr uint8_t kOptionRead = 1;
// Both sequence bytes (29 and 31) carry a 7-bit counter with bit 7 set, so a written sequence byte
// is never 0, the value of a freshly zeroed block.
constexpr uint8_t kSequenceCounterMask = 0x7F;
constexpr uint8_t kSequenceSetBit = 0x80;

// The 7-bit counter after `counter`, stored as it goes into the block.
constexpr uint8_t NextSequence(uint8_t counter)
{
    return uint8_t(((counter + 1) & kSequenceCounterMask) | kSequenceSetBit);
}
} // namespace PCIVideoHost

struct HOST_CMD_PACKET
{
    uint32_t address;       // quadlet address
    uint32_t data[4];       // data quadlets 0-3
    uint8_t packetData[8];  // timed packet payload
    uint8_t packetType;     // timed packet type 0-2
    uint8_t packetSequence; // timed packet sequence: 7-bit counter, bit 7 set
    uint8_t options;        // 1 read, 0 write
    uint8_t sequence;       // command sequence: 7-bit counter, bit 7 set
};
static_assert(sizeof(HOST_CMD_PACKET) == 32);
static_assert(offsetof(HOST_CMD_PACKET, data) == 4);
static_assert(offsetof(HOST_CMD_PACKET, packetData) == 20);
static_assert(offsetof(HOST_CMD_PACKET, packetType) == 28);
static_assert(offsetof(HOST_CMD_PACKET, packetSequence) == 29);
static_assert(offsetof(HOST_CMD_PACKET, options) == 30);
static_assert(offsetof(HOST_CMD_PACKET, sequence) == 31);

struct STATUS_RECORD
{
    uint32_t flags;        // event flags
    uint32_t data[4];      // values read, or (hardware time, time of the last vertical sync)
    uint8_t packetData[8]; // received timed-packet payload
    uint8_t reserved[2];
    uint8_t packetType; // received timed-packet type
    uint8_t sequence;   // changes with every record the card writes
};
static_assert(sizeof(STATUS_RECORD) == 32);
static_assert(offsetof(STATUS_RECORD, packetData) == 20);
static_assert(offsetof(STATUS_RECORD, packetType) == 30);
static_assert(offsetof(STATUS_RECORD, sequence) == 31);

struct HOST_BLOCK
{
    HOST_CMD_PACKET command;
    STATUS_RECORD status[PCIVideoHost::kStatusRecords];
};
static_assert(sizeof(HOST_BLOCK) == PCIVideoHost::kHostBlockBytes);
static_assert(offsetof(HOST_BLOCK, status) == PCIVideoHost::kStatusRingOffset);

namespace PCIVideoHost
{
// Register windows: base address registers 0x10 (window 0) and 0x18 (window 2).
constexpr uint32_t kWindow0Enable = 0x400;     // written 1 at start
constexpr uint32_t kWindow0HostBlock = 0x404;  // physical address of the host block
constexpr uint32_t kWindow0StatusRing = 0x408; // that address + 32
constexpr uint32_t kWindow2Acknowledge = 0x0;  // 0 acknowledges a line-based interrupt

// Event flags of a status record.
enum : uint32_t
{
    kEventCommandDone = 0x1,
    kEventPeriodic = 0x2,
    kEventVideoDMAStarted = 0x8,
    kEventInputFormatChanged = 0x10,
    kEventPacketSent = 0x20,
    kEventPacketReceived = 0x40,
    kEventInputStatusChanged = 0x100,
    kEventInputStatus2Changed = 0x200,
    kEventVideoRestart = 0x400,
    kStateGenlocked = 0x10000,
    kStateMuted = 0x4000000,
    kStateAudioEnabled = 0x8000000,
    kStateUnmutePending = 0x10000000,
};
// The events the driver enables beside command completion (0x1).
constexpr uint32_t kEnabledEvents = 0x1C01077A;
// The fixed low half of the interrupt configuration quadlet; the high half is the interval.
constexpr uint32_t kInterruptConfigLow = 0xF3;

// Quadlet addresses the driver uses.
enum : uint32_t
{
    kQuadModelID = 0,
    kQuadSerialMode = 12,
    kQuadMode = 48,
    kQuadUniqueID = 68,
    kQuadActiveLines = 80,
    kQuadActiveLinesEnable = 84,
    kQuadPacking = 92,
    kQuadInputStatus = 96,
    kQuadStopVideo = 104,
    kQuadInputStatusB = 164,
    kQuadSettings = 772,
    kQuadCaptureTable = 0x1000001,
    kQuadPlaybackTable = 0x1000002,
    kQuadCaptureFirstBlock = 0x1000003,
    kQuadPlaybackFirstBlock = 0x1000004,
    kQuadStartCapture = 0x1000005,
    kQuadStartPlayback = 0x1000006,
    kQuadStopCapture = 0x1000007,
    kQuadStopPlayback = 0x1000008,
    kQuadStopCard = 0x1000009,
    kQuadInterruptConfig = 0x100000B,
    kQuadAudioInputTable = 0x1000101,
    kQuadAudioOutputTable = 0x1000102,
    kQuadAudioInputFirstBlock = 0x1000103,
    kQuadAudioOutputFirstBlock = 0x1000104,
    kQuadStartAudio1 = 0x1000105,
    kQuadStartAudio2 = 0x1000106,
    kQuadStopAudio1 = 0x1000107,
    kQuadStopAudio2 = 0x1000108,
    kQuadSampleRate = 0x2000001,
    kQuadFactoryReset = 0x2000002,
    kQuadAudioTrims = 0x2000003,
    kQuadAudioBanks = 0x2000004,
    kQuadHardwareStart = 0x2000008,
    kQuadInputStatusC = 0x200000E,
    kQuadInputStatusD = 0x200000F,
};
constexpr uint32_t kFactoryResetBit = 0x4000;
constexpr uint32_t kFirstBlockHighAddress = 0x2000;

// Sample-rate index as written to kQuadSampleRate (index << 8); -1 for a rate the card lacks.
constexpr int SampleRateIndex(uint32_t rate)
{
    switch (rate)
    {
    case 44100:
        return 0;
    case 48000:
        return 1;
    case 88200:
        return 2;
    case 96000:
        return 3;
    default:
        return -1;
    }
}
constexpr uint32_t SampleRateOfIndex(uint32_t index)
{
    constexpr uint32_t kRates[4] = {44100, 48000, 88200, 96000};
    return index < 4 ? kRates[index] : 0;
}
} // namespace PCIVideoHost
