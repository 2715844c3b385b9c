// The user-space FireWire library: a program's own access to a FireWire unit and the bus it is on
// (bus identity, quadlet reads and lock transactions, host address spaces the bus writes into,
// isochronous channels with their local and remote ports, and pools of transfer commands), with
// every callback dispatched on the run loop the program names. Only what the video library uses.
//
// Every interface is reference counted: the creator holds one reference and gives it back with
// Release. Operations answer an IOReturn (kIOReturnSuccess = 0) unless said otherwise.
//
// A unit's device interface is served by the kernel's FireWire user client of the unit (a
// connection of type kIOFireWireLibConnectType, over the transport in use): the bus's identity and
// cycle time, the resource manager's channel registers (reads and lock transactions) and host
// address spaces, whose writes arrive on the run loop of the callback dispatcher as do the bus-reset
// handlers' calls (while notification is on). A space's queue (its queue buffer's bytes) holds the
// writes whose commands the program has not completed (ClientCommandIsComplete); a write that does
// not fit is skipped, and the skipped-packet handler hears how many were when a command completes.
// Reads of a host address space are not served. Isochronous channels allocate their bandwidth (a packet
// of the channel's packet size each cycle at the slowest speed of its ports) and then their channel
// at the resource manager (the lowest-numbered free one that every remote port supports) and run their local
// ports' NuDCL programs in this process: a listening port's program takes the packets of its channel as the
// kernel relays them, a talking port's program fills the cycles the kernel asks for; the programs' callbacks,
// and a local port's finalize callback once it has stopped, run on the run loop of the isochronous
// dispatcher. A device maker (IOFireWireLibSetDeviceMaker) replaces the served interface, for tests that
// script the bus.
//
// A NuDCL program runs its DCLs in allocation order unless a DCL branches elsewhere; it ends after
// the last. A receive DCL takes one packet (the first headerBytes bytes are the isochronous header
// quadlet, then the cycle-time register, as far as the header asks; then the payload) into its
// ranges in order, dropping what does not fit; with wait control 1 it waits for a packet with sync
// bits 1, dropping others. A send DCL sends one packet per cycle, gathered from its ranges, with its
// sync bits; a skip-cycle DCL sends nothing for one cycle (and is passed over when receiving). A
// DCL's time-stamp word gets the cycle-time register of its packet's cycle, then its callback runs.
// While the port runs, branches and ranges change only when committed: Notify with
// kFWNuDCLModifyJumpNotification for branches, kFWNuDCLUpdateNotification for ranges; a start
// commits all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"

#ifndef ORVO_FW_COMMON_TYPES
#define ORVO_FW_COMMON_TYPES
// A bus address: node id, 16 high bits and 32 low bits of the 48-bit offset.
struct FWAddress
{
    uint16_t nodeID = 0;
    uint16_t addressHi = 0;
    uint32_t addressLo = 0;
    FWAddress() = default;
    FWAddress(uint16_t hi, uint32_t lo, uint16_t node = 0) : nodeID(node), addressHi(hi), addressLo(lo) {}
};
#endif

// Speeds as the bus codes them: 0 = 100, 1 = 200, 2 = 400, 3 = 800 Mbit/s.
typedef uint32_t IOFWSpeedCode;

typedef uint32_t FWClientCommandID;

// Notifications a local port's running program is told of.
enum
{
    kFWNuDCLModifyJumpNotification = 4,
    kFWNuDCLUpdateNotification = 5
};
// Port start event (sync bits) and the local port's options that the video library passes.
enum
{
    kFWDCLSyncEvent = 2
};
// Flags of a NuDCL.
enum
{
    kNuDCLDynamic = 2,
    kNuDCLUpdateBeforeCallback = 4
};

// The isochronous resource manager's channel availability and bandwidth registers (at
// 0xFFFF'xxxx'xxxx of its node).
constexpr uint16_t kCSRRegisterSpaceBaseAddressHi = 0xFFFF;
constexpr uint32_t kCSRChannelsAvailable31_0 = 0xF0000224;
constexpr uint32_t kCSRChannelsAvailable63_32 = 0xF0000228;
constexpr uint32_t kCSRBandwidthAvailable = 0xF0000220;

class IOFireWireLibDeviceInterface;
class IOFireWireLibPseudoAddressSpaceInterface;
class IOFireWireLibIsochChannelInterface;
class IOFireWireLibIsochPortInterface;
class IOFireWireLibLocalIsochPortInterface;
class IOFireWireLibRemoteIsochPortInterface;
class IOFireWireLibNuDCLPoolInterface;

typedef IOFireWireLibDeviceInterface* IOFireWireLibDeviceRef;
typedef IOFireWireLibPseudoAddressSpaceInterface* IOFireWireLibPseudoAddressSpaceRef;
typedef IOFireWireLibIsochChannelInterface* IOFireWireLibIsochChannelRef;
typedef IOFireWireLibIsochPortInterface* IOFireWireLibIsochPortRef;
typedef IOFireWireLibLocalIsochPortInterface* IOFireWireLibLocalIsochPortRef;
typedef IOFireWireLibRemoteIsochPortInterface* IOFireWireLibRemoteIsochPortRef;
typedef IOFireWireLibNuDCLPoolInterface* IOFireWireLibNuDCLPoolRef;

// A transfer command of a pool (opaque to the program).
typedef struct NuDCL* NuDCLRef;
typedef NuDCLRef NuDCLSendPacketRef;
typedef NuDCLRef NuDCLSkipCycleRef;
typedef NuDCLRef NuDCLReceivePacketRef;
typedef void (*NuDCLCallback)(void* refcon, NuDCLRef dcl);
// A transfer program as a local port takes it.
typedef struct DCLCommandStruct* DCLCommandPtr;

struct IOVirtualRange
{
    void* address;
    size_t length;
};

// Callbacks of the device interface and its address spaces.
typedef void (*IOFireWireBusResetHandler)(IOFireWireLibDeviceRef device, FWClientCommandID commandID);
typedef void (*IOFireWireBusResetDoneHandler)(IOFireWireLibDeviceRef device, FWClientCommandID commandID);
typedef uint32_t (*IOFireWirePseudoAddressSpaceWriteHandler)(IOFireWireLibPseudoAddressSpaceRef space,
                                                             FWClientCommandID commandID, uint32_t length,
                                                             void* data, uint16_t sourceNodeID,
                                                             uint32_t destAddressHi, uint32_t destAddressLo,
                                                             void* refcon);
typedef void (*IOFireWirePseudoAddressSpaceSkippedPacketHandler)(IOFireWireLibPseudoAddressSpaceRef space,
                                                                 FWClientCommandID commandID,
                                                                 uint32_t skippedPacketCount);
typedef void (*IOFireWirePseudoAddressSpaceReadHandler)(IOFireWireLibPseudoAddressSpaceRef space,
                                                        FWClientCommandID commandID, uint32_t length,
                                                        uint32_t offset, uint16_t sourceNodeID,
                                                        uint32_t destAddressHi, uint32_t destAddressLo,
                                                        void* refcon);
// Callbacks of the isochronous ports.
typedef IOReturn (*IOFireWireLibIsochPortGetSupportedCallback)(IOFireWireLibIsochPortRef port,
                                                               IOFWSpeedCode* outMaxSpeed,
                                                               uint64_t* outChanSupported);
typedef IOReturn (*IOFireWireLibIsochPortAllocateCallback)(IOFireWireLibIsochPortRef port,
                                                           IOFWSpeedCode speed, uint32_t channel);
typedef IOReturn (*IOFireWireLibIsochPortFinalizeCallback)(void* refcon);

// Every interface: one reference per holder.
class IOFireWireLibInterface
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IOFireWireLibInterface() = default;
};

class IOFireWireLibDeviceInterface : public IOFireWireLibInterface
{
public:
    virtual IOReturn Open() = 0;
    virtual void Close() = 0;
    virtual void SetRefCon(void* refcon) = 0;
    virtual void* GetRefCon() = 0;
    // Asynchronous callbacks (bus resets, address spaces) run on the run loop added here, the
    // isochronous ones (ports, pools) on the one added with the isochronous dispatcher.
    virtual IOReturn AddCallbackDispatcherToRunLoop(CFRunLoopRef runLoop) = 0;
    virtual void RemoveCallbackDispatcherFromRunLoop() = 0;
    virtual IOReturn AddIsochCallbackDispatcherToRunLoop(CFRunLoopRef runLoop) = 0;
    virtual void RemoveIsochCallbackDispatcherFromRunLoop() = 0;
    virtual bool TurnOnNotification() = 0;
    // Once it returns no bus-reset handler runs or will run (but one that called it on its own
    // thread): the caller must not hold a lock those handlers take.
    virtual void TurnOffNotification() = 0;
    virtual void SetBusResetHandler(IOFireWireBusResetHandler handler) = 0;
    virtual void SetBusResetDoneHandler(IOFireWireBusResetDoneHandler handler) = 0;
    virtual void ClientCommandIsComplete(FWClientCommandID commandID, IOReturn status) = 0;

    virtual IOReturn GetBusGeneration(uint32_t* generation) = 0;
    virtual IOReturn GetLocalNodeIDWithGeneration(uint32_t generation, uint16_t* localNodeID) = 0;
    virtual IOReturn GetIRMNodeID(uint32_t generation, uint16_t* irmNodeID) = 0;
    virtual IOReturn GetSpeedToNode(uint32_t generation, IOFWSpeedCode* speed) = 0;
    virtual IOReturn GetCycleTime(uint32_t* cycleTime) = 0;

    // A quadlet of another node (addr's node id names it); with failOnReset, the transaction fails
    // with kIOFireWireBusReset unless the bus is still in generation.
    virtual IOReturn ReadQuadlet(io_object_t service, const FWAddress* addr, uint32_t* value,
                                 bool failOnReset, uint32_t generation) = 0;
    // A lock transaction of size bytes (4 or 8): the node stores *newVal when it held *cmpVal;
    // *oldVal gets what it held. kIOReturnCannotLock when it held something else.
    virtual IOReturn CompareSwap64(io_object_t service, const FWAddress* addr, uint32_t* cmpVal,
                                   uint32_t* newVal, uint32_t* oldVal, size_t size, bool failOnReset,
                                   uint32_t generation) = 0;

    virtual IOFireWireLibPseudoAddressSpaceRef CreatePseudoAddressSpace(uint32_t size, void* refcon,
                                                                        uint32_t queueBufferSize,
                                                                        void* backingStore,
                                                                        uint32_t flags) = 0;
    virtual IOFireWireLibIsochChannelRef CreateIsochChannel(bool doIRM, uint32_t packetSize,
                                                            IOFWSpeedCode preferredSpeed) = 0;
    virtual IOFireWireLibRemoteIsochPortRef CreateRemoteIsochPort(bool talking) = 0;
    virtual IOFireWireLibLocalIsochPortRef
    CreateLocalIsochPortWithOptions(bool talking, DCLCommandPtr program, uint32_t startEvent,
                                    uint32_t startState, uint32_t startMask, IOVirtualRange* dclRanges,
                                    uint32_t dclRangeCount, IOVirtualRange* bufferRanges,
                                    uint32_t bufferRangeCount, uint32_t options) = 0;
    virtual IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t capacity) = 0;
};

class IOFireWireLibPseudoAddressSpaceInterface : public IOFireWireLibInterface
{
public:
    virtual void SetWriteHandler(IOFireWirePseudoAddressSpaceWriteHandler handler) = 0;
    virtual void SetReadHandler(IOFireWirePseudoAddressSpaceReadHandler handler) = 0;
    virtual void SetSkippedPacketHandler(IOFireWirePseudoAddressSpaceSkippedPacketHandler handler) = 0;
    virtual bool TurnOnNotification() = 0;
    // Once it returns no handler of the space runs or will run (but one that called it on its own
    // thread), so their refcon may go: the caller must not hold a lock the handlers take. The last
    // Release does the same.
    virtual void TurnOffNotification() = 0;
    virtual void ClientCommandIsComplete(FWClientCommandID commandID, IOReturn status) = 0;
    // The space's bus address (the node id is the host's at creation).
    virtual void GetFWAddress(FWAddress* address) = 0;
};

class IOFireWireLibIsochChannelInterface : public IOFireWireLibInterface
{
public:
    virtual IOReturn SetTalker(IOFireWireLibIsochPortRef talker) = 0;
    virtual IOReturn AddListener(IOFireWireLibIsochPortRef listener) = 0;
    virtual IOReturn AllocateChannel() = 0;
    virtual IOReturn ReleaseChannel() = 0;
    virtual IOReturn Start() = 0;
    virtual IOReturn Stop() = 0;
};

class IOFireWireLibIsochPortInterface : public IOFireWireLibInterface
{
public:
    virtual void SetRefCon(void* refcon) = 0;
    virtual void* GetRefCon() = 0;
};

class IOFireWireLibRemoteIsochPortInterface : public IOFireWireLibIsochPortInterface
{
public:
    virtual void SetGetSupportedHandler(IOFireWireLibIsochPortGetSupportedCallback handler) = 0;
    virtual void SetAllocatePortHandler(IOFireWireLibIsochPortAllocateCallback handler) = 0;
};

class IOFireWireLibLocalIsochPortInterface : public IOFireWireLibIsochPortInterface
{
public:
    // Called on the isochronous dispatcher once the port's program has stopped after Stop.
    virtual IOReturn SetFinalizeCallback(IOFireWireLibIsochPortFinalizeCallback callback) = 0;
    virtual IOReturn Notify(uint32_t notificationType, void** dcls, uint32_t count) = 0;
};

class IOFireWireLibNuDCLPoolInterface : public IOFireWireLibInterface
{
public:
    virtual DCLCommandPtr GetProgram() = 0;
    virtual NuDCLSendPacketRef AllocateSendPacket(void* saveBag, uint32_t numBuffers,
                                                  IOVirtualRange* buffers) = 0;
    virtual NuDCLReceivePacketRef AllocateReceivePacket(void* saveBag, uint8_t headerBytes,
                                                        uint32_t numBuffers, IOVirtualRange* buffers) = 0;
    virtual NuDCLSkipCycleRef AllocateSkipCycle() = 0;
    virtual void SetDCLFlags(NuDCLRef dcl, uint32_t flags) = 0;
    virtual void SetDCLRefcon(NuDCLRef dcl, void* refcon) = 0;
    virtual void* GetDCLRefcon(NuDCLRef dcl) = 0;
    virtual IOReturn SetDCLCallback(NuDCLRef dcl, NuDCLCallback callback) = 0;
    // The DCL runs next after dcl (null: the next allocated one).
    virtual IOReturn SetDCLBranch(NuDCLRef, NuDCLRef) { return kIOReturnUnsupported; }
    virtual NuDCLRef GetDCLBranch(NuDCLRef) { return nullptr; }
    virtual IOReturn SetDCLRanges(NuDCLRef, uint32_t, IOVirtualRange*) { return kIOReturnUnsupported; }
    // The word that gets the cycle-time register of the DCL's packet (null: none).
    virtual IOReturn SetDCLTimeStampPtr(NuDCLRef, uint32_t*) { return kIOReturnUnsupported; }
    // 1: a receive DCL waits for a packet with sync bits 1.
    virtual IOReturn SetDCLWaitControl(NuDCLRef, uint32_t) { return kIOReturnUnsupported; }
    virtual IOReturn SetDCLSyncBits(NuDCLRef, uint8_t) { return kIOReturnUnsupported; }
    virtual uint32_t GetDCLFlags(NuDCLRef) { return 0; }
};

// Makes the device interface of a unit (one reference for the caller), or answers an error.
typedef IOReturn (*IOFireWireLibDeviceMaker)(io_service_t unit, IOFireWireLibDeviceRef* device);
// Sets the maker (null: the served interface again).
void IOFireWireLibSetDeviceMaker(IOFireWireLibDeviceMaker maker);
// The device interface of a unit: through the maker when one is set, else served (opened by its
// Open). kIOReturnBadArgument for a null out pointer or no unit.
IOReturn IOFireWireLibCreateDeviceInterface(io_service_t unit, IOFireWireLibDeviceRef* device);
