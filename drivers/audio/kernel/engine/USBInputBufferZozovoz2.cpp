/*
 * Follows the record ring until it meets a record already taken, and derives rate and frame times
 * from the records' frame counts and stamps. ChaseInputPackets adds up the frames sent, keeps the
 * running position and stores each data record with its position in a slot. CheckSampleRate
 * divides the stamp span by the frames counted and asks ComputeSampleTimeStamp for the time of
 * slot 0's first frame. That calculation needs the slot's stamp, its stored position and the
 * measured rate together, so times are meaningful only once a rate is known.
 */
#include "engine/USBInputBufferZozovoz2.h"

#include <cstring>

#include "engine/InputBufferWatcher.h"
#include "engine/USBTimeConverter.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/KernelTask.h"

USBInputBufferZozovoz2::~USBInputBufferZozovoz2()
{
    if (fRing)
        fRing->release();
}

int USBInputBufferZozovoz2::Init(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 ringRecords,
                                 SInt32 dataSlots, USBTimeConverter* converter, SInt32 resetPosition,
                                 USBStreamClient* client)
{
    // Two records are the least, because the cursor starts at record 1.
    if (framesPerPacket <= 0 || quadletsPerFrame <= 0 || ringRecords < 2 || dataSlots <= 0 || !converter)
        return kIOReturnBadArgument;
    InitInputBuffer(framesPerPacket, quadletsPerFrame, dataSlots, 2, 2);
    fConverter = converter;
    fClient = client;
    fResetPosition = resetPosition;
    // The smallest power of two that holds a packet: 18 quadlets give a stride of 32, which is 128
    // bytes.
    fStride = 1;
    while (fStride < UInt32(fQuadletsPerPacket))
        fStride <<= 1;
    fRingRecords = ringRecords;
    fRing = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
        kernel_task, kIODirectionIn, UInt64(ringRecords) * fStride * 4, 0xFFFFF000ull);
    if (!fRing)
        return kIOReturnNoMemory;
    fRingStart = static_cast<UInt8*>(fRing->getBytesNoCopy());
    std::memset(fRingStart, 0, size_t(ringRecords) * fStride * 4);
    // Slots start at the first record instead of null, so a stamp can be read through any slot
    // before data has come.
    fSlots.assign(size_t(dataSlots), fRingStart);
    fPositions.assign(size_t(dataSlots), 0);
    // A zeroed record has type 0, which the chase would take for a new one. Marking them all as
    // taken makes it stop until the interface writes.
    for (SInt32 i = 0; i < ringRecords; i++)
        RecordAt(i)[6] = kTypeTaken << 4;
    fCursor = 1;
    fErrorCount = 0;
    return 0;
}

UInt8* USBInputBufferZozovoz2::RecordAt(SInt32 index) const
{
    return fRingStart + size_t(index) * fStride * 4;
}

UInt32 USBInputBufferZozovoz2::StampOf(const UInt8* r)
{
    // With bytes 4 to 7 holding 34 56 D1 12 (hex), the stamp is 0x1123456; the type and the error
    // flag in byte 6 are left out.
    return (UInt32(r[6] & 7) << 24) | (UInt32(r[7]) << 16) | (UInt32(r[4]) << 8) | r[5];
}

void USBInputBufferZozovoz2::ChaseInputPackets()
{
    if (!fRingStart)
        return;
    bool examined = false, error = false;
    SInt32 headBefore = fWriteHead;
    for (SInt32 n = 0; n < fRingRecords; n++)
    {
        UInt8* r = RecordAt(fCursor);
        UInt8 type = r[6] >> 4;
        if (type == kTypeTaken)
            break;
        examined = true;
        fLatestStamp = StampOf(r);
        UInt32 sequence = r[2] >> 3;
        // The count wraps at 32: from 30 to 4 is 6 frames. The difference is right only while
        // fewer than 32 frames lie between two records.
        SInt32 delta = SInt32((sequence - fPreviousSequence) & 31);
        fFramesCounted += delta;
        fRunningPosition += delta;
        // Ends up as the write head before the last record examined, so it trails the head by one
        // if that record held data and equals it otherwise.
        headBefore = fWriteHead;
        if (type == kTypeReset)
            fRunningPosition = fResetPosition;
        else if (type == kTypeData)
        {
            fWriteHead = (fWriteHead + 1) % fDataPacketSlots;
            fSlots[size_t(fWriteHead)] = r;
            // The position is stored before this packet's own frames are taken off. With 6-frame
            // packets and a running position of 15, a delta of 6 stores 21 and leaves 15.
            fPositions[size_t(fWriteHead)] = SInt8(fRunningPosition);
            fRunningPosition -= fFramesPerPacket;
        }
        error = error || (r[6] & 0x08);
        // Only the type is replaced. The low bits of byte 6 belong to the stamp, which is read
        // again later through the slot.
        r[6] = UInt8((r[6] & 0x0F) | (kTypeTaken << 4));
        fCursor = (fCursor + 1) % fRingRecords;
        fPreviousSequence = sequence;
    }
    if (examined)
        fNewestCountedSlot = headBefore;
    // Several bad records in one pass count as a single error, and passes are counted only while
    // the client is streaming.
    if (error && fClient && fClient->IsStreaming())
    {
        // One bad record may be a glitch; a second time the stream is restarted.
        if (++fErrorCount >= 2)
            fClient->RequestRestart();
    }
}

bool USBInputBufferZozovoz2::CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame,
                                             bool wantSampleNumber, long long& sampleNumber, int)
{
    ChaseInputPackets();
    // The divisor is the number of frames the interface reports as sent, not the number of packets
    // entered as data.
    const SInt32 k = fFramesCounted;
    if (k == 0)
        return false;
    const UInt32 previous = fPreviousStamp;
    fPreviousStamp = fLatestStamp;
    fFramesCounted = 0;
    if (!fFirstMeasurementDone)
    {
        fFirstMeasurementDone = true;
        return false;
    }
    // The stamp has 27 bits, so the mask makes a wrap harmless: from 0x7FFFFF0 to 0x10 is 0x20
    // ticks.
    FixedPoint64 span = fConverter->ClockDurationToCycleTimeDuration((fLatestStamp - previous) & kStampMask);
    FixedPoint64 perFrame = FixedPoint64::FromRaw(span.GetRaw() / k);
    fCyclesPerFrame = perFrame;
    if (perFrame >= FixedPoint64(1, 0))
        return false;
    interSampleTime = unsigned((UInt64(perFrame.GetRaw()) * 3072ull * 65536ull) >> 32);
    if (fWatcher)
        fWatcher->SampleRateWasChecked(interSampleTime);
    SInt32 s = fNewestCountedSlot;
    if (s >= fDataPacketSlots - s)
        s -= fDataPacketSlots; // the second half counts as before the ring start
    const SInt32 frameOffset = s * fFramesPerPacket;
    // With 16 slots of 6 frames, slot 13 counts as -3 and its offset is -18, so the time wanted is
    // that of the frame 18 after the slot's first one.
    timeOfFirstFrame = ComputeSampleTimeStamp(unsigned(fNewestCountedSlot), -frameOffset);
    if (wantSampleNumber)
    {
        sampleNumber = fWatcher ? fWatcher->GetSampleNumber() : 0;
        if (sampleNumber != 0)
            sampleNumber -= frameOffset;
    }
    return true;
}

// The slot's first frame lies its stored position in frames before the record's stamp, and frame f
// comes f frames later. With position 21 and f = 18, the result is 3 frames before the stamp. A
// slot outside the table gives zero.
FixedPoint64 USBInputBufferZozovoz2::ComputeSampleTimeStamp(unsigned slot, SInt32 f)
{
    if (slot >= fSlots.size())
        return FixedPoint64();
    FixedPoint64 t = fConverter->TimestampToCycleTime(StampOf(fSlots[slot]));
    SInt64 frames = SInt64(fPositions[slot]) - f;
    SInt64 raw = t.GetRaw() - frames * fCyclesPerFrame.GetRaw();
    // The remainder keeps the sign of a time before zero, so a second's cycles are added to bring
    // it back into range.
    raw %= kCycles8000Raw;
    if (raw < 0)
        raw += kCycles8000Raw;
    return FixedPoint64::FromRaw(raw);
}

void USBInputBufferZozovoz2::HardResyncToPhase(FixedPoint64 error)
{
    const SInt64 packet = fCyclesPerFrame.GetRaw() * fFramesPerPacket;
    if (packet <= 0 || fDataPacketSlots <= 0)
    {
        HardResync();
        return;
    }
    // An early first frame (a negative error) hands the first slots to later packets.
    const SInt64 raw = error.GetRaw();
    SInt64 packets = ((raw < 0 ? -raw : raw) + packet / 2) / packet;
    if (raw < 0)
        packets = -packets;
    // Brings the shift into 0 to slots - 1 for either sign. With 16 slots, -2 packets become 14,
    // and a write head at 5 moves to 3.
    const SInt32 shift = SInt32(((packets % fDataPacketSlots) + fDataPacketSlots) % fDataPacketSlots);
    fWriteHead = (fWriteHead + shift) % fDataPacketSlots;
    // Both indices move by the same shift, so the distance between them stays. Slots already
    // filled keep their records; only the places of later ones change.
    fNewestCountedSlot = (fNewestCountedSlot + shift) % fDataPacketSlots;
    if (fWatcher)
        fWatcher->HardResyncHook();
}

void* USBInputBufferZozovoz2::GetPacket(unsigned slot)
{
    return slot < fSlots.size() ? fSlots[slot] : nullptr;
}

CycleTime USBInputBufferZozovoz2::GetSampleTimeStamp(unsigned slot, int frame, int)
{
    // The frame's time is worked out from the slot's stamp and the rate, since a record has one
    // stamp for all its frames.
    FixedPoint64 t = ComputeSampleTimeStamp(slot, frame);
    CycleTime c;
    c.fCycle = UInt32(t.GetIntegerPart()) * 4096;
    c.fOffset = UInt32((UInt64(t.GetFraction()) * 3072ull * 65536ull) >> 32);
    return c;
}
