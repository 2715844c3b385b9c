#include "engine/OutputBuffer.h"

#include <algorithm>
#include <climits>

#include "engine/SampleConversion.h"

int OutputBuffer::ClipOutputSamples(const CopyArgs& args)
{
    // Analog time code written into this buffer keeps its field through the sample write.
    return ::ClipOutputSamples(*this, fFramesPerPacket, 4 * UInt32(fQuadletsPerFrame),
                               fKeepTimeCode ? fKeepTimeCodeOffset : -1, args);
}

void OutputBuffer::FirstSamplesInPackets(int first, int count, UInt8** out)
{
    // No packet lies past the int range.
    for (int i = 0; i < count; ++i)
    {
        const long long packet = (long long)first + i;
        out[i] = packet <= INT_MAX ? FirstSampleInPacket(int(packet)) : nullptr;
    }
}

int OutputBuffer::Init(UInt32 framesPerPacket, SInt32 dataPackets, SInt32 quadletsPerFrame,
                       SInt32 packetGranule, SInt32 midiByteOffset, SInt32 midiFlagOffset,
                       SInt32 timeCodeOffset, UInt16 timeCodeBit, UInt16 timeCodeBitAlternate)
{
    fFramesPerPacket = framesPerPacket;
    fDataPackets = dataPackets;
    fInitDataPackets = dataPackets;
    fQuadletsPerFrame = quadletsPerFrame;
    fMidiByteOffset = midiByteOffset;
    fMidiFlagOffset = midiFlagOffset;
    fTimeCodeOffset = timeCodeOffset;
    fTimeCodeBit = timeCodeBit;
    fTimeCodeBitAlternate = timeCodeBitAlternate;
    // Enough slots for the data packets at the slowest sample clock (41895 Hz, 8 frames per
    // packet at 8000 slots per second), rounded up to the bus's packet granule.
    SInt32 q = SInt32(SInt64(dataPackets) * 64000 / 41895);
    if (packetGranule <= 0)
        fPacketSlots = q + 1;
    else
        fPacketSlots = packetGranule * ((q + packetGranule) / packetGranule + 1);
    return 0;
}

UInt8* OutputBuffer::FrameAddress(unsigned frame)
{
    // Without frames per packet no packet holds the frame; a packet beyond the buffer or without
    // samples has no place for it either.
    if (fFramesPerPacket == 0)
        return nullptr;
    unsigned packet = frame / fFramesPerPacket;
    unsigned f = frame % fFramesPerPacket;
    if (packet >= unsigned(std::max(0, MaxNumberOfDataPackets())))
        return nullptr;
    UInt8* first = FirstSampleInPacket(int(packet));
    if (!first)
        return nullptr;
    return first + std::size_t(f) * unsigned(fQuadletsPerFrame) * 4;
}

bool OutputBuffer::WriteMidiByte(unsigned frame, unsigned char byte)
{
    UInt8* p = FrameAddress(frame);
    if (!p)
        return false;
    if (p[fMidiFlagOffset] & 1)
        return false;
    p[fMidiFlagOffset] |= 1;
    p[fMidiByteOffset] = byte;
    return true;
}

void OutputBuffer::WriteSmpteTransition(unsigned frame, unsigned fraction, bool alternate)
{
    UInt8* p = FrameAddress(frame);
    if (!p)
        return;
    SInt64 s = SInt64(fInterSampleTime >> 15);
    SInt64 position = std::min(SInt64((UInt64(fraction) * UInt64(s)) >> 16), s - 3);
    UInt16 value = UInt16(std::max<SInt64>(position, 0));
    value |= fTimeCodeBit;
    if (alternate)
        value |= fTimeCodeBitAlternate;
    p[fTimeCodeOffset] = UInt8(value & 0xFF);
    p[fTimeCodeOffset + 1] = UInt8(value >> 8);
}

void OutputBuffer::WriteAnalogSmpteValue(unsigned frame, short value, int channel)
{
    UInt8* p = FrameAddress(frame);
    if (!p || channel < 0 || 3 * channel + 2 >= 4 * fQuadletsPerFrame)
        return;
    p += 3 * channel;
    p[0] = UInt8(UInt16(value) >> 8);
    p[1] = UInt8(UInt16(value) & 0xFF);
    p[2] = 0;
}
