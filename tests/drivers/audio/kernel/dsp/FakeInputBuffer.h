// A ring of hand-made FireWire input packets for the watcher tests.
#pragma once

#include <vector>

#include "engine/InputBuffer.h"

inline constexpr SInt32 kFrames = 8, kQuadlets = 3, kSlots = 16;

// A ring of stored packets laid out as on FireWire: the isochronous header, two header quadlets,
// then frames of a time-stamp quadlet and data.
class FakeInputBuffer : public InputBuffer
{
public:
    FakeInputBuffer()
    {
        InitInputBuffer(kFrames, kQuadlets, kSlots, 4, 2);
        fPackets.assign(kSlots, std::vector<UInt8>(4 * GetQuadletsPerPacket() + 4, 0));
    }
    void ChaseInputPackets() override {}
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return false; }
    void* GetPacket(unsigned slot) override
    {
        return slot < fPackets.size() ? fPackets[slot].data() : nullptr;
    }
    // Cycle = slot, offset = frame x 100 ticks.
    CycleTime GetSampleTimeStamp(unsigned slot, int frame, int) override
    {
        return {slot * 4096, UInt32(frame) * 100 * 65536};
    }
    UInt8* Frame(SInt32 slot, SInt32 frame)
    {
        return fPackets[slot].data() + 16 + frame * GetBytesPerFrame();
    }
    void SetNewest(SInt32 slot) { fNewestCountedSlot = slot; }

    std::vector<std::vector<UInt8>> fPackets;
};
