#pragma once
// The interface's end of the parameter byte protocol, as the effects DSP speaks it: packets of 4
// to 248 bytes (a multiple of 4) carrying the sender's synchronisation state, a sequence byte and,
// at state 2, message bytes; the same three-state handshake; a parser of its own; and the DSP's
// parameter memory, addressed by table, page, row and index, each entry 1 or 4 bytes wide.
//
// Once in step with the host after a start or a restart, the peer reports its parameter memory
// so that the host shows what the DSP holds. The host re-sends every value it knows after each
// synchronisation, and both ends send at once, so the report waits for that re-send: it follows
// the first packet of the host's that carries no message, and leaves out what the host wrote
// since synchronisation (the host's values win where it has any). A host value that still
// crosses the report (a control changed while the report is on its way) and differs from what
// the report carried is reported back, and so is every later value at that address, until the
// host sends a packet without messages after the peer's last report bytes went out: the host had
// then taken them and had nothing left to send, so both ends hold the same values (the
// interface answers each packet at once, and the host takes the answer before its next packet).
//
// Tests script faults on the peer's outgoing packets (drops, sequence skips, bad states, bad
// lengths, restarts) to exercise the console's recovery.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace SimFXProtocol
{
constexpr int kMinPacket = 4;
constexpr int kMaxPacket = 248;
constexpr int kRoom = 256;
// Next state by [own][peer].
constexpr int kTransition[3][3] = {{1, 1, 0}, {1, 2, 2}, {0, 2, 2}};
} // namespace SimFXProtocol

class SimFXPeer
{
public:
    enum class Fault
    {
        kDrop,         // the next packet is not sent (its sequence number is used up)
        kSkipSequence, // the next packet's sequence number jumps by one
        kBadState,     // the next packet carries state byte 3
        kBadLength,    // the next packet is 6 bytes long
        kRestart,      // the peer restarts: state 0, queue and parser cleared
        kBadOpcode,    // the next synchronised packet begins with the byte 0x78
    };

    struct Entry
    {
        uint8_t size = 0; // 1 or 4
        uint32_t value = 0;
    };

    // Message bytes the peer parsed, by kind.
    struct Counts
    {
        unsigned oneByte = 0, fourByte = 0, oneByteRows = 0, fourByteRows = 0;
        unsigned begins = 0, mutedBegins = 0, ends = 0, sendAll = 0, debug = 0, effectsCount = 0;
        unsigned rejectedPackets = 0, parseErrors = 0;
    };

    // Builds the next packet; at most kRoom bytes are written, count is 0 for a dropped packet.
    void Transmit(uint8_t* bytes, int& count);
    // Takes one packet from the console; false when rejected.
    bool Receive(uint8_t const* bytes, int count);

    // The DSP changes a parameter and reports it (queued only while synchronised).
    void ReportOneByte(uint32_t address, uint8_t value);
    void ReportFourByte(uint32_t address, uint32_t value);
    // A row of consecutive addresses from `first` ("I" or "F"; 1 to 255 values, more are cut).
    void ReportOneByteRow(uint32_t first, std::vector<uint8_t> const& values);
    void ReportFourByteRow(uint32_t first, std::vector<uint32_t> const& values);
    // Puts a value into the memory without reporting it (the memory the DSP powers on with).
    void Load(uint32_t address, Entry entry) { fMemory[address] = entry; }
    // Queues raw message bytes (a row, "a", "#", "d", anything) while synchronised.
    void QueueRaw(std::vector<uint8_t> const& bytes);
    void Script(Fault fault) { fFaults.push_back(fault); }
    // Told of every value the memory takes, from the host or the peer's own reports (on the
    // caller's thread, inside the call that stores it).
    void SetStoreObserver(std::function<void(uint32_t address, Entry entry)> observer)
    {
        fOnStore = std::move(observer);
    }

    int GetState() const { return fState; }
    bool IsSynchronised() const { return fState == 2; }
    std::map<uint32_t, Entry> const& Memory() const { return fMemory; }
    bool Lookup(uint32_t address, Entry& entry) const;
    Counts const& GetCounts() const { return fCounts; }
    std::string const& LastDebugText() const { return fDebugText; }
    size_t QueuedBytes() const { return fOut.size(); }
    // The memory's report since the last synchronisation has gone out and the host took it.
    bool ReportSettled() const { return fReport == ReportStep::kSettled; }

private:
    void Fail();
    void Store(uint32_t address, Entry entry);
    // A row message of 1- or 4-byte values, remembered as the peer's own.
    void ReportRow(uint8_t width, uint32_t first, std::vector<uint32_t> const& values);
    // Parses whatever complete messages the pending bytes hold; false on a bad opcode or size.
    bool ParsePending();
    // A value the host sent was stored: remembered or reported back by the report's step.
    void HostWrote(uint32_t address);
    // A synchronised host packet without messages: the report's next step.
    void HostIdle();
    // The message that reports a value of the memory.
    void QueueEntry(uint32_t address, Entry entry);
    // The memory (less what the host wrote since synchronisation) as messages: runs of indices
    // from 0 of one table, page and row as rows, everything else one message each.
    void QueueReport();

    enum class ReportStep
    {
        kAwaitingHost, // synchronised; the host's re-send is still coming
        kSettling,     // the report is queued or on its way
        kSettled,
    };
    ReportStep fReport = ReportStep::kSettled;
    std::set<uint32_t> fHostWritten;     // since synchronisation, before the report
    std::map<uint32_t, Entry> fReported; // what the report carried
    std::set<uint32_t> fContested;       // reported back since the report
    bool fDrained = true;                // the last packet sent emptied the queue

    int fState = 0;
    int fPeerState = 0;
    uint8_t fTxSeq = 0;
    uint8_t fRxSeq = 0;
    bool fSkipNext = false;
    std::deque<uint8_t> fOut;
    std::vector<uint8_t> fIn; // the bytes of the message being received
    std::deque<Fault> fFaults;
    std::map<uint32_t, Entry> fMemory;
    std::function<void(uint32_t, Entry)> fOnStore;
    Counts fCounts;
    std::string fDebugText;
};
