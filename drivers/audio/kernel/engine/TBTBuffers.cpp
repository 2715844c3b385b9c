/*
 * Lays audio frames out in DMA memory and turns the interface's per-frame counter stamps into bus
 * time. On the input side, GetTimeOfFirstBufferBoundary has to succeed first, because it stores
 * the boundary stamp that CheckSampleRate measures from and moves forward. ChaseInputPackets
 * separately advances the write head by the status words in the packets' first frames. On the
 * output side, ThunderboltOutputProgram owns one allocation and gives its two
 * ThunderboltOutputBuffer objects a half each; they hold only pointers into it.
 */
#include "engine/TBTBuffers.h"

#include <new>

#include "engine/InputBufferWatcher.h"
#include "engine/TBTTimeConverter.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
// Puts the whole cycles above the low 12 bits of fCycle and scales the fraction to offset ticks
// times 65536. For 5.5 cycles, fCycle is 5 * 4096 = 20480 and fOffset is 1536 * 65536.
CycleTime ToCycleTime(FixedPoint64 t)
{
    CycleTime c;
    c.fCycle = UInt32(t.GetIntegerPart()) * 4096;
    c.fOffset = UInt32((UInt64(t.GetFraction()) * 3072ull * 65536ull) >> 32);
    return c;
}

// Adds cycles to a cycle time: offset carry at 3072 ticks, cycle wrap at 8000.
CycleTime AddCycles(CycleTime t, FixedPoint64 cycles)
{
    const FixedPoint64 base = FixedPoint64(SInt32(t.fCycle / 4096), 0) +
                              FixedPoint64::FromRaw(SInt64((UInt64(t.fOffset) << 32) / (3072ull * 65536ull)));
    FixedPoint64 sum = FMod(base + cycles, FixedPoint64(8000, 0));
    // A negative step can leave the remainder below zero; one second is added, so -1 becomes cycle
    // 7999.
    if (sum.GetRaw() < 0)
        sum += FixedPoint64(8000, 0);
    return ToCycleTime(sum);
}
} // namespace

// ---- input

ThunderboltInputBuffer::~ThunderboltInputBuffer()
{
    if (fBuffer)
        fBuffer->release();
}

int ThunderboltInputBuffer::Init(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 packets,
                                 ThunderboltTimeConverter* converter)
{
    if (framesPerPacket <= 0 || quadletsPerFrame < 3 || packets <= 0 || !converter)
        return kIOReturnBadArgument;
    // Comes before the allocation because GetBufferSizeInBytes works from the base class's slot
    // count and packet size.
    const int r = InitInputBuffer(framesPerPacket, quadletsPerFrame, packets, 2, 0);
    if (r != kIOReturnSuccess)
        return r;
    fConverter = converter;
    fFrames = UInt32(packets) * UInt32(framesPerPacket);
    fBuffer = IOBufferMemoryDescriptor::withOptions(kIODirectionIn, GetBufferSizeInBytes(), PAGE_SIZE);
    if (!fBuffer)
        return kIOReturnNoMemory;
    fQuadlets = static_cast<UInt32*>(fBuffer->getBytesNoCopy());
    // GetTimeOfFirstBufferBoundary finds the end of the written frames by this mark, so it must be
    // in place before the interface starts to fill the ring.
    for (UInt32 f = 0; f < fFrames; f++)
        FrameQuadlet(f, 1) = kStatusEmpty;
    return kIOReturnSuccess;
}

UInt32 ThunderboltInputBuffer::GetBufferSizeInBytes() const
{
    return UInt32(fDataPacketSlots) * UInt32(fQuadletsPerPacket) * 4;
}

UInt32& ThunderboltInputBuffer::FrameQuadlet(UInt32 frame, UInt32 quadlet) const
{
    return fQuadlets[frame * UInt32(fQuadletsPerFrame) + quadlet];
}

// Counts the frames filled since the start, k, and extends their average spacing to the end of the
// ring. It relies on the ring being in its first pass, filled from frame 0 up; with no empty frame
// left, k stays at the full ring.
bool ThunderboltInputBuffer::GetTimeOfFirstBufferBoundary(CycleTime& time)
{
    if (!fQuadlets || fFrames < 2 || FrameQuadlet(0, 1) == kStatusEmpty)
        return false;
    UInt32 k = fFrames;
    for (UInt32 f = 1; f < fFrames; f++)
        if (FrameQuadlet(f, 1) == kStatusEmpty)
        {
            k = f;
            break;
        }
    if (k <= 1)
        return false;
    const UInt32 h = FrameQuadlet(0, 0);
    // CheckSampleRate takes this as the start of the pass it measures, so the stamp of frame 0 is
    // kept, not the extrapolated boundary.
    fBoundaryStamp = h;
    // Frames 0 to k - 1 span k - 1 frame intervals; the boundary lies N intervals after frame 0.
    const UInt64 ticks = UInt64(UInt32(FrameQuadlet(k - 1, 0) - h));
    // With 8 frames in the ring, 5 of them written and 400 ticks from the first to the fifth, the
    // boundary is h + 400 * 8 / 4 = h + 800. Multiplying before dividing keeps the remainder.
    const UInt32 boundary = h + UInt32(ticks * fFrames / (k - 1));
    time = ToCycleTime(fConverter->TimestampToCycleTime(boundary));
    return true;
}

// Measures the frame spacing from the stored boundary stamp to a recent frame, then gives the time
// of the next ring boundary and the wakeup one ring later. It returns false, with the stored stamp
// unchanged, when no usable frame is found.
bool ThunderboltInputBuffer::CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame,
                                             bool wantSampleNumber, long long& sampleNumber, int)
{
    if (!fQuadlets || !fConverter || fFrames < 2)
        return false;
    const UInt32 N = fFrames;
    const UInt32 u = FrameQuadlet(0, 0);
    UInt32 span = u - fBoundaryStamp;
    UInt32 e = u, i = N;
    // From kStallTicks on, frame 0 counts as rewritten by the next pass, so the span covers N
    // frames and ends at e = u. Below that, frame 0 still belongs to the current pass and a later
    // frame has to serve as the end point.
    if (span < kStallTicks)
    {
        bool found = false;
        for (UInt32 f = N - 1; f >= 1; f--)
        {
            // The signed difference orders stamps across a wrap of the 32-bit counter. Frames left
            // from the previous pass are older than frame 0 and are passed over.
            if (SInt32(FrameQuadlet(f, 0) - u) > 0 && FrameQuadlet(f, 1) != kStatusEmpty)
            {
                e = FrameQuadlet(f, 0);
                i = f;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
        span = e - fBoundaryStamp;
    }
    const FixedPoint64 cyclesPerFrame =
        fConverter->ClockDurationToCycleTimeDuration(span) / FixedPoint64(SInt32(i), 0);
    // Offset ticks per frame times 65536: at 48 kHz a frame lasts 1/6 cycle, which gives about 512
    // * 65536.
    interSampleTime = unsigned((cyclesPerFrame * FixedPoint64(3072 * 65536, 0)).GetIntegerPart());
    // Zero when frame 0 was the end point; otherwise the N - i frames still to come before the
    // ring wraps.
    const FixedPoint64 ahead = cyclesPerFrame * FixedPoint64(SInt32(N - i), 0);
    FixedPoint64 time = fConverter->TimestampToCycleTime(e) + ahead;
    time = FMod(time, FixedPoint64(8000, 0));
    timeOfFirstFrame = time;
    fNextWakeup = AddCycles(ToCycleTime(time), cyclesPerFrame * FixedPoint64(SInt32(N), 0));
    fBoundaryStamp = e + (N - i) * (span / i);
    if (fWatcher)
        fWatcher->SampleRateWasChecked(interSampleTime);
    if (wantSampleNumber)
    {
        sampleNumber = fWatcher ? fWatcher->GetSampleNumber() : 0;
        if (sampleNumber != 0)
            sampleNumber -= (N - i);
    }
    return true;
}

// Takes finished packets until it meets a zero status. With 4 slots, the head at 1 and only slot 0
// at zero, slots 2 and 3 are taken, the head ends at 3 and fNewestCountedSlot at 2, one behind it.
void ThunderboltInputBuffer::ChaseInputPackets()
{
    if (!fQuadlets || fDataPacketSlots <= 0)
        return;
    // At most one pass: a ring whose every status word is non-zero is taken once.
    for (SInt32 n = 0; n < fDataPacketSlots; n++)
    {
        const SInt32 next = (fWriteHead + 1) % fDataPacketSlots;
        UInt32& status = FrameQuadlet(UInt32(next) * UInt32(fFramesPerPacket), 1);
        if (status == 0)
            break;
        status = kStatusTaken;
        fNewestCountedSlot = fWriteHead;
        fWriteHead = next;
    }
}

void* ThunderboltInputBuffer::GetPacket(unsigned slot)
{
    if (!fQuadlets || slot >= unsigned(fDataPacketSlots))
        return nullptr;
    return fQuadlets + slot * UInt32(fQuadletsPerPacket);
}

// Slots do not wrap: an entry past the last slot comes back null, so a run across the ring's end
// needs two calls.
void ThunderboltInputBuffer::GetPackets(unsigned first, unsigned count, void** out)
{
    for (unsigned k = 0; k < count; k++)
        out[k] = GetPacket(first + k);
}

// Every frame carries its own stamp, so nothing is interpolated from the packet's start.
// Out-of-range arguments give a default CycleTime.
CycleTime ThunderboltInputBuffer::GetSampleTimeStamp(unsigned slot, int frame, int)
{
    if (!fQuadlets || slot >= unsigned(fDataPacketSlots) || frame < 0 || frame >= fFramesPerPacket)
        return {};
    const UInt32 stamp = FrameQuadlet(slot * UInt32(fFramesPerPacket) + UInt32(frame), 0);
    return ToCycleTime(fConverter->TimestampToCycleTime(stamp));
}

// ---- output

int ThunderboltOutputBuffer::Init(UInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame,
                                  UInt8* data)
{
    fData = data;
    fQuadletsPerPacket = framesPerPacket * UInt32(quadletsPerFrame);
    // MIDI byte 3, its flag byte 4, time code at bytes 0-1 with the bits 0x1000 and 0x2000.
    return OutputBuffer::Init(framesPerPacket, packetsPerBuffer, quadletsPerFrame, 0, 3, 4, 0, 0x1000,
                              0x2000);
}

// With 8 frames of 32 quadlets per packet, packet 2 starts at byte 2 * 256 * 4 = 2048 and its
// first sample is at 2080. Packets count within this half only.
UInt8* ThunderboltOutputBuffer::FirstSampleInPacket(int packet)
{
    if (!fData || packet < 0 || packet >= fDataPackets)
        return nullptr;
    return fData + UInt32(packet) * fQuadletsPerPacket * 4 + ThunderboltOutputProgram::kDataOffset;
}

void ThunderboltOutputBuffer::FirstSamplesInPackets(int first, int count, UInt8** out)
{
    for (int k = 0; k < count; k++)
        out[k] = FirstSampleInPacket(first + k);
}

ThunderboltOutputProgram::~ThunderboltOutputProgram()
{
    // The two buffers point into the DMA memory, so they go before it is released. This also
    // clears up after an Init that failed halfway, where some pointers may still be null.
    delete fA;
    delete fB;
    if (fBuffer)
        fBuffer->release();
}

int ThunderboltOutputProgram::Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame)
{
    const int r = OutputProgram::Init(framesPerPacket, packetsPerBuffer, quadletsPerFrame);
    if (r != kIOReturnSuccess)
        return r;
    // A frame has to be longer than the 32 bytes before its data, so 9 quadlets is the least
    // accepted.
    if (packetsPerBuffer <= 0 || quadletsPerFrame * 4 <= SInt32(kDataOffset))
        return kIOReturnBadArgument;
    fBuffer = IOBufferMemoryDescriptor::withOptions(kIODirectionOut, GetBufferSizeInBytes(), PAGE_SIZE);
    fA = new (std::nothrow) ThunderboltOutputBuffer;
    fB = new (std::nothrow) ThunderboltOutputBuffer;
    if (!fBuffer || !fA || !fB)
        return kIOReturnNoMemory;
    UInt8* data = static_cast<UInt8*>(fBuffer->getBytesNoCopy());
    // Must stay half of GetBufferSizeInBytes: 256 frames of 32 quadlets make 32768 bytes here and
    // 65536 there.
    const UInt32 half = UInt32(fFramesPerBuffer) * UInt32(quadletsPerFrame) * 4;
    // Half A is the first half of the ring, B the second: the interface plays both in turn.
    fA->Init(UInt32(framesPerPacket), packetsPerBuffer, quadletsPerFrame, data);
    fB->Init(UInt32(framesPerPacket), packetsPerBuffer, quadletsPerFrame, data + half);
    return kIOReturnSuccess;
}

UInt32 ThunderboltOutputProgram::GetBufferSizeInBytes() const
{
    return UInt32(fFramesPerBuffer) * UInt32(fQuadletsPerFrame) * 8;
}

void ThunderboltOutputProgram::SetNextWakeupCycleTime(CycleTime time)
{
    fBufferTime = time;
    fTime = time;
}

OutputBuffer* ThunderboltOutputProgram::GetBuffer(int index)
{
    return index == 0 ? fA : index == 1 ? fB : nullptr;
}
