#include "StereoSineClient.h"

#include <cmath>
#include <cstring>

#include "engine/SampleConversion.h"

int32_t sineclient::Sine(uint64_t frame, UInt32 channel)
{
    const double phase = 2.0 * M_PI * double(frame) * 997.0 / 48000.0 + channel;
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
