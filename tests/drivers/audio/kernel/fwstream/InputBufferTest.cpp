#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FwStreamFixture.h"
#include "clock/MachineClock.h"
#include "engine/FireWireInputBuffer.h"
#include "engine/InputBufferWatcher.h"
#include "engine/InputBufferWatcherDSP.h"
#include "support/KernelLogCapture.h"

namespace
{
// An interface's input stream received through the simulated link into a FireWire input buffer.
struct RxHarness
{
    RxHarness(const SimAudioStreamFormat& format, int packetsPerBuffer, FireWireInputBuffer* buffer = nullptr)
        : fModel(format, 6000 * format.framesPerPacket), fBuffer(buffer ? buffer : &fOwn)
    {
        const int receive = packetsPerBuffer * 128000 / 41895 + 1;
        EXPECT_EQ(fBuffer->Init(int(format.framesPerPacket), int(format.quadletsPerFrame), receive,
                                packetsPerBuffer),
                  0);
        fRunner = new SimDCLRunner(fBuffer->GetProgramStart(), false);
    }
    ~RxHarness() { delete fRunner; }
    // As the device does: takes the packets in often enough that the receive ring never laps.
    void RunChasing(int cycles)
    {
        const int step = std::min(50, fBuffer->GetReceivePacketCount() / 2);
        for (; cycles > 0; cycles -= step)
        {
            Run(cycles < step ? cycles : step);
            fBuffer->ChaseInputPackets();
        }
    }
    void Run(int cycles)
    {
        for (int i = 0; i < cycles; ++i, ++fCycle)
        {
            fModel.ProduceInputPacket(fCycle, fPacket);
            fRunner->ReceiveCycle(CycleRegister(fCycle), fPacket.data(), uint32_t(fPacket.size()));
        }
    }

    SimAudioStreamModel fModel;
    FireWireInputBuffer fOwn;
    FireWireInputBuffer* fBuffer;
    SimDCLRunner* fRunner = nullptr;
    std::vector<uint8_t> fPacket;
    uint64_t fCycle = 0;
};

SimAudioStreamFormat Format(uint32_t F = 8, uint32_t Q = 3, uint32_t channels = 2, uint32_t boxType = 0)
{
    return SimAudioStreamFormat{F, Q, channels, 0, 9, boxType};
}

// A DSP box as its input watcher sees it, counting the status it is told was lost.
class LossCountingBox : public InputBufferWatcherDSPClient, public InputBufferWatcherBox
{
public:
    bool IsStreaming() override { return true; }
    bool HasVardexClient() override { return true; }
    void UpdateDSPStatus(UInt8*) override {}
    void StatusLost() override { ++fLost; }
    void ReceiveMIDI(UInt8) override {}
    IOLock* GetDeviceLock() override { return nullptr; }
    UInt32 GetMIDIInputLatency() override { return 0; }
    UInt32 GetAddressSource() const override { return 0; }
    int GetInputPreQueueCycles() const override { return 0; }
    int fLost = 0;
};

uint64_t Ticks(CycleTime t)
{
    return uint64_t(t.fCycle >> 12) * 3072 + (t.fOffset >> 16);
}
} // namespace

TEST(FireWireInputBuffer, FindsDataPacketsHoldsTheNewestBackAndAcceptsBothByteOrders)
{
    FireWireInputBuffer b;
    ASSERT_EQ(b.Init(8, 3, 10, 4), 0);
    EXPECT_EQ(b.GetQuadletsPerPacket(), 2 + 24);
    const uint32_t dataHeader = uint32_t(4 * 26) << 16 | 0x3F << 8 | 0xA0; // tag and channel ignored
    auto put = [&](int i, uint32_t header) { std::memcpy(b.GetReceiveBuffer(i), &header, 4); };
    b.ChaseInputPackets();
    EXPECT_EQ(b.GetWriteHead(), 0) << "nothing arrived";
    put(0, dataHeader);
    put(1, 8u << 16 | 0xA0); // header only
    put(2, __builtin_bswap32(dataHeader));
    put(3, uint32_t(4 * 26) << 16 | 0xA1); // sync 1: not audio
    b.ChaseInputPackets();
    EXPECT_EQ(b.GetWriteHead(), 2);
    EXPECT_EQ(b.GetCountedSinceCheck(), 2) << "the newest examined packet is not counted yet";
    EXPECT_EQ(b.GetNewestCountedSlot(), 2);
    EXPECT_EQ(b.GetPacket(1), b.GetReceiveBuffer(0));
    EXPECT_EQ(b.GetPacket(2), b.GetReceiveBuffer(2));
    EXPECT_EQ(b.GetPacket(3), nullptr);
    for (int i = 0; i < 4; ++i)
    {
        uint32_t h;
        std::memcpy(&h, b.GetReceiveBuffer(i), 4);
        EXPECT_EQ(h, 0u) << "examined headers are cleared";
    }
    EXPECT_NE(b.Init(8, 3, 10, 4), 0) << "built once";
    FireWireInputBuffer bad;
    EXPECT_NE(bad.Init(0, 3, 10, 4), 0);
}

TEST(FireWireInputBuffer, RateCheckMeasuresTheClockWithOffsetAndJitter)
{
    struct Case
    {
        double ppm;
        uint32_t jitter;
        uint32_t F;
        bool fromFirstPacket; // the first check measures from the first packet counted
    };
    for (Case c : {Case{0, 0, 8, false}, Case{120, 0, 8, true}, Case{-300, 0, 8, false}, Case{80, 6, 8, true},
                   Case{-50, 0, 16, true}})
    {
        SCOPED_TRACE(testing::Message() << c.ppm << " ppm, jitter " << c.jitter << ", F " << c.F);
        RxHarness h(Format(c.F), 64);
        h.fModel.SetClockOffsetPpm(c.ppm);
        h.fModel.SetJitterTicks(c.jitter);
        unsigned ist = 0;
        FixedPoint64 first;
        long long sn = 0;
        if (c.fromFirstPacket)
            h.fBuffer->MeasureFromFirstPacket();
        h.Run(100);
        const double expected = double(h.fModel.FramePeriodFine()) / 65536.0;
        if (!c.fromFirstPacket)
            EXPECT_FALSE(h.fBuffer->CheckSampleRate(ist, first, false, sn, 0))
                << "the first check only stores the stamp";
        else
        {
            ASSERT_TRUE(h.fBuffer->CheckSampleRate(ist, first, false, sn, 0))
                << "the first check measures from the first packet counted";
            EXPECT_NEAR(double(ist), expected,
                        (2.0 * c.jitter + 1.0) * 65536.0 / (100 * 0.75 * c.F * 0.95) + 1.0);
        }
        for (int boundary = 0; boundary < 20; ++boundary)
        {
            h.Run(c.F == 8 ? 85 : 43);
            ASSERT_TRUE(h.fBuffer->CheckSampleRate(ist, first, false, sn, 0));
            const double frames = (c.F == 8 ? 85 : 43) * 0.75 * c.F; // between two checks
            const double tolerance = (2.0 * c.jitter + 1.0) * 65536.0 / (frames * 0.95) + 1.0;
            EXPECT_NEAR(double(ist), expected, tolerance);
        }
        // Within what the output side can follow.
        FireWireOutputProgram p;
        FakeBox box;
        ASSERT_EQ(p.Init(int(c.F), 64, 3, 0, 0, &box), 0);
        EXPECT_EQ(p.SetInterSampleTime(ist), ist);
        EXPECT_FALSE(h.fBuffer->CheckSampleRate(ist, first, false, sn, 0))
            << "no packet since the last check";
    }
}

TEST(FireWireInputBuffer, TimeOfFirstFrameAndSampleTimeStamps)
{
    RxHarness h(Format(), 64);
    unsigned ist = 0;
    FixedPoint64 first;
    long long sn = 0;
    h.Run(100);
    h.fBuffer->CheckSampleRate(ist, first, false, sn, 0);
    h.Run(85);
    ASSERT_TRUE(h.fBuffer->CheckSampleRate(ist, first, false, sn, 3));
    EXPECT_EQ(ist, 512u * 65536u);
    // At exactly 48 kHz frame n is due at n x 512 ticks; slot s holds the frames of ring position s.
    const SInt32 s = h.fBuffer->GetNewestCountedSlot();
    const CycleTime t = h.fBuffer->GetSampleTimeStamp(unsigned(s), 0, 0);
    const uint64_t ticks = uint64_t(t.fCycle >> 12) * 3072 + (t.fOffset >> 16);
    ASSERT_EQ(ticks % 512, 0u);
    const SInt32 signedSlot = s >= 64 - s ? s - 64 : s;
    const double ringStartTicks = double(ticks) - 512.0 * 8 * signedSlot;
    const double got = double(first.GetRaw()) / 4294967296.0 * 3072.0;
    EXPECT_NEAR(got, ringStartTicks - 3 * 3072.0, 0.01);
    // Moved earlier by cycles, wrapping below 0.
    const CycleTime back = h.fBuffer->GetSampleTimeStamp(unsigned(s), 0, 8000 + int(t.fCycle >> 12) - 2);
    EXPECT_EQ(back.fCycle, (8000u - (8000 - 2) % 8000) % 8000 * 4096u + 0u);
    EXPECT_EQ(back.fOffset, t.fOffset);
}

// Moving the ring by whole packets moves the measured time of its start by as many packets the
// other way, and every packet stays with the slot it moved to.
TEST(FireWireInputBuffer, AResyncByPacketsMovesTheRingStartByWholePackets)
{
    for (const SInt32 n : {5, -7, 64 + 3, 0})
    {
        SCOPED_TRACE(testing::Message() << "moved by " << n);
        RxHarness moved(Format(), 64), kept(Format(), 64);
        unsigned ist = 0, keptIst = 0;
        FixedPoint64 first, keptFirst;
        long long sn = 0;
        for (RxHarness* h : {&moved, &kept})
        {
            h->fBuffer->MeasureFromFirstPacket();
            h->RunChasing(200);
            ASSERT_TRUE(h->fBuffer->CheckSampleRate(ist, first, false, sn, 0));
        }
        FireWireInputBuffer& ring = *moved.fBuffer;
        std::vector<void*> before(64);
        for (unsigned s = 0; s < 64; ++s)
            before[s] = ring.GetPacket(s);
        const SInt32 newest = ring.GetNewestCountedSlot(), head = ring.GetWriteHead();
        ring.HardResyncBy(n);
        const SInt32 shift = ((n % 64) + 64) % 64;
        EXPECT_EQ(ring.GetNewestCountedSlot(), (newest + shift) % 64);
        EXPECT_EQ(ring.GetWriteHead(), (head + shift) % 64);
        for (unsigned s = 0; s < 64; ++s)
            EXPECT_EQ(ring.GetPacket((s + unsigned(shift)) % 64), before[s]) << "slot " << s;

        for (RxHarness* h : {&moved, &kept})
            h->Run(40);
        ASSERT_TRUE(moved.fBuffer->CheckSampleRate(ist, first, false, sn, 0));
        ASSERT_TRUE(kept.fBuffer->CheckSampleRate(keptIst, keptFirst, false, sn, 0));
        EXPECT_EQ(ist, keptIst);
        // 48 kHz exactly: a packet of 8 frames lasts 8 x 512 ticks, 4/3 of a cycle.
        const double packets = double((keptFirst - first).GetRaw()) / 4294967296.0 / (4.0 / 3.0);
        EXPECT_NEAR(packets, double(n % 64), 1e-6);
    }
}

TEST(FireWireInputBuffer, KarvoReadsVersionAndOverflowAndBothWatchersFindTheSampleAddress)
{
    struct Case
    {
        uint32_t boxType;
        uint32_t F;
    };
    for (Case c : {Case{1, 8}, Case{2, 8}, Case{2, 16}})
    {
        SCOPED_TRACE(testing::Message() << "box " << c.boxType << " F " << c.F);
        volatile UInt32 overflow = 0;
        InputBufferKarvo karvo(&overflow);
        RxHarness h(Format(c.F, 4, 2, c.boxType), 64, c.boxType == 1 ? &karvo : nullptr);
        h.fModel.SetHardwareVersion(0x15);
        h.fModel.SetSampleAddressKnown(true);
        FakeBox box;
        box.fAddressSource = 1;
        InputBufferWatcherKarvo wk;
        InputBufferWatcherBrisko wb;
        InputBufferWatcher& w = c.boxType == 1 ? static_cast<InputBufferWatcher&>(wk) : wb;
        EXPECT_EQ(w.Init(h.fBuffer, &box), 0);
        EXPECT_EQ(h.fBuffer->GetWatcher(), &w);
        unsigned ist = 0;
        FixedPoint64 first;
        long long sn = -1;
        h.RunChasing(300);
        h.fBuffer->CheckSampleRate(ist, first, true, sn, 0);
        h.Run(c.F == 8 ? 85 : 43);
        ASSERT_TRUE(h.fBuffer->CheckSampleRate(ist, first, true, sn, 0));
        EXPECT_EQ(w.GetInterSampleTime(), ist);
        // Frame n is due at n x period: the ring start's frame number from the stamps.
        const SInt32 s = h.fBuffer->GetNewestCountedSlot();
        const CycleTime t = h.fBuffer->GetSampleTimeStamp(unsigned(s), 0, 0);
        const uint64_t ticks = uint64_t(t.fCycle >> 12) * 3072 + (t.fOffset >> 16);
        const long long frame = (long long)(ticks * 65536 / (h.fModel.FramePeriodFine() >> 16));
        const SInt32 signedSlot = s >= 64 - s ? s - 64 : s;
        // At a rate multiplier M the bit stream is read at one phase of M frames: exact to M - 1.
        const long long expected = frame - (long long)signedSlot * c.F;
        EXPECT_GE(sn, expected);
        EXPECT_LE(sn, expected + (c.F / 8 - 1));
        if (c.boxType == 1)
        {
            UInt8 version = 0;
            EXPECT_FALSE(karvo.ReadHardwareVersion(version)) << "nothing counted since the check";
            h.Run(10);
            karvo.ChaseInputPackets();
            EXPECT_TRUE(karvo.ReadHardwareVersion(version));
            EXPECT_EQ(version, 0x15);
            EXPECT_EQ(overflow, 0u);
            h.fModel.SetOverflow(true);
            h.Run(4);
            EXPECT_EQ(overflow, 0u) << "seen only when the packets are taken in";
            karvo.ChaseInputPackets();
            EXPECT_EQ(overflow, 1u);
        }
        // No address known: 0, not a made-up number.
        h.fModel.SetSampleAddressKnown(false);
        h.RunChasing(700);
        h.fBuffer->CheckSampleRate(ist, first, true, sn, 0);
        EXPECT_EQ(sn, 0);
    }
}

TEST(FireWireInputBuffer, LoopbackReturnsTheHostStreamBitExact)
{
    TxHarness tx(8, 64, 3, 2, 512u * 65536u, 0);
    tx.fModel.SetLoopback(true);
    FireWireInputBuffer in;
    ASSERT_EQ(in.Init(8, 3, 64 * 128000 / 41895 + 1, 64), 0);
    SimDCLRunner rx(in.GetProgramStart(), false);
    std::vector<uint8_t> back;
    std::vector<int32_t> received;
    uint64_t cycle = 0;
    SInt32 seen = in.GetNewestCountedSlot();
    for (int i = 0; i < 2000; ++i, ++cycle)
    {
        tx.Step();
        tx.fModel.ProduceInputPacket(cycle, back);
        rx.ReceiveCycle(CycleRegister(cycle), back.data(), uint32_t(back.size()));
        in.ChaseInputPackets();
        // Collect every counted packet's samples once, in ring order.
        while (seen != in.GetNewestCountedSlot())
        {
            seen = (seen + 1) % 64;
            const auto* p = static_cast<const uint8_t*>(in.GetPacket(unsigned(seen)));
            ASSERT_NE(p, nullptr);
            for (int f = 0; f < 8; ++f)
                for (int c = 0; c < 2; ++c)
                {
                    const uint8_t* s = p + 16 + f * 12 + c * 3;
                    received.push_back(
                        int32_t(uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8) >> 8);
                }
        }
    }
    // Silence until the host's first frames come back, then the host's frames in order.
    size_t start = 0;
    while (start < received.size() && received[start] == 0)
        ++start;
    ASSERT_LT(start + 2000, received.size());
    for (size_t n = 0; n + start < received.size(); ++n)
        ASSERT_EQ(received[start + n], PatternSample(n / 2, uint32_t(n % 2))) << n;
}

// The batched lookup answers what the per-slot lookup answers, for every window of slots: before
// anything arrived, after the slot ring and the receive ring have both wrapped, and around the end
// of the slots and of the unsigned range.
TEST(FireWireInputBuffer, BatchedPacketLookupMatchesThePerSlotLookup)
{
    constexpr int kSlots = 16;
    RxHarness h(Format(), kSlots);
    void* const kUntouched = reinterpret_cast<void*>(uintptr_t(1));
    int found = 0;
    auto check = [&](unsigned first, unsigned count)
    {
        std::vector<void*> out(size_t(count) + 1, kUntouched);
        h.fBuffer->GetPackets(first, count, out.data());
        for (unsigned i = 0; i < count; ++i)
        {
            void* want = h.fBuffer->GetPacket(first + i);
            ASSERT_EQ(out[i], want) << "slots " << first << "+" << count << ", slot " << first + i;
            found += want != nullptr;
        }
        ASSERT_EQ(out[count], kUntouched) << "slots " << first << "+" << count << " wrote past the batch";
    };
    for (int cycles : {0, 7, 50, 300, 1000})
    {
        h.RunChasing(cycles);
        SCOPED_TRACE(testing::Message()
                     << "after " << h.fCycle << " cycles, write head " << h.fBuffer->GetWriteHead());
        for (unsigned first = 0; first <= kSlots + 2; ++first)
            for (unsigned count = 0; first + count <= kSlots + 3; ++count)
                check(first, count);
        check(UINT_MAX - 1, 4); // wraps to slots 0 and 1, as the per-slot argument does
    }
    EXPECT_GT(h.fCycle, uint64_t(h.fBuffer->GetReceivePacketCount() * 2)) << "the receive ring wrapped";
    EXPECT_GT(found, 0) << "no slot held a packet";
}

// The device held up a whole ring's time (under load) while the program went on writing: the
// packets in the ring are no longer in order. The driver says so once, the box hears its status
// was lost, the ring's packets read as missing, and the packets after it are taken in order from
// where the program writes, with the next rate measured over them alone.
TEST(FireWireInputBuffer, AnOverrunRingIsDroppedAsLostAndTheInputTakenUpWhereTheProgramWrites)
{
    MachineClock::UseVirtualClock(1'000'000'000);
    struct Case
    {
        const char* name;
        int beyondRing; // packets written since the last look, beyond a whole ring
        bool overrun;
    };
    for (const Case c : {Case{"one short of a whole ring", -1, false}, Case{"a whole ring", 0, true},
                         Case{"a ring and some", 37, true}, Case{"three rings and some", 2 * 196 + 11, true}})
    {
        SCOPED_TRACE(c.name);
        testsupport::KernelLogCapture log;
        LossCountingBox box;
        UInt64 overruns = 0;
        {
            RxHarness h(Format(), 64);
            const int ring = h.fBuffer->GetReceivePacketCount();
            ASSERT_EQ(ring, 196);
            InputBufferWatcherDSP watcher(&box);
            watcher.Init(h.fBuffer, &box);
            unsigned ist = 0;
            FixedPoint64 first;
            long long sn = 0;
            h.RunChasing(300);
            h.fBuffer->CheckSampleRate(ist, first, false, sn, 0);
            h.RunChasing(100);
            ASSERT_TRUE(h.fBuffer->CheckSampleRate(ist, first, false, sn, 0));

            h.Run(ring + c.beyondRing);
            h.fBuffer->ChaseInputPackets();
            EXPECT_EQ(h.fBuffer->GetOverruns(), c.overrun ? 1u : 0u);
            EXPECT_EQ(box.fLost, c.overrun ? 1 : 0) << "status lost with the ring is said to the box";
            const auto lines = log.Take();
            if (c.overrun)
            {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find("FireWireInputBuffer: input receive failed (the receive ring of 196 "
                                        "packets was overrun 1 time: the driver fell a whole ring behind"),
                          std::string::npos)
                    << lines[0];
                for (unsigned s = 0; s < 64; ++s)
                    EXPECT_EQ(h.fBuffer->GetPacket(s), nullptr) << "slot " << s << " reads as missing";
                // What the program writes next is taken at once, not after it has come round to
                // where the driver stood (up to a ring later: measurements failing meanwhile).
                h.Run(12);
                h.fBuffer->ChaseInputPackets();
                EXPECT_EQ(h.fBuffer->GetWriteHead(), 9);
            }
            else
                EXPECT_TRUE(lines.empty());

            // Taken up again in order: every slot up to the write head holds the packet after the
            // one before it, and the rate is the interface's.
            h.RunChasing(50);
            h.RunChasing(85);
            ASSERT_TRUE(h.fBuffer->CheckSampleRate(ist, first, false, sn, 0));
            EXPECT_NEAR(double(ist), double(h.fModel.FramePeriodFine()) / 65536.0, 65536.0 / (85 * 6) + 1.0);
            const unsigned head = unsigned(h.fBuffer->GetWriteHead());
            for (unsigned back = 63; back > 0; --back)
            {
                const unsigned s = (head + 64 - back) % 64, next = (s + 1) % 64;
                const uint64_t a = Ticks(h.fBuffer->GetSampleTimeStamp(s, 0, 0));
                const uint64_t b = Ticks(h.fBuffer->GetSampleTimeStamp(next, 0, 0));
                EXPECT_EQ((b + 8000 * 3072 - a) % (8000 * 3072), 8u * 512u)
                    << "slots " << s << " and " << next;
            }
            EXPECT_EQ(box.fLost, c.overrun ? 1 : 0) << "nothing more lost";
            EXPECT_EQ(h.fBuffer->GetOverruns(), c.overrun ? 1u : 0u);

            // A second overrun within the second is counted, and said when the stream ends.
            h.Run(2 * ring);
            h.fBuffer->ChaseInputPackets();
            EXPECT_EQ(box.fLost, c.overrun ? 2 : 1);
            EXPECT_EQ(log.Take().size(), c.overrun ? 0u : 1u) << "a line at most a second";
            overruns = h.fBuffer->GetOverruns();
        }
        EXPECT_EQ(overruns, c.overrun ? 2u : 1u);
        const auto last = log.Take();
        if (c.overrun)
        {
            ASSERT_EQ(last.size(), 1u);
            EXPECT_NE(last[0].find("was overrun 1 time:"), std::string::npos) << last[0];
        }
        else
            EXPECT_TRUE(last.empty());
    }
    MachineClock::UseRealClock();
}
