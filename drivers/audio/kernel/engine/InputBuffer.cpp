#include "engine/InputBuffer.h"

#include "engine/InputBufferWatcher.h"
#include "engine/SampleConversion.h"

void InputBuffer::ConvertInputSamples(CopyArgs& args)
{
    ::ConvertInputSamples(*this, args);
}

void InputBuffer::GetPackets(unsigned first, unsigned count, void** out)
{
    for (unsigned i = 0; i < count; ++i)
        out[i] = GetPacket(first + i);
}

int InputBuffer::InitInputBuffer(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 slots,
                                 SInt32 firstFrameQuadlet, SInt32 headerQuadlets)
{
    fFramesPerPacket = framesPerPacket;
    fQuadletsPerFrame = quadletsPerFrame;
    fBytesPerFrame = 4 * quadletsPerFrame;
    fQuadletsPerPacket = headerQuadlets + framesPerPacket * quadletsPerFrame;
    fDataPacketSlots = slots;
    fFirstFrameQuadlet = firstFrameQuadlet;
    fNewestCountedSlot = 0;
    fWriteHead = 0;
    return 0;
}

void InputBuffer::HardResync()
{
    fNewestCountedSlot = 0;
    fWriteHead = 0;
    if (fWatcher)
        fWatcher->HardResyncHook();
}
