// Small packet buffers for the sample path: an output buffer and a receive ring whose packets are
// plain byte vectors, with a guard byte pattern around everything a test does not expect to change.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputBuffer.h"
#include "engine/SampleConversion.h"

namespace hotpathtest
{
constexpr UInt8 kGuard = 0xEE;
// Full scale of a 32-bit sample, 2^31: the gain of volume index 96 and above.
constexpr float kFull = 2147483648.0f;
using Bytes3 = std::array<UInt8, 3>;

class TestOutputBuffer : public OutputBuffer
{
public:
    TestOutputBuffer(UInt32 framesPerPacket, UInt32 packets, UInt32 bytesPerFrame)
        : fFrames(framesPerPacket), fBytesPerFrame(bytesPerFrame),
          fPackets(packets, std::vector<UInt8>(size_t(framesPerPacket) * bytesPerFrame, kGuard)),
          fHasSamples(packets, true)
    {
    }
    int MaxNumberOfDataPackets() const override { return int(fPackets.size()); }
    UInt8* FirstSampleInPacket(int p) override
    {
        return fHasSamples[size_t(p)] ? fPackets[size_t(p)].data() : nullptr;
    }

    UInt8* Frame(UInt32 frame)
    {
        return fPackets[frame / fFrames].data() + size_t(frame % fFrames) * fBytesPerFrame;
    }
    Bytes3 Channel(UInt32 frame, UInt32 channel)
    {
        const UInt8* p = Frame(frame) + 3 * channel;
        return {p[0], p[1], p[2]};
    }
    int Clip(const CopyArgs& a, SInt32 keepOffset = -1)
    {
        return ::ClipOutputSamples(*this, fFrames, fBytesPerFrame, keepOffset, a);
    }

    UInt32 fFrames;
    UInt32 fBytesPerFrame;
    std::vector<std::vector<UInt8>> fPackets;
    std::vector<bool> fHasSamples;
};

class TestInputBuffer : public InputBuffer
{
public:
    TestInputBuffer(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 slots, SInt32 headerQuadlets)
    {
        // Frame 0 starts two quadlets after the counted header, as on the bus; each packet holds
        // exactly its frames so that a read past them is caught.
        InitInputBuffer(framesPerPacket, quadletsPerFrame, slots, headerQuadlets + 2, headerQuadlets);
        fPackets.assign(
            size_t(slots),
            std::vector<UInt8>(size_t(headerQuadlets + 2 + framesPerPacket * quadletsPerFrame) * 4, 0));
        fPresent.assign(size_t(slots), true);
    }
    void ChaseInputPackets() override {}
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return true; }
    void* GetPacket(unsigned slot) override
    {
        return slot < fPackets.size() && fPresent[slot] ? fPackets[slot].data() : nullptr;
    }
    CycleTime GetSampleTimeStamp(unsigned, int, int) override { return CycleTime{}; }

    // Channel c of frame f of the ring.
    void Set(UInt32 frame, UInt32 channel, Bytes3 b)
    {
        UInt8* p = fPackets[frame / UInt32(fFramesPerPacket)].data() + 4 * fFirstFrameQuadlet +
                   size_t(frame % UInt32(fFramesPerPacket)) * UInt32(fBytesPerFrame) + 3 * channel;
        std::memcpy(p, b.data(), 3);
    }
    // A distinct sample for every frame and channel.
    static Bytes3 Pattern(UInt32 frame, UInt32 channel)
    {
        return {UInt8(frame >> 4), UInt8((frame << 4) | channel), UInt8(0x40 + channel)};
    }
    static float PatternValue(UInt32 frame, UInt32 channel)
    {
        const Bytes3 b = Pattern(frame, channel);
        return UnpackSample(b.data());
    }

    std::vector<std::vector<UInt8>> fPackets;
    std::vector<bool> fPresent;
};

inline CopyArgs Args(float* buffer, UInt32 first, UInt32 count, UInt32 channel, UInt32 channels)
{
    CopyArgs a;
    std::memset(&a, 0, sizeof a);
    a.fBuffer = buffer;
    a.fFirstFrame = first;
    a.fFrameCount = count;
    a.fFirstChannel = channel;
    a.fChannelCount = channels;
    for (UInt32 k = 0; k < 8; ++k)
    {
        a.fMainLevels[k] = kUnityLevel;
        a.fScaleFactors[k] = 2147483648.0f;
    }
    return a;
}

inline Bytes3 Packed(float scaled)
{
    Bytes3 b{};
    PackSample(scaled, b.data());
    return b;
}

// Counts allocations made on the current thread while armed.
struct AllocationCounter
{
    static void Arm();
    static long Disarm(); // answers the count since Arm
};
} // namespace hotpathtest
