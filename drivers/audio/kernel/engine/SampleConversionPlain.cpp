// The plain conversion loops, one sample at a time: the reference that the vector loops must match
// byte for byte, and their tails. Built without instruction-set flags.
#include "engine/SampleConversionLoops.h"

namespace sampleloops
{
// One routine serves every channel count and both pointer layouts, since the counts come from the
// plan at run time. Floats of a channel at or past plan.written are stepped over, not packed.
void PlainFrames(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame, UInt32 frames)
{
    const UInt32 channels = plan.channels;
    const UInt32 written = plan.written;
    const UInt32 bytesPerFrame = plan.bytesPerFrame;
    for (UInt32 f = 0; f < frames; ++f, even += channels, odd += channels, frame += bytesPerFrame)
        for (UInt32 k = 0; k < written; ++k)
        {
            // Both pointers are indexed by the channel's own number: channel 3 is odd[3], not
            // odd[1].
            const float in = (k & 1) ? odd[k] : even[k];
            // The gain is multiplied in before the scale; float products round, so another order
            // could differ from the vector loops in the last bit.
            Put3(frame + 3 * k,
                 ToSample(plan.mainGain ? (plan.gains[k] * in) * plan.scale[k] : in * plan.scale[k]));
        }
}

// Get3 leaves the low byte zero, so at most 24 bits are significant and the conversion to float is
// exact: bytes 40 00 00 give 0x40000000, which scales to 0.5.
void PlainRead(const UInt8* stream, UInt32 bytesPerFrame, UInt32 channels, float* even, float* odd,
               UInt32 frames)
{
    for (UInt32 f = 0; f < frames; ++f, stream += bytesPerFrame, even += channels, odd += channels)
        for (UInt32 k = 0; k < channels; ++k)
            ((k & 1) ? odd : even)[k] = static_cast<float>(Get3(stream + 3 * k)) * kInputScale;
}

void PhonesFrames(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame, UInt32 frames)
{
    const UInt32 channels = plan.channels;
    for (UInt32 f = 0; f < frames; ++f, even += channels, odd += channels, frame += plan.bytesPerFrame)
    {
        const float left = ((plan.phonesLeft & 1) ? odd : even)[plan.phonesLeft];
        const float right = ((plan.phonesRight & 1) ? odd : even)[plan.phonesRight];
        // Counted from the frame's first byte, not the stream's: a phonesDest of 2 fills bytes 6
        // to 11.
        UInt8* dest = frame + 3 * plan.phonesDest;
        Put3(dest, ToSample((plan.phonesGain * left) * plan.phonesLeftScale));
        Put3(dest + 3, ToSample((plan.phonesGain * right) * plan.phonesRightScale));
    }
}

void ZeroFrames(float* even, float* odd, UInt32 channels, UInt32 frames)
{
    // Parity is taken from the channel, not from j: with three channels, j = 3 is channel 0 of the
    // second frame and goes through even.
    for (size_t j = 0; j < size_t(frames) * channels; ++j)
        (((j % channels) & 1) ? odd : even)[j] = 0.0f;
}

namespace
{
struct PlainPack
{
    const OutputPlan& plan;
    void operator()(const float* even, const float* odd, UInt8* frame, UInt32 frames) const
    {
        PlainFrames(plan, even, odd, frame, frames);
    }
};

struct PlainUnpack
{
    const InputPlan& plan;
    void operator()(const UInt8* stream, float* even, float* odd, UInt32 frames) const
    {
        PlainRead(stream, plan.bytesPerFrame, plan.channels, even, odd, frames);
    }
};

// Leaves the packet's bytes unread, so a present packet gives the same zeros as a missing one.
struct ZeroUnpack
{
    const InputPlan& plan;
    void operator()(const UInt8*, float* even, float* odd, UInt32 frames) const
    {
        ZeroFrames(even, odd, plan.channels, frames);
    }
};

void PlainClip(const OutputPlan& plan, OutputBuffer& buffer, const float* even, const float* odd,
               UInt32 first, UInt32 count)
{
    WalkOutput(plan, PlainPack{plan}, buffer, even, odd, first, count);
}

void PlainPacket(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame, UInt32 frames)
{
    WriteRun(plan, PlainPack{plan}, even, odd, frame, frames);
}

void PlainConvert(const InputPlan& plan, InputBuffer& buffer, float* even, float* odd, UInt32 first,
                  UInt32 count)
{
    WalkInput(plan, PlainUnpack{plan}, buffer, even, odd, first, count);
}

// plan.start is not added here, because stream already points past it.
void PlainReadPacket(const InputPlan& plan, const UInt8* stream, float* even, float* odd, UInt32 frames)
{
    PlainRead(stream, plan.bytesPerFrame, plan.channels, even, odd, frames);
}

// Every entry is filled, since a vector set may leave entries null and rely on a narrower one.
constexpr SampleLoopTable MakePlainLoops()
{
    SampleLoopTable table{};
    for (UInt32 n = 0; n <= kMaxStreamChannels; ++n)
        for (UInt32 split = 0; split < 2; ++split)
        {
            table.clip[n][split] = PlainClip;
            table.packet[n][split] = PlainPacket;
            // Both load widths share one loop, which reads exactly three bytes per channel.
            table.convert[n][split][0] = table.convert[n][split][1] = PlainConvert;
            table.read[n][split] = PlainReadPacket;
        }
    // PlainFrames tests plan.mainGain itself, so the main-gain path needs no loop of its own.
    table.clipMainGain[0] = table.clipMainGain[1] = PlainClip;
    table.packetMainGain[0] = table.packetMainGain[1] = PlainPacket;
    return table;
}
} // namespace

void ConvertSilence(const InputPlan& plan, InputBuffer& buffer, float* even, float* odd, UInt32 first,
                    UInt32 count)
{
    WalkInput(plan, ZeroUnpack{plan}, buffer, even, odd, first, count);
}

// The header's extern declaration gives this constexpr table external linkage; without it the name
// would be local to this file.
constexpr SampleLoopTable kPlainLoops = MakePlainLoops();
} // namespace sampleloops
