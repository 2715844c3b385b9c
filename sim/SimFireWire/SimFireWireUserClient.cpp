#include "SimFireWire/SimFireWireUserClient.h"

#include <cstring>

#include "IOKitWire/IOFireWireLibWire.h"
#include "SimFireWire/SimFireWireBus.h"
#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireNub.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(IOFireWireUserClient, IOUserClient)

namespace
{
constexpr uint32_t kMessageBits = 0x13; // a copied send right to the remote port
constexpr uint16_t kRegisterSpaceHi = 0xFFFF;
constexpr uint32_t kChannelsAvailableHi = 0xF0000224;
constexpr uint32_t kChannelsAvailableLo = 0xF0000228;

struct WriteMessage
{
    mach_msg_header_t header;
    IOFireWireLibWriteMessageBody body;
    uint8_t data[kIOFireWireLibMaxWriteBytes];
};

// The work loop's gate for a scope (none without a loop).
class Gate
{
public:
    explicit Gate(IOWorkLoop* loop) : fLoop(loop && !loop->inGate() ? loop : nullptr)
    {
        if (fLoop)
            fLoop->closeGate();
    }
    ~Gate()
    {
        if (fLoop)
            fLoop->openGate();
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

private:
    IOWorkLoop* fLoop;
};
} // namespace

const char* IOFireWireUserClient::ClassName()
{
    return "IOFireWireUserClient";
}

bool IOFireWireUserClient::start(IOService* provider)
{
    fNub = OSDynamicCast(IOFireWireNub, provider);
    return fNub && IOUserClient::start(provider);
}

IOReturn IOFireWireUserClient::registerNotificationPort(mach_port_t port, UInt32, io_user_reference_t)
{
    std::lock_guard<std::mutex> lk(fLock);
    fPort = port;
    return kIOReturnSuccess;
}

IOReturn IOFireWireUserClient::registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon)
{
    return registerNotificationPort(port, type, static_cast<io_user_reference_t>(refCon));
}

IOReturn IOFireWireUserClient::externalMethod(uint32_t selector, IOExternalMethodArguments* a,
                                              IOExternalMethodDispatch*, OSObject*, void*)
{
    if (!a || selector >= kIOFWLibSelectorCount)
        return kIOReturnUnsupported;
    return Call(selector, a->scalarInput, a->scalarInputCount, a->scalarOutput, a->scalarOutputCount);
}

IOReturn IOFireWireUserClient::Call(uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out,
                                    uint32_t outCount)
{
    static constexpr uint32_t kIn[kIOFWLibSelectorCount] = {0, 1, 1, 1, 0, 4, 6, 1, 1};
    static constexpr uint32_t kOut[kIOFWLibSelectorCount] = {1, 1, 1, 1, 1, 1, 1, 3, 0};
    if (inCount != kIn[selector] || outCount != kOut[selector] || (kIn[selector] && !in) ||
        (kOut[selector] && !out))
        return kIOReturnBadArgument;
    IOFireWireNub* nub = fNub;
    IOFireWireController* control = nub ? nub->getController() : nullptr;
    if (!control)
        return kIOReturnOffline;
    const uint32_t generation = control->getGeneration();
    // Calls for a generation that has passed fail as a bus reset would.
    const auto current = [&](uint64_t g) { return static_cast<uint32_t>(g) == generation; };

    switch (selector)
    {
    case kIOFWLibGetBusGeneration:
        out[0] = generation;
        return kIOReturnSuccess;
    case kIOFWLibGetLocalNodeID:
    case kIOFWLibGetIRMNodeID:
        if (!current(in[0]))
            return kIOFireWireBusReset;
        out[0] = control->getLocalNodeID(); // the host is the simulated bus's resource manager
        return kIOReturnSuccess;
    case kIOFWLibGetSpeedToNode:
        if (!current(in[0]))
            return kIOFireWireBusReset;
        out[0] = nub->FWSpeed();
        return kIOReturnSuccess;
    case kIOFWLibGetCycleTime:
    {
        UInt32 cycleTime = 0;
        const IOReturn r = control->getCycleTime(cycleTime);
        out[0] = cycleTime;
        return r;
    }
    case kIOFWLibReadQuadlet:
    case kIOFWLibCompareSwap:
    {
        const uint64_t last = selector == kIOFWLibReadQuadlet ? in[3] : in[5];
        if (!current(last))
            return kIOFireWireBusReset;
        // Only the resource manager's channel registers are served.
        const bool irm = static_cast<uint16_t>(in[0]) == control->getLocalNodeID() &&
                         in[1] == kRegisterSpaceHi &&
                         (in[2] == kChannelsAvailableHi || in[2] == kChannelsAvailableLo);
        if (!irm)
            return kIOReturnUnsupported;
        const bool high = in[2] == kChannelsAvailableHi;
        uint32_t value = 0;
        const IOReturn r =
            selector == kIOFWLibReadQuadlet
                ? SimFireWireBus::ReadChannelsAvailable(control, high, &value)
                : SimFireWireBus::CompareSwapChannelsAvailable(control, high, static_cast<uint32_t>(in[3]),
                                                               static_cast<uint32_t>(in[4]), &value);
        out[0] = value;
        return r;
    }
    case kIOFWLibCreatePseudoAddressSpace:
    {
        if (in[0] == 0 || in[0] > 0x10000)
            return kIOReturnBadArgument;
        auto* space = new Space{0, nullptr, this};
        FWAddress address;
        space->space = IOFWPseudoAddressSpace::simpleRW(control, &address, static_cast<UInt32>(in[0]),
                                                        nullptr, Writer, space);
        if (!space->space)
        {
            delete space;
            return kIOReturnNoMemory;
        }
        {
            std::lock_guard<std::mutex> lk(fLock);
            space->id = fNextSpace++;
            fSpaces.push_back(space);
        }
        const IOReturn r = space->space->activate();
        if (r != kIOReturnSuccess)
        {
            ReleaseSpaces();
            return r;
        }
        out[0] = space->id;
        out[1] = address.addressHi;
        out[2] = address.addressLo;
        return kIOReturnSuccess;
    }
    case kIOFWLibReleasePseudoAddressSpace:
    {
        Space* found = nullptr;
        {
            std::lock_guard<std::mutex> lk(fLock);
            for (auto it = fSpaces.begin(); it != fSpaces.end(); ++it)
                if ((*it)->id == in[0])
                {
                    found = *it;
                    fSpaces.erase(it);
                    break;
                }
        }
        if (!found)
            return kIOReturnNotFound;
        {
            Gate gate(control->getWorkLoop()); // no write handler runs while it goes
            found->space->deactivate();
        }
        found->space->release();
        delete found;
        return kIOReturnSuccess;
    }
    default:
        return kIOReturnUnsupported;
    }
}

UInt32 IOFireWireUserClient::Writer(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress addr, UInt32 len,
                                    const void* buf, IOFWRequestRefCon)
{
    auto* space = static_cast<Space*>(refcon);
    if (!space || !buf || len > kIOFireWireLibMaxWriteBytes)
        return kFWResponseTypeError;
    IOFireWireUserClient* self = space->owner;
    WriteMessage message{};
    {
        std::lock_guard<std::mutex> lk(self->fLock);
        if (!self->fPort)
            return kFWResponseComplete; // nobody listens: the write is taken and dropped
        message.header.msgh_remote_port = self->fPort;
    }
    message.header.msgh_bits = kMessageBits;
    message.header.msgh_size =
        static_cast<mach_msg_size_t>(sizeof(mach_msg_header_t) + sizeof(message.body) + len);
    message.body = {kIOFireWireLibWriteMessage, space->id, nodeID, addr.addressHi, addr.addressLo, len};
    std::memcpy(message.data, buf, len);
    mach_msg_send_from_kernel(&message.header, message.header.msgh_size); // a failed send is dropped
    return kFWResponseComplete;
}

IOReturn IOFireWireUserClient::message(UInt32 type, IOService* provider, void* argument)
{
    if (type == kIOMessageServiceIsSuspended)
        Send(kIOFireWireLibBusResetMessage);
    else if (type == kIOMessageServiceIsResumed)
        Send(kIOFireWireLibBusResetDoneMessage);
    return IOUserClient::message(type, provider, argument);
}

void IOFireWireUserClient::Send(uint32_t type)
{
    WriteMessage message{};
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (!fPort)
            return;
        message.header.msgh_remote_port = fPort;
    }
    message.header.msgh_bits = kMessageBits;
    message.header.msgh_size = static_cast<mach_msg_size_t>(sizeof(mach_msg_header_t) + sizeof(message.body));
    message.body = {type, 0, 0, 0, 0, 0};
    mach_msg_send_from_kernel(&message.header, message.header.msgh_size); // a failed send is dropped
}

void IOFireWireUserClient::ReleaseSpaces()
{
    std::vector<Space*> spaces;
    {
        std::lock_guard<std::mutex> lk(fLock);
        spaces.swap(fSpaces);
        fPort = 0;
    }
    IOFireWireController* control = fNub ? fNub->getController() : nullptr;
    {
        Gate gate(control ? control->getWorkLoop() : nullptr);
        for (Space* s : spaces)
            s->space->deactivate();
    }
    for (Space* s : spaces)
    {
        s->space->release();
        delete s;
    }
}

IOReturn IOFireWireUserClient::clientClose()
{
    if (!fNub)
        return kIOReturnSuccess;
    ReleaseSpaces();
    fNub = nullptr;
    terminate();
    return kIOReturnSuccess;
}

IOReturn IOFireWireUserClient::clientDied()
{
    return clientClose();
}
