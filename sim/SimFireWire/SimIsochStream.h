// Moves an interface's streams on the simulation clock: every 125 microseconds (one bus cycle) the
// host's transmit program sends one packet into the interface model, and the model's own packet
// for that cycle goes through the host's receive program. The cycles may run in batches, one
// wake-up of the clock for several cycles (as a link's interrupts are coalesced): a wake-up at a
// cycle's start runs that cycle and the ones that began since the last wake-up, each with the
// cycle-time register of its own start, so stamps and packets are those of one wake-up per cycle.
// The cycles that begin by an event's time also run before that event runs, and those that have
// begun before a drive of the virtual clock returns, so that timers, the driver and tests never
// see the bus behind time, and events keep their time order when the real clock runs late.
//
// On the real clock the cycles cost real time. When the cycle due next began more than kMostLateNs
// ago (the clock's runner has fallen behind the real clock: a slow machine, a costly model), the
// bus has lost the cycles up to the one under way now: none of their packets arrive (the host's
// transmit program still moves one packet a cycle, keeping pace with the bus's clock by which the
// driver times its buffers, but the interface never gets them; the host's receive program gets
// nothing; the interface's frames due in them are never sent) and they are counted (LostCycles).
// So a pump never works through the interface model for a backlog longer than that, and events of
// the clock behind it (register transactions, timers) never wait for more than that much stream
// work. The virtual clock stands still while cycles run: there no cycle is ever late.
#pragma once

#include <cstdint>
#include <atomic>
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
    // cycle-time register (SimFireWireBus::CycleTimeRegister) when a cycle runs; one wake-up per
    // cycle.
    SimIsochStreamPump(SimAudioStreamModel* model, DCLCommand* transmitProgram, DCLCommand* receiveProgram,
                       std::function<uint32_t()> cycleRegister);
    // registerAt gives the cycle-time register at a machine-clock time
    // (SimFireWireBus::CycleTimeRegisterAt); cyclesPerWakeup cycles run per wake-up (at least 1).
    SimIsochStreamPump(SimAudioStreamModel* model, DCLCommand* transmitProgram, DCLCommand* receiveProgram,
                       std::function<uint32_t(uint64_t)> registerAt, uint32_t cyclesPerWakeup);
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
    // Cycles since the start, run or lost.
    uint64_t Cycles() const;
    // Cycles the bus missed because the pump fell behind the real clock.
    uint64_t LostCycles() const { return fLostCycles.load(std::memory_order_relaxed); }
    uint32_t CyclesPerWakeup() const { return fCyclesPerWakeup; }
    SimDCLRunner* Transmitter() { return fTx.get(); }
    // The transmit program's state between cycles; none without a transmit program.
    std::optional<SimDCLRunner::State> TransmitState() const;
    SimDCLRunner* Receiver() { return fRx.get(); }

    static constexpr uint64_t kCycleNs = 125000;
    // How far behind the real clock the next cycle may begin before the cycles up to now are lost:
    // a quarter of a second, so that a clock runner that a busy machine holds back for a while
    // still runs every cycle (the driver's input then stays in step with its output), and only a
    // runner that cannot keep up at all (a far slower build, a stalled process) loses cycles.
    static constexpr uint64_t kMostLateNs = 250'000'000;

private:
    // Runs the cycles that have begun and schedules the next wake-up.
    void Wakeup();
    // Runs the cycles that begin by untilNs.
    void CatchUp(uint64_t untilNs);
    void CatchUpLocked(uint64_t untilNs);
    void RunCycleLocked(uint32_t cycleRegister);
    // On the real clock: when the next cycle began more than kMostLateNs ago, the cycles before
    // the one under way now are lost.
    void SkipLateCyclesLocked();
    uint64_t CycleStartNs(uint64_t cycle) const { return fStartNs + cycle * kCycleNs; }

    SimAudioStreamModel* fModel;
    std::unique_ptr<SimDCLRunner> fTx, fRx;
    std::function<uint32_t()> fRegister;           // the register now (one cycle per wake-up)
    std::function<uint32_t(uint64_t)> fRegisterAt; // the register at a time (batches)
    uint32_t fCyclesPerWakeup = 1;
    mutable std::mutex fMutex;
    MachineClock::EventId fEvent = 0;
    MachineClock::CatchUpId fCatchUp = 0;
    uint64_t fWakeupCycle = 0; // the cycle whose start the next wake-up is scheduled at
    bool fRunning = false;
    uint64_t fStartNs = 0;
    uint64_t fCycles = 0; // since the start, run or lost
    std::atomic<uint64_t> fLostCycles{0};
    uint64_t fBusCycle = 0; // seconds x 8000 + cycle, not wrapped
    // The start of the next cycle to run while running (else never): a catch-up with nothing due
    // answers from it without the lock. Written under fMutex; it only grows while running.
    std::atomic<uint64_t> fNextDueNs{UINT64_MAX};
    std::vector<uint8_t> fIn;
    std::vector<uint8_t> fOut; // the host's packet of the cycle, as the DMA fetched it
};
