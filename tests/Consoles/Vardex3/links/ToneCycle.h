// One I/O cycle of the host tests' tone: a sine on chosen output channels, the mean square of chosen
// input channels gathered (channels counted over all the device's buffers, from 0).
#pragma once

#include "CoreAudio/AudioHardware.h"
#include "support/BoundedWait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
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

// Plays a 1 kHz sine on chosen output channels and measures the mean square of chosen input
// channels, in the sound system's IO thread (channels counted over all the device's buffers, from 0).
struct ToneProbe
{
    explicit ToneProbe(double rate = 48000.0)
        : step(2.0 * M_PI * 1000.0 / rate), measureFrames(static_cast<uint64_t>(rate / 10.0))
    {
    }

    std::mutex lock;
    double step, phase = 0;
    uint64_t measureFrames; // a tenth of a second
    float amplitude = 0.25f;
    std::vector<UInt32> playOn, listen;
    std::vector<double> squares;
    uint64_t frames = 0;

    void Set(std::vector<UInt32> play, std::vector<UInt32> heard)
    {
        std::lock_guard<std::mutex> lk(lock);
        playOn = std::move(play);
        listen = std::move(heard);
        squares.assign(listen.size(), 0.0);
        frames = 0;
    }
    // Starts measuring anew; the levels of the listened channels (dBFS, RMS) once `count` frames
    // (by default a tenth of a second) have come, or an empty list at the deadline.
    std::vector<double> Measure(uint64_t count = 0)
    {
        if (count == 0)
            count = measureFrames;
        {
            std::lock_guard<std::mutex> lk(lock);
            squares.assign(listen.size(), 0.0);
            frames = 0;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lk(lock);
            if (frames < count)
                continue;
            std::vector<double> db;
            for (double s : squares)
                db.push_back(s > 0 ? 10.0 * std::log10(s / double(frames)) : -1000.0);
            return db;
        }
        return {};
    }

    static OSStatus Cycle(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* in,
                          const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*, void* client)
    {
        ToneProbe& t = *static_cast<ToneProbe*>(client);
        std::lock_guard<std::mutex> lk(t.lock);
        ToneCycle(in, out, t.step, t.amplitude, t.phase, t.playOn, t.listen, t.squares, t.frames);
        return 0;
    }
};
