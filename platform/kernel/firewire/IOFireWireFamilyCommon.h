// Types, constants and callback signatures shared by the FireWire family classes.
#pragma once

#include <cstdint>

#include "libkern/OSTypes.h"
#include "libkern/IOReturn.h"
#include "libkern/IOTypes.h"

class IOFireWireNub;
class IOFWCommand;
class IOMemoryDescriptor;

// Bus speeds (the codes of the self-id and of the isochronous header).
enum IOFWSpeed
{
    kFWSpeed100MBit = 0,
    kFWSpeed200MBit = 1,
    kFWSpeed400MBit = 2,
    kFWSpeed800MBit = 3,
    kFWSpeedMaximum = 0x7FFFFFFF,
    kFWSpeedInvalid = 0x80000000
};

// A 48-bit address on one node: the 16-bit node id (bus 0x3FF, physical id in the low 6 bits),
// the high 16 and the low 32 bits of the offset.
struct FWAddress
{
    UInt16 nodeID = 0;
    UInt16 addressHi = 0;
    UInt32 addressLo = 0;

    FWAddress() = default;
    FWAddress(UInt16 hi, UInt32 lo, UInt16 node = 0) : nodeID(node), addressHi(hi), addressLo(lo) {}
    UInt64 Offset() const { return (UInt64(addressHi) << 32) | addressLo; }
};

typedef UInt64 CSRNodeUniqueID;
typedef void* IOFWRequestRefCon;

// Node ids: the local bus number in the top ten bits.
constexpr UInt16 kFWLocalBusAddress = 0xFFC0;
constexpr UInt16 kFWMaxNodesPerBus = 63;
constexpr UInt16 kFWBadNodeID = 0xFFFF;
#define FWNodeBaseAddress(phys) ((UInt16)(kFWLocalBusAddress | ((phys)&0x3F)))

// Response codes of an asynchronous transaction (what an address-space handler answers).
enum
{
    kFWResponseComplete = 0,
    kFWResponseConflictError = 4,
    kFWResponseDataError = 5,
    kFWResponseTypeError = 6,
    kFWResponseAddressError = 7,
    kFWResponseBusResetError = 16,
    kFWResponsePending = 17
};

// Result codes of the family. A transaction that got an error response completes with
// kIOFireWireResponseBase + the response code.
#define iokit_fw_err(code) ((IOReturn)(0xe0008000u | (code)))
#define kIOConfigNoEntry iokit_fw_err(1)
#define kIOFireWirePending iokit_fw_err(2)
#define kIOFireWireLastDCLToken iokit_fw_err(3)
#define kIOFireWireResponseBase iokit_fw_err(0x10)
#define kIOFireWireBusReset (kIOFireWireResponseBase + kFWResponseBusResetError)

// Completion of an asynchronous command (runs on the controller's work loop).
typedef void (*FWDeviceCallback)(void* refcon, IOReturn status, IOFireWireNub* device, IOFWCommand* fwcmd);

// Handlers of an address space. nodeID is the full node id of the node that sent the request;
// the answer is a response code (kFWResponseComplete and so on).
typedef UInt32 (*FWWriteCallback)(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                                  const void* buf, IOFWRequestRefCon requestRefcon);
typedef UInt32 (*FWReadCallback)(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                                 IOMemoryDescriptor** buf, IOByteCount* offset,
                                 IOFWRequestRefCon requestRefcon);

// Keys of configuration-ROM directory entries.
enum
{
    kConfigTextualDescriptorKey = 0x01,
    kConfigModuleVendorIdKey = 0x03,
    kConfigNodeCapabilitiesKey = 0x0C,
    kConfigUnitSpecIdKey = 0x12,
    kConfigUnitSwVersionKey = 0x13,
    kConfigModelIdKey = 0x17,
    kConfigUnitDirectoryKey = 0x11
};

// The cycle-time register of the link (24.576 MHz): seconds in bits 25-31, cycle count (0-7999)
// in bits 12-24, cycle offset (0-3071) in bits 0-11.
constexpr UInt32 kFWCycleTimeTicksPerSecond = 24576000;
constexpr UInt32 kFWCycleOffsetTicks = 3072;
constexpr UInt32 kFWCyclesPerSecond = 8000;

// Message to the clients of a nub (besides kIOMessageServiceIsSuspended at the start of a bus
// reset and kIOMessageServiceIsResumed at its end): the node is gone.
#define kIOFWMessageServiceIsRequestingClose iokit_family_msg(0x8000, 0x300)

// Byte order of bus data (big-endian on the wire).
#ifndef OSSwapHostToBigInt32
#define OSSwapHostToBigInt32(x) ((UInt32)__builtin_bswap32((UInt32)(x)))
#define OSSwapBigToHostInt32(x) ((UInt32)__builtin_bswap32((UInt32)(x)))
#define OSSwapHostToBigInt16(x) ((UInt16)__builtin_bswap16((UInt16)(x)))
#define OSSwapBigToHostInt16(x) ((UInt16)__builtin_bswap16((UInt16)(x)))
#endif
