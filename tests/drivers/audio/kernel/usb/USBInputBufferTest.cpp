// The USB hybrids' receive ring: the marker chase (lost packets, unmarked runs), the sync on a
// time stamp, the rate check and the resync positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/USBInputBuffer.h"
#include "engine/USBTimeConverter.h"
#include "libkern/IOReturn.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace usbinputbuffertest
{
namespace
{
constexpr SInt32 kFrames = 8, kQuadlets = 4, kRing = 16, kSlots = 8;
constexpr UInt32 kRate = 60'000'000;
constexpr UInt32 kTicks48k = kRate / 48000; // 1250 ticks per frame
constexpr UInt32 kIst48k = 0x2000000;       // 1/6 cycle per frame

class USBInputBufferTest : public ::testing::Test
{
protected:
    void SetUp() override { Rebuild(); }
    void Rebuild()
    {
        fBuffer = std::make_unique<USBInputBuffer>();
        ASSERT_EQ(fBuffer->Init(kFrames, kQuadlets, kRing, kSlots, &fConverter), 0);
    }

    // The interface fills ring packet i: frame f stamped at stamp0 + f x ticks, the marker set.
    void Fill(SInt32 i, UInt32 stamp0, UInt32 ticks = kTicks48k)
    {
        UInt8* p = fBuffer->PacketAt(i);
        for (SInt32 f = 0; f < kFrames; f++)
        {
            const UInt32 s = stamp0 + UInt32(f) * ticks;
            UInt8* q = p + f * kQuadlets * 4;
            q[0] = UInt8(s >> 24), q[1] = UInt8(s >> 16), q[2] = UInt8(s >> 8), q[3] = UInt8(s);
        }
        p[USBInputBuffer::kMarkerByte] = USBInputBuffer::kMarker;
    }
    // Ring packets as a picture: 'x' marked (stamped as packet number i of a 48 kHz stream), '.'
    // not.
    void FillPattern(const std::string& pattern, SInt32 first = 0, UInt32 ticks = kTicks48k)
    {
        for (SInt32 i = 0; i < SInt32(pattern.size()); i++)
            if (pattern[size_t(i)] == 'x')
                Fill((first + i) % kRing, UInt32(first + i) * kFrames * ticks, ticks);
    }
    // The packet number (as FillPattern stamps it) in a slot, -1 for none.
    SInt32 PacketInSlot(unsigned slot)
    {
        const UInt8* p = static_cast<const UInt8*>(fBuffer->GetPacket(slot));
        if (!p)
            return -1;
        const UInt32 s = UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
        return SInt32(s / (kFrames * kTicks48k));
    }

    USBTimeConverter fConverter{kRate};
    std::unique_ptr<USBInputBuffer> fBuffer;
};

TEST_F(USBInputBufferTest, ChaseTakesAPacketOnlyWhenOneOfTheNextTwoIsMarked)
{
    struct Case
    {
        const char* name;
        std::string ring;
        std::vector<SInt32> taken; // packets entered, in slot order from slot 1
        SInt32 cursor;
    };
    const std::vector<Case> cases = {
        {.name = "nothing arrived", .ring = "", .taken = {}, .cursor = 0},
        {.name = "the first packets land after the cursor", .ring = "...xxx", .taken = {3, 4}, .cursor = 5},
        {.name = "a lost packet between marked ones is skipped",
         .ring = "xx.xxx",
         .taken = {0, 1, 3, 4},
         .cursor = 5},
        // At 44.1 kHz a packet of eight frames is due in about two microframes of three, so the
        // stream itself leaves single empty microframes, at times two of them one apart.
        {.name = "empty microframes one apart are each skipped",
         .ring = "x.x.xx",
         .taken = {0, 2, 4},
         .cursor = 5},
        {.name = "an empty microframe before the newest packet waits for its successor",
         .ring = "xx.x.",
         .taken = {0, 1},
         .cursor = 2},
        {.name = "two unmarked in a row stop the chase", .ring = "xx..xxx", .taken = {0}, .cursor = 1},
        {.name = "a marked packet followed by a gap and a marked one is taken",
         .ring = "x.x",
         .taken = {0},
         .cursor = 1},
        {.name = "the newest packet waits for a successor", .ring = "x", .taken = {}, .cursor = 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rebuild();
        FillPattern(k.ring);
        fBuffer->ChaseInputPackets();
        EXPECT_EQ(fBuffer->MarkerFound(), k.ring.find('x') != std::string::npos);
        ASSERT_EQ(fBuffer->GetPacketsEntered(), SInt32(k.taken.size()));
        for (size_t i = 0; i < k.taken.size(); i++)
            EXPECT_EQ(PacketInSlot(unsigned(i + 1)), k.taken[i]) << "slot " << i + 1;
        EXPECT_EQ(fBuffer->GetCursor(), k.cursor);
        EXPECT_EQ(fBuffer->GetWriteHead(), SInt32(k.taken.size()));
        EXPECT_EQ(fBuffer->GetNewestCountedSlot(), std::max<SInt32>(0, SInt32(k.taken.size()) - 1));
        // Taken packets have their marker cleared; the rest keep theirs for the next chase.
        for (SInt32 i = 0; i < SInt32(k.ring.size()); i++)
        {
            const bool taken = std::find(k.taken.begin(), k.taken.end(), i) != k.taken.end();
            EXPECT_EQ(fBuffer->PacketAt(i)[USBInputBuffer::kMarkerByte],
                      k.ring[size_t(i)] == 'x' && !taken ? USBInputBuffer::kMarker : 0)
                << "packet " << i;
        }
    }
}

TEST_F(USBInputBufferTest, ChaseWrapsAtTheRingEndAndTheSlotTable)
{
    // Packets 0-14 arrive: 0-13 are taken (14 waits for a successor). Then 15 and 16-20 in ring
    // packets 0-4: the chase goes on across the ring end.
    FillPattern("xxxxxxxxxxxxxxx");
    fBuffer->ChaseInputPackets();
    ASSERT_EQ(fBuffer->GetPacketsEntered(), 14);
    EXPECT_EQ(fBuffer->GetCursor(), 14);
    FillPattern("xxxxxx", 15);
    fBuffer->ChaseInputPackets();
    EXPECT_EQ(fBuffer->GetPacketsEntered(), 20);
    EXPECT_EQ(fBuffer->GetCursor(), 4);
    // 20 entries over 8 slots: the write head went round the slot table twice.
    EXPECT_EQ(fBuffer->GetWriteHead(), 20 % kSlots);
    EXPECT_EQ(PacketInSlot(unsigned(20 % kSlots)), 19);
    EXPECT_EQ(PacketInSlot(unsigned(19 % kSlots)), 18);
    EXPECT_EQ(fBuffer->GetNewestCountedSlot(), 19 % kSlots);
}

TEST_F(USBInputBufferTest, SyncOnTimestampPassesOverEarlierPackets)
{
    fBuffer->SyncOnTimestamp(3 * kFrames * kTicks48k);
    EXPECT_TRUE(fBuffer->IsSyncPending());
    FillPattern("xxxxxx");
    fBuffer->ChaseInputPackets();
    EXPECT_FALSE(fBuffer->IsSyncPending());
    ASSERT_EQ(fBuffer->GetPacketsEntered(), 2);
    EXPECT_EQ(PacketInSlot(1), 3) << "the first packet at the target goes to slot 1";
    EXPECT_EQ(PacketInSlot(2), 4);
}

TEST_F(USBInputBufferTest, RateCheckMeasuresFramesBetweenStampsAndRejectsSlowClocks)
{
    struct Case
    {
        const char* name;
        UInt32 ticks;
        bool accepted;
        UInt32 ist;
    };
    const Case cases[] = {
        {.name = "48 kHz", .ticks = kTicks48k, .accepted = true, .ist = kIst48k},
        {.name = "96 kHz", .ticks = kTicks48k / 2, .accepted = true, .ist = kIst48k / 2},
        {.name = "a frame longer than a cycle is not a sample clock",
         .ticks = 8000,
         .accepted = false,
         .ist = 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rebuild();
        unsigned ist = 0;
        FixedPoint64 time;
        long long number = 0;
        EXPECT_FALSE(fBuffer->CheckSampleRate(ist, time, false, number, 0)) << "nothing arrived";
        FillPattern("xxxxx", 0, k.ticks);
        EXPECT_FALSE(fBuffer->CheckSampleRate(ist, time, false, number, 0)) << "the first measurement";
        FillPattern("xxxx", 5, k.ticks);
        ASSERT_EQ(fBuffer->CheckSampleRate(ist, time, false, number, 7), k.accepted);
        if (!k.accepted)
            continue;
        EXPECT_NEAR(double(ist), double(k.ist), 2.0);
        // Packets 4-7 went to slots 5, 6, 7 and 0: the newest counted slot is 7, which counts as
        // one packet before the ring start; slot 7 holds packet 6.
        EXPECT_EQ(fBuffer->GetNewestCountedSlot(), 7);
        const FixedPoint64 slot7 = fConverter.TimestampToCycleTime(6 * kFrames * k.ticks);
        const FixedPoint64 expected = slot7 + fBuffer->GetCyclesPerFrame() * FixedPoint64(kFrames, 0);
        EXPECT_NEAR(double(time.GetRaw()), double(expected.GetRaw()), 8.0) << "no input pre-queue on USB";
    }
}

TEST_F(USBInputBufferTest, HardResyncToErrorMovesBothHeads)
{
    struct Case
    {
        const char* name;
        SInt32 entered; // packets entered before (newest counted slot = entered - 1)
        int error;
        SInt32 position;
    };
    const Case cases[] = {
        {.name = "-1 on slot 0 resynchronises to slot 0", .entered = 0, .error = -1, .position = 0},
        {.name = "0 always goes to slot 0", .entered = 5, .error = 0, .position = 0},
        {.name = "ahead within the ring", .entered = 3, .error = 2, .position = 5},
        {.name = "ahead past the ring end wraps once", .entered = 7, .error = 3, .position = 2},
        {.name = "behind the ring start wraps once", .entered = 1, .error = -3, .position = 6},
        {.name = "still outside after one wrap: slot 0", .entered = 2, .error = 40, .position = 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rebuild();
        if (k.entered > 0)
        {
            FillPattern(std::string(size_t(k.entered) + 1, 'x'));
            fBuffer->ChaseInputPackets();
            ASSERT_EQ(fBuffer->GetPacketsEntered(), k.entered);
        }
        fBuffer->HardResyncToError(k.error);
        EXPECT_EQ(fBuffer->GetWriteHead(), k.position);
        EXPECT_EQ(fBuffer->GetNewestCountedSlot(), k.position);
        EXPECT_EQ(fBuffer->GetPacketsEntered(), 0);
    }
}

// A phase error in cycles moves the slots by whole packets at the measured rate (8 frames of
// 1/6 cycle at 48 kHz: 4/3 cycle a packet); before any rate is measured, by whole cycles.
TEST_F(USBInputBufferTest, HardResyncToPhaseMovesByWholePacketsAtTheMeasuredRate)
{
    struct Case
    {
        const char* name;
        bool measured;
        double error; // cycles
        SInt32 position;
    };
    const Case cases[] = {
        {.name = "2.9 cycles early: two packets", .measured = true, .error = -2.9, .position = 6},
        {.name = "1.9 cycles late: one packet", .measured = true, .error = 1.9, .position = 1},
        {.name = "under half a packet: no move, slot 0", .measured = true, .error = 0.6, .position = 0},
        {.name = "no rate yet: whole cycles", .measured = false, .error = 2.2, .position = 3},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rebuild();
        unsigned ist = 0;
        FixedPoint64 time;
        long long number = 0;
        FillPattern("xxxxx", 0, kTicks48k);
        fBuffer->CheckSampleRate(ist, time, false, number, 0);
        FillPattern("xxxx", 5, kTicks48k);
        ASSERT_EQ(fBuffer->CheckSampleRate(ist, time, false, number, 0) && k.measured, k.measured);
        if (!k.measured)
            Rebuild(); // a fresh ring has measured nothing
        ASSERT_EQ(fBuffer->GetCyclesPerFrame().GetRaw() != 0, k.measured);
        const SInt32 next = fBuffer->GetNewestCountedSlot() + 1;
        fBuffer->HardResyncToPhase(FixedPoint64::FromRaw(SInt64(k.error * 4294967296.0)));
        EXPECT_EQ(fBuffer->GetWriteHead(), k.position) << "from slot " << next;
    }
}

// The due time of the first packet at or after a time: the latest packet's, on by whole packets at
// the measured pace (8 frames of 1/6 cycle at 48 kHz: 4/3 cycle a packet), also across the wrap of
// the cycle count at 8000 cycles; before a pace is measured, the time itself.
TEST_F(USBInputBufferTest, PacketTimeFromCountsWholePacketsOnFromTheLatest)
{
    struct Case
    {
        const char* name;
        SInt32 first;   // packet number of the ring's first packet (stamps count from packet 0)
        double from;    // cycles after the latest packet's due time
        double packets; // the answer, in packets after it
    };
    const Case cases[] = {
        {.name = "between two packets: the later", .first = 0, .from = 0.5, .packets = 1},
        {.name = "well ahead: whole packets on", .first = 0, .from = 7.9, .packets = 6},
        {.name = "just after one: the next", .first = 0, .from = 4.0 / 3 + 0.01, .packets = 2},
        {.name = "before the latest: the first not before", .first = 0, .from = -2.0, .packets = -1},
        {.name = "past the wrap of the cycle count", .first = 5984, .from = 19.9, .packets = 15},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rebuild();
        EXPECT_EQ(fBuffer->PacketTimeFrom(FixedPoint64(5, 0)).GetRaw(), FixedPoint64(5, 0).GetRaw())
            << "no pace measured yet";
        unsigned ist = 0;
        FixedPoint64 time;
        long long number = 0;
        FillPattern("xxxxx", k.first);
        fBuffer->CheckSampleRate(ist, time, false, number, 0);
        FillPattern("xxxx", k.first + 5);
        ASSERT_TRUE(fBuffer->CheckSampleRate(ist, time, false, number, 0));
        const double cycle = 4294967296.0, second = 8000 * cycle;
        const double packet = double(fBuffer->GetCyclesPerFrame().GetRaw()) * kFrames;
        ASSERT_NEAR(packet / cycle, 4.0 / 3, 1e-6);
        const double latest = double(fConverter.TimestampToCycleTime(fBuffer->GetLatestStamp()).GetRaw());
        const auto wrapped = [&](double raw) { return std::fmod(std::fmod(raw, second) + second, second); };
        const FixedPoint64 from = FixedPoint64::FromRaw(SInt64(wrapped(latest + k.from * cycle)));
        EXPECT_NEAR(double(fBuffer->PacketTimeFrom(from).GetRaw()), wrapped(latest + k.packets * packet),
                    64.0);
    }
}

TEST_F(USBInputBufferTest, InitRefusesLayoutsItCannotHold)
{
    struct Case
    {
        const char* name;
        SInt32 frames, quadlets, ring, slots;
        bool converter;
    };
    const Case cases[] = {
        {.name = "no frames", .frames = 0, .quadlets = 4, .ring = 16, .slots = 8, .converter = true},
        {.name = "a packet too short for the marker",
         .frames = 1,
         .quadlets = 2,
         .ring = 16,
         .slots = 8,
         .converter = true},
        {.name = "a ring of two packets",
         .frames = 8,
         .quadlets = 4,
         .ring = 2,
         .slots = 8,
         .converter = true},
        {.name = "no slots", .frames = 8, .quadlets = 4, .ring = 16, .slots = 0, .converter = true},
        {.name = "no converter", .frames = 8, .quadlets = 4, .ring = 16, .slots = 8, .converter = false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        USBInputBuffer buffer;
        EXPECT_EQ(buffer.Init(k.frames, k.quadlets, k.ring, k.slots, k.converter ? &fConverter : nullptr),
                  kIOReturnBadArgument);
        buffer.ChaseInputPackets(); // harmless on a buffer that has no ring
        EXPECT_EQ(buffer.GetPacket(0), nullptr);
    }
}
} // namespace
} // namespace usbinputbuffertest
