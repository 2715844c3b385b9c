// The Thunderbolt stream buffers: the first boundary from the frames written since the start,
// the rate check just after a wrap and after a stall, the chase over status words, and the output
// halves that together cover the whole ring.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "clock/MachineClock.h"
#include "engine/TBTBuffers.h"
#include "engine/TBTTimeConverter.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
constexpr UInt64 kBuffersSecondNs = 1'000'000'000ULL;
constexpr UInt32 kTicksPerFrame = 2604; // about 48 kHz at 125 MHz

FixedPoint64 ToFixed(CycleTime t)
{
    return FixedPoint64(SInt32(t.fCycle / 4096), 0) +
           FixedPoint64::FromRaw(SInt64((UInt64(t.fOffset) << 32) / (3072ull * 65536ull)));
}

class TBTBuffersTest : public ::testing::Test
{
protected:
    static constexpr SInt32 kFramesPerPacket = 8;
    static constexpr SInt32 kPackets = 64; // 512 frames

    void SetUp() override
    {
        MachineClock::UseVirtualClock(0);
        ASSERT_TRUE(fConverter.Init());
        // A converter locked to 8 ns per tick, the counter at 1000 at 5 s.
        for (int i = 0; i < 10; i++)
        {
            const UInt64 n = 5 * kBuffersSecondNs + UInt64(i) * 3'750'000;
            fConverter.AddMeasurement(n, 1000 + UInt32((n - 5 * kBuffersSecondNs) / 8));
        }
        ASSERT_EQ(fConverter.GetPeriod(), 0x8000000);
        ASSERT_EQ(fInput.Init(kFramesPerPacket, 32, kPackets, &fConverter), kIOReturnSuccess);
        N = fInput.GetFrameCount();
    }
    // Frames first..last (inclusive) written by the interface, stamped from base.
    void Write(UInt32 first, UInt32 last, UInt32 base)
    {
        for (UInt32 f = first; f <= last; f++)
        {
            fInput.FrameQuadlet(f, 0) = base + f * kTicksPerFrame;
            fInput.FrameQuadlet(f, 1) = 3;
        }
    }

    ThunderboltTimeConverter fConverter;
    ThunderboltInputBuffer fInput;
    UInt32 N = 0;
};

TEST_F(TBTBuffersTest, TheInputRingStartsEmptyAndGivesItsPackets)
{
    EXPECT_EQ(N, 512u);
    EXPECT_EQ(fInput.GetBufferSizeInBytes(), 512u * 128);
    ASSERT_NE(fInput.GetBufferDescriptor(), nullptr);
    for (UInt32 f = 0; f < N; f++)
        ASSERT_EQ(fInput.FrameQuadlet(f, 1), ThunderboltInputBuffer::kStatusEmpty) << f;
    EXPECT_EQ(static_cast<UInt8*>(fInput.GetPacket(3)),
              static_cast<UInt8*>(fInput.GetPacket(0)) + 3 * kFramesPerPacket * 128);
    EXPECT_EQ(fInput.GetPacket(kPackets), nullptr);
    EXPECT_EQ(fInput.GetFirstFrameQuadlet(), 2);
    ThunderboltInputBuffer bad;
    EXPECT_EQ(bad.Init(8, 2, 4, &fConverter), kIOReturnBadArgument);
}

TEST_F(TBTBuffersTest, TheFirstBoundaryIsExtrapolatedOverTheIntervalsWritten)
{
    CycleTime t;
    EXPECT_FALSE(fInput.GetTimeOfFirstBufferBoundary(t)) << "nothing written";
    const UInt32 base = 1000 + 20'000'000;
    Write(0, 0, base);
    EXPECT_FALSE(fInput.GetTimeOfFirstBufferBoundary(t)) << "one frame gives no interval";

    // k frames written span k - 1 intervals: the boundary (frame N) lies N intervals after
    // frame 0, whatever k is.
    for (UInt32 k : {2u, 100u, 480u, 512u})
    {
        SCOPED_TRACE(k);
        Write(0, k - 1, base);
        ASSERT_TRUE(fInput.GetTimeOfFirstBufferBoundary(t));
        const FixedPoint64 expected = fConverter.TimestampToCycleTime(base + N * kTicksPerFrame);
        EXPECT_LE(std::abs((ToFixed(t) - expected).GetRaw()), SInt64(1) << 20) << "within 1/4096 cycle";
        EXPECT_EQ(fInput.GetBoundaryStamp(), base);
    }
}

TEST_F(TBTBuffersTest, TheRateCheckJustAfterAWrapAndAfterAStall)
{
    const UInt32 base = 1000 + 20'000'000;
    const UInt32 pass = N * kTicksPerFrame;
    const FixedPoint64 cyclesPerFrame = fConverter.ClockDurationToCycleTimeDuration(kTicksPerFrame);
    const unsigned expectedIst = unsigned((cyclesPerFrame * FixedPoint64(3072 * 65536, 0)).GetIntegerPart());

    // The first pass has begun: 24 frames written, the boundary stamp is frame 0's.
    Write(0, 23, base);
    CycleTime first;
    ASSERT_TRUE(fInput.GetTimeOfFirstBufferBoundary(first));

    // Each case writes what the interface wrote since the one before, then checks; the answer is
    // the ring boundary after the newest frame and the stamp predicted for it.
    struct Case
    {
        const char* name;
        std::function<void()> interfaceWrites;
        UInt32 boundaryStamp;
    };
    const Case cases[] = {
        {.name = "just after the wrap: frame 0 at the stamp, 23 frames after it",
         .interfaceWrites = [] {},
         .boundaryStamp = base + pass},
        {.name = "after a stall: a whole pass went by unseen, frame 0 starts the next",
         .interfaceWrites =
             [&]
         {
             Write(0, N - 1, base + pass);
             fInput.FrameQuadlet(0, 0) = base + 2 * pass;
         },
         .boundaryStamp = base + 2 * pass},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.interfaceWrites();
        unsigned ist = 0;
        FixedPoint64 time;
        long long sample = 0;
        ASSERT_TRUE(fInput.CheckSampleRate(ist, time, false, sample, 0));
        EXPECT_NEAR(double(ist), double(expectedIst), expectedIst * 1e-3);
        const FixedPoint64 expected = fConverter.TimestampToCycleTime(c.boundaryStamp);
        EXPECT_LE(std::abs((time - expected).GetRaw()), SInt64(1) << 24) << "within 1/256 cycle";
        EXPECT_NEAR(double(fInput.GetBoundaryStamp()), double(c.boundaryStamp), double(N));
        const FixedPoint64 wake = ToFixed(fInput.GetNextWakeupCycleTime());
        const FixedPoint64 expectedWake =
            FMod(expected + cyclesPerFrame * FixedPoint64(SInt32(N), 0), FixedPoint64(8000, 0));
        EXPECT_LE(std::abs((wake - expectedWake).GetRaw()), SInt64(1) << 24);
    }

    // Frame 0 just at the stamp and nothing written after it: no measurement.
    Write(0, N - 1, fInput.GetBoundaryStamp() - pass);
    fInput.FrameQuadlet(0, 0) = fInput.GetBoundaryStamp();
    unsigned ist = 0;
    FixedPoint64 time;
    long long sample = 0;
    EXPECT_FALSE(fInput.CheckSampleRate(ist, time, false, sample, 0));
}

TEST_F(TBTBuffersTest, TheChaseTakesPacketsUpToTheOneTheInterfaceFills)
{
    // Packets 1 to 3 filled, packet 4 marked (status 0) as the one being filled.
    for (UInt32 p = 1; p <= 3; p++)
        fInput.FrameQuadlet(p * kFramesPerPacket, 1) = 3;
    fInput.FrameQuadlet(4 * kFramesPerPacket, 1) = 0;
    fInput.ChaseInputPackets();
    EXPECT_EQ(fInput.GetWriteHead(), 3);
    EXPECT_EQ(fInput.GetNewestCountedSlot(), 2);
    for (UInt32 p = 1; p <= 3; p++)
        EXPECT_EQ(fInput.FrameQuadlet(p * kFramesPerPacket, 1), ThunderboltInputBuffer::kStatusTaken);
    // A ring without any 0 is taken once around, not forever.
    fInput.FrameQuadlet(4 * kFramesPerPacket, 1) = 3;
    fInput.ChaseInputPackets();
    EXPECT_EQ(fInput.GetWriteHead(), 3);
}

TEST(TBTOutputProgram, HalvesAAndBTogetherCoverTheWholeRing)
{
    MachineClock::UseVirtualClock(0);
    ThunderboltOutputProgram program;
    ASSERT_EQ(program.Init(8, 64, 32), kIOReturnSuccess);
    EXPECT_EQ(program.GetBufferSizeInBytes(), 512u * 128 * 2);
    ASSERT_NE(program.GetBufferDescriptor(), nullptr);
    UInt8* ring = static_cast<UInt8*>(program.GetBufferDescriptor()->getBytesNoCopy());
    std::set<UInt8*> firstSamples;
    for (int half = 0; half < 2; half++)
    {
        OutputBuffer* b = program.GetBuffer(half);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->MaxNumberOfDataPackets(), 64);
        EXPECT_EQ(b->FirstSampleInPacket(64), nullptr);
        for (int p = 0; p < 64; p++)
            for (int f = 0; f < 8; f++)
                firstSamples.insert(b->FirstSampleInPacket(p) + f * 128);
    }
    EXPECT_EQ(program.GetBuffer(2), nullptr);
    // Every frame of the ring is written by exactly one half, 32 bytes into the frame.
    ASSERT_EQ(firstSamples.size(), 1024u);
    EXPECT_EQ(*firstSamples.begin(), ring + 32);
    EXPECT_EQ(*firstSamples.rbegin(), ring + 1023 * 128 + 32);
    EXPECT_EQ(program.GetBuffer(0)->FirstSampleInPacket(0), ring + 32) << "A takes the first half";

    CycleTime t{.fCycle = 17 * 4096, .fOffset = 5 * 65536};
    program.SetNextWakeupCycleTime(t);
    EXPECT_EQ(program.GetBufferTime().fCycle, t.fCycle);
    EXPECT_EQ(program.GetBufferTime().fOffset, t.fOffset);
}
} // namespace
