// Every set of vector conversion loops the processor has against the plain per-sample loops: random
// streams of every width
// and placement, odd frame counts, starts inside packets and at unaligned addresses, packets
// without samples, delayed left channels, the eight-channel path with phones, the time-code field,
// and floats out of range, infinite and NaN. Both must give the same bytes and the same floats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HotPathFixture.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

using namespace hotpathtest;

namespace
{
// Packets as separate blocks of exactly their frames, each starting at a chosen misalignment.
class Packets : public OutputBuffer, public InputBuffer
{
public:
    Packets(UInt32 framesPerPacket, UInt32 packets, UInt32 bytesPerFrame, UInt32 misalign, UInt32 headerBytes)
        : fFrames(framesPerPacket), fBytesPerFrame(bytesPerFrame), fMisalign(misalign), fHeader(headerBytes),
          fBlocks(packets,
                  std::vector<UInt8>(misalign + headerBytes + size_t(framesPerPacket) * bytesPerFrame)),
          fPresent(packets, true)
    {
        // Input frames start after the header (a multiple of four bytes).
        InitInputBuffer(SInt32(framesPerPacket), SInt32(bytesPerFrame / 4), SInt32(packets),
                        SInt32(headerBytes / 4), 0);
    }
    int MaxNumberOfDataPackets() const override { return int(fBlocks.size()); }
    UInt8* FirstSampleInPacket(int p) override
    {
        return fPresent[size_t(p)] ? fBlocks[size_t(p)].data() + fMisalign + fHeader : nullptr;
    }
    void ChaseInputPackets() override {}
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return true; }
    void* GetPacket(unsigned p) override
    {
        return p < fBlocks.size() && fPresent[p] ? fBlocks[p].data() + fMisalign : nullptr;
    }
    CycleTime GetSampleTimeStamp(unsigned, int, int) override { return CycleTime{}; }

    UInt32 fFrames, fBytesPerFrame, fMisalign, fHeader;
    std::vector<std::vector<UInt8>> fBlocks;
    std::vector<bool> fPresent;
};

// Floats that exercise every packing rule: in range, just past full scale, far out of range,
// infinite, NaN, tiny, and arbitrary bit patterns.
float AnyFloat(std::mt19937& rng)
{
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             2147483392.0f / kFull,
                             2147483520.0f / kFull,
                             1.0000001f,
                             -1.0000001f,
                             1e30f,
                             -1e30f,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::denorm_min(),
                             -1e-10f};
    switch (rng() % 8)
    {
    case 0:
        return special[rng() % std::size(special)];
    case 1:
    {
        const UInt32 bits = UInt32(rng());
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    default:
        return std::uniform_real_distribution<float>(-1.25f, 1.25f)(rng);
    }
}

float AnyScale(std::mt19937& rng)
{
    const float scales[] = {0.0f, kUnityChannelScale, kFull, CalcVolumeScaleFactor(48),
                            CalcVolumeScaleFactor(95)};
    return rng() % 6 ? scales[rng() % std::size(scales)] : AnyFloat(rng);
}

struct Layout
{
    UInt32 channels, firstChannel, bytesPerFrame, framesPerPacket, packets, misalign;
    std::string Describe() const
    {
        std::ostringstream s;
        s << channels << " channels at " << firstChannel << ", " << bytesPerFrame << " bytes per frame, "
          << framesPerPacket << " frames per packet, misaligned by " << misalign;
        return s.str();
    }
};

// Every width at the start, in the middle and at the end of the frame, frames of whole quadlets
// (with the extra quadlet of the bus) and of odd sizes, one to sixteen frames per packet.
Layout AnyLayout(std::mt19937& rng)
{
    Layout l{};
    l.channels = 1 + UInt32(rng() % 8);
    // Channels beyond the stream; now and then a stream that starts one channel too late to fit.
    const UInt32 extra = UInt32(rng() % 8);
    l.firstChannel = rng() % 16 ? UInt32(rng() % (extra + 1)) : extra + 1;
    const UInt32 used = 3 * (l.channels + extra);
    l.bytesPerFrame = rng() % 2 ? 4 * ((used + 3) / 4) + 4 * UInt32(rng() % 2) : used + UInt32(rng() % 3);
    l.framesPerPacket = 1u << (rng() % 5);
    l.packets = 1 + UInt32(rng() % 5);
    l.misalign = UInt32(rng() % 4);
    return l;
}

class VectorLoops : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fBefore = ActiveSampleLoops();
        for (SampleLoops loops : kAllSampleLoops)
            if (loops != SampleLoops::kPlain && SampleLoopsAvailable(loops))
                fSets.push_back(loops);
        if (fSets.empty())
            GTEST_SKIP() << "the processor has no vector loops";
    }
    void TearDown() override { SelectSampleLoops(fBefore); }

    SampleLoops fBefore = SampleLoops::kPlain;
    std::vector<SampleLoops> fSets; // the vector sets the processor has
};
} // namespace

// Packing: the same bytes everywhere in the packets, the guard bytes around the stream included.
TEST_F(VectorLoops, PackLikeThePlainLoops)
{
    std::mt19937 rng(20261213);
    for (int round = 0; round < 3000; ++round)
    {
        const Layout l = AnyLayout(rng);
        const UInt32 total = l.framesPerPacket * l.packets;
        const UInt32 first = UInt32(rng() % total);
        const UInt32 count = 1 + UInt32(rng() % (total - first));
        const UInt32 n = l.channels;
        // One spare frame in front for the delayed channels, one float of misalignment.
        std::vector<float> mix(size_t(total + 1) * n + 1);
        for (float& v : mix)
            v = AnyFloat(rng);
        float* frames = mix.data() + 1 + n;
        CopyArgs a = Args(frames, first, count, l.firstChannel, n);
        a.fDelayLeft = rng() % 2;
        a.fFlags = UInt32(rng() % 4);
        a.fPhonesSource = l.firstChannel + UInt32(rng() % (n + 1));
        a.fPhonesDest = UInt32(rng() % (l.bytesPerFrame / 3));
        a.fPhonesLevel = UInt32(rng() % 130);
        for (UInt32 k = 0; k < 8; ++k)
        {
            a.fMainLevels[k] = UInt32(rng() % 130);
            a.fScaleFactors[k] = AnyScale(rng);
        }
        const SInt32 keep = rng() % 4 == 0 ? SInt32(rng() % (l.bytesPerFrame - 1)) : -1;

        Packets plain(l.framesPerPacket, l.packets, l.bytesPerFrame, l.misalign, 0);
        for (auto& block : plain.fBlocks)
            for (UInt8& b : block)
                b = UInt8(rng());
        if (l.packets > 1 && rng() % 3 == 0)
            plain.fPresent[rng() % l.packets] = false;
        const std::vector<std::vector<UInt8>> before = plain.fBlocks;
        const UInt32 from = UInt32(rng() % l.framesPerPacket);
        const UInt32 to = from + UInt32(rng() % (l.framesPerPacket - from + 1));
        const float* even = a.fDelayLeft ? frames - n : frames;

        ASSERT_TRUE(SelectSampleLoops(SampleLoops::kPlain));
        ClipOutputSamples(plain, l.framesPerPacket, l.bytesPerFrame, keep, a);
        const std::vector<std::vector<UInt8>> plainClipped = plain.fBlocks;
        // One packet written directly, with separate even and odd pointers.
        const float* plainPointers[2] = {even, frames};
        CopyOutputPacket(plainPointers[0], plainPointers[1], from, to, plain.fBlocks[0].data() + l.misalign,
                         l.bytesPerFrame, keep, a);

        for (SampleLoops loops : fSets)
        {
            SCOPED_TRACE(SampleLoopsName(loops));
            Packets vector(l.framesPerPacket, l.packets, l.bytesPerFrame, l.misalign, 0);
            vector.fBlocks = before;
            vector.fPresent = plain.fPresent;
            ASSERT_TRUE(SelectSampleLoops(loops));
            ClipOutputSamples(vector, l.framesPerPacket, l.bytesPerFrame, keep, a);
            ASSERT_EQ(vector.fBlocks, plainClipped)
                << l.Describe() << "; frames " << first << "+" << count << ", flags " << a.fFlags
                << ", delay " << a.fDelayLeft << ", keep " << keep;

            const float* pointers[2] = {even, frames};
            CopyOutputPacket(pointers[0], pointers[1], from, to, vector.fBlocks[0].data() + l.misalign,
                             l.bytesPerFrame, keep, a);
            ASSERT_EQ(vector.fBlocks, plain.fBlocks)
                << l.Describe() << "; one packet, frames " << from << "-" << to;
            EXPECT_EQ(pointers[0], plainPointers[0]);
            EXPECT_EQ(pointers[1], plainPointers[1]);
        }
    }
}

// Every packing rule in every lane of every width: one odd value among ordinary ones, at each
// channel of a frame in each position of the frame group.
TEST_F(VectorLoops, PacksEveryRuleInEveryLane)
{
    const float odd[] = {1.0f,
                         2.0f,
                         -2.0f,
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         2147483392.0f / kFull,
                         -1e-10f};
    for (SampleLoops loops : fSets)
        for (UInt32 n = 2; n <= 8; ++n)
            for (UInt32 at = 0; at < 8 * n; ++at)
                for (float v : odd)
                {
                    SCOPED_TRACE(SampleLoopsName(loops));
                    ASSERT_TRUE(SelectSampleLoops(loops));
                    constexpr UInt32 kFrames = 8;
                    TestOutputBuffer out(kFrames, 1, 3 * n + 1);
                    std::vector<float> mix(size_t(kFrames) * n, 0.25f);
                    mix[at] = v;
                    CopyArgs a = Args(mix.data(), 0, kFrames, 0, n);
                    a.fFlags = n == 8 ? UInt32(kCopyArgsMainVolInDriver) : 0u;
                    ASSERT_EQ(out.Clip(a), 0);
                    const UInt32 written = n & ~1u;
                    for (UInt32 f = 0; f < kFrames; ++f)
                        for (UInt32 k = 0; k < written; ++k)
                            ASSERT_EQ(out.Channel(f, k), Packed((f * n + k == at ? v : 0.25f) * kFull))
                                << n << " channels, value " << v << " at " << at << ", frame " << f
                                << " channel " << k;
                }
}

// Unpacking: the same floats bit for bit, and the client's floats outside the stream untouched.
TEST_F(VectorLoops, UnpackLikeThePlainLoops)
{
    std::mt19937 rng(1213);
    for (int round = 0; round < 3000; ++round)
    {
        const Layout l = AnyLayout(rng);
        const UInt32 total = l.framesPerPacket * l.packets;
        const UInt32 first = UInt32(rng() % total);
        const UInt32 count = 1 + UInt32(rng() % (total - first));
        const UInt32 n = l.channels;
        // Input frames are whole quadlets.
        const UInt32 bytesPerFrame = 4 * ((l.bytesPerFrame + 3) / 4);
        const UInt32 header = 4 * UInt32(rng() % 3);
        Packets ring(l.framesPerPacket, l.packets, bytesPerFrame, l.misalign, header);
        for (auto& block : ring.fBlocks)
            for (UInt8& b : block)
                b = UInt8(rng());
        if (l.packets > 1 && rng() % 3 == 0)
            ring.fPresent[rng() % l.packets] = false;

        const bool delay = rng() % 2;
        // The client's frames (one more with the delay), one float of misalignment.
        const size_t size = size_t(count + (delay ? 1 : 0)) * n + 1;
        std::vector<float> plain(size, 9.0f);
        CopyArgs a = Args(nullptr, first, count, l.firstChannel, n);
        a.fDelayLeft = delay;
        ASSERT_TRUE(SelectSampleLoops(SampleLoops::kPlain));
        a.fBuffer = plain.data() + 1;
        ConvertInputSamples(ring, a);

        // One packet read directly, from a frame inside it to another.
        const UInt32 from = UInt32(rng() % l.framesPerPacket);
        const UInt32 to = from + UInt32(rng() % (l.framesPerPacket - from + 1));
        const size_t one = size_t(to - from + 1) * n + 1;
        const UInt8* packet = ring.fBlocks[0].data() + l.misalign;
        std::vector<float> plainOne(one, 9.0f);
        float* plainPointers[2] = {plainOne.data() + 1 + (delay ? n : 0), plainOne.data() + 1};
        CopyInputPacket(plainPointers[0], plainPointers[1], packet, header / 4, bytesPerFrame, from, to,
                        l.firstChannel, n);

        for (SampleLoops loops : fSets)
        {
            SCOPED_TRACE(SampleLoopsName(loops));
            ASSERT_TRUE(SelectSampleLoops(loops));
            std::vector<float> vector(size, 9.0f);
            a.fBuffer = vector.data() + 1;
            ConvertInputSamples(ring, a);
            ASSERT_EQ(std::memcmp(vector.data(), plain.data(), size * sizeof(float)), 0)
                << l.Describe() << "; frames " << first << "+" << count << ", delay " << delay;

            std::vector<float> vectorOne(one, 9.0f);
            float* pointers[2] = {vectorOne.data() + 1 + (delay ? n : 0), vectorOne.data() + 1};
            CopyInputPacket(pointers[0], pointers[1], packet, header / 4, bytesPerFrame, from, to,
                            l.firstChannel, n);
            ASSERT_EQ(std::memcmp(vectorOne.data(), plainOne.data(), one * sizeof(float)), 0)
                << l.Describe() << "; one packet, frames " << from << "-" << to << ", delay " << delay;
            EXPECT_EQ(pointers[0] - vectorOne.data(), plainPointers[0] - plainOne.data());
            EXPECT_EQ(pointers[1] - vectorOne.data(), plainPointers[1] - plainOne.data());
        }
    }
}

namespace
{
// Packets back to back in one block (the loops then write and read runs of packets at once, and
// whole stores may cross from one packet into the next), with spare bytes after the last.
class BackToBack : public OutputBuffer, public InputBuffer
{
public:
    static constexpr UInt32 kSpare = 40;
    BackToBack(UInt32 framesPerPacket, UInt32 packets, UInt32 bytesPerFrame, UInt32 misalign)
        : fPacketBytes(size_t(framesPerPacket) * bytesPerFrame), fMisalign(misalign),
          fBytes(misalign + packets * fPacketBytes + kSpare), fPresent(packets, true)
    {
        InitInputBuffer(SInt32(framesPerPacket), SInt32(bytesPerFrame / 4), SInt32(packets), 0, 0);
    }
    int MaxNumberOfDataPackets() const override { return int(fPresent.size()); }
    UInt8* FirstSampleInPacket(int p) override
    {
        return fPresent[size_t(p)] ? fBytes.data() + fMisalign + size_t(p) * fPacketBytes : nullptr;
    }
    void ChaseInputPackets() override {}
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return true; }
    void* GetPacket(unsigned p) override
    {
        return p < fPresent.size() ? FirstSampleInPacket(int(p)) : nullptr;
    }
    CycleTime GetSampleTimeStamp(unsigned, int, int) override { return CycleTime{}; }

    size_t fPacketBytes;
    UInt32 fMisalign;
    std::vector<UInt8> fBytes;
    std::vector<bool> fPresent;
};
} // namespace

// Packets back to back, more of them than are looked up at once: the same bytes (the spare bytes
// after the last packet and the gaps between streams included) and the same floats as the plain
// loops.
TEST_F(VectorLoops, PacketsBackToBackLikeThePlainLoops)
{
    std::mt19937 rng(614);
    for (int round = 0; round < 1500; ++round)
    {
        Layout l = AnyLayout(rng);
        l.packets = 1 + UInt32(rng() % 80);
        // Frames of whole quadlets, or exactly the stream's pairs (frames filled by the stream).
        const UInt32 n = l.channels;
        if (rng() % 2)
        {
            l.firstChannel = 0;
            l.bytesPerFrame = 3 * std::max(2u, n & ~1u);
        }
        l.bytesPerFrame = rng() % 3 ? l.bytesPerFrame : 4 * ((l.bytesPerFrame + 3) / 4);
        const UInt32 total = l.framesPerPacket * l.packets;
        const UInt32 first = UInt32(rng() % total);
        const UInt32 count = 1 + UInt32(rng() % (total - first));
        std::vector<float> mix(size_t(total + 1) * n + 1);
        for (float& v : mix)
            v = AnyFloat(rng);
        CopyArgs a = Args(mix.data() + 1 + n, first, count, l.firstChannel, n);
        a.fDelayLeft = rng() % 2;
        a.fFlags = UInt32(rng() % 4);
        a.fPhonesSource = l.firstChannel + UInt32(rng() % (n + 1));
        a.fPhonesDest = UInt32(rng() % (l.bytesPerFrame / 3));
        for (UInt32 k = 0; k < 8; ++k)
        {
            a.fMainLevels[k] = UInt32(rng() % 130);
            a.fScaleFactors[k] = AnyScale(rng);
        }
        const SInt32 keep = rng() % 4 == 0 ? SInt32(rng() % (l.bytesPerFrame - 1)) : -1;

        BackToBack plain(l.framesPerPacket, l.packets, l.bytesPerFrame, l.misalign);
        for (UInt8& b : plain.fBytes)
            b = UInt8(rng());
        if (l.packets > 1 && rng() % 3 == 0)
            plain.fPresent[rng() % l.packets] = false;
        const std::vector<UInt8> before = plain.fBytes;

        // Input: the client's frames (one more with the delay) behind one float of misalignment.
        const bool inputFits = l.bytesPerFrame % 4 == 0;
        const size_t size = size_t(count + 1) * n + 1;
        std::vector<float> plainFloats(size, 9.0f);
        CopyArgs in = Args(nullptr, first, count, l.firstChannel, n);
        in.fDelayLeft = a.fDelayLeft;

        ASSERT_TRUE(SelectSampleLoops(SampleLoops::kPlain));
        if (inputFits)
        {
            in.fBuffer = plainFloats.data() + 1;
            ConvertInputSamples(plain, in);
        }
        ClipOutputSamples(plain, l.framesPerPacket, l.bytesPerFrame, keep, a);

        for (SampleLoops loops : fSets)
        {
            SCOPED_TRACE(SampleLoopsName(loops));
            ASSERT_TRUE(SelectSampleLoops(loops));
            BackToBack vector(l.framesPerPacket, l.packets, l.bytesPerFrame, l.misalign);
            vector.fBytes = before;
            vector.fPresent = plain.fPresent;
            if (inputFits)
            {
                std::vector<float> floats(size, 9.0f);
                in.fBuffer = floats.data() + 1;
                ConvertInputSamples(vector, in);
                ASSERT_EQ(std::memcmp(floats.data(), plainFloats.data(), size * sizeof(float)), 0)
                    << l.Describe() << "; " << l.packets << " packets, frames " << first << "+" << count
                    << ", delay " << in.fDelayLeft;
            }
            ClipOutputSamples(vector, l.framesPerPacket, l.bytesPerFrame, keep, a);
            ASSERT_EQ(vector.fBytes, plain.fBytes)
                << l.Describe() << "; " << l.packets << " packets, frames " << first << "+" << count
                << ", flags " << a.fFlags << ", delay " << a.fDelayLeft << ", keep " << keep;
        }
    }
}

// Frames wider than the stream by far (a stream among many in the frame): every width at the start
// and at the end of frames of 52, 68 and 100 bytes, runs that end at every frame of a group, with
// and without the delayed channel; the same bytes and floats as the plain loops.
TEST_F(VectorLoops, WideFramesLikeThePlainLoops)
{
    std::mt19937 rng(1968);
    for (UInt32 n = 1; n <= 8; ++n)
        for (UInt32 bytesPerFrame : {52u, 68u, 100u})
            for (UInt32 firstChannel : {0u, bytesPerFrame / 3 - n})
                for (UInt32 count = 1; count <= 9; ++count)
                    for (UInt32 delay = 0; delay < 2; ++delay)
                    {
                        constexpr UInt32 kFramesPerPacket = 8, kPackets = 3;
                        const UInt32 first = UInt32(rng() % (kFramesPerPacket * kPackets - count + 1));
                        std::vector<float> mix(size_t(kFramesPerPacket * kPackets + 1) * n + 1);
                        for (float& v : mix)
                            v = AnyFloat(rng);
                        CopyArgs a = Args(mix.data() + 1 + n, first, count, firstChannel, n);
                        a.fDelayLeft = delay;
                        a.fFlags = n == 8 ? UInt32(kCopyArgsMainVolInDriver) : 0u;
                        for (UInt32 k = 0; k < 8; ++k)
                        {
                            a.fMainLevels[k] = UInt32(rng() % 130);
                            a.fScaleFactors[k] = AnyScale(rng);
                        }
                        CopyArgs in = Args(nullptr, first, count, firstChannel, n);
                        in.fDelayLeft = delay;
                        const size_t size = size_t(count + 1) * n + 1;

                        BackToBack plain(kFramesPerPacket, kPackets, bytesPerFrame, 1);
                        for (UInt8& b : plain.fBytes)
                            b = UInt8(rng());
                        const std::vector<UInt8> before = plain.fBytes;
                        std::vector<float> plainFloats(size, 9.0f);
                        ASSERT_TRUE(SelectSampleLoops(SampleLoops::kPlain));
                        in.fBuffer = plainFloats.data() + 1;
                        ConvertInputSamples(plain, in);
                        ClipOutputSamples(plain, kFramesPerPacket, bytesPerFrame, -1, a);

                        for (SampleLoops loops : fSets)
                        {
                            SCOPED_TRACE(SampleLoopsName(loops));
                            ASSERT_TRUE(SelectSampleLoops(loops));
                            BackToBack vector(kFramesPerPacket, kPackets, bytesPerFrame, 1);
                            vector.fBytes = before;
                            std::vector<float> floats(size, 9.0f);
                            in.fBuffer = floats.data() + 1;
                            ConvertInputSamples(vector, in);
                            ASSERT_EQ(std::memcmp(floats.data(), plainFloats.data(), size * sizeof(float)), 0)
                                << n << " channels at " << firstChannel << " of " << bytesPerFrame
                                << "-byte frames, frames " << first << "+" << count << ", delay " << delay;
                            ClipOutputSamples(vector, kFramesPerPacket, bytesPerFrame, -1, a);
                            ASSERT_EQ(vector.fBytes, plain.fBytes)
                                << n << " channels at " << firstChannel << " of " << bytesPerFrame
                                << "-byte frames, frames " << first << "+" << count << ", delay " << delay;
                        }
                    }
}
