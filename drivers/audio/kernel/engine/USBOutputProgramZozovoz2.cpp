/*
 * Prepares the halves of a USB output stream so that headers, clock words and engine frames agree
 * on one bus time, held in fTime. OutputCallback takes the current half through PrepareBuffer and
 * then hands it to the provider for writing. While the provider slaves to the bus, the clock total
 * returned by the buffer moves a masked device clock position, and that position is converted back
 * into the next fTime. FlipBuffer records how far carried packets displace the engine's frames,
 * and the clip and MIDI paths use that record to place samples. Init must succeed first, since the
 * clock paths use the converter without testing it.
 */
#include "engine/USBOutputProgramZozovoz2.h"

#include "engine/TimeConverter.h"
#include "engine/USBTimeConverter.h"
#include "libkern/IOReturn.h"

namespace
{
// A cycle is 3072 x 65536 offset units and fCycle counts in steps of 4096. With fCycle 8192 and
// fOffset 1536 x 65536 the result is 2 + 0.5 = 2.5 cycles.
FixedPoint64 ToFixed(CycleTime t)
{
    return FixedPoint64::FromRaw((SInt64(t.fCycle / 4096) << 32) +
                                 SInt64((UInt64(t.fOffset) << 32) / (3072ull * 65536ull)));
}

// Inverse of ToFixed, wrapped into the range from 0 up to kCycles8000Raw. The remainder of a
// negative value is negative in C++, so one full period is added; otherwise the unsigned casts
// below would give a huge cycle.
CycleTime FromFixed(FixedPoint64 x)
{
    SInt64 raw = x.GetRaw() % kCycles8000Raw;
    if (raw < 0)
        raw += kCycles8000Raw;
    CycleTime t;
    t.fCycle = UInt32(raw >> 32) * 4096;
    t.fOffset = UInt32((UInt64(UInt32(raw)) * 3072ull * 65536ull) >> 32);
    return t;
}
} // namespace

int USBOutputProgramZozovoz2::Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame,
                                   SInt32 inputQuadletsPerFrame, SInt32 resetValue,
                                   USBOutputProgramZozovoz2Client* provider, USBTimeConverter* converter,
                                   com_orvo_driver_FWA_IOCommandRemoveLock* removeLock)
{
    // The converter is required, whereas the provider may be null: the methods that call it test
    // it first.
    if (!converter)
        return kIOReturnBadArgument;
    int r = OutputProgram::Init(framesPerPacket, packetsPerBuffer, quadletsPerFrame);
    if (r != 0)
        return r;
    fProvider = provider;
    fConverter = converter;
    r = fA.Init(UInt32(framesPerPacket), packetsPerBuffer, quadletsPerFrame, inputQuadletsPerFrame,
                resetValue, this, removeLock);
    if (r == 0)
        r = fB.Init(UInt32(framesPerPacket), packetsPerBuffer, quadletsPerFrame, inputQuadletsPerFrame,
                    resetValue, this, removeLock);
    if (r != 0)
        return r;
    fPacketCycle = 0;
    fReset = true;
    fCarried = 0;
    fCarries.Clear();
    fA.SendHeadersOnly();
    fB.SendHeadersOnly();
    fAccumulator = FixedPoint64();
    return 0;
}

FixedPoint64 USBOutputProgramZozovoz2::FrameDuration() const
{
    return FixedPoint64::FromRaw(SInt64((UInt64(fInterSampleTime) << 32) / (3072ull * 65536ull)));
}

// The incoming offset is in whole units and is scaled by 65536 to match fTime. Clearing
// fClockValid makes the next bus-slaved PrepareBuffer derive the clock position afresh from this
// time.
void USBOutputProgramZozovoz2::SetCycleTime(CycleTime t)
{
    fPacketCycle = t.fCycle;
    fTime.fCycle = t.fCycle;
    fTime.fOffset = t.fOffset * 65536;
    fReset = true;
    fClockValid = false;
}

// Shifts the running time without asking for a reset. The old clock position no longer matches the
// shifted time, so it has to be dropped, or the next buffer would undo the shift.
void USBOutputProgramZozovoz2::AdjustCycleTime(FixedPoint64 cycles)
{
    fTime = FromFixed(ToFixed(fTime) + cycles);
    fClockValid = false;
}

void USBOutputProgramZozovoz2::SetPLLRateInHeader(UInt32 interSampleTime)
{
    FixedPoint64 ticks = fConverter->CycleTimeDurationToFractionalClockDuration(
        FixedPoint64::FromRaw(SInt64((UInt64(interSampleTime) << 32) / (3072ull * 65536ull))));
    // Adding half before the shift rounds to the nearest tick: 6144.5 becomes 6145.
    UInt32 rounded = UInt32((ticks.GetRaw() + (SInt64(1) << 31)) >> 32);
    fA.SetPLLRateInHeader(rounded);
    fAccumulator = FixedPoint64();
}

void USBOutputProgramZozovoz2::PrepareBuffer(USBOutputBufferZozovoz2* buffer)
{
    const FixedPoint64 frame = FrameDuration();
    // Taken before SetHeaders is handed fTime, because the clock anchoring below needs the time as
    // it stood at entry.
    const FixedPoint64 atEntry = ToFixed(fTime);
    // Engine frames start after the carried packets: one carried packet of 6 frames at 1/6 cycle
    // each puts the buffer time one cycle later.
    fBufferTime = FromFixed(atEntry + FixedPoint64::FromRaw(frame.GetRaw() * fCarried * fFramesPerPacket));
    buffer->SetHeaders(fPacketCycle, fTime, fCarried, fInterSampleTime, fReset,
                       !(fProvider && fProvider->IsStreaming()));
    if (fProvider && fProvider->IsSlavingToBus())
    {
        UInt32 total = buffer->SetPLLRate(fConverter->CycleTimeDurationToFractionalClockDuration(frame),
                                          fAccumulator, false);
        if (fClockValid)
        {
            // The mask wraps the position at 27 bits, so 0x7FFFFF0 + 0x20 becomes 0x10. Deriving
            // fTime from the position keeps rounding errors of single buffers from adding up.
            fClockPosition = (fClockPosition + total) & kClockMask;
            fTime = FromFixed(fConverter->TimestampToCycleTime(fClockPosition));
        }
        else
        {
            // No earlier position to add to: anchor on the entry time, and advance fTime by the
            // duration of this buffer's ticks alone.
            fClockPosition = (total + fConverter->CycleTimeToTimeStamp(atEntry)) & kClockMask;
            fClockValid = true;
            fTime = FromFixed(atEntry + fConverter->ClockDurationToCycleTimeDuration(total));
        }
    }
    fReset = false;
}

int USBOutputProgramZozovoz2::FlipBuffer()
{
    fCarries.Flip(fFramesPerPacket * fCarried);
    return OutputProgram::FlipBuffer();
}

int USBOutputProgramZozovoz2::ClipOutputSamples(const CopyArgs& args, int bufferIndex)
{
    // An index other than 0 or 1 yields no buffer and the samples are dropped. The other half is
    // passed as well because displaced frames can fall into it.
    if (USBOutputBufferZozovoz2* own = GetUSBBuffer(bufferIndex))
        USBCarriedFrames::ClipSplit(args,
                                    fCarries.MapFor(bufferIndex == fCurrentBufferIndex, fFramesPerBuffer),
                                    fFramesPerPacket, own, GetUSBBuffer(1 - bufferIndex));
    return 0;
}

bool USBOutputProgramZozovoz2::WriteMidiByte(unsigned frame, unsigned char byte, int bufferIndex)
{
    USBOutputBufferZozovoz2* own = GetUSBBuffer(bufferIndex);
    return own && USBCarriedFrames::WriteMidiSplit(
                      frame, byte, fCarries.MapFor(bufferIndex == fCurrentBufferIndex, fFramesPerBuffer), own,
                      GetUSBBuffer(1 - bufferIndex));
}

void USBOutputProgramZozovoz2::OutputCallback()
{
    USBOutputBufferZozovoz2* buffer = GetUSBBuffer(fCurrentBufferIndex);
    PrepareBuffer(buffer);
    if (fProvider)
        fProvider->WriteOutputBuffer(buffer);
}

OutputBuffer* USBOutputProgramZozovoz2::GetBuffer(int index)
{
    return GetUSBBuffer(index);
}

void USBOutputProgramZozovoz2::WriteComplete(USBOutputBufferZozovoz2* buffer, IOReturn status,
                                             IOUSBIsocFrame*)
{
    if (fProvider)
        fProvider->IsocWriteComplete(buffer, status);
}
