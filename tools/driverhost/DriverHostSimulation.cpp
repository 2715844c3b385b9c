#include "driverhost/DriverHostSimulation.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimModels/SimDSPModels.h"
#include "SimModels/SimFxDSPModel.h"
#include "SimModels/SimZelModel.h"
#include "SimNapril/SimNapril.h"
#include "SimNapril/SimNaprilAudio.h"
#include "SimUSB/SimUSBController.h"
#include "SimUSB/SimUSBHybrid.h"
#include "SimUSB/SimZozovoz2USB.h"
#include "SimPCIVideo/SimPCIVideoCard.h"
#include "SimThunderbolt/SimPCIeVizodi.h"
#include "driverhost/DriverHostEffects.h"
#include "driverhost/DriverHostFendral.h"
#include "driverhost/DriverHostVideo.h"
#include "SimFireWireVideo/SimFireWireVideo.h"
#include "driverhost/DriverHostModels.h"
#include "libkern/OSContainers.h"
#include "pci/IOPCIDevice.h"
#include "workloop/MachTime.h"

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
    SimLoopMode loop = SimLoopMode::kOff;
    bool loopback = false; // any loop: the buses without a mixer loop directly
    std::vector<std::shared_ptr<SimAudioStreamModel>> models; // of the running streams

    // The host's own start-up line says whether the loop is a cable or direct.
    static const char* Says(SimLoopMode mode) { return mode == SimLoopMode::kOff ? "" : ", loopback"; }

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
        e.model->SetLoopMode(loop);
        // The host streams for as long as it runs: the models keep nothing of what they received.
        e.model->SetKeepReceived(false);
        models.push_back(e.model);
        if (log)
            log(what + ": started at " + std::to_string(e.model->SampleRate()) + " Hz" + Says(loop));
    }
    void SetLoopMode(SimLoopMode mode)
    {
        std::lock_guard<std::mutex> g(lock);
        loop = mode;
        loopback = mode != SimLoopMode::kOff;
        for (const std::shared_ptr<SimAudioStreamModel>& m : models)
            m->SetLoopMode(mode);
    }
};
// The Zozovoz2's optical and phones register: optical input mode in bits 8-9, output in 10-11
// (1: ADAT), the phones pair in bits 0-7.
constexpr UInt32 kOpticalPhonesRegister = 0xf0000c04;
constexpr UInt32 kOpticalBothADAT = 0x501;

// A USB device that only enumerates: no driver takes it; plugged beside a USB interface, its
// unplugging is what the interface's driver hears of a sibling.
class PlainUSBDevice : public SimUSBDeviceModel
{
public:
    static constexpr UInt16 kProductID = 0xFE;
    USBDeviceDescriptor Descriptor() const override
    {
        USBDeviceDescriptor d;
        d.vendorID = 0x05AC;
        d.productID = kProductID;
        USBInterfaceDescriptor iface;
        iface.alternates.push_back(USBAlternateSetting{0, {}});
        d.configurations.push_back(USBConfigurationDescriptor{1, {iface}});
        return d;
    }
    bool InterruptOut(UInt8, const uint8_t*, UInt32) override { return true; }
    UInt32 IsocIn(UInt8, UInt64, uint8_t*, UInt32) override { return 0; }
    void IsocOut(UInt8, UInt64, const uint8_t*, UInt32) override {}
};

// A hybrid on USB as the host plugs it: the simulated interface, which learns its isochronous
// input format from the stream the driver asks for (the rate and frames per packet its register
// model gives, the frame size from the bytes each read takes), and reports each stream's start
// (the start word in the isochronous control register), its first data from the host, its first
// sound from the host (with the silence since the sound of an earlier stream: what a restart cost
// a listener), and its stop with what moved meanwhile. In loopback the input carries the host's
// audio back.
class HostUSBHybrid : public SimUSBHybrid
{
public:
    struct StreamEvent
    {
        bool started = false;
        bool firstData = false;   // the running stream's first data from the host
        bool firstSound = false;  // its first data with a sample that is not silent
        UInt64 silentMs = 0;      // with firstSound: since the last sound of an earlier stream
        bool soundBefore = false; // with firstSound: an earlier stream had sound
        bool loopback = false;
        UInt32 rate = 0;
        UInt32 dataPackets = 0; // microframes with data from the host
        UInt64 bytesIn = 0;     // their bytes
        UInt64 framesOut = 0;   // frames sent to the host
        UInt32 frameBytes = 0;  // of the input frames
        UInt32 badMarkers = 0;  // input frames without their marker (none expected)
    };
    explicit HostUSBHybrid(UInt32 boxType) : SimUSBHybrid(boxType) {}
    void SetObserver(std::function<void(const StreamEvent&)> observer)
    {
        std::lock_guard<std::mutex> g(fHostLock);
        fObserver = std::move(observer);
    }

    bool InterruptOut(UInt8 endpoint, const uint8_t* bytes, UInt32 length) override
    {
        const bool taken = SimUSBHybrid::InterruptOut(endpoint, bytes, length);
        StreamChanged(Streaming());
        return taken;
    }
    UInt32 IsocIn(UInt8 endpoint, UInt64 microframe, uint8_t* bytes, UInt32 capacity) override
    {
        if (endpoint == kIsocInEndpoint && capacity > 0)
            LearnFormat(capacity);
        const UInt32 n = SimUSBHybrid::IsocIn(endpoint, microframe, bytes, capacity);
        std::lock_guard<std::mutex> g(fHostLock);
        if (n == 0 || !fRunning || fFrameBytes == 0)
            return n;
        for (UInt32 at = 0; at + fFrameBytes <= n; at += fFrameBytes)
        {
            fEvent.framesOut++;
            fEvent.badMarkers += bytes[at + 11] != kMarker;
        }
        return n;
    }
    void IsocOut(UInt8 endpoint, UInt64 microframe, const uint8_t* bytes, UInt32 length) override
    {
        SimUSBHybrid::IsocOut(endpoint, microframe, bytes, length);
        if (endpoint != kIsocOutEndpoint || length == 0)
            return;
        // The frame size of the running stream's output, from its layout when it is first needed.
        UInt32 frameBytes = 0;
        {
            std::lock_guard<std::mutex> g(fHostLock);
            frameBytes = fOutputFrameBytes;
        }
        if (frameBytes == 0)
            frameBytes = Layout().outputFrameBytes;
        std::function<void(const StreamEvent&)> observer;
        StreamEvent event;
        {
            std::lock_guard<std::mutex> g(fHostLock);
            if (!fRunning)
                return;
            fOutputFrameBytes = frameBytes;
            fEvent.dataPackets++;
            fEvent.bytesIn += length;
            const bool sound = HasSound(bytes, length, frameBytes);
            const UInt64 now = sound ? mach_absolute_time() : 0;
            event = fEvent;
            event.firstData = fEvent.dataPackets == 1;
            if (sound && !fSounded)
            {
                fSounded = true;
                event.firstSound = true;
                event.soundBefore = fLastSound != 0;
                UInt64 ns = 0;
                absolutetime_to_nanoseconds(fLastSound ? now - fLastSound : 0, &ns);
                event.silentMs = ns / 1'000'000;
            }
            if (sound)
                fLastSound = now;
            if (!event.firstData && !event.firstSound)
                return;
            observer = fObserver;
        }
        if (observer)
            observer(event);
    }
    // The device leaves: a stream it ran ends here.
    void Unplugged() { StreamChanged(false); }

private:
    // Whether a sample of the output frames is not silent (the status slots that lead each frame
    // are not sound).
    static bool HasSound(const uint8_t* bytes, UInt32 length, UInt32 frameBytes)
    {
        constexpr UInt32 kStatusBytes = 3 * kStatusSlots;
        if (frameBytes <= kStatusBytes)
            return false;
        for (UInt32 at = 0; at + frameBytes <= length; at += frameBytes)
            if (std::any_of(bytes + at + kStatusBytes, bytes + at + frameBytes,
                            [](uint8_t b) { return b != 0; }))
                return true;
        return false;
    }
    // The stream layout the register model gives now.
    SimStreamSetup Setup()
    {
        SimStreamSetup setup;
        if (SimBoxBehaviour* b = Behaviour())
            WithRegisters([&](SimRegisterAccess& regs) { b->DescribeStreams(regs, setup); });
        return setup;
    }
    void LearnFormat(UInt32 capacity)
    {
        {
            std::lock_guard<std::mutex> g(fHostLock);
            if (capacity == fCapacity)
                return;
        }
        const SimStreamSetup setup = Setup();
        const UInt32 frames = std::max<UInt32>(1, setup.framesPerPacket);
        SetIsocFormat(capacity / frames, frames, setup.sampleRate);
        std::lock_guard<std::mutex> g(fHostLock);
        fCapacity = capacity;
        fFrameBytes = std::max<UInt32>(12, capacity / frames);
    }
    void StreamChanged(bool running)
    {
        std::function<void(const StreamEvent&)> observer;
        StreamEvent event;
        {
            std::lock_guard<std::mutex> g(fHostLock);
            if (running == fRunning)
                return;
            fRunning = running;
            if (running)
            {
                fEvent = StreamEvent{};
                fSounded = false;
                fOutputFrameBytes = 0;
                fCapacity = 0; // the driver's reads of this stream give the frame size
            }
            event = fEvent;
            event.started = running;
            event.frameBytes = fFrameBytes;
            observer = fObserver;
        }
        if (running)
        {
            event.rate = Setup().sampleRate;
            event.loopback = Loopback();
        }
        if (observer)
            observer(event);
    }

    std::mutex fHostLock;
    bool fRunning = false;
    UInt32 fCapacity = 0;         // bytes per read the input format was learnt from
    UInt32 fFrameBytes = 0;       // of the input frames
    StreamEvent fEvent;           // of the running stream
    bool fSounded = false;        // the running stream has had sound from the host
    UInt32 fOutputFrameBytes = 0; // of the running stream's output frames (0: not known yet)
    UInt64 fLastSound = 0;        // when the host's data last had sound, in any stream (0: never)
    std::function<void(const StreamEvent&)> fObserver;
};

// The USB controller with its devices, and the log of the Zozovoz2's streams (as StreamLog does
// for the FireWire streams).
struct USBPart
{
    struct Plugged
    {
        std::string model;
        IOUSBDevice* device; // the controller's until unplugged
        std::shared_ptr<SimZozovoz2USB> zozovoz2;
        std::shared_ptr<HostUSBHybrid> hybrid;
        bool plain; // a device no driver takes
    };
    SimUSBController* controller = nullptr; // retained
    std::vector<Plugged> devices;
    void (*log)(const std::string&) = nullptr;

    static std::string What(const std::string& model, UInt16 product)
    {
        return "interface " + model + " (USB product " + std::to_string(product) + ")";
    }
    void StreamChanged(const std::string& what, const SimZozovoz2USB::StreamEvent& e) const
    {
        if (!log)
            return;
        if (e.started)
        {
            log("stream of " + what + ": started at " + std::to_string(e.rate) + " Hz" +
                (e.loopback ? ", loopback" : ""));
            return;
        }
        if (e.clocked)
        {
            log("stream of " + what + ": clock words begin, " + std::to_string(e.clockTicks) + " ticks");
            return;
        }
        log("stream of " + what + ": stopped after " + std::to_string(e.dataPackets) +
            " data packets in and " + std::to_string(e.framesOut) + " frames out; data microframes of " +
            std::to_string(e.transferLength) + " bytes, " + std::to_string(e.headerErrors) +
            " header errors, " + std::to_string(e.clockWords) + " clock words of " +
            std::to_string(e.clockTicks) + " ticks");
    }
    void StreamChanged(const std::string& what, const HostUSBHybrid::StreamEvent& e) const
    {
        if (!log)
            return;
        if (e.firstData || e.firstSound)
        {
            if (e.firstData)
                log("stream of " + what + ": data from the host");
            if (e.firstSound)
                log("stream of " + what + ": sound from the host" +
                    (e.soundBefore ? ", " + std::to_string(e.silentMs) + " ms after the last sound"
                                   : std::string()));
            return;
        }
        if (e.started)
        {
            log("stream of " + what + ": started at " + std::to_string(e.rate) + " Hz" +
                (e.loopback ? ", loopback" : ""));
            return;
        }
        log("stream of " + what + ": stopped after " + std::to_string(e.dataPackets) +
            " data packets in and " + std::to_string(e.framesOut) + " frames out; " +
            std::to_string(e.bytesIn) + " bytes in, input frames of " + std::to_string(e.frameBytes) +
            " bytes, " + std::to_string(e.badMarkers) + " without their marker");
    }
};

// A PCI Express interface: the function, its name and what its DMA did, logged as the FireWire
// streams are.
struct PCIeUnit
{
    std::unique_ptr<SimPCIeVizodi> sim;
    std::string what;
};

// Logs which driver took the nub of the interface and the rate its engine runs at (once the user's
// stored settings are in place, when the host installs them), or that none did; true when one did.
bool LogDriverOf(IOService* nub, const std::string& what, bool storedSettings,
                 void (*log)(const std::string&))
{
    IOService* driver = DriverOf(nub);
    if (!driver)
    {
        log(what + ": no driver took it");
        return false;
    }
    const std::string name = StringProperty(driver, "IOAudioDeviceName");
    const unsigned rate = DriverHostEngineRate(driver, storedSettings, log);
    log(what + ": " + driver->getMetaClass()->getClassName() +
        (name.empty() ? std::string() : " \"" + name + "\"") + " started" +
        (rate ? " at " + std::to_string(rate) + " Hz" : std::string()));
    return true;
}

// The order in which Plug plugs the models: by bus (DriverHostBus), and on USB the plain devices
// first, so that the interfaces' drivers see them as siblings.
int PlugRank(const DriverHostModel& m)
{
    return 2 * int(m.bus) + (m.plug == DriverHostPlugPlainUSB ? 0 : 1);
}
} // namespace

struct DriverHostSimulation::Impl
{
    std::vector<std::unique_ptr<PCIeUnit>> pcie;
    std::vector<std::unique_ptr<SimPCIVideoCard>> videoCards;
    std::vector<std::string> videoCardModels; // the model name of each of videoCards
    std::unique_ptr<SimFireWireBus> bus;
    std::vector<SimFireWireInterface*> interfaces;             // owned by the bus
    std::vector<std::unique_ptr<SimFireWireVideo>> videoNodes; // the video sides of the video interfaces
    StreamLog streams;
    size_t devices = 0;
    std::vector<std::unique_ptr<SimNapril::Unit>> naprilUnits; // USB interfaces, with their driver's service
    // Their audio devices as the system's own USB audio driver makes them, one per unit.
    std::vector<std::unique_ptr<SimNapril::AudioEngine>> naprilEngines;
    USBPart usb;
    SimLoopMode loopMode = SimLoopMode::kOff; // for the USB models plugged later
    bool storedSettings = false;              // the user's stored device settings are installed at plugging
    DriverHostEffects effects;                // the DSPs of the effects interfaces

    // The FireWire bus, made on first use: its controller sits in the registry as the machine's
    // FireWire controller would.
    bool makeBus(void (*log)(const std::string&), std::string& error);
    // Plugs the device model into the USB controller (made on first use); the drivers match it
    // before this returns.
    bool plugUSB(const DriverHostModel& model, std::shared_ptr<SimUSBDeviceModel> device, UInt16 product,
                 USBPart::Plugged plugged, void (*log)(const std::string&), std::string& error);
    void unplugUSB(USBPart::Plugged& p);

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
    // Every name is checked before anything is plugged.
    std::vector<const DriverHostModel*> found;
    for (const std::string& m : models)
    {
        const DriverHostModel* model = DriverHostFindModel(m);
        if (!model)
        {
            error = "unknown interface model " + m + " (the models are " + DriverHostModelList() + ")";
            return false;
        }
        found.push_back(model);
    }
    // Nothing named: the FireWire bus alone.
    if (found.empty())
        return fImpl->makeBus(log, error);
    std::stable_sort(found.begin(), found.end(),
                     [](const DriverHostModel* a, const DriverHostModel* b)
                     { return PlugRank(*a) < PlugRank(*b); });
    for (const DriverHostModel* m : found)
        if (!m->plug(*fImpl, *m, log, error))
            return false;
    return true;
}

// The USB interfaces stand for themselves: their driver is outside the package, so the simulation
// publishes the driver's service for each.
bool DriverHostPlugNapril(DriverHostSimulation::Impl& s, const DriverHostModel& model,
                          void (*log)(const std::string&), std::string& error)
{
    SimNapril::Profile p;
    std::unique_ptr<SimNapril::Unit> unit =
        SimNapril::ProfileFor(model.name, p) ? SimNapril::Unit::Plug(p) : nullptr;
    if (!unit)
    {
        error = "the simulated " + std::string(model.name) + " could not be made";
        return false;
    }
    char serial[16];
    std::snprintf(serial, sizeof serial, "%x", p.serialNumber);
    log("interface " + p.name + " (serial " + serial + "): " + SimNapril::kServiceClass + " published");
    std::unique_ptr<SimNapril::AudioEngine> engine = SimNapril::AudioEngine::Publish(*unit);
    s.naprilUnits.push_back(std::move(unit));
    if (!engine)
    {
        error = "the audio device of the simulated " + std::string(model.name) + " could not be made";
        return false;
    }
    engine->SetLoopMode(s.loopMode);
    SimNapril::AudioEngine* e = engine.get();
    s.effects.AttachMixer(e, model.name,
                          [e](uint32_t input, const SimMixerGenerator& generator)
                          { return e->SetGenerator(input, generator); });
    // One line per unit starts "interface": this one names the device programs see.
    log("sound-system device of " + p.name + ": audio engine " + SimNapril::EngineUniqueID(p.serialNumber) +
        " published");
    s.naprilEngines.push_back(std::move(engine));
    return true;
}

// A PCI Express interface: a function under the registry's root, matched when registered.
bool DriverHostPlugPCIe(DriverHostSimulation::Impl& s, const DriverHostModel& model,
                        void (*log)(const std::string&), std::string& error)
{
    const std::string name = model.name;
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
    s.effects.Attach(unit->sim.get(), name, unit->sim->Model());
    unit->what = "interface " + name + " (GUID " + Hex64(options.uniqueNumber) + ")";
    {
        std::lock_guard<std::mutex> g(s.streams.lock);
        unit->sim->SetLoopMode(s.loopMode);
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
    if (LogDriverOf(function, what, s.storedSettings, log))
        s.devices++;
    s.pcie.push_back(std::move(unit));
    return true;
}

// A PCI video card: a function under the registry's root (a Thunderbolt one marked as tunnelled),
// matched when registered.
bool DriverHostPlugPCIVideo(DriverHostSimulation::Impl& s, const DriverHostModel& model,
                            void (*log)(const std::string&), std::string& error)
{
    const std::string name = model.name;
    SimPCIVideoCard::Options options;
    options.modelId = model.boxType;
    options.uniqueId = 0x00c0ffeeu + uint32_t(s.videoCards.size());
    auto card = std::make_unique<SimPCIVideoCard>(options);
    IOPCIDevice* function = card->Device();
    if (!function || !function->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane))
    {
        error = "the simulated " + name + " could not be made";
        return false;
    }
    if (options.modelId & 0x40)
        function->setProperty("IOPCITunnelled", true);
    char id[16];
    std::snprintf(id, sizeof id, "0x%03x", unsigned(options.modelId));
    card->Publish();             // the driver matches and starts here
    card->SetAudioEnabled(true); // its audio runs, so sound-system clients hear and record it
    if (LogDriverOf(function, "card " + name + " (model id " + id + ")", s.storedSettings, log))
        s.devices++;
    s.videoCards.push_back(std::move(card));
    s.videoCardModels.push_back(name);
    return true;
}

bool DriverHostSimulation::Impl::makeBus(void (*log)(const std::string&), std::string& error)
{
    if (bus)
        return true;
    bus = std::make_unique<SimFireWireBus>();
    streams.log = log;
    bus->SetIsochObserver([this](const SimFireWireBus::IsochStreamEvent& e) { streams.Changed(e); });
    IOFireWireController* controller = bus->Controller();
    if (!controller || !controller->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane))
    {
        bus.reset();
        error = "the simulated FireWire bus could not be made";
        return false;
    }
    controller->registerService();
    return true;
}

// A FireWire interface: added to the bus, its nubs registered once its node is on the bus again.
bool DriverHostPlugFireWire(DriverHostSimulation::Impl& s, const DriverHostModel& model,
                            void (*log)(const std::string&), std::string& error)
{
    if (!s.makeBus(log, error))
        return false;
    SimFireWireInterface* iface = s.bus->AddInterface(model.boxType);
    if (!iface)
    {
        error = "the simulated " + std::string(model.name) + " could not be made";
        return false;
    }
    s.interfaces.push_back(iface);
    if (auto* dsp = dynamic_cast<SimFxDSPModel*>(iface->Behaviour()))
        s.effects.Attach(iface, model.name, *dsp);
    else if (auto* box = dynamic_cast<SimDSPModelBox*>(iface->Behaviour()))
        s.effects.AttachMixer(iface, model.name,
                              [box](uint32_t input, const SimMixerGenerator& generator)
                              { return box->SetGenerator(input, generator); });
    else if (auto* zel = dynamic_cast<SimZelModel*>(iface->Behaviour()))
        s.effects.AttachMixer(iface, model.name,
                              [zel](uint32_t input, const SimMixerGenerator& generator)
                              { return zel->SetGenerator(input, generator); });
    if (!s.waitForResetEnd())
    {
        error = "the simulated bus did not come out of its reset";
        return false;
    }
    iface->Device()->registerService();
    iface->Unit()->registerService(); // the drivers match and start here
    if (LogDriverOf(iface->Unit(),
                    "interface " + std::string(iface->Profile().name) + " (GUID " + Hex64(iface->GUID()) +
                        ")",
                    s.storedSettings, log))
        s.devices++;
    return true;
}

namespace
{
// Capture and playback of every FireWire format, standard and high definition: what the images
// the video library uploads cover between them.
constexpr uint32_t kAllFPGACapabilities = 0x3FF;
} // namespace

bool DriverHostSimulation::PlugVideo(const std::vector<std::string>& names, void (*log)(const std::string&),
                                     std::string& error)
{
    Impl& s = *fImpl;
    std::vector<const DriverHostVideoDevice*> devices;
    std::vector<bool> fresh;
    for (const std::string& name : names)
    {
        bool isFresh = false;
        const DriverHostVideoDevice* device = DriverHostFindVideoDevice(name, &isFresh);
        if (!device)
        {
            error = "unknown video device " + name + " (the devices are " + DriverHostVideoDeviceList() +
                    ", each may end in :fresh)";
            return false;
        }
        devices.push_back(device);
        fresh.push_back(isFresh);
    }
    for (size_t i = 0; i < devices.size(); ++i)
    {
        if (!s.makeBus(log, error))
            return false;
        SimFireWireVideo::Options options;
        options.model = devices[i]->zel4 ? SimFireWireVideo::Model::kZel4 : SimFireWireVideo::Model::kZel3;
        options.registerUnits = false;
        // Set up before and with a signal on its input, it captures at once; it reports its status
        // as the hardware does.
        options.initialised = !fresh[i];
        options.reportsStatus = true;
        options.inputSignal = true;
        // Its FPGA holds an image of every capability the video library asks for: a program in
        // another process cannot hand the driver the bytes of an image to upload (the kernel
        // stand-in reaches no other process's memory by address), so no upload is needed.
        options.fpgaCapabilities = kAllFPGACapabilities;
        // The audio interface of the same box, if one is plugged and not yet paired.
        for (SimFireWireInterface* iface : s.interfaces)
        {
            if (iface->BoxType() != devices[i]->audioBoxType)
                continue;
            bool paired = false;
            for (const auto& v : s.videoNodes)
                paired = paired || v->GUID() == iface->GUID();
            if (!paired)
            {
                options.guid = iface->GUID();
                break;
            }
        }
        std::unique_ptr<SimFireWireVideo> node = SimFireWireVideo::Plug(*s.bus, options);
        if (!node)
        {
            error = "video device " + names[i] + " could not be made";
            return false;
        }
        if (!s.waitForResetEnd())
        {
            error = "the simulated bus did not come out of its reset";
            return false;
        }
        node->RegisterUnits(); // the video configuration driver matches and starts here
        LogDriverOf(node->ConfigUnit(), "video device " + names[i] + " (GUID " + Hex64(node->GUID()) + ")",
                    false, log);
        s.videoNodes.push_back(std::move(node));
    }
    return true;
}

bool DriverHostSimulation::UnplugModel(const std::string& model, std::string& error)
{
    Impl& s = *fImpl;
    uint32_t type = 0;
    std::string name;
    if (!DriverHostModelBoxType(model, type, &name))
    {
        error = "unknown interface model " + model;
        return false;
    }
    for (auto it = s.interfaces.rbegin(); it != s.interfaces.rend(); ++it)
    {
        SimFireWireInterface* iface = *it;
        if (iface->Profile().boxType != type)
            continue;
        const bool hadDriver = DriverOf(iface->Unit()) != nullptr;
        iface->Unit()->terminate(kIOServiceSynchronous);
        iface->Device()->terminate(kIOServiceSynchronous);
        s.effects.Detach(iface);
        iface->Unplug();
        s.interfaces.erase(std::next(it).base());
        if (hadDriver && s.devices > 0)
            s.devices--;
        return true;
    }
    error = "no " + name + " is plugged in";
    return false;
}

bool DriverHostSimulation::Impl::plugUSB(const DriverHostModel& model,
                                         std::shared_ptr<SimUSBDeviceModel> device, UInt16 product,
                                         USBPart::Plugged plugged, void (*log)(const std::string&),
                                         std::string& error)
{
    if (!usb.controller)
    {
        // The controller sits in the registry as the machine's USB controller would.
        usb.controller = SimUSBController::Make();
        if (!usb.controller)
        {
            error = "the simulated USB controller could not be made";
            return false;
        }
        usb.controller->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
        usb.log = log;
    }
    IOUSBDevice* nub = usb.controller->Plug(device); // the drivers match and start here
    if (!nub)
    {
        error = "the simulated " + std::string(model.name) + " could not be made";
        return false;
    }
    plugged.model = model.name;
    plugged.device = nub;
    usb.devices.push_back(std::move(plugged));
    if (LogDriverOf(nub, USBPart::What(model.name, product), storedSettings, log))
        devices++;
    return true;
}

bool DriverHostPlugZozovoz2USB(DriverHostSimulation::Impl& s, const DriverHostModel& model,
                               void (*log)(const std::string&), std::string& error)
{
    auto zozovoz2 = std::make_shared<SimZozovoz2USB>();
    zozovoz2->LearnStreamFormat();
    // Both optical ports in ADAT mode: 18 channels each way, so that a data microframe (24 header
    // bytes and 8 frames of 18 quadlets: 600 bytes) goes out padded to 1024.
    zozovoz2->SetRegister(kOpticalPhonesRegister, kOpticalBothADAT);
    zozovoz2->SetLoopMode(s.loopMode);
    SimDSPModelBox* box = &zozovoz2->MixerModel();
    s.effects.AttachMixer(zozovoz2.get(), model.name,
                          [box](uint32_t input, const SimMixerGenerator& generator)
                          { return box->SetGenerator(input, generator); });
    const std::string what = USBPart::What(model.name, SimZozovoz2USB::kProductID);
    const USBPart* part = &s.usb;
    zozovoz2->SetStreamObserver([part, what](const SimZozovoz2USB::StreamEvent& e)
                                { part->StreamChanged(what, e); });
    return s.plugUSB(model, zozovoz2, SimZozovoz2USB::kProductID,
                     USBPart::Plugged{{}, nullptr, zozovoz2, {}, false}, log, error);
}

// A hybrid on USB: its product number is its box type.
bool DriverHostPlugUSBHybrid(DriverHostSimulation::Impl& s, const DriverHostModel& model,
                             void (*log)(const std::string&), std::string& error)
{
    auto hybrid = std::make_shared<HostUSBHybrid>(model.boxType);
    hybrid->SetLoopMode(s.loopMode);
    const UInt16 product = UInt16(model.boxType);
    const std::string what = USBPart::What(model.name, product);
    const USBPart* part = &s.usb;
    hybrid->SetObserver([part, what](const HostUSBHybrid::StreamEvent& e) { part->StreamChanged(what, e); });
    if (auto* box = hybrid->MixerModel())
        s.effects.AttachMixer(hybrid.get(), model.name,
                              [box](uint32_t input, const SimMixerGenerator& generator)
                              { return box->SetGenerator(input, generator); });
    return s.plugUSB(model, hybrid, product, USBPart::Plugged{{}, nullptr, {}, hybrid, false}, log, error);
}

bool DriverHostPlugPlainUSB(DriverHostSimulation::Impl& s, const DriverHostModel& model,
                            void (*log)(const std::string&), std::string& error)
{
    return s.plugUSB(model, std::make_shared<PlainUSBDevice>(), PlainUSBDevice::kProductID,
                     USBPart::Plugged{{}, nullptr, {}, {}, true}, log, error);
}

void DriverHostSimulation::Impl::unplugUSB(USBPart::Plugged& p)
{
    if (p.zozovoz2)
    {
        effects.Detach(p.zozovoz2.get());
        p.zozovoz2->SetStreamObserver(nullptr);
    }
    usb.controller->Unplug(p.device); // terminates the device; its driver stops
    if (p.hybrid)
    {
        effects.Detach(p.hybrid.get());
        p.hybrid->Unplugged();
        p.hybrid->SetObserver(nullptr);
    }
}

size_t DriverHostSimulation::UnplugUSBSiblings()
{
    Impl& s = *fImpl;
    size_t gone = 0;
    for (auto it = s.usb.devices.begin(); it != s.usb.devices.end();)
    {
        if (!it->plain)
        {
            ++it;
            continue;
        }
        s.unplugUSB(*it);
        it = s.usb.devices.erase(it);
        gone++;
    }
    return gone;
}

void DriverHostSimulation::SetStoredSettings(bool on)
{
    fImpl->storedSettings = on;
}

void DriverHostSimulation::SetLoopMode(Loop loop)
{
    const SimLoopMode mode = loop == Loop::kCable    ? SimLoopMode::kCable
                             : loop == Loop::kDirect ? SimLoopMode::kDirect
                                                     : SimLoopMode::kOff;
    fImpl->streams.SetLoopMode(mode);
    fImpl->loopMode = mode;
    for (USBPart::Plugged& p : fImpl->usb.devices)
    {
        if (p.zozovoz2)
            p.zozovoz2->SetLoopMode(mode);
        if (p.hybrid)
            p.hybrid->SetLoopMode(mode);
    }
    for (const std::unique_ptr<PCIeUnit>& u : fImpl->pcie)
        u->sim->SetLoopMode(mode);
    for (const std::unique_ptr<SimNapril::AudioEngine>& e : fImpl->naprilEngines)
        e->SetLoopMode(mode);
}

DriverHostSimulation::Loop DriverHostSimulation::LoopMode() const
{
    std::lock_guard<std::mutex> g(fImpl->streams.lock);
    const SimLoopMode mode = fImpl->streams.loop;
    return mode == SimLoopMode::kCable    ? Loop::kCable
           : mode == SimLoopMode::kDirect ? Loop::kDirect
                                          : Loop::kOff;
}

bool DriverHostSimulation::SetStartingGenerators(const std::vector<std::string>& lines, std::string& error)
{
    return fImpl->effects.SetStartingGenerators(lines, error);
}

bool DriverHostSimulation::EffectsCommand(const std::string& line, std::string& answer, std::string& error)
{
    return fImpl->effects.Command(line, answer, error);
}

bool DriverHostSimulation::CardCommand(const std::string& line, std::string& answer, std::string& error)
{
    // The card's record flag of a video restart.
    constexpr uint32_t kRecordVideoRestart = 0x400;
    const char* usage = "card MODEL genlock on|off, card MODEL restart, card MODEL silent on|off";
    std::istringstream in(line);
    std::string command, model;
    in >> command;
    if (command != "card")
        return false;
    in >> model;
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (model.empty())
    {
        error = std::string("no model named (") + usage + ")";
        return true;
    }
    Impl& s = *fImpl;
    const DriverHostModel* found = DriverHostFindModel(model);
    if (!found)
    {
        error = "unknown interface model " + model;
        return true;
    }
    const std::string name = found->name;
    if (found->plug != DriverHostPlugPCIVideo)
    {
        error = name + " is not a PCI video card";
        return true;
    }
    SimPCIVideoCard* card = nullptr;
    for (size_t i = s.videoCards.size(); i-- > 0 && !card;)
        if (s.videoCardModels[i] == name)
            card = s.videoCards[i].get();
    if (!card)
    {
        error = "no " + name + " is plugged in";
        return true;
    }
    const std::string what = words.empty() ? std::string() : words[0];
    const bool restart = what == "restart" && words.size() == 1;
    const bool level = (what == "genlock" || what == "silent") && words.size() == 2 &&
                       (words[1] == "on" || words[1] == "off");
    if (!restart && !level)
    {
        std::string rest;
        for (const std::string& w : words)
            rest += (rest.empty() ? "" : " ") + w;
        error = "\"" + rest + "\" is not genlock on|off, restart or silent on|off (" + usage + ")";
        return true;
    }
    if (restart)
        card->RaiseEvent(kRecordVideoRestart);
    else if (what == "genlock")
        card->SetGenlocked(words[1] == "on");
    else
        card->SetSilent(words[1] == "on");
    answer = "card " + name + " " + what + (level ? " " + words[1] : std::string());
    return true;
}

bool DriverHostSimulation::VideoCommand(const std::string& line, std::string& answer, std::string& error)
{
    const char* usage = "video NAME signal on|off";
    std::istringstream in(line);
    std::string command, name;
    in >> command;
    if (command != "video")
        return false;
    in >> name;
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (name.empty())
    {
        error = std::string("no video device named (") + usage + ")";
        return true;
    }
    const DriverHostVideoDevice* device = DriverHostFindVideoDevice(name);
    if (!device || name.find(':') != std::string::npos)
    {
        error = "unknown video device " + name + " (the devices are " + DriverHostVideoDeviceList() + ")";
        return true;
    }
    if (words.size() != 2 || words[0] != "signal" || (words[1] != "on" && words[1] != "off"))
    {
        std::string rest;
        for (const std::string& w : words)
            rest += (rest.empty() ? "" : " ") + w;
        error = "\"" + rest + "\" is not signal on|off (" + usage + ")";
        return true;
    }
    const SimFireWireVideo::Model model =
        device->zel4 ? SimFireWireVideo::Model::kZel4 : SimFireWireVideo::Model::kZel3;
    Impl& s = *fImpl;
    SimFireWireVideo* node = nullptr;
    for (size_t i = s.videoNodes.size(); i-- > 0 && !node;)
        if (s.videoNodes[i]->GetModel() == model)
            node = s.videoNodes[i].get();
    if (!node)
    {
        error = std::string("no video device ") + device->name + " is plugged in";
        return true;
    }
    node->SetInputSignal(words[1] == "on");
    answer = std::string("video ") + device->name + " signal " + words[1];
    return true;
}

size_t DriverHostSimulation::DevicesStarted() const
{
    return fImpl->devices;
}

void DriverHostSimulation::Unplug()
{
    Impl& s = *fImpl;
    for (const std::unique_ptr<SimNapril::AudioEngine>& e : s.naprilEngines)
        s.effects.Detach(e.get());
    s.naprilEngines.clear(); // the audio devices go before their units
    s.naprilUnits.clear();   // each terminates its service
    // USB interfaces newest first, as their drivers were started; then the controller.
    for (auto it = s.usb.devices.rbegin(); it != s.usb.devices.rend(); ++it)
        s.unplugUSB(*it);
    s.usb.devices.clear();
    if (s.usb.controller)
    {
        s.usb.controller->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
        s.usb.controller->Stop();
        s.usb.controller->release();
        s.usb.controller = nullptr;
    }
    // Newest first; each function's driver stops before the function goes.
    for (auto it = s.pcie.rbegin(); it != s.pcie.rend(); ++it)
    {
        IOPCIDevice* function = (*it)->sim->Device();
        function->terminate(kIOServiceSynchronous);
        function->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
        s.effects.Detach((*it)->sim.get());
        s.devices--;
    }
    s.pcie.clear();
    for (auto it = s.videoCards.rbegin(); it != s.videoCards.rend(); ++it)
    {
        IOPCIDevice* function = (*it)->Device();
        function->terminate(kIOServiceSynchronous);
        function->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
        s.devices--;
    }
    s.videoCards.clear();
    s.videoCardModels.clear();
    if (!s.bus)
        return;
    // The video nodes leave first (their driver stops); the bus keeps their nubs until it goes.
    for (auto it = s.videoNodes.rbegin(); it != s.videoNodes.rend(); ++it)
    {
        for (IOFireWireUnit* unit : (*it)->Units())
            unit->terminate(kIOServiceSynchronous);
        (*it)->Unplug();
    }
    s.videoNodes.clear();
    // Newest first, as the drivers were started; units before their devices.
    for (auto it = s.interfaces.rbegin(); it != s.interfaces.rend(); ++it)
    {
        (*it)->Unit()->terminate(kIOServiceSynchronous);
        (*it)->Device()->terminate(kIOServiceSynchronous);
        s.effects.Detach(*it);
    }
    s.bus->Controller()->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    s.interfaces.clear();
    s.devices = 0;
    s.bus.reset(); // stops the streams it still runs
    std::lock_guard<std::mutex> g(s.streams.lock);
    s.streams.models.clear();
}
