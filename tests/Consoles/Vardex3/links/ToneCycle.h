// One I/O cycle of the host tests' tone: a sine on chosen output channels, the mean square of chosen
// input channels gathered (channels counted over all the device's buffers, from 0).
#pragma once

#include "CoreAudio/AudioHardware.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Plays amplitude * sin(phase + step * frame) on the channels in playOn and silence on the others,
// moving phase on; adds each listened channel's squares to squares (one per entry of listen) and the
// frames heard to frames. The caller holds whatever lock guards these.
inline void ToneCycle(const AudioBufferList* in, AudioBufferList* out, double step, float amplitude,
                      double& phase, const std::vector<UInt32>& playOn, const std::vector<UInt32>& listen,
                      std::vector<double>& squares, uint64_t& frames)
{
    UInt32 played = 0;
    for (UInt32 b = 0, first = 0; out && b < out->mNumberBuffers;
         first += out->mBuffers[b].mNumberChannels, ++b)
    {
        const AudioBuffer& buffer = out->mBuffers[b];
        auto* samples = static_cast<float*>(buffer.mData);
        const UInt32 n = buffer.mNumberChannels;
        if (!samples || n == 0)
            continue;
        played = buffer.mDataByteSize / sizeof(float) / n;
        for (UInt32 f = 0; f < played; ++f)
        {
            const float v = float(amplitude * std::sin(phase + step * f));
            for (UInt32 c = 0; c < n; ++c)
                samples[f * n + c] =
                    std::find(playOn.begin(), playOn.end(), first + c) != playOn.end() ? v : 0.0f;
        }
    }
    phase = std::fmod(phase + step * played, 2.0 * M_PI);
    UInt32 heard = 0;
    for (UInt32 b = 0, first = 0; in && b < in->mNumberBuffers; first += in->mBuffers[b].mNumberChannels, ++b)
    {
        const AudioBuffer& buffer = in->mBuffers[b];
        auto const* samples = static_cast<float const*>(buffer.mData);
        const UInt32 n = buffer.mNumberChannels;
        if (!samples || n == 0)
            continue;
        const UInt32 count = buffer.mDataByteSize / sizeof(float) / n;
        for (size_t k = 0; k < listen.size() && k < squares.size(); ++k)
        {
            if (listen[k] < first || listen[k] >= first + n)
                continue;
            heard = count;
            const UInt32 c = listen[k] - first;
            for (UInt32 f = 0; f < count; ++f)
                squares[k] += double(samples[f * n + c]) * samples[f * n + c];
        }
    }
    frames += heard;
}
