// The kernel's end of the user-space FireWire library on the simulated bus: a program's connection
// to a FireWire unit ("IOUserClientClass" of the unit). It answers the bus's identity and cycle
// time, the resource manager's channel registers (reads and lock transactions), and makes host
// address spaces whose writes go to the program's notification port as messages, as do the
// beginning and end of every bus reset. Isochronous streams: a listening stream relays the packets
// of its channel to the program's isochronous notification port as they come off the bus; a
// talking stream asks the program for the packets of each millisecond's cycles (one message per
// millisecond on the bus's clock) and sends what comes back on its channel.
#pragma once

#include <cstdint>
#include <memory>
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

    struct IsochStream;
    IOReturn StartIsochStream(uint32_t channel, bool talking, uint64_t* id);
    IOReturn StopIsochStream(uint64_t id);
    IOReturn SendIsochPackets(uint64_t id, const void* bytes, uint32_t length);
    void StopIsochStreams();
    static void Tick(const std::shared_ptr<IsochStream>& stream);
    void SendIsoch(const std::vector<uint8_t>& body);

    IOFireWireNub* fNub = nullptr; // not retained (attached to it)
    std::mutex fLock;
    std::vector<Space*> fSpaces;
    uint32_t fNextSpace = 1;
    mach_port_t fPort = 0;
    mach_port_t fIsochPort = 0;
    std::vector<std::shared_ptr<IsochStream>> fStreams;
    uint32_t fNextStream = 1;
};
