// The card's audio arithmetic: sample conversion both ways, rates, periods and positions, the
// registry texts, the level meters and the A/V sync pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "PCIVideoAVSync.h"
#include "PCIVideoAudioSamples.h"
#include "PCIVideoLevelMeters.h"

using namespace PCIVideoAudio;
using PCIVideo::LevelMeterMessage;
using PCIVideo::LevelMeters;

namespace
{
// Joins the three bytes with the first one highest, so an expected result reads as a 24-bit two's
// complement number: bytes 40 00 00 give 0x400000.
UInt32 Bytes(float s)
{
    UInt8 b[3];
    FloatToSample(s, b);
    return UInt32(b[0]) << 16 | UInt32(b[1]) << 8 | b[2];
}
} // namespace

TEST(PCIVideoAudioSamples, FloatToSampleClampsBothSidesAndSilencesNaN)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Full scale is lopsided in 24 bits. Scaling 1.0 by 8388608 gives 0x800000, which would read
    // back as the most negative sample, so it must stop at 0x7FFFFF, while -1.0 fits exactly as
    // 0x800000.
    struct Case
    {
        const char* name;
        float in;
        UInt32 out;
    } cases[] = {
        {"zero", 0.0f, 0x000000},
        {"half", 0.5f, 0x400000},
        {"minus half", -0.5f, 0xC00000},
        {"full scale", 1.0f, 0x7FFFFF},
        {"over full scale", 2.0f, 0x7FFFFF},
        {"plus infinity", inf, 0x7FFFFF},
        {"minus full scale", -1.0f, 0x800000},
        {"under minus full scale", -2.0f, 0x800000},
        {"minus infinity", -inf, 0x800000},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0x000000},
        {"one step", 1.0f / 8388608, 0x000001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bytes(c.in), c.out);
    }
}

TEST(PCIVideoAudioSamples, EverySampleSurvivesTheRoundTrip)
{
    // A float carries 24 significant bits, enough for each of these values, so the trip must be
    // exact. The list takes both extremes and both signs around zero.
    for (SInt32 v : {0, 1, -1, 0x7FFFFF, -0x800000, 0x123456, -0x123456})
    {
        SCOPED_TRACE(v);
        const UInt8 in[3] = {UInt8(v >> 16), UInt8(v >> 8), UInt8(v)};
        UInt8 out[3] = {};
        FloatToSample(SampleToFloat(in), out);
        EXPECT_EQ(0, memcmp(in, out, 3));
    }
}

TEST(PCIVideoAudioSamples, InputPairWrapsAtTheBufferEndAndSwapsOnRequest)
{
    std::vector<UInt8> buffer(size_t(kInputFrameBytes) * kFramesPerBuffer);
    // Frames 4095 and 0 of the pair at byte 8 + 6 (channels 3-4): left 0x100000, right 0x200000 x frame+1.
    for (UInt32 f : {4095u, 0u})
    {
        // Only the top byte of each sample is set. Left is 0x10 in frame 4095 and 0x20 in frame 0,
        // which read as 0.125 and 0.25; right is 0x40, or 0.5, in both.
        UInt8* s = &buffer[size_t(f) * kInputFrameBytes + 14];
        s[0] = UInt8(0x10 * (f == 0 ? 2 : 1));
        s[3] = 0x40;
    }
    float out[4];
    // Two frames starting at 4095 force the wrap: the second has to come from frame 0, because
    // reading straight on would leave the buffer.
    ConvertInputPair(buffer.data(), kInputFrameBytes, 14, 4095, 2, false, out);
    EXPECT_FLOAT_EQ(out[0], 0.125f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 0.25f);
    EXPECT_FLOAT_EQ(out[3], 0.5f);
    ConvertInputPair(buffer.data(), kInputFrameBytes, 14, 4095, 2, true, out);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.125f);
}

TEST(PCIVideoAudioSamples, RatesPeriodsAndPositions)
{
    EXPECT_EQ(SampleRateToIndex(44100), 0);
    EXPECT_EQ(SampleRateToIndex(48000), 1);
    EXPECT_EQ(SampleRateToIndex(88200), 2);
    EXPECT_EQ(SampleRateToIndex(96000), 3);
    EXPECT_EQ(SampleRateToIndex(32000), -1);
    // 4096 frames at 48000 Hz last 85333333.3 ns and at 44100 Hz 92879818.6 ns. The second value
    // shows that the fraction is dropped, not rounded.
    EXPECT_EQ(NominalPeriodNs(48000), 85333333u);
    EXPECT_EQ(NominalPeriodNs(44100), 92879818u);

    const UInt32 nominal = NominalPeriodNs(44100);
    // The product is widened first because 92879818 * 101 does not fit in 32 bits. The measured
    // period here is 93808616, a difference of 928798, and that is already enough to fall back to
    // nominal.
    EXPECT_EQ(ChoosePeriod(UInt64(nominal) * 101 / 100, nominal), nominal) << "1% off: nominal";
    EXPECT_EQ(ChoosePeriod(UInt64(nominal) * 99 / 100, nominal), nominal) << "1% short: nominal";
    EXPECT_EQ(ChoosePeriod(UInt64(nominal) * 1005 / 1000, nominal), UInt64(nominal) * 1005 / 1000)
        << "0.5% off: measured";

    UInt32 frame = 99;
    // Half a period after the boundary at 1000 is frame 2048 of the first period, which is
    // numbered 1. The next call is a period and a quarter after it, hence 2 and frame 1024. Both
    // offsets are rounded up so that the division does not land one frame short.
    EXPECT_EQ(PositionAt(1000 + 42666667, 1000, 85333333, frame), 1u);
    EXPECT_EQ(frame, 2048u);
    EXPECT_EQ(PositionAt(1000 + 106666667, 1000, 85333333, frame), 2u);
    EXPECT_EQ(frame, 1024u);
    // Before the first boundary the period is 0: no position, and no division by it.
    EXPECT_EQ(PositionAt(5000000, 0, 0, frame), 0u);
    // The variable still held 1024 from the call before, so this shows that frame is written even
    // when there is no position.
    EXPECT_EQ(frame, 0u);
}

TEST(PCIVideoAudioSamples, RegistryTexts)
{
    char t[64];
    StreamDescriptionText(t, sizeof t, "Audio A", 3);
    EXPECT_STREQ(t, "Audio A 3-4");
    ChannelKey(t, sizeof t, true, 7);
    EXPECT_STREQ(t, "InputChannel7");
    ChannelKey(t, sizeof t, false, 16);
    EXPECT_STREQ(t, "OutputChannel16");
    ChannelNameText(t, sizeof t, "HDMI", 8);
    EXPECT_STREQ(t, "HDMI 8");
    ChannelNumberText(t, sizeof t, 12);
    EXPECT_STREQ(t, "12");
    // The ID is padded to eight upper-case hex digits, so leading zeros must survive.
    UniqueIDText(t, sizeof t, 0x0001A2B3);
    EXPECT_STREQ(t, "0001A2B3");
}

// ---- level meters

namespace
{
// An input buffer whose channel (1-based) carries top byte `top` in every frame.
std::vector<UInt8> InputWith(std::initializer_list<std::pair<int, UInt8>> channels)
{
    std::vector<UInt8> b(size_t(kInputFrameBytes) * kFramesPerBuffer);
    // Fills the whole ring, so a scan sees the same level wherever it starts. Channel 3 sits 6
    // bytes after the frame header, since each sample takes three bytes.
    for (UInt32 f = 0; f < kFramesPerBuffer; f++)
        for (auto [ch, top] : channels)
            b[size_t(f) * kInputFrameBytes + kInputHeaderBytes + 3 * (ch - 1)] = top;
    return b;
}
} // namespace

TEST(PCIVideoLevelMeters, LevelCodeThresholds)
{
    struct Case
    {
        // Each threshold appears twice, as the last peak below it and the first one on it. Peaks
        // are 32 bits wide with the sample at the top, so 0x40000000 is half scale, about -6 dBFS.
        UInt32 peak, code;
    } cases[] = {{0, 0},          {0x00FFFFFF, 0}, {0x01000000, 1}, {0x07FFFFFF, 1}, {0x08000000, 2},
                 {0x3FFFFFFF, 2}, {0x40000000, 3}, {0x71FFFFFF, 3}, {0x72000000, 4}, {0xFFFFFFFF, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.peak);
        EXPECT_EQ(LevelMeters::LevelCode(c.peak), c.code);
    }
}

TEST(PCIVideoLevelMeters, MessageCarriesLevelsAndPresence)
{
    // Bytes 0 to 3 hold two level codes each, the lower channel in the low four bits: codes 4 and
    // 3 for channels 1 and 2 make 0x34. Byte 4 has a bit for each of outputs 1-8, byte 5 shows
    // input 9 in bit 0, and byte 6 shows output 10, index 9, in bit 1. Payload() takes byte 0 as
    // the lowest.
    LevelMeters m;
    ASSERT_TRUE(m.Init());
    // Channel 1 full scale (code 4), channel 2 at -6 dBFS (code 3), channel 8 negative full scale,
    // channel 9 present, channel 10 only 0xFF (never present).
    auto in = InputWith({{1, 0x7F}, {2, 0x40}, {8, 0x80}, {9, 0x01}, {10, 0xFF}});
    m.ScanInputFrames(in.data(), 0, 16, 0);
    const UInt64 now = 1000000000;
    m.fOutputPresent[0].SetSignalPresent(now, now);
    m.fOutputPresent[9].SetSignalPresent(now, now);
    LevelMeterMessage msg;
    m.GetMeterBits(msg, now);
    const UInt8 expected[8] = {0x34, 0x00, 0x00, 0x40, 0x01, 0x01, 0x02, 0x00};
    EXPECT_EQ(0, memcmp(msg.bytes, expected, 8));
    EXPECT_EQ(msg.Payload(), 0x0002010140000034ULL);

    m.Stop();
    m.GetMeterBits(msg, now);
    EXPECT_EQ(msg.Payload(), 0u);
}

TEST(PCIVideoLevelMeters, HdmiPairIsShownExchanged)
{
    LevelMeters m;
    ASSERT_TRUE(m.Init());
    // h = 1 exchanges channels 3-4; h = 9 exchanges channels 11-12 (present meters 3 and 4).
    auto in = InputWith({{3, 0x7F}, {11, 0x10}});
    m.ScanInputFrames(in.data(), 0, 4, 1);
    // fLevel counts from channel 1 and fInputPresent from channel 9, so index 2 means channel 3 in
    // the first and channel 11 in the second.
    EXPECT_EQ(m.fLevel[2].GetValue(), 0u);
    EXPECT_EQ(m.fLevel[3].GetValue(), 4u);
    EXPECT_TRUE(m.fInputPresent[2].GetValue()) << "h = 1 leaves 11-12 alone";
    // Stopping clears the meters, so what the second scan shows does not mix with levels and
    // presence left by the first.
    m.Stop();
    m.ScanInputFrames(in.data(), 0, 4, 9);
    EXPECT_EQ(m.fLevel[2].GetValue(), 4u) << "h = 9 leaves 3-4 alone";
    EXPECT_FALSE(m.fInputPresent[2].GetValue());
    EXPECT_TRUE(m.fInputPresent[3].GetValue());
}

TEST(PCIVideoLevelMeters, OutputStaysLitFiftyMillisecondsAfterTheLastLoudSample)
{
    LevelMeters m;
    ASSERT_TRUE(m.Init());
    std::vector<float> mix(2 * kFramesPerBuffer, 0.0f);
    // -30 dBFS is about 0.032, well above the 1/128 (about 0.0078) that lights an output. The
    // right sample is negative to show that the size counts, not the sign.
    const float level = std::pow(10.0f, -30.0f / 20); // -30 dBFS
    mix[2 * 100] = level;
    mix[2 * 100 + 1] = -level;
    const UInt64 now = 2000000000;
    const UInt32 period = 85333333;
    // Stream 3-4, current frame 0: frame 100 plays 100 frames from now.
    m.ScanOutput(mix.data(), 3, 2, 0, 512, now, 0, period);
    const UInt64 played = now + 100ULL * period / kFramesPerBuffer;
    LevelMeterMessage msg;
    m.GetMeterBits(msg, played);
    // 0x0C is bits 2 and 3, outputs 3 and 4. The hold runs from the moment frame 100 is played,
    // about 2.08 ms after now, not from the time of the scan, and its end is exclusive.
    EXPECT_EQ(msg.bytes[4], 0x0C);
    m.GetMeterBits(msg, played + LevelMeters::kPresentHoldNs - 1);
    EXPECT_EQ(msg.bytes[4], 0x0C);
    m.GetMeterBits(msg, played + LevelMeters::kPresentHoldNs);
    EXPECT_EQ(msg.bytes[4], 0x00);
    // Below 1/128 lights nothing; a pair past output 16 is skipped.
    LevelMeters quiet;
    ASSERT_TRUE(quiet.Init());
    std::fill(mix.begin(), mix.end(), 0.5f / 128);
    quiet.ScanOutput(mix.data(), 1, 2, 0, 512, now, 0, period);
    std::fill(mix.begin(), mix.end(), 1.0f);
    // A stereo stream starting at 16 would need output 17, so even full-scale samples must leave
    // output 16 dark.
    quiet.ScanOutput(mix.data(), 16, 2, 0, 512, now, 0, period);
    quiet.GetMeterBits(msg, now + period / 2);
    EXPECT_EQ(msg.Payload(), 0u);
}

TEST(PCIVideoLevelMeters, DecayAndScanWindow)
{
    LevelMeters m;
    ASSERT_TRUE(m.Init());
    auto in = InputWith({{1, 0x7F}});
    m.Start();
    m.ScanInput(true, in.data(), 100, 0);
    EXPECT_EQ(m.fLevel[0].fPeak, 0x7F000000u);
    EXPECT_EQ(m.fScanPosition, 100u);
    // An inactive scan must leave the position at 100 although the card has moved on to 200; only
    // the peak goes down.
    m.ScanInput(false, in.data(), 200, 0);
    EXPECT_EQ(m.fLevel[0].fPeak, (0x7F000000u * 3) >> 2) << "inactive: decay only";
    EXPECT_EQ(m.fScanPosition, 100u);

    // The next wake is 33 ms after the first time. In the second call that moment, 1033 ms, has
    // already gone by at 1040 ms, so the wake falls 2 ms after the current time instead.
    EXPECT_EQ(LevelMeters::NextWakeTime(1000000000, 1000000000), 1033000000u);
    EXPECT_EQ(LevelMeters::NextWakeTime(1000000000, 1040000000), 1042000000u);
    const UInt64 poll = 5000000000;
    // Deferral applies inside a window after the poll: 4 ms is before it, 10 ms inside and 29 ms
    // past it.
    EXPECT_FALSE(LevelMeters::MustDeferForTimeCodePoll(poll + 4000000, poll));
    EXPECT_TRUE(LevelMeters::MustDeferForTimeCodePoll(poll + 10000000, poll));
    EXPECT_FALSE(LevelMeters::MustDeferForTimeCodePoll(poll + 29000000, poll));
}

// ---- A/V sync

using namespace PCIVideoAVSync;

TEST(PCIVideoAVSync, DelayLineDelaysAndLimitsTheDelay)
{
    DelayLine line(OutputDelayLineSize(48000), 0);
    // The longest delay is the size less one 4096-frame buffer: 28096 - 4096 = 24000 frames, half
    // a second at 48000 Hz. Requests beyond either end are limited, not refused.
    ASSERT_EQ(line.GetSize(), 28096);
    line.SetDelay(1000000);
    EXPECT_EQ(line.GetDelay(), 28096 - 4096);
    line.SetDelay(-5);
    EXPECT_EQ(line.GetDelay(), 0);
    line.SetDelay(3);
    std::vector<float> in(2 * 8), out(2 * 8);
    for (int i = 0; i < 16; i++)
        in[i] = float(i + 1);
    line.CopyIn(in.data(), 8);
    line.CopyOut(out.data(), 8);
    // A delay of three stereo frames puts six zero floats first. Input frames 1 to 5 follow, and
    // the last three stay in the line.
    const std::vector<float> expected = {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(out, expected);
}

TEST(PCIVideoAVSync, SecondWriteForTheSamePositionIsAdded)
{
    DelayLine line(4096 + 16, 0);
    const float a[4] = {1, 1, 1, 1}, b[4] = {2, 3, 4, 5};
    const int checkpoint = line.GetCheckPoint();
    line.CopyIn(a, 2);
    // Going back to the checkpoint makes the next write add to the frames already there. Mixing
    // ends by itself once both are covered: 1 + 2 = 3 in the first sample and 1 + 5 = 6 in the
    // last.
    line.BackUpToCheckPoint(checkpoint);
    EXPECT_TRUE(line.IsMixing());
    line.MixIn(b, 2);
    EXPECT_FALSE(line.IsMixing());
    float out[4];
    line.CopyOut(out, 2);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(line.GetCheckPoint(), 2) << "appended nothing";
}

TEST(PCIVideoAVSync, TransfersWrapAtTheEnd)
{
    DelayLine line(4100, 4098);
    float in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
    // Moves the write position to two frames before the end. The four frames then land in 4098,
    // 4099, 0 and 1, so the copy out has to cross the end as well.
    line.CopyInZeroes(4098);
    line.CopyIn(in, 2);
    EXPECT_EQ(line.GetCheckPoint(), 0) << "ending exactly at the end leaves the position at 0";
    line.CopyIn(in + 4, 2);
    line.CopyOut(out, 4);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(out[i], in[i]) << i;
}

TEST(PCIVideoAVSync, SyncPatternIsWholeWordsOnly)
{
    const UInt8 pattern[8] = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD};
    for (size_t length : {0u, 3u, 5u, 6u, 7u})
    {
        SCOPED_TRACE(length);
        EXPECT_FALSE(IsValidSyncPattern(length));
        float buffer[4] = {9, 9, 9, 9};
        UInt32 index = 0;
        SendSyncPattern(pattern, length, index, buffer, 2);
        EXPECT_EQ(buffer[0], 9) << "an invalid pattern writes nothing";
    }
    EXPECT_TRUE(IsValidSyncPattern(8));
    float buffer[6];
    UInt32 index = 1;
    // Both samples of a frame get the same word, and the index moves on once per frame. Starting
    // at 1, three frames send words 1, 0 and 1, and the index wraps to 0.
    SendSyncPattern(pattern, 8, index, buffer, 3);
    // Compared as raw bits, since a pattern word need not be an ordinary number and a NaN never
    // equals itself.
    UInt32 words[6];
    memcpy(words, buffer, sizeof words);
    UInt32 w0, w1;
    memcpy(&w0, pattern, 4);
    memcpy(&w1, pattern + 4, 4);
    EXPECT_EQ(words[0], w1);
    EXPECT_EQ(words[1], w1);
    EXPECT_EQ(words[2], w0);
    EXPECT_EQ(words[4], w1);
    EXPECT_EQ(index, 0u);
}

TEST(PCIVideoAVSync, VideoFrameInSamplesAndTheDefaultDelay)
{
    // Fractions are dropped: 33366667 ns at 48000 Hz is 1601.6 samples and gives 1601.
    struct Case
    {
        UInt32 ns, rate, samples;
    } cases[] = {
        {33366667, 48000, 1601}, {33366667, 96000, 3203}, {40000000, 96000, 3840}, {41708333, 44100, 1839}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(VideoFrameSamples(c.ns, c.rate), c.samples);
    }
    EXPECT_EQ(DefaultOutputDelay(48000), 3360u);
}

TEST(PCIVideoAVSync, TargetFrameWithinABlock)
{
    const UInt32 period = 85333333;
    const UInt64 now = 10000000000;
    UInt32 n = 99;
    // Output block at frame 1000 while the engine is at 0: it plays 1000 frames ahead.
    const UInt64 t0 = now + 1000ULL * period / 4096;
    EXPECT_FALSE(FindTargetFrame(false, 1000, 512, now, 0, period, 0, t0 + 600ULL * period / 4096, n));
    // 600 frames in was past the 512-frame block; 200 is inside it. The extra nanosecond makes up
    // for the division: 200 frames are 4166666.65 ns, and the truncated value would fall just
    // inside frame 199.
    EXPECT_TRUE(FindTargetFrame(false, 1000, 512, now, 0, period, 0, t0 + 200ULL * period / 4096 + 1, n));
    EXPECT_EQ(n, 200u);
    EXPECT_TRUE(FindTargetFrame(false, 1000, 512, now, 0, period, 0, now, n));
    EXPECT_EQ(n, 0u) << "a time already past falls at the block's start";
    // Input block ending at the engine's position, delayed one frame of 1601 samples.
    const UInt64 in0 = now - (512ULL + 1601) * period / 4096;
    EXPECT_TRUE(FindTargetFrame(true, 3584, 512, now, 0, period, 1601, in0 + 300ULL * period / 4096 + 1, n));
    EXPECT_EQ(n, 300u);
    // No boundary yet.
    EXPECT_FALSE(FindTargetFrame(false, 1000, 512, now, 0, 0, 0, 0, n));
}

// ---- a stream's A/V sync

namespace
{
// count stereo frames whose samples are their frame number from start (left) and its negative (right).
std::vector<float> Ramp(UInt32 start, UInt32 count)
{
    std::vector<float> v(2 * count);
    for (UInt32 i = 0; i < count; i++)
    {
        // The value of a sample tells which input frame it came from, so a delay can be read
        // straight off the output.
        v[2 * i] = float(start + i);
        v[2 * i + 1] = -float(start + i);
    }
    return v;
}
// The last field is the period. With 0 no time can be turned into a frame, so streams given this
// clock cannot find a target frame.
const AVSyncClock kNoBoundary = {0, 0, 0};
} // namespace

TEST(PCIVideoAVSyncStream, PlaybackLocksAtSeventyMillisecondsAndIsSilentUntilThen)
{
    AVSyncStream s;
    // Shared by the streams of one engine: the delay the first stream settles on is stored here,
    // and the second one below picks it up.
    AVSyncEngineValues engine;
    s.StartForPlayback(48000);
    ASSERT_NE(s.GetDelayLine(), nullptr);
    for (UInt32 block = 0; block < 8; block++)
    {
        SCOPED_TRACE(block);
        const std::vector<float> in = Ramp(512 * block, 512);
        UInt32 count = 512;
        const float* out =
            s.DoOutput(in.data(), (512 * block) % 4096, count, 512 * block, 0, 48000, engine, kNoBoundary);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(count, 512u);
        // Six blocks make 3072 frames, fewer than the 3360 needed. The seventh makes 3584, so its
        // first output sample is input frame 3584 - 3360 = 224.
        if (block < 6)
        {
            EXPECT_EQ(s.GetState(), AVSyncStream::kDefaultDelayPending);
            EXPECT_EQ(out[0], 0.0f);
            EXPECT_EQ(out[1023], 0.0f);
        }
        else
        {
            // More than 3360 frames written: the delay is 3360 frames behind the end of the block.
            EXPECT_EQ(s.GetState(), AVSyncStream::kLocked);
            EXPECT_EQ(engine.outputDelay, 3360);
            EXPECT_EQ(out[0], float(512 * (block + 1) - 3360));
            EXPECT_EQ(out[1], -float(512 * (block + 1) - 3360));
        }
    }
    EXPECT_EQ(engine.largestBlock, 512u);

    // A second stream of the same task adopts the delay at its next block.
    AVSyncStream second;
    second.StartForPlayback(48000);
    const std::vector<float> in = Ramp(0, 256);
    UInt32 count = 256;
    second.DoOutput(in.data(), 0, count, 0, 0, 48000, engine, kNoBoundary);
    // Only 256 frames were written, far too few to lock by itself; the delay already in the engine
    // values is what locks it.
    EXPECT_EQ(second.GetState(), AVSyncStream::kLocked);

    s.TearDown();
    EXPECT_EQ(s.GetDelayLine(), nullptr);
    EXPECT_EQ(s.GetState(), AVSyncStream::kDefaultDelayPending);
}

TEST(PCIVideoAVSyncStream, TwoBlocksForOneClientPositionAreAdded)
{
    AVSyncStream s;
    AVSyncEngineValues engine;
    engine.outputDelay = 0; // locked at once, undelayed
    s.StartForPlayback(48000);
    const std::vector<float> a(2 * 64, 1.0f), b(2 * 64, 2.0f);
    UInt32 count = 64;
    const float* out = s.DoOutput(a.data(), 0, count, 100, 3, 48000, engine, kNoBoundary);
    ASSERT_NE(out, nullptr);
    // The count is changed by the call, so it is set again before the second block.
    count = 64;
    out = s.DoOutput(b.data(), 0, count, 100, 3, 48000, engine, kNoBoundary);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 0u) << "nothing more to mix for this call";
    // The line holds the two blocks added.
    std::vector<float> back(2 * 64);
    DelayLine* line = s.GetDelayLine();
    // The first call has already read these 64 frames out, so a delay of 64 makes the next read
    // return them again.
    line->SetDelay(64);
    line->CopyOut(back.data(), 64);
    EXPECT_EQ(back[0], 3.0f);
    EXPECT_EQ(back[127], 3.0f);
}

TEST(PCIVideoAVSyncStream, CaptureIsOneVideoFrameLateAndCarriesThePatternUntilFrameOne)
{
    AVSyncStream s;
    AVSyncEngineValues engine;
    s.StartForCapture(33366667, 48000); // one frame: 1601 samples
    ASSERT_EQ(s.GetDelayLine()->GetDelay(), 1601);
    // Pass-through with the delay: the first 1601 frames out are silence.
    std::vector<float> block = Ramp(0, 2048);
    s.DoInput(block.data(), 0, 2048, engine, kNoBoundary);
    EXPECT_EQ(block[2 * 1600], 0.0f);
    EXPECT_EQ(block[2 * 1601], 0.0f);
    // Frame 1601 is the ramp's own first value, 0, and looks like silence; 1602 is the first frame
    // that proves the delay.
    EXPECT_EQ(block[2 * 1602], 1.0f);

    const UInt8 pattern[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_FALSE(s.StartSendingPattern(pattern, 3));
    ASSERT_TRUE(s.StartSendingPattern(pattern, 4));
    block = Ramp(2048, 512);
    s.DoInput(block.data(), 2048, 512, engine, kNoBoundary);
    // Without a boundary the frame-1 time cannot be placed, so the pattern runs through to the
    // last sample of the block.
    EXPECT_EQ(0, memcmp(&block[2 * 511 + 1], pattern, 4));

    // The frame-1 time falls in the middle of the next block: the pattern fills only the frames
    // before it. The block [first, first + 512) ended at the engine's position and is one video
    // frame late.
    const UInt32 period = 85333333;
    const UInt64 now = 20'000'000'000ULL;
    const AVSyncClock clock = {now, 3072, period};
    const UInt64 blockStart = now - (512ULL + 1601) * period / 4096;
    s.SetVideoFrame1Timestamp(blockStart + 200ULL * period / 4096 + 1);
    block = Ramp(2560, 512);
    s.DoInput(block.data(), 2560, 512, engine, clock);
    EXPECT_EQ(s.GetState(), AVSyncStream::kLocked);
    EXPECT_EQ(engine.inputTarget, 200);
    EXPECT_EQ(0, memcmp(&block[2 * 199], pattern, 4)) << "before the frame-1 time: the pattern";
    // Frame 2760 less 1601 is 1159. The delay line has to keep taking input while the pattern is
    // sent, or the sound would not resume at this sample.
    EXPECT_EQ(block[2 * 200], float(2560 + 200 - 1601)) << "from the frame-1 time: the delayed input";
}
