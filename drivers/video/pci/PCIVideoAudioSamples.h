// The card's audio samples and clock arithmetic: the DMA buffers hold 4096 frames of 24-bit
// big-endian two's complement samples (output frames of 48 bytes, input frames of 56 bytes whose
// first 8 bytes are a header), the sound system's side is 32-bit float. Also the buffer period and
// the sample position derived from the last buffer boundary, and the names published for streams.
#pragma once

#include <cstddef>

#include "libkern/OSTypes.h"

namespace PCIVideoAudio
{
constexpr UInt32 kFramesPerBuffer = 4096;
constexpr UInt32 kOutputFrameBytes = 48;
constexpr UInt32 kInputFrameBytes = 56;
constexpr UInt32 kInputHeaderBytes = 8;
constexpr UInt32 kChannels = 16;
constexpr UInt32 kRates[4] = {44100, 48000, 88200, 96000};

// 0-3 for the card's rates (the index the card receives), -1 for anything else.
int SampleRateToIndex(UInt32 rate);

// One buffer of 4096 frames in ns at the rate (85333333 at 48000); 0 for a rate of 0.
UInt32 NominalPeriodNs(UInt32 rate);
// The period to use after a boundary measured `measured` ns after the last: the measurement,
// unless it differs from the nominal period by 1/128 of it or more.
UInt32 ChoosePeriod(UInt64 measured, UInt32 nominal);
// The sample position now: frame within the buffer, and the answer is the number of whole buffers
// since (and including) the last boundary. A period of 0 (no boundary yet) gives frame 0, 0.
UInt32 PositionAt(UInt64 now, UInt64 lastBoundary, UInt32 period, UInt32& frame);

// One 24-bit big-endian sample to float: (b0 << 24 | b1 << 16 | b2 << 8) x 2^-31.
inline float SampleToFloat(const UInt8* s)
{
    const SInt32 v = SInt32(UInt32(s[0]) << 24 | UInt32(s[1]) << 16 | UInt32(s[2]) << 8);
    return float(v) * (1.0f / 2147483648.0f);
}
// One float to a 24-bit big-endian sample, clamped to full scale on both sides; NaN is silence.
void FloatToSample(float s, UInt8* out);

// Converts count frames of one stereo pair from a DMA buffer (frames of frameBytes, the pair at
// byte pairOffset of each) starting at frame first, wrapping at the buffer's end, into interleaved
// floats. swap exchanges left and right.
void ConvertInputPair(const UInt8* buffer, UInt32 frameBytes, UInt32 pairOffset, UInt32 first, UInt32 count,
                      bool swap, float* out);
// Writes count frames of interleaved stereo floats into an output buffer's pair at frames first.. (the
// caller keeps the range within the buffer).
void ClipOutputPair(const float* mix, UInt8* buffer, UInt32 frameBytes, UInt32 pairOffset, UInt32 first,
                    UInt32 count);
// Zeroes one stereo pair (6 bytes) in count frames of an output buffer from frame first (the caller
// keeps the range within the buffer).
void EraseOutputPair(UInt8* buffer, UInt32 frameBytes, UInt32 pairOffset, UInt32 first, UInt32 count);
// Every channel of count frames (channels per frame, tightly packed at 3 bytes) to and from floats.
void ConvertFramesToFloat(const UInt8* in, UInt32 channels, UInt32 count, float* out);
void ConvertFramesFromFloat(const float* in, UInt32 channels, UInt32 count, UInt8* out);

// Registry texts: the stream's description "%s %d-%d", a channel key "InputChannel%u" or
// "OutputChannel%u", a channel name "%s %d" and a channel number "%d".
void StreamDescriptionText(char* out, size_t size, const char* category, int first);
void ChannelKey(char* out, size_t size, bool input, UInt32 id);
void ChannelNameText(char* out, size_t size, const char* category, int number);
void ChannelNumberText(char* out, size_t size, int number);
// The card's unique id as the engine's local id: eight upper-case hex digits.
void UniqueIDText(char* out, size_t size, UInt32 uniqueID);
} // namespace PCIVideoAudio
