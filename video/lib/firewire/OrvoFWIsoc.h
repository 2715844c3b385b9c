// The video library's own isochronous layer over the user-space FireWire library: one opened
// FireWire unit with its real-time callback thread and a host address space that the interface
// writes into (IsocDevice), a channel with its talker and listener (IsocChannel), the computer's
// and the interface's end of it (LocalIsocPort, RemoteIsocPort), the base of the transfer programs
// built from NuDCLs with per-DCL callbacks (NuDCLProgram), a scoped channel reservation at the
// bus's isochronous resource manager, and channel masks and cycle-time arithmetic.
//
// Errors are thrown: a parameter error or a missing object as int -50, a library error as long.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "IOKit/IOFireWireLib.h"
#include "UI/RemoveLock.h"
#include "UI/Thread.h"

namespace orvofw
{
// The state of a channel: 3 is only told to the program, never stored.
enum IsocState : uint32_t
{
    kIsocCreated = 0,
    kIsocPortsSet = 1,
    kIsocPrepared = 2,
    kIsocStarting = 3,
    kIsocRunning = 4
};

// One isochronous channel number, 0 to 63.
struct ChannelNumber
{
    uint32_t channel = 0;
    ChannelNumber() = default;
    explicit ChannelNumber(uint32_t c) : channel(c) {}
    // Bit (63 - channel): channel 0 is the most significant bit, as in the resource manager's
    // availability registers.
    uint64_t GetBitmask64() const;
    // The upper 32 bits of that (channels 0-31) when high, else the lower 32 (channels 32-63).
    uint32_t GetBitmask32(bool high) const;
};

// Cycle-time values of 28 bits: seconds (modulo 8) in bits 25-27, cycle 0-7999 in bits 12-24,
// offset 0-3071 in bits 0-11. Field by field, with borrows and carries.
uint32_t SubTimestamp(uint32_t a, uint32_t b);
uint32_t AddTimestamp(uint32_t a, uint32_t b);
constexpr uint32_t MakeCycleTime(uint32_t seconds, uint32_t cycles, uint32_t offset)
{
    return ((seconds & 7u) << 25) | ((cycles & 0x1FFFu) << 12) | (offset & 0xFFFu);
}

// The first FireWire unit with these numbers (0 when none; the caller releases it). A failure to
// reach the kernel's registry is thrown as long.
io_service_t FindFireWireUnit(uint32_t specId, uint32_t softwareVersion);

class IsocDevice
{
public:
    IsocDevice();
    // Only destroys the thread: the owner calls Teardown first.
    virtual ~IsocDevice();
    IsocDevice(const IsocDevice&) = delete;
    IsocDevice& operator=(const IsocDevice&) = delete;

    // Another node read or wrote the address space (on the device's thread, with the process-wide
    // mutex held). WriteAddress answers whether the written bytes go into the buffer.
    virtual void ReadAddress(uint16_t nodeID, uint32_t addressLo, uint32_t length) = 0;
    virtual bool WriteAddress(uint16_t nodeID, uint32_t addressLo, const uint8_t* data, uint32_t length) = 0;

    // Opens the unit and exposes a zero-filled buffer of bufferSize bytes on the bus. Throws on
    // any failure, after undoing what it had done.
    void Init(io_service_t unit, uint32_t bufferSize);
    // Undoes Init once no callback of this device is inside the layer; safe on a device that never
    // finished Init.
    void Teardown();

    IOFWSpeedCode GetSpeed();
    uint32_t GetCycleTime();
    // The address space's bus address with the computer's current node id.
    void ReadDriverAddressAndNode();
    // True when [address, address + length) lies inside the buffer.
    bool IsValidDriverAddressRange(uint32_t address, uint32_t length) const;
    uint8_t* DriverAddressToBufferPtr(uint32_t address) const;
    uint32_t DriverAddressToByteOffset(uint32_t address) const;

    IOFireWireLibDeviceRef GetDeviceInterface() const { return fDevice; }
    const FWAddress& GetDriverAddress() const { return fDriverAddress; }
    const uint8_t* GetBuffer() const { return fBuffer.get(); }
    uint32_t GetBufferSize() const { return fBufferSize; }
    bool IsOpened() const { return fOpened; }
    CFRunLoopRef GetRunLoop() const;
    // This device's own remove-lock: its callbacks and its teardown only.
    Zorbine::RemoveLock& GetRemoveLock() { return fRemoveLock; }

    // A reservation of one free channel at the bus's isochronous resource manager, given back
    // when it goes. Never throws.
    class WithAllocatedIsocChannel
    {
    public:
        explicit WithAllocatedIsocChannel(IOFireWireLibDeviceRef device);
        ~WithAllocatedIsocChannel();
        WithAllocatedIsocChannel(const WithAllocatedIsocChannel&) = delete;
        WithAllocatedIsocChannel& operator=(const WithAllocatedIsocChannel&) = delete;
        bool IsAllocated() const { return fAllocated; }
        uint32_t GetChannelNum() const { return fChannel.channel; }

    private:
        IOFireWireLibDeviceRef fDevice;
        FWAddress fRegister;
        uint32_t fGeneration = 0;
        ChannelNumber fChannel;
        uint16_t fIRMNodeID = 0;
        bool fAllocated = false;
    };

private:
    static void BeginBusReset(IOFireWireLibDeviceRef device, FWClientCommandID commandID);
    static void BusResetDoneHandler(IOFireWireLibDeviceRef device, FWClientCommandID commandID);
    static void PacketReadHandler(IOFireWireLibPseudoAddressSpaceRef space, FWClientCommandID commandID,
                                  uint32_t length, uint32_t offset, uint16_t sourceNodeID, uint32_t addressHi,
                                  uint32_t addressLo, void* refcon);
    static uint32_t PacketWriteHandler(IOFireWireLibPseudoAddressSpaceRef space, FWClientCommandID commandID,
                                       uint32_t length, void* data, uint16_t sourceNodeID, uint32_t addressHi,
                                       uint32_t addressLo, void* refcon);
    static void SkippedPacketHandler(IOFireWireLibPseudoAddressSpaceRef space, FWClientCommandID commandID,
                                     uint32_t count);

    std::unique_ptr<Zorbine::Thread> fThread;
    Zorbine::RemoveLock fRemoveLock;
    IOFireWireLibDeviceRef fDevice = nullptr;
    io_service_t fUnit = 0;
    std::unique_ptr<uint8_t[]> fBuffer;
    uint32_t fBufferSize = 0;
    IOFireWireLibPseudoAddressSpaceRef fAddressSpace = nullptr;
    FWAddress fDriverAddress;
    bool fOpened = false;
};

class NuDCLProgram;

class IsocChannel
{
public:
    IsocChannel() = default;
    // Stops and unprepares, then releases the channel interface.
    virtual ~IsocChannel();
    IsocChannel(const IsocChannel&) = delete;
    IsocChannel& operator=(const IsocChannel&) = delete;

    virtual void Init(IsocDevice* device, NuDCLProgram* program);
    void SetPortsLocalTalker(class RemoteIsocPort* remote, class LocalIsocPort* local);
    // Allocates channel and bandwidth: false (staying in state 1) when the bus refuses.
    bool Prepare();
    void Start();
    // The caller holds the process-wide mutex, which is given up while the port's program ends.
    void Stop();
    void Unprepare();
    IsocState GetState() const { return fState; }

    static IOReturn FinalizeCallback(void* refcon);

private:
    void Tell(IsocState state);

    IsocDevice* fDevice = nullptr;
    IsocState fState = kIsocCreated;
    IOFireWireLibIsochChannelRef fChannel = nullptr;
    NuDCLProgram* fProgram = nullptr;
};

class LocalIsocPort
{
public:
    LocalIsocPort() = default;
    virtual ~LocalIsocPort();
    LocalIsocPort(const LocalIsocPort&) = delete;
    LocalIsocPort& operator=(const LocalIsocPort&) = delete;

    void Init(IsocDevice* device, bool talking, NuDCLProgram* program);
    IOReturn CommitChangedJumps(NuDCLRef* dcls, uint32_t count);
    IOReturn UpdateDCL(NuDCLRef dcl);
    IOFireWireLibLocalIsochPortRef GetInterface() const { return fPort; }

private:
    IOFireWireLibLocalIsochPortRef fPort = nullptr;
};

class RemoteIsocPort
{
public:
    RemoteIsocPort() = default;
    virtual ~RemoteIsocPort();
    RemoteIsocPort(const RemoteIsocPort&) = delete;
    RemoteIsocPort& operator=(const RemoteIsocPort&) = delete;

    virtual void Init(IsocDevice* device, bool talking);
    void SetChannel(ChannelNumber channel);
    // True once a channel was set (by the bus or SetChannel).
    bool GetChannel(ChannelNumber& channel) const;
    IOFWSpeedCode GetSpeed() const { return fSpeed; }
    IOFireWireLibRemoteIsochPortRef GetInterface() const { return fPort; }

    static IOReturn GetSupportedCallback(IOFireWireLibIsochPortRef port, IOFWSpeedCode* speed,
                                         uint64_t* mask);
    static IOReturn AllocateCallback(IOFireWireLibIsochPortRef port, IOFWSpeedCode speed, uint32_t channel);

private:
    IOFireWireLibRemoteIsochPortRef fPort = nullptr;
    IOFWSpeedCode fSpeed = 0;
    ChannelNumber fChannel;
    bool fChannelSet = false;
};

class NuDCLProgram
{
public:
    struct RefconWrapper
    {
        NuDCLProgram* program;
        void* refcon;
        NuDCLRef dcl;
    };

    NuDCLProgram() = default;
    // After the channel has stopped: clears every wrapped DCL's refcon and callback, releases the
    // pool and deletes the wrappers.
    virtual ~NuDCLProgram();
    NuDCLProgram(const NuDCLProgram&) = delete;
    NuDCLProgram& operator=(const NuDCLProgram&) = delete;

    virtual void Init(IsocDevice* device);
    // running = (state == 4); subclasses extend it.
    virtual void IsocStateChanged(IsocState state);
    virtual uint32_t GetMaxPacketSize() = 0;
    // Runs under the process-wide mutex, only while the channel runs.
    virtual void DoDCLCallback(void* refcon);

    NuDCLSendPacketRef AllocateSendPacket(uint32_t rangeCount, IOVirtualRange* ranges);
    NuDCLReceivePacketRef AllocateReceivePacket(uint8_t headerBytes, uint32_t rangeCount,
                                                IOVirtualRange* ranges);
    NuDCLSkipCycleRef AllocateSkipCycle();
    // The DCL calls DoDCLCallback(refcon) after its update.
    void SetupDCLCallbacks(NuDCLRef dcl, void* refcon);
    static void GlobalDCLCallback(void* refcon, NuDCLRef dcl);

    IOFireWireLibNuDCLPoolRef GetPool() const { return fPool; }
    bool IsRunning() const { return fRunning; }

private:
    std::vector<std::unique_ptr<RefconWrapper>> fWrappers;
    IOFireWireLibNuDCLPoolRef fPool = nullptr;
    bool fRunning = false;
};
} // namespace orvofw
