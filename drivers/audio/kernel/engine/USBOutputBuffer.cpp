/*
 * Builds the transmit stream in two alternating halves and hands each to the USB pipe. SetHeaders,
 * or SendEmptyPackets at start-up, flips to the other half and lays out its microframes. Samples
 * are then written through the table of placed packets, and Write sends the half last laid out.
 * The order matters: SetHeaders zeroes the packets it places, so samples written earlier would be
 * lost, and Write changes the byte counts just before sending. Packets that do not fit in a half
 * are returned as a carry for the next SetHeaders call.
 */
#include "engine/USBOutputBuffer.h"

#include <algorithm>
#include <cstring>

#include "support/DriverLog.h"
#include "engine/SampleConversion.h"
#include "engine/TimeConverter.h"
#include "engine/USBCarriedFrames.h"
#include "engine/USBTimeConverter.h"
#include "support/com_orvo_driver_FWA_IOCommandRemoveLock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/KernelTask.h"
#include "usb/IOUSBPipe.h"

namespace
{
constexpr SInt64 kCycleRaw = SInt64(1) << 32;
constexpr UInt32 kMaxMicroframeBytes = 3072; // high-bandwidth isochronous endpoint

inline void StoreBE32(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

// Brings a time into 0 to just under 8000 cycles; the remainder of a negative value is negative,
// hence the addition.
inline SInt64 Wrap8000(SInt64 raw)
{
    raw %= kCycles8000Raw;
    return raw < 0 ? raw + kCycles8000Raw : raw;
}
} // namespace

USBOutputBuffer::~USBOutputBuffer()
{
    for (auto*& half : fHalves)
        if (half)
            half->release();
}

int USBOutputBuffer::Init(USBTimeConverter* converter, UInt32 framesPerPacket, SInt32 dataPackets,
                          SInt32 quadletsPerFrame, SInt32, void* program, UInt32 queueTime,
                          com_orvo_driver_FWA_IOCommandRemoveLock* removeLock, SInt32 midiByteOffset,
                          SInt32 midiFlagOffset)
{
    // A packet must fit into one microframe, since SetHeaders places it whole. The MIDI offsets
    // are byte positions inside a single frame.
    if (fHalves[0] || !converter || framesPerPacket == 0 || dataPackets <= 0 || quadletsPerFrame <= 0 ||
        UInt64(framesPerPacket) * UInt32(quadletsPerFrame) * 4 > kMaxMicroframeBytes || midiByteOffset < 0 ||
        midiFlagOffset < 0 || midiByteOffset >= quadletsPerFrame * 4 ||
        midiFlagOffset >= quadletsPerFrame * 4)
        return kIOReturnBadArgument;
    OutputBuffer::Init(framesPerPacket, dataPackets, quadletsPerFrame, 8, midiByteOffset, midiFlagOffset, 6,
                       0x1000, 0x2000);
    fConverter = converter;
    fQueueTime = queueTime;
    fRemoveLock = removeLock;
    fBytesPerPacket = framesPerPacket * UInt32(quadletsPerFrame) * 4;
    fCompletion = IOUSBIsocCompletion{this, &NopCompletionProc, program};
    for (auto*& half : fHalves)
    {
        half = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
            kernel_task, kIODirectionOut, UInt64(kMicroframes) * fBytesPerPacket, 0xFFFFF000ull);
        if (!half)
            return kIOReturnNoMemory;
        std::memset(half->getBytesNoCopy(), 0, size_t(kMicroframes) * fBytesPerPacket);
    }
    fFrames[0].assign(kMicroframes, IOUSBIsocFrame{});
    fFrames[1].assign(kMicroframes, IOUSBIsocFrame{});
    // The early stop in SetHeaders carries at most 7 packets, so a half may have to place that
    // many on top of its own.
    fPlacedTable.assign(size_t(dataPackets) + 7, nullptr);
    fPlaced = 0;
    fActive = 0;
    return 0;
}

UInt8* USBOutputBuffer::HalfBytes() const
{
    return fHalves[fHalf] ? static_cast<UInt8*>(fHalves[fHalf]->getBytesNoCopy()) : nullptr;
}

UInt8* USBOutputBuffer::FirstSampleInPacket(int packet)
{
    // Entries past the placed packets have no memory in this half, so the caller gets null for
    // them.
    if (packet < 0 || UInt32(packet) >= fPlaced)
        return nullptr;
    return fPlacedTable[size_t(packet)];
}

void USBOutputBuffer::FirstSamplesInPackets(int first, int count, UInt8** out)
{
    for (int i = 0; i < count; ++i)
    {
        const long long p = (long long)first + i;
        out[i] = p >= 0 && p < (long long)fPlaced ? fPlacedTable[size_t(p)] : nullptr;
    }
}

int USBOutputBuffer::ClipOutputSamplesShifted(const CopyArgs& args, int packetShift)
{
    if (packetShift == 0)
        return ClipOutputSamples(args);
    // The view adds the shift to each packet number: with a shift of -10, packet 10 of the mix
    // buffer lands in packet 0 of this half.
    USBShiftedOutputBuffer view(*this, packetShift);
    return ::ClipOutputSamples(view, fFramesPerPacket, 4 * UInt32(fQuadletsPerFrame),
                               fKeepTimeCode ? fKeepTimeCodeOffset : -1, args);
}

// Flips to a half whose microframes all ask for zero bytes. No packet is placed, which tells Write
// to send it without spreading data.
void USBOutputBuffer::SendEmptyPackets()
{
    fHalf ^= 1;
    fActive = kEmptyMicroframes;
    fPlaced = 0;
    for (UInt32 m = 0; m < kEmptyMicroframes; m++)
        fFrames[fHalf][m] = IOUSBIsocFrame{kIOReturnSuccess, 0, 0, 0};
}

// Lays out the next half. On entry, time is when the first packet is due, packetCycle is the
// half's first microframe and carried is what the last half left over; on return, all three
// describe the start of the half after this one.
void USBOutputBuffer::SetHeaders(UInt32& packetCycle, CycleTime& time, SInt32& carried,
                                 UInt32 interSampleTime)
{
    // The flip comes first, so the half handed to the pipe before is not written to here.
    fHalf ^= 1;
    SetInterSampleTime(interSampleTime);
    // d: how far the next packet's due time lies after the current microframe, in cycles.
    const SInt64 timeRaw =
        (SInt64(time.fCycle / 4096) << 32) + SInt64((UInt64(time.fOffset) << 32) / (3072ull * 65536));
    const SInt64 cycleRaw = SInt64((packetCycle >> 12) & 0x1FFF) << 32;
    // Takes the shorter way round the 8000-cycle second: a packet due at cycle 10 with the half
    // starting at 7990 gives -7980, which becomes 20 cycles ahead.
    SInt64 d = (timeRaw - cycleRaw) % kCycles8000Raw;
    if (d > kCycles4000Raw)
        d -= kCycles8000Raw;
    else if (d <= -kCycles4000Raw)
        d += kCycles8000Raw;
    const SInt64 frameDur = SInt64((UInt64(interSampleTime) << 32) / (3072ull * 65536));
    const SInt64 packetDur = frameDur * SInt64(fFramesPerPacket);

    std::fill(fPlacedTable.begin(), fPlacedTable.end(), nullptr);
    fPlaced = 0;
    UInt8* bytes = HalfBytes();
    IOUSBIsocFrame* frames = fFrames[fHalf].data();
    const UInt32 frameBytes = UInt32(fQuadletsPerFrame) * 4;
    // Stamps: the half's first frame through the converter, every later frame by the ticks the
    // frames before it last (within a tick of converting each frame, without a converter call,
    // and its lock, per frame).
    const SInt64 ticksPerFrame =
        fConverter->CycleTimeDurationToFractionalClockDuration(FixedPoint64::FromRaw(frameDur)).GetRaw();
    // The queue time is added once here, and every later stamp in the half inherits it.
    const UInt32 stamp0 =
        fConverter->CycleTimeToTimeStamp(FixedPoint64::FromRaw(Wrap8000(timeRaw))) + fQueueTime;

    SInt32 toSend = fDataPackets + carried;
    UInt32 m = 0;
    UInt8* next = bytes; // packets lie back to back: each microframe's bytes follow the previous one's
    // Microframes are used in groups of eight, one USB frame, so a half always starts and ends on
    // a frame boundary.
    while (toSend > 0 && m + 8 <= kMicroframes)
    {
        // Stops when the few packets left would not last to the end of the group. With packets of
        // one cycle and d at 0, 5 packets cover 5 of 8 microframes and are carried; at 1.2 cycles
        // each, 7 packets cover 8.4 and the group is used.
        if (toSend < 8 && SInt64(toSend) * packetDur + d < 8 * kCycleRaw)
            break; // these packets are due in the next half
        for (UInt32 k = 0; k < 8; k++, m++)
        {
            // A packet goes out in the first microframe that is not before its due time, at most
            // one in each. Packets of 8 frames at 48 kHz last 1 1/3 cycles: starting from d = 0,
            // the microframes carry 1, 0, 1, 1 and then repeat, three packets in four microframes.
            if (d <= 0 && fPlaced < fPlacedTable.size())
            {
                frames[m] =
                    IOUSBIsocFrame{kIOReturnSuccess, UInt16(fBytesPerPacket), UInt16(fBytesPerPacket), 0};
                fPlacedTable[fPlaced] = next;
                // A packet that receives no samples goes out as silence, with only its stamps set.
                std::memset(next, 0, fBytesPerPacket);
                // The offset starts from the number of packets placed, and the added half tick
                // rounds to the nearest stamp when the fraction is shifted out.
                SInt64 offset = SInt64(fPlaced) * fFramesPerPacket * ticksPerFrame + (SInt64(1) << 31);
                for (UInt32 f = 0; f < fFramesPerPacket; f++, offset += ticksPerFrame)
                    StoreBE32(next + size_t(f) * frameBytes, stamp0 + UInt32(offset >> 32));
                next += fBytesPerPacket;
                fPlaced++;
                d += packetDur;
                toSend--;
            }
            else
                frames[m] = IOUSBIsocFrame{kIOReturnSuccess, 0, 0, 0};
            d -= kCycleRaw;
        }
    }
    fActive = m;

    // The bus time moves on by the placed packets, the packet cycle by the microframes used.
    const SInt64 t = Wrap8000(timeRaw + SInt64(fPlaced) * packetDur);
    time.fCycle = UInt32(t >> 32) * 4096;
    time.fOffset = UInt32((UInt64(UInt32(t)) * 3072ull * 65536ull) >> 32);
    // An offset field of 3072 or more is a full cycle and counts as one. The new value has a zero
    // offset and wraps at 8000: cycle 7990 plus 40 microframes gives 30.
    const UInt32 cycle = ((packetCycle >> 12) & 0x1FFF) + m + (((packetCycle & 0xFFF) >= 3072) ? 1 : 0);
    packetCycle = (cycle % 8000) << 12;
    carried = toSend;
}

// Gives every microframe at least one frame of data, without copying, by changing the byte counts.
// It returns false when the data does not reach; some counts may have changed by then, and Write
// does not send that half.
bool USBOutputBuffer::SpreadData()
{
    IOUSBIsocFrame* frames = fFrames[fHalf].data();
    const UInt32 frameBytes = UInt32(fQuadletsPerFrame) * 4;
    if (fActive == 0)
        return false;
    // The data is contiguous, so moving a frame's bytes only moves the split between microframes.
    for (UInt32 i = 0; i + 1 < fActive; i++)
    {
        if (frames[i].frReqCount != 0)
            continue;
        // The next microframe with data gives up its first frame: counts of 8, 0, 8, 8 frames
        // become 8, 1, 7, 8. If that leaves it empty, the loop refills it from a later one when it
        // gets there.
        UInt32 j = i + 1;
        while (j < fActive && frames[j].frReqCount == 0)
            j++;
        if (j >= fActive || frames[j].frReqCount < frameBytes)
            return false;
        frames[i].frReqCount = frames[i].frActCount = UInt16(frameBytes);
        frames[j].frReqCount = frames[j].frActCount = UInt16(frames[j].frReqCount - frameBytes);
    }
    IOUSBIsocFrame& last = frames[fActive - 1];
    // The last microframe has no successor to borrow from, so it takes the final frame of the one
    // before, which must keep at least one itself.
    if (last.frReqCount == 0)
    {
        if (fActive < 2 || frames[fActive - 2].frReqCount <= frameBytes)
            return false;
        IOUSBIsocFrame& before = frames[fActive - 2];
        before.frReqCount = before.frActCount = UInt16(before.frReqCount - frameBytes);
        last.frReqCount = last.frActCount = UInt16(frameBytes);
    }
    return true;
}

// Sends the current half at frameNumber and moves that on by one for each eight microframes,
// whether the half is sent, refused by the pipe or short of data. It stays unchanged when the lock
// or pipe is missing, no microframe is active or the use cannot be taken.
IOReturn USBOutputBuffer::Write(IOUSBPipe* pipe, UInt64& frameNumber)
{
    if (!fRemoveLock)
        return kIOReturnError;
    if (!pipe)
        return kIOReturnBadArgument;
    // A half with data goes out with data in every microframe; the empty start-up half is sent as
    // it is.
    if (fPlaced != 0 && !SpreadData())
    {
        // Not sent: the interface gets nothing for these microframes, but the next half keeps its
        // place in the stream.
        frameNumber += fActive / 8;
        FWADriverLog::StepFailedIn("USBOutputBuffer", "Write",
                                   "%u microframes of %u packets cannot all carry data; half not sent",
                                   unsigned(fActive), unsigned(fPlaced));
        return kIOReturnUnderrun;
    }
    if (fActive == 0)
    {
        FWADriverLog::StepFailedIn("USBOutputBuffer", "Write", "no microframes to send");
        return kIOReturnUnderrun;
    }
    // The use is taken before the write, because the completion gives it back and may run before
    // the pipe call returns.
    if (fRemoveLock->AddUse() != kIOReturnSuccess)
        return kIOReturnError;
    const IOReturn r = pipe->Write(fHalves[fHalf], frameNumber, fActive, fFrames[fHalf].data(), &fCompletion);
    if (r != kIOReturnSuccess)
    {
        // A refused write gives back its use here instead of in the completion.
        fRemoveLock->DropUse();
        // A half the pipe refuses (one written too late, say) is lost, but the next one keeps its
        // frame: the chain of halves stays on time.
        frameNumber += fActive / 8;
        FWADriverLog::StepFailedIn("USBOutputBuffer", "Write",
                                   "half of %u microframes refused (IOReturn 0x%08x)", unsigned(fActive),
                                   unsigned(r));
        return r;
    }
    frameNumber += fActive / 8;
    return kIOReturnSuccess;
}

// Gives back the use taken in Write, whatever the transfer's status. The target is the buffer
// object itself, so it must outlive every write in progress.
void USBOutputBuffer::NopCompletionProc(void* target, void*, IOReturn, IOUSBIsocFrame*)
{
    auto* self = static_cast<USBOutputBuffer*>(target);
    if (self->fRemoveLock)
        self->fRemoveLock->DropUse();
}
