// The audio/video delay lines: the quarter-second fallback, the output delay mapping, the
// alignment to video frame 1 on output and input, the sync pattern, and bad client patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/AVSyncDelayLine.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace avsyncdelaylinetest
{
namespace
{
constexpr UInt32 kFrames = 512; // engine buffer
constexpr UInt32 kRate = 48000;
constexpr UInt32 kCh = 2;

// 48 kHz: six samples per bus cycle.
struct FakeTiming : AVSyncTiming
{
    FixedPoint64 now = FixedPoint64(1000, 0);
    UInt32 frame = 0;
    FixedPoint64 CurrentCycleTime() override { return now; }
    UInt32 CurrentSampleFrame() override { return frame; }
    UInt32 FramesPerBuffer() override { return kFrames; }
    UInt32 SampleRate() override { return kRate; }
    FixedPoint64 SamplesToCycleDuration(UInt32 n) override
    {
        return FixedPoint64(SInt32(n), 0) / FixedPoint64(6, 0);
    }
    UInt32 CyclesToSampleDuration(FixedPoint64 c) override
    {
        const FixedPoint64 f = c * FixedPoint64(6, 0);
        return UInt32(f.GetIntegerPart()) + (f.GetFraction() >> 31);
    }
};

// A bus time stamp: cycle count in bits 12-24, offset in bits 0-11.
UInt32 Stamp(UInt32 cycle, UInt32 offset)
{
    return (cycle << 12) | offset;
}

// Client output frames numbered from 1 (channel 0) and negated (channel 1).
struct OutputClient
{
    AVSyncDelayLine line{true};
    FakeTiming timing;
    UInt32 written = 0; // client frames so far
    UInt32 first = 0;   // engine frame of the next call

    OutputClient(UInt32 boxDelay = 10)
    {
        EXPECT_TRUE(line.AllocateOutputMixDelayBuffer(kFrames, kCh, boxDelay));
        line.StartingAudioForVideoClient();
    }
    // One call of n frames; answers whether the delay line took it, out the mixed frames.
    bool Mix(UInt32 n, std::vector<float>& out)
    {
        std::vector<float> src(size_t(n) * kCh);
        for (UInt32 f = 0; f < n; ++f)
        {
            src[f * kCh] = float(written + f + 1);
            src[f * kCh + 1] = -float(written + f + 1);
        }
        out.assign(size_t(n) * kCh, 12345.0f);
        const float gains[1] = {1.0f};
        const bool took =
            line.MixOutputSamplesWithDelay(src.data(), out.data(), first, n, gains, false, timing);
        written += n;
        first = (first + n) % kFrames;
        return took;
    }
};

TEST(AVSyncDelayLine, OutputDelayMapping)
{
    const struct
    {
        UInt32 box, delay;
    } cases[] = {{0, 0}, {1, 40}, {10, 40}, {19, 40}, {20, 0}, {25, 0}, {40, 0}, {41, 41}, {50, 50}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.box);
        EXPECT_EQ(AVSyncDelayLine::MapOutputDelay(c.box), c.delay);
        AVSyncDelayLine line(true);
        ASSERT_TRUE(line.AllocateOutputMixDelayBuffer(kFrames, kCh, c.box));
        EXPECT_EQ(line.GetOutputDelay(), c.delay);
        EXPECT_EQ(line.GetCapacity(), 10 * kFrames);
    }
}

TEST(AVSyncDelayLine, WithoutFrame1TheClientFallsBackAfterAQuarterSecond)
{
    OutputClient c;
    std::vector<float> out;
    // 23 calls (11,776 frames) are held and play silence; the 24th passes 12,000 frames.
    for (int i = 0; i < 23; ++i)
    {
        ASSERT_TRUE(c.Mix(kFrames, out)) << "call " << i;
        EXPECT_EQ(out[0], 0.0f);
    }
    EXPECT_FALSE(c.Mix(kFrames, out));
    EXPECT_EQ(c.line.GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputOff));
    EXPECT_FALSE(c.line.TakesOutput());
}

// With bit 0 of the stamp set the ring's read side starts frame count + output delay behind
// the write side: every frame plays the output delay later than the call that wrote it.
TEST(AVSyncDelayLine, StampWithBit0SetDelaysByTheOutputDelay)
{
    OutputClient c(10); // output delay 40
    std::vector<float> out;
    ASSERT_TRUE(c.Mix(256, out));
    c.line.SetVideoFrame1Timestamp(Stamp(100, 0) | 1);
    ASSERT_TRUE(c.Mix(256, out));
    EXPECT_EQ(c.line.GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputAligned));
    for (UInt32 f = 0; f < 256; ++f)
    {
        const float want = float(256 + f + 1) - 40.0f;
        ASSERT_EQ(out[f * kCh], want) << "frame " << f;
        ASSERT_EQ(out[f * kCh + 1], -want) << "frame " << f;
    }
    ASSERT_TRUE(c.Mix(256, out));
    EXPECT_EQ(out[0], float(512 + 1 - 40));
}

// Frame 1's time plus the output delay falls within a call: the frames before it are silent and
// the first frame the client wrote plays at that time.
TEST(AVSyncDelayLine, FirstFramePlaysAtFrame1PlusTheOutputDelay)
{
    struct Case
    {
        const char* name;
        SInt32 targetFrames; // target time after this call's start, in frames
        UInt32 calls;        // calls until aligned
        SInt32 silent;       // silent frames before client frame 1 in the aligned call
    };
    const Case cases[] = {
        {.name = "target inside the call", .targetFrames = 120, .calls = 1, .silent = 120},
        {.name = "target at the call's start", .targetFrames = 0, .calls = 1, .silent = 0},
        {.name = "target already passed", .targetFrames = -60, .calls = 1, .silent = 0},
        {.name = "target in the next call", .targetFrames = 600, .calls = 2, .silent = 600 - 512},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        OutputClient c(10); // delay 40 frames
        // The call's first frame plays one engine buffer from now (first == play position).
        const FixedPoint64 start = c.timing.now + c.timing.SamplesToCycleDuration(kFrames);
        const FixedPoint64 target =
            start + FixedPoint64::FromRaw(SInt64(k.targetFrames) *
                                          (FixedPoint64(1, 0) / FixedPoint64(6, 0)).GetRaw());
        const FixedPoint64 frame1 = target - c.timing.SamplesToCycleDuration(40);
        // The stamp holds whole ticks: round the offset to the nearest.
        const UInt32 offset = UInt32((UInt64(frame1.GetFraction()) * 3072 + (1ull << 31)) >> 32);
        c.line.SetVideoFrame1Timestamp(Stamp(UInt32(frame1.GetIntegerPart()), offset));
        std::vector<float> out;
        for (UInt32 i = 0; i < k.calls; ++i)
        {
            ASSERT_TRUE(c.Mix(kFrames, out));
            // The next call starts where this one ended, a buffer of time later.
            c.timing.now += c.timing.SamplesToCycleDuration(kFrames);
        }
        ASSERT_EQ(c.line.GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputAligned));
        for (SInt32 f = 0; f < k.silent; ++f)
            ASSERT_EQ(out[size_t(f) * kCh], 0.0f) << "frame " << f;
        EXPECT_EQ(out[size_t(k.silent) * kCh], 1.0f);
        EXPECT_EQ(out[size_t(k.silent + 1) * kCh], 2.0f);
    }
}

TEST(AVSyncDelayLine, OutputStateFollowsTheStampAndTheClient)
{
    OutputClient c;
    c.line.SetVideoFrame1Timestamp(Stamp(10, 0));
    EXPECT_EQ(c.line.GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputFrame1Known));
    c.line.SetAVSyncOutputState(AVSyncDelayLine::kOutputAligned);
    c.line.SetVideoFrame1Timestamp(Stamp(10, 0) | 1); // an update after frame 1 keeps alignment
    EXPECT_EQ(c.line.GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputAligned));
    c.line.StoppingAudioForVideoClient();
    c.line.SetVideoFrame1Timestamp(Stamp(10, 0));
    EXPECT_EQ(c.line.GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputOff));
    EXPECT_EQ(c.line.GetAVSyncInputState(), 0u);
}

// A new ring (the engine buffer changed size) holds silence, never what an earlier ring held.
TEST(AVSyncDelayLine, ReallocatedOutputRingIsSilent)
{
    OutputClient c;
    std::vector<float> out;
    c.line.SetVideoFrame1Timestamp(Stamp(100, 0) | 1);
    ASSERT_TRUE(c.Mix(kFrames, out));
    ASSERT_TRUE(c.Mix(kFrames, out));
    ASSERT_NE(out[kCh * 100], 0.0f);
    ASSERT_TRUE(c.line.AllocateOutputMixDelayBuffer(kFrames / 2, kCh, 10));
    EXPECT_EQ(c.line.GetCapacity(), 10 * kFrames / 2);
    c.line.SetAVSyncOutputState(AVSyncDelayLine::kOutputAligned);
    // Reading the whole ring before anything is written gives silence only.
    const float gains[1] = {1.0f};
    std::vector<float> src(size_t(kFrames) * kCh, 0.0f), mix(size_t(kFrames) * kCh, 7.0f);
    for (UInt32 i = 0; i < 10; ++i)
    {
        ASSERT_TRUE(c.line.MixOutputSamplesWithDelay(src.data(), mix.data(), (i * 256) % 256, 256, gains,
                                                     false, c.timing));
        for (UInt32 f = 0; f < 256 * kCh; ++f)
            ASSERT_EQ(mix[f], 0.0f) << "call " << i << " sample " << f;
    }
}

// ---- input

struct InputClient
{
    AVSyncDelayLine line{false};
    FakeTiming timing;
    UInt32 recorded = 0; // frames converted so far; frame values are their number from 1
    UInt32 first = 0;

    explicit InputClient(UInt32 inputDelay = 30)
    {
        EXPECT_TRUE(line.AllocateInputDelayBuffer(kFrames, kCh, inputDelay));
        line.StartingAudioForVideoClient();
    }
    static void Convert(void* context, float* destination, UInt32, UInt32 frames)
    {
        auto* self = static_cast<InputClient*>(context);
        for (UInt32 f = 0; f < frames; ++f)
        {
            ++self->recorded;
            for (UInt32 c = 0; c < kCh; ++c)
                destination[f * kCh + c] = float(self->recorded);
        }
    }
    IOReturn Read(UInt32 n, std::vector<float>& out)
    {
        out.assign(size_t(n) * kCh, -1.0f);
        const IOReturn r = line.ReadInputSamplesWithDelay(out.data(), first, n, timing, Convert, this);
        first = (first + n) % kFrames;
        return r;
    }
};

UInt32 Bits(float f)
{
    UInt32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

TEST(AVSyncDelayLine, SyncPatternRepeatsAcrossCalls)
{
    InputClient c;
    const UInt32 words[3] = {0x11111111, 0x22222222, 0x33333333};
    ASSERT_EQ(c.line.SetInsertAVSyncPattern(words, sizeof words, true), kIOReturnSuccess);
    EXPECT_EQ(c.line.GetAVSyncInputState(), UInt32(AVSyncDelayLine::kInputPattern));
    std::vector<float> out;
    UInt32 n = 0;
    for (int call = 0; call < 3; ++call)
    {
        ASSERT_EQ(c.Read(4, out), kIOReturnSuccess);
        for (UInt32 f = 0; f < 4; ++f, ++n)
            for (UInt32 ch = 0; ch < kCh; ++ch)
                ASSERT_EQ(Bits(out[f * kCh + ch]), words[n % 3]) << "call " << call << " frame " << f;
    }
}

// After frame 1's time is known, the data starts with four pattern lengths of pattern and then
// the frame recorded at frame 1's time less the input delay.
TEST(AVSyncDelayLine, InputStartsAtFrame1AfterThePattern)
{
    InputClient c(30);
    const UInt32 words[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    ASSERT_EQ(c.line.SetInsertAVSyncPattern(words, sizeof words, true), kIOReturnSuccess);
    std::vector<float> out;
    for (int i = 0; i < 3; ++i) // a few buffers recorded
        ASSERT_EQ(c.Read(kFrames, out), kIOReturnSuccess);
    // This call's first frame was recorded one buffer before now; the target lies 50 frames before.
    const FixedPoint64 firstTime = c.timing.now - c.timing.SamplesToCycleDuration(kFrames);
    const FixedPoint64 target = firstTime - c.timing.SamplesToCycleDuration(50);
    const FixedPoint64 frame1 = target + c.timing.SamplesToCycleDuration(30);
    const UInt32 offset = UInt32((UInt64(frame1.GetFraction()) * 3072 + (1ull << 31)) >> 32);
    c.line.SetVideoFrame1Timestamp(Stamp(UInt32(frame1.GetIntegerPart()), offset));
    EXPECT_EQ(c.line.GetAVSyncInputState(), UInt32(AVSyncDelayLine::kInputFrame1Known));
    const UInt32 firstRecorded = c.recorded + 1;
    ASSERT_EQ(c.Read(kFrames, out), kIOReturnSuccess);
    EXPECT_EQ(c.line.GetAVSyncInputState(), UInt32(AVSyncDelayLine::kInputAligned));
    for (UInt32 f = 0; f < 8; ++f)
        EXPECT_EQ(Bits(out[f * kCh]), words[f % 2]) << "frame " << f;
    EXPECT_EQ(out[8 * kCh], float(firstRecorded - 50));
    EXPECT_EQ(out[9 * kCh], float(firstRecorded - 49));
    // The next call continues from the ring.
    ASSERT_EQ(c.Read(kFrames, out), kIOReturnSuccess);
    EXPECT_EQ(out[0], float(firstRecorded - 50 + kFrames - 8));
}

TEST(AVSyncDelayLine, BadClientPatternsAreRefused)
{
    struct Case
    {
        const char* name;
        UInt32 bytes;
        IOReturn result;
    };
    const Case cases[] = {
        {.name = "empty", .bytes = 0, .result = kIOReturnBadArgument},
        {.name = "three bytes", .bytes = 3, .result = kIOReturnBadArgument},
        {.name = "one word", .bytes = 4, .result = kIOReturnSuccess},
        {.name = "longest", .bytes = 4 * AVSyncDelayLine::kMaxPatternWords, .result = kIOReturnSuccess},
        {.name = "too long",
         .bytes = 4 * AVSyncDelayLine::kMaxPatternWords + 4,
         .result = kIOReturnBadArgument},
    };
    std::vector<UInt8> data(4 * AVSyncDelayLine::kMaxPatternWords + 4, 0x5A);
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        InputClient c;
        EXPECT_EQ(c.line.SetInsertAVSyncPattern(data.data(), k.bytes, true), k.result);
        EXPECT_EQ(c.line.GetAVSyncInputState(),
                  UInt32(k.result == kIOReturnSuccess ? AVSyncDelayLine::kInputPattern
                                                      : AVSyncDelayLine::kInputIdle));
    }
}

// A pattern whose four repetitions are longer than the call: the call is all pattern and nothing
// is written past the client's frames.
TEST(AVSyncDelayLine, LongPatternIsClampedToTheCall)
{
    InputClient c(30);
    std::vector<UInt32> words(AVSyncDelayLine::kMaxPatternWords, 0x01020304);
    ASSERT_EQ(c.line.SetInsertAVSyncPattern(words.data(), UInt32(words.size() * 4), true), kIOReturnSuccess);
    c.line.SetVideoFrame1Timestamp(Stamp(UInt32(c.timing.now.GetIntegerPart()) - 200, 0));
    std::vector<float> out;
    ASSERT_EQ(c.Read(64, out), kIOReturnSuccess); // AddressSanitizer catches a write past 64 frames
    EXPECT_EQ(c.line.GetAVSyncInputState(), UInt32(AVSyncDelayLine::kInputAligned));
    for (UInt32 f = 0; f < 64; ++f)
        ASSERT_EQ(Bits(out[f * kCh]), 0x01020304u) << f;
}
} // namespace
} // namespace avsyncdelaylinetest
