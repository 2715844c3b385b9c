// Pieces of the tests that play a sine through an engine's client side and read it back: the test
// signal, the play position followed across buffer wraps, and the copy arguments of two channels.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/CopyArgs.h"
#include "libkern/OSTypes.h"

class FWAEngineDeviceServices;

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

// Writes the sine (frames from written on, two channels) through dev's output clip until written
// reaches target; a first call starts at target. mix is the client's buffer of framesPerBuffer
// two-channel frames.
void WriteSine(FWAEngineDeviceServices* dev, std::vector<float>& mix, UInt32 framesPerBuffer,
               uint64_t& written, uint64_t target, UInt32 firstChannel, float scale);
// Takes in what arrived and reads two channels back through dev until readPos reaches target (a
// first call starts at target), appending them as 24-bit values to channel0 and channel1.
void ReadBack(FWAEngineDeviceServices* dev, std::vector<float>& read, UInt32 framesPerBuffer,
              uint64_t& readPos, uint64_t target, UInt32 firstChannel, float scale,
              std::vector<int32_t>& channel0, std::vector<int32_t>& channel1);
} // namespace sineclient
