/*
 * Builds the simulated bus that the library's tests talk to, and drives it with a virtual clock.
 * The constructor switches the clock first, then makes the bus, plugs in the video interface and
 * finally lets the clock run by itself; the destructor takes these down in reverse. Queries and
 * resets go straight to the simulated objects. Isochronous packets are converted between the two
 * packet types, and those heard are gathered by a receiver callback into a list under a lock.
 */
#include "FireWireLibBus.h"

#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWireVideo/SimFireWireVideo.h"
#include "clock/MachineClock.h"
#include "firewire/IOFireWireController.h"
#include "iocore/IORegistryEntry.h"
#include "support/TestHelpers.h"

#include <mutex>
#include "workloop/IOLib.h"

using testsupport::kMs;

// heardLock guards heard. A receiver of 0 means that none was registered.
struct fwlibbus::Bus::Impl
{
    mutable std::mutex heardLock;
    std::vector<IsochPacket> heard;
    uint64_t receiver = 0;
    std::unique_ptr<SimFireWireBus> bus;
    std::unique_ptr<SimFireWireVideo> video;
    std::unique_ptr<MachineClock::AutoAdvance> clock;
};

fwlibbus::Bus::Bus() : fImpl(std::make_unique<Impl>())
{
    MachineClock::UseVirtualClock(1'000'000'000);
    fImpl->bus = std::make_unique<SimFireWireBus>();
    // The controller sits in the registry, so that programs find the units beneath it.
    fImpl->bus->Controller()->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    SimFireWireVideo::Options options;
    options.registerUnits = true;
    // May leave video null, which Ok reports and the calls that need the interface check for.
    fImpl->video = SimFireWireVideo::Plug(*fImpl->bus, options);
    MachineClock::Advance(10 * kMs); // the bus resets end
    // Made last: until here the clock moves only by the explicit Advance.
    fImpl->clock = std::make_unique<MachineClock::AutoAdvance>();
}

fwlibbus::Bus::~Bus()
{
    // The receiver's callback holds a raw pointer to Impl, so it has to go before anything it
    // uses.
    if (fImpl->receiver)
        fImpl->bus->RemoveIsochReceiver(fImpl->receiver);
    // Stops the clock's own running before it is advanced by hand below. Each advance lets timed
    // work fall due before the next object is destroyed.
    fImpl->clock.reset();
    MachineClock::Advance(100 * kMs);
    fImpl->video.reset();
    MachineClock::Advance(100 * kMs);
    fImpl->bus->Controller()->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    fImpl->bus.reset();
    MachineClock::UseRealClock();
}

bool fwlibbus::Bus::Ok() const
{
    return fImpl->video != nullptr;
}

uint32_t fwlibbus::Bus::BandwidthFree() const
{
    return fImpl->bus->BandwidthAvailable();
}

uint16_t fwlibbus::Bus::InterfaceNodeID() const
{
    return fImpl->video ? fImpl->video->NodeID() : 0;
}

uint16_t fwlibbus::Bus::HostNodeID() const
{
    return fImpl->bus->LocalNodeID();
}

uint32_t fwlibbus::Bus::Generation() const
{
    return fImpl->bus->Generation();
}

uint64_t fwlibbus::Bus::ChannelsFree() const
{
    return fImpl->bus->ChannelsAvailable();
}

// Without an interface this answers false and done is not called.
bool fwlibbus::Bus::Write(uint16_t addressHi, uint32_t addressLo, const std::vector<uint8_t>& bytes,
                          std::function<void(uint32_t rcode)> done)
{
    return fImpl->video && fImpl->video->SendWrite(FWAddress(addressHi, addressLo, fImpl->bus->LocalNodeID()),
                                                   bytes, std::move(done));
}

void fwlibbus::Bus::BusReset()
{
    fImpl->bus->BusReset();
}

// The wait is bounded at 1000 sleeps, so a bus that keeps scheduling events cannot hold the caller
// for good.
void fwlibbus::Bus::Settle()
{
    // The clock moves on while this thread sleeps in the stand-in's waits.
    for (int i = 0; i < 1000 && MachineClock::PendingEvents() > 0; ++i)
        IOSleep(1);
    IOSleep(1);
}

bool fwlibbus::Bus::SendIsoch(uint32_t channel, const std::vector<IsochPacket>& packets)
{
    std::vector<SimFireWireBus::IsochPacket> out;
    // Read once, so that all packets given without a cycle time (0) carry the same one.
    const uint32_t cycle = fImpl->bus->CycleTimeRegister();
    for (const IsochPacket& p : packets)
    {
        SimFireWireBus::IsochPacket q;
        q.channel = channel;
        q.sync = p.sync;
        q.cycleTime = p.cycleTime ? p.cycleTime : cycle;
        q.bytes = p.bytes;
        out.push_back(std::move(q));
    }
    fImpl->bus->SendIsochPackets(out);
    return true;
}

// One receiver id is kept, and the destructor removes that one.
void fwlibbus::Bus::HearIsoch(uint32_t channel)
{
    Impl* impl = fImpl.get();
    fImpl->receiver =
        fImpl->bus->AddIsochReceiver(channel,
                                     [impl](const std::vector<const SimFireWireBus::IsochPacket*>& packets)
                                     {
                                         std::lock_guard<std::mutex> lk(impl->heardLock);
                                         for (const SimFireWireBus::IsochPacket* p : packets)
                                             impl->heard.push_back({p->bytes, p->sync, p->cycleTime});
                                     });
}

// Hands out a copy made under the lock, so the caller can walk it while more packets arrive.
std::vector<fwlibbus::Bus::IsochPacket> fwlibbus::Bus::HeardIsoch() const
{
    std::lock_guard<std::mutex> lk(fImpl->heardLock);
    return fImpl->heard;
}
