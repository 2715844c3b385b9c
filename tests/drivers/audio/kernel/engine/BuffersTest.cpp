/*
 * Checks fixed-point arithmetic, the byte layout of output buffers, the two-half output program
 * and the input buffer's layout and resync against exact expected values. Small subclasses supply
 * the virtual parts: one puts an output buffer over a plain vector, another holds two of these as
 * the halves of a program, and the input side gets a buffer with preset heads and a watcher that
 * counts calls. Buffers and programs go through their Init first, because the layout and limits
 * under test follow from its arguments.
 */
#include "support/FixedPoint64.h"
#include "engine/InputBuffer.h"
#include "engine/InputBufferWatcher.h"
#include "engine/OutputBuffer.h"
#include "engine/OutputProgram.h"
#include "libkern/IOReturn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

// Scales by 2^32, so 1.5 becomes raw 0x180000000. The cast cuts any finer remainder toward zero.
constexpr FixedPoint64 Fx(double v)
{
    return FixedPoint64::FromRaw(int64_t(v * 4294967296.0));
}

TEST(FixedPoint64, Division)
{
    struct Case
    {
        const char* what;
        FixedPoint64 a, b;
        int64_t expected;
    };
    // Results are compared as raw values, so one wrong low bit fails. 1/12 is 2^32 / 12 =
    // 357913941.33, cut to 0x15555555. With the raw divisor 3, the numerator 2^32 moved up 30
    // places is 2^62, and the 2 places left of the 32 take the divisor down to 0.
    const Case cases[] = {
        {"1/12", Fx(1), Fx(12), 0x15555555},
        {"8000/41895 with 18 places of shift", Fx(8000), Fx(41895), int64_t((8000ull << 32) / 41895)},
        {"-1/12 truncates toward zero", Fx(-1), Fx(12), -0x15555555},
        {"6 / -2", Fx(6), Fx(-2), Fx(-3).GetRaw()},
        {"0 / 5", Fx(0), Fx(5), 0},
        {"divisor shifted to 0 gives the shifted numerator", Fx(1), FixedPoint64::FromRaw(3),
         int64_t(1) << 62},
        {"by 0", Fx(1.5), Fx(0), int64_t(3) << 61},
        {"overflowing quotient wraps instead of trapping", FixedPoint64::FromRaw(INT64_MIN),
         FixedPoint64::FromRaw(-1), INT64_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ((c.a / c.b).GetRaw(), c.expected) << c.what;
    EXPECT_EQ(kErrorThreshold.GetRaw(), 0x15555555);
    EXPECT_EQ(FixedPoint64(0, 0x15555555), kErrorThreshold);
}

TEST(FixedPoint64, MultiplicationAndModulo)
{
    struct Case
    {
        FixedPoint64 a, b, product, mod;
    };
    // The remainder takes the sign of the dividend: -5.5 mod 2 is -1.5, but 5.5 mod -2 is 1.5.
    // Modulo 0 hands back the dividend. The smallest fraction squared is 2^-64, below the last
    // bit, so the product is 0.
    const Case cases[] = {
        {Fx(-1.5), Fx(2), Fx(-3), Fx(-1.5)},
        {Fx(0.5), Fx(0.5), Fx(0.25), Fx(0)},
        {Fx(-0.5), Fx(-0.5), Fx(0.25), Fx(0)},
        {Fx(5.5), Fx(2), Fx(11), Fx(1.5)},
        {Fx(-5.5), Fx(2), Fx(-11), Fx(-1.5)},
        {Fx(5.5), Fx(-2), Fx(-11), Fx(1.5)},
        {Fx(7), Fx(0), Fx(0), Fx(7)},
        {FixedPoint64(0, 1), FixedPoint64(0, 1), Fx(0), Fx(0)},
        // 2^20 x 2^20 overflows the integer part and wraps modulo 2^64.
        {Fx(1048576), Fx(1048576), Fx(0), Fx(0)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ((c.a * c.b).GetRaw(), c.product.GetRaw()) << c.a.GetRaw() << " x " << c.b.GetRaw();
        EXPECT_EQ(FMod(c.a, c.b).GetRaw(), c.mod.GetRaw()) << c.a.GetRaw() << " mod " << c.b.GetRaw();
    }
    // A plain INT64_MIN % -1 is undefined in C++ and traps on some processors, so this pair must
    // be handled without it.
    EXPECT_EQ(FMod(FixedPoint64::FromRaw(INT64_MIN), FixedPoint64::FromRaw(-1)).GetRaw(), 0);
    EXPECT_EQ(FixedPoint64(-2, 0x80000000).GetRaw(), Fx(-1.5).GetRaw()) << "built from its two words";
    // The integer part rounds down, not toward zero: -1.5 is held as -2 plus the fraction
    // 0x80000000 / 2^32 = 0.5.
    EXPECT_EQ(Fx(-1.5).GetIntegerPart(), -2);
    EXPECT_EQ(Fx(-1.5).GetFraction(), 0x80000000u);
}

// An output buffer over plain memory; packets listed in fEmpty carry no samples.
class MemoryOutputBuffer : public OutputBuffer
{
public:
    MemoryOutputBuffer(int packets, int bytesPerPacket)
        : fPackets(packets), fBytesPerPacket(bytesPerPacket), fMemory(size_t(packets * bytesPerPacket))
    {
    }
    int MaxNumberOfDataPackets() const override { return fPackets; }
    // Null marks a packet without samples; writes to its frames are then expected to be refused or
    // to change nothing.
    UInt8* FirstSampleInPacket(int packet) override
    {
        for (int e : fEmpty)
            if (e == packet)
                return nullptr;
        return fMemory.data() + size_t(packet * fBytesPerPacket);
    }
    // Ignores fEmpty and checks no range, so tests must pass valid indices. With 96-byte packets
    // and 3 quadlets per frame, frame 5 of packet 1 starts at 96 + 5 x 12 = 156.
    UInt8* Frame(int packet, int frame, int quadletsPerFrame)
    {
        return fMemory.data() + size_t(packet * fBytesPerPacket + frame * quadletsPerFrame * 4);
    }

    int fPackets;
    int fBytesPerPacket;
    std::vector<int> fEmpty;
    std::vector<UInt8> fMemory;
};

TEST(OutputBuffer, PacketSlotsCoverTheSlowestClockPerGranule)
{
    struct Case
    {
        int dataPackets, granule, slots;
    };
    // 384 packets of 8 frames at 41895 Hz and 8000 cycles a second last 3072 x 8000 / 41895 =
    // 586.6 cycles. The expected slots fit 586 cut to whole granules plus two more: 586 / 8 gives
    // 73, and 75 x 8 = 600. Granule 0 adds just one slot, giving 587.
    const Case cases[] = {{384, 1, 588}, {384, 0, 587}, {384, 8, 600}, {0, 1, 2}, {1, 8, 16}};
    for (const Case& c : cases)
    {
        MemoryOutputBuffer b(1, 4);
        EXPECT_EQ(b.Init(8, c.dataPackets, 2, c.granule, 1, 0, 2, 0x1000, 0x2000), 0);
        EXPECT_EQ(b.GetPacketSlots(), c.slots) << c.dataPackets << " packets, granule " << c.granule;
    }
}

TEST(OutputBuffer, StatusBytesGoIntoTheRightFrame)
{
    // 4 packets of 8 frames, 3 quadlets per frame; packet 2 carries no samples.
    const int q = 3;
    MemoryOutputBuffer b(4, 8 * q * 4);
    b.fEmpty = {2};
    b.Init(8, 4, q, 1, /*midi*/ 9, /*flag*/ 10, /*time code*/ 6, 0x1000, 0x2000);

    // Frame numbers run through the whole buffer: 13 is packet 1, frame 5. The flag byte next to
    // the MIDI byte becomes 1, and the refused second write must leave 0x90 in place.
    EXPECT_TRUE(b.WriteMidiByte(13, 0x90));
    EXPECT_FALSE(b.WriteMidiByte(13, 0x45)) << "one MIDI byte per frame";
    EXPECT_EQ(b.Frame(1, 5, q)[9], 0x90);
    EXPECT_EQ(b.Frame(1, 5, q)[10], 1);
    EXPECT_TRUE(b.WriteMidiByte(14, 0x45));
    EXPECT_FALSE(b.WriteMidiByte(2 * 8 + 1, 0x11)) << "packet without samples";
    EXPECT_FALSE(b.WriteMidiByte(4 * 8, 0x11)) << "beyond the buffer";

    // S = inter-sample time >> 15; the position is limited to S - 3.
    const UInt32 ist = 33554431; // 48 kHz
    const unsigned S = ist >> 15;
    b.SetInterSampleTime(ist);
    struct Case
    {
        unsigned frame, fraction;
        bool alternate;
        UInt16 expected;
    };
    // S is 1023 here. Fraction 0x8000 gives 0x8000 x 1023 >> 16 = 511, so 0x11FF with the 0x1000
    // bit. Fraction 0xFFFF would give 1022 and is held at 1020, so 0x33FC with both bits.
    const Case cases[] = {
        {0, 0, false, 0x1000},
        {1, 0x8000, false, UInt16((0x8000u * S >> 16) | 0x1000)},
        {2, 0xFFFF, true, UInt16((S - 3) | 0x1000 | 0x2000)},
        {31, 0x4000, true, UInt16((0x4000u * S >> 16) | 0x3000)},
    };
    for (const Case& c : cases)
    {
        b.WriteSmpteTransition(c.frame, c.fraction, c.alternate);
        UInt8* p = b.Frame(int(c.frame / 8), int(c.frame % 8), q) + 6;
        EXPECT_EQ(UInt16(p[0] | p[1] << 8), c.expected) << "frame " << c.frame << ", low byte first";
    }

    // The value lands at byte 6, which fits a last argument counting three-byte samples: 2 x 3 =
    // 6, while 4 x 3 = 12 is already past a 12-byte frame. The high byte comes first, unlike the
    // transition word, and the third byte is 0.
    b.WriteAnalogSmpteValue(9, short(-2), 2);
    UInt8* s = b.Frame(1, 1, q) + 6;
    EXPECT_EQ(s[0], 0xFF);
    EXPECT_EQ(s[1], 0xFE);
    EXPECT_EQ(s[2], 0x00);
    // Comparing the whole memory also catches a stray write into a neighbouring frame or into the
    // packet listed as empty.
    std::vector<UInt8> before = b.fMemory;
    b.WriteAnalogSmpteValue(9, 0x1234, 4); // past the frame's bytes: nothing written
    b.WriteSmpteTransition(2 * 8, 0, false);
    EXPECT_EQ(b.fMemory, before);

    // With 0 frames per packet, no frame number can be divided into packet and frame, so the write
    // must be refused.
    MemoryOutputBuffer noFrames(1, 16);
    noFrames.Init(0, 1, 1, 1, 0, 1, 2, 0x1000, 0x2000);
    EXPECT_FALSE(noFrames.WriteMidiByte(0, 1));
}

// Each half holds 2 packets of 64 bytes, which is 8 frames of 2 quadlets. GetBuffer does not check
// its index, so only 0 and 1 may reach it.
class TwoHalvesProgram : public OutputProgram
{
public:
    TwoHalvesProgram() : fHalves{{2, 64}, {2, 64}} {}
    void OutputCallback() override {}
    OutputBuffer* GetBuffer(int index) override { return &fHalves[index]; }
    MemoryOutputBuffer fHalves[2];
};

TEST(OutputProgram, InterSampleLimitsPerRateMultiplier)
{
    struct Case
    {
        int framesPerPacket;
        unsigned max, min;
    };
    // The limits are periods, so the maximum belongs to the slowest clock. They shrink with the
    // rate multiplier: 38444032 / 2 = 19222016 for 16 frames per packet.
    const Case cases[] = {{8, 38444032, 32109504}, {16, 19222016, 16054752}, {32, 9611008, 8027376}};
    for (const Case& c : cases)
    {
        TwoHalvesProgram p;
        ASSERT_EQ(p.Init(c.framesPerPacket, 64, 10), 0);
        EXPECT_EQ(p.GetMaxInterSampleTime(), c.max) << "M = " << c.framesPerPacket / 8;
        EXPECT_EQ(p.GetMinInterSampleTime(), c.min);
        EXPECT_EQ(p.GetInterSampleTime(), c.max) << "starts at the slowest rate";
        EXPECT_EQ(p.GetFramesPerBuffer(), c.framesPerPacket * 64);
        // The setter returns the value it kept. 0 and 0xFFFFFFFF are pulled to the limits, while
        // min + 1 shows that a value inside them stays unchanged.
        EXPECT_EQ(p.SetInterSampleTime(0), c.min);
        EXPECT_EQ(p.SetInterSampleTime(0xFFFFFFFF), c.max);
        EXPECT_EQ(p.SetInterSampleTime(c.min + 1), c.min + 1);
        EXPECT_EQ(p.GetInterSampleTime(), c.min + 1);
    }
    TwoHalvesProgram bad;
    EXPECT_EQ(bad.Init(0, 64, 10), kIOReturnBadArgument);
}

TEST(OutputProgram, FlipAlternatesAndMidiGoesToTheChosenHalf)
{
    TwoHalvesProgram p;
    p.Init(8, 2, 2);
    for (int i = 0; i < 2; ++i)
        p.fHalves[i].Init(8, 2, 2, 1, 1, 0, 2, 0x1000, 0x2000);
    EXPECT_EQ(p.GetCurrentBufferIndex(), 0);
    EXPECT_EQ(p.FlipBuffer(), 1);
    EXPECT_EQ(p.FlipBuffer(), 0);
    // Half 0 is current, yet the byte must go to the half named by the last argument. Each half
    // keeps its own flags, so frame 3 is still free in half 0 after half 1 has refused it.
    EXPECT_TRUE(p.WriteMidiByte(3, 0xF8, 1));
    EXPECT_FALSE(p.WriteMidiByte(3, 0xF8, 1));
    EXPECT_TRUE(p.WriteMidiByte(3, 0xF8, 0));
    EXPECT_FALSE(p.WriteMidiByte(3, 0xF8, 2)) << "only halves 0 and 1";
    EXPECT_EQ(p.fHalves[1].Frame(0, 3, 2)[1], 0xF8);
}

class CountingWatcher : public InputBufferWatcher
{
public:
    void HardResyncHook() override { ++fResyncs; }
    int fResyncs = 0;
};

class RingInputBuffer : public InputBuffer
{
public:
    // Non-zero heads make the clearing done by a resync visible; the other overrides only make the
    // class concrete.
    void ChaseInputPackets() override { fNewestCountedSlot = 5, fWriteHead = 7; }
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return false; }
    void* GetPacket(unsigned) override { return nullptr; }
    CycleTime GetSampleTimeStamp(unsigned, int, int) override { return {}; }
};

TEST(InputBuffer, InitComputesTheLayoutAndResyncClearsHeadsThenTellsTheWatcher)
{
    RingInputBuffer b;
    // 11 quadlets are 44 bytes per frame, and 2 quadlets ahead of 8 x 11 make 90 per packet.
    EXPECT_EQ(b.InitInputBuffer(8, 11, 64, 3, 2), 0);
    EXPECT_EQ(b.GetBytesPerFrame(), 44);
    EXPECT_EQ(b.GetQuadletsPerPacket(), 2 + 8 * 11);
    EXPECT_EQ(b.GetDataPacketSlots(), 64);
    EXPECT_EQ(b.GetFirstFrameQuadlet(), 3);

    b.ChaseInputPackets();
    b.HardResync(); // no watcher yet
    EXPECT_EQ(b.GetNewestCountedSlot(), 0);
    CountingWatcher w;
    b.SetWatcher(&w);
    // Sets the heads again, so the zeros below come from the second resync. The watcher counts 1
    // because the first resync ran before it was set.
    b.ChaseInputPackets();
    b.HardResync();
    EXPECT_EQ(b.GetNewestCountedSlot(), 0);
    EXPECT_EQ(b.GetWriteHead(), 0);
    EXPECT_EQ(w.fResyncs, 1);
}

} // namespace
