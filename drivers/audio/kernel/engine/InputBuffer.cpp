/*
 * Holds the bus-independent part of a receive ring: its geometry, its heads, and the folding of a
 * phase error into one ring.
 */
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

// With 480 frames of 1/6 cycle the ring lasts 80 cycles, so an error of 170 is rounded to 2 rings
// and leaves 10.
FixedPoint64 InputBuffer::WithinOneRingAt(FixedPoint64 error, FixedPoint64 cyclesPerFrame) const
{
    const SInt64 perFrame = cyclesPerFrame.GetRaw();
    const SInt64 frames = SInt64(fFramesPerPacket) * fDataPacketSlots;
    constexpr SInt64 kSecond = SInt64(8000) << 32; // the cycle count's whole range
    // Dividing first shows that the product below cannot overflow.
    if (perFrame <= 0 || frames <= 0 || perFrame >= kSecond / frames)
        return error;
    const SInt64 ring = perFrame * frames;
    const SInt64 raw = error.GetRaw();
    SInt64 rings = ((raw < 0 ? -raw : raw) + ring / 2) / ring;
    if (raw < 0)
        rings = -rings;
    return FixedPoint64::FromRaw(raw - rings * ring);
}

// Must run before a watcher's Init, which copies this geometry.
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
    // Comes last because the hook copies the newest counted slot, which must already be 0.
    if (fWatcher)
        fWatcher->HardResyncHook();
}
