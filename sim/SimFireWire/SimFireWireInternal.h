// Shared inside the simulated bus: the bus state and the interfaces on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <optional>
#include <set>
#include <vector>

#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimFireWire/SimIsochStream.h"

class IOFireWireLink;
class IOFireWireNub;
class IOFWAsyncCommand;
class IOFWLocalIsochPort;
class SimInterfaceImpl;
class SimNodeImpl;

// The answer of a node to one request.
struct SimResponse
{
    uint32_t rcode;
    std::vector<uint8_t> data;
};

struct SimTxn
{
    IOFWAsyncCommand* command = nullptr; // retained until completed
    IOFireWireNub* nub = nullptr;
    bool forcedTimeout = false;
    int tries = 0;
    uint64_t epoch = 0; // scheduled actions of an older epoch are void
    bool deferred = false;
};

struct SimFireWireBus::Impl
{
    enum class NodeKind
    {
        kHost,
        kInterface,
        kOther
    };
    struct NodeRec
    {
        NodeKind kind;
        SimInterfaceImpl* iface = nullptr;
        SimNodeImpl* node = nullptr;
        uint16_t phys = 0;
    };

    mutable std::mutex m;
    IOFireWireLink* link = nullptr;
    IOFireWireController* controller = nullptr;

    std::vector<NodeRec> nodes; // in physical-id order
    uint32_t generation = 1;
    bool inReset = false;
    uint64_t resetEpoch = 0;
    bool resetOnNextTxn = false;

    uint64_t latencyNs = 20'000;
    uint64_t resetNs = 2'000'000;
    uint64_t timeoutNs = 40'000'000;
    unsigned forceTimeouts = 0;
    unsigned txnCount = 0;
    unsigned submissionCount = 0;
    std::vector<std::shared_ptr<SimTxn>> inFlight;

    uint64_t channelsFree = ~0ULL;
    uint32_t bandwidthFree = kInitialBandwidth;
    std::atomic<uint64_t> cycleOffsetNs{0};
    uint32_t CycleTimeRegisterAt(uint64_t machineNs) const;

    // Clock events of the bus, cancelled when the bus goes.
    std::mutex evMutex;
    std::set<uint64_t> events;
    bool closing = false;
    // Events whose action runs now (their ids are already out of events): the bus's teardown
    // waits for them before it frees what they reach.
    int running = 0;
    std::condition_variable evIdle;
    void After(uint64_t delayNs, std::function<void()> action);
    void CancelEvents();

    std::vector<std::unique_ptr<SimInterfaceImpl>> interfaces;
    std::vector<std::unique_ptr<SimNodeImpl>> others;

    // All under m unless said otherwise.
    uint16_t HostNodeIDLocked() const;
    uint16_t NodeIDOfLocked(const SimInterfaceImpl* iface) const;
    uint16_t NodeIDOfLocked(const SimNodeImpl* node) const;
    SimInterfaceImpl* InterfaceOfNubLocked(const IOFireWireNub* nub) const;
    // The plugged node with a ROM that owns nub, or null.
    SimNodeImpl* NodeOfNubLocked(const IOFireWireNub* nub) const;
    // Starts a reset; the nubs to message are returned (retained array) for the caller to hand
    // to the controller outside the lock, together with the commands that now fail.
    void StartResetLocked(std::vector<std::shared_ptr<SimTxn>>& failed);
    void RenumberLocked();

    // Not under m.
    IOReturn Send(IOFWAsyncCommand* command);
    // leaving: an interface that just left; its nubs still hear that the reset began.
    void BusReset(SimInterfaceImpl* leaving = nullptr, SimNodeImpl* leavingNode = nullptr);
    void ScheduleAttempt(const std::shared_ptr<SimTxn>& txn, uint64_t delay);
    void Attempt(const std::shared_ptr<SimTxn>& txn, uint64_t epoch);
    void TimedOut(const std::shared_ptr<SimTxn>& txn, uint64_t epoch);
    void Finish(const std::shared_ptr<SimTxn>& txn, IOReturn status, const std::vector<uint8_t>& data = {});
    void ResetEnded(uint64_t epoch);
    void MessageNubs(bool began, SimInterfaceImpl* leaving = nullptr, SimNodeImpl* leavingNode = nullptr);
    // A write request from a node (interface or other) to addr; reply runs on the work loop.
    void SendWrite(uint16_t fromNodeIDAtSend, const void* from, FWAddress addr, const void* bytes,
                   uint32_t len, std::function<void(uint32_t)> reply);
    void Unplug(SimInterfaceImpl* iface);
    void Unplug(SimNodeImpl* node);

    // Receivers of the host's asynchronous stream packets.
    std::mutex streamMutex;
    std::vector<std::pair<uint64_t, SimFireWireBus::StreamReceiver>> streamReceivers;
    uint64_t nextStreamReceiver = 1;
    std::atomic<unsigned> streamPackets{0};
    IOReturn SendStream(uint32_t channel, const void* bytes, uint32_t length);

    // Receivers of isochronous packets that nodes send themselves, by channel.
    using IsochPacket = SimFireWireBus::IsochPacket;
    using IsochReceiver = SimFireWireBus::IsochReceiver;
    struct IsochReceiverEntry
    {
        uint64_t id;
        uint32_t channel;
        SimFireWireBus::IsochReceiver receiver;
    };
    std::mutex isoRxMutex;
    std::vector<IsochReceiverEntry> isoReceivers;
    uint64_t nextIsoReceiver = 1;
    uint64_t AddIsochReceiver(uint32_t channel, SimFireWireBus::IsochReceiver receiver);
    void RemoveIsochReceiver(uint64_t id);
    void SendIsochPackets(const std::vector<SimFireWireBus::IsochPacket>& packets);

    // ---- Isochronous engine (SimIsochEngine.cpp), under isoMutex ----
    // One interface stream (start word to stop word) and the host ports on its channels.
    struct IsochStream
    {
        SimInterfaceImpl* iface = nullptr;
        std::shared_ptr<SimAudioStreamModel> model;
        uint32_t hostOutputChannel = 0;
        uint32_t hostInputChannel = 0;
        IOFWLocalIsochPort* transmitter = nullptr; // running ports, retained in isoPorts
        IOFWLocalIsochPort* receiver = nullptr;
        std::unique_ptr<SimIsochStreamPump> pump;
        std::optional<SimDCLRunner::State> transmitState; // of the last transmit program it ran
        bool ended = false;
    };
    mutable std::mutex isoMutex;
    bool runsIsochPrograms = true;
    uint32_t cyclesPerWakeup = SimFireWireBus::kDefaultCyclesPerWakeup;
    SimFireWireBus::IsochObserver isoObserver;
    std::vector<IOFWLocalIsochPort*> isoPorts; // running ports, retained
    std::vector<std::shared_ptr<IsochStream>> isoStreams;
    uint64_t lostCyclesOfEndedPumps = 0;

    // From the link (the port's start and stop) and from the interfaces (start and stop words).
    IOReturn StartIsochPort(IOFWLocalIsochPort* port);
    void StopIsochPort(IOFWLocalIsochPort* port);
    void IsochStreamStarted(SimInterfaceImpl* iface, std::shared_ptr<SimAudioStreamModel> model);
    void IsochStreamStopped(SimInterfaceImpl* iface);
    // Stops every pump and lets go of the ports (the bus goes).
    void StopIsochEngine();
    bool AttachPortLocked(IsochStream& stream, IOFWLocalIsochPort* port);
    void DetachPortLocked(IsochStream& stream, IOFWLocalIsochPort* port);
    void MakePumpLocked(IsochStream& stream);
    // Stops the stream's pump; the event to report, when there was one.
    std::optional<SimFireWireBus::IsochStreamEvent> EndPumpLocked(IsochStream& stream);
    // Ends and forgets the interface's stream, if it has one; what to report of its pump.
    std::optional<SimFireWireBus::IsochStreamEvent> EndStreamOfLocked(SimInterfaceImpl* iface);
    // Reports a new pump, then starts it unless its stream ended meanwhile.
    void AnnouncePump(const std::shared_ptr<IsochStream>& stream);
    void Report(const SimFireWireBus::IsochStreamEvent& event);
};

class SimInterfaceImpl : public SimFireWireInterface
{
public:
    SimInterfaceImpl(SimFireWireBus::Impl* bus, const SimBoxProfile& profile, uint32_t boxType,
                     uint64_t guid);
    ~SimInterfaceImpl() override;

    bool MakeNubs(IOFireWireController* controller);

    uint64_t GUID() const override { return fGUID; }
    uint16_t NodeID() const override;
    IOFireWireDevice* Device() const override { return fDevice; }
    IOFireWireUnit* Unit() const override { return fUnit; }

    bool Streaming() const override;
    std::shared_ptr<SimStreamControls> InputStream() const override { return StreamModel(); }
    uint32_t HostOutputChannel() const override;
    uint32_t HostInputChannel() const override;
    FWAddress StatusAddress() const override;

    bool SendStatusQuadlet(uint32_t quadlet) override;
    bool SendMIDI(const std::vector<uint8_t>& bytes) override;
    uint32_t LastStatusResponse() const override;
    unsigned StatusQuadletsAnswered() const override;
    bool SendBlock(FWAddress addr, const std::vector<uint8_t>& bytes) override;
    bool SendDataBlock(const std::vector<uint8_t>& bytes) override;
    uint32_t LastBlockResponse() const override;

    void SetUnresponsive(bool on) override;
    void Unplug() override;
    bool Plugged() const override;

    std::shared_ptr<SimAudioStreamModel> StreamModel() const override;
    SimStreamSetup StreamSetup() const override;
    void SetStreamListener(StreamListener listener) override;

    // Bus side.
    bool Unresponsive() const;
    // Answers one request to this node (offset is the 48-bit address).
    SimResponse Handle(IOFWAsyncCommand* command);
    void SetPlugged(bool plugged);

private:
    // The interface's own state, guarded by the register file's lock (a start or stop word
    // changes it inside a register write).
    SimFireWireBus::Impl* fBus;
    uint64_t fGUID;
    IOFireWireDevice* fDevice = nullptr;
    IOFireWireUnit* fUnit = nullptr;
    bool fUnresponsive = false;
    bool fPlugged = true;
    uint32_t fLastStatusResponse = 0xFFFFFFFF;
    unsigned fStatusAnswered = 0;
    uint32_t fLastBlockResponse = 0xFFFFFFFF;
    bool fStreaming = false;
    std::shared_ptr<SimAudioStreamModel> fStream;
    SimStreamSetup fSetup;
    StreamListener fListener;

    void IsocControlLocked(uint32_t value, SimRegisterFile::Transaction& access);
    // Makes the model of a stream that starts now (outside the lock).
    void StartStream(const SimStreamSetup& setup);
};

class SimNodeImpl : public SimFireWireNode
{
public:
    explicit SimNodeImpl(SimFireWireBus::Impl* bus) : fBus(bus) {}
    ~SimNodeImpl() override;
    uint16_t NodeID() const override;
    void Write(FWAddress addr, const void* bytes, uint32_t len,
               std::function<void(uint32_t rcode)> done) override;

    // A node with a ROM: its nubs and handler.
    bool MakeNubs(IOFireWireController* controller, const SimNodeROM& rom);
    IOFireWireDevice* Device() const override { return fDevice; }
    IOFireWireUnit* Unit(size_t index) const override
    {
        return index < fUnits.size() ? fUnits[index] : nullptr;
    }
    size_t UnitCount() const override { return fUnits.size(); }
    void Unplug() override;
    bool HasNubs() const { return fDevice != nullptr; }
    bool OwnsNub(const IOFireWireNub* nub) const;
    // Under the bus's lock.
    bool PluggedLocked() const { return fPlugged; }
    void SetUnpluggedLocked() { fPlugged = false; }
    // Answers one request to this node (no lock of the bus held).
    SimResponse Handle(IOFWAsyncCommand* command);
    // Every nub of the node (device first).
    std::vector<IOFireWireNub*> Nubs() const;

private:
    SimFireWireBus::Impl* fBus;
    IOFireWireDevice* fDevice = nullptr;
    std::vector<IOFireWireUnit*> fUnits;
    std::function<SimNodeAnswer(const SimNodeRequest&)> fHandler;
    bool fPlugged = true;
};
