#include "SimFireWire/SimIsochStream.h"

SimIsochStreamPump::SimIsochStreamPump(SimAudioStreamModel* model, DCLCommand* transmitProgram,
                                       DCLCommand* receiveProgram, std::function<uint32_t()> cycleRegister)
    : fModel(model), fRegister(std::move(cycleRegister))
{
    if (transmitProgram)
        fTx = std::make_unique<SimDCLRunner>(transmitProgram, true);
    if (receiveProgram)
        fRx = std::make_unique<SimDCLRunner>(receiveProgram, false);
}

SimIsochStreamPump::~SimIsochStreamPump()
{
    Stop();
}

void SimIsochStreamPump::Start()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fRunning || !fRegister)
        return;
    const uint32_t reg = fRegister();
    const uint32_t offset = reg & 0xFFF;
    // The first cycle is the next one to begin.
    fBusCycle = uint64_t(reg >> 25) * 8000 + ((reg >> 12) & 0x1FFF) + (offset ? 1 : 0);
    const uint64_t untilBoundary = offset ? (3072 - offset) * 1'000'000'000ull / 24'576'000ull : 0;
    fStartNs = MachineClock::NowNs() + untilBoundary;
    fCycles = 0;
    fRunning = true;
    if (fModel)
        fModel->StartAt(fBusCycle);
    fEvent = MachineClock::Schedule(fStartNs, [this] { Cycle(); });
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
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fRunning = false;
        id = fEvent;
        fEvent = 0;
    }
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

void SimIsochStreamPump::Cycle()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fRunning)
        return;
    const uint32_t reg = fRegister();
    if (fTx)
    {
        const bool sent = fTx->TransmitCycle(reg, fOut);
        if (fModel)
            fModel->ConsumeTransmitPacket(sent ? fOut.data() : nullptr, sent ? uint32_t(fOut.size()) : 0);
    }
    if (fRx && fModel)
    {
        fModel->ProduceInputPacket(fBusCycle, fIn);
        fRx->ReceiveCycle(reg, fIn.data(), uint32_t(fIn.size()));
    }
    ++fCycles;
    ++fBusCycle;
    // Exact cycle boundaries: start + n x 125 microseconds.
    fEvent = MachineClock::Schedule(fStartNs + fCycles * kCycleNs, [this] { Cycle(); });
}
