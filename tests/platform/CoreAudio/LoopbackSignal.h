// The sine the loopback client plays, shared by the client and the test that checks it.
//
// The two channels have different frequencies, so that a pair of values pins a frame down. The
// interface carries 24-bit samples: the driver scales a channel by its scale factor (2147450880,
// just under 2^31, for a channel without a volume control; 2^31 at a volume control's top) and
// keeps the top 24 bits of the truncated product, and the recording comes back as that 24-bit
// value over 2^23.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace loopbacksignal
{
// The 24-bit value of the sine at a frame (sample time) and channel.
inline int32_t Sine(int64_t frame, unsigned channel)
{
    const double hz = channel == 0 ? 997.0 : 1409.0; // per 48000 frames
    const double phase = 2.0 * M_PI * hz * double(frame) / 48000.0;
    return int32_t(std::lround(std::sin(phase) * 0.5 * 8388607.0));
}

inline float Played(int64_t frame, unsigned channel)
{
    return float(Sine(frame, channel)) / 8388608.0f;
}

constexpr float kUnityScale = 2147450880.0f;
constexpr float kFullScale = 2147483648.0f;

// The 24-bit value the interface receives for a played frame at a channel scale, and records in
// loopback.
inline int32_t Recorded(int64_t frame, unsigned channel, float scale)
{
    const double scaled = double(Played(frame, channel) * scale);
    return int32_t(std::min(scaled, 2147483647.0)) >> 8;
}
} // namespace loopbacksignal
