#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clock/MachineClock.h"
#include "firewire/IOFWDCL.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimModels/SimChannelMap.h"
#include "SimFireWire/SimDCLRunner.h"
#include "SimFireWire/SimFifo.h"
#include "SimFireWire/SimIsochStream.h"

namespace
{
// Hand-built programs: commands in a vector-backed arena so that pointers stay put.
struct Program
{
    DCLLabel labels[4] = {};
    DCLTransferPacket sends[4] = {};
    DCLJump jumps[2] = {};
    DCLCallProc call = {};
    DCLPtrTimeStamp stamp = {};
    UInt32 stampValue = 0;
    uint8_t data[4][16] = {};
};

DCLCommand* Cmd(void* c)
{
    return static_cast<DCLCommand*>(c);
}

int gCalls = 0;
DCLJump* gRetarget = nullptr;
DCLLabel* gTarget = nullptr;
void CountAndRetarget(DCLCommand*)
{
    ++gCalls;
    if (gRetarget)
        gRetarget->pJumpDCLLabel = gTarget;
}
} // namespace

// label0: send0, stamp, call, jump -> label1; label1: send1, jump -> label0 (re-aimed by the call
// to label2 after the first round); label2: send2, then the end.
TEST(SimDCLRunner, FollowsJumpsRunsCallsFillsStampsAndEnds)
{
    Program p;
    for (int i = 0; i < 4; ++i)
    {
        p.labels[i].opcode = kDCLLabelOp;
        p.sends[i].opcode = kDCLSendPacketStartOp;
        p.sends[i].buffer = p.data[i];
        p.sends[i].size = 4 + i;
        std::memset(p.data[i], 0x10 * (i + 1), sizeof p.data[i]);
    }
    p.labels[0].pNextDCLCommand = Cmd(&p.sends[0]);
    p.sends[0].pNextDCLCommand = Cmd(&p.stamp);
    p.stamp.opcode = kDCLPtrTimeStampOp;
    p.stamp.timeStampPtr = &p.stampValue;
    p.stamp.pNextDCLCommand = Cmd(&p.call);
    p.call.opcode = kDCLCallProcOp;
    p.call.proc = &CountAndRetarget;
    p.call.pNextDCLCommand = Cmd(&p.jumps[0]);
    p.jumps[0].opcode = kDCLJumpOp | kFWDCLOpDynamicFlag;
    p.jumps[0].pJumpDCLLabel = &p.labels[1];
    p.labels[1].pNextDCLCommand = Cmd(&p.sends[1]);
    p.sends[1].pNextDCLCommand = Cmd(&p.jumps[1]);
    p.jumps[1].opcode = kDCLJumpOp | kFWDCLOpDynamicFlag;
    p.jumps[1].pJumpDCLLabel = &p.labels[0];
    p.labels[2].pNextDCLCommand = Cmd(&p.sends[2]);

    gCalls = 0;
    gRetarget = nullptr;
    SimDCLRunner r(Cmd(&p.labels[0]), true);
    std::vector<uint8_t> out;
    ASSERT_TRUE(r.TransmitCycle(0x00123456, out));
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0x10));
    EXPECT_EQ(p.stampValue, 0x00123456u) << "filled when the send before it completed";
    EXPECT_EQ(gCalls, 1);
    ASSERT_TRUE(r.TransmitCycle(1, out));
    EXPECT_EQ(out, std::vector<uint8_t>(5, 0x20));
    ASSERT_TRUE(r.TransmitCycle(2, out));
    EXPECT_EQ(out.size(), 4u) << "jumped back to label 0";
    EXPECT_EQ(gCalls, 2);
    // From the next call on, the back jump is re-aimed at label 2. A jump is taken when the
    // transfer before it completes, so the round already under way still goes back to label 0.
    gRetarget = &p.jumps[1];
    gTarget = &p.labels[2];
    const size_t sizes[] = {5, 4, 5, 6};
    for (size_t i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(r.TransmitCycle(uint32_t(3 + i), out));
        EXPECT_EQ(out.size(), sizes[i]) << i;
    }
    EXPECT_EQ(out, std::vector<uint8_t>(6, 0x30));
    EXPECT_FALSE(r.TransmitCycle(7, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(r.GetState(), SimDCLRunner::State::kEnded);
    EXPECT_EQ(r.PacketsTransferred(), 7u);
}

TEST(SimDCLRunner, AProgramWithoutTransfersStallsInsteadOfHanging)
{
    DCLLabel label = {};
    DCLJump jump = {};
    label.opcode = kDCLLabelOp;
    label.pNextDCLCommand = Cmd(&jump);
    jump.opcode = kDCLJumpOp;
    jump.pJumpDCLLabel = &label;
    SimDCLRunner r(Cmd(&label), true);
    std::vector<uint8_t> out;
    EXPECT_FALSE(r.TransmitCycle(0, out));
    EXPECT_EQ(r.GetState(), SimDCLRunner::State::kStalled);
}

TEST(SimDCLRunner, ReceiveWritesHeaderAndPayloadAndSkipsEmptyCycles)
{
    uint8_t buffers[2][12];
    std::memset(buffers, 0xEE, sizeof buffers);
    DCLLabel label = {};
    DCLTransferPacket rx[2] = {};
    DCLJump jump = {};
    label.opcode = kDCLLabelOp;
    label.pNextDCLCommand = Cmd(&rx[0]);
    for (int i = 0; i < 2; ++i)
    {
        rx[i].opcode = kDCLReceivePacketStartOp;
        rx[i].buffer = buffers[i];
        rx[i].size = 12;
    }
    rx[0].pNextDCLCommand = Cmd(&rx[1]);
    rx[1].pNextDCLCommand = Cmd(&jump);
    jump.opcode = kDCLJumpOp | kFWDCLOpDynamicFlag;
    jump.pJumpDCLLabel = &label;
    SimDCLRunner r(Cmd(&label), false);
    const uint8_t small[4] = {1, 2, 3, 4};
    const uint8_t big[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(r.ReceiveCycle(0, nullptr, 0));
    EXPECT_EQ(buffers[0][0], 0xEE) << "an empty cycle writes nothing";
    ASSERT_TRUE(r.ReceiveCycle(0, small, 4, 5, 1, 0));
    uint32_t h;
    std::memcpy(&h, buffers[0], 4);
    EXPECT_EQ(h, 4u << 16 | 1u << 14 | 5u << 8 | 0xA0u);
    EXPECT_EQ(std::memcmp(buffers[0] + 4, small, 4), 0);
    ASSERT_TRUE(r.ReceiveCycle(0, big, 16));
    std::memcpy(&h, buffers[1], 4);
    EXPECT_EQ(h >> 16, 16u) << "the header tells the real length";
    EXPECT_EQ(buffers[1][11], 9);
    ASSERT_TRUE(r.ReceiveCycle(0, small, 4));
    EXPECT_EQ(r.PacketsTransferred(), 3u) << "wrapped to the first buffer";
}

TEST(SimAudioStreamModel, ChecksHeadersContinuityAndStamps)
{
    SimAudioStreamModel m(SimAudioStreamFormat{2, 2, 1, 0, 0, 0}, 48000);
    auto packet = [](uint8_t dbs, uint8_t dbc, std::vector<uint32_t> stamps)
    {
        std::vector<uint8_t> p = {0x01, dbs, 0x04, dbc, 0x82, 0x22, 0xFF, 0xFF};
        for (uint32_t s : stamps)
        {
            for (int i = 3; i >= 0; --i)
                p.push_back(uint8_t(s >> (8 * i)));
            for (int i = 0; i < 4 * (dbs - 1); ++i)
                p.push_back(uint8_t(0x7F));
        }
        return p;
    };
    struct Step
    {
        std::vector<uint8_t> p;
        uint64_t dbcErrors, stampErrors, malformed;
    };
    // Frame k due at k x 512 ticks, as a stamp; the last one wraps 7999 -> 0.
    auto st = [](uint64_t k)
    {
        uint64_t t = (k * 512 + 7999ull * 3072 - 5 * 512) % (8000ull * 3072);
        return uint32_t(t / 3072) << 12 | uint32_t(t % 3072);
    };
    const std::vector<Step> steps = {
        {packet(2, 0, {}), 0, 0, 0},
        {packet(2, 2, {st(0), st(1)}), 0, 0, 0},
        {packet(2, 2, {}), 0, 0, 0},
        {packet(2, 4, {st(2), st(3)}), 0, 0, 0},
        {packet(2, 9, {st(4), st(5)}), 1, 0, 0},   // DBC jumped
        {packet(2, 11, {st(6), st(6)}), 1, 1, 0},  // a frame not later than the one before
        {packet(2, 13, {st(7), st(8)}), 1, 1, 0},  // across the cycle wrap
        {packet(3, 15, {st(9), st(10)}), 1, 1, 1}, // wrong DBS
        {std::vector<uint8_t>{1, 2, 3}, 1, 1, 2},  // short
    };
    for (size_t i = 0; i < steps.size(); ++i)
    {
        m.ConsumeTransmitPacket(steps[i].p.data(), uint32_t(steps[i].p.size()));
        EXPECT_EQ(m.DbcErrors(), steps[i].dbcErrors) << i;
        EXPECT_EQ(m.TimeStampErrors(), steps[i].stampErrors) << i;
        EXPECT_EQ(m.MalformedPackets(), steps[i].malformed) << i;
    }
    EXPECT_EQ(m.ReceivedSamples().size(), 10u) << "malformed packets give no samples";
    EXPECT_EQ(m.ReceivedSamples()[0], int32_t(0x7F7F7F));
}

TEST(SimAudioStreamModel, ProducesThreeDataPacketsInFourCyclesAt48k)
{
    SimAudioStreamModel m(SimAudioStreamFormat{8, 3, 2, 0, 7, 0}, 48000);
    m.SetSampleGenerator([](uint64_t frame, uint32_t ch) { return int32_t(frame * 2 + ch) - 5; });
    std::vector<uint8_t> p, lastData;
    int data = 0;
    uint8_t lastDbc = 0;
    for (uint64_t c = 0; c < 400; ++c)
    {
        m.ProduceInputPacket(c, p);
        ASSERT_EQ(p[0], 7);
        if (p.size() > 8)
        {
            ++data;
            lastData = p;
            EXPECT_EQ(uint8_t(p[3] - lastDbc), 8);
        }
        else
            EXPECT_EQ(p[3], lastDbc);
        lastDbc = p[3];
    }
    EXPECT_EQ(data, 300);
    EXPECT_EQ(m.FramesProduced(), 2400u);
    // Last frame: stamp 2399 x 512 ticks, samples 4793 and 4794 (frame 2399 x 2 - 5 + channel).
    ASSERT_EQ(lastData.size(), 8u + 8 * 12);
    const uint8_t* f = lastData.data() + 8 + 7 * 12;
    const uint32_t stamp = uint32_t(f[0]) << 24 | uint32_t(f[1]) << 16 | uint32_t(f[2]) << 8 | f[3];
    EXPECT_EQ((stamp >> 12) * 3072 + (stamp & 0xFFF), 2399u * 512u);
    EXPECT_EQ(int32_t(uint32_t(f[4]) << 16 | uint32_t(f[5]) << 8 | f[6]), 4793);
}

// Cycles the bus missed lose the interface's packets of those cycles and nothing else: the packet
// of the first cycle after them is the very packet (header, count, stamps, samples) an interface
// that sent every cycle sends then, at each rate and whatever the gap.
TEST(SimAudioStreamModel, AfterLostCyclesTheNextPacketIsTheOneItWouldHaveSent)
{
    struct Case
    {
        uint32_t rate;
        uint64_t from, to; // cycles from..to-1 are lost
    };
    const Case cases[] = {
        {48000, 4, 100}, {44100, 5, 6}, {96000, 3, 8003}, {48000, 7, 7}, {192000, 1, 129},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, cycles " + std::to_string(c.from) + " to " +
                     std::to_string(c.to) + " lost");
        const uint32_t perPacket = c.rate > 96000 ? 32 : c.rate > 48000 ? 16 : 8;
        auto make = [&]
        {
            auto m =
                std::make_unique<SimAudioStreamModel>(SimAudioStreamFormat{perPacket, 3, 2, 0, 7, 0}, c.rate);
            m->SetSampleGenerator([](uint64_t frame, uint32_t ch) { return int32_t(frame * 2 + ch) - 5; });
            m->StartAt(1);
            return m;
        };
        auto every = make(), lossy = make();
        std::vector<uint8_t> a, b;
        for (uint64_t cycle = 1; cycle < c.from; ++cycle)
        {
            every->ProduceInputPacket(cycle, a);
            lossy->ProduceInputPacket(cycle, b);
        }
        for (uint64_t cycle = c.from; cycle < c.to; ++cycle)
            every->ProduceInputPacket(cycle, a);
        lossy->LoseCycles(c.to);
        EXPECT_EQ(lossy->FramesProduced(), every->FramesProduced());
        for (uint64_t cycle = c.to; cycle < c.to + 4; ++cycle)
        {
            every->ProduceInputPacket(cycle, a);
            lossy->ProduceInputPacket(cycle, b);
            ASSERT_EQ(b, a) << "cycle " << cycle;
        }
    }
}

// With a channel map, loopback goes by channel number: here output channels 0-1 sit in slots 4-5
// of the host's frame and 2-3 in slots 2-3, input channels 0-3 in slots 2-5; the status slots
// (0-1) of the input frame are the status writer's, whatever the host sent in its own.
TEST(SimAudioStreamModel, LoopsBackByChannelNumberAndLeavesTheStatusSlotsToTheWriter)
{
    SimAudioStreamFormat format{8, 6, 4, 6, 0, 0};
    format.channelMap.output = {{4, 2}, {2, 2}};
    format.channelMap.input = {{2, 4}};
    SimAudioStreamModel m(format, 48000);
    m.SetStatusWriter([](uint8_t* frame, uint32_t, uint64_t index, uint32_t)
                      { std::memset(frame, uint8_t(0xA0 + index % 8), 6); });
    m.SetLoopback(true);

    // One host packet of 8 frames: slot s of frame f holds 0x10 * s + f in each of its bytes.
    std::vector<uint8_t> host = {0x01, 6, 0x04, 8, 0x82, 0x22, 0xFF, 0xFF};
    for (uint32_t f = 0; f < 8; ++f)
    {
        const uint32_t stamp = f * 512;
        for (int i = 3; i >= 0; --i)
            host.push_back(uint8_t(stamp >> (8 * i)));
        for (uint32_t b = 0; b < 20; ++b)
            host.push_back(uint8_t(0x10 * (b / 3) + f));
    }
    m.ConsumeTransmitPacket(host.data(), uint32_t(host.size()));
    ASSERT_EQ(m.MalformedPackets(), 0u);

    m.StartAt(0);
    std::vector<uint8_t> p;
    for (uint64_t cycle = 0; p.size() <= 8; ++cycle)
        m.ProduceInputPacket(cycle, p);
    ASSERT_EQ(p.size(), 8u + 8 * 24);
    for (uint32_t f = 0; f < 8; ++f)
    {
        SCOPED_TRACE("frame " + std::to_string(f));
        const uint8_t* d = p.data() + 8 + f * 24 + 4;
        const uint8_t wanted[6] = {0, 0, 0x40, 0x50, 0x20, 0x30}; // host slot per input slot
        for (uint32_t b = 0; b < 6; ++b)
            EXPECT_EQ(d[b], uint8_t(0xA0 + f)) << "status byte " << b;
        for (uint32_t s = 2; s < 6; ++s)
            for (uint32_t b = 0; b < 3; ++b)
                EXPECT_EQ(d[3 * s + b], uint8_t(wanted[s] + f)) << "input slot " << s;
        EXPECT_EQ(d[18], 0) << "the byte after the last slot";
    }
}

namespace
{
// A 48 kHz interface with two channels (DBS 3: the stamp, two samples, two bytes for MIDI).
constexpr uint32_t kLoopTicks = SimAudioStreamModel::kLoopLatencyCycles * SimAudioStreamModel::kTicksPerCycle;
SimAudioStreamFormat TwoChannels()
{
    return SimAudioStreamFormat{8, 3, 2, 0, 1, 0};
}
// A host packet of eight frames from frame `first` on, frame k presented at stamp(k): channel 0
// carries 1000 + k, channel 1 -(1000 + k); bytes 6 and 7 are the MIDI flag and byte.
std::vector<uint8_t> HostPacket(uint32_t first, const std::function<int64_t(uint32_t)>& stamp,
                                const std::map<uint32_t, uint8_t>& midi = {})
{
    std::vector<uint8_t> p = {0x01, 3, 0x04, uint8_t(8 * first), 0x82, 0x22, 0xFF, 0xFF};
    for (uint32_t k = first; k < first + 8; ++k)
    {
        const int64_t t = stamp(k) % (8000LL * 3072);
        const uint32_t st = uint32_t(t / 3072) << 12 | uint32_t(t % 3072);
        for (int i = 3; i >= 0; --i)
            p.push_back(uint8_t(st >> (8 * i)));
        for (const int32_t v : {int32_t(1000 + k), -int32_t(1000 + k)})
        {
            p.push_back(uint8_t(v >> 16));
            p.push_back(uint8_t(v >> 8));
            p.push_back(uint8_t(v));
        }
        const auto byte = midi.find(k);
        p.push_back(byte != midi.end() ? 1 : 0);
        p.push_back(byte != midi.end() ? byte->second : 0);
    }
    return p;
}
} // namespace

// MIDI bytes come back in the input frame stamped the loop's latency after their host frame (not
// after however many host frames the interface holds: all of them are sent here before the first
// input frame); a byte due in a frame that already carries one comes in the next, so none is lost.
TEST(SimAudioStreamModel, LoopsMidiBackAtItsTimeAndLosesNone)
{
    SimAudioStreamModel m(TwoChannels(), 48000);
    m.SetMidiLoopback(true, 7, 6);
    m.StartAt(0);
    const auto stamp = [](uint32_t k) { return int64_t(40 * 512 + k * 512) - kLoopTicks; };
    // Bytes in host frames 1, 9 and 10, and two at one time (frames 20 and 21 stamped alike).
    const auto sameTime = [&](uint32_t k) { return stamp(k == 21 ? 20 : k); };
    std::vector<std::vector<uint8_t>> packets = {HostPacket(0, stamp, {{1, 0x90}}),
                                                 HostPacket(8, stamp, {{9, 0x3C}, {10, 0x40}}),
                                                 HostPacket(16, sameTime, {{20, 0xF8}, {21, 0xFE}})};
    for (const std::vector<uint8_t>& p : packets)
        m.ConsumeTransmitPacket(p.data(), uint32_t(p.size()));
    std::map<uint32_t, uint8_t> back;
    std::vector<uint8_t> in;
    uint32_t produced = 0;
    for (uint64_t cycle = 0; cycle < 20; ++cycle)
    {
        m.ProduceInputPacket(cycle, in);
        for (uint32_t f = 0; in.size() > 8 && f < 8; ++f, ++produced)
            if (in[8 + f * 12 + 4 + 6] & 1)
                back[produced] = in[8 + f * 12 + 4 + 7];
    }
    const std::map<uint32_t, uint8_t> wanted = {{41, 0x90}, {49, 0x3C}, {50, 0x40}, {60, 0xF8}, {61, 0xFE}};
    EXPECT_EQ(back, wanted);
}

TEST(SimChannelMap, LoopsTheChannelsBothDirectionsHaveWithinTheirFrames)
{
    struct Case
    {
        const char* name;
        std::vector<SimChannelRun> output, input;
        uint32_t outBytes, inBytes;
        std::vector<uint8_t> wanted; // the input frame's first slots afterwards (first bytes)
    };
    const Case cases[] = {
        {.name = "same layout",
         .output = {{0, 3}},
         .input = {{0, 3}},
         .outBytes = 12,
         .inBytes = 12,
         .wanted = {0x10, 0x11, 0x12, 0xEE}},
        {.name = "runs reordered",
         .output = {{2, 2}, {0, 2}},
         .input = {{0, 4}},
         .outBytes = 12,
         .inBytes = 12,
         .wanted = {0x12, 0x13, 0x10, 0x11}},
        {.name = "more outputs than inputs",
         .output = {{0, 4}},
         .input = {{1, 2}},
         .outBytes = 12,
         .inBytes = 12,
         .wanted = {0xEE, 0x10, 0x11, 0xEE}},
        {.name = "an output slot beyond the host frame",
         .output = {{0, 1}, {9, 1}, {1, 1}},
         .input = {{0, 3}},
         .outBytes = 12,
         .inBytes = 12,
         .wanted = {0x10, 0xEE, 0x11, 0xEE}},
        {.name = "an input slot beyond the frame",
         .output = {{0, 2}},
         .input = {{3, 1}, {4, 1}},
         .outBytes = 12,
         .inBytes = 12,
         .wanted = {0xEE, 0xEE, 0xEE, 0x10}},
        {.name = "no map",
         .output = {},
         .input = {},
         .outBytes = 12,
         .inBytes = 12,
         .wanted = {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint8_t out[12], in[15];
        for (uint32_t b = 0; b < sizeof out; ++b)
            out[b] = uint8_t(0x10 + b / 3);
        std::memset(in, 0xEE, sizeof in);
        SimChannelMap map;
        map.output = c.output;
        map.input = c.input;
        // Per frame, and worked out once for frames of those sizes: the same bytes move.
        uint8_t once[15];
        std::memcpy(once, in, sizeof in);
        SimLoopChannels(map, out, c.outBytes, in, c.inBytes);
        SimChannelLoop(map, c.outBytes, c.inBytes).Apply(out, once);
        for (uint32_t s = 0; s < c.wanted.size(); ++s)
            for (uint32_t b = 0; b < 3; ++b)
                EXPECT_EQ(in[3 * s + b], c.wanted[s]) << "input slot " << s;
        EXPECT_EQ(in[12], 0xEE) << "nothing written past the input frame";
        EXPECT_EQ(std::memcmp(in, once, sizeof in), 0)
            << "the worked-out loop moves what the per-frame one does";
    }
}

// Values come out in the order they went in, in runs of other sizes than they went in, also
// while the space of the values taken out is reused (several thousand values through).
TEST(SimFifo, KeepsTheOrderWhileItReusesItsSpace)
{
    SimFifo<int32_t> fifo;
    int32_t next = 0, expected = 0;
    for (int round = 0; round < 3000; ++round)
    {
        int32_t* to = fifo.PushSpace(7);
        for (int i = 0; i < 7; ++i)
            to[i] = next++;
        const std::size_t take = 5; // two values more stay behind each round
        for (std::size_t i = 0; i < take; ++i)
            ASSERT_EQ(fifo.Front()[i], expected + int32_t(i)) << "round " << round;
        expected += int32_t(take);
        fifo.Pop(take);
        ASSERT_EQ(fifo.Size(), std::size_t(next - expected));
    }
    EXPECT_EQ(fifo.Size(), 6000u);
    fifo.Pop(fifo.Size() + 3); // more than it holds: empty, nothing else
    EXPECT_TRUE(fifo.Empty());
    fifo.Push(5);
    EXPECT_EQ(fifo.Front()[0], 5);
}

// Loopback without a channel map over a long stream: every input frame carries the host frame
// it loops back, whole and in order, however far the queue has run.
TEST(SimAudioStreamModel, LoopsBackFrameByFrameOverALongStream)
{
    // Three channels: the stamp quadlet, nine sample bytes, three spare bytes.
    SimAudioStreamFormat format{8, 4, 3, 0, 0, 0};
    SimAudioStreamModel m(format, 48000);
    m.SetLoopback(true);
    m.SetKeepReceived(false);
    m.StartAt(0);
    uint8_t dbc = 0;
    uint32_t hostFrame = 0, backFrame = 0;
    std::vector<uint8_t> p;
    const auto sample = [](uint32_t frame, uint32_t c)
    { return int32_t((frame * 3 + c) % 0x7FFFFF) - 0x3FFFFF; };
    for (uint64_t cycle = 0; cycle < 4000; ++cycle)
    {
        if (cycle % 4 != 3)
        {
            // A data packet of 8 host frames, stamped a frame period apart.
            dbc = uint8_t(dbc + 8);
            std::vector<uint8_t> host = {0x01, 4, 0x04, dbc, 0x82, 0x22, 0xFF, 0xFF};
            for (uint32_t f = 0; f < 8; ++f, ++hostFrame)
            {
                const uint32_t ticks = hostFrame * 512 % (8000 * 3072);
                const uint32_t stamp = (ticks / 3072) << 12 | ticks % 3072;
                for (int i = 3; i >= 0; --i)
                    host.push_back(uint8_t(stamp >> (8 * i)));
                for (uint32_t c = 0; c < 3; ++c)
                {
                    const int32_t v = sample(hostFrame, c);
                    host.insert(host.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
                }
                host.insert(host.end(), 3, 0);
            }
            m.ConsumeTransmitPacket(host.data(), uint32_t(host.size()));
        }
        m.ProduceInputPacket(cycle, p);
        for (uint32_t f = 0; 8 + (f + 1) * 16 <= p.size(); ++f, ++backFrame)
            for (uint32_t c = 0; c < 3; ++c)
            {
                const uint8_t* s = p.data() + 8 + f * 16 + 4 + 3 * c;
                const int32_t v =
                    int32_t(uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8) >> 8;
                ASSERT_EQ(v, sample(backFrame, c)) << "input frame " << backFrame << " channel " << c;
            }
    }
    EXPECT_EQ(m.DbcErrors(), 0u);
    EXPECT_EQ(m.TimeStampErrors(), 0u);
    EXPECT_GT(backFrame, 20000u);
}

// Runs carry the interface's channel numbers: given ones (gaps allowed) or, when 0, the numbers
// right after the previous run's; a run of no channels adds nothing.
TEST(SimChannelMap, NumbersChannelsAsGivenOrAfterThePreviousRun)
{
    struct Case
    {
        const char* name;
        std::vector<SimChannelRun> added;    // slot, count, channel (0: after the previous run)
        std::map<uint32_t, uint32_t> wanted; // channel -> slot
    };
    const Case cases[] = {
        {.name = "numbered in order",
         .added = {{4, 2, 0}, {0, 2, 0}},
         .wanted = {{1, 4}, {2, 5}, {3, 0}, {4, 1}}},
        {.name = "a gap", .added = {{2, 2, 1}, {12, 2, 13}}, .wanted = {{1, 2}, {2, 3}, {13, 12}, {14, 13}}},
        {.name = "after a numbered run",
         .added = {{0, 2, 11}, {5, 1, 0}},
         .wanted = {{11, 0}, {12, 1}, {13, 5}}},
        {.name = "an empty run", .added = {{3, 0, 7}, {1, 1, 0}}, .wanted = {{1, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<SimChannelRun> runs;
        for (const SimChannelRun& r : c.added)
            SimChannelMap::Add(runs, r.slot, r.count, r.channel);
        EXPECT_EQ(SimChannelMap::SlotsByNumber(runs), c.wanted);
    }
}

namespace
{
// One send whose completion's call-procedure refills its buffer with the next sample (as a driver
// refills what went out), then back to the send.
struct RefilledProgram
{
    DCLLabel label = {};
    DCLTransferPacket send = {};
    DCLCallProc call = {};
    DCLJump jump = {};
    // A one-frame data packet: CIP header (2 quadlets per frame, dbc), then the frame's stamp and
    // one 24-bit sample.
    uint8_t packet[16] = {0x02, 0x02, 0x04, 0x00, 0x82, 0x22, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t next = 1;

    RefilledProgram()
    {
        label.opcode = kDCLLabelOp;
        label.pNextDCLCommand = Cmd(&send);
        send.opcode = kDCLSendPacketStartOp;
        send.buffer = packet;
        send.size = sizeof packet;
        send.pNextDCLCommand = Cmd(&call);
        call.opcode = kDCLCallProcOp;
        call.proc = &Refill;
        call.procData = reinterpret_cast<DCLCallProcDataType>(this);
        call.pNextDCLCommand = Cmd(&jump);
        jump.opcode = kDCLJumpOp;
        jump.pJumpDCLLabel = &label;
        Write();
    }
    void Write()
    {
        packet[12] = uint8_t(next >> 16);
        packet[13] = uint8_t(next >> 8);
        packet[14] = uint8_t(next);
    }
    static void Refill(DCLCommand* c)
    {
        auto* self = reinterpret_cast<RefilledProgram*>(reinterpret_cast<DCLCallProc*>(c)->procData);
        ++self->next;
        ++self->packet[3]; // the next packet's dbc
        self->Write();
    }
};

uint32_t RegisterAt(uint64_t ns)
{
    const uint64_t ticks = ns * 24576 / 1'000'000;
    return uint32_t((ticks / 24576000) & 127) << 25 | uint32_t(ticks % 24576000 / 3072) << 12 |
           uint32_t(ticks % 3072);
}
} // namespace

// The pump hands the interface each packet as it stood when it was sent, though the transfer's
// completion refills the buffer at once; in batches of cycles as one cycle at a time.
TEST(SimIsochStreamPump, TheInterfaceGetsEachPacketAsSentBeforeItsCompletionRefillsIt)
{
    MachineClock::UseVirtualClock(1'000'000'000);
    for (const uint32_t batch : {1u, 8u})
    {
        SCOPED_TRACE(batch);
        RefilledProgram program;
        SimAudioStreamModel model(SimAudioStreamFormat{1, 2, 1, 0, 2, 0}, 8000);
        {
            SimIsochStreamPump pump(&model, Cmd(&program.label), nullptr, &RegisterAt, batch);
            pump.Start();
            MachineClock::Advance(40 * SimIsochStreamPump::kCycleNs - 1); // cycles 0 to 39
            pump.Stop();
            EXPECT_EQ(pump.Cycles(), 40u);
        }
        std::vector<int32_t> expected(40);
        for (int32_t i = 0; i < 40; ++i)
            expected[size_t(i)] = i + 1;
        EXPECT_EQ(model.ReceivedSamples(), expected);
        EXPECT_EQ(model.DbcErrors(), 0u);
        EXPECT_EQ(model.MalformedPackets(), 0u);
    }
    MachineClock::UseRealClock();
}
