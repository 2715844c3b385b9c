#include "driverhost/DriverHostSimulation.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <thread>

#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_FWProvider.h"
#include "engine/FireWireInputBuffer.h"
#include "engine/FireWireOutputProgram.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimFireWire/SimIsochStream.h"
#include "driverhost/DriverHost.h"
#include "libkern/OSContainers.h"

namespace
{
// A guard against a bus reset that never ends, not a timing: a reset takes a few milliseconds.
const int kResetLimitMs = 10000;

std::string Hex64(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// The driver that took the unit (its first client that is a service with a class), or null.
IOService* DriverOf(IOService* unit)
{
    IOService* found = nullptr;
    OSIterator* it = unit->getClientIterator();
    while (OSObject* o = it ? it->getNextObject() : nullptr)
        if (auto* s = OSDynamicCast(IOService, o); s && !s->isInactive())
        {
            found = s;
            break;
        }
    if (it)
        it->release();
    return found;
}

std::string StringProperty(IOService* s, const char* key)
{
    auto* v = OSDynamicCast(OSString, s->getProperty(key));
    return v ? v->getCStringNoCopy() : "";
}

// Moves one interface's streams: each start word the driver writes connects a new pump, at 8000
// cycles a second on the real clock, between the interface's stream model and the two programs
// the driver's FireWire provider has just built; the stop word stops it. Each start is logged with
// the rate the interface runs at and whether it loops back, each stop with what the stream moved.
struct StreamPump
{
    SimFireWireBus* bus = nullptr;
    void (*log)(const std::string&) = nullptr;
    std::mutex lock;
    bool loopback = false;
    std::shared_ptr<SimAudioStreamModel> model;
    std::unique_ptr<SimIsochStreamPump> pump;

    void Changed(SimFireWireInterface& iface, bool started)
    {
        std::lock_guard<std::mutex> g(lock);
        if (pump)
            pump->Stop();
        const std::string what = "stream of interface " + std::string(iface.Profile().name) + " (GUID " +
                                 Hex64(iface.GUID()) + ")";
        if (!started)
        {
            // What moved while it ran: data packets from the host and frames to it.
            if (log)
                log(what + ": stopped" +
                    (model ? " after " + std::to_string(model->DataPackets()) + " data packets in and " +
                                 std::to_string(model->FramesProduced()) + " frames out"
                           : std::string()));
            return;
        }
        auto* device = OSDynamicCast(com_orvo_driver_FWA_Device, DriverOf(iface.Unit()));
        auto* provider =
            device ? OSDynamicCast(com_orvo_driver_FWA_FWProvider, device->GetProvider()) : nullptr;
        auto* out = provider ? static_cast<FireWireOutputProgram*>(provider->GetOutputProgram()) : nullptr;
        auto* in = provider ? static_cast<FireWireInputBuffer*>(provider->GetInputBuffer()) : nullptr;
        if (!out || !in)
            return;
        pump.reset();
        model = iface.StreamModel();
        if (!model)
            return;
        model->SetLoopback(loopback);
        SimFireWireBus* b = bus;
        pump =
            std::make_unique<SimIsochStreamPump>(model.get(), out->GetProgramStart(), in->GetProgramStart(),
                                                 [b] { return b->CycleTimeRegister(); });
        pump->Start();
        if (log)
            log(what + ": started at " + std::to_string(model->SampleRate()) + " Hz" +
                (loopback ? ", loopback" : ""));
    }
    void SetLoopback(bool on)
    {
        std::lock_guard<std::mutex> g(lock);
        loopback = on;
        if (model)
            model->SetLoopback(on);
    }
    void Stop()
    {
        std::lock_guard<std::mutex> g(lock);
        pump.reset();
        model.reset();
    }
};
} // namespace

struct DriverHostSimulation::Impl
{
    std::unique_ptr<SimFireWireBus> bus;
    std::vector<SimFireWireInterface*> interfaces; // owned by the bus
    std::vector<std::unique_ptr<StreamPump>> pumps;
    size_t devices = 0;
    bool loopback = false;

    bool waitForResetEnd() const
    {
        for (int waited = 0; bus->InReset(); ++waited)
        {
            if (waited >= kResetLimitMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

DriverHostSimulation::DriverHostSimulation() : fImpl(std::make_unique<Impl>()) {}

DriverHostSimulation::~DriverHostSimulation()
{
    Unplug();
}

bool DriverHostSimulation::Plug(const std::vector<std::string>& models, void (*log)(const std::string&),
                                std::string& error)
{
    Impl& s = *fImpl;
    std::vector<uint32_t> types;
    for (const std::string& m : models)
    {
        uint32_t type = 0;
        if (!DriverHostModelBoxType(m, type))
        {
            error = "unknown interface model " + m + " (the models are " + DriverHostModelList() + ")";
            return false;
        }
        types.push_back(type);
    }
    if (!s.bus)
    {
        // The bus's controller sits in the registry as the machine's FireWire controller would.
        s.bus = std::make_unique<SimFireWireBus>();
        IOFireWireController* controller = s.bus->Controller();
        if (!controller || !controller->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane))
        {
            s.bus.reset();
            error = "the simulated FireWire bus could not be made";
            return false;
        }
        controller->registerService();
    }
    for (size_t i = 0; i < types.size(); ++i)
    {
        SimFireWireInterface* iface = s.bus->AddInterface(types[i]);
        if (!iface)
        {
            error = "the simulated " + models[i] + " could not be made";
            return false;
        }
        s.interfaces.push_back(iface);
        auto pump = std::make_unique<StreamPump>();
        pump->bus = s.bus.get();
        pump->log = log;
        pump->loopback = s.loopback;
        StreamPump* raw = pump.get();
        s.pumps.push_back(std::move(pump));
        iface->SetStreamListener([raw](SimFireWireInterface& i, bool started) { raw->Changed(i, started); });
        // The interface answers once its node is on the bus again.
        if (!s.waitForResetEnd())
        {
            error = "the simulated bus did not come out of its reset";
            return false;
        }
        iface->Device()->registerService();
        iface->Unit()->registerService(); // the drivers match and start here
        const std::string what =
            "interface " + std::string(iface->Profile().name) + " (GUID " + Hex64(iface->GUID()) + ")";
        if (IOService* driver = DriverOf(iface->Unit()))
        {
            s.devices++;
            const std::string name = StringProperty(driver, "IOAudioDeviceName");
            log(what + ": " + driver->getMetaClass()->getClassName() +
                (name.empty() ? std::string() : " \"" + name + "\"") + " started");
        }
        else
            log(what + ": no driver took it");
    }
    return true;
}

void DriverHostSimulation::SetLoopback(bool on)
{
    Impl& s = *fImpl;
    s.loopback = on;
    for (auto& p : s.pumps)
        p->SetLoopback(on);
}

bool DriverHostSimulation::Loopback() const
{
    return fImpl->loopback;
}

size_t DriverHostSimulation::DevicesStarted() const
{
    return fImpl->devices;
}

void DriverHostSimulation::Unplug()
{
    Impl& s = *fImpl;
    if (!s.bus)
        return;
    // Newest first, as the drivers were started; units before their devices.
    for (auto it = s.interfaces.rbegin(); it != s.interfaces.rend(); ++it)
    {
        (*it)->Unit()->terminate(kIOServiceSynchronous);
        (*it)->Device()->terminate(kIOServiceSynchronous);
    }
    for (SimFireWireInterface* iface : s.interfaces)
        iface->SetStreamListener(nullptr);
    for (auto& p : s.pumps)
        p->Stop();
    s.bus->Controller()->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    s.interfaces.clear();
    s.devices = 0;
    s.bus.reset();
    s.pumps.clear();
}
