#include "engine/FireWireInputBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "libkern/IOReturn.h"
#include "engine/InputBufferWatcher.h"
#include "engine/TimeConverter.h"
#include "support/DriverLog.h"

namespace
{
inline UInt32 LoadBE32(const UInt8* p)
{
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}
inline UInt32 Swap32(UInt32 v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr UInt16 kNoPacket = 0xFFFF;

void LogOverruns(SInt32 packets, UInt64 times)
{
    FWADriverLog::StepFailedIn(
        "FireWireInputBuffer", "input receive",
        "the receive ring of %d packets was overrun %llu time%s: the driver fell a "
        "whole ring behind the interface; the packets in the ring were dropped as lost "
        "and the input resynchronised",
        int(packets), static_cast<unsigned long long>(times), times == 1 ? "" : "s");
}
} // namespace

FireWireInputBuffer::~FireWireInputBuffer()
{
    if (fOverrunLog.Pending())
        LogOverruns(fReceivePackets, fOverrunLog.Take());
    delete fFragment;
    delete fPool;
}

int FireWireInputBuffer::Init(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 receivePackets,
                              SInt32 dataSlots)
{
    if (fPool || framesPerPacket <= 0 || quadletsPerFrame <= 0 || receivePackets <= 0 || dataSlots <= 0 ||
        dataSlots >= kNoPacket || receivePackets >= kNoPacket || framesPerPacket * quadletsPerFrame > 0x3FFD)
        return kIOReturnBadArgument;
    InitInputBuffer(framesPerPacket, quadletsPerFrame, dataSlots, 4, 2);
    fReceivePackets = receivePackets;
    const UInt32 bufferBytes = UInt32(fQuadletsPerPacket + 1) * 4;

    fPool = new (std::nothrow) BufferPool;
    if (!fPool)
        return kIOReturnNoMemory;
    DCLFragment::ReservePoolSpaceStart(fPool, receivePackets);
    fPool->ReserveBytes(UInt32(dataSlots) * 2, 2, 0);
    fPool->ReserveBytes(UInt32(receivePackets) * sizeof(void*), kDCLAlign, 0);
    for (SInt32 i = 0; i < receivePackets; ++i)
        fPool->ReserveBytes(bufferBytes, 16, 4096);
    for (SInt32 i = 0; i < receivePackets; ++i)
        fPool->ReserveBytes(kDCLTransferSize, kDCLAlign, 0);
    DCLFragment::ReservePoolSpaceFinish(fPool, true, false);
    if (!fPool->AllocateReservedSpace())
        return kIOReturnNoMemory;

    fFragment = new (std::nothrow) DCLFragment(fPool, receivePackets, nullptr);
    if (!fFragment || !fFragment->IsValid())
        return kIOReturnNoMemory;
    fSlotTable = static_cast<UInt16*>(fPool->AllocateBytes(UInt32(dataSlots) * 2, 2, 0));
    fReceiveBuffers =
        static_cast<UInt8**>(fPool->AllocateBytes(UInt32(receivePackets) * sizeof(void*), kDCLAlign, 0));
    if (!fSlotTable || !fReceiveBuffers)
        return kIOReturnNoMemory;
    for (SInt32 s = 0; s < dataSlots; ++s)
        fSlotTable[s] = kNoPacket;
    for (SInt32 i = 0; i < receivePackets; ++i)
        if (!(fReceiveBuffers[i] = static_cast<UInt8*>(fPool->AllocateBytes(bufferBytes, 16, 4096))))
            return kIOReturnNoMemory;
    for (SInt32 i = 0; i < receivePackets; ++i)
        if (!fFragment->AddTransferPacket(kDCLReceivePacketStartOp, fReceiveBuffers[i], bufferBytes))
            return kIOReturnNoMemory;
    if (!fFragment->FinishFragment(true))
        return kIOReturnNoMemory;
    InitHook();
    return 0;
}

DCLCommand* FireWireInputBuffer::GetProgramStart() const
{
    return fFragment ? reinterpret_cast<DCLCommand*>(fFragment->GetLabel()) : nullptr;
}

bool FireWireInputBuffer::IsDataPacket(UInt32 header) const
{
    // Data length, code 0xA and sync 0; tag and channel (bits 8-15) do not matter.
    const UInt32 want = UInt32(4 * fQuadletsPerPacket) << 16 | 0xA0u;
    return (header & 0xFFFF00FFu) == want || (Swap32(header) & 0xFFFF00FFu) == want;
}

void FireWireInputBuffer::ChaseInputPackets()
{
    ChaseInputPacketsImpl();
}

// A packet's header word is its completion mark: the controller writes it after the payload, so a
// non-zero header read with acquire order makes the payload before it visible, and clearing it
// hands the buffer back. The receive buffers are quadlet aligned (their pool's blocks are).
UInt32 FireWireInputBuffer::HeaderAt(SInt32 i) const
{
    return std::atomic_ref<UInt32>(*reinterpret_cast<UInt32*>(fReceiveBuffers[i]))
        .load(std::memory_order_acquire);
}

void FireWireInputBuffer::ClearHeaderAt(SInt32 i)
{
    std::atomic_ref<UInt32>(*reinterpret_cast<UInt32*>(fReceiveBuffers[i]))
        .store(0, std::memory_order_relaxed);
}

void FireWireInputBuffer::ChaseInputPacketsImpl()
{
    if (!fReceiveBuffers)
        return;
    if (fSearchingProgram && !FindReceiveProgram())
        return;
    // The packet examined last had its header cleared: written again, the program has come a
    // whole ring round since, and the packets from here on may be newer than those after them.
    if (fReceivePackets > 1 && HeaderAt(fNextReceive == 0 ? fReceivePackets - 1 : fNextReceive - 1) != 0)
    {
        DropOverrunRing();
        return;
    }
    for (SInt32 n = 0; n < fReceivePackets; ++n)
    {
        UInt8* buffer = fReceiveBuffers[fNextReceive];
        const UInt32 header = HeaderAt(fNextReceive);
        if (header == 0)
            break;
        // The packet examined before this one is counted now that a further one has arrived (or,
        // asked for, the stream's first, or the first after an overrun, is where the next rate
        // check measures from).
        if (fLastWasData)
        {
            fNewestCountedSlot = fWriteHead;
            if ((fFirstPacketIsReference || fMeasureFromNextPacket) && fPreviousStamp == kNoTimeStamp)
            {
                fPreviousStamp = StampOf(fWriteHead, 0);
                fMeasureFromNextPacket = false;
            }
            else
                ++fCounted;
        }
        fLastWasData = IsDataPacket(header);
        if (fLastWasData)
        {
            fWriteHead = fWriteHead + 1 >= fDataPacketSlots ? 0 : fWriteHead + 1;
            fSlotTable[fWriteHead] = UInt16(fNextReceive);
            CheckPacket(buffer);
        }
        ClearHeaderAt(fNextReceive);
        fNextReceive = fNextReceive + 1 >= fReceivePackets ? 0 : fNextReceive + 1;
    }
}

void FireWireInputBuffer::DropOverrunRing()
{
    ++fOverruns;
    for (SInt32 i = 0; i < fReceivePackets; ++i)
        ClearHeaderAt(i);
    // The slots' packets are being written over: they read as missing until written again.
    for (SInt32 s = 0; s < fDataPacketSlots; ++s)
        fSlotTable[s] = kNoPacket;
    fSearchingProgram = true;
    fLastWasData = 0;
    fCounted = 0;
    fPreviousStamp = kNoTimeStamp;
    fMeasureFromNextPacket = true;
    if (fOverrunLog.Add(1))
        LogOverruns(fReceivePackets, fOverrunLog.Take());
    HardResync();
}

bool FireWireInputBuffer::FindReceiveProgram()
{
    // The program writes on from where it is, so its packets since the ring was cleared are one
    // run; the packet after a cleared one starts it.
    SInt32 written = 0, start = -1;
    for (SInt32 i = 0; i < fReceivePackets; ++i)
    {
        if (HeaderAt(i) == 0)
            continue;
        ++written;
        if (start < 0 && HeaderAt(i == 0 ? fReceivePackets - 1 : i - 1) == 0)
            start = i;
    }
    if (written == 0)
        return false;
    if (start < 0)
    {
        DropOverrunRing(); // a whole ring again before the search came
        return false;
    }
    fNextReceive = start;
    fSearchingProgram = false;
    return true;
}

void* FireWireInputBuffer::GetPacket(unsigned slot)
{
    if (!fSlotTable || slot >= unsigned(fDataPacketSlots) || fSlotTable[slot] == kNoPacket)
        return nullptr;
    return fReceiveBuffers[fSlotTable[slot]];
}

void FireWireInputBuffer::GetPackets(unsigned first, unsigned count, void** out)
{
    for (unsigned i = 0; i < count; ++i)
    {
        const unsigned slot = first + i; // wraps as the argument of GetPacket does
        out[i] = fSlotTable && slot < unsigned(fDataPacketSlots) && fSlotTable[slot] != kNoPacket
                     ? fReceiveBuffers[fSlotTable[slot]]
                     : nullptr;
    }
}

bool FireWireInputBuffer::GetPacketAtReadHead(UInt8*& packet)
{
    if (fCounted == 0)
        return false;
    packet = static_cast<UInt8*>(GetPacket(unsigned(fNewestCountedSlot)));
    return packet != nullptr;
}

UInt32 FireWireInputBuffer::StampOf(SInt32 slot, SInt32 frame) const
{
    if (!fSlotTable || slot < 0 || slot >= fDataPacketSlots || fSlotTable[slot] == kNoPacket || frame < 0 ||
        frame >= fFramesPerPacket)
        return 0;
    return LoadBE32(fReceiveBuffers[fSlotTable[slot]] + 12 + 4 * frame * fQuadletsPerFrame);
}

bool FireWireInputBuffer::CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame,
                                          bool wantSampleNumber, long long& sampleNumber,
                                          int inputPreQueueCycles)
{
    ChaseInputPackets();
    if (fCounted == 0)
    {
        ChaseInputPackets();
        return false;
    }
    const UInt32 t = StampOf(fNewestCountedSlot, 0);
    const UInt32 p = fPreviousStamp;
    fPreviousStamp = t;
    const SInt32 k = fCounted;
    fCounted = 0;
    if (p == kNoTimeStamp)
        return false;

    SInt64 cycles = SInt64((t >> 12) & 0x1FFF) - SInt64((p >> 12) & 0x1FFF);
    SInt64 offset = (SInt64(t & 0xFFF) - SInt64(p & 0xFFF)) * 65536;
    if (offset < 0)
    {
        offset += 3072LL * 65536;
        --cycles;
    }
    if (cycles < 0)
        cycles += 8000;
    const UInt64 span = UInt64(cycles) * 3072ull * 65536ull + UInt64(offset);
    interSampleTime = unsigned(span / (UInt64(k) * UInt64(fFramesPerPacket)));
    if (fWatcher)
        fWatcher->SampleRateWasChecked(interSampleTime);

    SInt32 s = fNewestCountedSlot;
    if (s >= fDataPacketSlots - s)
        s -= fDataPacketSlots; // the second half counts as before the ring start
    const SInt64 frameOffset = SInt64(s) * fFramesPerPacket;
    if (wantSampleNumber)
    {
        sampleNumber = fWatcher ? fWatcher->GetSampleNumber() : 0;
        if (sampleNumber != 0)
            sampleNumber -= frameOffset;
    }
    // One frame lasts ist / (3072 x 65536) cycles: in 32.32 that is ist x 65536 / 3072.
    const FixedPoint64 perFrame = FixedPoint64::FromRaw(SInt64(UInt64(interSampleTime) * 65536ull / 3072ull));
    timeOfFirstFrame = CycleTimeFromRegister(t) - perFrame * FixedPoint64(SInt32(frameOffset), 0) -
                       FixedPoint64(inputPreQueueCycles, 0);
    return true;
}

void FireWireInputBuffer::HardResyncBy(SInt32 packets)
{
    const SInt32 n = fDataPacketSlots;
    if (!fSlotTable || n <= 0)
        return;
    SInt32 shift = packets % n;
    if (shift < 0)
        shift += n;
    // Every packet moves with its slot, so what the ring holds stays where the heads say it is.
    std::rotate(fSlotTable, fSlotTable + (n - shift), fSlotTable + n);
    fNewestCountedSlot = (fNewestCountedSlot + shift) % n;
    fWriteHead = (fWriteHead + shift) % n;
    if (fWatcher)
        fWatcher->HardResyncHook();
}

CycleTime FireWireInputBuffer::GetSampleTimeStamp(unsigned slot, int frame, int cycles)
{
    const UInt32 stamp = StampOf(SInt32(slot), frame);
    SInt64 cycle = SInt64(stamp & 0x1FFF000u) - SInt64(cycles) * 4096;
    while (cycle < 0)
        cycle += 8000LL * 4096;
    return {UInt32(cycle), (stamp & 0xFFFu) << 16};
}

// ---- InputBufferKarvo ----

void InputBufferKarvo::InitHook()
{
    fStatusByteOffset = 4 * fQuadletsPerFrame + 10;
}

void InputBufferKarvo::CheckPacket(const UInt8* receiveBuffer)
{
    if (fOverflowFlag && fStatusByteOffset < 4 * (fQuadletsPerPacket + 1) &&
        (receiveBuffer[fStatusByteOffset] & 2))
        *fOverflowFlag = 1;
}

bool InputBufferKarvo::ReadHardwareVersion(UInt8& version)
{
    UInt8* p = nullptr;
    if (!GetPacketAtReadHead(p) || fStatusByteOffset >= 4 * (fQuadletsPerPacket + 1))
        return false;
    version = p[fStatusByteOffset] >> 3;
    return true;
}
