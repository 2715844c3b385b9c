// The simulated USB hybrids driven directly through their isochronous endpoints: the input runs
// while the stream is switched on and begins anew each time; in loopback the input frames carry
// the output frames' audio where the channel layout puts each channel, and nothing of the input's
// own bytes changes.
#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "SimModels/SimDSPModels.h"
#include "SimModels/SimFxDSPModel.h"
#include "SimUSB/SimUSBHybrid.h"

namespace
{
constexpr UInt32 kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
// The isochronous control words that switch the stream on and off.
constexpr UInt32 kStreamOn = 0xc0c00000;
constexpr UInt32 kStreamOff = 0x80800000;

UInt32 LoadBE(const uint8_t* p)
{
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

UInt32 FramesPerPacket(UInt32 rateCode)
{
    return rateCode >= 4 ? 32 : rateCode >= 2 ? 16 : 8;
}

// Output frames whose slots tell where they come from: frame number (two bytes) and slot.
std::vector<uint8_t> OutputFrames(UInt32 first, UInt32 count, UInt32 frameBytes)
{
    std::vector<uint8_t> bytes(size_t(count) * frameBytes);
    for (UInt32 f = 0; f < count; ++f)
        for (UInt32 s = 0; s < frameBytes / 3; ++s)
        {
            uint8_t* slot = bytes.data() + size_t(f) * frameBytes + 3 * s;
            slot[0] = uint8_t((first + f) >> 8);
            slot[1] = uint8_t(first + f);
            slot[2] = uint8_t(s);
        }
    return bytes;
}

// A hybrid at a rate code and bank word, with its input in the layout's frame size; the stream's
// first microframe has been read (a stream start drops what the loop holds).
struct Hybrid
{
    SimUSBHybrid sim;
    SimUSBHybrid::ChannelLayout layout;
    UInt32 framesPerPacket;
    UInt64 microframe = 1;

    Hybrid(UInt32 boxType, UInt32 rateCode, UInt32 banks, bool loopback)
        : sim(boxType), framesPerPacket(FramesPerPacket(rateCode))
    {
        sim.SetRegister(SimFxDSPModel::kConfig, rateCode << 8);
        sim.SetRegister(SimFxDSPModel::kBanks, banks);
        sim.SetLoopback(loopback);
        sim.SetRegister(SimReg::kIsocControl, kStreamOn);
        layout = sim.Layout();
        sim.SetIsocFormat(layout.inputFrameBytes, framesPerPacket, kRates[rateCode]);
        std::vector<uint8_t> none(1024);
        EXPECT_EQ(sim.IsocIn(SimUSBHybrid::kIsocInEndpoint, microframe++, none.data(), 1), 0u);
    }
    // The next input packet (reading microframes until one carries it).
    std::vector<uint8_t> NextPacket()
    {
        std::vector<uint8_t> packet(8192);
        for (int i = 0; i < 8; ++i)
            if (UInt32 n = sim.IsocIn(SimUSBHybrid::kIsocInEndpoint, microframe++, packet.data(), 8192))
            {
                packet.resize(n);
                return packet;
            }
        ADD_FAILURE() << "no input packet within eight microframes";
        return {};
    }
    void Send(const std::vector<uint8_t>& bytes)
    {
        sim.IsocOut(SimUSBHybrid::kIsocOutEndpoint, microframe, bytes.data(), UInt32(bytes.size()));
    }
};
} // namespace

// Each input channel that has an output channel of its number carries that channel's three bytes
// of the same frame; every other byte of the input (clock, stamp, control byte, marker, the slots
// of channels without an output twin, the padding) is what the interface sends without loopback,
// but for the effects hybrids' scope pair, which carries the looped Mic 1-2 as the DSP hears them.
TEST(SimUSBHybridLoopback, InputChannelsCarryTheOutputChannelsOfTheirNumbersAndNothingElseChanges)
{
    struct Case
    {
        const char* name;
        UInt32 boxType;
        UInt32 rateCode;
        UInt32 banks;
        size_t pairs;       // channels both directions have
        bool scope = false; // the frames carry the effects DSP's scope pair (up to double rate)
    };
    const Case cases[] = {
        {.name = "Glendo at 48 kHz", .boxType = 51, .rateCode = 1, .banks = 0, .pairs = 8},
        {.name = "Karvo mk3 hybrid at 44.1 kHz",
         .boxType = 53,
         .rateCode = 0,
         .banks = 0,
         .pairs = 14,
         .scope = true},
        {.name = "Karvo mk3 hybrid at 96 kHz, ADAT A and TOSLink B both ways",
         .boxType = 53,
         .rateCode = 3,
         .banks = 0x00500303,
         .pairs = 16, // 1-10 and 13-18: TOSLink B is 33-34 out but 35-36 in
         .scope = true},
        {.name = "Brisko mk3 hybrid at 48 kHz, ADAT A both ways",
         .boxType = 55,
         .rateCode = 1,
         .banks = 0x101,
         .pairs = 16 + 8,
         .scope = true},
        {.name = "Brisko mk3 hybrid at 192 kHz", .boxType = 55, .rateCode = 5, .banks = 0, .pairs = 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Hybrid looped(c.boxType, c.rateCode, c.banks, true);
        Hybrid plain(c.boxType, c.rateCode, c.banks, false);
        const SimUSBHybrid::ChannelLayout& layout = looped.layout;
        size_t pairs = 0;
        for (const auto& [channel, slot] : layout.outputs)
            pairs += layout.inputs.count(channel);
        EXPECT_EQ(pairs, c.pairs);

        const UInt32 F = looped.framesPerPacket;
        const std::vector<uint8_t> sent = OutputFrames(0, F, layout.outputFrameBytes);
        looped.Send(sent);
        plain.Send(sent);
        const std::vector<uint8_t> in = looped.NextPacket(), alone = plain.NextPacket();
        const UInt32 frameBytes = layout.inputFrameBytes;
        ASSERT_EQ(in.size(), size_t(F) * frameBytes);
        ASSERT_EQ(alone.size(), in.size());
        std::vector<bool> carried(frameBytes, false);
        for (const auto& [channel, slot] : layout.inputs)
            if (layout.outputs.count(channel))
                carried[3 * slot] = carried[3 * slot + 1] = carried[3 * slot + 2] = true;
        for (UInt32 f = 0; f < F; ++f)
        {
            SCOPED_TRACE("frame " + std::to_string(f));
            const uint8_t* frame = in.data() + size_t(f) * frameBytes;
            const uint8_t* own = alone.data() + size_t(f) * frameBytes;
            EXPECT_EQ(frame[11], SimUSBHybrid::kMarker);
            // The effects hybrids' scope pair carries the input pair the DSP shows (Mic 1-2 at
            // power on): in the loop, the looped samples of those two channels.
            std::vector<bool> scope(frameBytes, false);
            if (c.scope)
            {
                const UInt32 left = 3 * layout.inputs.at(1), right = 3 * layout.inputs.at(2), at = 12;
                std::vector<uint8_t> pair(frame + left, frame + left + 3);
                pair.insert(pair.end(), frame + right, frame + right + 3);
                bool found = false;
                for (UInt32 p = at; p + 6 <= frameBytes && !found; p += 3)
                    if (!carried[p] && std::equal(pair.begin(), pair.end(), frame + p) &&
                        !std::equal(frame + p, frame + p + 6, own + p))
                    {
                        found = true;
                        std::fill(scope.begin() + p, scope.begin() + p + 6, true);
                    }
                EXPECT_TRUE(found) << "the scope pair carries the looped Mic 1-2";
            }
            for (UInt32 b = 0; b < frameBytes; ++b)
            {
                if (carried[b] || scope[b])
                    continue;
                EXPECT_EQ(frame[b], own[b]) << "byte " << b;
            }
            for (const auto& [channel, slot] : layout.inputs)
            {
                auto out = layout.outputs.find(channel);
                if (out == layout.outputs.end())
                    continue;
                const auto from = sent.begin() + f * layout.outputFrameBytes + 3 * out->second;
                EXPECT_EQ(std::vector<uint8_t>(frame + 3 * slot, frame + 3 * slot + 3),
                          std::vector<uint8_t>(from, from + 3))
                    << "input channel " << channel;
            }
        }
        const SimUSBHybrid::Counters counters = looped.sim.GetCounters();
        EXPECT_EQ(counters.loopedFrames, F);
        EXPECT_EQ(counters.loopedBack, F);
    }
}

// What the loop does not take or does not keep: output that is not whole frames, frames queued
// before a stream starts again, and the oldest frames beyond the limit.
TEST(SimUSBHybridLoopback, TakesWholeFramesOnlyStartsAfreshWithEachStreamAndKeepsTheNewestFrames)
{
    const UInt32 box = 53, rateCode = 1;
    auto silent = [](const std::vector<uint8_t>& packet, UInt32 frameBytes)
    {
        for (size_t at = 0; at < packet.size(); at += frameBytes)
            for (UInt32 b = 12; b < frameBytes; ++b)
                if (packet[at + b] != 0)
                    return false;
        return !packet.empty();
    };
    {
        SCOPED_TRACE("a microframe one slot short of whole frames");
        Hybrid h(box, rateCode, 0, true);
        std::vector<uint8_t> bytes = OutputFrames(0, h.framesPerPacket, h.layout.outputFrameBytes);
        bytes.resize(bytes.size() - 3);
        h.Send(bytes);
        EXPECT_TRUE(silent(h.NextPacket(), h.layout.inputFrameBytes));
        EXPECT_EQ(h.sim.GetCounters().partialOutput, 1u);
        EXPECT_EQ(h.sim.GetCounters().loopedFrames, 0u);
    }
    {
        SCOPED_TRACE("a stream started again after the output came");
        Hybrid h(box, rateCode, 0, true);
        h.Send(OutputFrames(0, h.framesPerPacket, h.layout.outputFrameBytes));
        h.sim.SetIsocFormat(h.layout.inputFrameBytes, h.framesPerPacket, kRates[rateCode]);
        EXPECT_TRUE(silent(h.NextPacket(), h.layout.inputFrameBytes));
    }
    {
        SCOPED_TRACE("one packet more than the loop keeps");
        Hybrid h(box, rateCode, 0, true);
        const UInt32 F = h.framesPerPacket;
        for (UInt32 first = 0; first <= SimUSBHybrid::kLoopLimit; first += F)
            h.Send(OutputFrames(first, F, h.layout.outputFrameBytes));
        const std::vector<uint8_t> packet = h.NextPacket();
        ASSERT_FALSE(packet.empty());
        // The first packet's worth of frames went: input channel 3 carries frame F on.
        const UInt32 slot = h.layout.inputs.at(3), frameBytes = h.layout.inputFrameBytes;
        for (UInt32 f = 0; f < F; ++f)
            EXPECT_EQ((UInt32(packet[f * frameBytes + 3 * slot]) << 8) |
                          packet[f * frameBytes + 3 * slot + 1],
                      F + f)
                << "frame " << f;
    }
}

// The isochronous input runs while the stream is switched on: a stopped interface sends nothing, and
// each stream begins anew where it is switched on (its first frame carries the clock of that
// microframe, its first packet comes a microframe later), so that a stream switched on in the
// middle of the host's reads follows no packets of an earlier one: from its first packet on, no two
// microframes in a row are empty. The streams are switched on a microframe later each time, at
// every place of the last one's pace.
TEST(SimUSBHybridStream, TheInputRunsWhileTheStreamIsSwitchedOnAndBeginsAnewEachTime)
{
    for (UInt32 rate : {44100u, 48000u})
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        SimUSBHybrid sim(53);
        sim.SetIsocFormat(72, 8, rate);
        std::vector<uint8_t> packet(1024);
        UInt64 microframe = 1;
        auto read = [&]
        { return sim.IsocIn(SimUSBHybrid::kIsocInEndpoint, microframe++, packet.data(), 1024); };
        for (int stream = 0; stream < 8; ++stream)
        {
            SCOPED_TRACE("stream " + std::to_string(stream));
            sim.SetRegister(SimReg::kIsocControl, kStreamOff);
            for (int i = 0; i < 50 + stream; ++i)
                EXPECT_EQ(read(), 0u) << "switched off";
            sim.SetRegister(SimReg::kIsocControl, kStreamOn);
            const UInt64 on = microframe;
            EXPECT_EQ(read(), 0u) << "a packet's frames are not yet due";
            ASSERT_EQ(read(), 8u * 72u);
            EXPECT_EQ(LoadBE(packet.data()), sim.ClockAt(on)) << "the stream's first frame";
            int empty = 0;
            for (int i = 0; i < 100; ++i)
            {
                empty = read() == 0 ? empty + 1 : 0;
                EXPECT_LT(empty, 2) << "microframe " << microframe - 1 - on << " of the stream";
            }
        }
    }
}

// The Glendo's register mixer through the cable: a new description of the streams (the host asks
// for one at every stream start) keeps the mixer on USB's frames, so every input frame keeps its
// marker and clock in its status slots, and the mixer's return carries what it mixes.
TEST(SimUSBHybridCable, TheMixerLeavesTheStatusSlotsOfEveryFrameAfterTheStreamsAreDescribedAgain)
{
    Hybrid h(51, 0, 0, false);
    h.sim.SetLoopMode(SimLoopMode::kCable);
    ASSERT_NE(h.sim.MixerModel(), nullptr);
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE("stream " + std::to_string(start));
        // What the host does at a stream's start.
        SimStreamSetup setup;
        SimBoxBehaviour* model = h.sim.Behaviour();
        h.sim.WithRegisters([&](SimRegisterAccess& regs) { model->DescribeStreams(regs, setup); });
        for (int packet = 0; packet < 40; ++packet)
        {
            h.Send(OutputFrames(0, h.framesPerPacket, h.layout.outputFrameBytes));
            const std::vector<uint8_t> in = h.NextPacket();
            ASSERT_EQ(in.size(), size_t(h.framesPerPacket) * h.layout.inputFrameBytes);
            for (UInt32 f = 0; f < h.framesPerPacket; ++f)
                ASSERT_EQ(in[size_t(f) * h.layout.inputFrameBytes + 11], SimUSBHybrid::kMarker)
                    << "packet " << packet << " frame " << f;
        }
    }
}

// The Brisko mk3 hybrid at single rate: two spare output slots follow the phones on FireWire
// always, but on USB only when output bank A is on, so the output banks and the frame move with
// bank A (four status slots lead the frame).
TEST(SimUSBHybridLayout, TheBriskoHybridsSpareOutputSlotsFollowBankAOnUSB)
{
    struct Case
    {
        const char* name;
        UInt32 banks;
        UInt32 firstBankChannel, firstBankSlot; // 0: no output bank
        UInt32 outputFrameBytes;
    };
    const Case cases[] = {
        {.name = "no banks", .banks = 0, .firstBankChannel = 0, .firstBankSlot = 0, .outputFrameBytes = 60},
        {.name = "ADAT A",
         .banks = 0x101,
         .firstBankChannel = 17,
         .firstBankSlot = 22,
         .outputFrameBytes = 96},
        {.name = "ADAT B only",
         .banks = 0x202,
         .firstBankChannel = 27,
         .firstBankSlot = 20,
         .outputFrameBytes = 84},
        {.name = "TOSLink B only",
         .banks = 0x400202,
         .firstBankChannel = 35,
         .firstBankSlot = 20,
         .outputFrameBytes = 72},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SimUSBHybrid::ChannelLayout layout = SimUSBHybrid::LayoutFor(55, 1, c.banks);
        EXPECT_EQ(layout.outputs.at(15), 18u) << "the phones";
        EXPECT_EQ(layout.outputFrameBytes, c.outputFrameBytes);
        const UInt32 last = layout.outputs.rbegin()->first;
        if (!c.firstBankChannel)
        {
            EXPECT_EQ(last, 16u);
            continue;
        }
        ASSERT_EQ(layout.outputs.count(c.firstBankChannel), 1u);
        EXPECT_EQ(layout.outputs.at(c.firstBankChannel), c.firstBankSlot);
    }
}

// The register messages reach the box type's model through the one register file, as its FireWire
// sibling's transactions do: writes are logged and stored (the version word stays read-only),
// block writes to quadlet registers go quadlet by quadlet, the DSP's packet window takes blocks and
// logs them, and a malformed message reaches nothing.
TEST(SimUSBHybridRegisters, MessagesReachTheModelsRegisterFile)
{
    SimUSBHybrid sim(53);
    ASSERT_NE(sim.Behaviour(), nullptr) << "the Karvo mk3 hybrid's model";
    EXPECT_EQ(sim.Register(SimUSBHybrid::kFirmwareRegister), sim.Profile().firmwareVersion);
    auto message = [&](std::vector<uint8_t> bytes)
    { return sim.InterruptOut(SimUSBHybrid::kInterruptOutEndpoint, bytes.data(), UInt32(bytes.size())); };
    const uint32_t version = sim.Register(SimReg::kHardwareVersion);
    // Write 0x300 to the configuration word and 1 to the version word; read the configuration word.
    ASSERT_TRUE(message({1, 0x00, 0, 0, 0x14, 0x0b, 0x00, 0xf0, 0x00, 0x03, 0, 0}));
    ASSERT_TRUE(message({2, 0x00, 0, 0, 0x28, 0x0b, 0x00, 0xf0, 0x01, 0, 0, 0}));
    ASSERT_TRUE(message({3, 0x04, 0x14, 0x0b, 0x00, 0xf0}));
    // A block of two quadlets (big-endian) to the banks and the converter words.
    ASSERT_TRUE(message({4, 0x01, 8, 0, 0x90, 0x0c, 0x00, 0xf0, 0, 0, 0, 5, 0, 0, 3, 3}));
    // A packet to the DSP's window, and a block claiming more bytes than it has.
    ASSERT_TRUE(message({5, 0x01, 4, 0, 0x00, 0x00, 0x01, 0x00, 0xA1, 0xA2, 0xA3, 0xA4}));
    ASSERT_TRUE(message({6, 0x01, 9, 0, 0x00, 0x00, 0x01, 0x00, 0xB1}));

    EXPECT_EQ(sim.Register(SimFxDSPModel::kConfig), 0x300u);
    EXPECT_EQ(sim.Register(SimReg::kHardwareVersion), version) << "read-only";
    EXPECT_EQ(sim.Register(SimFxDSPModel::kConverter), 5u);
    EXPECT_EQ(sim.Register(SimFxDSPModel::kBanks), 0x303u);
    const std::vector<SimBoxInterface::Access> accesses = sim.Accesses();
    ASSERT_EQ(accesses.size(), 5u);
    EXPECT_FALSE(accesses[2].write);
    EXPECT_EQ(accesses[2].value, 0x300u);
    const std::vector<SimBoxInterface::BlockWrite> blocks = sim.BlockWrites();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].offset, 0xFFFF00010000ull);
    EXPECT_EQ(blocks[0].bytes, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
    const SimUSBHybrid::Counters counters = sim.GetCounters();
    EXPECT_EQ(counters.messages, 5u);
    EXPECT_EQ(counters.badMessages, 1u);
    // Not on a controller: nothing goes to the host.
    EXPECT_FALSE(sim.Plugged());
    EXPECT_FALSE(sim.SendStatusQuadlet(0x12345678));
    EXPECT_FALSE(sim.SendDataBlock({1, 2, 3})) << "no data address announced";
}

// An effects hybrid on USB mixes through its effects DSP: with the cable, what the computer plays on
// Analog 1 out comes back on Analog 1 in (the output plays the computer's channel from power on);
// the frames' clock, stamp and marker bytes are those of the hybrid without the mixer's loop, and
// the DSP's status goes after them (its time-code byte at 6, MIDI flag at 10).
TEST(SimUSBHybridLoopback, AnEffectsHybridsCableRunsThroughItsMixerAfterTheStatusSlots)
{
    Hybrid cabled(53, 1, 0, false), plain(53, 1, 0, false);
    cabled.sim.SetLoopMode(SimLoopMode::kCable);
    const SimUSBHybrid::ChannelLayout& layout = cabled.layout;
    const UInt32 out = 3 * layout.outputs.at(1), in = 3 * layout.inputs.at(3); // Analog 1 both ways
    std::vector<uint8_t> host(size_t(cabled.framesPerPacket) * layout.outputFrameBytes, 0);
    for (UInt32 f = 0; f < cabled.framesPerPacket; ++f)
        host[size_t(f) * layout.outputFrameBytes + out] = 0x20; // 0.25
    std::vector<uint8_t> got, own;
    for (int packet = 0; packet < 3; ++packet)
    {
        cabled.Send(host);
        got = cabled.NextPacket();
        own = plain.NextPacket();
        ASSERT_EQ(got.size(), own.size());
    }
    const UInt32 frameBytes = layout.inputFrameBytes;
    for (UInt32 f = 0; f < cabled.framesPerPacket; ++f)
    {
        SCOPED_TRACE("frame " + std::to_string(f));
        const uint8_t* frame = got.data() + size_t(f) * frameBytes;
        const uint8_t* alone = own.data() + size_t(f) * frameBytes;
        for (UInt32 b : {0u, 1u, 2u, 3u, 4u, 5u, 11u})
            EXPECT_EQ(frame[b], alone[b]) << "byte " << b;
        EXPECT_EQ(frame[6], 0) << "time code";
        EXPECT_EQ(frame[10], 0) << "no MIDI";
        EXPECT_EQ(LoadBE(frame + in) >> 8, 0x200000u) << "Analog 1 in";
    }
}
