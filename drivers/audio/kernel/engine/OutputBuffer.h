// One half of the transmit double buffer, whatever the bus: data packets whose frames carry the
// samples and the status bytes (MIDI, time code) that the interface reads.
#pragma once

#include "libkern/OSTypes.h"

struct CopyArgs;

class OutputBuffer
{
public:
    OutputBuffer() = default;
    virtual ~OutputBuffer() = default;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    virtual int MaxNumberOfDataPackets() const = 0;
    // Address of the first sample byte of frame 0 of a data packet, or null when the packet
    // carries no samples.
    virtual UInt8* FirstSampleInPacket(int packet) = 0;
    // The same for count packets from first: out[i] is what FirstSampleInPacket(first + i) answers.
    // One call for a whole batch keeps the per-packet call off the sample loops; buses override it
    // with a plain loop.
    virtual void FirstSamplesInPackets(int first, int count, UInt8** out);

    int Init(UInt32 framesPerPacket, SInt32 dataPackets, SInt32 quadletsPerFrame, SInt32 packetGranule,
             SInt32 midiByteOffset, SInt32 midiFlagOffset, SInt32 timeCodeOffset, UInt16 timeCodeBit,
             UInt16 timeCodeBitAlternate);

    // Packs the mix buffer's frames of the request into this buffer's packets (answers 0).
    int ClipOutputSamples(const CopyArgs& args);

    // One MIDI byte per frame: false when the frame already carries one (or has no packet).
    bool WriteMidiByte(unsigned frame, unsigned char byte);
    // A time-code level change within a frame; fraction is its position in the frame (16 bits).
    void WriteSmpteTransition(unsigned frame, unsigned fraction, bool alternate);
    // An analog time-code sample as the top 16 bits of a 24-bit sample of the given channel.
    void WriteAnalogSmpteValue(unsigned frame, short value, int channel);

    SInt32 GetPacketSlots() const { return fPacketSlots; }
    void SetInterSampleTime(UInt32 interSampleTime) { fInterSampleTime = interSampleTime; }
    UInt32 GetInterSampleTime() const { return fInterSampleTime; }
    // Set by the time-code generator when it writes analog time code into this buffer.
    void SetKeepTimeCode(bool keep, SInt32 byteOffset)
    {
        fKeepTimeCode = keep;
        fKeepTimeCodeOffset = byteOffset;
    }

protected:
    // Start of frame f of the packets: null when no packet with samples holds it.
    UInt8* FrameAddress(unsigned frame);

    SInt32 fQuadletsPerFrame = 0;
    UInt32 fFramesPerPacket = 0;
    SInt32 fDataPackets = 0;
    SInt32 fPacketSlots = 0;
    UInt32 fInterSampleTime = 0;
    bool fKeepTimeCode = false;
    SInt32 fKeepTimeCodeOffset = 0;
    SInt32 fInitDataPackets = 0;
    // Byte offsets from a frame's first sample byte.
    SInt32 fMidiByteOffset = 0;
    SInt32 fMidiFlagOffset = 0;
    SInt32 fTimeCodeOffset = 0;
    UInt16 fTimeCodeBit = 0;
    UInt16 fTimeCodeBitAlternate = 0;
};
