// The kernel side of the driver's tests: a simulated bus with a FireWire video interface node and
// the configuration service started on its unit, behind standard types only, so that the tests
// themselves can use the user-side calls (whose headers do not mix with the kernel's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trebbintest
{
struct Options
{
    bool zel4 = false;
    uint64_t guid = 0;
    bool forceFixedGUID = false; // "OrvoForceFixedGUID" on the service before it starts
};

// The port driver's own arithmetic: a time-sense request's wait in bus cycles, and a cycle time
// moved back by cycles.
uint32_t TimeSenseWaitCycles(uint32_t now, uint32_t word);
uint32_t CycleTimeMinusCycles(uint32_t cycleTime, uint32_t cycles);

// What a fake RS-422 port driver was told.
struct SerialLog
{
    std::vector<bool> slave;
    std::vector<uint32_t> timing;
};

class Harness
{
public:
    // The bus, the node and the service (registered, so programs find it); the virtual clock runs
    // by itself while the harness lives.
    explicit Harness(const Options& options = {});
    ~Harness();
    bool Started() const;

    // Probing a fresh service on every unit of the node: the units' software versions and whether
    // the service took each; and on a provider that is no FireWire unit.
    std::vector<std::pair<uint32_t, bool>> ProbeUnits();
    bool ProbeNonFireWireProvider();

    // The service's registry property of that name (empty when missing).
    std::string StringProperty(const char* key);

    // The service's own calls.
    int32_t Read(uint32_t address, uint32_t& value);
    int32_t Write(uint32_t address, uint32_t value, bool notify = false);
    int32_t UploadKernelBuffer(const std::vector<uint8_t>& bytes, uint32_t channel, bool nullAddress = false);
    int32_t Message(uint32_t type);
    uint32_t MaxBusStall();
    unsigned ClientCount();
    // A fake port driver linked (or unlinked) to the service.
    void LinkSerialPort(bool linked);
    SerialLog Serial() const;

    // The node.
    uint32_t NodeRegister(uint32_t address);
    void SetNodeRegister(uint32_t address, uint32_t value);
    struct NodeWrite
    {
        uint32_t address, value;
    };
    std::vector<NodeWrite> NodeWrites();
    void ClearNodeWrites();
    void FailNextRequests(unsigned count);
    std::vector<uint32_t> StreamPacketSizes();
    uint32_t LoadedCapabilities();
    // The node's isochronous stream: its frames (bytes after the header, bytes a packet, cycles a
    // frame), whether it runs, what it sent and what playback brought.
    void SetNodeStreamFormat(uint32_t frameBytes, uint32_t packetBytes, uint32_t cyclesPerFrame);
    bool NodeStreaming();
    uint64_t NodeSentFrames();
    uint64_t NodeReceivedPackets();
    uint64_t NodeReceivedFrames();
    std::vector<uint8_t> NodeLastReceivedFrame();
    // The node's capture picture of a frame number in the format set last.
    std::vector<uint8_t> NodeTestPicture(uint32_t frame);
    // The vertical syncs the interface's frame clock sent to the address the host set: how many,
    // and the cycle times of the last ones, oldest first.
    uint64_t NodeSentVSyncs();
    std::vector<uint32_t> NodeRecentVSyncs();
    // A status quadlet from the interface's node; false when it has no status address.
    bool SendStatus(uint32_t value);
    // The same write from another node of the bus.
    void SendStatusFromOtherNode(uint32_t value);
    // Waits (bounded) until the node's status writes so far have been answered by the host.
    bool WaitForStatusAnswers(unsigned count);
    // The host's node number and the status space's address as the service holds it.
    uint32_t LocalNodeNumber();
    uint32_t SpaceAddressHi();
    uint32_t SpaceAddressLo();
    unsigned Transactions();
    // Requests handed to the bus so far (a request counts before the clock lets it go out).
    unsigned Submissions();
    void BusReset();
    // Lets the clock run until every queued write and message on the bus is through.
    void Settle();

    // The RS-422 port driver on the node's RS-422 unit (probed like the service), and what probing
    // a fresh port on every unit answers.
    bool StartSerialPort();
    std::vector<std::pair<uint32_t, bool>> ProbeSerialUnits();
    std::string SerialProperty(const char* key); // the port's tty stream's property ("" when none)
    bool SerialHidden();
    std::string SerialTTYPath();
    bool SerialSessionActive();
    // The port's serial calls (answers as IOReturn).
    int32_t SerialAcquire(bool sleep = false);
    int32_t SerialRelease();
    int32_t SerialActivate();
    uint32_t SerialState();
    int32_t SerialWrite(const std::vector<uint8_t>& bytes, uint32_t& count);
    // One removal from the receive ring (one 9-pin message at most).
    std::vector<uint8_t> SerialRead();
    bool SerialSlaveEnabled();
    // The interface's side: the blocks written to its transmit register, blocks it writes to the
    // port (count -1: the data's length), the same write from another node, and its deck.
    std::vector<std::vector<uint8_t>> SerialBlocks(bool clear = false);
    bool SendSerialBlock(uint8_t kind, const std::vector<uint8_t>& data, uint32_t stamp = 0, int count = -1);
    void SendSerialBlockFromOtherNode(const std::vector<uint8_t>& block);
    void SetDeckTimecode(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames);
    void SetDeckSilent(bool silent);
    // Bus cycle times (the cycle field) of the commands the deck took, and the bus's now.
    std::vector<uint32_t> DeckCommandCycles();
    uint32_t BusCycleTime();
    // Waits (bounded) until the port's host space has taken count writes from the node.
    bool WaitForSerialAnswers(unsigned count);
    // Lets the clock run for ms while this thread waits.
    void Wait(unsigned ms);

    struct Impl;

private:
    std::unique_ptr<Impl> fImpl;
};
} // namespace trebbintest
