/*
 * Serves a program's numbered calls on a FireWire unit of the simulated bus and reports bus
 * activity back to it as Mach messages. externalMethod passes packet lists to SendIsochPackets and
 * the remaining selectors to Call, which checks argument counts and bus generation before it acts.
 * Traffic the other way leaves through two ports: Writer and Send use fPort, the isochronous
 * streams use SendIsoch and fIsochPort. fLock guards the ports and the lists of spaces and
 * streams, while each stream has its own lock; where both are held, the stream's is taken first.
 * The isochronous port must be registered before a stream can start, and clientClose takes
 * everything down in a fixed order.
 */
#include "SimFireWire/SimFireWireUserClient.h"

#include <algorithm>
#include <cstring>

#include "IOKitWire/IOFireWireLibWire.h"
#include "SimFireWire/SimFireWireBus.h"
#include "clock/MachineClock.h"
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
constexpr uint32_t kBandwidthAvailable = 0xF0000220;

// Sent straight from memory as one block, with a size computed as header plus body plus the data
// bytes in use. The three members must therefore stay in this order and without gaps.
struct WriteMessage
{
    mach_msg_header_t header;
    IOFireWireLibWriteMessageBody body;
    uint8_t data[kIOFireWireLibMaxWriteBytes];
};

// One bus cycle is 125 microseconds, so eight cycles make a millisecond.
constexpr uint64_t kFWUserClientCycleNs = 125000;

void PutFWUserClientWord(std::vector<uint8_t>& out, uint32_t v)
{
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}

// The work loop's gate for a scope (none without a loop).
class Gate
{
public:
    // A thread already inside the gate stores no loop here, so the destructor leaves the outer
    // hold as it was.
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

// One isochronous stream of the program. Its bus receiver and its clock events reach it through
// this shared part, which the stop marks ended under its lock: nothing of the stream is sent
// after the stop message.
struct IOFireWireUserClient::IsochStream
{
    std::mutex lock;
    // Goes from false to true once. The receiver, Tick and SendIsochPackets test it under the lock
    // before they send.
    bool ended = false;
    uint32_t id = 0;
    uint32_t channel = 0;
    bool talking = false;
    // Zero means no receiver, as on a talking stream; a listening stream in turn leaves event at
    // zero.
    uint64_t receiver = 0;
    MachineClock::EventId event = 0;
    // Clock time of the first cycle that the next cycles message will ask for.
    uint64_t nextCycleNs = 0;
    // A plain pointer: the receiver and Tick use it only with the lock held and after finding
    // ended false, so they leave it alone once a stop has marked the stream.
    IOFireWireUserClient* owner = nullptr;
    IOFireWireController* control = nullptr;
};

const char* IOFireWireUserClient::ClassName()
{
    return "IOFireWireUserClient";
}

bool IOFireWireUserClient::start(IOService* provider)
{
    // The cast gives null for a provider that is not a FireWire nub, and the start then fails.
    fNub = OSDynamicCast(IOFireWireNub, provider);
    return fNub && IOUserClient::start(provider);
}

IOReturn IOFireWireUserClient::registerNotificationPort(mach_port_t port, UInt32 type, io_user_reference_t)
{
    std::lock_guard<std::mutex> lk(fLock);
    // The type decides which messages the port gets. Registering 0 turns that kind off, because
    // the senders test for a zero port.
    if (type == kIOFireWireLibIsochPortType)
        fIsochPort = port;
    else if (type == kIOFireWireLibAsyncPortType)
        fPort = port;
    else
        return kIOReturnBadArgument;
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
    // Taken before Call because the packet list comes as structure input, and Call handles scalars
    // only.
    if (selector == kIOFWLibSendIsochPackets)
    {
        if (a->scalarInputCount != 1 || !a->scalarInput || a->scalarOutputCount != 0)
            return kIOReturnBadArgument;
        return SendIsochPackets(a->scalarInput[0], a->structureInput, a->structureInputSize);
    }
    return Call(selector, a->scalarInput, a->scalarInputCount, a->scalarOutput, a->scalarOutputCount);
}

IOReturn IOFireWireUserClient::Call(uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out,
                                    uint32_t outCount)
{
    // Scalars each selector takes and returns, indexed by selector number. externalMethod has
    // already checked the range, so a new selector needs an entry in both tables at its own
    // position.
    static constexpr uint32_t kIn[kIOFWLibSelectorCount] = {0, 1, 1, 1, 0, 4, 6, 1, 1, 2, 1, 1};
    static constexpr uint32_t kOut[kIOFWLibSelectorCount] = {1, 1, 1, 1, 1, 1, 1, 3, 0, 1, 0, 0};
    if (inCount != kIn[selector] || outCount != kOut[selector] || (kIn[selector] && !in) ||
        (kOut[selector] && !out))
        return kIOReturnBadArgument;
    IOFireWireNub* nub = fNub;
    IOFireWireController* control = nub ? nub->getController() : nullptr;
    if (!control)
        return kIOReturnOffline;
    // The program gets this number from kIOFWLibGetBusGeneration and hands it back with later
    // calls, so a call prepared before a bus reset is refused instead of acting on stale node
    // numbers.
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
        // The generation is the last argument: in[3] of a read's four, in[5] of a
        // compare-and-swap's six, where in[3] and in[4] hold the two values of the swap.
        const uint64_t last = selector == kIOFWLibReadQuadlet ? in[3] : in[5];
        if (!current(last))
            return kIOFireWireBusReset;
        // Only the resource manager's bandwidth and channel registers are served.
        const bool irm =
            static_cast<uint16_t>(in[0]) == control->getLocalNodeID() && in[1] == kRegisterSpaceHi &&
            (in[2] == kChannelsAvailableHi || in[2] == kChannelsAvailableLo || in[2] == kBandwidthAvailable);
        if (!irm)
            return kIOReturnUnsupported;
        const bool high = in[2] == kChannelsAvailableHi;
        uint32_t value = 0;
        if (in[2] == kBandwidthAvailable)
        {
            const IOReturn r =
                selector == kIOFWLibReadQuadlet
                    ? SimFireWireBus::ReadBandwidthAvailable(control, &value)
                    : SimFireWireBus::CompareSwapBandwidthAvailable(control, static_cast<uint32_t>(in[3]),
                                                                    static_cast<uint32_t>(in[4]), &value);
            out[0] = value;
            return r;
        }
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
        // Sizes from 1 to 65536 bytes are accepted. The test is made on the full 64 bits, before
        // the cast below could cut a larger number down to a valid one.
        if (in[0] == 0 || in[0] > 0x10000)
            return kIOReturnBadArgument;
        // Made before the address space, because its address is the refcon that Writer gets back
        // with each write. It must live until the space has been deactivated and released.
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
            // The id is set and the space listed before activate(), since Writer copies the id
            // into its messages. Ids count up from 1.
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
        // Unlinking under fLock gives the space to one caller only; a second release of the same
        // id finds nothing. fLock is dropped before the gate is closed, because Writer takes fLock
        // itself and the two could otherwise wait for each other.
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
    case kIOFWLibStartIsochStream:
        // Channels run from 0 to 63. A non-zero second argument asks for a talking stream, zero
        // for a listening one.
        if (in[0] > 63)
            return kIOReturnBadArgument;
        return StartIsochStream(static_cast<uint32_t>(in[0]), in[1] != 0, out);
    case kIOFWLibStopIsochStream:
        return StopIsochStream(in[0]);
    default:
        return kIOReturnUnsupported;
    }
}

UInt32 IOFireWireUserClient::Writer(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress addr, UInt32 len,
                                    const void* buf, IOFWRequestRefCon)
{
    auto* space = static_cast<Space*>(refcon);
    // The length limit is what keeps the memcpy below within the fixed data array.
    if (!space || !buf || len > kIOFireWireLibMaxWriteBytes)
        return kFWResponseTypeError;
    IOFireWireUserClient* self = space->owner;
    WriteMessage message{};
    {
        // The port is copied under the lock and the message sent after it is released, so a slow
        // send does not hold up other users of fLock.
        std::lock_guard<std::mutex> lk(self->fLock);
        if (!self->fPort)
            return kFWResponseComplete; // nobody listens: the write is taken and dropped
        message.header.msgh_remote_port = self->fPort;
    }
    message.header.msgh_bits = kMessageBits;
    // Only the used part of the buffer is sent: a 4-byte write gives header, body and 4 bytes.
    message.header.msgh_size =
        static_cast<mach_msg_size_t>(sizeof(mach_msg_header_t) + sizeof(message.body) + len);
    message.body = {kIOFireWireLibWriteMessage, space->id, nodeID, addr.addressHi, addr.addressLo, len};
    std::memcpy(message.data, buf, len);
    mach_msg_send_from_kernel(&message.header, message.header.msgh_size); // a failed send is dropped
    return kFWResponseComplete;
}

IOReturn IOFireWireUserClient::message(UInt32 type, IOService* provider, void* argument)
{
    // A suspended service marks the beginning of a bus reset and a resumed one its end. These and
    // all other types still go on to the base class, whose result is returned.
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

// Takes fLock, so a caller must not hold it; holding a stream's lock is fine and is how the
// receiver and Tick call it. A body over the size limit is dropped without an error.
void IOFireWireUserClient::SendIsoch(const std::vector<uint8_t>& body)
{
    mach_port_t port;
    {
        std::lock_guard<std::mutex> lk(fLock);
        port = fIsochPort;
    }
    if (!port || body.size() > sizeof(IOFireWireLibWriteMessageBody) + kIOFireWireLibMaxMessageBytes)
        return;
    std::vector<uint8_t> message(sizeof(mach_msg_header_t) + body.size());
    mach_msg_header_t header{};
    header.msgh_bits = kMessageBits;
    header.msgh_remote_port = port;
    header.msgh_size = static_cast<mach_msg_size_t>(message.size());
    std::memcpy(message.data(), &header, sizeof(header));
    std::memcpy(message.data() + sizeof(header), body.data(), body.size());
    // A failed send is dropped, as the bus drops a packet nobody takes.
    mach_msg_send_from_kernel(reinterpret_cast<mach_msg_header_t*>(message.data()), header.msgh_size);
}

namespace
{
// The words of a stream message, its bytes to follow.
std::vector<uint8_t> FWUserClientStreamMessage(uint32_t type, uint32_t stream, uint32_t count,
                                               const std::vector<uint8_t>& bytes)
{
    // Stream messages reuse the body of write messages: the second word holds the stream's id, the
    // third a count of packets or cycles, and the last the number of bytes that follow.
    IOFireWireLibWriteMessageBody body{type, stream, count, 0, 0, static_cast<uint32_t>(bytes.size())};
    std::vector<uint8_t> out(sizeof(body));
    std::memcpy(out.data(), &body, sizeof(body));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
} // namespace

IOReturn IOFireWireUserClient::StartIsochStream(uint32_t channel, bool talking, uint64_t* id)
{
    IOFireWireController* control = fNub ? fNub->getController() : nullptr;
    if (!control)
        return kIOReturnOffline;
    auto stream = std::make_shared<IsochStream>();
    stream->channel = channel;
    stream->talking = talking;
    stream->owner = this;
    stream->control = control;
    {
        std::lock_guard<std::mutex> lk(fLock);
        // Refused before the stream gets an id or enters the list, so there is nothing to undo.
        if (!fIsochPort)
            return kIOReturnNotReady; // nowhere to send the stream's messages
        stream->id = fNextStream++;
        fStreams.push_back(stream);
    }
    // Held until the start is complete. The stream is already listed, so a stop for its id may
    // arrive now; it waits here and then sees the receiver or event that has to be removed.
    std::lock_guard<std::mutex> g(stream->lock);
    if (!talking)
    {
        // The callback holds a weak pointer so that the bus does not keep a stopped stream alive;
        // once the stream is gone, a late delivery returns at once.
        std::weak_ptr<IsochStream> weak = stream;
        stream->receiver = SimFireWireBus::AddIsochReceiver(
            control, channel,
            [weak](const std::vector<const SimFireWireBus::IsochPacket*>& packets)
            {
                std::shared_ptr<IsochStream> s = weak.lock();
                if (!s)
                    return;
                std::lock_guard<std::mutex> held(s->lock);
                if (s->ended)
                    return;
                std::vector<uint8_t> bytes;
                uint32_t count = 0;
                // Sends what has been gathered and begins a new message. With no packets gathered
                // it sends nothing, so an empty delivery produces no message.
                const auto flush = [&]
                {
                    if (count)
                        s->owner->SendIsoch(FWUserClientStreamMessage(kIOFireWireLibIsochPacketsMessage,
                                                                      s->id, count, bytes));
                    bytes.clear();
                    count = 0;
                };
                for (const SimFireWireBus::IsochPacket* p : packets)
                {
                    const uint32_t length = static_cast<uint32_t>(p->bytes.size());
                    if (length > kIOFireWireLibMaxIsochPacketBytes)
                        continue; // no link carries it
                    // Data is padded to whole words: 5 bytes become 8, and with the two words in
                    // front the entry takes 16. The header word keeps the true length of 5.
                    const size_t padded = (length + 3) & ~size_t{3};
                    // Tested before the entry is added, so a packet is never split between
                    // messages.
                    if (bytes.size() + 8 + padded > kIOFireWireLibMaxMessageBytes)
                        flush();
                    PutFWUserClientWord(bytes, IOFireWireLibIsochHeader(length, p->tag, p->channel, p->sync));
                    PutFWUserClientWord(bytes, p->cycleTime);
                    bytes.insert(bytes.end(), p->bytes.begin(), p->bytes.end());
                    bytes.resize(bytes.size() + padded - length, 0);
                    ++count;
                }
                flush();
            });
        // Zero means the bus gave no receiver. The stream is marked ended and unlisted, so its id
        // can't be found by a later call.
        if (!stream->receiver)
        {
            stream->ended = true;
            std::lock_guard<std::mutex> lk(fLock);
            fStreams.erase(std::remove(fStreams.begin(), fStreams.end(), stream), fStreams.end());
            return kIOReturnNoDevice;
        }
    }
    else
    {
        // The first request for packets goes out inside this call, so the program may see a
        // message for the stream before it has been given the id.
        stream->nextCycleNs = MachineClock::NowNs();
        Tick(stream);
    }
    *id = stream->id;
    return kIOReturnSuccess;
}

void IOFireWireUserClient::Tick(const std::shared_ptr<IsochStream>& stream)
{
    // Called with the stream's lock held: asks for this millisecond's cycles, then waits for the
    // next one on the bus's clock.
    if (stream->ended)
        return;
    std::vector<uint8_t> registers;
    // Successive cycles are 125000 ns apart: if nextCycleNs is 1000000, the entry for i = 3 is the
    // register value at 1375000.
    for (uint32_t i = 0; i < kIOFireWireLibIsochCyclesPerMessage; ++i)
    {
        uint32_t reg = 0;
        SimFireWireBus::CycleTimeRegisterAt(stream->control, stream->nextCycleNs + i * kFWUserClientCycleNs,
                                            &reg);
        PutFWUserClientWord(registers, reg);
    }
    stream->owner->SendIsoch(FWUserClientStreamMessage(kIOFireWireLibIsochCyclesMessage, stream->id,
                                                       kIOFireWireLibIsochCyclesPerMessage, registers));
    // Advanced from the planned time and not from the present one, so an event that runs late does
    // not shift the later ones.
    stream->nextCycleNs += kIOFireWireLibIsochCyclesPerMessage * kFWUserClientCycleNs;
    std::weak_ptr<IsochStream> weak = stream;
    // The id is stored under the stream's lock, so a stop cancels the newest event. An event that
    // has already fired and waits for the lock is caught by the ended test at the top of Tick.
    stream->event = MachineClock::Schedule(stream->nextCycleNs,
                                           [weak]
                                           {
                                               if (std::shared_ptr<IsochStream> s = weak.lock())
                                               {
                                                   std::lock_guard<std::mutex> held(s->lock);
                                                   Tick(s);
                                               }
                                           });
}

IOReturn IOFireWireUserClient::SendIsochPackets(uint64_t id, const void* data, uint32_t length)
{
    std::shared_ptr<IsochStream> stream;
    {
        std::lock_guard<std::mutex> lk(fLock);
        for (const auto& s : fStreams)
            if (s->id == id)
                stream = s;
    }
    // A listening stream can't send, and its id gets the same answer as an unknown one.
    if (!stream || !stream->talking)
        return kIOReturnNotFound;
    if (length && !data)
        return kIOReturnBadArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<SimFireWireBus::IsochPacket> packets;
    uint32_t at = 0;
    // Checked whole before anything is sent: a malformed list sends nothing.
    while (at < length)
    {
        // Each entry begins with two words, header and cycle time. As at is below length here, the
        // subtraction can't wrap.
        if (length - at < 8)
            return kIOReturnBadArgument;
        uint32_t header = 0, cycleTime = 0;
        std::memcpy(&header, bytes + at, 4);
        std::memcpy(&cycleTime, bytes + at + 4, 4);
        at += 8;
        // The upper 16 bits are the data length, bits 14 and 15 the tag and the low 4 bits the
        // sync value. Header 0x00054003 gives size 5, tag 1 and sync 3, with 8 bytes of padded
        // data.
        const uint32_t size = header >> 16;
        const uint32_t padded = (size + 3) & ~3u;
        // Compared with the bytes left, not by adding to at, so a large size can't overflow the
        // sum. The padding of the last packet must be present too.
        if (size > kIOFireWireLibMaxIsochPacketBytes || padded > length - at)
            return kIOReturnBadArgument;
        // An entry of size 0 is valid but puts no packet in the list; only its 8 bytes are stepped
        // over.
        if (size)
        {
            SimFireWireBus::IsochPacket p;
            // The channel is the one the stream was started with; the header's channel bits are
            // not looked at.
            p.channel = stream->channel;
            p.tag = (header >> 14) & 3;
            p.sync = header & 0xF;
            p.cycleTime = cycleTime;
            p.bytes.assign(bytes + at, bytes + at + size);
            packets.push_back(std::move(p));
        }
        at += padded;
    }
    // Held while they go out, so that nothing of the stream follows its stop.
    std::lock_guard<std::mutex> held(stream->lock);
    // The stream was found without its lock, so a stop may have come in while the list was being
    // checked.
    if (stream->ended)
        return kIOReturnNotReady;
    if (!packets.empty())
        SimFireWireBus::SendIsochPackets(stream->control, packets);
    return kIOReturnSuccess;
}

IOReturn IOFireWireUserClient::StopIsochStream(uint64_t id)
{
    // Taken off the list first, so of two stops for one id only one goes on and sends the stopped
    // message.
    std::shared_ptr<IsochStream> stream;
    {
        std::lock_guard<std::mutex> lk(fLock);
        for (auto it = fStreams.begin(); it != fStreams.end(); ++it)
            if ((*it)->id == id)
            {
                stream = *it;
                fStreams.erase(it);
                break;
            }
    }
    if (!stream)
        return kIOReturnNotFound;
    MachineClock::EventId event;
    {
        // A delivery under way finishes first; none starts after this.
        std::lock_guard<std::mutex> held(stream->lock);
        stream->ended = true;
        // Copied out so that Cancel runs without the lock, which the event's own function also
        // takes. The same holds for removing the receiver below.
        event = stream->event;
        stream->event = 0;
    }
    if (event)
        MachineClock::Cancel(event);
    if (stream->receiver)
        SimFireWireBus::RemoveIsochReceiver(stream->control, stream->receiver);
    // Sent after ended is set and the sources are removed, which makes it the stream's last
    // message. It carries no count and no data.
    SendIsoch(FWUserClientStreamMessage(kIOFireWireLibIsochStoppedMessage, stream->id, 0, {}));
    return kIOReturnSuccess;
}

void IOFireWireUserClient::StopIsochStreams()
{
    std::vector<std::shared_ptr<IsochStream>> streams;
    {
        std::lock_guard<std::mutex> lk(fLock);
        // Works on a copy because StopIsochStream takes fLock and erases from fStreams. A stream
        // stopped by another call in the meantime just yields an ignored not-found result.
        streams = fStreams;
    }
    for (const auto& s : streams)
        StopIsochStream(s->id);
}

void IOFireWireUserClient::ReleaseSpaces()
{
    std::vector<Space*> spaces;
    {
        std::lock_guard<std::mutex> lk(fLock);
        // The swap empties the list in one step, so no other call can find these spaces. With
        // fPort cleared as well, a write that still arrives is answered as complete but not
        // reported.
        spaces.swap(fSpaces);
        fPort = 0;
    }
    IOFireWireController* control = fNub ? fNub->getController() : nullptr;
    {
        // One hold of the gate covers every deactivation; the spaces are released and freed only
        // afterwards, when no handler should still need its refcon.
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
    // A null nub means the connection is already closed, so a repeated close does nothing and
    // succeeds.
    if (!fNub)
        return kIOReturnSuccess;
    // Streams go first, while fIsochPort is still set, so that their stopped messages can be sent.
    // Clearing the port then makes new starts fail, and fNub is cleared last because ReleaseSpaces
    // reaches the work loop through it.
    StopIsochStreams();
    {
        std::lock_guard<std::mutex> lk(fLock);
        fIsochPort = 0;
    }
    ReleaseSpaces();
    fNub = nullptr;
    terminate();
    return kIOReturnSuccess;
}

IOReturn IOFireWireUserClient::clientDied()
{
    // A program that dies without closing gets the same teardown.
    return clientClose();
}
