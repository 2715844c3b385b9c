/*
 * Drives two USB output halves from the engine's buffer switches. OutputCallback prepares the
 * current half from the running packet cycle, bus time and carried count, then hands it to the
 * provider. FlipBuffer records the carried count that preparation left, and the sample and MIDI
 * paths use that record to split an engine buffer between the two halves. Init must succeed and
 * SetStartCycleTime must set the clock before the first callback.
 */
#include "engine/USBOutputProgram.h"

#include "support/DriverLog.h"
#include "engine/TimeConverter.h"

void USBOutputProgram::MidiOffsetsForBoxType(UInt32 boxType, SInt32& byteOffset, SInt32& flagOffset)
{
    if (boxType == 51 || boxType == 69)
    {
        byteOffset = 8;
        flagOffset = 6;
    }
    else
    {
        // Also the layout used when the provider has no box, since Init then passes type 0.
        byteOffset = 9;
        flagOffset = 10;
    }
}

int USBOutputProgram::Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame, SInt32,
                           SInt32 spare2, USBOutputProgramClient* provider,
                           com_orvo_driver_FWA_IOCommandRemoveLock* removeLock)
{
    // Checked before anything else is set up, because both halves need the converter.
    USBTimeConverter* converter = provider ? provider->GetUSBTimeConverter() : nullptr;
    if (!converter)
        return kIOReturnBadArgument;
    int r = OutputProgram::Init(framesPerPacket, packetsPerBuffer, quadletsPerFrame);
    if (r != 0)
        return r;
    fProvider = provider;
    OutputProgramClient* box = provider->GetOutputProgramBox();
    // Pre-queue cycles become device clock ticks: 4 cycles are 30000 ticks. Without a box there is
    // no added queue time.
    const UInt32 queueTime = box ? UInt32(box->GetOutputPreQueueCycles()) * kTicksPerCycle : 0;
    SInt32 midiByte = 0, midiFlag = 0;
    MidiOffsetsForBoxType(box ? box->GetBoxType() : 0, midiByte, midiFlag);
    r = fA.Init(converter, UInt32(framesPerPacket), packetsPerBuffer, quadletsPerFrame, spare2, this,
                queueTime, removeLock, midiByte, midiFlag);
    if (r == 0)
        r = fB.Init(converter, UInt32(framesPerPacket), packetsPerBuffer, quadletsPerFrame, spare2, this,
                    queueTime, removeLock, midiByte, midiFlag);
    if (r != 0)
        return r;
    fA.SendEmptyPackets();
    fB.SendEmptyPackets();
    fPacketCycle = 0;
    fCarried = 0;
    fCarries.Clear();
    fAdjustment = FixedPoint64();
    return 0;
}

void USBOutputProgram::SetStartCycleTime(CycleTime packetCycle, CycleTime firstFrame)
{
    fPacketCycle = packetCycle.fCycle;
    fTime.fCycle = firstFrame.fCycle;
    // Scales the offset to 1/65536 of a tick, the unit of fInterSampleTime.
    fTime.fOffset = firstFrame.fOffset * 65536;
    fAdjustment = FixedPoint64();
}

void USBOutputProgram::PrepareBuffer(USBOutputBuffer* buffer)
{
    // The due time of the first frame that belongs to the new engine buffer: the device wakes
    // from it.
    const SInt64 frame = SInt64((UInt64(fInterSampleTime) << 32) / (3072ull * 65536ull));
    // Carried packets still belong to the previous engine buffer, so the new one starts after
    // them: two packets of eight frames at a sixth of a cycle add 2.67 cycles. This must come
    // before SetHeaders, which updates fTime and fCarried.
    SInt64 raw = (SInt64(fTime.fCycle / 4096) << 32) +
                 SInt64((UInt64(fTime.fOffset) << 32) / (3072ull * 65536ull)) + fAdjustment.GetRaw() +
                 frame * fCarried * fFramesPerPacket;
    raw %= kCycles8000Raw;
    if (raw < 0)
        raw += kCycles8000Raw;
    fBufferTime.fCycle = UInt32(raw >> 32) * 4096;
    fBufferTime.fOffset = UInt32((UInt64(UInt32(raw)) * 3072ull * 65536ull) >> 32);
    // An adjustment shifts one reported buffer time only; it does not enter the packet schedule.
    fAdjustment = FixedPoint64();
    buffer->SetHeaders(fPacketCycle, fTime, fCarried, fInterSampleTime);
}

int USBOutputProgram::FlipBuffer()
{
    // Turns packets into frames, so two carried packets of eight frames count as 16. The record
    // flips together with the buffer index because MapFor is asked relative to the current index.
    fCarries.Flip(fFramesPerPacket * fCarried);
    return OutputProgram::FlipBuffer();
}

int USBOutputProgram::ClipOutputSamples(const CopyArgs& args, int bufferIndex)
{
    // An index other than 0 or 1 copies nothing and still answers 0.
    if (USBOutputBuffer* own = GetUSBBuffer(bufferIndex))
        USBCarriedFrames::ClipSplit(args,
                                    fCarries.MapFor(bufferIndex == fCurrentBufferIndex, fFramesPerBuffer),
                                    fFramesPerPacket, own, GetUSBBuffer(1 - bufferIndex));
    return 0;
}

bool USBOutputProgram::WriteMidiByte(unsigned frame, unsigned char byte, int bufferIndex)
{
    USBOutputBuffer* own = GetUSBBuffer(bufferIndex);
    return own && USBCarriedFrames::WriteMidiSplit(
                      frame, byte, fCarries.MapFor(bufferIndex == fCurrentBufferIndex, fFramesPerBuffer), own,
                      GetUSBBuffer(1 - bufferIndex));
}

void USBOutputProgram::OutputCallback()
{
    USBOutputBuffer* buffer = GetUSBBuffer(fCurrentBufferIndex);
    // Runs even without a provider, and before the send can fail, so the bus time and carried
    // count keep advancing with the engine.
    PrepareBuffer(buffer);
    if (!fProvider)
        return;
    const IOReturn r = fProvider->WriteOutputBuffer(buffer);
    if (r != kIOReturnSuccess)
        FWADriverLog::StepFailedIn("USBOutputProgram", "OutputCallback: WriteOutputBuffer", "0x%08X",
                                   unsigned(r));
}
