// Pieces of the tests that play a sine through an engine's client side and read it back: the test
// signal, the play position followed across buffer wraps, and the copy arguments of two channels.
#pragma once

#include <cstdint>

#include "engine/CopyArgs.h"
#include "libkern/OSTypes.h"

namespace sineclient
{
// The test signal: even 24-bit values, never 0, so that the packed half is exact and gaps show.
int32_t Sine(uint64_t frame, UInt32 channel);

// The absolute play position (engine frames since the first look), followed across buffer wraps.
class PlayPosition
{
public:
    // engineFrame: where the engine is now within its buffer of framesPerBuffer frames.
    uint64_t Update(UInt32 engineFrame, UInt32 framesPerBuffer);
    // Forgets the position: the next Update starts again.
    void Reset() { fKnown = false; }

private:
    uint64_t fPlay = 0;
    UInt32 fLastFrame = 0;
    bool fKnown = false;
};

// Arguments of a copy of count frames from frame first of a two-channel client buffer, to or from
// the engine's channels from firstChannel, at unity level with the given scale.
CopyArgs StereoArgs(float* buffer, UInt32 first, UInt32 count, UInt32 firstChannel, float scale);
} // namespace sineclient
