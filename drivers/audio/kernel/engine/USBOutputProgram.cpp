#include "engine/USBOutputProgram.h"

#include "engine/DriverLog.h"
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
        byteOffset = 9;
        flagOffset = 10;
    }
}

int USBOutputProgram::Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame, SInt32,
                           SInt32 spare2, USBOutputProgramClient* provider,
                           com_orvo_driver_FWA_IOCommandRemoveLock* removeLock)
{
    USBTimeConverter* converter = provider ? provider->GetUSBTimeConverter() : nullptr;
    if (!converter)
        return kIOReturnBadArgument;
    int r = OutputProgram::Init(framesPerPacket, packetsPerBuffer, quadletsPerFrame);
    if (r != 0)
        return r;
    fProvider = provider;
    OutputProgramClient* box = provider->GetOutputProgramBox();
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

void USBOutputProgram::SetStartCycleTime(CycleTime t)
{
    fPacketCycle = t.fCycle;
    fTime.fCycle = t.fCycle;
    fTime.fOffset = t.fOffset * 65536;
    fAdjustment = FixedPoint64();
}

void USBOutputProgram::PrepareBuffer(USBOutputBuffer* buffer)
{
    // The due time of the first frame that belongs to the new engine buffer: the device wakes
    // from it.
    const SInt64 frame = SInt64((UInt64(fInterSampleTime) << 32) / (3072ull * 65536ull));
    SInt64 raw = (SInt64(fTime.fCycle / 4096) << 32) +
                 SInt64((UInt64(fTime.fOffset) << 32) / (3072ull * 65536ull)) + fAdjustment.GetRaw() +
                 frame * fCarried * fFramesPerPacket;
    raw %= kCycles8000Raw;
    if (raw < 0)
        raw += kCycles8000Raw;
    fBufferTime.fCycle = UInt32(raw >> 32) * 4096;
    fBufferTime.fOffset = UInt32((UInt64(UInt32(raw)) * 3072ull * 65536ull) >> 32);
    fAdjustment = FixedPoint64();
    buffer->SetHeaders(fPacketCycle, fTime, fCarried, fInterSampleTime);
}

int USBOutputProgram::FlipBuffer()
{
    fCarries.Flip(fFramesPerPacket * fCarried);
    return OutputProgram::FlipBuffer();
}

int USBOutputProgram::ClipOutputSamples(const CopyArgs& args, int bufferIndex)
{
    USBOutputBuffer* own = GetUSBBuffer(bufferIndex);
    if (!own)
        return 0;
    USBOutputBuffer* other = GetUSBBuffer(1 - bufferIndex);
    const auto map = fCarries.MapFor(bufferIndex == fCurrentBufferIndex, fFramesPerBuffer);
    USBCarriedFrames::SplitClip(args, map, fFramesPerPacket,
                                [&](bool toOther, const CopyArgs& part, int shift)
                                { (toOther ? other : own)->ClipOutputSamplesShifted(part, shift); });
    return 0;
}

bool USBOutputProgram::WriteMidiByte(unsigned frame, unsigned char byte, int bufferIndex)
{
    if (!GetUSBBuffer(bufferIndex))
        return false;
    bool toOther = false;
    unsigned at = 0;
    if (!USBCarriedFrames::MapFrame(
            frame, fCarries.MapFor(bufferIndex == fCurrentBufferIndex, fFramesPerBuffer), toOther, at))
        return false;
    return GetUSBBuffer(toOther ? 1 - bufferIndex : bufferIndex)->WriteMidiByte(at, byte);
}

void USBOutputProgram::OutputCallback()
{
    USBOutputBuffer* buffer = GetUSBBuffer(fCurrentBufferIndex);
    PrepareBuffer(buffer);
    if (!fProvider)
        return;
    const IOReturn r = fProvider->WriteOutputBuffer(buffer);
    if (r != kIOReturnSuccess)
        FWADriverLog::StepFailedIn("USBOutputProgram", "OutputCallback: WriteOutputBuffer", "0x%08X",
                                   unsigned(r));
}
