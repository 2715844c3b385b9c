#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FwStreamFixture.h"
#include "engine/FireWireDCL.h"

namespace
{
uint32_t BE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
} // namespace

TEST(BufferPool, PlacesBlocksByAlignmentAndBoundaryAndRefusesOverruns)
{
    BufferPool pool;
    pool.ReserveBytes(4000, 4, 0);
    pool.ReserveBytes(100, 16, 4096); // would cross 4096: moves to it
    pool.ReserveBytes(3, 1, 0);
    EXPECT_EQ(pool.GetReservedSize(), 4096u + 100u + 3u);
    ASSERT_TRUE(pool.AllocateReservedSpace());
    UInt8* a = static_cast<UInt8*>(pool.AllocateBytes(4000, 4, 0));
    UInt8* b = static_cast<UInt8*>(pool.AllocateBytes(100, 16, 4096));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b - a, 4096);
    EXPECT_EQ(a[0] | a[3999] | b[99], 0) << "zero-filled";
    EXPECT_NE(pool.AllocateBytes(3, 1, 0), nullptr);
    EXPECT_EQ(pool.AllocateBytes(1, 1, 0), nullptr) << "nothing beyond the reserved size";
}

// A pool built after others were deleted (a stream restart) may get their memory again: it is
// zero-filled all the same, whatever the last owner left in it, and of the size reserved.
TEST(BufferPool, APoolBuiltAfterOthersWereDeletedIsZeroFilled)
{
    for (UInt32 size : {100000u, 60000u, 100000u, 4096u, 190000u})
    {
        for (int round = 0; round < 3; ++round)
        {
            BufferPool pool;
            pool.ReserveBytes(size, 16, 0);
            ASSERT_TRUE(pool.AllocateReservedSpace());
            EXPECT_EQ(pool.GetBufferSize(), size);
            UInt8* p = static_cast<UInt8*>(pool.AllocateBytes(size, 16, 0));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u) << "page aligned";
            UInt32 nonZero = 0;
            for (UInt32 i = 0; i < size; ++i)
                nonZero += p[i] != 0;
            EXPECT_EQ(nonZero, 0u) << size << " bytes, round " << round;
            std::memset(p, 0xA5, size); // left for the next pool
        }
    }
}

TEST(FireWireOutputProgram, InitBuildsTheSlotsAndRefusesBadLayouts)
{
    FakeBox box;
    FireWireOutputProgram p;
    ASSERT_EQ(p.Init(8, 384, 3, 0xF000, 0x42, &box), 0);
    EXPECT_EQ(p.GetFireWireBuffer(0)->GetSlotCount(), 588);
    EXPECT_EQ(p.GetFireWireBuffer(1)->GetSlotCount(), 588);
    EXPECT_NE(p.GetProgramStart(), nullptr);
    EXPECT_EQ(p.GetBuffer(2), nullptr);

    struct Bad
    {
        int F, packets, Q;
    };
    for (Bad b : {Bad{0, 64, 3}, Bad{8, 0, 3}, Bad{8, 64, 0}, Bad{8, 64, 300}})
    {
        FireWireOutputProgram q;
        EXPECT_NE(q.Init(b.F, b.packets, b.Q, 0, 0, &box), 0) << b.F << " " << b.packets << " " << b.Q;
    }
}

// The packets on the wire at 48 kHz: header-only lead-in and wait run, then the data/data/data/
// header-only rhythm, CIP headers, DBC counting and time stamps from the aligned start; the
// interface receives every sample bit-exact and sees no continuity or time-stamp fault, across
// the cycle wrap.
TEST(FireWireOutputProgram, StreamAt48kIsReceivedBitExactAcrossTheCycleWrap)
{
    const uint64_t first = 7950; // the start lands past 7999
    TxHarness h(8, 64, 3, 2, kIst48k, first);
    h.fKeepLog = true;
    h.Run(3000);
    EXPECT_EQ(h.fBox.fStarted, 1);
    EXPECT_EQ(h.fBox.fOverran, 0);
    ASSERT_GE(h.fLog.size(), 200u);
    for (size_t i = 0; i < 81; ++i)
    {
        ASSERT_EQ(h.fLog[i].size(), 8u) << i;
        EXPECT_EQ(BE32(h.fLog[i].data()), 0x02030400u) << "SID 2 (0x42 & 0x3F), DBS 3, DBC 0";
        EXPECT_EQ(BE32(h.fLog[i].data() + 4), 0x8222FFFFu);
    }
    // The time stamp was taken in the first cycle; start = aligned to 16 cycles + pre-queue + 80.
    const uint32_t t = CycleRegister(first);
    uint32_t start = ((t + 0x7800) & ~0xF000u) & 0x1FFF000u;
    start = (start + (4 + 80) * 4096) % (8000u * 4096u);
    const auto& firstData = h.fLog[81];
    ASSERT_EQ(firstData.size(), 8u + 8 * 12);
    EXPECT_EQ(firstData[3], 8) << "first data packet carries DBC 8";
    EXPECT_EQ(BE32(firstData.data() + 8), start);
    EXPECT_EQ(start, 36u * 4096) << "7950 rounds to 7952, plus 84 wraps to 36";
    // Rhythm: three data packets, then a header-only one repeating the DBC.
    for (size_t i = 81; i < 81 + 40; ++i)
    {
        const bool data = (i - 81) % 4 != 3;
        EXPECT_EQ(h.fLog[i].size(), data ? 104u : 8u) << i;
        if (!data)
        {
            EXPECT_EQ(h.fLog[i][3], h.fLog[i - 1][3]);
        }
    }
    EXPECT_EQ(h.fModel.DbcErrors(), 0u);
    EXPECT_EQ(h.fModel.TimeStampErrors(), 0u);
    EXPECT_EQ(h.fModel.MalformedPackets(), 0u);
    EXPECT_EQ(h.fModel.Underruns(), 0u);
    const auto& got = h.fModel.ReceivedSamples();
    ASSERT_GE(got.size(), 2u * 2000);
    for (size_t n = 0; n < got.size(); ++n)
        ASSERT_EQ(got[n], PatternSample(n / 2, uint32_t(n % 2))) << "sample " << n;
}

TEST(FireWireOutputProgram, RatesAndMultipliersKeepTheStreamConsistent)
{
    struct Case
    {
        int F;
        uint32_t ist;
        int minHeaderOnlyPer100;
    };
    // 44.1 kHz leaves more header-only cycles than 48 kHz; 2x rates carry 16 frames per packet.
    for (Case c : {Case{8, kIst48k, 25}, Case{8, kIst44k, 30}, Case{16, kIst48k / 2, 25}})
    {
        TxHarness h(c.F, 32, 4, 3, c.ist, 100);
        h.fKeepLog = true;
        h.Run(2000);
        size_t headerOnly = 0;
        for (size_t i = 81; i < 181; ++i)
            headerOnly += h.fLog[i].size() == 8;
        EXPECT_GE(headerOnly, size_t(c.minHeaderOnlyPer100)) << c.F << " " << c.ist;
        EXPECT_EQ(h.fModel.DbcErrors(), 0u);
        EXPECT_EQ(h.fModel.TimeStampErrors(), 0u);
        const auto& got = h.fModel.ReceivedSamples();
        ASSERT_FALSE(got.empty());
        for (size_t n = 0; n < got.size(); ++n)
            ASSERT_EQ(got[n], PatternSample(n / 3, uint32_t(n % 3))) << n;
    }
}

TEST(FireWireOutputProgram, SkipDropsOneFramePerRefreshAndKeepsDbcContinuity)
{
    TxHarness plain(8, 16, 3, 2, kIst48k, 0), skipping(8, 16, 3, 2, kIst48k, 0);
    skipping.fProgram.SkipSamples(3);
    skipping.fProgram.SkipSamples(-1); // leaves the count
    EXPECT_EQ(skipping.fProgram.GetSkipCount(), 3);
    skipping.fKeepLog = true;
    plain.Run(1200);
    skipping.Run(1200);
    EXPECT_EQ(skipping.fProgram.GetSkipCount(), 0);
    EXPECT_EQ(skipping.fModel.DbcErrors(), 0u);
    bool sawShortened = false;
    for (const auto& p : skipping.fLog)
        sawShortened |= p.size() == 8u + 7 * 12;
    EXPECT_TRUE(sawShortened);
    // Same number of refreshes, three frames fewer (up to the packets in flight at the end).
    EXPECT_EQ(plain.fFramesWritten - skipping.fFramesWritten, 3u);
    const auto& got = skipping.fModel.ReceivedSamples();
    for (size_t n = 0; n < got.size(); ++n)
        ASSERT_EQ(got[n], PatternSample(n / 2, uint32_t(n % 2))) << n;

    TxHarness cancelled(8, 16, 3, 2, kIst48k, 0);
    cancelled.fProgram.SkipSamples(2);
    cancelled.fProgram.SkipSamples(0);
    cancelled.Run(1200);
    EXPECT_EQ(cancelled.fFramesWritten, plain.fFramesWritten);
}

// While the first buffer plays, the queued second one can be built again at another pace: its
// frames follow the first buffer's last at that pace, the stream stays continuous, and the first
// boundary's refresh ends that chance. Before the first buffer plays (in the lead-in), both can be
// built again from the start: the first at its own pace, the second at another from where the first
// now ends.
TEST(FireWireOutputProgram, TheQueuedSecondBufferTakesANewPaceUntilTheFirstBoundary)
{
    constexpr uint32_t kSlower = kIst48k + 6000; // 6000/65536 tick a frame later
    constexpr uint32_t kFaster = kIst48k - 3000;
    enum class Repaced
    {
        kNot,
        kQueued,
        kFromStart,
    };
    struct Case
    {
        const char* name;
        Repaced how;
        double first, second; // each buffer's 128 frames, in ticks
        uint32_t pace;        // the program's pace at the end
    };
    const Case cases[] = {
        {"as started", Repaced::kNot, 128 * 512.0, 128 * 512.0, kIst48k},
        {"second paced again", Repaced::kQueued, 128 * 512.0, 128.0 * kSlower / 65536, kSlower},
        {"both from the start", Repaced::kFromStart, 128.0 * kFaster / 65536, 128.0 * kSlower / 65536,
         kSlower},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TxHarness h(8, 16, 3, 2, kIst48k, 0);
        h.fKeepLog = true;
        EXPECT_FALSE(h.fProgram.RepaceFromStart(kFaster, kSlower)) << "before the start";
        h.Run(40); // in the lead-in
        if (c.how == Repaced::kFromStart)
        {
            EXPECT_TRUE(h.fProgram.RepaceFromStart(kFaster, kSlower));
        }
        h.Run(41 + 4); // the rest of the lead-in and the first packets of the first buffer
        if (c.how == Repaced::kQueued)
        {
            EXPECT_TRUE(h.fProgram.RepaceQueuedBuffer(kSlower));
        }
        h.Run(80);
        EXPECT_FALSE(h.fProgram.RepaceQueuedBuffer(kSlower)) << "after the first boundary";
        EXPECT_FALSE(h.fProgram.RepaceFromStart(kFaster, kSlower)) << "after the first boundary";
        EXPECT_EQ(h.fModel.DbcErrors(), 0u);
        EXPECT_EQ(h.fModel.TimeStampErrors(), 0u);
        EXPECT_EQ(h.fModel.Underruns(), 0u);
        // The frames' time stamps in ticks, in the order sent.
        std::vector<double> ticks;
        for (const auto& p : h.fLog)
            for (size_t f = 0; p.size() > 8 && f < 8; ++f)
            {
                const uint32_t t = BE32(p.data() + 8 + f * 12);
                ticks.push_back(double(t >> 12) * 3072 + (t & 0xFFF));
            }
        ASSERT_GE(ticks.size(), 3u * 128);
        const uint32_t start = h.fProgram.GetStartTime().fCycle;
        EXPECT_EQ(ticks[0], double(start >> 12) * 3072) << "the first frame where the program started";
        EXPECT_NEAR(ticks[128] - ticks[0], c.first, 1.0) << "the first buffer";
        EXPECT_NEAR(ticks[256] - ticks[128], c.second, 1.0) << "the second buffer";
        EXPECT_EQ(h.fProgram.GetInterSampleTime(), c.pace);
    }
}

TEST(FireWireOutputProgram, AMissedRefreshRunsIntoTheEndAndReportsTheUnderrun)
{
    TxHarness h(8, 16, 3, 2, kIst48k, 0);
    h.Run(400);
    EXPECT_EQ(h.fBox.fOverran, 0);
    h.fRefresh = false;
    h.Run(400);
    EXPECT_EQ(h.fBox.fOverran, 1);
    EXPECT_EQ(h.fRunner->GetState(), SimDCLRunner::State::kEnded);
    EXPECT_EQ(h.fModel.Underruns(), 1u);
    EXPECT_EQ(h.fModel.DbcErrors(), 1u) << "only the end packet, whose fixed header carries DBC 0";
}

// A refresh can end its buffer in another packet than the pass before did (the pace puts one more
// or one fewer slot in it, a skip moves its last packet to the shortened slot, or takes it back):
// the buffer just refreshed ends at the program's end until the other one is refreshed and
// continues into it, so a refresh that then comes too late ends the program and reports the
// underrun, rather than running on into packets of an older pass.
TEST(FireWireOutputProgram, ARefreshedBufferEndsAtTheEndEvenWhenItsLastPacketMoved)
{
    struct Case
    {
        const char* name;
        uint32_t ist;
        int skips;
    };
    for (const Case c : {Case{"44.1 kHz", kIst44k, 0}, Case{"48 kHz with skips", kIst48k, 3},
                         Case{"44.1 kHz with skips", kIst44k, 5}})
    {
        SCOPED_TRACE(c.name);
        TxHarness h(8, 16, 3, 2, c.ist, 0);
        h.fProgram.SkipSamples(c.skips);
        DCLLabel* const end = h.fProgram.GetEnd()->GetLabel();
        int lastChanged = 0;
        DCLFragment* lastOf[2] = {nullptr, nullptr};
        for (int cycle = 0; cycle < 1200; ++cycle)
        {
            h.Step();
            if (h.fBox.fStarted == 0)
                continue;
            const int refreshed = 1 - h.fProgram.GetCurrentBufferIndex();
            DCLFragment* last = h.fProgram.GetFireWireBuffer(refreshed)->GetDynamicLastFragment();
            ASSERT_EQ(last->GetJump()->pJumpDCLLabel, end)
                << "buffer " << refreshed << " does not end at the end after cycle " << cycle;
            if (lastOf[refreshed] && lastOf[refreshed] != last)
                ++lastChanged;
            lastOf[refreshed] = last;
        }
        EXPECT_GT(lastChanged, 0) << "no refresh moved a buffer's last packet";
        // Now a refresh that never comes: the program ends within the two buffers' packets.
        h.fRefresh = false;
        const int slots = 2 * h.fProgram.GetFireWireBuffer(0)->GetSlotCount();
        for (int cycle = 0; cycle < 2 * slots && h.fRunner->GetState() != SimDCLRunner::State::kEnded;
             ++cycle)
            h.Step();
        EXPECT_EQ(h.fRunner->GetState(), SimDCLRunner::State::kEnded);
        EXPECT_EQ(h.fBox.fOverran, 1);
    }
}

TEST(FireWireOutputProgram, ALateStartEndsInTheUnderrun)
{
    // A lead-in whose callback never re-aims the wait run: it ends after S, W and E.
    FakeBox box;
    FireWireOutputProgram p;
    ASSERT_EQ(p.Init(8, 16, 3, 0, 1, &box), 0);
    // Run the program without the call-procedure taking effect by aiming S past its callback.
    p.GetLeadIn()->SetJumpDestination(p.GetWaitRun()->GetLabel(), false, nullptr);
    SimDCLRunner r(reinterpret_cast<DCLCommand*>(p.GetWaitRun()->GetLabel()), true);
    std::vector<uint8_t> pkt;
    int sent = 0;
    while (r.TransmitCycle(CycleRegister(uint64_t(sent)), pkt))
        ++sent;
    EXPECT_EQ(sent, 78 + 1);
    EXPECT_EQ(box.fOverran, 1);
    EXPECT_EQ(box.fStarted, 0);
}

// The batched lookup answers what the per-packet lookup answers, for every window of packets of
// both halves: before the program runs, while it refreshes (skipping a frame as well), and around
// the ends of the placed packets and of the int range.
TEST(FireWireOutputProgram, BatchedPacketLookupMatchesThePerPacketLookup)
{
    TxHarness h(8, 16, 3, 2, kIst48k, 0);
    h.fProgram.SkipSamples(2);
    UInt8* const kUntouched = reinterpret_cast<UInt8*>(uintptr_t(1));
    int found = 0;
    auto check = [&](FireWireOutputBuffer& b, int first, int count)
    {
        std::vector<UInt8*> out(size_t(count) + 1, kUntouched);
        b.FirstSamplesInPackets(first, count, out.data());
        for (int i = 0; i < count; ++i)
        {
            const long long packet = (long long)first + i;
            UInt8* want = packet <= INT_MAX ? b.FirstSampleInPacket(int(packet)) : nullptr;
            ASSERT_EQ(out[size_t(i)], want) << "packets " << first << "+" << count << ", packet " << packet;
            found += want != nullptr;
        }
        ASSERT_EQ(out[size_t(count)], kUntouched)
            << "packets " << first << "+" << count << " wrote past the batch";
    };
    for (int cycles : {0, 3, 100, 81 + 40, 400, 1200})
    {
        h.Run(cycles);
        SCOPED_TRACE(testing::Message() << "after " << h.fCycle << " cycles");
        for (int half = 0; half < 2; ++half)
        {
            SCOPED_TRACE(testing::Message() << "half " << half);
            FireWireOutputBuffer& b = *h.fProgram.GetFireWireBuffer(half);
            const int packets = b.MaxNumberOfDataPackets();
            for (int first = -3; first <= packets + 2; ++first)
                for (int count = 0; first + count <= packets + 3; ++count)
                    check(b, first, count);
            check(b, INT_MAX - 2, 3);
            check(b, INT_MIN, 4);
        }
    }
    EXPECT_GT(found, 0) << "no packet carried samples";
}
