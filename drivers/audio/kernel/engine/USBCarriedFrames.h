// The USB transmit halves do not line up with the engine's buffers: a half stops before a group of
// eight microframes that would start too early and carries the rest of its packets to the next
// half. The program keeps the frame counts carried at the last three flips; from them an engine
// buffer's frames are mapped to the transfer half and frame where they are sent.
#pragma once

#include "engine/CopyArgs.h"
#include "engine/OutputBuffer.h"

class USBCarriedFrames
{
public:
    // Where the engine frames of one buffer index go: frames below fSplit are in that index's
    // half at frame + fOffset; frames from fSplit on are in the other half at frame - fSplit.
    struct Map
    {
        SInt32 fOffset;
        SInt32 fSplit;
    };

    // At a flip: the frames the half prepared last carried to the next one.
    void Flip(SInt32 newestCarriedFrames)
    {
        fBeforeThat = fPrevious;
        fPrevious = fNewest;
        fNewest = newestCarriedFrames;
    }
    void Clear() { fNewest = fPrevious = fBeforeThat = 0; }

    Map MapFor(bool currentIndex, SInt32 framesPerBuffer) const
    {
        return currentIndex ? Map{fBeforeThat, framesPerBuffer - fPrevious}
                            : Map{fPrevious, framesPerBuffer - fNewest};
    }

    // Splits a clip request at the map's split point: clip(otherHalf, part, packetShift) for each
    // non-empty part, packetShift being whole packets (carry counts are whole packets).
    template <class Clip>
    static void SplitClip(const CopyArgs& args, Map map, SInt32 framesPerPacket, Clip&& clip)
    {
        if (framesPerPacket <= 0)
            return;
        const long long first = args.fFirstFrame;
        const long long end = first + args.fFrameCount;
        const long long split = map.fSplit;
        if (first < split)
        {
            CopyArgs part = args;
            part.fFrameCount = UInt32((end < split ? end : split) - first);
            clip(false, part, int(map.fOffset / framesPerPacket));
        }
        if (end > split)
        {
            CopyArgs part = args;
            const long long from = first > split ? first : split;
            part.fFirstFrame = UInt32(from);
            part.fFrameCount = UInt32(end - from);
            clip(true, part, int(-split / framesPerPacket));
        }
    }
    // The half (false: this index's, true: the other one) and frame of engine frame f; false
    // when the frame has no place (moved before the half's start).
    static bool MapFrame(unsigned frame, Map map, bool& otherHalf, unsigned& transferFrame)
    {
        const long long f = frame;
        otherHalf = f >= map.fSplit;
        const long long t = otherHalf ? f - map.fSplit : f + map.fOffset;
        if (t < 0 || t > 0x7FFFFFFF)
            return false;
        transferFrame = unsigned(t);
        return true;
    }

    // A clip request over the two halves: own is the buffer index's half, other the other one.
    template <class Half>
    static void ClipSplit(const CopyArgs& args, Map map, SInt32 framesPerPacket, Half* own, Half* other)
    {
        SplitClip(args, map, framesPerPacket,
                  [&](bool toOther, const CopyArgs& part, int shift)
                  { (toOther ? other : own)->ClipOutputSamplesShifted(part, shift); });
    }
    // A MIDI byte of engine frame f into the half and frame the map gives; false when it has none.
    template <class Half>
    static bool WriteMidiSplit(unsigned frame, unsigned char byte, Map map, Half* own, Half* other)
    {
        bool toOther = false;
        unsigned at = 0;
        if (!MapFrame(frame, map, toOther, at))
            return false;
        Half* half = toOther ? other : own;
        return half && half->WriteMidiByte(at, byte);
    }

    SInt32 Newest() const { return fNewest; }
    SInt32 Previous() const { return fPrevious; }
    SInt32 BeforeThat() const { return fBeforeThat; }

private:
    SInt32 fNewest = 0;
    SInt32 fPrevious = 0;
    SInt32 fBeforeThat = 0;
};

// One half seen with its packets moved by whole packets, so that the sample loops, which put mix
// buffer frame f at packet frame f, put it at f + shift x frames per packet instead.
class USBShiftedOutputBuffer final : public OutputBuffer
{
public:
    USBShiftedOutputBuffer(OutputBuffer& inner, int packetShift) : fInner(inner), fShift(packetShift) {}

    int MaxNumberOfDataPackets() const override { return fInner.MaxNumberOfDataPackets() - fShift; }
    UInt8* FirstSampleInPacket(int packet) override
    {
        const long long p = (long long)packet + fShift;
        return p >= 0 && p <= 0x7FFFFFFF ? fInner.FirstSampleInPacket(int(p)) : nullptr;
    }
    void FirstSamplesInPackets(int first, int count, UInt8** out) override
    {
        const long long p = (long long)first + fShift;
        if (p >= 0 && p + count <= 0x7FFFFFFF)
            fInner.FirstSamplesInPackets(int(p), count, out);
        else
            OutputBuffer::FirstSamplesInPackets(first, count, out);
    }

private:
    OutputBuffer& fInner;
    int fShift;
};
