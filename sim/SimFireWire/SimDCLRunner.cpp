/*
 * Walks a linked program of transfer commands and moves at most one packet per call, either out of
 * the program's buffers or into them. Both directions share one pattern: NextTransfer carries out
 * commands until the program counter rests on a transfer, the packet is handled, then the counter
 * steps past it and NextTransfer runs again with the same cycle time. Ending or stalling is final,
 * since the cycle methods refuse work unless the state is still running.
 */
#include "SimFireWire/SimDCLRunner.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "firewire/IOFWDCL.h"

#include "SimFireWire/SimDMAAccess.h"

SimDCLRunner::SimDCLRunner(DCLCommand* program, bool talking) : fPC(program), fTalking(talking)
{
    if (!fPC)
        fState = State::kEnded;
}

DCLCommand* SimDCLRunner::NextTransfer(uint32_t cycleTimeRegister)
{
    // The limit keeps a ring of jumps and labels that holds no transfer from looping forever;
    // after 1048576 commands the runner stalls.
    for (int steps = 0; steps < kStepLimit; ++steps)
    {
        if (!fPC)
        {
            fState = State::kEnded;
            return nullptr;
        }
        DCLCommand* c = fPC;
        switch (c->opcode & ~kFWDCLOpFlagMask)
        {
        // The counter stays on the transfer, so calling again before it completes finds the same
        // command and runs nothing twice.
        case kDCLSendPacketStartOp:
        case kDCLSendPacketOp:
        case kDCLReceivePacketStartOp:
        case kDCLReceivePacketOp:
            return c;
        case kDCLJumpOp:
            // The driver re-aims jumps while the program runs (DCLFragment::SetJumpDestination).
            fPC = reinterpret_cast<DCLCommand*>(
                std::atomic_ref<DCLLabel*>(reinterpret_cast<DCLJump*>(c)->pJumpDCLLabel)
                    .load(std::memory_order_acquire));
            break;
        case kDCLCallProcOp:
        {
            auto* call = reinterpret_cast<DCLCallProc*>(c);
            fPC = c->pNextDCLCommand; // the procedure may re-aim jumps after it
            if (call->proc)
                call->proc(c);
            break;
        }
        case kDCLSetTagSyncBitsOp:
        {
            auto* t = reinterpret_cast<DCLSetTagSyncBits*>(c);
            fTag = t->tagBits;
            fSync = t->syncBits;
            fPC = c->pNextDCLCommand;
            break;
        }
        case kDCLPtrTimeStampOp:
        {
            auto* t = reinterpret_cast<DCLPtrTimeStamp*>(c);
            // Commands behind a transfer run during its completion, so the stamp is the cycle time
            // passed for that packet, not for the following one.
            if (t->timeStampPtr)
            {
                SimDMAAccess dma;
                *t->timeStampPtr = cycleTimeRegister;
            }
            fPC = c->pNextDCLCommand;
            break;
        }
        default: // labels and commands without effect on the wire
            fPC = c->pNextDCLCommand;
            break;
        }
    }
    fState = State::kStalled;
    return nullptr;
}

bool SimDCLRunner::TransmitCycle(uint32_t cycleTimeRegister, std::vector<uint8_t>& out)
{
    out.clear();
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!BeginTransmit(cycleTimeRegister, &data, &length))
        return false;
    {
        SimDMAAccess dma;
        // Copied before FinishTransmit, whose call-procedures may refill this buffer.
        out.assign(data, data + length);
    }
    FinishTransmit(cycleTimeRegister);
    return true;
}

bool SimDCLRunner::BeginTransmit(uint32_t cycleTimeRegister, const uint8_t** data, uint32_t* length)
{
    *data = nullptr;
    *length = 0;
    // Beginning again without finishing drops the open mark but not the position, so the same
    // packet is offered once more and is counted once.
    fOpenTransfer = nullptr;
    if (fState != State::kRunning || !fTalking)
        return false;
    DCLCommand* c = NextTransfer(cycleTimeRegister);
    if (!c)
        return false;
    auto* t = reinterpret_cast<DCLTransferPacket*>(c);
    // A transfer without data still succeeds, with null and length 0, and uses up its command.
    if (t->buffer && t->size)
    {
        *data = static_cast<const uint8_t*>(t->buffer);
        *length = t->size;
    }
    fOpenTransfer = c;
    return true;
}

void SimDCLRunner::FinishTransmit(uint32_t cycleTimeRegister)
{
    DCLCommand* c = fOpenTransfer;
    if (!c)
        return;
    fOpenTransfer = nullptr;
    fPC = c->pNextDCLCommand;
    ++fPackets;
    // If no transfer follows, the state changes here, within the last packet's own cycle.
    NextTransfer(cycleTimeRegister); // completion: run on to the next transfer at once
}

bool SimDCLRunner::ReceiveCycle(uint32_t cycleTimeRegister, const uint8_t* packet, uint32_t length,
                                uint32_t channel, uint32_t tag, uint32_t sync)
{
    if (fState != State::kRunning || fTalking)
        return false;
    if (!packet)
        return true; // an empty cycle consumes nothing
    DCLCommand* c = NextTransfer(cycleTimeRegister);
    if (!c)
        return false;
    auto* t = reinterpret_cast<DCLTransferPacket*>(c);
    if (t->buffer && t->size >= 4)
    {
        auto* b = static_cast<uint8_t*>(t->buffer);
        // Four bytes are kept for the header. With size 68 and length 100, 64 bytes are copied
        // while the header still reports 100.
        uint32_t copy = std::min<uint32_t>(length, t->size - 4);
        // The payload first, the header last: a non-zero header marks a complete packet.
        if (copy)
        {
            SimDMAAccess dma;
            std::memcpy(b + 4, packet, copy);
        }
        // For length 8, tag 1, channel 0 and sync 0 this gives 0x000840A0.
        uint32_t header =
            (length & 0xFFFF) << 16 | (tag & 3) << 14 | (channel & 0x3F) << 8 | 0xA << 4 | (sync & 0xF);
        // Released, so that the driver which reads the header with acquire order sees the payload.
        if (reinterpret_cast<std::uintptr_t>(b) % alignof(uint32_t) == 0)
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(b))
                .store(header, std::memory_order_release);
        else
            std::memcpy(b, &header, 4);
    }
    fPC = c->pNextDCLCommand;
    ++fPackets;
    NextTransfer(cycleTimeRegister); // completion: run on to the next transfer at once
    return true;
}
