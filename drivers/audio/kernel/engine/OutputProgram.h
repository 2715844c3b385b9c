// The transmit side of a bus: owns the two output buffer halves and paces them. The current half
// alternates at every buffer boundary.
#pragma once

#include "libkern/OSTypes.h"
#include "support/CycleTime.h"

class OutputBuffer;
struct CopyArgs;

// What a bus's output program needs of the box that owns the stream.
class OutputProgramClient
{
public:
    virtual ~OutputProgramClient() = default;
    virtual int GetOutputPreQueueCycles() = 0;
    virtual void OutputProgramStarted() = 0;
    virtual void OutputProgramOverran() = 0;
    // The box's model number (it places some status bytes); 0 when unknown.
    virtual UInt32 GetBoxType() const { return 0; }
};

class OutputProgram
{
public:
    OutputProgram() = default;
    virtual ~OutputProgram() = default;
    OutputProgram(const OutputProgram&) = delete;
    OutputProgram& operator=(const OutputProgram&) = delete;

    // The index becomes 1 when it was 0, else 0; answers the new index.
    virtual int FlipBuffer();
    // Packs the request into buffer half 0 or 1 (answers 0; nothing for another index).
    virtual int ClipOutputSamples(const CopyArgs& args, int bufferIndex);
    virtual bool WriteMidiByte(unsigned frame, unsigned char byte, int bufferIndex);
    // The bus program reached a buffer boundary.
    virtual void OutputCallback() = 0;
    // Buffer half 0 or 1.
    virtual OutputBuffer* GetBuffer(int index) = 0;

    // Sets the rate limits for frames per packet F (the rate multiplier is F / 8) and starts at
    // the slowest rate. kIOReturnBadArgument for a layout without frames.
    int Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame);
    // Stores t limited to the inter-sample times of the slowest and fastest sample clocks.
    unsigned SetInterSampleTime(unsigned interSampleTime);
    unsigned GetInterSampleTime() const { return fInterSampleTime; }
    unsigned GetMaxInterSampleTime() const { return fMaxInterSampleTime; }
    unsigned GetMinInterSampleTime() const { return fMinInterSampleTime; }
    int GetCurrentBufferIndex() const { return fCurrentBufferIndex; }
    SInt32 GetFramesPerPacket() const { return fFramesPerPacket; }
    SInt32 GetPacketsPerBuffer() const { return fPacketsPerBuffer; }
    SInt32 GetFramesPerBuffer() const { return fFramesPerBuffer; }
    UInt32 GetPacketCycle() const { return fPacketCycle; }
    CycleTime GetTime() const { return fTime; }
    CycleTime GetBufferTime() const { return fBufferTime; }

protected:
    SInt32 fQuadletsPerFrame = 0;
    UInt32 fPacketCycle = 0;     // cycle field form
    CycleTime fTime;             // running bus time
    CycleTime fBufferTime;       // bus time of the buffer just refreshed
    UInt32 fInterSampleTime = 0; // 1/65536 of a 24.576 MHz tick per sample frame
    SInt32 fFramesPerPacket = 0;
    SInt32 fPacketsPerBuffer = 0;
    SInt32 fFramesPerBuffer = 0;
    int fCurrentBufferIndex = 0;
    UInt32 fMaxInterSampleTime = 0;
    UInt32 fMinInterSampleTime = 0;
};
