// Moves an interface's streams on the simulation clock: every 125 microseconds (one bus cycle) the
// host's transmit program sends one packet into the interface model, and the model's own packet
// for that cycle goes through the host's receive program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "clock/MachineClock.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimDCLRunner.h"

class SimIsochStreamPump
{
public:
    // Either program may be null (that direction is not run). cycleRegister reads the bus's
    // cycle-time register (SimFireWireBus::CycleTimeRegister).
    SimIsochStreamPump(SimAudioStreamModel* model, DCLCommand* transmitProgram, DCLCommand* receiveProgram,
                       std::function<uint32_t()> cycleRegister);
    ~SimIsochStreamPump();
    SimIsochStreamPump(const SimIsochStreamPump&) = delete;
    SimIsochStreamPump& operator=(const SimIsochStreamPump&) = delete;

    // Starts at the next cycle boundary; the interface's sample clock starts with it.
    void Start();
    // A program that starts or stops while the pump runs (null: that direction stops); it takes
    // part from the next cycle on. A cycle under way finishes first.
    void SetTransmitProgram(DCLCommand* program);
    void SetReceiveProgram(DCLCommand* program);
    void Stop();
    bool IsRunning() const;
    uint64_t Cycles() const;
    SimDCLRunner* Transmitter() { return fTx.get(); }
    // The transmit program's state between cycles; none without a transmit program.
    std::optional<SimDCLRunner::State> TransmitState() const;
    SimDCLRunner* Receiver() { return fRx.get(); }

    static constexpr uint64_t kCycleNs = 125000;

private:
    void Cycle();

    SimAudioStreamModel* fModel;
    std::unique_ptr<SimDCLRunner> fTx, fRx;
    std::function<uint32_t()> fRegister;
    mutable std::mutex fMutex;
    MachineClock::EventId fEvent = 0;
    bool fRunning = false;
    uint64_t fStartNs = 0;
    uint64_t fCycles = 0;
    uint64_t fBusCycle = 0; // seconds x 8000 + cycle, not wrapped
    std::vector<uint8_t> fOut, fIn;
};
