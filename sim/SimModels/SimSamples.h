#pragma once
// The simulated interfaces' sample words: 24-bit big-endian samples in a stream's frames, read and
// written as floats of full scale 1.0, and the next sample of an input's generator.
#include "SimModels/SimMixer.h"

#include <cmath>
#include <cstdint>

inline constexpr float kSimFullScale24 = 8388608.0f; // 2^23

inline float SimRead24(const uint8_t* frame, int32_t at)
{
    const int32_t v =
        int32_t(uint32_t(frame[at]) << 24 | uint32_t(frame[at + 1]) << 16 | uint32_t(frame[at + 2]) << 8) >>
        8;
    return float(v) / kSimFullScale24;
}

inline void SimWrite24(uint8_t* frame, int32_t at, float x)
{
    // Rounded to the nearest step; the converters clip at full scale.
    float s = x * kSimFullScale24;
    s = s > 8388607.0f ? 8388607.0f : s < -8388608.0f ? -8388608.0f : s;
    const int32_t v = int32_t(std::lrint(s));
    frame[at] = uint8_t(v >> 16);
    frame[at + 1] = uint8_t(v >> 8);
    frame[at + 2] = uint8_t(v);
}

// The generator's next sample at `peak` (linear), moving its tone's phase (in turns) or its noise
// state on by one sample at `rate` (48000 when 0).
inline float SimGeneratorSample(const SimMixerGenerator& generator, float peak, uint32_t rate, double& phase,
                                uint32_t& noise)
{
    switch (generator.kind)
    {
    case SimMixerGenerator::kTone:
    {
        const float v = peak * float(std::sin(2.0 * M_PI * phase));
        phase += double(generator.frequency) / double(rate ? rate : 48000);
        phase -= std::floor(phase);
        return v;
    }
    case SimMixerGenerator::kNoise:
        noise = noise * 1664525u + 1013904223u;
        return peak * (float(noise >> 8) / 8388608.0f - 1.0f);
    default:
        return 0.0f;
    }
}

// What a physical input carries this frame: in the direct loop the host's own frame as it came;
// otherwise what the cable brings to it (when one reaches it) or its generator, written into the
// host's frame where the stream carries the input (at < 0: nowhere).
inline float SimPhysicalInput(SimLoopMode mode, uint8_t* in, int32_t at, bool cabled, float cable,
                              const SimMixerGenerator& generator, float peak, uint32_t rate, double& phase,
                              uint32_t& noise)
{
    if (mode == SimLoopMode::kDirect)
        return at >= 0 ? SimRead24(in, at) : 0.0f;
    const float v = mode == SimLoopMode::kCable && cabled
                        ? cable
                        : SimGeneratorSample(generator, peak, rate, phase, noise);
    if (at >= 0)
        SimWrite24(in, at, v);
    return v;
}
