/*
 * Keeps the layout, rate limits and current half of a double-buffered transmit stream. Init
 * derives the limits and starts at the slowest rate, and SetInterSampleTime holds later values
 * within them. Sample and MIDI writes go to the half the caller names, whichever is current.
 */
#include "engine/OutputProgram.h"

#include "support/FixedPoint64.h"
#include "engine/OutputBuffer.h"
#include "libkern/IOReturn.h"

int OutputProgram::FlipBuffer()
{
    fCurrentBufferIndex = fCurrentBufferIndex == 0 ? 1 : 0;
    return fCurrentBufferIndex;
}

int OutputProgram::ClipOutputSamples(const CopyArgs& args, int bufferIndex)
{
    if (bufferIndex != 0 && bufferIndex != 1)
        return 0;
    OutputBuffer* buffer = GetBuffer(bufferIndex);
    return buffer ? buffer->ClipOutputSamples(args) : 0;
}

bool OutputProgram::WriteMidiByte(unsigned frame, unsigned char byte, int bufferIndex)
{
    if (bufferIndex != 0 && bufferIndex != 1)
        return false;
    OutputBuffer* buffer = GetBuffer(bufferIndex);
    return buffer && buffer->WriteMidiByte(frame, byte);
}

int OutputProgram::Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame)
{
    // The limit of 4096 keeps framesPerPacket * 41895 within 32 bits.
    if (framesPerPacket <= 0 || framesPerPacket > 4096 || packetsPerBuffer <= 0 || quadletsPerFrame <= 0)
        return kIOReturnBadArgument;
    fQuadletsPerFrame = quadletsPerFrame;
    fFramesPerPacket = framesPerPacket;
    fPacketsPerBuffer = packetsPerBuffer;
    fFramesPerBuffer = framesPerPacket * packetsPerBuffer;
    // F / 8 is the rate multiplier M: the slowest clock is 41895 x M Hz, the fastest 50160 x M Hz.
    SInt32 slowestRate = framesPerPacket * 41895 / 8;
    SInt32 fastestRate = framesPerPacket * 6270;
    const FixedPoint64 cycles(8000, 0);
    const FixedPoint64 ticksPerCycle(0x0C000000, 0); // 3072 x 65536
    // The slowest rate gives the longest time: for 8 frames, 41895 Hz is about 586.6 ticks per
    // frame and 50160 Hz about 490, each stored times 65536.
    fMaxInterSampleTime = UInt32((cycles / FixedPoint64(slowestRate, 0) * ticksPerCycle).GetIntegerPart());
    fMinInterSampleTime = UInt32((cycles / FixedPoint64(fastestRate, 0) * ticksPerCycle).GetIntegerPart());
    SetInterSampleTime(fMaxInterSampleTime);
    return 0;
}

unsigned OutputProgram::SetInterSampleTime(unsigned interSampleTime)
{
    // Until Init has run both limits are 0, so any value is stored as 0.
    if (interSampleTime < fMinInterSampleTime)
        interSampleTime = fMinInterSampleTime;
    else if (interSampleTime > fMaxInterSampleTime)
        interSampleTime = fMaxInterSampleTime;
    fInterSampleTime = interSampleTime;
    return interSampleTime;
}
