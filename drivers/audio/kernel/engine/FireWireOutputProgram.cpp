/*
 * Builds a FireWire transmit program from two buffers of packet slots and rebuilds them while it
 * plays. Each slot has ready-made fragments for a header-only and a full packet, so changing the
 * pace means choosing fragments and redirecting jumps, not building new commands. SetHeaders makes
 * the choice and moves the running block count, packet cycle and sample time on from one buffer to
 * the next; FixupDCL must follow it to chain the chosen fragments. Control runs from the start
 * fragment through the wait packets into buffer A, then B. CheckTimeStamp opens that path, and
 * OutputCallback keeps extending it; otherwise it ends in the fragment that reports an underrun.
 */
#include "engine/FireWireOutputProgram.h"

#include <cstring>
#include <new>

#include "libkern/IOReturn.h"
#include "firewire/IOFWIsochPort.h"

namespace
{
constexpr UInt32 kCIPSecondQuadlet = 0x8222FFFFu; // EOH 2, FMT 0x02, FDF 0x22, SYT 0xFFFF
// With the two packets that the start fragment sends after its time stamp, these 78 make up the 80
// cycles that CheckTimeStamp adds to the stamp, so the two numbers belong together.
constexpr SInt32 kWaitPackets = 78;

// Writes byte by byte, so the packet holds big-endian data whatever the host's order: 0x8222FFFF
// is stored as 82 22 FF FF.
inline void StoreBE32(UInt32* p, UInt32 v)
{
    UInt8* b = reinterpret_cast<UInt8*>(p);
    b[0] = UInt8(v >> 24);
    b[1] = UInt8(v >> 16);
    b[2] = UInt8(v >> 8);
    b[3] = UInt8(v);
}

// Adds one inter-sample time to a running time, carrying whole cycles and wrapping at 8000.
inline void AdvanceTime(CycleTime& t, UInt32 interSampleTime)
{
    // The sum is taken in 64 bits so that it cannot wrap before the carry. The offset keeps 16
    // fraction bits below the ticks, which stops rounding errors from building up over many
    // samples.
    UInt64 offset = UInt64(t.fOffset) + interSampleTime;
    while (offset >= kOffsetFieldCycle)
    {
        offset -= kOffsetFieldCycle;
        // The cycle count starts at bit 12, so 4096 is one cycle.
        t.fCycle += 4096;
        if (t.fCycle >= kCycleField8000)
            t.fCycle -= kCycleField8000;
    }
    t.fOffset = UInt32(offset);
}

inline void AdvanceCycle(UInt32& packetCycle)
{
    packetCycle += 4096;
    if (packetCycle >= kCycleField8000)
        packetCycle -= kCycleField8000;
}
} // namespace

// Any type not listed falls into the default layout and no error is reported, so a new box needs a
// case here only when its layout differs from the default.
FireWireStatusLayout FireWireStatusLayoutForBox(UInt32 boxType)
{
    switch (boxType)
    {
    case 17:
    case 21:
    case 23:
    case 25:
    case 27:
    case 33:
    case 48:
    case 53:
    case 55:
    case 57:
        return {3, 4, 0, 0x1000, 0x2000};
    default:
        return {2, 0, 2, 0x8000, 0x4000};
    }
}

// ---- FireWireOutputBuffer ----

FireWireOutputBuffer::~FireWireOutputBuffer()
{
    // Only the arrays are freed here; the packet memory was taken from the pool and goes with it.
    delete[] fFragments;
    delete[] fSlots;
    delete[] fDataSlots;
}

int FireWireOutputBuffer::Init(UInt32 framesPerPacket, SInt32 dataPackets, SInt32 quadletsPerFrame,
                               UInt32 boxType)
{
    if (framesPerPacket == 0 || dataPackets <= 0 || quadletsPerFrame <= 0)
        return kIOReturnBadArgument;
    FireWireStatusLayout l = FireWireStatusLayoutForBox(boxType);
    return OutputBuffer::Init(framesPerPacket, dataPackets, quadletsPerFrame, 1, l.midiByte, l.midiFlag,
                              l.timeCode, l.timeCodeBit, l.timeCodeBitAlternate);
}

// Must reserve exactly what AllocateBuffers takes later, with the same sizes, alignments and
// fragment counts; a change in one needs the same change in the other.
void FireWireOutputBuffer::ReserveSpace(BufferPool* pool)
{
    for (SInt32 k = 0; k < fPacketSlots; ++k)
    {
        pool->ReserveBytes(PacketBufferBytes(), 16, 4096);
        // Only the last slot has a third fragment, for the packet shortened by one frame.
        int fragments = k == fPacketSlots - 1 ? 3 : 2;
        for (int j = 0; j < fragments; ++j)
        {
            DCLFragment::ReservePoolSpaceStart(pool, 1);
            pool->ReserveBytes(kDCLTransferSize, kDCLAlign, 0);
            DCLFragment::ReservePoolSpaceFinish(pool, true, false);
        }
    }
}

// A false return can leave the arrays partly filled. They stay for the destructor, and another
// call is refused once fSlots exists.
bool FireWireOutputBuffer::AllocateBuffers(BufferPool* pool)
{
    if (fSlots)
        return false; // built once
    fSlots = new (std::nothrow) Packet[fPacketSlots];
    fFragments = new (std::nothrow) DCLFragment[size_t(fPacketSlots) * 2 + 1];
    fDataSlots = new (std::nothrow) UInt16[fDataPackets]();
    if (!fSlots || !fFragments || !fDataSlots)
        return false;
    const UInt32 full = PacketBufferBytes();
    // Bytes sent by the header-only, full and shortened fragments. All of them send from the start
    // of the same slot buffer, so one header write serves whichever is chosen. With 10 quadlets
    // per frame the shortened packet is 40 bytes smaller.
    const UInt32 sizes[3] = {8, full, full - 4 * UInt32(fQuadletsPerFrame)};
    for (SInt32 k = 0; k < fPacketSlots; ++k)
    {
        Packet& p = fSlots[k];
        p.fBuffer = static_cast<UInt32*>(pool->AllocateBytes(full, 16, 4096));
        if (!p.fBuffer)
            return false;
        // Written once: SetHeaders rewrites only the first quadlet and the data after the second.
        StoreBE32(p.fBuffer + 1, kCIPSecondQuadlet);
        int fragments = k == fPacketSlots - 1 ? 3 : 2;
        for (int j = 0; j < fragments; ++j)
        {
            // Slot k owns entries 2k and 2k+1, and the shortened fragment is the extra entry at
            // the end: with 10 slots, entry 20.
            DCLFragment* f =
                j < 2 ? &fFragments[2 * size_t(k) + size_t(j)] : &fFragments[2 * size_t(fPacketSlots)];
            p.fFragment[j] = f;
            if (!f->Build(pool, 1, nullptr) ||
                !f->AddTransferPacket(kDCLSendPacketStartOp, p.fBuffer, sizes[j]) || !f->FinishFragment(true))
                return false;
        }
        // Static order inside a slot: header only, then the shortened packet if any, then the full one.
        if (p.fFragment[2])
        {
            p.fFragment[0]->LinkTo(p.fFragment[2], false);
            p.fFragment[2]->LinkTo(p.fFragment[1], false);
        }
        else
            p.fFragment[0]->LinkTo(p.fFragment[1], false);
        if (k > 0)
            fSlots[k - 1].fFragment[1]->LinkTo(p.fFragment[0], false);
        p.fCurrent = p.fFragment[0];
    }
    // Continues the static chain from the previous buffer, if that one is already set and built.
    // Init relies on this to join A to B.
    if (fPrevious && fPrevious->GetStaticLastFragment())
        fPrevious->GetStaticLastFragment()->LinkTo(GetStaticFirstFragment(), false);
    return true;
}

// Fills slots until all data packets are placed or the slots run out. A slot gets data once the
// next frame's time has reached its packet's cycle, else only a header. With 8 frames per packet
// and a sample every sixth of a cycle, packets 0, 1 and 2 carry data and bring the time to cycle
// 4, so packet 3 is header-only and packet 4 carries data again. The reference arguments are left
// at the start of the following buffer.
void FireWireOutputBuffer::SetHeaders(UInt8 sid, UInt8& dbc, UInt32& packetCycle, CycleTime& time,
                                      UInt32 interSampleTime, bool skip)
{
    SetInterSampleTime(interSampleTime);
    const SInt32 F = SInt32(fFramesPerPacket), D = fDataPackets, N = fPacketSlots, Q = fQuadletsPerFrame;
    SInt32 placed = 0, k = 0;
    bool moved = false;
    for (; placed < D && k < N; ++k)
    {
        // Signed distance in cycles, folded around the wrap at 8000: time in cycle 5 against
        // packet cycle 7998 gives -7993, which becomes 7, so the frame is still ahead.
        SInt32 diff = (SInt32(time.fCycle) - SInt32(packetCycle)) / 4096;
        if (diff > 4000)
            diff -= 8000;
        else if (diff <= -4001)
            diff += 8000;
        SInt32 slot = k;
        if (diff > 0)
            fSlots[k].fCurrent = fSlots[k].fFragment[0];
        else
        {
            SInt32 frames = F;
            // A skip drops one frame from the last data packet. That packet moves to the last
            // slot, the only one with a shortened fragment, and slot k stays out of the chain. As
            // this is the final data packet, the loop ends after it.
            if (skip && placed == D - 1)
            {
                slot = N - 1;
                frames = F - 1;
                moved = true;
                fSlots[slot].fCurrent = fSlots[slot].fFragment[2];
            }
            else
                fSlots[slot].fCurrent = fSlots[slot].fFragment[1];
            // Maps the data packet's index to its slot, as header-only slots and a moved last
            // packet break the one-to-one order.
            fDataSlots[placed++] = UInt16(slot);
            UInt32* data = fSlots[slot].fBuffer + 2;
            std::memset(data, 0, size_t(F) * size_t(Q) * 4);
            for (SInt32 f = 0; f < frames; ++f)
            {
                // The first quadlet of each frame is its time stamp: the cycle from bit 12 up and
                // the whole ticks below.
                StoreBE32(data + f * Q, time.fCycle | (time.fOffset >> 16));
                AdvanceTime(time, interSampleTime);
            }
            // Counted before the header is written, so the header includes this packet's own
            // frames, and header-only packets repeat the last count. It wraps at 8 bits: 248 plus
            // 8 gives 0.
            dbc = UInt8(dbc + frames);
        }
        StoreBE32(fSlots[slot].fBuffer, UInt32(sid) << 24 | UInt32(UInt8(Q)) << 16 | 0x400u | dbc);
        AdvanceCycle(packetCycle);
    }
    fSlotsUsed = k;
    fSkipPass = moved;
    fDataPlaced = placed;
}

// The slots in transmission order: those visited, the last one replaced by the shortened slot in a
// skip pass.
static inline SInt32 ChainSlot(SInt32 i, SInt32 used, SInt32 slots, bool skipPass)
{
    // With 12 slots of which 10 were visited, a skip pass runs 0 to 8 and then 11.
    return (skipPass && i == used - 1) ? slots - 1 : i;
}

// Chains the fragments chosen by the last SetHeaders, then aims the previous buffer's end at this
// buffer's start. This buffer's own end is not touched: the caller or the other buffer's FixupDCL
// has to aim it.
void FireWireOutputBuffer::FixupDCL(bool notify, IOFWLocalIsochPort* port)
{
    for (SInt32 i = 0; i + 1 < fSlotsUsed; ++i)
    {
        DCLFragment* from = fSlots[ChainSlot(i, fSlotsUsed, fPacketSlots, fSkipPass)].fCurrent;
        DCLFragment* to = fSlots[ChainSlot(i + 1, fSlotsUsed, fPacketSlots, fSkipPass)].fCurrent;
        from->SetJumpDestination(to->GetLabel(), notify, port);
    }
    if (fPrevious && fPrevious->GetDynamicLastFragment())
        fPrevious->GetDynamicLastFragment()->SetJumpDestination(GetDynamicFirstFragment()->GetLabel(), notify,
                                                                port);
}

// Each fragment then repeats its own packet until its jump is changed. Fragments outside the
// current chain are included.
void FireWireOutputBuffer::PointFragmentsAtThemselves(bool notify, IOFWLocalIsochPort* port)
{
    for (SInt32 k = 0; k < fPacketSlots; ++k)
        for (DCLFragment* f : fSlots[k].fFragment)
            if (f)
                f->SetJumpDestination(f->GetLabel(), notify, port);
}

void FireWireOutputBuffer::PointFragmentsAt(DCLLabel* label, bool notify, IOFWLocalIsochPort* port)
{
    for (SInt32 k = 0; k < fPacketSlots; ++k)
        for (DCLFragment* f : fSlots[k].fFragment)
            if (f)
                f->SetJumpDestination(label, notify, port);
}

DCLFragment* FireWireOutputBuffer::GetStaticFirstFragment() const
{
    return fSlots ? fSlots[0].fFragment[0] : nullptr;
}

DCLFragment* FireWireOutputBuffer::GetStaticLastFragment() const
{
    // The full fragment comes last even in the slot with three, because the shortened one is
    // linked before it.
    return fSlots ? fSlots[fPacketSlots - 1].fFragment[1] : nullptr;
}

DCLFragment* FireWireOutputBuffer::GetDynamicFirstFragment() const
{
    return fSlots ? fSlots[0].fCurrent : nullptr;
}

DCLFragment* FireWireOutputBuffer::GetDynamicLastFragment() const
{
    if (!fSlots)
        return nullptr;
    // With no data placed, the chain ends at the last slot visited. When all data packets are
    // placed, SetHeaders stops on the last of them, so its slot ends the chain, also when a skip
    // moved it.
    if (fDataPlaced == 0)
        return fSlotsUsed > 0 ? fSlots[ChainSlot(fSlotsUsed - 1, fSlotsUsed, fPacketSlots, false)].fCurrent
                              : fSlots[0].fCurrent;
    return fSlots[fDataSlots[fDataPlaced - 1]].fCurrent;
}

UInt8* FireWireOutputBuffer::FirstSampleInPacket(int packet)
{
    if (!fSlots || packet < 0 || packet >= fDataPlaced)
        return nullptr;
    // Skips the two header quadlets and the first frame's time stamp.
    return reinterpret_cast<UInt8*>(fSlots[fDataSlots[packet]].fBuffer) + 12;
}

void FireWireOutputBuffer::FirstSamplesInPackets(int first, int count, UInt8** out)
{
    for (int i = 0; i < count; ++i)
    {
        // Packets before 0 or past the placed data packets carry no samples.
        const long long packet = (long long)first + i;
        out[i] = fSlots && packet >= 0 && packet < fDataPlaced
                     ? reinterpret_cast<UInt8*>(fSlots[fDataSlots[packet]].fBuffer) + 12
                     : nullptr;
    }
}

// ---- FireWireOutputProgram ----

FireWireOutputProgram::~FireWireOutputProgram()
{
    // Buffers and fragments go before the callback proxies and the pool they were built with.
    // After a failed Init some of these may be null, which delete accepts.
    delete fA;
    delete fB;
    delete fS;
    delete fW;
    delete fE;
    delete fCheckTimeStampProxy;
    delete fUnderrunProxy;
    delete fPool;
}

int FireWireOutputProgram::Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame,
                                UInt32 startAlignMask, UInt8 sid, OutputProgramClient* box, UInt32 boxType)
{
    // A failed Init also leaves fPool set, so it cannot be retried on the same object.
    if (fPool)
        return kIOReturnBadArgument; // built once
    if (int r = OutputProgram::Init(framesPerPacket, packetsPerBuffer, quadletsPerFrame); r != 0)
        return r;
    if (quadletsPerFrame > 255)
        return kIOReturnBadArgument; // DBS is one byte
    fStartAlignMask = startAlignMask;
    fSID = sid & 0x3F;
    fBox = box;
    fSkipCount = 0;

    fPool = new (std::nothrow) BufferPool;
    fA = new (std::nothrow) FireWireOutputBuffer;
    fB = new (std::nothrow) FireWireOutputBuffer;
    fCheckTimeStampProxy = new (std::nothrow)
        CallbackProxy1<FireWireOutputProgram>(this, &FireWireOutputProgram::CheckTimeStamp);
    fUnderrunProxy =
        new (std::nothrow) CallbackProxy1<FireWireOutputProgram>(this, &FireWireOutputProgram::Underrun);
    if (!fPool || !fA || !fB || !fCheckTimeStampProxy || !fUnderrunProxy)
        return kIOReturnNoMemory;
    if (fA->Init(UInt32(framesPerPacket), packetsPerBuffer, quadletsPerFrame, boxType) != 0 ||
        fB->Init(UInt32(framesPerPacket), packetsPerBuffer, quadletsPerFrame, boxType) != 0)
        return kIOReturnNoMemory;

    // From here to AllocateReservedSpace every later allocation is reserved: the shared header,
    // both buffers, then the start, wait and end fragments. Anything added to the building below
    // needs its reservation here.
    fPool->ReserveBytes(8, 16, 4096);
    fA->ReserveSpace(fPool);
    fB->ReserveSpace(fPool);
    DCLFragment::ReservePoolSpaceStart(fPool, 3);
    fPool->ReserveBytes(kDCLTagSyncSize, kDCLAlign, 0);
    fPool->ReserveBytes(kDCLTransferSize, kDCLAlign, 0);
    fPool->ReserveBytes(kDCLTimeStampSize, kDCLAlign, 0);
    fPool->ReserveBytes(kDCLTransferSize, kDCLAlign, 0);
    fPool->ReserveBytes(kDCLTransferSize, kDCLAlign, 0);
    // The first flag matches the argument of FinishFragment, the second says whether the fragment
    // is built with a callback proxy.
    DCLFragment::ReservePoolSpaceFinish(fPool, true, true);
    DCLFragment::ReservePoolSpaceStart(fPool, kWaitPackets);
    for (SInt32 i = 0; i < kWaitPackets; ++i)
        fPool->ReserveBytes(kDCLTransferSize, kDCLAlign, 0);
    DCLFragment::ReservePoolSpaceFinish(fPool, true, false);
    DCLFragment::ReservePoolSpaceStart(fPool, 1);
    fPool->ReserveBytes(kDCLTransferSize, kDCLAlign, 0);
    DCLFragment::ReservePoolSpaceFinish(fPool, false, true);
    if (!fPool->AllocateReservedSpace())
        return kIOReturnNoMemory;

    fHeader = static_cast<UInt32*>(fPool->AllocateBytes(8, 16, 4096));
    if (!fHeader)
        return kIOReturnNoMemory;
    // One header-only packet with block count 0, shared by the start, wait and end fragments.
    StoreBE32(fHeader, UInt32(fSID) << 24 | UInt32(quadletsPerFrame) << 16 | 0x400u);
    StoreBE32(fHeader + 1, kCIPSecondQuadlet);

    // Has to precede B's AllocateBuffers, which links A's static end to B.
    fB->SetPreviousBuffer(fA);
    if (!fA->AllocateBuffers(fPool) || !fB->AllocateBuffers(fPool))
        return kIOReturnNoMemory;
    // Set only after both are built, so that the static chain stays open; the loop from B back to
    // A is made by jumps alone.
    fA->SetPreviousBuffer(fB);
    // The real start time is not known yet. This pass gives the slots a valid choice and jumps,
    // and CheckTimeStamp lays out both buffers again.
    fA->SetHeaders(fSID, fDBC, fPacketCycle, fTime, fInterSampleTime, false);
    fB->SetHeaders(fSID, fDBC, fPacketCycle, fTime, fInterSampleTime, false);
    fA->FixupDCL(false, nullptr);
    fB->FixupDCL(false, nullptr);

    fS = new (std::nothrow) DCLFragment(fPool, 3, fCheckTimeStampProxy);
    if (!fS || !fS->IsValid() || !fS->AddSetTagSyncBits(1, 0) ||
        !fS->AddTransferPacket(kDCLSendPacketStartOp, fHeader, 8) || !(fTimeStamp = fS->AddTimeStamp()) ||
        !fS->AddTransferPacket(kDCLSendPacketStartOp, fHeader, 8) ||
        !fS->AddTransferPacket(kDCLSendPacketStartOp, fHeader, 8) || !fS->FinishFragment(true))
        return kIOReturnNoMemory;
    fW = new (std::nothrow) DCLFragment(fPool, kWaitPackets, nullptr);
    if (!fW || !fW->IsValid())
        return kIOReturnNoMemory;
    for (SInt32 i = 0; i < kWaitPackets; ++i)
        if (!fW->AddTransferPacket(kDCLSendPacketStartOp, fHeader, 8))
            return kIOReturnNoMemory;
    if (!fW->FinishFragment(true))
        return kIOReturnNoMemory;
    fE = new (std::nothrow) DCLFragment(fPool, 1, fUnderrunProxy);
    if (!fE || !fE->IsValid() || !fE->AddTransferPacket(kDCLSendPacketStartOp, fHeader, 8) ||
        !fE->FinishFragment(false))
        return kIOReturnNoMemory;

    // The start fragment's jump is not redirected by later code here, unlike those of the wait
    // fragment and the buffers.
    fS->LinkTo(fW, true);
    fW->LinkTo(fA->GetStaticFirstFragment(), false);
    fB->GetStaticLastFragment()->LinkTo(fE, false);
    // If CheckTimeStamp has not redirected this jump by the time the wait packets are sent, the
    // program runs into the end fragment and Underrun is called.
    fW->SetJumpDestination(fE->GetLabel(), false, nullptr);
    return 0;
}

DCLCommand* FireWireOutputProgram::GetProgramStart() const
{
    return fS ? reinterpret_cast<DCLCommand*>(fS->GetLabel()) : nullptr;
}

OutputBuffer* FireWireOutputProgram::GetBuffer(int index)
{
    return index == 0 ? fA : (index == 1 ? fB : nullptr);
}

// Sets the buffer time one sample past the next frame to be stamped and leaves the running time
// alone. It must therefore run before the SetHeaders of the buffer it describes.
void FireWireOutputProgram::AdvanceBufferTime()
{
    fBufferTime = fTime;
    AdvanceTime(fBufferTime, fInterSampleTime);
}

// Called back from the start fragment; turns its time stamp into the stream's start and lays out
// both buffers from there while the wait packets are sent.
void FireWireOutputProgram::CheckTimeStamp()
{
    if (!fTimeStamp)
        return;
    if (fPort)
    {
        // The port has to update the time stamp command before its value is read.
        DCLCommand* c = reinterpret_cast<DCLCommand*>(fTimeStamp);
        fPort->notify(kFWDCLUpdateNotification, &c, 1);
    }
    const UInt32 t = *fTimeStamp->timeStampPtr;
    // Rounds to the nearest aligned cycle and keeps only the cycle field. With a mask of 0x3FFF
    // (four cycles), a stamp of 0x6000 gives cycle 4 and 0x6001 gives cycle 8.
    UInt32 start = ((t + fStartAlignMask / 2) & ~fStartAlignMask) & 0x1FFF000u;
    const int preQueue = fBox ? fBox->GetOutputPreQueueCycles() : 0;
    start += UInt32(preQueue + 80) * 4096u;
    // Cycle 7990 with 10 pre-queue cycles gives 8080, which wraps to 80.
    while (start >= kCycleField8000)
        start -= kCycleField8000;
    // Sample time and packet cycle start equal, so the first packet carries data.
    fTime = {start, 0};
    fStartTime = fTime;
    fPacketCycle = start;
    fDBC = 0;
    fA->SetHeaders(fSID, fDBC, fPacketCycle, fTime, fInterSampleTime, false);
    AdvanceBufferTime();
    // Keeps the running state as it stands between A and B, so that RepaceQueuedBuffer can lay B
    // out again from the same first frame.
    fQueuedBufferUntouched = true;
    fQueuedDBC = fDBC;
    fQueuedPacketCycle = fPacketCycle;
    fQueuedTime = fTime;
    fB->SetHeaders(fSID, fDBC, fPacketCycle, fTime, fInterSampleTime, false);
    fA->FixupDCL(true, fPort);
    fB->FixupDCL(true, fPort);
    // Must come after A's FixupDCL, which has just aimed B's end at A. B has to stop at the end
    // fragment until A is refreshed, or old packets would be sent again.
    fB->GetDynamicLastFragment()->SetJumpDestination(fE->GetLabel(), true, fPort);
    // Done last, so the program can enter A only when both chains are complete.
    fW->SetJumpDestination(fA->GetDynamicFirstFragment()->GetLabel(), true, fPort);
    fCurrentBufferIndex = 0;
    if (fBox)
        fBox->OutputProgramStarted();
}

// Lays out B again at a new pace, from the state saved at its start. Refused once OutputCallback
// has run, because the running state has then moved past B.
bool FireWireOutputProgram::RepaceQueuedBuffer(UInt32 interSampleTime)
{
    if (!fB || !fQueuedBufferUntouched)
        return false;
    SetInterSampleTime(interSampleTime);
    fDBC = fQueuedDBC;
    fPacketCycle = fQueuedPacketCycle;
    fTime = fQueuedTime;
    fB->SetHeaders(fSID, fDBC, fPacketCycle, fTime, fInterSampleTime, false);
    fB->FixupDCL(true, fPort);
    fB->GetDynamicLastFragment()->SetJumpDestination(fE->GetLabel(), true, fPort);
    return true;
}

// Lays out both buffers again from the saved start time, A at the first pace and B at the second.
// Refused after the first OutputCallback.
bool FireWireOutputProgram::RepaceFromStart(UInt32 first, UInt32 second)
{
    if (!fA || !fB || !fQueuedBufferUntouched)
        return false;
    // Neither buffer has played: every packet of both is aimed at the end first, so that no packet
    // the rebuild leaves out (or a later refresh takes in again) is still aimed into a buffer.
    fA->PointFragmentsAt(fE->GetLabel(), true, fPort);
    fB->PointFragmentsAt(fE->GetLabel(), true, fPort);
    SetInterSampleTime(first);
    fDBC = 0;
    fPacketCycle = fStartTime.fCycle;
    fTime = fStartTime;
    fA->SetHeaders(fSID, fDBC, fPacketCycle, fTime, fInterSampleTime, false);
    AdvanceBufferTime();
    // The saved state moves with A's new end, so a later RepaceQueuedBuffer still continues where
    // A stops.
    fQueuedDBC = fDBC;
    fQueuedPacketCycle = fPacketCycle;
    fQueuedTime = fTime;
    SetInterSampleTime(second);
    fB->SetHeaders(fSID, fDBC, fPacketCycle, fTime, fInterSampleTime, false);
    fA->FixupDCL(true, fPort);
    fB->FixupDCL(true, fPort);
    fB->GetDynamicLastFragment()->SetJumpDestination(fE->GetLabel(), true, fPort);
    fW->SetJumpDestination(fA->GetDynamicFirstFragment()->GetLabel(), true, fPort);
    return true;
}

// Refreshes the buffer chosen by fCurrentBufferIndex with the next stretch of the stream.
void FireWireOutputProgram::OutputCallback()
{
    if (!fA)
        return;
    fQueuedBufferUntouched = false;
    FireWireOutputBuffer* buffer = fCurrentBufferIndex ? fB : fA;
    // Has to happen before SetHeaders, which may change which fragment counts as the last.
    buffer->GetDynamicLastFragment()->SetJumpDestination(fE->GetLabel(), true, fPort);
    AdvanceBufferTime();
    // Each pass takes at most one pending skip, so the buffer is one frame short: 255 frames
    // instead of 256 with 32 packets of 8.
    buffer->SetHeaders(fSID, fDBC, fPacketCycle, fTime, fInterSampleTime, fSkipCount > 0);
    if (fSkipCount > 0)
        --fSkipCount;
    // The pass may end the buffer in another packet than the one aimed at the end above (one slot
    // more or fewer at this pace, a skip moved to or taken back from the shortened slot): that
    // packet's jump still leads where an older pass chained it. It ends at the end too, until the
    // other buffer's refresh continues it into that buffer.
    buffer->GetDynamicLastFragment()->SetJumpDestination(fE->GetLabel(), true, fPort);
    // Also turns the other buffer's end from the end fragment to this buffer. Playback goes on
    // only while these refreshes keep ahead of it.
    buffer->FixupDCL(true, fPort);
}

// Called back from the end fragment, which has no jump, so the program stops there.
void FireWireOutputProgram::Underrun()
{
    if (fBox)
        fBox->OutputProgramOverran();
}
