/*
 * Converts between the client's interleaved float frames and the 3-byte samples in bus packets,
 * and mixes client output with a gain per channel pair. The output calls have MakePlan check the
 * stream and gather levels, scales and offsets into a plan, and the input calls fill a plan of
 * their own. Both then run a loop from the active table, which is indexed by channel count and by
 * whether left and right samples come from different frames. The table belongs to the widest loop
 * set the processor supports, unless SelectSampleLoops has chosen another.
 */
#include "engine/SampleConversion.h"

#include <algorithm>
#include <atomic>

#include "engine/CopyArgs.h"
#include "engine/EngineAVSyncTiming.h"
#include "engine/SampleConversionLoops.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

using namespace sampleloops;

namespace
{
// ---- the named dispatch table

struct LoopSet
{
    SampleLoops loops;
    const char* name;
    // The set's own entries (null where it has none); the processor check.
    const SampleLoopTable* own;
    bool (*available)();
};

bool Always()
{
    return true;
}

#if ORVO_VECTOR_SAMPLE_LOOPS
bool HasSse41()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}

bool HasAvx2()
{
    __builtin_cpu_init();
    // Entries missing from the AVX2 set come from the SSE4.1 set, so the processor must have both.
    return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("avx2");
}

bool HasAvx512()
{
    __builtin_cpu_init();
    return HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}
#endif

// Narrowest first: each set falls back on the one before it.
constexpr LoopSet kLoopSets[] = {
    {SampleLoops::kPlain, "plain", &kPlainLoops, Always},
#if ORVO_VECTOR_SAMPLE_LOOPS
    {SampleLoops::kSse41, "sse4.1", &kSse41Loops, HasSse41},
    {SampleLoops::kAvx2, "avx2", &kAvx2Loops, HasAvx2},
    {SampleLoops::kAvx512, "avx512", &kAvx512Loops, HasAvx512},
#else
    {SampleLoops::kSse41, "sse4.1", nullptr, nullptr},
    {SampleLoops::kAvx2, "avx2", nullptr, nullptr},
    {SampleLoops::kAvx512, "avx512", nullptr, nullptr},
#endif
};
constexpr size_t kLoopSetCount = sizeof kLoopSets / sizeof kLoopSets[0];

// Copies an entry only where the set has one. The array overload below calls itself for each
// dimension until it reaches single function pointers, which end up here.
template <class T> void Fill(T& entry, const T& own)
{
    if (own)
        entry = own;
}

template <class T, size_t N> void Fill(T (&entry)[N], const T (&own)[N])
{
    for (size_t k = 0; k < N; ++k)
        Fill(entry[k], own[k]);
}

// Each set's full table: its own entries over those of the sets before it.
struct ResolvedSets
{
    SampleLoopTable table[kLoopSetCount];
    ResolvedSets()
    {
        for (size_t s = 0; s < kLoopSetCount; ++s)
        {
            // Starting from the previous table lets a gap fall through more than one set: what
            // neither AVX2 nor SSE4.1 provides stays the plain loop. A set that is not built in
            // ends up as a copy of its predecessor.
            table[s] = s > 0 ? table[s - 1] : SampleLoopTable{};
            if (const SampleLoopTable* own = kLoopSets[s].own)
            {
                Fill(table[s].clip, own->clip);
                Fill(table[s].clipMainGain, own->clipMainGain);
                Fill(table[s].packet, own->packet);
                Fill(table[s].packetMainGain, own->packetMainGain);
                Fill(table[s].convert, own->convert);
                Fill(table[s].read, own->read);
            }
        }
    }
};

// Built at start-up (the tables it reads are constants), so that the sample path never waits on it.
const ResolvedSets gResolved;

bool Available(size_t set)
{
    // The own table is tested first because a set that is not built in has a null check function
    // too.
    return kLoopSets[set].own && kLoopSets[set].available();
}

// The set in use (index into kLoopSets), chosen on first use; swapped only by SelectSampleLoops.
std::atomic<int> gActiveSet{-1};

size_t ActiveSet()
{
    int set = gActiveSet.load(std::memory_order_relaxed);
    if (set < 0)
    {
        // Set 0, the plain loops, needs no check. The sets run from narrow to wide, so the last
        // available one wins.
        set = 0;
        for (size_t s = 1; s < kLoopSetCount; ++s)
            if (Available(s))
                set = int(s);
        // Relaxed order is enough, as only an index is shared and the tables it selects were built
        // at start-up. Threads that arrive here together work out the same index.
        gActiveSet.store(set, std::memory_order_relaxed);
    }
    return size_t(set);
}

const SampleLoopTable& ActiveLoops()
{
    return gResolved.table[ActiveSet()];
}

// False when the stream has nothing this path can write.
bool MakePlan(const CopyArgs& args, UInt32 bytesPerFrame, SInt32 keepOffset, OutputPlan& plan)
{
    const UInt32 n = args.fChannelCount;
    const UInt32 c = args.fFirstChannel;
    // The limit protects the gains array below and the callers' loop tables, which are indexed by
    // the channel count.
    if (n == 0 || n > kMaxStreamChannels)
        return false;
    // The lower bound is tested before the subtraction, which is unsigned and would wrap for a
    // source below the first channel.
    const bool phonesHere =
        (args.fFlags & kCopyArgsPhonesInDriver) && args.fPhonesSource >= c && args.fPhonesSource - c < n;
    const bool eight = n == 8 && (phonesHere || (args.fFlags & kCopyArgsMainVolInDriver));
    // Only whole pairs are written (the eight-channel path writes all eight).
    const UInt32 w = n & ~1u;
    // Five channels are written as four, and a single channel leaves nothing to write. First
    // channel 2 with four written needs 3 x 6 = 18 bytes per frame. The 64-bit sum cannot wrap for
    // a large first channel.
    if (w == 0 || UInt64(3) * (UInt64(c) + w) > bytesPerFrame)
        return false;
    plan.channels = n;
    plan.written = w;
    plan.firstChannel = c;
    plan.bytesPerFrame = bytesPerFrame;
    // The kept field is two bytes long. An offset that does not leave room for both becomes -1,
    // the value that OutputBuffer passes when no field is to be kept.
    plan.keepOffset = keepOffset >= 0 && UInt64(keepOffset) + 2 <= bytesPerFrame ? keepOffset : -1;
    plan.mainGain = eight;
    float gains[kMaxStreamChannels];
    for (UInt32 k = 0; k < n; ++k)
        gains[k] = LevelGain(args.fMainLevels[k]);
    // Repeats the channel values through the whole pattern: six channels give 0 1 2 3 4 5 0 1 and
    // so on.
    for (UInt32 j = 0, k = 0; j < kPattern; ++j, k = k + 1 == n ? 0 : k + 1)
    {
        plan.scale[j] = args.fScaleFactors[k];
        plan.gains[j] = gains[k];
    }
    // Phones: the source pair's position in the stream (the second wraps within the stream) and a
    // destination pair that must lie inside the frame.
    plan.phones = eight && phonesHere && UInt64(3) * (UInt64(args.fPhonesDest) + 2) <= bytesPerFrame;
    // Index 0 stands in when the phones source lies outside this stream, which keeps the scale
    // lookups below in range.
    plan.phonesLeft = phonesHere ? args.fPhonesSource - c : 0;
    // In an eight-channel stream a left source of 7 takes channel 0 as its right.
    plan.phonesRight = (plan.phonesLeft + 1) % n;
    plan.phonesDest = args.fPhonesDest;
    plan.phonesGain = LevelGain(args.fPhonesLevel);
    plan.phonesLeftScale = args.fScaleFactors[plan.phonesLeft];
    plan.phonesRightScale = args.fScaleFactors[plan.phonesRight];
    return true;
}

// A stream's input layout fits in the frame (otherwise it reads as silence).
bool InputFits(UInt32 bytesPerFrame, UInt32 firstChannel, UInt32 n)
{
    return n <= kMaxStreamChannels && UInt64(3) * (UInt64(firstChannel) + n) <= bytesPerFrame;
}
} // namespace

// Returns false and leaves the current set in place when the requested one is unknown or
// unavailable. A conversion already running finishes with the table it fetched.
bool SelectSampleLoops(SampleLoops loops)
{
    for (size_t s = 0; s < kLoopSetCount; ++s)
        if (kLoopSets[s].loops == loops)
        {
            if (!Available(s))
                return false;
            gActiveSet.store(int(s), std::memory_order_relaxed);
            return true;
        }
    return false;
}

// Makes the first-use choice itself if no conversion has done so yet.
SampleLoops ActiveSampleLoops()
{
    return kLoopSets[ActiveSet()].loops;
}

const char* SampleLoopsName(SampleLoops loops)
{
    for (const LoopSet& set : kLoopSets)
        if (set.loops == loops)
            return set.name;
    return "unknown";
}

bool SampleLoopsAvailable(SampleLoops loops)
{
    for (size_t s = 0; s < kLoopSetCount; ++s)
        if (kLoopSets[s].loops == loops)
            return Available(s);
    return false;
}

float LevelGain(UInt32 level)
{
    if (level >= kUnityLevel)
        return 1.0f;
    // Square law: below kUnityLevel the gain is (level / 128) squared, so a level of 64 there
    // gives 0.25.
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
    // This exit leaves both cursors where they were, unlike the failed plan further down.
    if (!data || endFrame <= firstFrame)
        return;
    const UInt32 frames = endFrame - firstFrame;
    const size_t n = args.fChannelCount;
    const float* e = even;
    const float* o = odd;
    // The caller's cursors move on before the plan is checked, so a stream that cannot be written
    // still uses up its frames.
    even += frames * n;
    odd += frames * n;
    OutputPlan plan;
    if (!MakePlan(args, bytesPerFrame, keepOffset, plan))
        return;
    const SampleLoopTable& loops = ActiveLoops();
    const bool split = e != o;
    // The main-gain loops have no channel index because MakePlan sets mainGain only for eight
    // channels.
    const PacketFn write = plan.mainGain ? loops.packetMainGain[split] : loops.packet[n][split];
    write(plan, e, o, data + size_t(firstFrame) * bytesPerFrame, frames);
}

int ClipOutputSamples(OutputBuffer& buffer, UInt32 framesPerPacket, UInt32 bytesPerFrame, SInt32 keepOffset,
                      const CopyArgs& args)
{
    OutputPlan plan;
    if (!args.fBuffer || framesPerPacket == 0 || args.fFrameCount == 0 ||
        !MakePlan(args, bytesPerFrame, keepOffset, plan))
        return 0;
    plan.framesPerPacket = framesPerPacket;
    const size_t n = args.fChannelCount;
    const float* odd = args.fBuffer + size_t(args.fFirstFrame) * n;
    // With the left delay, the even channels are read one frame earlier: for two channels and
    // first frame 10, odd starts at sample 20 and even at 18.
    const float* even = args.fDelayLeft ? odd - n : odd;
    const SampleLoopTable& loops = ActiveLoops();
    const ClipFn clip = plan.mainGain ? loops.clipMainGain[args.fDelayLeft] : loops.clip[n][args.fDelayLeft];
    clip(plan, buffer, even, odd, args.fFirstFrame, args.fFrameCount);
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
    float* e = even;
    float* o = odd;
    // The cursors advance before any test, so a packet that yields silence still takes up its
    // frames.
    even += size_t(frames) * n;
    odd += size_t(frames) * n;
    if (n == 0)
        return;
    // A missing packet, or a stream that does not fit in the frame, reads as silence so that the
    // client's frames stay aligned.
    if (!packet || !InputFits(bytesPerFrame, firstChannel, n))
    {
        ZeroFrames(e, o, n, frames);
        return;
    }
    InputPlan plan;
    plan.channels = n;
    plan.bytesPerFrame = bytesPerFrame;
    // Skips the quadlets before the first frame, then whole frames, then channels: quadlet 2,
    // frame 3 of 32 bytes and channel 4 give 8 + 96 + 12 = 116.
    const UInt8* p = packet + 4 * size_t(firstFrameQuadlet) + size_t(firstFrame) * bytesPerFrame +
                     3 * size_t(firstChannel);
    ActiveLoops().read[n][e != o](plan, p, e, o, frames);
}

void ConvertInputSamples(InputBuffer& buffer, CopyArgs& args)
{
    const SInt32 fpp = buffer.GetFramesPerPacket();
    const SInt32 bpf = buffer.GetBytesPerFrame();
    const UInt32 n = args.fChannelCount;
    if (!args.fBuffer || fpp <= 0 || bpf <= 0 || args.fFrameCount == 0 || n == 0)
        return;
    InputPlan plan;
    plan.channels = n;
    plan.bytesPerFrame = UInt32(bpf);
    plan.framesPerPacket = UInt32(fpp);
    plan.slots = UInt32(std::max(0, buffer.GetDataPacketSlots()));
    plan.start = 4 * size_t(std::max(0, buffer.GetFirstFrameQuadlet())) + 3 * size_t(args.fFirstChannel);
    float* odd = args.fBuffer;
    // The reverse of the output side: left samples are stored one frame later, so for two channels
    // the first one lands at index 2 instead of 0.
    float* even = args.fDelayLeft ? odd + n : odd;
    if (!InputFits(plan.bytesPerFrame, args.fFirstChannel, n))
    {
        ConvertSilence(plan, buffer, even, odd, args.fFirstFrame, args.fFrameCount);
        return;
    }
    // The wide loops are chosen only if WideBytes(n) bytes from the stream's first channel still
    // lie inside the frame. Otherwise the narrow variant runs.
    const bool wide = UInt64(3) * args.fFirstChannel + WideBytes(n) <= plan.bytesPerFrame;
    ActiveLoops().convert[n][args.fDelayLeft][wide](plan, buffer, even, odd, args.fFirstFrame,
                                                    args.fFrameCount);
}

// ---- mixing

SInt32 DimBusBase(SInt32 indexInPacket, bool minusOne)
{
    // Two channels share a bus: index 6 gives 3, or 2 with minusOne. Index 0 with minusOne gives
    // -1, which DimGains turns into unity gain for that pair.
    return indexInPacket / 2 - (minusOne ? 1 : 0);
}

UInt32 DimGains(FWAHotPathBoxServices* box, SInt32 base, UInt32 channels, float* gains)
{
    // The cap bounds what is written to gains, so kMaxStreamChannels / 2 entries are enough for
    // the caller's array.
    const UInt32 pairs = std::min(channels, kMaxStreamChannels) / 2;
    for (UInt32 j = 0; j < pairs; ++j)
    {
        const SInt32 bus = base + SInt32(j);
        gains[j] = box && bus >= 0 ? LevelGain(box->GetDimLevel(UInt32(bus))) : 1.0f;
    }
    return pairs;
}

IOReturn MixTalkBackSamples(const float* source, float* mix, UInt32 frames, UInt32 channels,
                            const float* gains)
{
    if (!source || !mix || !gains)
        return kIOReturnBadArgument;
    // Both channels of a pair share one gain. With an odd channel count the last channel of the
    // mix is left as it was.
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

// Overwrites the mix where MixTalkBackSamples adds to it. The last channel of an odd count keeps
// its old content here too.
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
    // Comes before the pointer checks, so a stopped engine or an empty request succeeds even with
    // null buffers, and the mix is untouched.
    if (!engine || !engine->GetAudioSyncRunning() || frameCount == 0 || channels < 2)
        return kIOReturnSuccess;
    if (!source || !mix || channels > kMaxStreamChannels)
        return kIOReturnBadArgument;
    auto* ours = OSDynamicCast(com_orvo_driver_FWA_Stream, stream);
    // A stream of another class counts as starting at channel 0, which makes the bus base -1 and
    // gives its first pair unity gain.
    const SInt32 index = ours ? ours->GetStartingChannelNumber() : 0;
    FWAHotPathBoxServices* box = engine->GetHotPathBoxServices();
    float gains[kMaxStreamChannels / 2];
    DimGains(box, DimBusBase(index, true), channels, gains);
    // Only the mix is offset by firstFrame. The source is read from its own start.
    float* const at = static_cast<float*>(mix) + size_t(firstFrame) * channels;
    // The video client's frames are added through the stream's delay line while it is on.
    if (ours && VideoClientOutputDelayed(*engine, engine->GetBoxServices(), ours->GetAVSyncDelayLine()) &&
        ours->MixOutputSamplesWithDelay(static_cast<const float*>(source), at, firstFrame, frameCount, gains,
                                        true))
        return kIOReturnSuccess;
    // Reached when the delay is off, and also when the delay line declines the request, so the
    // frames are then mixed without delay.
    return MixTalkBackSamples(static_cast<const float*>(source), at, frameCount, channels, gains);
}
