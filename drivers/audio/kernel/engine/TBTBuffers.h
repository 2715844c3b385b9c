// The Thunderbolt stream buffers: the interface moves audio by DMA straight to and from them.
//
// Input: one ring of packets x frames-per-packet frames of 32 quadlets: quadlet 0 the interface's
// counter stamped on the frame (host order), quadlet 1 a status word (the driver writes 2, empty,
// into every frame before streaming and 1 into a packet it has taken; the interface writes any
// other value into a frame it filled, and 0 into the first frame of the packet it is filling next),
// quadlets 2-31 the frame's data.
//
// Output: one page-aligned buffer of two halves of frames-per-buffer frames of 32 quadlets, each
// frame's data from byte 32; the interface plays the whole of it, half A (buffer index 0) first.
#pragma once

#include "support/CycleTime.h"
#include "engine/InputBuffer.h"
#include "engine/OutputBuffer.h"
#include "engine/OutputProgram.h"

class IOBufferMemoryDescriptor;
class ThunderboltTimeConverter;

class ThunderboltInputBuffer : public InputBuffer
{
public:
    static constexpr UInt32 kStatusEmpty = 2;
    static constexpr UInt32 kStatusTaken = 1;
    static constexpr UInt32 kStallTicks = 125001;

    ThunderboltInputBuffer() = default;
    ~ThunderboltInputBuffer() override;

    // kIOReturnBadArgument for an empty layout or frames without room for the two header
    // quadlets, kIOReturnNoMemory when the ring cannot be made.
    int Init(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 packets,
             ThunderboltTimeConverter* converter);
    IOBufferMemoryDescriptor* GetBufferDescriptor() const { return fBuffer; }
    UInt32 GetBufferSizeInBytes() const;
    // The bus time of the first ring boundary from the frames written since the start; false while
    // fewer than two frames are written.
    bool GetTimeOfFirstBufferBoundary(CycleTime& time);
    CycleTime GetNextWakeupCycleTime() const { return fNextWakeup; }
    UInt32 GetBoundaryStamp() const { return fBoundaryStamp; }

    void ChaseInputPackets() override;
    bool CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame, bool wantSampleNumber,
                         long long& sampleNumber, int inputPreQueueCycles) override;
    void* GetPacket(unsigned slot) override;
    void GetPackets(unsigned first, unsigned count, void** out) override;
    CycleTime GetSampleTimeStamp(unsigned slot, int frame, int cycles) override;

    // Quadlet q of frame f of the ring (f below the frame count).
    UInt32& FrameQuadlet(UInt32 frame, UInt32 quadlet) const;
    UInt32 GetFrameCount() const { return fFrames; }

private:
    ThunderboltTimeConverter* fConverter = nullptr;
    IOBufferMemoryDescriptor* fBuffer = nullptr;
    UInt32* fQuadlets = nullptr;
    UInt32 fFrames = 0;
    UInt32 fBoundaryStamp = 0;
    CycleTime fNextWakeup;
};

class ThunderboltOutputBuffer : public OutputBuffer
{
public:
    int Init(UInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame, UInt8* data);
    int MaxNumberOfDataPackets() const override { return fDataPackets; }
    UInt8* FirstSampleInPacket(int packet) override;
    void FirstSamplesInPackets(int first, int count, UInt8** out) override;
    UInt8* GetData() const { return fData; }

private:
    UInt8* fData = nullptr;
    UInt32 fQuadletsPerPacket = 0;
};

class ThunderboltOutputProgram : public OutputProgram
{
public:
    static constexpr UInt32 kDataOffset = 32;

    ThunderboltOutputProgram() = default;
    ~ThunderboltOutputProgram() override;

    int Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame);
    IOBufferMemoryDescriptor* GetBufferDescriptor() const { return fBuffer; }
    UInt32 GetBufferSizeInBytes() const;
    // The boundary time the device wakes from.
    void SetNextWakeupCycleTime(CycleTime time);
    void OutputCallback() override {}
    OutputBuffer* GetBuffer(int index) override;

private:
    IOBufferMemoryDescriptor* fBuffer = nullptr;
    ThunderboltOutputBuffer* fA = nullptr;
    ThunderboltOutputBuffer* fB = nullptr;
};
