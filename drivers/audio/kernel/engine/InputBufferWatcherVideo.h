// The watcher of the video interfaces: the DSP watcher's scans, with the dedicated time-code input
// in the frame's first status word (edge bit 0x1000, the edge's position counted in half steps).
// These interfaces send neither MIDI nor DSP status in the stream, and no sample address.
#pragma once

#include "engine/InputBufferWatcherDSP.h"

class InputBufferWatcherVideo : public InputBufferWatcherDSP
{
public:
    explicit InputBufferWatcherVideo(InputBufferWatcherDSPClient* client) : InputBufferWatcherDSP(client) {}

    int Init(InputBuffer* buffer, InputBufferWatcherBox* box) override;
    long long GetAdatSampleNumber() override { return 0; }
    void UpdateDSPStatus() override {}

    static constexpr SInt32 kTimeCodeByteOffset = 0;
    static constexpr UInt16 kTimeCodeEdgeMask = 0x1000;
};
