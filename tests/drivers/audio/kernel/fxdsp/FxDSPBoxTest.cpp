// The effects-DSP box's packet, meter and scope paths on a Karvomk3: what reaches the DSP's packet
// window, what the DSP's packets, meter bytes and scope samples become in the queues, and what the
// 'PIUC' operations take out of them; and a box whose queues cannot all be made does not start.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KarvoFixture.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "engine/EngineSharedState.h"

namespace
{
// Drives a started box from both ends. Input comes either through the simulated DSP, which echoes
// packets sent with SetVardexPacket, or straight from the Update calls that stand in for received
// device data. The Get calls then show what was queued. Packets, meter bytes and scope samples
// wait in separate queues that keep their contents between calls, so the order of steps within a
// test matters and many expected values depend on what earlier reads left behind.
class FxDSPBoxTest : public KarvoFixture
{
public:
    // Two distinct values used purely as client identities; no object lives at either address
    // here.
    void* const kClientA = reinterpret_cast<void*>(0xA000);
    void* const kClientB = reinterpret_cast<void*>(0xB000);

    // Fills the whole byte array whatever the count, so a packet may claim an invalid length, and
    // Packet(0, tag) still supplies the full pattern to compare an echo against.
    static VardexPacket Packet(UInt32 count, UInt8 tag)
    {
        VardexPacket p;
        p.byteCount = count;
        for (UInt32 i = 0; i < sizeof p.bytes; i++)
            p.bytes[i] = UInt8(tag + i);
        return p;
    }
    // A received frame whose meter byte and scope samples carry the values.
    std::vector<UInt8> Frame(UInt8 meter, UInt32 left, UInt32 right) const
    {
        std::vector<UInt8> f(64, 0);
        f[size_t(fBox->GetMeterByteOffset())] = meter;
        const size_t at = size_t(fBox->GetScopeSampleOffset());
        // Samples are 24 bits, high byte first, left then right: 0x800005 becomes 80 00 05. With
        // the scope offset at 54 the six bytes end at 59, inside the 64-byte frame.
        f[at] = UInt8(left >> 16), f[at + 1] = UInt8(left >> 8), f[at + 2] = UInt8(left);
        f[at + 3] = UInt8(right >> 16), f[at + 4] = UInt8(right >> 8), f[at + 5] = UInt8(right);
        return f;
    }
    std::vector<UInt8> Meters(UInt32 wanted, UInt32 skip)
    {
        LevelMeterPacketRequest request{wanted, skip};
        LevelMeterPacketResults results;
        // Preset to an impossible count, so a call that leaves the field unwritten fails the limit
        // check below instead of passing for an empty answer.
        results.byteCount = 0xFFFF;
        fBox->GetLevelMeterPacket(&request, &results);
        EXPECT_LE(results.byteCount, 256u);
        return std::vector<UInt8>(results.bytes, results.bytes + results.byteCount);
    }
};

TEST_F(FxDSPBoxTest, PacketsReachTheDSPOnlyWithOneTo248Bytes)
{
    ASSERT_TRUE(Start(21));
    struct Case
    {
        UInt32 count;
        bool sent;
    };
    // Both edges of the range are covered, along with counts that would look valid if cut to 8
    // bits: 300 would become 44.
    const Case cases[] = {{0, false},   {1, true},    {248, true}, {249, false},
                          {255, false}, {256, false}, {300, false}};
    std::vector<std::vector<uint8_t>> want;
    UInt8 tag = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("count " + std::to_string(c.count));
        const VardexPacket p = Packet(c.count, tag);
        Run([&] { fBox->SetVardexPacket(&p); });
        simrig::Settle();
        if (c.sent)
            want.emplace_back(p.bytes, p.bytes + c.count);
        // The whole history is compared after each case, so a refused count that was sent anyway
        // shows up as an extra entry. The tag moves by 16 each time to keep neighbouring packets
        // distinct.
        EXPECT_EQ(fSim->PacketsReceived(), want);
        tag += 16;
    }
    Run([&] { fBox->SetVardexPacket(nullptr); });
    EXPECT_EQ(fSim->PacketsRefused(), 0u) << "nothing malformed reached the window";
    // Every write went to the DSP's window at 0xffff'0001'0000.
    for (const SimFireWireInterface::BlockWrite& w : fIface->BlockWrites())
        EXPECT_EQ(w.offset, 0xFFFF00010000ull);
}

TEST_F(FxDSPBoxTest, DSPPacketsComeBackForTheClientInOrder)
{
    ASSERT_TRUE(Start(21));
    // No mixer client: the DSP's packets are not kept.
    VardexPacket p = Packet(12, 0x40);
    Run([&] { fBox->SetVardexPacket(&p); });
    simrig::Settle();
    VardexPacket got;
    fBox->GetVardexPacket(&got);
    EXPECT_EQ(got.byteCount, 0u);

    fBox->SetVardexClient(kClientA);
    // All three are sent before anything is read, so they wait together and their order is really
    // tested. The lengths differ too: 4, 8 and 12 bytes.
    for (UInt8 tag : {0x10, 0x20, 0x30})
    {
        p = Packet(UInt32(tag) / 4, tag);
        Run([&] { fBox->SetVardexPacket(&p); });
    }
    simrig::Settle();
    for (UInt8 tag : {0x10, 0x20, 0x30})
    {
        fBox->GetVardexPacket(&got);
        ASSERT_EQ(got.byteCount, UInt32(tag) / 4);
        EXPECT_EQ(std::memcmp(got.bytes, Packet(0, tag).bytes, got.byteCount), 0) << "the echo, whole";
    }
    fBox->GetVardexPacket(&got);
    EXPECT_EQ(got.byteCount, 0u);
}

TEST_F(FxDSPBoxTest, PacketQueueOverwritesAndANewClientStartsEmpty)
{
    ASSERT_TRUE(Start(21));
    fBox->SetVardexClient(kClientA);
    for (UInt32 n = 0; n < 1001; n++)
    {
        // The number is split over two bytes because it passes 255; packet 1000 carries 3 and 232.
        const UInt8 bytes[4] = {UInt8(n >> 8), UInt8(n), 0, 0};
        fBox->UpdateVardexFromDevice(bytes, 4);
    }
    VardexPacket got;
    fBox->GetVardexPacket(&got);
    // 1001 packets went into room for 1000, so packet 0 is gone and reading starts at packet 1.
    EXPECT_EQ(got.bytes[0] << 8 | got.bytes[1], 1) << "the oldest was replaced";
    // Starts at 1 for the packet just read; the loop then finds packets 2 to 1000 and stops at the
    // first empty answer, giving 1000.
    UInt32 count = 1;
    for (;; count++)
    {
        fBox->GetVardexPacket(&got);
        if (!got.byteCount)
            break;
    }
    EXPECT_EQ(count, 1000u);

    // Meter bytes and a packet for client A; client B's first packet empties them all first.
    fBox->UpdateLevelMeter(Frame(7, 1, 2).data());
    const UInt8 a[2] = {0xAA, 0xAA}, b[2] = {0xBB, 0xBB};
    fBox->UpdateVardexFromDevice(a, 2);
    fBox->SetVardexClient(kClientB);
    fBox->UpdateVardexFromDevice(b, 2);
    fBox->GetVardexPacket(&got);
    EXPECT_EQ(got.byteCount, 2u);
    EXPECT_EQ(got.bytes[0], 0xBB);
    // One meter byte was queued under client A. Had it survived, this request would return 7, so
    // the empty answer shows that the change of client clears the meter queue as well as the
    // packets.
    EXPECT_TRUE(Meters(1, 0).empty());
    // Nothing happens without data.
    fBox->UpdateVardexFromDevice(nullptr, 4);
    fBox->UpdateVardexFromDevice(b, 0);
    fBox->GetVardexPacket(&got);
    EXPECT_EQ(got.byteCount, 0u);
}

TEST_F(FxDSPBoxTest, LevelMeterPackets)
{
    ASSERT_TRUE(Start(21));
    // The values wrap with the byte: 0 to 255, then 0 to 43 for the last 44.
    for (UInt32 n = 0; n < 300; n++)
        fBox->UpdateLevelMeter(Frame(UInt8(n), 0, 0).data());
    EXPECT_TRUE(Meters(301, 0).empty()) << "more than waiting: nothing taken";
    std::vector<UInt8> got = Meters(300, 0);
    // One answer carries at most 256 bytes, so a request for 300 is met in part and the other 44
    // stay queued. That differs from asking for more than is waiting, which takes nothing.
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got[255], 255);
    got = Meters(4, 10); // 44 waiting: 4 copied, 10 skipped
    EXPECT_EQ(got, (std::vector<UInt8>{0, 1, 2, 3}));
    got = Meters(30, 0);
    ASSERT_EQ(got.size(), 30u);
    // The previous call used up 14 of the 44 bytes, 4 copied and 10 skipped, so the remaining 30
    // begin with value 14.
    EXPECT_EQ(got[0], 14);
    // A skip larger than what waits is paid from later bytes.
    Meters(0, 100);
    for (UInt32 n = 0; n < 103; n++)
        fBox->UpdateLevelMeter(Frame(UInt8(n), 0, 0).data());
    // If the unpaid skip had been forgotten, this would return 0, 1, 2.
    EXPECT_EQ(Meters(3, 0), (std::vector<UInt8>{100, 101, 102})) << "the 100 owed bytes went first";
    // Requests with nothing to fill or nothing to ask do nothing.
    fBox->GetLevelMeterPacket(nullptr, nullptr);
    LevelMeterPacketResults results;
    results.byteCount = 9;
    fBox->GetLevelMeterPacket(nullptr, &results);
    EXPECT_EQ(results.byteCount, 0u);
}

TEST_F(FxDSPBoxTest, ScopeRecordsNeedBothChannels)
{
    ASSERT_TRUE(Start(21));
    ASSERT_TRUE(fBox->IsScopeEnabled());
    ASSERT_EQ(fBox->GetScopeSampleOffset(), 54);
    // 64 samples of 3 bytes make exactly one record of 192 bytes per channel. The right samples
    // have the top bit set and the left ones do not, so swapped channels or a reversed byte order
    // would show in the checks below.
    for (UInt32 n = 0; n < 64; n++)
        fBox->UpdateLevelMeter(Frame(0, n, 0x800000 | n).data());
    ScopePacket packet;
    fBox->GetScopeData(&packet);
    ASSERT_EQ(packet.bytesPerChannel, 192u);
    for (UInt32 n = 0; n < 64; n++)
    {
        EXPECT_EQ(packet.left[3 * n + 2], UInt8(n));
        EXPECT_EQ(packet.right[3 * n], 0x80);
    }

    // Right channel whole, left short: no record, and neither queue loses a byte.
    fBox->GetScopeRightQueue()->ResetQueue();
    fBox->GetScopeLeftQueue()->ResetQueue();
    const std::vector<UInt8> zeros(192, 0);
    fBox->GetScopeRightQueue()->AddToQueue(zeros.data(), 192);
    fBox->GetScopeLeftQueue()->AddToQueue(zeros.data(), 191);
    // A stale value, so the zero expected next must have been written by the call.
    packet.bytesPerChannel = 77;
    fBox->GetScopeData(&packet);
    EXPECT_EQ(packet.bytesPerChannel, 0u);
    EXPECT_EQ(fBox->GetScopeLeftQueue()->GetUsedSpaceinQueue(), 191);
    EXPECT_EQ(fBox->GetScopeRightQueue()->GetUsedSpaceinQueue(), 192);
    // And the other way round.
    fBox->GetScopeLeftQueue()->AddToQueue(zeros.data(), 1);
    fBox->GetScopeRightQueue()->ResetQueue();
    fBox->GetScopeRightQueue()->AddToQueue(zeros.data(), 191);
    fBox->GetScopeData(&packet);
    EXPECT_EQ(packet.bytesPerChannel, 0u);
    EXPECT_EQ(fBox->GetScopeLeftQueue()->GetUsedSpaceinQueue(), 192);

    // A right queue with no room for a sample: both are emptied and the frame is lost.
    DataQueue* right = fBox->GetScopeRightQueue();
    // Stops with at most 2 bytes free, one less than a sample needs. The left queue still has
    // room, yet it must be emptied too, or later left and right samples would no longer pair up.
    while (right->GetFreeSpaceinQueue() > 2)
        right->AddBytetoQueue(0);
    fBox->UpdateLevelMeter(Frame(0, 1, 2).data());
    EXPECT_EQ(right->GetUsedSpaceinQueue(), 0);
    EXPECT_EQ(fBox->GetScopeLeftQueue()->GetUsedSpaceinQueue(), 0);
}

// A buffer handed over at once leaves the queues exactly as the same frames one by one, also
// where the rings wrap mid-sample, where a queue fills and where the scope queues are emptied.
TEST_F(FxDSPBoxTest, BufferAtOnceCapturesWhatFrameByFrameDoes)
{
    ASSERT_TRUE(Start(21));
    ASSERT_TRUE(fBox->IsScopeEnabled());
    DataQueue* const queues[3] = {fBox->GetMeterQueue(), fBox->GetScopeLeftQueue(),
                                  fBox->GetScopeRightQueue()};
    // The cases place the scope rings by the meter queue's size as well, so they reach the
    // intended edges only while all three queues are equally large.
    const SInt32 cap = queues[0]->GetQueueSize();
    struct Case
    {
        const char* what;
        SInt32 frames = 4096;
        SInt32 stride = 64;
        // Per queue (meter, left, right): bytes passed through first (moves the ring's start),
        // then bytes left waiting.
        SInt32 advance[3] = {0, 0, 0};
        SInt32 waiting[3] = {0, 0, 0};
    };
    // The numbers put each edge inside the run. Advancing by cap - 4 lets one 3-byte sample fit
    // before the ring's end and splits the second. Waiting cap - 31 leaves room for ten samples
    // but not an eleventh, and cap - 2 leaves no room for even one.
    const Case cases[] = {
        {.what = "empty queues"},
        {.what = "one frame", .frames = 1},
        {.what = "wider frames", .frames = 333, .stride = 72},
        {.what = "rings wrap inside a sample", .advance = {cap - 4, cap - 4, cap - 4}},
        {.what = "the meter queue fills", .waiting = {cap - 100, 0, 0}},
        {.what = "the right scope queue fills, is emptied and fills again",
         .frames = 4096,
         .advance = {0, 7, 7},
         .waiting = {0, cap - 3 * 10 - 1, cap - 3 * 10 - 1}},
        {.what = "no room for one sample", .frames = 5, .waiting = {0, cap - 2, cap - 2}},
        {.what = "the left scope queue fuller than the right", .waiting = {0, cap - 5, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<UInt8> frames(size_t(c.frames) * size_t(c.stride));
        // A fixed, scattered pattern (bytes 0, 1 and 2 are 00, 9E and 3C), so a byte taken from
        // the wrong offset or frame is likely to differ, and both runs see the same input.
        for (size_t i = 0; i < frames.size(); i++)
            frames[i] = UInt8(i * 2654435761u >> 24);
        // Puts the queues into the case's starting state, feeds the frames by one of the two
        // paths, then drains the queues in order. Resetting first keeps the second run independent
        // of the first, and draining compares contents as well as fill levels.
        auto capture = [&](bool atOnce)
        {
            std::vector<UInt8> scratch(static_cast<size_t>(cap));
            for (int q = 0; q < 3; q++)
            {
                queues[q]->ResetQueue();
                queues[q]->AddToQueue(scratch.data(), c.advance[q]);
                queues[q]->RemovefromQueue(scratch.data(), c.advance[q]);
                // Numbered bytes rather than zeros, so the comparison shows which of the waiting
                // bytes were kept or dropped.
                for (SInt32 i = 0; i < c.waiting[q]; i++)
                    queues[q]->AddBytetoQueue(UInt8(i));
            }
            if (atOnce)
                fBox->UpdateLevelMeters(frames.data(), c.frames, c.stride);
            else
                for (SInt32 f = 0; f < c.frames; f++)
                    fBox->UpdateLevelMeter(frames.data() + size_t(f) * size_t(c.stride));
            std::vector<std::vector<UInt8>> held;
            for (DataQueue* q : queues)
            {
                std::vector<UInt8> bytes(size_t(q->GetUsedSpaceinQueue()));
                q->RemovefromQueue(bytes.data(), SInt32(bytes.size()));
                held.push_back(bytes);
            }
            return held;
        };
        // The frame-by-frame path is the reference; the buffer path has to match it, including
        // where bytes are lost.
        const std::vector<std::vector<UInt8>> want = capture(false);
        const std::vector<std::vector<UInt8>> got = capture(true);
        EXPECT_EQ(got[0], want[0]) << "meter bytes";
        EXPECT_EQ(got[1], want[1]) << "left scope samples";
        EXPECT_EQ(got[2], want[2]) << "right scope samples";
    }
    // Nothing to take changes nothing.
    fBox->UpdateLevelMeters(nullptr, 10, 64);
    fBox->UpdateLevelMeters(Frame(1, 2, 3).data(), 0, 64);
    // Zero is the right expectation because the last capture drained all three queues.
    for (DataQueue* q : queues)
        EXPECT_EQ(q->GetUsedSpaceinQueue(), 0);
}

// Builds its own bus, provider and box for each case instead of using the fixture, since here init
// itself is expected to fail. The final case, with no fault set, proves that the same setup
// succeeds otherwise.
TEST(FxDSPBoxInit, FailsWithoutEveryQueue)
{
    struct Case
    {
        const char* what;
        int failQueue;
        bool shortPackets;
    };
    // The number selects which queue creation fails, with 0 for none; the packet queue has its own
    // flag because it fails by coming up one short.
    for (const Case c : {Case{"meter queue", 1, false}, Case{"scope left queue", 2, false},
                         Case{"scope right queue", 3, false}, Case{"packet queue one short", 0, true},
                         Case{"all made", 0, false}})
    {
        SCOPED_TRACE(c.what);
        MachineClock::UseVirtualClock(1'000'000'000);
        auto bus = std::make_unique<SimFireWireBus>();
        com_orvo_driver_FWA_FWProvider* provider = simrig::AttachProvider(bus->AddInterface(21));
        ASSERT_NE(provider, nullptr);
        auto* box = new TestKarvomk3;
        box->fFailQueue = c.failQueue;
        box->fShortPacketQueue = c.shortPackets;
        bool ok;
        {
            MachineClock::AutoAdvance run;
            ok = box->init(provider, nullptr);
        }
        EXPECT_EQ(ok, c.failQueue == 0 && !c.shortPackets);
        {
            MachineClock::AutoAdvance run;
            // Also runs after a failed init, so releasing a box that has only some of its queues
            // is exercised too.
            box->release();
        }
        simrig::ReleaseBoxRig(nullptr, provider, nullptr, bus);
    }
}
} // namespace
