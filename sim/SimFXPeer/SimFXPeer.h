#pragma once
// The interface's end of the parameter byte protocol, as the effects DSP speaks it: packets of 4
// to 248 bytes (a multiple of 4) carrying the sender's synchronisation state, a sequence byte and,
// at state 2, message bytes; the same three-state handshake; a parser of its own; and the DSP's
// parameter memory, addressed by table, page, row and index, each entry 1 or 4 bytes wide.
//
// Tests script faults on the peer's outgoing packets (drops, sequence skips, bad states, bad
// lengths, restarts) to exercise the console's recovery.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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

private:
    void Fail();
    void Store(uint32_t address, Entry entry);
    // A row message of 1- or 4-byte values, remembered as the peer's own.
    void ReportRow(uint8_t width, uint32_t first, std::vector<uint32_t> const& values);
    // Parses whatever complete messages the pending bytes hold; false on a bad opcode or size.
    bool ParsePending();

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
