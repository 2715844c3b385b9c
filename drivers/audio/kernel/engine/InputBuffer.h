// The receive ring of one engine buffer of data packets, whatever the bus. Bus classes derive
// from it and maintain the two ring heads.
#pragma once

#include "libkern/OSTypes.h"
#include "support/CycleTime.h"
#include "support/FixedPoint64.h"

class InputBufferWatcher;
struct CopyArgs;

class InputBuffer
{
public:
    InputBuffer() = default;
    virtual ~InputBuffer() = default;
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    // Takes in newly arrived packets.
    virtual void ChaseInputPackets() = 0;
    virtual bool CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame,
                                 bool wantSampleNumber, long long& sampleNumber, int inputPreQueueCycles) = 0;
    // The packet in a slot, or null when the slot holds none.
    virtual void* GetPacket(unsigned slot) = 0;
    // The same for count slots from first: out[i] is what GetPacket(first + i) answers. One call for
    // a whole batch keeps the per-packet call off the sample loops; buses override it with a plain
    // loop.
    virtual void GetPackets(unsigned first, unsigned count, void** out);
    // The bus time stamp of a frame of the packet in a slot.
    virtual CycleTime GetSampleTimeStamp(unsigned slot, int frame, int cycles) = 0;
    // Both heads back to 0; then the watcher's hook.
    virtual void HardResync();

    int InitInputBuffer(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 slots,
                        SInt32 firstFrameQuadlet, SInt32 headerQuadlets);
    // Unpacks the request's frames of the ring into the client's buffer.
    void ConvertInputSamples(CopyArgs& args);
    void SetWatcher(InputBufferWatcher* watcher) { fWatcher = watcher; }
    InputBufferWatcher* GetWatcher() const { return fWatcher; }

    SInt32 GetFramesPerPacket() const { return fFramesPerPacket; }
    SInt32 GetQuadletsPerFrame() const { return fQuadletsPerFrame; }
    SInt32 GetBytesPerFrame() const { return fBytesPerFrame; }
    SInt32 GetQuadletsPerPacket() const { return fQuadletsPerPacket; }
    SInt32 GetDataPacketSlots() const { return fDataPacketSlots; }
    SInt32 GetFirstFrameQuadlet() const { return fFirstFrameQuadlet; }
    SInt32 GetNewestCountedSlot() const { return fNewestCountedSlot; }
    SInt32 GetWriteHead() const { return fWriteHead; }

protected:
    // A phase error less the nearest whole number of rings (the slots' frames at cyclesPerFrame).
    // For a bus whose ring's first frame is known only within a ring: a rate check made a ring or
    // more after the output's boundary (a boundary handled late) finds a later ring's first frame,
    // in phase all the same. Unchanged without a rate, or for a ring that lasts a second or more.
    FixedPoint64 WithinOneRingAt(FixedPoint64 error, FixedPoint64 cyclesPerFrame) const;

    InputBufferWatcher* fWatcher = nullptr; // not owned
    SInt32 fFramesPerPacket = 0;
    SInt32 fQuadletsPerFrame = 0; // includes any per-frame time-stamp quadlet
    SInt32 fBytesPerFrame = 0;
    SInt32 fQuadletsPerPacket = 0;
    SInt32 fDataPacketSlots = 0;
    SInt32 fFirstFrameQuadlet = 0;
    SInt32 fNewestCountedSlot = 0;
    SInt32 fWriteHead = 0;
};
