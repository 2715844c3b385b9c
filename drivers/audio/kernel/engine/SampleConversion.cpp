#include "engine/SampleConversion.h"

#include <algorithm>
#include <cstring>

#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputBuffer.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

namespace
{
constexpr UInt32 kMaxStreamChannels = 8;
constexpr float kInputScale = 4.656612873077393e-10f; // 2^-31

// The packing rule on the 32-bit range, one sample (ToSamples below is the same on vectors): NaN
// and everything at or below -2^31 become -2^31; above the ceiling becomes the ceiling, whose top
// 24 bits are 0x7FFFFF like those of anything larger would be.
inline SInt32 ToSample(float v)
{
    v = v > -2147483648.0f ? v : -2147483648.0f;
    v = v < kPackCeiling ? v : kPackCeiling;
    return static_cast<SInt32>(v);
}

// Three bytes, most significant first.
inline void Put3(UInt8* p, SInt32 i)
{
    const UInt32 w = __builtin_bswap32(static_cast<UInt32>(i));
    std::memcpy(p, &w, 2);
    p[2] = static_cast<UInt8>(w >> 16);
}

// The same as one 4-byte store; its fourth byte is overwritten by the next channel, so it is only
// used where another channel of the stream follows.
inline void Put4(UInt8* p, SInt32 i)
{
    const UInt32 w = __builtin_bswap32(static_cast<UInt32>(i));
    std::memcpy(p, &w, 4);
}

inline SInt32 Get3(const UInt8* p)
{
    return static_cast<SInt32>((UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8));
}

// The same from one 4-byte load, where another channel of the stream follows.
inline SInt32 Get4(const UInt8* p)
{
    UInt32 w;
    std::memcpy(&w, p, 4);
    return static_cast<SInt32>(__builtin_bswap32(w) & 0xFFFFFF00u);
}

// Four samples at a time: the conversion runs on whole vectors (one multiply, two clamps and a
// truncation), the bytes are then laid out frame by frame.
typedef float V4F __attribute__((vector_size(16)));
typedef SInt32 V4I __attribute__((vector_size(16)));

// Factors repeat every 24 samples for 2, 4, 6 and 8 channels, a whole number of vectors.
constexpr UInt32 kPattern = 24;
// Samples per stretch through the stack scratch: whole frames for every even width.
constexpr UInt32 kStretch = 240;

inline V4I ToSamples(V4F v)
{
    const V4F lo = {-2147483648.0f, -2147483648.0f, -2147483648.0f, -2147483648.0f};
    const V4F hi = {kPackCeiling, kPackCeiling, kPackCeiling, kPackCeiling};
    v = v > lo ? v : lo; // NaN fails the comparison and becomes -2^31 too
    v = v < hi ? v : hi;
    return __builtin_convertvector(v, V4I);
}

// Converts count samples of a stream of even width whose samples are contiguous. Split: the even
// channels come from e, the odd ones from o (delayed left channels).
template <bool Gain, bool Split>
void ConvertRun(const float* e, const float* o, SInt32* out, UInt32 count, const float* scale, const float* gain)
{
    const V4I oddLanes = {0, -1, 0, -1};
    UInt32 j = 0, q = 0;
    for (; j + 4 <= count; j += 4, q = q + 4 == kPattern ? 0 : q + 4)
    {
        V4F in, s, g;
        std::memcpy(&in, o + j, 16);
        if (Split)
        {
            V4F ev;
            std::memcpy(&ev, e + j, 16);
            in = oddLanes != 0 ? in : ev;
        }
        std::memcpy(&s, scale + q, 16);
        std::memcpy(&g, gain + q, 16);
        const V4I r = ToSamples(Gain ? (g * in) * s : in * s);
        std::memcpy(out + j, &r, 16);
    }
    for (; j < count; ++j, ++q)
    {
        const float in = Split && !(j & 1) ? e[j] : o[j];
        out[j] = ToSample(Gain ? (gain[q] * in) * scale[q] : in * scale[q]);
    }
}

using ConvertFn = void (*)(const float*, const float*, SInt32*, UInt32, const float*, const float*);

// Lays out N converted samples per frame.
template <UInt32 N>
void StoreFrames(const SInt32* s, UInt8* p, UInt32 bytesPerFrame, UInt32 frames)
{
    for (UInt32 f = 0; f < frames; ++f, s += N, p += bytesPerFrame)
    {
        for (UInt32 k = 0; k + 1 < N; ++k)
            Put4(p + 3 * k, s[k]);
        Put3(p + 3 * (N - 1), s[N - 1]);
    }
}

using StoreFn = void (*)(const SInt32*, UInt8*, UInt32, UInt32);

StoreFn StorerFor(UInt32 w)
{
    switch (w)
    {
    case 2:
        return StoreFrames<2>;
    case 4:
        return StoreFrames<4>;
    case 6:
        return StoreFrames<6>;
    case 8:
        return StoreFrames<8>;
    default:
        return nullptr;
    }
}

// Streams of odd width (only their pairs are written): one sample at a time.
void PackOddWidth(const float* e, const float* o, size_t n, UInt32 w, UInt8* p, UInt32 bytesPerFrame,
                  UInt32 frames, const float* scale)
{
    for (UInt32 f = 0; f < frames; ++f, e += n, o += n, p += bytesPerFrame)
        for (UInt32 k = 0; k < w; ++k)
            Put3(p + 3 * k, ToSample(((k & 1) ? o[k] : e[k]) * scale[k]));
}

template <UInt32 N>
void GetFrames(const UInt8* p, UInt32 bytesPerFrame, UInt32 frames, SInt32* s)
{
    for (UInt32 f = 0; f < frames; ++f, s += N, p += bytesPerFrame)
    {
        for (UInt32 k = 0; k + 1 < N; ++k)
            s[k] = Get4(p + 3 * k);
        s[N - 1] = Get3(p + 3 * (N - 1));
    }
}

using GetFn = void (*)(const UInt8*, UInt32, UInt32, SInt32*);

GetFn GetterFor(UInt32 n)
{
    static const GetFn kGetters[] = {nullptr,      GetFrames<1>, GetFrames<2>, GetFrames<3>, GetFrames<4>,
                                     GetFrames<5>, GetFrames<6>, GetFrames<7>, GetFrames<8>};
    return n <= 8 ? kGetters[n] : nullptr;
}

// Converts count contiguous samples to floats.
void ToFloats(const SInt32* s, float* out, UInt32 count)
{
    const V4F k = {kInputScale, kInputScale, kInputScale, kInputScale};
    UInt32 j = 0;
    for (; j + 4 <= count; j += 4)
    {
        V4I v;
        std::memcpy(&v, s + j, 16);
        const V4F r = __builtin_convertvector(v, V4F) * k;
        std::memcpy(out + j, &r, 16);
    }
    for (; j < count; ++j)
        out[j] = static_cast<float>(s[j]) * kInputScale;
}

// Everything a packet write needs, worked out once per call.
struct OutputPlan
{
    UInt32 n = 0;
    UInt32 w = 0;
    UInt32 c = 0;
    UInt32 bytesPerFrame = 0;
    SInt32 keepOffset = -1;
    bool delayed = false;
    ConvertFn convert = nullptr; // even widths
    StoreFn store = nullptr;
    bool phones = false;
    UInt32 h0 = 0, h1 = 0, dest = 0;
    float P = 0, ph0 = 0, ph1 = 0;
    float scale[kPattern] = {};
    float gain[kPattern] = {};
};

// False when the stream has nothing this path can write.
bool MakePlan(const CopyArgs& args, UInt32 bytesPerFrame, SInt32 keepOffset, OutputPlan& plan)
{
    const UInt32 n = args.fChannelCount;
    const UInt32 c = args.fFirstChannel;
    if (n == 0 || n > kMaxStreamChannels)
        return false;
    const bool phonesHere = (args.fFlags & kCopyArgsPhonesInDriver) && args.fPhonesSource >= c &&
                            args.fPhonesSource - c < n;
    const bool eight = n == 8 && (phonesHere || (args.fFlags & kCopyArgsMainVolInDriver));
    // Only whole pairs are written outside the eight-channel path.
    const UInt32 w = eight ? 8 : (n & ~1u);
    if (w == 0 || UInt64(3) * (UInt64(c) + w) > bytesPerFrame)
        return false;
    plan.n = n;
    plan.w = w;
    plan.c = c;
    plan.bytesPerFrame = bytesPerFrame;
    plan.keepOffset = keepOffset >= 0 && UInt64(keepOffset) + 2 <= bytesPerFrame ? keepOffset : -1;
    plan.delayed = args.fDelayLeft;
    for (UInt32 j = 0; j < kPattern; ++j)
    {
        plan.scale[j] = args.fScaleFactors[j % n];
        plan.gain[j] = LevelGain(args.fMainLevels[j % n]);
    }
    if (w == n)
    {
        plan.store = StorerFor(w);
        if (eight)
            plan.convert = plan.delayed ? ConvertRun<true, true> : ConvertRun<true, false>;
        else
            plan.convert = plan.delayed ? ConvertRun<false, true> : ConvertRun<false, false>;
    }
    // Phones: the source pair's position in the stream (the second wraps within the stream) and a
    // destination pair that must lie inside the frame.
    plan.phones = eight && phonesHere && UInt64(3) * (UInt64(args.fPhonesDest) + 2) <= bytesPerFrame;
    plan.h0 = phonesHere ? args.fPhonesSource - c : 0;
    plan.h1 = (plan.h0 + 1) % n;
    plan.dest = args.fPhonesDest;
    plan.P = LevelGain(args.fPhonesLevel);
    plan.ph0 = args.fScaleFactors[plan.h0];
    plan.ph1 = args.fScaleFactors[plan.h1];
    return true;
}

// Converts m frames of the stream (even widths; odd widths convert while they store).
inline void ConvertFrames(const OutputPlan& plan, const float* e, const float* o, SInt32* s, UInt32 m)
{
    if (plan.convert)
        plan.convert(e, o, s, m * plan.n, plan.scale, plan.gain);
}

// Writes m frames into a packet at q: samples from s (or, for odd widths, from e and o), the
// phones pair, and the time-code field kept as it was.
void StoreFrames(const OutputPlan& plan, const SInt32* s, const float* e, const float* o, UInt8* q, UInt32 m)
{
    const UInt32 bpf = plan.bytesPerFrame;
    const size_t n = plan.n;
    UInt16 kept[kStretch];
    if (plan.keepOffset >= 0)
        for (UInt32 f = 0; f < m; ++f)
            std::memcpy(&kept[f], q + size_t(f) * bpf + plan.keepOffset, 2);
    if (plan.store)
        plan.store(s, q + 3 * plan.c, bpf, m);
    else
        PackOddWidth(e, o, n, plan.w, q + 3 * plan.c, bpf, m, plan.scale);
    if (plan.phones)
        for (UInt32 f = 0; f < m; ++f)
        {
            const float l = ((plan.h0 & 1) ? o : e)[f * n + plan.h0];
            const float r = ((plan.h1 & 1) ? o : e)[f * n + plan.h1];
            UInt8* d = q + size_t(f) * bpf + 3 * plan.dest;
            Put3(d, ToSample((plan.P * l) * plan.ph0));
            Put3(d + 3, ToSample((plan.P * r) * plan.ph1));
        }
    if (plan.keepOffset >= 0)
        for (UInt32 f = 0; f < m; ++f)
            std::memcpy(q + size_t(f) * bpf + plan.keepOffset, &kept[f], 2);
}
} // namespace

float LevelGain(UInt32 level)
{
    if (level >= kUnityLevel)
        return 1.0f;
    return static_cast<float>(level * level) * (1.0f / 16384.0f);
}

void PackSample(float scaled, UInt8* out)
{
    Put3(out, ToSample(scaled));
}

float UnpackSample(const UInt8* in)
{
    return static_cast<float>(Get3(in)) * kInputScale;
}

// ---- output

void CopyOutputPacket(const float*& even, const float*& odd, UInt32 firstFrame, UInt32 endFrame, UInt8* data,
                      UInt32 bytesPerFrame, SInt32 keepOffset, const CopyArgs& args)
{
    if (!data || endFrame <= firstFrame)
        return;
    const UInt32 frames = endFrame - firstFrame;
    const size_t n = args.fChannelCount;
    const float* e = even;
    const float* o = odd;
    even += frames * n;
    odd += frames * n;
    OutputPlan plan;
    if (!MakePlan(args, bytesPerFrame, keepOffset, plan))
        return;
    const UInt32 stretch = kStretch / plan.n;
    SInt32 s[kStretch];
    for (UInt32 done = 0; done < frames;)
    {
        const UInt32 m = std::min(frames - done, stretch);
        ConvertFrames(plan, e + done * n, o + done * n, s, m);
        StoreFrames(plan, s, e + done * n, o + done * n, data + size_t(firstFrame + done) * bytesPerFrame, m);
        done += m;
    }
}

int ClipOutputSamples(OutputBuffer& buffer, UInt32 framesPerPacket, UInt32 bytesPerFrame, SInt32 keepOffset,
                      const CopyArgs& args)
{
    OutputPlan plan;
    if (!args.fBuffer || framesPerPacket == 0 || args.fFrameCount == 0 ||
        !MakePlan(args, bytesPerFrame, keepOffset, plan))
        return 0;
    const size_t n = args.fChannelCount;
    const float* odd = args.fBuffer + size_t(args.fFirstFrame) * n;
    const float* even = args.fDelayLeft ? odd - n : odd;
    const UInt32 packets = UInt32(std::max(0, buffer.MaxNumberOfDataPackets()));
    UInt32 p = args.fFirstFrame / framesPerPacket;
    UInt32 offset = args.fFirstFrame % framesPerPacket;
    UInt32 remaining = args.fFrameCount;
    const UInt32 stretch = kStretch / plan.n;
    SInt32 s[kStretch];
    // Stretches of frames are converted at once, then laid out packet by packet. Frame f always
    // lives in packet f / frames-per-packet: a packet without samples keeps its frames out of the
    // stream but the following frames still land in their own packets.
    while (remaining > 0 && p < packets)
    {
        const UInt32 m = std::min(remaining, stretch);
        ConvertFrames(plan, even, odd, s, m);
        for (UInt32 i = 0; i < m && p < packets;)
        {
            const UInt32 k = std::min(m - i, framesPerPacket - offset);
            if (UInt8* data = buffer.FirstSampleInPacket(int(p)))
                StoreFrames(plan, s + i * n, even + i * n, odd + i * n, data + size_t(offset) * bytesPerFrame, k);
            i += k;
            offset += k;
            if (offset == framesPerPacket)
            {
                offset = 0;
                ++p;
            }
        }
        even += m * n;
        odd += m * n;
        remaining -= m;
    }
    return 0;
}

// ---- input

void CopyInputPacket(float*& even, float*& odd, const UInt8* packet, UInt32 firstFrameQuadlet,
                     UInt32 bytesPerFrame, UInt32 firstFrame, UInt32 endFrame, UInt32 firstChannel,
                     UInt32 channelCount)
{
    if (endFrame <= firstFrame)
        return;
    const UInt32 frames = endFrame - firstFrame;
    const UInt32 n = channelCount;
    float* ev = even;
    float* od = odd;
    even += size_t(frames) * n;
    odd += size_t(frames) * n;
    if (n == 0)
        return;
    // A missing packet, or a stream that does not fit in the frame, reads as silence so that the
    // client's frames stay aligned.
    if (!packet || n > kMaxStreamChannels || UInt64(3) * (UInt64(firstChannel) + n) > bytesPerFrame)
    {
        for (size_t j = 0; j < size_t(frames) * n; ++j)
            (((j % n) & 1) ? od : ev)[j] = 0.0f;
        return;
    }
    const UInt8* p0 = packet + 4 * size_t(firstFrameQuadlet) + size_t(firstFrame) * bytesPerFrame +
                      3 * size_t(firstChannel);
    const GetFn get = GetterFor(n);
    const UInt32 stretch = kStretch / n;
    SInt32 s[kStretch];
    for (UInt32 done = 0; done < frames;)
    {
        const UInt32 m = std::min(frames - done, stretch);
        const UInt32 count = m * n;
        get(p0 + size_t(done) * bytesPerFrame, bytesPerFrame, m, s);
        float* e = ev + size_t(done) * n;
        float* o = od + size_t(done) * n;
        if (e == o)
            ToFloats(s, o, count);
        else
            for (UInt32 j = 0; j < count; ++j)
                (((j % n) & 1) ? o : e)[j] = static_cast<float>(s[j]) * kInputScale;
        done += m;
    }
}

void ConvertInputSamples(InputBuffer& buffer, CopyArgs& args)
{
    const SInt32 fpp = buffer.GetFramesPerPacket();
    const SInt32 bpf = buffer.GetBytesPerFrame();
    if (!args.fBuffer || fpp <= 0 || bpf <= 0 || args.fFrameCount == 0)
        return;
    const UInt32 F = UInt32(fpp);
    const size_t n = args.fChannelCount;
    float* odd = args.fBuffer;
    float* even = args.fDelayLeft ? odd + n : odd;
    const UInt32 slots = UInt32(std::max(0, buffer.GetDataPacketSlots()));
    const UInt32 ffq = UInt32(std::max(0, buffer.GetFirstFrameQuadlet()));
    UInt32 p = args.fFirstFrame / F;
    UInt32 offset = args.fFirstFrame % F;
    UInt32 remaining = args.fFrameCount;
    while (remaining > 0 && p < slots)
    {
        const UInt32 m = std::min(remaining, F - offset);
        CopyInputPacket(even, odd, static_cast<const UInt8*>(buffer.GetPacket(p)), ffq, UInt32(bpf), offset,
                        offset + m, args.fFirstChannel, args.fChannelCount);
        remaining -= m;
        offset = 0;
        ++p;
    }
}

// ---- mixing

SInt32 DimBusBase(SInt32 indexInPacket, bool minusOne)
{
    return indexInPacket / 2 - (minusOne ? 1 : 0);
}

UInt32 DimGains(FWAHotPathBoxServices* box, SInt32 base, UInt32 channels, float* gains)
{
    const UInt32 pairs = std::min(channels, kMaxStreamChannels) / 2;
    for (UInt32 j = 0; j < pairs; ++j)
    {
        const SInt32 bus = base + SInt32(j);
        gains[j] = box && bus >= 0 ? LevelGain(box->GetDimLevel(UInt32(bus))) : 1.0f;
    }
    return pairs;
}

IOReturn MixTalkBackSamples(const float* source, float* mix, UInt32 frames, UInt32 channels, const float* gains)
{
    if (!source || !mix || !gains)
        return kIOReturnBadArgument;
    const UInt32 pairs = channels / 2;
    for (size_t f = 0; f < frames; ++f)
    {
        const float* s = source + f * channels;
        float* d = mix + f * channels;
        for (UInt32 j = 0; j < pairs; ++j)
        {
            d[2 * j] = s[2 * j] * gains[j] + d[2 * j];
            d[2 * j + 1] = s[2 * j + 1] * gains[j] + d[2 * j + 1];
        }
    }
    return kIOReturnSuccess;
}

IOReturn StoreTalkBackSamples(const float* source, float* mix, UInt32 frames, UInt32 channels,
                              const float* gains)
{
    if (!source || !mix || !gains)
        return kIOReturnBadArgument;
    const UInt32 pairs = channels / 2;
    for (size_t f = 0; f < frames; ++f)
    {
        const float* s = source + f * channels;
        float* d = mix + f * channels;
        for (UInt32 j = 0; j < pairs; ++j)
        {
            d[2 * j] = s[2 * j] * gains[j];
            d[2 * j + 1] = gains[j] * s[2 * j + 1];
        }
    }
    return kIOReturnSuccess;
}

IOReturn EngineMixOutputSamples(com_orvo_driver_FWA_Engine* engine, const void* source, void* mix,
                                UInt32 firstFrame, UInt32 frameCount, UInt32 channels, IOAudioStream* stream)
{
    if (!engine || !engine->GetAudioSyncRunning() || frameCount == 0 || channels < 2)
        return kIOReturnSuccess;
    if (!source || !mix || channels > kMaxStreamChannels)
        return kIOReturnBadArgument;
    auto* ours = OSDynamicCast(com_orvo_driver_FWA_Stream, stream);
    const SInt32 index = ours ? ours->GetStartingChannelNumber() : 0;
    auto* box = dynamic_cast<FWAHotPathBoxServices*>(engine->GetBoxServices());
    float gains[kMaxStreamChannels / 2];
    DimGains(box, DimBusBase(index, true), channels, gains);
    return MixTalkBackSamples(static_cast<const float*>(source),
                              static_cast<float*>(mix) + size_t(firstFrame) * channels, frameCount, channels,
                              gains);
}
