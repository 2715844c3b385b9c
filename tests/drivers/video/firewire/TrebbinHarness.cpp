#include "TrebbinHarness.h"

#include <chrono>
#include <thread>

#include "clock/MachineClock.h"
#include "com_orvo_driver_FireWireVideoConfig.h"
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

struct trebbintest::Harness::Impl
{
    std::unique_ptr<SimFireWireBus> bus;
    std::unique_ptr<SimFireWireVideo> video;
    com_orvo_driver_FireWireVideoConfig* service = nullptr;
    IOFireWireUnit* unit = nullptr;
    bool started = false;
    FakePort port;
    std::unique_ptr<MachineClock::AutoAdvance> clock;
    SimFireWireNode* other = nullptr;
    unsigned statusAnswered = 0;
    std::mutex answerLock;
};

trebbintest::Harness::Harness(const Options& options) : fImpl(std::make_unique<Impl>())
{
    MachineClock::UseVirtualClock(1'000'000'000);
    fImpl->bus = std::make_unique<SimFireWireBus>();
    // The controller sits in the registry, so that the service started beneath it is found.
    fImpl->bus->Controller()->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    SimFireWireVideo::Options o;
    o.model = options.zel4 ? SimFireWireVideo::Model::kZel4 : SimFireWireVideo::Model::kZel3;
    o.guid = options.guid;
    o.registerUnits = false;
    fImpl->video = SimFireWireVideo::Plug(*fImpl->bus, o);
    fImpl->other = fImpl->bus->AddNode();
    MachineClock::Advance(10 * kMs); // the bus resets end
    if (!fImpl->video)
        return;
    fImpl->unit = fImpl->video->ConfigUnit();
    auto* service = new com_orvo_driver_FireWireVideoConfig;
    fImpl->service = service;
    if (!service->init(nullptr))
        return;
    if (options.forceFixedGUID)
        service->setProperty("OrvoForceFixedGUID", true);
    SInt32 score = 0;
    fImpl->clock = std::make_unique<MachineClock::AutoAdvance>();
    fImpl->started = service->attach(fImpl->unit) && service->probe(fImpl->unit, &score) == service &&
                     service->start(fImpl->unit);
}

trebbintest::Harness::~Harness()
{
    if (fImpl->service)
    {
        if (fImpl->started)
        {
            fImpl->service->SetSerialPort(nullptr);
            fImpl->service->terminate();
        }
        Settle();
        fImpl->service->release();
    }
    fImpl->clock.reset();
    MachineClock::Advance(100 * kMs);
    fImpl->video.reset();
    MachineClock::Advance(100 * kMs);
    fImpl->bus->Controller()->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    fImpl->bus.reset();
    MachineClock::UseRealClock();
}

bool trebbintest::Harness::Started() const
{
    return fImpl->started;
}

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
    const bool taken = probe->probe(provider, &score) == probe;
    probe->release();
    provider->release();
    return taken;
}

std::string trebbintest::Harness::StringProperty(const char* key)
{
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
    fImpl->service->SetSerialPort(linked ? &fImpl->port : nullptr);
}

trebbintest::SerialLog trebbintest::Harness::Serial() const
{
    return fImpl->port.log;
}

uint32_t trebbintest::Harness::NodeRegister(uint32_t address)
{
    return fImpl->video->Register(address);
}

void trebbintest::Harness::SetNodeRegister(uint32_t address, uint32_t value)
{
    fImpl->video->SetRegister(address, value);
}

std::vector<trebbintest::Harness::NodeWrite> trebbintest::Harness::NodeWrites()
{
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

bool trebbintest::Harness::SendStatus(uint32_t value)
{
    return fImpl->video->SendStatus(value,
                                    [impl = fImpl.get()](uint32_t)
                                    {
                                        std::lock_guard<std::mutex> g(impl->answerLock);
                                        ++impl->statusAnswered;
                                    });
}

void trebbintest::Harness::SendStatusFromOtherNode(uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                              uint8_t(value)};
    fImpl->other->Write(fImpl->video->StatusAddress(), bytes, 4,
                        [impl = fImpl.get()](uint32_t)
                        {
                            std::lock_guard<std::mutex> g(impl->answerLock);
                            ++impl->statusAnswered;
                        });
}

bool trebbintest::Harness::WaitForStatusAnswers(unsigned count)
{
    for (int i = 0; i < 1000; ++i)
    {
        {
            std::lock_guard<std::mutex> g(fImpl->answerLock);
            if (fImpl->statusAnswered >= count)
                return true;
        }
        IOSleep(1);
    }
    return false;
}

uint32_t trebbintest::Harness::LocalNodeNumber()
{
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

void trebbintest::Harness::BusReset()
{
    fImpl->bus->BusReset();
}

void trebbintest::Harness::Settle()
{
    // The clock moves on while this thread sleeps in the stand-in's waits.
    for (int i = 0; i < 1000 && MachineClock::PendingEvents() > 0; ++i)
        IOSleep(1);
    IOSleep(1);
}
