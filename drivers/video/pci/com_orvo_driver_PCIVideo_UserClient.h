// The 'cnfg' connection of the PCI video card: the video library reads and writes the card's
// configuration quadlets through it, claims the video hardware with a priority, maps its frame
// ring, starts and stops video DMA, and receives the driver's 56-byte notification messages.
//
// Methods (all scalars 64-bit, no structure input; the platform's dispatcher checks the counts):
//   0 MapBuffer(address, length, capture)   1 UnmapBuffer()
//   2 StartVideo(frames, genlock wait ms) -> 28-byte VideoStartTimeInfo
//   3 StopVideoDMA()                        4 MarkAsOwningTask(flag)
//   5 SendTimecode(tc low, tc high, time low, time high)
//   6 SetVideoActive(flag)                  7 GetDeviceStatus() -> genlock locked 0/1
//   8 ReadConfigQuadlets(address) -> q0-q3  9 WriteConfigQuadlets(address, q0, q1, q2, q3)
// Selectors 10-22 are empty entries; 23 and above answer kIOReturnUnsupported.
//
// Memory type 0 is the frame ring of the last MapBuffer when the driver made it (a program's own
// memory is not reached by its address here): the program maps it and uses it as its ring.
//
// Properties: "RequestedIsocPriority" (with "VideoClientName" and "OwningProcess") claims or
// releases the video hardware and answers 0 granted, 1 pending, 2 refused; "DelayTimeCodeQueries".
//
// Threads: every call runs on the caller's thread and is serialised by the device's work-loop gate;
// messages are sent under the same gate.
#pragma once

#include "com_orvo_driver_PCIVideo_Device.h"
#include "iocore/IOMachPort.h"
#include "iocore/IOUserClient.h"

// The driver's message as the kernel sends it (64 bytes; the program receives it as 56, with a
// 24-byte header). Fields in host order.
struct PCIVideoNotificationMessage
{
    mach_msg_header_t header;
    UInt32 reference; // given at port registration
    UInt32 type;      // 1-9
    UInt64 a;
    UInt64 b;
    UInt32 c;
    UInt32 d;
};
static_assert(sizeof(mach_msg_header_t) == 32);
static_assert(sizeof(PCIVideoNotificationMessage) == 64);

class com_orvo_driver_PCIVideo_UserClient;

// The connection as the device knows it: the device's list holds it, names its owner by it and
// sends its messages through it.
class com_orvo_driver_PCIVideo_UserClientPort : public com_orvo_driver_PCIVideo_NotificationTarget
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_UserClientPort)

public:
    // ^com_orvo_driver_PCIVideo_NotificationTarget
    void SendNotification(UInt32 type, UInt64 a, UInt64 b, UInt64 c, UInt64 d) override;

    // Under the device's gate.
    void SetPort(mach_port_t port, UInt32 reference);

private:
    PCIVideoNotificationMessage fMessage{};
    mach_port_t fPort = MACH_PORT_NULL;
};

class com_orvo_driver_PCIVideo_UserClient : public IOUserClient
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_UserClient)

public:
    static constexpr UInt32 kMethodCount = 23;
    static constexpr UInt32 kFrameRingMemoryType = 0;
    enum : UInt32
    {
        kMapBuffer = 0,
        kUnmapBuffer,
        kStartVideo,
        kStopVideoDMA,
        kMarkAsOwningTask,
        kSendTimecode,
        kSetVideoActive,
        kGetDeviceStatus,
        kReadConfigQuadlets,
        kWriteConfigQuadlets,
    };

    // Makes, attaches and starts a connection of task on device; kIOReturnError on any failure.
    static IOReturn createUserClient(com_orvo_driver_PCIVideo_Device* device, task_t task, void* securityID,
                                     UInt32 type, OSDictionary* properties, IOUserClient** client);

    bool init(task_t task, void* securityID, UInt32 type, com_orvo_driver_PCIVideo_Device* device);

    // ^IOUserClient
    IOReturn setProperties(OSObject* properties) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch, OSObject* target, void* reference) override;
    IOReturn clientClose() override;
    IOReturn clientDied() override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;

    // The method table as filled at init: entries 0-9, then empty ones.
    const IOExternalMethodDispatch* GetMethodTable() const { return fMethods; }
    com_orvo_driver_PCIVideo_UserClientPort* GetPort() const { return fPort; }

protected:
    void free() override;

private:
    static IOReturn MapBuffer(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn UnmapBuffer(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn StartVideo(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn StopVideoDMA(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn MarkAsOwningTask(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn SendTimecode(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn SetVideoActive(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn GetDeviceStatus(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn ReadConfigQuadlets(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn WriteConfigQuadlets(OSObject* target, void* reference, IOExternalMethodArguments* args);

    com_orvo_driver_PCIVideo_Device* fDevice = nullptr; // retained while attached
    task_t fTask = nullptr;
    com_orvo_driver_PCIVideo_UserClientPort* fPort = nullptr;
    IOExternalMethodDispatch fMethods[kMethodCount] = {};
};
