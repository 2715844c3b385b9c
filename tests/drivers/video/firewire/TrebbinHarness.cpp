/*
 * Puts a simulated FireWire bus, a video node and the configuration service together for one test,
 * and turns the test's calls into calls on one of them. The constructor runs on the virtual clock
 * and takes the service through attach, probe and start by hand; a serial port driver joins when
 * StartSerialPort is called. The shared state is in Impl: the bus, the node, both drivers, and two
 * answer counters that bus callbacks raise and the Wait functions poll under one lock. The
 * destructor takes it all down, drivers first, then the node, the bus and the virtual clock.
 */
#include "TrebbinHarness.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "clock/MachineClock.h"
#include "com_orvo_driver_FireWireVideoConfig.h"
#include "com_orvo_driver_Orvo422Serial.h"
#include "serial/IORS232SerialStreamSync.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireUnit.h"
#include "libkern/OSBoolean.h"
#include "libkern/OSString.h"
#include "Orvo422SerialLink.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWireVideo/SimFireWireVideo.h"
#include "support/TestHelpers.h"
#include "workloop/IOLib.h"

using testsupport::kMs;

namespace trebbintest
{
namespace
{
// Keeps the arguments in call order, so a test can check the sequence as well as the values.
class FakePort : public Orvo422SerialLink
{
public:
    void SetSlaveEnabled(bool enabled) override { log.slave.push_back(enabled); }
    void SetTimeCodeQueryTiming(uint32_t word) override { log.timing.push_back(word); }
    SerialLog log;
};

// A provider that is no FireWire nub.
class PlainProvider : public IOService
{
    OSDeclareDefaultStructors(PlainProvider)
};
OSDefineMetaClassAndStructors(PlainProvider, IOService)
} // namespace
} // namespace trebbintest

// The bus and the video node are owned here. The service and the serial port are reference counted
// and released in the harness's destructor, while unit and other are borrowed from the simulation
// and never released.
struct trebbintest::Harness::Impl
{
    std::unique_ptr<SimFireWireBus> bus;
    std::unique_ptr<SimFireWireVideo> video;
    com_orvo_driver_FireWireVideoConfig* service = nullptr;
    IOFireWireUnit* unit = nullptr;
    // True when attach, probe and start all succeeded; the destructor terminates the service just
    // in that case.
    bool started = false;
    FakePort port;
    std::unique_ptr<MachineClock::AutoAdvance> clock;
    // A second simulated node, used to send the host writes whose source is not the video
    // interface.
    SimFireWireNode* other = nullptr;
    // Counts answers to status writes from both nodes over the harness's whole life; nothing sets
    // it back to zero.
    unsigned statusAnswered = 0;
    com_orvo_driver_Orvo422Serial* serial = nullptr;
    bool serialStarted = false;
    std::vector<uint32_t> deckCycles;
    unsigned serialAnswered = 0;
    // Guards statusAnswered and serialAnswered, which the answer callbacks raise while a test may
    // be polling them.
    std::mutex answerLock;
};

// An early return leaves started false and the later pointers null; the destructor checks for
// both. Tests should look at Started() before using the service, since the forwarding methods do
// not check for null.
trebbintest::Harness::Harness(const Options& options) : fImpl(std::make_unique<Impl>())
{
    // Comes before the bus is built, so that the simulation starts out on virtual time.
    MachineClock::UseVirtualClock(1'000'000'000);
    fImpl->bus = std::make_unique<SimFireWireBus>();
    // The controller sits in the registry, so that the service started beneath it is found.
    fImpl->bus->Controller()->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    SimFireWireVideo::Options o;
    o.model = options.zel4 ? SimFireWireVideo::Model::kZel4 : SimFireWireVideo::Model::kZel3;
    o.guid = options.guid;
    // The units stay unregistered because attach, probe and start are called by hand below.
    o.registerUnits = false;
    fImpl->video = SimFireWireVideo::Plug(*fImpl->bus, o);
    // Added before the clock moves, so that the wait below also covers this node joining the bus.
    fImpl->other = fImpl->bus->AddNode();
    MachineClock::Advance(10 * kMs); // the bus resets end
    if (!fImpl->video)
        return;
    fImpl->unit = fImpl->video->ConfigUnit();
    auto* service = new com_orvo_driver_FireWireVideoConfig;
    // Stored before init, so that the destructor releases the object even when init fails.
    fImpl->service = service;
    if (!service->init(nullptr))
        return;
    // Set after init, which creates the property table, and before start, so that the driver can
    // see it while starting.
    if (options.forceFixedGUID)
        service->setProperty("OrvoForceFixedGUID", true);
    SInt32 score = 0;
    // Until here time moved just by the explicit Advance call. From now on it runs by itself, so
    // that waits inside the calls below can end.
    fImpl->clock = std::make_unique<MachineClock::AutoAdvance>();
    // The order is the one IOKit uses, and && stops at the first failure. A probe counts as
    // accepted when it returns the service itself; null means that it declined.
    fImpl->started = service->attach(fImpl->unit) && service->probe(fImpl->unit, &score) == service &&
                     service->start(fImpl->unit);
}

trebbintest::Harness::~Harness()
{
    // The port was started last, so it goes first, while the service, the node and the bus are
    // still there.
    if (fImpl->serial)
    {
        if (fImpl->serialStarted)
            fImpl->serial->terminate();
        // Bus traffic still queued for the port runs out before the reference is dropped.
        Settle();
        fImpl->serial->release();
    }
    if (fImpl->service)
    {
        if (fImpl->started)
        {
            // The fake port is a member of Impl, so the service has to let go of its address
            // before it is terminated.
            fImpl->service->SetSerialPort(nullptr);
            fImpl->service->terminate();
        }
        Settle();
        // Gives back the reference that came with new.
        fImpl->service->release();
    }
    // Settle needs the clock to run by itself, so this comes after the last Settle. From here time
    // moves just by the Advance calls.
    fImpl->clock.reset();
    // Events due within the next 100 ms fire while the node still exists; the second advance does
    // the same for what is left on the bus after the node has gone.
    MachineClock::Advance(100 * kMs);
    fImpl->video.reset();
    MachineClock::Advance(100 * kMs);
    // Undoes the constructor's attachToParent while the bus still holds the controller.
    fImpl->bus->Controller()->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    fImpl->bus.reset();
    // Last, so that the bus is also destroyed under virtual time and later code finds the real
    // clock again.
    MachineClock::UseRealClock();
}

bool trebbintest::Harness::Started() const
{
    return fImpl->started;
}

// Uses a new service for each unit, so the running one is not disturbed and no probe sees state
// from the one before. The new services are neither attached nor started. A unit without a
// readable directory or version key is listed with version 0.
std::vector<std::pair<uint32_t, bool>> trebbintest::Harness::ProbeUnits()
{
    std::vector<std::pair<uint32_t, bool>> result;
    for (IOFireWireUnit* unit : fImpl->video->Units())
    {
        IOConfigDirectory* dir = nullptr;
        UInt32 version = 0;
        if (unit->getConfigDirectory(dir) == kIOReturnSuccess && dir)
        {
            dir->getKeyValue(kConfigUnitSwVersionKey, version);
            // getConfigDirectory hands over a reference, which has to be given back here.
            dir->release();
        }
        auto* probe = new com_orvo_driver_FireWireVideoConfig;
        probe->init(nullptr);
        SInt32 score = 0;
        result.emplace_back(version, probe->probe(unit, &score) == probe);
        probe->release();
    }
    return result;
}

bool trebbintest::Harness::ProbeNonFireWireProvider()
{
    auto* provider = new PlainProvider;
    provider->init(nullptr);
    auto* probe = new com_orvo_driver_FireWireVideoConfig;
    probe->init(nullptr);
    SInt32 score = 0;
    // The comparison is made before the release, while both pointers are still valid.
    const bool taken = probe->probe(provider, &score) == probe;
    probe->release();
    provider->release();
    return taken;
}

std::string trebbintest::Harness::StringProperty(const char* key)
{
    // The cast gives null for a missing property and for one that is not a string, so both read as
    // "". The text is copied into the returned std::string, so it outlives the property.
    auto* text = OSDynamicCast(OSString, fImpl->service->getProperty(key));
    return text ? text->getCStringNoCopy() : "";
}

int32_t trebbintest::Harness::Read(uint32_t address, uint32_t& value)
{
    return fImpl->service->ReadQuadletSync(address, &value);
}

int32_t trebbintest::Harness::Write(uint32_t address, uint32_t value, bool notify)
{
    return fImpl->service->WriteQuadletSync(address, value, notify);
}

int32_t trebbintest::Harness::UploadKernelBuffer(const std::vector<uint8_t>& bytes, uint32_t channel,
                                                 bool nullAddress)
{
    // With nullAddress the length stays real: 300 bytes go out as address 0 with size 300.
    // Otherwise the driver gets the vector's own memory, which the caller must keep alive and
    // unchanged while the driver uses it.
    const uint64_t address = nullAddress ? 0 : reinterpret_cast<uintptr_t>(bytes.data());
    return fImpl->service->SendBufferASyncStreaming(kernel_task, address, uint32_t(bytes.size()), channel);
}

int32_t trebbintest::Harness::Message(uint32_t type)
{
    return fImpl->service->message(type, fImpl->unit, nullptr);
}

uint32_t trebbintest::Harness::MaxBusStall()
{
    return fImpl->service->MaxBusStall();
}

unsigned trebbintest::Harness::ClientCount()
{
    return fImpl->service->ClientCount();
}

void trebbintest::Harness::LinkSerialPort(bool linked)
{
    // Unlinking does not clear the log, so what was recorded can still be read afterwards.
    fImpl->service->SetSerialPort(linked ? &fImpl->port : nullptr);
}

trebbintest::SerialLog trebbintest::Harness::Serial() const
{
    // Returns a copy; calls recorded later do not show up in it.
    return fImpl->port.log;
}

uint32_t trebbintest::Harness::NodeRegister(uint32_t address)
{
    // Asks the simulated node directly, without going through the service as Read does.
    return fImpl->video->Register(address);
}

void trebbintest::Harness::SetNodeRegister(uint32_t address, uint32_t value)
{
    fImpl->video->SetRegister(address, value);
}

std::vector<trebbintest::Harness::NodeWrite> trebbintest::Harness::NodeWrites()
{
    // Copied into the header's own type, so that tests need no simulation header.
    std::vector<NodeWrite> writes;
    for (const auto& w : fImpl->video->Writes())
        writes.push_back({w.address, w.value});
    return writes;
}

void trebbintest::Harness::ClearNodeWrites()
{
    fImpl->video->ClearWrites();
}

void trebbintest::Harness::FailNextRequests(unsigned count)
{
    fImpl->video->FailNextRequests(count);
}

std::vector<uint32_t> trebbintest::Harness::StreamPacketSizes()
{
    std::vector<uint32_t> sizes;
    for (const auto& p : fImpl->video->StreamPackets())
        sizes.push_back(p.size);
    return sizes;
}

uint32_t trebbintest::Harness::LoadedCapabilities()
{
    return fImpl->video->LoadedCapabilities();
}

void trebbintest::Harness::SetNodeStreamFormat(uint32_t frameBytes, uint32_t packetBytes,
                                               uint32_t cyclesPerFrame)
{
    SimFireWireVideo::StreamFormat format;
    format.frameBytes = frameBytes;
    format.packetBytes = packetBytes;
    format.cyclesPerFrame = cyclesPerFrame;
    fImpl->video->SetStreamFormat(format);
}

bool trebbintest::Harness::NodeStreaming()
{
    return fImpl->video->Streaming();
}

uint64_t trebbintest::Harness::NodeSentFrames()
{
    return fImpl->video->SentFrames();
}

uint64_t trebbintest::Harness::NodeReceivedPackets()
{
    return fImpl->video->ReceivedPackets();
}

uint64_t trebbintest::Harness::NodeReceivedFrames()
{
    return fImpl->video->ReceivedFrames();
}

std::vector<uint8_t> trebbintest::Harness::NodeLastReceivedFrame()
{
    return fImpl->video->LastReceivedFrame();
}

std::vector<uint8_t> trebbintest::Harness::NodeTestPicture(uint32_t frame)
{
    // Built from the node's present format, so take the expected picture before changing the
    // format with SetNodeStreamFormat.
    return SimFireWireVideo::TestPicture(fImpl->video->GetStreamFormat(), frame);
}

uint64_t trebbintest::Harness::NodeSentVSyncs()
{
    return fImpl->video->SentVSyncs();
}

std::vector<uint32_t> trebbintest::Harness::NodeRecentVSyncs()
{
    return fImpl->video->RecentVSyncs();
}

bool trebbintest::Harness::SendStatus(uint32_t value)
{
    // The callback captures Impl, not the harness. That holds because the destructor destroys the
    // node and the bus before Impl goes. The answer's code is ignored, so a refused write counts
    // as answered too.
    return fImpl->video->SendStatus(value,
                                    [impl = fImpl.get()](uint32_t)
                                    {
                                        std::lock_guard<std::mutex> g(impl->answerLock);
                                        ++impl->statusAnswered;
                                    });
}

void trebbintest::Harness::SendStatusFromOtherNode(uint32_t value)
{
    // Most significant byte first, as quadlets travel on the bus: 0x12345678 becomes 12 34 56 78.
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                              uint8_t(value)};
    // Goes to the same address the video node uses, so the source node is what differs. It raises
    // the same counter as SendStatus.
    fImpl->other->Write(fImpl->video->StatusAddress(), bytes, 4,
                        [impl = fImpl.get()](uint32_t)
                        {
                            std::lock_guard<std::mutex> g(impl->answerLock);
                            ++impl->statusAnswered;
                        });
}

// The count is a total since the harness was built: after two answered writes, waiting for one
// more means passing 3. Gives up and returns false after 1000 sleeps of 1 ms.
bool trebbintest::Harness::WaitForStatusAnswers(unsigned count)
{
    for (int i = 0; i < 1000; ++i)
    {
        {
            std::lock_guard<std::mutex> g(fImpl->answerLock);
            if (fImpl->statusAnswered >= count)
                return true;
        }
        // Sleeps outside the lock's scope, so that the callback can take the lock and raise the
        // counter.
        IOSleep(1);
    }
    return false;
}

uint32_t trebbintest::Harness::LocalNodeNumber()
{
    // A node ID holds the bus number in its upper ten bits and the node number in the lower six:
    // 0xFFC1 gives 1.
    return fImpl->bus->LocalNodeID() & 0x3F;
}

uint32_t trebbintest::Harness::SpaceAddressHi()
{
    return fImpl->service->Access().SpaceAddressHi();
}

uint32_t trebbintest::Harness::SpaceAddressLo()
{
    return fImpl->service->Access().SpaceAddressLo();
}

unsigned trebbintest::Harness::Transactions()
{
    return fImpl->bus->TransactionCount();
}

unsigned trebbintest::Harness::Submissions()
{
    return fImpl->bus->SubmissionCount();
}

void trebbintest::Harness::BusReset()
{
    fImpl->bus->BusReset();
}

// Polls until no clock event is pending, for at most 1000 rounds, and gives no sign when it stops
// at that bound. It relies on the clock running by itself.
void trebbintest::Harness::Settle()
{
    // The clock moves on while this thread sleeps in the stand-in's waits.
    for (int i = 0; i < 1000 && MachineClock::PendingEvents() > 0; ++i)
        IOSleep(1);
    // One more sleep gives other threads time to finish work that the last event set off.
    IOSleep(1);
}

// ---- the RS-422 port

bool trebbintest::Harness::StartSerialPort()
{
    // The port is started on the third unit, so a node with fewer than three is refused. Call this
    // once per harness: there is one serial pointer, and the destructor releases just the port it
    // holds.
    std::vector<IOFireWireUnit*> units = fImpl->video->Units();
    if (units.size() < 3)
        return false;
    auto* port = new com_orvo_driver_Orvo422Serial;
    // Stored at once, so that a port whose init or start fails is still released.
    fImpl->serial = port;
    if (!port->init(nullptr))
        return false;
    SInt32 score = 0;
    fImpl->serialStarted =
        port->attach(units[2]) && port->probe(units[2], &score) == port && port->start(units[2]);
    return fImpl->serialStarted;
}

// Works like ProbeUnits with the port class, and does not need StartSerialPort, as each port
// probed is its own object.
std::vector<std::pair<uint32_t, bool>> trebbintest::Harness::ProbeSerialUnits()
{
    std::vector<std::pair<uint32_t, bool>> result;
    for (IOFireWireUnit* unit : fImpl->video->Units())
    {
        IOConfigDirectory* dir = nullptr;
        UInt32 version = 0;
        if (unit->getConfigDirectory(dir) == kIOReturnSuccess && dir)
        {
            dir->getKeyValue(kConfigUnitSwVersionKey, version);
            dir->release();
        }
        auto* port = new com_orvo_driver_Orvo422Serial;
        port->init(nullptr);
        SInt32 score = 0;
        result.emplace_back(version, port->probe(unit, &score) == port);
        port->release();
    }
    return result;
}

namespace
{
// Finds the tty stream as the port's client. Gives null before StartSerialPort, or when the client
// is of another class, so the stream queries below then answer "" or false.
IORS232SerialStreamSync* StreamOf(com_orvo_driver_Orvo422Serial* port)
{
    return port ? OSDynamicCast(IORS232SerialStreamSync, port->getClient()) : nullptr;
}
} // namespace

std::string trebbintest::Harness::SerialProperty(const char* key)
{
    IORS232SerialStreamSync* stream = StreamOf(fImpl->serial);
    auto* s = stream ? OSDynamicCast(OSString, stream->getProperty(key)) : nullptr;
    return s ? s->getCStringNoCopy() : "";
}

bool trebbintest::Harness::SerialHidden()
{
    IORS232SerialStreamSync* stream = StreamOf(fImpl->serial);
    // Comparing pointers is enough, because OSBoolean has one shared object for true. A missing
    // property counts as not hidden.
    return stream && stream->getProperty("HiddenPort") == kOSBooleanTrue;
}

std::string trebbintest::Harness::SerialTTYPath()
{
    IORS232SerialStreamSync* stream = StreamOf(fImpl->serial);
    return stream ? stream->TTYPath() : "";
}

bool trebbintest::Harness::SerialSessionActive()
{
    IORS232SerialStreamSync* stream = StreamOf(fImpl->serial);
    return stream && stream->SessionActive();
}

int32_t trebbintest::Harness::SerialAcquire(bool sleep)
{
    // The port is passed as its own reference argument, here and in the calls below. They use the
    // port without a null check, so StartSerialPort must have created it first.
    return fImpl->serial->acquirePort(sleep, fImpl->serial);
}

int32_t trebbintest::Harness::SerialRelease()
{
    return fImpl->serial->releasePort(fImpl->serial);
}

int32_t trebbintest::Harness::SerialActivate()
{
    // The 1 asks for the active state, and the event's own result is returned.
    return fImpl->serial->executeEvent(PD_E_ACTIVE, 1, fImpl->serial);
}

uint32_t trebbintest::Harness::SerialState()
{
    return fImpl->serial->getState(fImpl->serial);
}

int32_t trebbintest::Harness::SerialWrite(const std::vector<uint8_t>& bytes, uint32_t& count)
{
    // enqueueData takes a pointer to writable bytes, so the const input is copied first.
    std::vector<uint8_t> copy = bytes;
    UInt32 n = 0;
    // With false the call does not sleep until there is room, so fewer bytes than given may be
    // taken; count tells how many.
    const IOReturn r = fImpl->serial->enqueueData(copy.data(), UInt32(copy.size()), &n, false, fImpl->serial);
    count = n;
    return r;
}

std::vector<uint8_t> trebbintest::Harness::SerialRead()
{
    uint8_t buffer[300];
    UInt32 count = 0;
    // A minimum of 0 means that the call does not wait for data. An empty result stands for a
    // failed call as well as for an empty ring, and one call returns 300 bytes at most.
    if (fImpl->serial->dequeueData(buffer, sizeof buffer, &count, 0, fImpl->serial) != kIOReturnSuccess)
        return {};
    return std::vector<uint8_t>(buffer, buffer + count);
}

bool trebbintest::Harness::SerialSlaveEnabled()
{
    return fImpl->serial->SlaveEnabled();
}

std::vector<std::vector<uint8_t>> trebbintest::Harness::SerialBlocks(bool clear)
{
    return fImpl->video->SerialBlocks(clear);
}

bool trebbintest::Harness::SendSerialBlock(uint8_t kind, const std::vector<uint8_t>& data, uint32_t stamp,
                                           int count)
{
    // Answers go to a counter of their own, so status and serial waits do not mix.
    return fImpl->video->SendSerialBlock(kind, data, stamp, count,
                                         [impl = fImpl.get()](uint32_t)
                                         {
                                             std::lock_guard<std::mutex> g(impl->answerLock);
                                             ++impl->serialAnswered;
                                         });
}

// Sends the block's bytes exactly as given, to the address found in the node's registers, so the
// port must have set those first.
void trebbintest::Harness::SendSerialBlockFromOtherNode(const std::vector<uint8_t>& block)
{
    const uint32_t hi = fImpl->video->Register(SimFireWireVideo::kSerialAddressHi);
    const uint32_t lo = fImpl->video->Register(SimFireWireVideo::kSerialAddressLo);
    // The first register holds the node ID in its upper half and the top 16 address bits in its
    // lower half: 0xFFC00001 gives node 0xFFC0 and address high 0x0001.
    fImpl->other->Write(FWAddress(uint16_t(hi & 0xFFFF), lo, uint16_t(hi >> 16)), block.data(),
                        uint32_t(block.size()),
                        [impl = fImpl.get()](uint32_t)
                        {
                            std::lock_guard<std::mutex> g(impl->answerLock);
                            ++impl->serialAnswered;
                        });
}

// Polls as WaitForStatusAnswers does, with the same bound. Its total also runs from the harness's
// start and includes blocks from the other node.
bool trebbintest::Harness::WaitForSerialAnswers(unsigned count)
{
    for (int i = 0; i < 1000; ++i)
    {
        {
            std::lock_guard<std::mutex> g(fImpl->answerLock);
            if (fImpl->serialAnswered >= count)
                return true;
        }
        IOSleep(1);
    }
    return false;
}

void trebbintest::Harness::SetDeckTimecode(uint32_t hours, uint32_t minutes, uint32_t seconds,
                                           uint32_t frames)
{
    fImpl->video->Deck().SetTimecode(hours, minutes, seconds, frames);
}

void trebbintest::Harness::SetDeckSilent(bool silent)
{
    fImpl->video->Deck().SetSilent(silent);
}

std::vector<uint32_t> trebbintest::Harness::DeckCommandCycles()
{
    std::vector<uint32_t> cycles;
    // Bits 12 to 24 of the cycle time register are the cycle count: 0x0200A123 gives 10. It wraps
    // after 7999, once a second, so differences have to be taken modulo 8000. The time is the one
    // stored with the command, so reading the list late changes nothing.
    for (const SimSony9PinDeck::Command& c : fImpl->video->Deck().Commands())
        cycles.push_back((fImpl->bus->CycleTimeRegisterAt(c.timeNs) >> 12) & 0x1FFF);
    return cycles;
}

uint32_t trebbintest::Harness::BusCycleTime()
{
    UInt32 cycleTime = 0;
    // Returns the whole register with seconds, cycle and offset; shift and mask it as above before
    // comparing it with DeckCommandCycles.
    fImpl->bus->Controller()->getCycleTime(cycleTime);
    return cycleTime;
}

void trebbintest::Harness::Wait(unsigned ms)
{
    IOSleep(ms);
}

uint32_t trebbintest::TimeSenseWaitCycles(uint32_t now, uint32_t word)
{
    // A static call, so the arithmetic can be tested with plain numbers and no harness.
    return com_orvo_driver_Orvo422Serial::TimeSenseWaitCycles(now, word);
}

uint32_t trebbintest::CycleTimeMinusCycles(uint32_t cycleTime, uint32_t cycles)
{
    return com_orvo_driver_Orvo422Serial::CycleTimeMinusCycles(cycleTime, cycles);
}
