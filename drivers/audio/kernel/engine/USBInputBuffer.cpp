/*
 * Turns marked packets of the receive ring into the engine's data slots and measures the sample
 * rate from their stamps. Once Init has succeeded, ChaseInputPackets walks the cursor through the
 * ring and Take enters each accepted packet, moving the write head, the packet count and the
 * latest stamp. CheckSampleRate chases first, then divides the stamp span by the frames entered
 * since the last check and dates slot 0's first frame. The resynchronising methods move the write
 * head, and the phase and packet time calculations rest on the rate measured last.
 */
#include "engine/USBInputBuffer.h"

#include <cstring>

#include "engine/InputBufferWatcher.h"
#include "engine/USBTimeConverter.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/KernelTask.h"

namespace
{
inline UInt32 InputBufferLoadBE32(const UInt8* p)
{
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}
} // namespace

USBInputBuffer::~USBInputBuffer()
{
    if (fRing)
        fRing->release();
}

int USBInputBuffer::Init(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 ringPackets,
                         SInt32 dataSlots, USBTimeConverter* converter)
{
    // The chase looks at the cursor's packet and the two after it, so the ring needs three
    // distinct packets. A packet must also be longer than the marker's offset, or the marker would
    // fall into the next packet. An object that already has a ring is refused.
    if (fRing || framesPerPacket <= 0 || quadletsPerFrame <= 0 || ringPackets < 3 || dataSlots <= 0 ||
        !converter || SInt64(framesPerPacket) * quadletsPerFrame * 4 <= SInt64(kMarkerByte) ||
        SInt64(framesPerPacket) * quadletsPerFrame > 0x4000)
        return kIOReturnBadArgument;
    InitInputBuffer(framesPerPacket, quadletsPerFrame, dataSlots, 0, 0);
    fConverter = converter;
    fRingPackets = ringPackets;
    const size_t bytes = size_t(ringPackets) * GetPacketBytes();
    fRing =
        IOBufferMemoryDescriptor::inTaskWithPhysicalMask(kernel_task, kIODirectionIn, bytes, 0xFFFFF000ull);
    if (!fRing)
        return kIOReturnNoMemory;
    fRingStart = static_cast<UInt8*>(fRing->getBytesNoCopy());
    // With every marker byte zero, the chase cannot take a packet before the interface has filled
    // it.
    std::memset(fRingStart, 0, bytes);
    fSlots.assign(size_t(dataSlots), nullptr);
    fCursor = 0;
    fEntered = 0;
    fMarkerFound = false;
    return 0;
}

UInt8* USBInputBuffer::PacketAt(SInt32 index) const
{
    return fRingStart + size_t(index) * GetPacketBytes();
}

void USBInputBuffer::Take(SInt32 index)
{
    UInt8* p = PacketAt(index);
    fLatestStamp = InputBufferLoadBE32(p);
    // While a sync is pending, a packet stamped before the target moves only the previous stamp.
    // The next rate span then starts at the last packet passed over, and the packets counted are
    // those after it.
    if (fSyncPending && fLatestStamp < fSyncTarget)
        fPreviousStamp = fLatestStamp; // before the sync point: only remembered
    else
    {
        fSyncPending = false;
        // The newest counted slot is the write head before this packet, so it trails the head by
        // one. After a packet enters slot 6, the head is 6 and the newest counted slot is 5.
        fNewestCountedSlot = fWriteHead;
        fWriteHead = fWriteHead + 1 >= fDataPacketSlots ? 0 : fWriteHead + 1;
        // The slot points into the ring and holds no copy: its contents last until the interface
        // fills this ring packet again.
        fSlots[size_t(fWriteHead)] = p;
        fEntered++;
    }
    p[kMarkerByte] = 0;
    fCursor = Next(index);
}

void USBInputBuffer::ChaseInputPackets()
{
    if (!fRingStart)
        return;
    if (!fMarkerFound)
    {
        // The interface's first packet may land anywhere after the cursor.
        SInt32 i = fCursor;
        // This search runs only to the ring's end and does not wrap. If it finds nothing, the
        // cursor stays where it was and the next call searches again.
        while (i < fRingPackets && !Marked(i))
            i++;
        if (i >= fRingPackets)
            return;
        fCursor = i;
        fMarkerFound = true;
    }
    // At most one pass over the ring: the interface cannot have filled more.
    for (SInt32 n = 0; n < fRingPackets; n++)
    {
        // With the cursor at 5 and packets 5, 7 and 8 marked, 5 is taken because 7 is marked, 6 is
        // skipped because 7 and 8 are marked, and 8 waits for a later mark.
        const SInt32 q = fCursor, q1 = Next(q), q2 = Next(q1);
        if (Marked(q))
        {
            if (!Marked(q1) && !Marked(q2))
                break;
            Take(q);
        }
        else if (Marked(q1) && (Marked(q2) || Marked(Next(q2))))
            Take(q1); // q was lost, or carried nothing
        else
            break;
    }
}

bool USBInputBuffer::CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame,
                                     bool wantSampleNumber, long long& sampleNumber, int)
{
    ChaseInputPackets();
    const SInt32 k = fEntered;
    // With nothing new the previous stamp stays, so the next span covers the whole time since the
    // last counted packet.
    if (k == 0)
        return false;
    const UInt32 previous = fPreviousStamp;
    fPreviousStamp = fLatestStamp;
    fEntered = 0;
    if (!fFirstMeasurementDone)
    {
        // The first check only supplies the stamp from which the next span is measured.
        fFirstMeasurementDone = true;
        return false;
    }
    // Masking the difference to the counter's width keeps the span right when the counter wraps
    // between two checks.
    const FixedPoint64 span = fConverter->ClockDurationToCycleTimeDuration((fLatestStamp - previous) &
                                                                           fConverter->GetCounterMask());
    const FixedPoint64 perFrame = FixedPoint64::FromRaw(span.GetRaw() / (SInt64(k) * fFramesPerPacket));
    fCyclesPerFrame = perFrame;
    if (perFrame >= FixedPoint64(1, 0))
        return false;
    // Converts the fraction of a cycle to 1/3072 cycle ticks with 16 fractional bits. At 48 kHz a
    // frame lasts 1/6 cycle, which gives just under 512 x 65536.
    interSampleTime = unsigned((UInt64(perFrame.GetRaw()) * 3072ull * 65536ull) >> 32);
    if (fWatcher)
        fWatcher->SampleRateWasChecked(interSampleTime);
    // With 16 slots of 8 frames, slot 3 gives an offset of 24 frames, while slot 13 becomes -3 and
    // gives -24: the first frame is then due 24 frames after that slot's stamp.
    SInt32 s = fNewestCountedSlot;
    if (s >= fDataPacketSlots - s)
        s -= fDataPacketSlots; // the second half counts as before the ring start
    const SInt64 frameOffset = SInt64(s) * fFramesPerPacket;
    // The frame offset is that of the newest counted slot, so the time counts back from that
    // slot's own stamp. The input pre-queue does not apply on USB: the stamps are the frames' own
    // due times.
    const UInt8* newest = static_cast<const UInt8*>(GetPacket(unsigned(fNewestCountedSlot)));
    // The slot is still null when no packet has entered it yet, as with slot 0 after the very
    // first packet; the latest stamp stands in.
    const UInt32 stamp = newest ? InputBufferLoadBE32(newest) : fLatestStamp;
    SInt64 raw = fConverter->TimestampToCycleTime(stamp).GetRaw() - perFrame.GetRaw() * frameOffset;
    raw %= kCycles8000Raw;
    if (raw < 0)
        raw += kCycles8000Raw;
    timeOfFirstFrame = FixedPoint64::FromRaw(raw);
    if (wantSampleNumber)
    {
        sampleNumber = fWatcher ? fWatcher->GetSampleNumber() : 0;
        // Zero means that there is no sample number, so it is passed on unshifted.
        if (sampleNumber != 0)
            sampleNumber -= frameOffset;
    }
    return true;
}

void* USBInputBuffer::GetPacket(unsigned slot)
{
    return slot < fSlots.size() ? fSlots[slot] : nullptr;
}

void USBInputBuffer::GetPackets(unsigned first, unsigned count, void** out)
{
    const size_t slots = fSlots.size();
    for (unsigned i = 0; i < count; ++i)
    {
        const size_t slot = size_t(first) + i;
        out[i] = slot < slots ? fSlots[slot] : nullptr;
    }
}

// Each frame carries its own stamp, so the time is read from the packet and not worked out from
// the rate. An unfilled slot or a frame outside the packet gives a default CycleTime.
CycleTime USBInputBuffer::GetSampleTimeStamp(unsigned slot, int frame, int)
{
    CycleTime c;
    const UInt8* p = static_cast<const UInt8*>(GetPacket(slot));
    if (!p || frame < 0 || frame >= fFramesPerPacket)
        return c;
    const FixedPoint64 t =
        fConverter->TimestampToCycleTime(InputBufferLoadBE32(p + size_t(frame) * GetBytesPerFrame()));
    // The cycle count sits from bit 12 up. A time of 5.5 cycles gives fCycle 20480 and fOffset
    // 1536 x 65536.
    c.fCycle = UInt32(t.GetIntegerPart()) * 4096;
    c.fOffset = UInt32((UInt64(t.GetFraction()) * 3072ull * 65536ull) >> 32);
    return c;
}

void USBInputBuffer::HardResync()
{
    fEntered = 0;
    InputBuffer::HardResync();
}

void USBInputBuffer::HardResyncToPhase(FixedPoint64 error)
{
    SInt64 unit = fCyclesPerFrame.GetRaw() * fFramesPerPacket;
    if (unit <= 0)
        unit = SInt64(1) << 32;
    const SInt64 raw = error.GetRaw();
    // Rounds to the nearest packet on the magnitude, then restores the sign: with packets of one
    // cycle, an error of -2.6 gives -3.
    const SInt64 packets = ((raw < 0 ? -raw : raw) + unit / 2) / unit;
    HardResyncToError(int(raw < 0 ? -packets : packets));
}

void USBInputBuffer::HardResyncToError(int e)
{
    SInt64 position = 0;
    if (e != 0)
    {
        // With 16 slots and newest slot 14, e = 3 gives 18, which wraps to 2, so the next packet
        // enters slot 3. Only one wrap is made; a position still outside the table becomes 0.
        position = SInt64(e) + fNewestCountedSlot + 1;
        if (position >= fDataPacketSlots)
            position -= fDataPacketSlots;
        else if (position < 0)
            position += fDataPacketSlots;
        if (position < 0 || position >= fDataPacketSlots)
            position = 0;
    }
    fNewestCountedSlot = SInt32(position);
    fWriteHead = SInt32(position);
    fEntered = 0;
    if (fWatcher)
        fWatcher->HardResyncHook();
}

FixedPoint64 USBInputBuffer::PacketTimeFrom(FixedPoint64 from)
{
    const SInt64 packet = fCyclesPerFrame.GetRaw() * fFramesPerPacket;
    if (packet <= 0 || !fConverter || !fFirstMeasurementDone)
        return from;
    const SInt64 latest = fConverter->TimestampToCycleTime(fLatestStamp).GetRaw();
    // How far `from` lies after the latest packet, within half the cycle count's second either way.
    SInt64 ahead = (from.GetRaw() - latest) % kCycles8000Raw;
    if (ahead > kCycles4000Raw)
        ahead -= kCycles8000Raw;
    else if (ahead <= -kCycles4000Raw)
        ahead += kCycles8000Raw;
    // Rounds up for both signs, so the result is never before `from`. With packets of 10 units, 25
    // ahead gives 3 packets and 25 behind gives -2.
    const SInt64 packets = ahead >= 0 ? (ahead + packet - 1) / packet : -(-ahead / packet);
    SInt64 raw = (latest + packets * packet) % kCycles8000Raw;
    if (raw < 0)
        raw += kCycles8000Raw;
    return FixedPoint64::FromRaw(raw);
}

void USBInputBuffer::SyncOnTimestamp(UInt32 t)
{
    // Take ends the pending state at the first packet it enters.
    fSyncTarget = t;
    fSyncPending = true;
    HardResync();
}
