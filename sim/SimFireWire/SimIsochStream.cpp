#include "SimFireWire/SimIsochStream.h"

#include "SimFireWire/SimDMAAccess.h"

SimIsochStreamPump::SimIsochStreamPump(SimAudioStreamModel* model, DCLCommand* transmitProgram,
                                       DCLCommand* receiveProgram, std::function<uint32_t()> cycleRegister)
    : fModel(model), fRegister(std::move(cycleRegister))
{
    if (transmitProgram)
        fTx = std::make_unique<SimDCLRunner>(transmitProgram, true);
    if (receiveProgram)
        fRx = std::make_unique<SimDCLRunner>(receiveProgram, false);
}

SimIsochStreamPump::SimIsochStreamPump(SimAudioStreamModel* model, DCLCommand* transmitProgram,
                                       DCLCommand* receiveProgram,
                                       std::function<uint32_t(uint64_t)> registerAt, uint32_t cyclesPerWakeup)
    : SimIsochStreamPump(model, transmitProgram, receiveProgram, std::function<uint32_t()>())
{
    fRegisterAt = std::move(registerAt);
    fCyclesPerWakeup = cyclesPerWakeup ? cyclesPerWakeup : 1;
}

SimIsochStreamPump::~SimIsochStreamPump()
{
    Stop();
}

void SimIsochStreamPump::Start()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fRunning || (!fRegister && !fRegisterAt))
        return;
    const uint64_t now = MachineClock::NowNs();
    const uint32_t reg = fRegisterAt ? fRegisterAt(now) : fRegister();
    const uint32_t offset = reg & 0xFFF;
    // The first cycle is the next one to begin.
    fBusCycle = uint64_t(reg >> 25) * 8000 + ((reg >> 12) & 0x1FFF) + (offset ? 1 : 0);
    const uint64_t untilBoundary = offset ? (3072 - offset) * 1'000'000'000ull / 24'576'000ull : 0;
    fStartNs = now + untilBoundary;
    fCycles = 0;
    fRunning = true;
    if (fModel)
        fModel->StartAt(fBusCycle);
    fWakeupCycle = 0;
    fNextDueNs.store(fStartNs, std::memory_order_release);
    fEvent = MachineClock::Schedule(fStartNs, [this] { Wakeup(); });
    // Batches stay exact for everything else on the clock: the cycles that have begun run before
    // any other event does, and before a drive of the virtual clock returns.
    if (fRegisterAt && fCyclesPerWakeup > 1)
        fCatchUp = MachineClock::AddCatchUp([this](uint64_t untilNs) { CatchUp(untilNs); });
}

void SimIsochStreamPump::SetTransmitProgram(DCLCommand* program)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fTx = program ? std::make_unique<SimDCLRunner>(program, true) : nullptr;
}

void SimIsochStreamPump::SetReceiveProgram(DCLCommand* program)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fRx = program ? std::make_unique<SimDCLRunner>(program, false) : nullptr;
}

void SimIsochStreamPump::Stop()
{
    MachineClock::EventId id;
    MachineClock::CatchUpId catchUp;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fRunning = false;
        fNextDueNs.store(UINT64_MAX, std::memory_order_release);
        id = fEvent;
        fEvent = 0;
        catchUp = fCatchUp;
        fCatchUp = 0;
    }
    if (catchUp)
        MachineClock::RemoveCatchUp(catchUp);
    if (id)
        MachineClock::Cancel(id);
}

std::optional<SimDCLRunner::State> SimIsochStreamPump::TransmitState() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fTx)
        return std::nullopt;
    return fTx->GetState();
}

bool SimIsochStreamPump::IsRunning() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fRunning;
}

uint64_t SimIsochStreamPump::Cycles() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fCycles;
}

void SimIsochStreamPump::Wakeup()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fRunning)
        return;
    if (!fRegisterAt)
    {
        SkipLateCyclesLocked();
        RunCycleLocked(fRegister());
    }
    else
        CatchUpLocked(CycleStartNs(fWakeupCycle));
    // Exact cycle boundaries: start + n x 125 microseconds; a batch's last cycle runs at its start.
    // The batch's last cycle is one whose bus cycle number is a multiple of the batch less one, so
    // that every pump of the bus wakes at the same times (one wake-up of the clock for them all).
    fWakeupCycle = fCycles + (fCyclesPerWakeup - 1 - fBusCycle % fCyclesPerWakeup);
    fEvent = MachineClock::Schedule(CycleStartNs(fWakeupCycle), [this] { Wakeup(); });
}

void SimIsochStreamPump::CatchUp(uint64_t untilNs)
{
    // Every pump's catch-up runs before every event of the clock; most find nothing due.
    if (untilNs < fNextDueNs.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(fMutex);
    if (fRunning)
        CatchUpLocked(untilNs);
}

void SimIsochStreamPump::CatchUpLocked(uint64_t untilNs)
{
    // Every cycle that begins by then, each stamped with the register at its own start; those the
    // real clock has left too far behind are lost instead.
    for (;;)
    {
        SkipLateCyclesLocked();
        if (CycleStartNs(fCycles) > untilNs)
            break;
        RunCycleLocked(fRegisterAt(CycleStartNs(fCycles)));
    }
}

void SimIsochStreamPump::SkipLateCyclesLocked()
{
    if (MachineClock::IsVirtual())
        return;
    const uint64_t now = MachineClock::NowNs();
    const uint64_t next = CycleStartNs(fCycles);
    if (now <= next || now - next <= kMostLateNs)
        return;
    // Every cycle before the one under way now; that one runs. The host's transmit program keeps
    // pace with the bus (its packets of those cycles go out and are lost), as the driver times its
    // buffers by the bus's clock; the receive program gets nothing; the interface model skips them.
    const uint64_t lost = (now - next) / kCycleNs;
    for (uint64_t i = 0; i < lost && fTx; ++i)
    {
        const uint32_t reg = fRegisterAt ? fRegisterAt(CycleStartNs(fCycles + i)) : fRegister();
        const uint8_t* packet = nullptr;
        uint32_t length = 0;
        if (fTx->BeginTransmit(reg, &packet, &length))
            fTx->FinishTransmit(reg);
    }
    fCycles += lost;
    fBusCycle += lost;
    fLostCycles.fetch_add(lost, std::memory_order_relaxed);
    if (fModel)
        fModel->LoseCycles(fBusCycle);
    fNextDueNs.store(CycleStartNs(fCycles), std::memory_order_release);
}

void SimIsochStreamPump::RunCycleLocked(uint32_t reg)
{
    // The host's packet is fetched before its transfer completes (the completion's
    // call-procedures may refill the buffer it was sent from), as the controller's DMA reads it.
    const uint8_t* packet = nullptr;
    uint32_t length = 0;
    const bool sent = fTx && fTx->BeginTransmit(reg, &packet, &length);
    if (packet)
    {
        SimDMAAccess dma;
        fOut.assign(packet, packet + length);
        packet = fOut.data();
    }
    if (fModel)
    {
        if (fTx && fRx)
            fModel->ExchangeCycle(packet, length, fBusCycle, fIn);
        else if (fTx)
            fModel->ConsumeTransmitPacket(packet, length);
        else if (fRx)
            fModel->ProduceInputPacket(fBusCycle, fIn);
    }
    if (sent)
        fTx->FinishTransmit(reg);
    if (fRx && fModel)
        fRx->ReceiveCycle(reg, fIn.data(), uint32_t(fIn.size()));
    ++fCycles;
    ++fBusCycle;
    fNextDueNs.store(CycleStartNs(fCycles), std::memory_order_release);
}
