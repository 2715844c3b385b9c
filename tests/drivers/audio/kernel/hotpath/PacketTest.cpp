// Packing a mix buffer into output packets and unpacking input packets into a client's buffer:
// packet boundaries, packets without samples (also at the edges of the batches in which packet
// addresses are looked up), the delayed left channels, the eight-channel path with main volume and
// phones, time code that survives, and layouts that do not fit.
#include <gtest/gtest.h>

#include "HotPathFixture.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

using namespace hotpathtest;

namespace
{
float MixValue(UInt32 frame, UInt32 channel)
{
    return float(int(frame * 8 + channel) - 100) / 128.0f;
}

// A mix buffer of frames x channels with one spare frame in front (the delayed channels' frame).
struct MixBuffer
{
    MixBuffer(UInt32 frames, UInt32 channels) : fChannels(channels), fData(size_t(frames + 1) * channels)
    {
        for (UInt32 f = 0; f < frames; ++f)
            for (UInt32 k = 0; k < channels; ++k)
                At(f, k) = MixValue(f, k);
    }
    float& At(UInt32 frame, UInt32 k) { return fData[size_t(frame + 1) * fChannels + k]; }
    float* Frames() { return fData.data() + fChannels; }
    UInt32 fChannels;
    std::vector<float> fData;
};

// The packets as they should be: guard everywhere except the listed channel samples.
std::vector<std::vector<UInt8>> Expected(const TestOutputBuffer& out)
{
    return std::vector<std::vector<UInt8>>(
        out.fPackets.size(), std::vector<UInt8>(size_t(out.fFrames) * out.fBytesPerFrame, kGuard));
}

void Put(std::vector<std::vector<UInt8>>& packets, const TestOutputBuffer& out, UInt32 frame, UInt32 channel,
         Bytes3 b)
{
    UInt8* p =
        packets[frame / out.fFrames].data() + size_t(frame % out.fFrames) * out.fBytesPerFrame + 3 * channel;
    std::memcpy(p, b.data(), 3);
}
} // namespace

// A write of 5 frames starting one frame before a packet boundary writes exactly those frames and
// channels; a packet without samples keeps its frames out while later packets stay aligned.
TEST(OutputPacking, WritesExactlyTheFramesAndChannelsAsked)
{
    const struct
    {
        const char* what;
        UInt32 first, count, channel, channels;
        int packetWithoutSamples;
    } cases[] = {
        {"across a packet boundary", 7, 5, 2, 2, -1},
        {"whole buffer, 8 channels at 0", 0, 24, 0, 8, -1},
        {"from the middle to the end", 13, 11, 4, 4, -1},
        {"a packet without samples", 0, 24, 2, 2, 1},
        {"starting in a packet without samples", 9, 10, 6, 2, 1},
    };
    for (const auto& c : cases)
    {
        TestOutputBuffer out(8, 3, 28); // 9 channels and one spare byte per frame
        if (c.packetWithoutSamples >= 0)
            out.fHasSamples[size_t(c.packetWithoutSamples)] = false;
        MixBuffer mix(24, c.channels);
        CopyArgs a = Args(mix.Frames(), c.first, c.count, c.channel, c.channels);
        ASSERT_EQ(out.Clip(a), 0);

        auto expected = Expected(out);
        for (UInt32 f = c.first; f < c.first + c.count; ++f)
            if (int(f / 8) != c.packetWithoutSamples)
                for (UInt32 k = 0; k < c.channels; ++k)
                    Put(expected, out, f, c.channel + k, Packed(MixValue(f, k) * kFull));
        EXPECT_EQ(out.fPackets, expected) << c.what;
    }
}

// With the delay flag the even channels come one frame earlier; at frame 0 from the spare frame,
// where the stream puts the last frame of the previous buffer.
TEST(OutputPacking, DelaysLeftChannelsByOneFrame)
{
    for (UInt32 channels : {2u, 4u, 8u})
    {
        TestOutputBuffer out(8, 2, 28);
        MixBuffer mix(16, channels);
        for (UInt32 k = 0; k < channels; ++k)
            mix.At(UInt32(-1), k) = -0.5f - float(k) / 64.0f; // previous buffer's last frame
        CopyArgs a = Args(mix.Frames(), 0, 16, 0, channels);
        a.fDelayLeft = true;
        ASSERT_EQ(out.Clip(a), 0);
        for (UInt32 f = 0; f < 16; ++f)
            for (UInt32 k = 0; k < channels; ++k)
            {
                const float v = k % 2 ? mix.At(f, k) : mix.At(f - 1, k);
                ASSERT_EQ(out.Channel(f, k), Packed(v * kFull)) << channels << " " << f << " " << k;
            }
    }
}

// The eight-channel path: main levels per channel, and the phones pair copied to its destination
// with the phones gain; a source on the stream's last channel wraps its pair within the stream.
TEST(OutputPacking, EightChannelPathAppliesMainLevelsAndPhones)
{
    const struct
    {
        const char* what;
        UInt32 flags;
        UInt32 levels[8];
        UInt32 phonesSource; // packet channel
        UInt32 phonesLevel;
    } cases[] = {
        {"main volume only", kCopyArgsMainVolInDriver, {128, 64, 0, 1, 127, 128, 32, 96}, 0, 0},
        {"phones only, unity", kCopyArgsPhonesInDriver, {128, 128, 128, 128, 128, 128, 128, 128}, 6, 128},
        {"phones from the last channel",
         kCopyArgsPhonesInDriver,
         {128, 128, 128, 128, 128, 128, 128, 128},
         11,
         128},
        {"both, phones at -12 dB",
         kCopyArgsPhonesInDriver | kCopyArgsMainVolInDriver,
         {64, 64, 64, 64, 64, 64, 64, 64},
         4,
         64},
        {"phones source outside the stream",
         kCopyArgsPhonesInDriver,
         {128, 128, 128, 128, 128, 128, 128, 128},
         2,
         128},
    };
    constexpr UInt32 kChannel = 4, kDest = 14;
    for (const auto& c : cases)
    {
        TestOutputBuffer out(8, 1, 48); // 16 channels per frame
        MixBuffer mix(8, 8);
        CopyArgs a = Args(mix.Frames(), 0, 8, kChannel, 8);
        a.fFlags = c.flags;
        a.fPhonesSource = c.phonesSource;
        a.fPhonesDest = kDest;
        a.fPhonesLevel = c.phonesLevel;
        for (UInt32 k = 0; k < 8; ++k)
        {
            a.fMainLevels[k] = c.levels[k];
            a.fScaleFactors[k] = k == 3 ? kUnityChannelScale : kFull / float(1 + k % 2);
        }
        ASSERT_EQ(out.Clip(a), 0);

        const bool mainVol = c.flags & kCopyArgsMainVolInDriver;
        const bool phones = (c.flags & kCopyArgsPhonesInDriver) && c.phonesSource >= kChannel &&
                            c.phonesSource < kChannel + 8;
        auto expected = Expected(out);
        for (UInt32 f = 0; f < 8; ++f)
        {
            for (UInt32 k = 0; k < 8; ++k)
            {
                const float g = mainVol ? LevelGain(c.levels[k]) : 1.0f;
                Put(expected, out, f, kChannel + k, Packed((g * mix.At(f, k)) * a.fScaleFactors[k]));
            }
            if (phones)
            {
                const UInt32 h0 = c.phonesSource - kChannel, h1 = (h0 + 1) % 8;
                const float P = LevelGain(c.phonesLevel);
                Put(expected, out, f, kDest, Packed((P * mix.At(f, h0)) * a.fScaleFactors[h0]));
                Put(expected, out, f, kDest + 1, Packed((P * mix.At(f, h1)) * a.fScaleFactors[h1]));
            }
        }
        EXPECT_EQ(out.fPackets, expected) << c.what;
    }
}

// Streams that cannot be written whole write nothing; a mono stream has no pair to write; a
// stream that is not eight channels wide ignores main volume.
TEST(OutputPacking, LayoutsThatDoNotFit)
{
    const struct
    {
        const char* what;
        UInt32 channel, channels, flags;
        bool writes;
    } cases[] = {
        {"mono", 0, 1, 0, false},
        {"past the frame's end", 8, 2, 0, false},
        {"nine channels", 0, 9, 0, false},
        {"stereo ignores main volume", 4, 2, kCopyArgsMainVolInDriver, true},
        {"three channels write their pair", 0, 3, 0, true},
    };
    for (const auto& c : cases)
    {
        TestOutputBuffer out(8, 1, 28);
        MixBuffer mix(8, c.channels);
        CopyArgs a = Args(mix.Frames(), 0, 8, c.channel, c.channels);
        a.fFlags = c.flags;
        for (UInt32& l : a.fMainLevels)
            l = 0;
        out.Clip(a);
        auto expected = Expected(out);
        if (c.writes)
            for (UInt32 f = 0; f < 8; ++f)
                for (UInt32 k = 0; k < (c.channels & ~1u); ++k)
                    Put(expected, out, f, c.channel + k, Packed(MixValue(f, k) * kFull));
        EXPECT_EQ(out.fPackets, expected) << c.what;
    }
}

// The analog time-code field inside a frame survives the sample write over it.
TEST(OutputPacking, KeepsTimeCodeField)
{
    TestOutputBuffer out(8, 2, 28);
    for (UInt32 f = 0; f < 16; ++f)
    {
        out.Frame(f)[4] = UInt8(f);
        out.Frame(f)[5] = 0xA5;
    }
    MixBuffer mix(16, 4);
    CopyArgs a = Args(mix.Frames(), 3, 10, 0, 4);
    out.Clip(a, 4);
    for (UInt32 f = 0; f < 16; ++f)
    {
        EXPECT_EQ(out.Frame(f)[4], UInt8(f)) << f;
        EXPECT_EQ(out.Frame(f)[5], 0xA5) << f;
    }
    EXPECT_EQ(out.Channel(5, 0), Packed(MixValue(5, 0) * kFull));
    EXPECT_EQ(out.Channel(5, 2), Packed(MixValue(5, 2) * kFull));
}

// Input: frames across a packet boundary, any placement and width (mono included: exactly one
// float per frame), the delayed even channels, and a missing packet that reads as silence.
TEST(InputUnpacking, ReadsTheFramesAndChannelsAsked)
{
    const struct
    {
        const char* what;
        UInt32 first, count, channel, channels;
        bool delay;
        int missing;
    } cases[] = {
        {"across a packet boundary", 7, 5, 2, 2, false, -1}, {"mono", 3, 9, 5, 1, false, -1},
        {"eight at channel 2", 0, 24, 2, 8, false, -1},      {"six at channel 0", 4, 17, 0, 6, false, -1},
        {"delayed left channels", 6, 12, 0, 4, true, -1},    {"a missing packet", 2, 20, 2, 2, false, 1},
    };
    for (const auto& c : cases)
    {
        TestInputBuffer in(8, 3 * 4, 3, 2); // 16 channels per frame
        for (UInt32 f = 0; f < 24; ++f)
            for (UInt32 ch = 0; ch < 16; ++ch)
                in.Set(f, ch, TestInputBuffer::Pattern(f, ch));
        if (c.missing >= 0)
            in.fPresent[size_t(c.missing)] = false;
        // Exactly the client's frames (one more with the delay, for the shifted even channels).
        const UInt32 clientFrames = c.count + (c.delay ? 1 : 0);
        std::vector<float> client(size_t(clientFrames) * c.channels, 9.0f);
        CopyArgs a = Args(client.data(), c.first, c.count, c.channel, c.channels);
        a.fDelayLeft = c.delay;
        ConvertInputSamples(in, a);
        for (UInt32 j = 0; j < c.count; ++j)
            for (UInt32 k = 0; k < c.channels; ++k)
            {
                const UInt32 f = c.first + j;
                const float want =
                    int(f / 8) == c.missing ? 0.0f : TestInputBuffer::PatternValue(f, c.channel + k);
                const UInt32 at = j + (c.delay && k % 2 == 0 ? 1 : 0);
                ASSERT_EQ(client[size_t(at) * c.channels + k], want) << c.what << " " << j << " " << k;
            }
        if (c.delay)
        {
            for (UInt32 k = 0; k < c.channels; k += 2)
                EXPECT_EQ(client[k], 9.0f) << "frame 0's even channels are the stream's to fill";
        }
    }
}

// Packet addresses are looked up a batch of packets at a time: writes and reads that start inside a
// batch, cross several, and meet packets without samples on either side of a batch edge still
// put every frame in its own packet.
TEST(OutputPacking, ManyPacketsAcrossLookupBatches)
{
    constexpr UInt32 kFrames = 2, kPackets = 200;
    const struct
    {
        const char* what;
        UInt32 first, count;
        std::vector<UInt32> withoutSamples;
    } cases[] = {
        {"every packet", 0, kFrames * kPackets, {}},
        {"from inside a batch to the end", 2 * 61 + 1, kFrames * kPackets - (2 * 61 + 1), {}},
        {"packets without samples at batch edges",
         1,
         kFrames * kPackets - 2,
         {0, 63, 64, 127, 128, 191, 199}},
        {"ending just past a batch edge", 2 * 60, 2 * 5, {62}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestOutputBuffer out(kFrames, kPackets, 8); // stereo and two spare bytes per frame
        for (UInt32 p : c.withoutSamples)
            out.fHasSamples[p] = false;
        MixBuffer mix(kFrames * kPackets, 2);
        CopyArgs a = Args(mix.Frames(), c.first, c.count, 0, 2);
        ASSERT_EQ(out.Clip(a), 0);

        auto expected = Expected(out);
        for (UInt32 f = c.first; f < c.first + c.count; ++f)
            if (out.fHasSamples[f / kFrames])
                for (UInt32 k = 0; k < 2; ++k)
                    Put(expected, out, f, k, Packed(MixValue(f, k) * kFull));
        EXPECT_EQ(out.fPackets, expected);
    }
}

TEST(InputUnpacking, ManyPacketsAcrossLookupBatches)
{
    constexpr UInt32 kFrames = 2, kPackets = 200;
    const struct
    {
        const char* what;
        UInt32 first, count;
        std::vector<UInt32> missing;
    } cases[] = {
        {"every packet", 0, kFrames * kPackets, {}},
        {"from inside a batch to the end", 2 * 61 + 1, kFrames * kPackets - (2 * 61 + 1), {}},
        {"missing packets at batch edges", 1, kFrames * kPackets - 2, {0, 63, 64, 127, 128, 191, 199}},
        {"ending just past a batch edge", 2 * 60, 2 * 5, {62}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestInputBuffer in(kFrames, 2, kPackets, 2); // stereo and two spare bytes per frame
        for (UInt32 f = 0; f < kFrames * kPackets; ++f)
            for (UInt32 ch = 0; ch < 2; ++ch)
                in.Set(f, ch, TestInputBuffer::Pattern(f, ch));
        for (UInt32 p : c.missing)
            in.fPresent[p] = false;
        std::vector<float> client(size_t(c.count) * 2, 9.0f);
        CopyArgs a = Args(client.data(), c.first, c.count, 0, 2);
        ConvertInputSamples(in, a);
        for (UInt32 j = 0; j < c.count; ++j)
            for (UInt32 k = 0; k < 2; ++k)
            {
                const UInt32 f = c.first + j;
                const float want = in.fPresent[f / kFrames] ? TestInputBuffer::PatternValue(f, k) : 0.0f;
                ASSERT_EQ(client[size_t(j) * 2 + k], want) << "frame " << f << " channel " << k;
            }
    }
}
