// The kernel's end of the user-space FireWire library on the simulated bus: a program's connection
// to a FireWire unit ("IOUserClientClass" of the unit). It answers the bus's identity and cycle
// time, the resource manager's channel registers (reads and lock transactions), and makes host
// address spaces whose writes go to the program's notification port as messages, as do the
// beginning and end of every bus reset.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "firewire/IOFireWireFamilyCommon.h"
#include "iocore/IOMachPort.h"
#include "iocore/IOUserClient.h"

class IOFireWireNub;
class IOFWPseudoAddressSpace;

class IOFireWireUserClient : public IOUserClient
{
    OSDeclareDefaultStructors(IOFireWireUserClient)

public:
    // The class name units carry as "IOUserClientClass"; naming it links the class in.
    static const char* ClassName();

    bool start(IOService* provider) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                            void* reference = nullptr) override;
    IOReturn clientClose() override;
    IOReturn clientDied() override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, io_user_reference_t refCon) override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) override;
    // The unit's bus resets, told to the program.
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;

private:
    struct Space
    {
        uint32_t id;
        IOFWPseudoAddressSpace* space;
        IOFireWireUserClient* owner;
    };
    static UInt32 Writer(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                         const void* buf, IOFWRequestRefCon request);
    IOReturn Call(uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out, uint32_t outCount);
    void ReleaseSpaces();
    void Send(uint32_t type);

    IOFireWireNub* fNub = nullptr; // not retained (attached to it)
    std::mutex fLock;
    std::vector<Space*> fSpaces;
    uint32_t fNextSpace = 1;
    mach_port_t fPort = 0;
};
