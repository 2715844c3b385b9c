#include "driverhost/DriverHostSimulation.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <thread>

#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimNapril/SimNapril.h"
#include "SimThunderbolt/SimPCIeVizodi.h"
#include "driverhost/DriverHost.h"
#include "libkern/OSContainers.h"
#include "pci/IOPCIDevice.h"
#include <strings.h>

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

// Keeps the loopback setting on the streams the bus's link runs, and logs each: its start with the
// rate the interface runs at and whether it loops back, its stop with what the stream moved.
struct StreamLog
{
    void (*log)(const std::string&) = nullptr;
    std::mutex lock;
    bool loopback = false;
    std::vector<std::shared_ptr<SimAudioStreamModel>> models; // of the running streams

    void Changed(const SimFireWireBus::IsochStreamEvent& e)
    {
        std::lock_guard<std::mutex> g(lock);
        const std::string what = "stream of interface " + std::string(e.iface->Profile().name) + " (GUID " +
                                 Hex64(e.iface->GUID()) + ")";
        if (!e.started)
        {
            models.erase(std::remove(models.begin(), models.end(), e.model), models.end());
            // What moved while it ran: data packets from the host and frames to it.
            if (log)
                log(what + ": stopped" +
                    (e.model ? " after " + std::to_string(e.model->DataPackets()) + " data packets in and " +
                                   std::to_string(e.model->FramesProduced()) + " frames out"
                             : std::string()));
            return;
        }
        if (!e.model)
            return;
        e.model->SetLoopback(loopback);
        // The host streams for as long as it runs: the models keep nothing of what they received.
        e.model->SetKeepReceived(false);
        models.push_back(e.model);
        if (log)
            log(what + ": started at " + std::to_string(e.model->SampleRate()) + " Hz" +
                (loopback ? ", loopback" : ""));
    }
    void SetLoopback(bool on)
    {
        std::lock_guard<std::mutex> g(lock);
        loopback = on;
        for (const std::shared_ptr<SimAudioStreamModel>& m : models)
            m->SetLoopback(on);
    }
};

// The PCI Express interfaces the host can plug.
const char* const kPCIeModels[] = {"Vizodi"};
} // namespace

bool DriverHostPCIeModel(const std::string& model, std::string* name)
{
    for (const char* m : kPCIeModels)
        if (strcasecmp(model.c_str(), m) == 0)
        {
            if (name)
                *name = m;
            return true;
        }
    return false;
}

std::string DriverHostPCIeModelList()
{
    std::string list;
    for (const char* m : kPCIeModels)
        list += (list.empty() ? "" : ", ") + std::string(m);
    return list;
}

namespace
{
// A PCI Express interface: the function, its name and what its DMA did, logged as the FireWire
// streams are.
struct PCIeUnit
{
    std::unique_ptr<SimPCIeVizodi> sim;
    std::string what;
};
} // namespace

struct DriverHostSimulation::Impl
{
    std::vector<std::unique_ptr<PCIeUnit>> pcie;
    std::unique_ptr<SimFireWireBus> bus;
    std::vector<SimFireWireInterface*> interfaces; // owned by the bus
    StreamLog streams;
    size_t devices = 0;
    std::vector<std::unique_ptr<SimNapril::Unit>> naprilUnits; // USB interfaces, with their driver's service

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
    std::vector<std::string> busModels;
    std::vector<SimNapril::Profile> napril;
    std::vector<std::string> pcie;
    for (const std::string& m : models)
    {
        if (std::string name; DriverHostPCIeModel(m, &name))
        {
            pcie.push_back(name);
            continue;
        }
        if (SimNapril::Profile p; SimNapril::ProfileFor(m, p))
        {
            napril.push_back(p);
            continue;
        }
        busModels.push_back(m);
        uint32_t type = 0;
        if (!DriverHostModelBoxType(m, type))
        {
            error = "unknown interface model " + m + " (the models are " + DriverHostModelList() + ")";
            return false;
        }
        types.push_back(type);
    }
    // The USB interfaces stand for themselves: their driver is outside the package, so the
    // simulation publishes the driver's service for each.
    for (const SimNapril::Profile& p : napril)
    {
        std::unique_ptr<SimNapril::Unit> unit = SimNapril::Unit::Plug(p);
        if (!unit)
        {
            error = "the simulated " + p.name + " could not be made";
            return false;
        }
        char serial[16];
        std::snprintf(serial, sizeof serial, "%x", p.serialNumber);
        log("interface " + p.name + " (serial " + serial + "): " + SimNapril::kServiceClass + " published");
        s.naprilUnits.push_back(std::move(unit));
    }
    // The PCI Express interfaces: functions under the registry's root, matched when registered.
    for (const std::string& name : pcie)
    {
        auto unit = std::make_unique<PCIeUnit>();
        SimPCIeVizodi::Options options;
        options.uniqueNumber = 0x00a1b2c3u + uint32_t(s.pcie.size());
        unit->sim = std::make_unique<SimPCIeVizodi>(options);
        IOPCIDevice* function = unit->sim->Device();
        if (!function || !function->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane))
        {
            error = "the simulated " + name + " could not be made";
            return false;
        }
        unit->what = "interface " + name + " (GUID " + Hex64(options.uniqueNumber) + ")";
        {
            std::lock_guard<std::mutex> g(s.streams.lock);
            unit->sim->SetLoopback(s.streams.loopback);
        }
        const std::string what = unit->what;
        unit->sim->SetDMAObserver(
            [log, what](const SimPCIeVizodi::DMAEvent& e)
            {
                if (e.started)
                    log("stream of " + what + ": started at " + std::to_string(e.sampleRate) + " Hz" +
                        (e.loopback ? ", loopback" : ""));
                else
                    log("stream of " + what + ": stopped after " + std::to_string(e.packetsIn) +
                        " data packets in and " + std::to_string(e.frames) + " frames out");
            });
        unit->sim->Publish(); // the drivers match and start here
        if (IOService* driver = DriverOf(function))
        {
            s.devices++;
            const std::string device = StringProperty(driver, "IOAudioDeviceName");
            log(what + ": " + driver->getMetaClass()->getClassName() +
                (device.empty() ? std::string() : " \"" + device + "\"") + " started");
        }
        else
            log(what + ": no driver took it");
        s.pcie.push_back(std::move(unit));
    }
    if (types.empty())
        return true;
    if (!s.bus)
    {
        // The bus's controller sits in the registry as the machine's FireWire controller would.
        s.bus = std::make_unique<SimFireWireBus>();
        s.streams.log = log;
        s.bus->SetIsochObserver([&s](const SimFireWireBus::IsochStreamEvent& e) { s.streams.Changed(e); });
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
            error = "the simulated " + busModels[i] + " could not be made";
            return false;
        }
        s.interfaces.push_back(iface);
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
    fImpl->streams.SetLoopback(on);
    for (const std::unique_ptr<PCIeUnit>& u : fImpl->pcie)
        u->sim->SetLoopback(on);
}

bool DriverHostSimulation::Loopback() const
{
    std::lock_guard<std::mutex> g(fImpl->streams.lock);
    return fImpl->streams.loopback;
}

size_t DriverHostSimulation::DevicesStarted() const
{
    return fImpl->devices;
}

void DriverHostSimulation::Unplug()
{
    Impl& s = *fImpl;
    s.naprilUnits.clear(); // each terminates its service
    // Newest first; each function's driver stops before the function goes.
    for (auto it = s.pcie.rbegin(); it != s.pcie.rend(); ++it)
    {
        IOPCIDevice* function = (*it)->sim->Device();
        function->terminate(kIOServiceSynchronous);
        function->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
        s.devices--;
    }
    s.pcie.clear();
    if (!s.bus)
        return;
    // Newest first, as the drivers were started; units before their devices.
    for (auto it = s.interfaces.rbegin(); it != s.interfaces.rend(); ++it)
    {
        (*it)->Unit()->terminate(kIOServiceSynchronous);
        (*it)->Device()->terminate(kIOServiceSynchronous);
    }
    s.bus->Controller()->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    s.interfaces.clear();
    s.devices = 0;
    s.bus.reset(); // stops the streams it still runs
    std::lock_guard<std::mutex> g(s.streams.lock);
    s.streams.models.clear();
}
