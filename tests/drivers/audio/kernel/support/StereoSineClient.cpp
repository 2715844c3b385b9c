/*
 * Plays a known sine through an engine's output and turns what comes back into integers.
 * PlayPosition makes an absolute count out of the engine's wrapping frame index. WriteSine and
 * ReadBack each move a position held by the caller up to a target, in pieces that end at the
 * buffer's wrap, and describe each piece with StereoArgs. Positions are reduced modulo the buffer
 * length, so framesPerBuffer must stay the same between calls.
 */
#include "StereoSineClient.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/EngineServices.h"
#include "engine/SampleConversion.h"

int32_t sineclient::Sine(uint64_t frame, UInt32 channel)
{
    // A 997 Hz tone at 48 kHz; the channel number is added in radians, so the two channels differ
    // at the same frame.
    const double phase = 2.0 * M_PI * double(frame) * 997.0 / 48000.0 + channel;
    // Doubling makes the value even, and the offset keeps it between 2,000,000 and 6,000,000,
    // inside the positive 24-bit range.
    return 2 * int32_t(std::lround(std::sin(phase) * 1'000'000.0)) + 4'000'000;
}

uint64_t sineclient::PlayPosition::Update(UInt32 engineFrame, UInt32 framesPerBuffer)
{
    const UInt32 frames = framesPerBuffer;
    const UInt32 f = engineFrame;
    if (!fKnown)
    {
        fPlay = frames + f; // one buffer in, so that looking back never goes below 0
        fKnown = true;
    }
    else
    {
        // With 512 frames, going from 500 to 10 gives 22, a step forward over the wrap. Going from
        // 10 to 6 gives 508, more than half, and is taken as 4 back. Updates must therefore come
        // less than half a buffer apart.
        const UInt32 delta = (f + frames - fLastFrame) % frames;
        // A new interpolation base may move the position back by a few frames.
        if (delta > frames / 2)
            fPlay -= frames - delta;
        else
            fPlay += delta;
    }
    fLastFrame = f;
    return fPlay;
}

CopyArgs sineclient::StereoArgs(float* buffer, UInt32 first, UInt32 count, UInt32 firstChannel, float scale)
{
    CopyArgs args;
    std::memset(&args, 0, sizeof args);
    args.fBuffer = buffer;
    args.fFirstFrame = first;
    args.fFrameCount = count;
    args.fFirstChannel = firstChannel;
    args.fChannelCount = 2;
    for (UInt32 k = 0; k < 8; ++k)
    {
        args.fMainLevels[k] = kUnityLevel;
        args.fScaleFactors[k] = scale;
    }
    return args;
}

void sineclient::WriteSine(FWAEngineDeviceServices* dev, std::vector<float>& mix, UInt32 framesPerBuffer,
                           uint64_t& written, uint64_t target, UInt32 firstChannel, float scale)
{
    const UInt32 frames = framesPerBuffer;
    // 0 means not started, so the first call only sets the position and copies nothing.
    if (written == 0)
        written = target;
    while (written < target)
    {
        const UInt32 first = UInt32(written % frames);
        // With 512 frames, written at 500 and target 530, the pieces are 12 frames from 500 and
        // then 18 from 0.
        const UInt32 count = UInt32(std::min<uint64_t>(target - written, frames - first));
        for (UInt32 i = 0; i < count; ++i)
            for (UInt32 c = 0; c < 2; ++c)
                mix[size_t(first + i) * 2 + c] = float(Sine(written + i, c)) / 8388608.0f;
        const CopyArgs args = StereoArgs(mix.data(), first, count, firstChannel, scale);
        // The same piece is offered again for as long as the call returns 1; written moves on only
        // afterwards.
        while (dev->ClipOutputSamples(args) == 1)
        {
        }
        written += count;
    }
}

void sineclient::ReadBack(FWAEngineDeviceServices* dev, std::vector<float>& read, UInt32 framesPerBuffer,
                          uint64_t& readPos, uint64_t target, UInt32 firstChannel, float scale,
                          std::vector<int32_t>& channel0, std::vector<int32_t>& channel1)
{
    const UInt32 frames = framesPerBuffer;
    if (readPos == 0)
        readPos = target;
    // As the engine's user client does before the family copies input: take in what arrived.
    dev->ChaseInputPackets();
    while (readPos < target)
    {
        const UInt32 first = UInt32(readPos % frames);
        const UInt32 count = UInt32(std::min<uint64_t>(target - readPos, frames - first));
        CopyArgs args = StereoArgs(read.data(), first, count, firstChannel, scale);
        dev->ConvertInputSamples(args);
        for (UInt32 i = 0; i < count; ++i)
        {
            // Multiplying by 2^23 undoes the division in WriteSine, and rounding gives the integer
            // back.
            channel0.push_back(int32_t(std::lround(double(read[size_t(i) * 2]) * 8388608.0)));
            channel1.push_back(int32_t(std::lround(double(read[size_t(i) * 2 + 1]) * 8388608.0)));
        }
        readPos += count;
    }
}
