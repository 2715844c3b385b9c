// Runs an isochronous port's transfer program (DCL) one bus cycle at a time, as the link's
// isochronous engine would: labels are passed, jumps are followed (their target is read afresh
// each time, so re-aimed jumps take effect at once), call-procedures run, pointer time stamps are
// filled with the cycle-time register, and each cycle ends at one transfer command. When a transfer
// completes, the commands up to the next transfer run at once (as the link's completion handling
// and prefetch would), so jumps re-aimed later take effect only from the next transfer on.
#pragma once

#include <cstdint>
#include <vector>

struct DCLCommand;

class SimDCLRunner
{
public:
    enum class State
    {
        kRunning,
        kEnded,  // ran off the end of the program
        kStalled // no transfer command reachable within the step limit
    };

    explicit SimDCLRunner(DCLCommand* program, bool talking);

    // Transmit: sends the cycle's packet into out (cleared first); false when the program has
    // ended (out stays empty).
    bool TransmitCycle(uint32_t cycleTimeRegister, std::vector<uint8_t>& out);
    // The same in two steps, without a copy: BeginTransmit answers the cycle's packet in place in
    // the program's buffer (false when the program has ended); it stays valid, and the transfer
    // open, until FinishTransmit completes it and runs on to the next transfer. A caller that
    // must read the packet before the completion's call-procedures run reads it in between.
    bool BeginTransmit(uint32_t cycleTimeRegister, const uint8_t** data, uint32_t* length);
    void FinishTransmit(uint32_t cycleTimeRegister);

    // Receive: a packet for this cycle (null for an empty cycle, which consumes no receive
    // command). The receive buffer gets the isochronous header quadlet (host byte order: data
    // length, tag, channel, code 0xA, sync) and then as much of the packet as fits.
    bool ReceiveCycle(uint32_t cycleTimeRegister, const uint8_t* packet, uint32_t length,
                      uint32_t channel = 0, uint32_t tag = 1, uint32_t sync = 0);

    State GetState() const { return fState; }
    uint16_t TagBits() const { return fTag; }
    uint16_t SyncBits() const { return fSync; }
    uint64_t PacketsTransferred() const { return fPackets; }
    // Notifications from the port: counted (the runner reads commands afresh anyway).
    void NoteUpdate() { ++fUpdates; }
    void NoteModify() { ++fModifies; }
    uint64_t Updates() const { return fUpdates; }
    uint64_t Modifies() const { return fModifies; }

    static constexpr int kStepLimit = 1 << 20;

private:
    // Runs commands up to the next transfer command; null when the program ended or stalled.
    DCLCommand* NextTransfer(uint32_t cycleTimeRegister);

    DCLCommand* fPC;
    DCLCommand* fOpenTransfer = nullptr; // between BeginTransmit and FinishTransmit
    bool fTalking;
    State fState = State::kRunning;
    uint16_t fTag = 0;
    uint16_t fSync = 0;
    uint64_t fPackets = 0;
    uint64_t fUpdates = 0;
    uint64_t fModifies = 0;
};
