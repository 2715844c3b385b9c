// The 'cnfg' connection of a program to a FireWire video interface's configuration service: seven
// method selectors (0 FPGA upload by asynchronous stream, 1 register read with the pseudo-registers
// 'isoc', 'pid ', 'sped' and 'avid', 2 register write and the 'avid' mark, 3 none, 4 and 5 one
// client buffer for isochronous transfers, mapped as memory type 1, 6 the isochronous claim) and
// 40-byte messages (type 2, address, value, reference) to its notification port.
//
// Echo suppression: a client does not hear the notification of its own register write (selector 2)
// or isochronous claim (6); every other notification reaches it, during a call of its own too.
// Threads: methods run on the program's thread; registration, the 'avid' write, notifications and
// the close run under the service's gate.
#pragma once

#include <atomic>
#include <cstdint>

#include "iocore/IOUserClient.h"

class com_orvo_driver_FireWireVideoConfig;

class com_orvo_driver_video_config_user_client : public IOUserClient
{
    OSDeclareDefaultStructors(com_orvo_driver_video_config_user_client)

public:
    static constexpr uint32_t kSelectorCount = 7;
    static constexpr uint32_t kMessageType = 2;    // a quadlet changed
    static constexpr UInt32 kClientBufferType = 1; // memory type of the client buffer
    // The notification as the kernel builds it: header and body (48 bytes).
    struct Message
    {
        mach_msg_header_t header;
        uint32_t type, address, value, reference;
    };

    // Makes, attaches and starts a client of provider for task; kIOReturnError on failure.
    static IOReturn createUserClient(com_orvo_driver_FireWireVideoConfig* provider, task_t task,
                                     void* securityID, UInt32 type, OSDictionary* properties,
                                     IOUserClient** handler);

    // ^IOUserClient
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                            void* reference = nullptr) override;
    IOReturn clientClose() override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, io_user_reference_t refCon) override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;

    // From the service, under its gate.
    void NotifyQuadletChanged(uint32_t address, uint32_t value);
    bool AvidMark() const { return fAvid; }
    void FreeClientBuffer();

private:
    static IOReturn sSendBufferASyncStreaming(OSObject* target, void* reference,
                                              IOExternalMethodArguments* args);
    static IOReturn sReadQuadletSync(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn sWriteQuadletSync(OSObject* target, void* reference, IOExternalMethodArguments* args);
    static IOReturn sAllocateFWSafeBuffer32(OSObject* target, void* reference,
                                            IOExternalMethodArguments* args);
    static IOReturn sDeallocateFWSafeBuffer32(OSObject* target, void* reference,
                                              IOExternalMethodArguments* args);
    static IOReturn sSetIsocPriority(OSObject* target, void* reference, IOExternalMethodArguments* args);

    IOReturn SendBufferASyncStreaming(uint64_t address, uint32_t length, uint32_t channel);
    IOReturn ReadQuadletSync(uint32_t address, uint64_t* value);
    IOReturn WriteQuadletSync(uint32_t address, uint32_t value);
    IOReturn AllocateFWSafeBuffer32(uint32_t size);
    IOReturn SetIsocPriority(uint32_t priority, int32_t pid);

    IOExternalMethodDispatch fMethods[kSelectorCount] = {};
    task_t fTask = nullptr;
    com_orvo_driver_FireWireVideoConfig* fProvider = nullptr; // not retained (attached to it)
    IOBufferMemoryDescriptor* fBuffer = nullptr;              // owned
    Message fMessage = {};
    std::atomic<bool> fAvid{false};
};
