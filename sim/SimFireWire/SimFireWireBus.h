// A simulated FireWire bus on the simulation clock: the host's controller (through a simulated
// link), the interfaces plugged into it and other nodes, node ids that change at every bus reset,
// an isochronous resource manager, and a transaction engine that takes simulated time and can be
// told to misbehave.
//
// Timing: a transaction is answered MachineClock time after it is sent (SetLatency); a forced
// time-out answers after (1 + retries) x the command's time-out. Completions, host address-space
// handlers and bus-reset messages run on the controller's work loop. A synchronous command blocks
// its caller in the kernel stand-in's waits, so on the virtual clock the test must let time move
// (MachineClock::AutoAdvance, or Advance from another thread).
//
// Bus reset: at BusReset() the generation goes up and every node gets a new physical id (the
// order of the nodes turns by one place each time, the host included); the clients of every nub
// hear kIOMessageServiceIsSuspended at once and kIOMessageServiceIsResumed after the reset time.
// Transactions under way fail with kIOFireWireBusReset when made with failOnReset and are sent
// again after the reset otherwise; the resource manager forgets its reservations.
//
// In a test:
//     MachineClock::UseVirtualClock(1'000'000'000);
//     auto bus = std::make_unique<SimFireWireBus>();
//     SimFireWireInterface* iface = bus->AddInterface(9);  // box type 9
//     MachineClock::Advance(10'000'000);                        // let its bus reset end
//     IOFireWireUnit* unit = iface->Unit();                 // the nub a driver is given
//     ... release what the driver made, MachineClock::Advance, then bus.reset() before
//     MachineClock::UseRealClock().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firewire/IOFireWireFamilyCommon.h"
#include "SimFireWire/SimDCLRunner.h"

class IOFireWireController;
class IOFireWireDevice;
class IOFireWireUnit;
class IOWorkLoop;
class SimAudioStreamModel;
class SimFireWireInterface;
class SimFireWireNode;
struct SimNodeROM;

class SimFireWireBus
{
public:
    enum class LinkKind
    {
        kOHCI, // the link class's name contains "OHCI"
        kLYNX  // the link class's name contains "LYNX"
    };

    explicit SimFireWireBus(LinkKind link = LinkKind::kOHCI);
    ~SimFireWireBus();
    SimFireWireBus(const SimFireWireBus&) = delete;
    SimFireWireBus& operator=(const SimFireWireBus&) = delete;

    IOFireWireController* Controller() const;
    IOWorkLoop* WorkLoop() const;

    // Plugs in the model of an interface of the given box type (1-15); guid 0 picks one from the
    // box type. The node appears with a bus reset. The interface's unit nub is attached under its
    // device nub, under the controller; with registerUnit its services are registered, so driver
    // matching runs on them. The bus keeps the interface until it is unplugged or the bus goes.
    SimFireWireInterface* AddInterface(uint32_t boxType, uint64_t guid = 0, bool registerUnit = false);
    // Another node (no unit, no driver) that can send requests to any address, the host's
    // included, from its own node id. Appears with a bus reset.
    SimFireWireNode* AddNode();
    // A node with a configuration ROM of its own (SimNodeROM): its device nub and one unit nub per
    // unit directory, attached under the controller like an interface's, and a handler that
    // answers the requests sent to it. With registerUnits the nubs are registered, so driver
    // matching runs on them. Appears with a bus reset; null when the nubs cannot be made.
    SimFireWireNode* AddNode(const SimNodeROM& rom, bool registerUnits);

    // Asynchronous stream packets sent by the host: every receiver hears each one (channel and
    // bytes) on the sending thread, with no lock of the bus held. A receiver is removed by its id.
    using StreamReceiver = std::function<void(uint32_t channel, const std::vector<uint8_t>& bytes)>;
    uint64_t AddStreamReceiver(StreamReceiver receiver);
    void RemoveStreamReceiver(uint64_t id);
    unsigned StreamPacketCount() const;

    // Isochronous packets between nodes that run their own streams (not through a host port's
    // transfer program): a sender hands over the packets of some cycles at once, each with its
    // channel, tag, sync bits and the cycle-time register of its cycle; every receiver of a
    // packet's channel hears it, on the sending thread, with no lock of the bus held. A receiver
    // may be removed while packets are being delivered: it is not called after its removal returns
    // unless a delivery to it was already under way on another thread.
    struct IsochPacket
    {
        uint32_t channel = 0;
        uint32_t tag = 1;
        uint32_t sync = 0;
        uint32_t cycleTime = 0;
        std::vector<uint8_t> bytes;
    };
    using IsochReceiver = std::function<void(const std::vector<const IsochPacket*>& packets)>;
    uint64_t AddIsochReceiver(uint32_t channel, IsochReceiver receiver);
    void RemoveIsochReceiver(uint64_t id);
    void SendIsochPackets(const std::vector<IsochPacket>& packets);
    // The same for the kernel's objects, by the controller of a simulated bus (0, false: no such
    // bus), and the bus's cycle-time register at a machine-clock time.
    static uint64_t AddIsochReceiver(IOFireWireController* controller, uint32_t channel,
                                     IsochReceiver receiver);
    static void RemoveIsochReceiver(IOFireWireController* controller, uint64_t id);
    static bool SendIsochPackets(IOFireWireController* controller, const std::vector<IsochPacket>& packets);
    static bool CycleTimeRegisterAt(IOFireWireController* controller, uint64_t machineNs, uint32_t* value);

    // Starts a bus reset now; it ends after ResetDuration(). Messages reach the clients on the
    // work loop once the clock runs.
    void BusReset();
    // Starts a bus reset when the next transaction reaches a node (before it is answered).
    void ResetDuringNextTransaction();
    bool InReset() const;
    uint32_t Generation() const;
    uint16_t LocalNodeID() const;

    // Transaction engine.
    void SetLatency(uint64_t ns);        // default 20 us
    void SetResetDuration(uint64_t ns);  // default 2 ms
    void SetDefaultTimeout(uint64_t ns); // time-out of one try, default 40 ms
    // The next n command submissions get no answer: each ends with kIOReturnTimeout after all its
    // tries. Counted per submission, not per try.
    void ForceTimeouts(unsigned n);
    // How many transactions (tries) reached nodes, and how many command submissions were made.
    unsigned TransactionCount() const;
    unsigned SubmissionCount() const;

    // Isochronous resource manager.
    uint64_t ChannelsAvailable() const; // bit n = channel n free
    uint32_t BandwidthAvailable() const;
    // The resource manager's channel availability registers (the host's node is the resource
    // manager) as other nodes' programs reach them through a controller of a simulated bus:
    // channel 0 in bit 31 of the high register, channel 32 in bit 31 of the low one. A lock
    // transaction stores value when the register holds expected (kIOReturnCannotLock when not;
    // *old gets what it held). kIOReturnNoDevice when the controller is no simulated bus's.
    static IOReturn ReadChannelsAvailable(IOFireWireController* controller, bool high, uint32_t* value);
    static IOReturn CompareSwapChannelsAvailable(IOFireWireController* controller, bool high,
                                                 uint32_t expected, uint32_t value, uint32_t* old);
    // Its bandwidth register the same way (the units free; a lock transaction stores at most
    // kInitialBandwidth).
    static IOReturn ReadBandwidthAvailable(IOFireWireController* controller, uint32_t* value);
    static IOReturn CompareSwapBandwidthAvailable(IOFireWireController* controller, uint32_t expected,
                                                  uint32_t value, uint32_t* old);
    static constexpr uint32_t kInitialBandwidth = 4915;

    // Cycle timer: the register follows the clock, shifted by offsetNs.
    void SetCycleTimerOffset(uint64_t offsetNs);
    uint32_t CycleTimeRegister() const;
    // The register at a machine-clock time.
    uint32_t CycleTimeRegisterAt(uint64_t machineNs) const;

    // Isochronous engine of the link. A host port's transfer program runs while the port runs
    // and an interface streams on the port's channel (the host's output channel of the
    // interface's start word for a talking port, its input channel for a listening one). Each
    // interface stream gets one pump (SimIsochStream.h) when the first such port starts, or when
    // the stream starts while the port runs; the pump's cycles begin at the next cycle boundary.
    // A port that stops leaves the pump; the pump stops with the interface's stop word, a new
    // start word, the interface's unplugging, or when its last port stops.
    // Off: ports start and stop, but no pump is made, so no program runs. On by default; takes
    // effect for later pumps.
    void SetRunsIsochPrograms(bool on);
    bool RunsIsochPrograms() const;
    // Cycles a pump runs per wake-up of the clock (1 to 64; default kDefaultCyclesPerWakeup, one
    // millisecond). Every cycle keeps its own time and cycle-time register; the host learns of a
    // batch's packets when its last cycle begins. Takes effect for later pumps.
    void SetCyclesPerWakeup(uint32_t cycles);
    uint32_t CyclesPerWakeup() const;
    static constexpr uint32_t kDefaultCyclesPerWakeup = 8;
    static constexpr uint32_t kMaxCyclesPerWakeup = 64;
    struct IsochStreamEvent
    {
        SimFireWireInterface* iface;
        bool started;
        std::shared_ptr<SimAudioStreamModel> model;
        // At a stop: the state of the host's transmit program, when the pump ran one.
        std::optional<SimDCLRunner::State> transmitState;
    };
    // Told when a pump is made (before its first cycle, so the stream model may still be set up)
    // and when it stops, on the thread that started or stopped it, with no lock of the bus held.
    using IsochObserver = std::function<void(const IsochStreamEvent&)>;
    void SetIsochObserver(IsochObserver observer);
    // Pumps running now.
    size_t IsochPumps() const;
    // Cycles the pumps missed because they fell behind the real clock (SimIsochStream.h), all
    // pumps so far together.
    uint64_t LostIsochCycles() const;

    struct Impl;
    Impl* GetImpl() const { return fImpl.get(); }

private:
    std::unique_ptr<Impl> fImpl;
};

// A request that reached a node with a ROM of its own, and its answer.
struct SimNodeRequest
{
    enum class Kind
    {
        kReadQuadlets,
        kWriteQuadlets,
        kWriteBlock
    } kind = Kind::kReadQuadlets;
    FWAddress address;         // the node id in it is the node's own
    uint32_t length = 0;       // bytes to read or written
    std::vector<uint8_t> data; // the bytes written (bus order)
};
struct SimNodeAnswer
{
    uint32_t rcode = kFWResponseComplete;
    std::vector<uint8_t> data; // the bytes read (bus order)
};

// What a node with a ROM of its own shows: the root directory's immediate entries, the unit
// directories (each with its own entries and the registry properties its nub carries) and the
// handler of the requests to the node (called on the bus's clock thread, no lock of the bus held).
struct SimNodeROM
{
    struct Unit
    {
        std::vector<std::pair<int, uint32_t>> entries;
        std::vector<std::pair<std::string, uint32_t>> properties;
    };
    uint64_t guid = 0;
    std::vector<std::pair<int, uint32_t>> rootEntries;
    std::vector<Unit> units;
    std::function<SimNodeAnswer(const SimNodeRequest&)> handler;
};

// A plain node of the bus: sends requests from its own node id, answers none (unless it was made
// with a ROM of its own).
class SimFireWireNode
{
public:
    virtual ~SimFireWireNode() = default;
    virtual uint16_t NodeID() const = 0;
    // The nubs of a node with a ROM (null, none, for a plain node; valid until the bus goes).
    virtual IOFireWireDevice* Device() const { return nullptr; }
    virtual IOFireWireUnit* Unit(size_t) const { return nullptr; }
    virtual size_t UnitCount() const { return 0; }
    // The node leaves the bus (a bus reset); its nubs are terminated. Once only.
    virtual void Unplug() {}
    // Sends a block write request of len bytes to addr (the full node id in addr.nodeID) after the
    // bus latency; done (when given) gets the response code on the controller's work loop, or
    // kFWResponseAddressError when nothing answers at that node.
    virtual void Write(FWAddress addr, const void* bytes, uint32_t len,
                       std::function<void(uint32_t rcode)> done = nullptr) = 0;
};
