// The simulated effects-DSP interfaces (box types 21 and 53): the packet window and its DSP peer
// answering at the host address announced at 0xf0000b38, the stream layout the rate and bank words
// give, the meter and scope bytes of every input frame, and the status quadlets; the protocol
// peer as the DSP behind the window.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "SimBusFixture.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFXPeer/SimFXPeerDSP.h"
#include "SimModels/SimFxDSPModel.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
// Host blocks written to one address space.
struct BlockLog
{
    std::vector<std::vector<uint8_t>> blocks;
    static UInt32 Write(void* refcon, UInt16, IOFWSpeed&, FWAddress, UInt32 len, const void* buf,
                        IOFWRequestRefCon)
    {
        auto* log = static_cast<BlockLog*>(refcon);
        const auto* p = static_cast<const uint8_t*>(buf);
        log->blocks.emplace_back(p, p + len);
        return kFWResponseComplete;
    }
};

class SimFxDSPTest : public SimBusTest
{
protected:
    void TearDown() override
    {
        if (fDataSpace)
        {
            fDataSpace->deactivate();
            fDataSpace->release();
        }
        SimBusTest::TearDown();
    }
    IOReturn Block(SimFireWireInterface* iface, UInt32 address, const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> copy(bytes);
        IOMemoryDescriptor* mem = IOMemoryDescriptor::withAddress(copy.data(), copy.size(), kIODirectionOut);
        IOFWWriteCommand* cmd = iface->Unit()->createWriteCommand(FWAddress(0xFFFF, address), mem);
        MachineClock::AutoAdvance run;
        const IOReturn r = cmd->submit();
        cmd->release();
        mem->release();
        return r;
    }
    // The host's space for the DSP's packets, announced with one 8-byte block write.
    void AnnounceData(SimFireWireInterface* iface)
    {
        FWAddress addr;
        fDataSpace = iface->Unit()->createPseudoAddressSpace(&addr, 512, nullptr, &BlockLog::Write, &fBlocks);
        ASSERT_NE(fDataSpace, nullptr);
        ASSERT_EQ(fDataSpace->activate(), kIOReturnSuccess);
        const FWAddress a = fDataSpace->getBase();
        const UInt32 hi = UInt32(fBus->LocalNodeID()) << 16 | a.addressHi, lo = a.addressLo;
        ASSERT_EQ(Block(iface, 0xf0000b38,
                        {uint8_t(hi >> 24), uint8_t(hi >> 16), uint8_t(hi >> 8), uint8_t(hi),
                         uint8_t(lo >> 24), uint8_t(lo >> 16), uint8_t(lo >> 8), uint8_t(lo)}),
                  kIOReturnSuccess);
    }

    // One exchange as the host makes it once a tick: the host end's packet into the window, and
    // every answer that came back into the host end. Answers how many came back.
    size_t Exchange(SimFireWireInterface* iface, SimFXPeer& host)
    {
        uint8_t bytes[SimFXProtocol::kRoom];
        int count = 0;
        host.Transmit(bytes, count);
        const size_t before = fBlocks.blocks.size();
        if (count > 0)
        {
            EXPECT_EQ(Block(iface, 0x10000, std::vector<uint8_t>(bytes, bytes + count)), kIOReturnSuccess);
        }
        MachineClock::Advance(10 * kMs);
        for (size_t k = before; k < fBlocks.blocks.size(); k++)
            host.Receive(fBlocks.blocks[k].data(), int(fBlocks.blocks[k].size()));
        return fBlocks.blocks.size() - before;
    }

    IOFWPseudoAddressSpace* fDataSpace = nullptr;
    BlockLog fBlocks;
};

// The protocol peer as the DSP: the handshake through the window, a host change landing in the
// DSP's values, and front-panel changes reaching the host as a message and as rows.
TEST_F(SimFxDSPTest, TheProtocolPeerIsTheDSPBehindTheWindow)
{
    SimFireWireInterface* iface = Plug(21);
    auto* model = dynamic_cast<SimFxDSPModel*>(iface->Behaviour());
    ASSERT_NE(model, nullptr);
    AnnounceData(iface);
    SimFXPeerDSP dsp(*model);
    SimFXPeer host;
    // Unsynchronised, a front-panel change is sent as no message; its value stays in the memory.
    dsp.FrontPanelFourByte(0x01020304, 7);
    for (int tick = 0; tick < 20 && !(host.IsSynchronised() && dsp.IsSynchronised()); tick++)
        EXPECT_EQ(Exchange(iface, host), 1u) << "one answer per packet";
    ASSERT_TRUE(host.IsSynchronised() && dsp.IsSynchronised()) << "no handshake within 20 exchanges";
    // In step, the DSP reports its power-on memory: mix 1's faders at unity, its mutes off.
    for (int tick = 0; tick < 200 && !dsp.ReportSettled(); tick++)
        Exchange(iface, host);
    ASSERT_TRUE(dsp.ReportSettled()) << "the DSP's report never went out within 200 exchanges";
    SimFXPeer::Entry heard;
    ASSERT_TRUE(host.Lookup(0x02020300, heard)) << "mix 1's fader of input 1";
    EXPECT_EQ(heard.size, 4);
    EXPECT_EQ(heard.value, 0x3F800000u);
    ASSERT_TRUE(host.Lookup(0x021D0000, heard)) << "mix 1's mute of input 28";
    EXPECT_EQ(heard.size, 1);
    EXPECT_EQ(heard.value, 0u);
    const SimFXPeer::Counts reported = host.GetCounts();

    // The host moves a fader: the value is the DSP's after the next exchange.
    const uint32_t fader = 0x3F000000; // 0.5
    host.ReportFourByte(0x02000104, fader);
    host.ReportOneByte(0x02000101, 1);
    Exchange(iface, host);
    SimFXPeer::Entry e;
    ASSERT_TRUE(dsp.Lookup(0x02000104, e));
    EXPECT_EQ(e.size, 4);
    EXPECT_EQ(e.value, fader);
    ASSERT_TRUE(dsp.Lookup(0x02000101, e));
    EXPECT_EQ(e.value, 1u);

    // The front panel: one value and rows of each width reach the host with the next answers.
    struct Case
    {
        const char* what = "";
        std::function<void()> change;
        uint32_t address = 0, value = 0;
        uint8_t size = 4;
    };
    const Case cases[] = {
        {.what = "one value",
         .change = [&] { dsp.FrontPanelFourByte(0x01000204, 0x3F800000); },
         .address = 0x01000204,
         .value = 0x3F800000},
        {.what = "a row of four-byte values, its last",
         .change =
             [&] {
                 dsp.FrontPanelFourByteRow(0x01000300, {1, 2, 3});
             },
         .address = 0x01000302,
         .value = 3},
        {.what = "a row of one-byte values, its first",
         .change =
             [&] {
                 dsp.FrontPanelOneByteRow(0x01000400, {9, 8});
             },
         .address = 0x01000400,
         .value = 9,
         .size = 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.change();
        Exchange(iface, host);
        ASSERT_TRUE(host.Lookup(c.address, e)) << "the host never heard of it";
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.value, c.value);
    }
    // The change made before the handshake was sent as no message of its own, but the memory's
    // report carried it.
    ASSERT_TRUE(host.Lookup(0x01020304, e)) << "the change made before the handshake";
    EXPECT_EQ(e.value, 7u);
    EXPECT_EQ(host.GetCounts().fourByteRows, reported.fourByteRows + 1);
    EXPECT_EQ(host.GetCounts().oneByteRows, reported.oneByteRows + 1);
    EXPECT_EQ(host.GetCounts().rejectedPackets + dsp.Counts().rejectedPackets, 0u);
}

TEST_F(SimFxDSPTest, PacketWindowAnswersThroughTheAnnouncedAddress)
{
    SimFireWireInterface* iface = Plug(21);
    auto* dsp = dynamic_cast<SimFxDSPModel*>(iface->Behaviour());
    ASSERT_NE(dsp, nullptr);
    EXPECT_STREQ(iface->Profile().name, "Karvomk3");
    // No host address yet: the DSP takes the packet, its answer goes nowhere.
    EXPECT_EQ(Block(iface, 0x10000, {1, 2, 3}), kIOReturnSuccess);
    EXPECT_FALSE(dsp->HostAddressValid());
    AnnounceData(iface);
    EXPECT_TRUE(dsp->HostAddressValid());
    const std::vector<uint8_t> big(248, 0x5A);
    EXPECT_EQ(Block(iface, 0x10000, {4, 5}), kIOReturnSuccess);
    EXPECT_EQ(Block(iface, 0x10000, big), kIOReturnSuccess);
    EXPECT_EQ(Block(iface, 0x10000, std::vector<uint8_t>(249, 1)), kIOReturnSuccess) << "the window takes it";
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(dsp->PacketsRefused(), 1u) << "the DSP ignores over 248 bytes";
    EXPECT_EQ(dsp->PacketsReceived().size(), 3u);
    EXPECT_EQ(dsp->PacketsTaken(), 3u);
    EXPECT_EQ(fBlocks.blocks, (std::vector<std::vector<uint8_t>>{{4, 5}, big})) << "the echo, in order";
    // An interface that runs on keeps the count only.
    dsp->SetKeepReceived(false);
    EXPECT_EQ(Block(iface, 0x10000, {6}), kIOReturnSuccess);
    MachineClock::Advance(10 * kMs);
    EXPECT_TRUE(dsp->PacketsReceived().empty());
    EXPECT_EQ(dsp->PacketsTaken(), 4u);
    fBlocks.blocks.erase(fBlocks.blocks.begin() + 2, fBlocks.blocks.end());

    // A peer of its own, and all ones withdraws the address.
    dsp->SetPeer([](const std::vector<uint8_t>& p) { return std::vector<std::vector<uint8_t>>{{0xEE}, p}; });
    EXPECT_EQ(Block(iface, 0x10000, {9}), kIOReturnSuccess);
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(fBlocks.blocks.size(), 4u);
    EXPECT_EQ(fBlocks.blocks[2], std::vector<uint8_t>{0xEE});
    EXPECT_EQ(Block(iface, 0xf0000b38, std::vector<uint8_t>(8, 0xFF)), kIOReturnSuccess);
    EXPECT_FALSE(dsp->SendPacket({1}));
}

TEST_F(SimFxDSPTest, StreamsFollowTheRateAndBanksWithMeterAndScopeBytes)
{
    struct Case
    {
        uint32_t type, config, banks;
        uint32_t rate, framesPerPacket, inputs, outputs;
        bool scope;
    };
    const Case cases[] = {
        {21, 0x100, 0, 48000, 8, 18, 14, true},
        {21, 0x300, 0x303, 96000, 16, 26, 22, true},
        {21, 0x400, 0x303, 176400, 32, 14, 10, false},
        {53, 0x000, 0x40101, 44100, 8, 26, 18, true}, // 16 outputs aligned up to 18 (+2 status)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " config " + std::to_string(c.config));
        fBus = std::make_unique<SimFireWireBus>();
        SimFireWireInterface* iface = Plug(c.type);
        ASSERT_EQ(Write(iface, 0xf0000b14, c.config), kIOReturnSuccess);
        ASSERT_EQ(Write(iface, 0xf0000c94, c.banks), kIOReturnSuccess);
        ASSERT_EQ(Write(iface, 0xf0000b00, 0xc0c00000), kIOReturnSuccess);
        std::shared_ptr<SimAudioStreamModel> model = iface->StreamModel();
        ASSERT_NE(model, nullptr);
        auto* fx = dynamic_cast<SimFxDSPModel*>(iface->Behaviour());
        ASSERT_NE(fx, nullptr);
        const SimStreamSetup setup = iface->StreamSetup();
        EXPECT_EQ(setup.sampleRate, c.rate);
        EXPECT_EQ(setup.framesPerPacket, c.framesPerPacket);
        EXPECT_EQ(setup.inputChannels, c.inputs);
        EXPECT_EQ(setup.outputChannels, c.outputs);
        EXPECT_EQ(setup.inputStatusChannels, 2u);

        // The frames of a data packet: meter byte at frame byte 2, scope samples at 54 (the ramp
        // set as the test signal, in place of the mixer's samples).
        fx->SetScopeSignal(SimScopeSignal{});
        model->StartAt(0);
        std::vector<uint8_t> packet;
        for (uint64_t cycle = 0; packet.size() <= 8; cycle++)
            model->ProduceInputPacket(cycle, packet);
        const uint32_t bytesPerFrame = 4 * model->Format().quadletsPerFrame;
        for (uint32_t f = 0; f < c.framesPerPacket; f++)
        {
            const uint8_t* frame = packet.data() + 8 + f * bytesPerFrame + 4; // after CIP header, stamp
            EXPECT_EQ(frame[2], fx->MeterByte(f));
            if (!c.scope)
                continue; // a quad-rate frame ends before the scope's bytes
            const uint32_t left = uint32_t(frame[54]) << 16 | uint32_t(frame[55]) << 8 | frame[56];
            const uint32_t right = uint32_t(frame[57]) << 16 | uint32_t(frame[58]) << 8 | frame[59];
            EXPECT_EQ(left, SimFxDSPModel::ScopeLeft(f)) << "frame " << f;
            EXPECT_EQ(right, SimFxDSPModel::ScopeRight(f)) << "frame " << f;
        }
        ASSERT_EQ(Write(iface, 0xf0000b00, 0x80800000), kIOReturnSuccess);
        MachineClock::Advance(10 * kMs);
        fBus.reset();
    }
    fBus = std::make_unique<SimFireWireBus>();
}

TEST_F(SimFxDSPTest, StatusQuadletsAndFrontPanel)
{
    SimFireWireInterface* iface = Plug(53);
    auto* dsp = dynamic_cast<SimFxDSPModel*>(iface->Behaviour());
    ASSERT_NE(dsp, nullptr);
    EXPECT_FALSE(dsp->FrontPanelChange(0x123, 0x300, true)) << "no status address yet";
    Announce(iface);
    EXPECT_TRUE(dsp->FrontPanelChange(0x123, 0x300, true));
    EXPECT_TRUE(dsp->SetLocked(false));
    EXPECT_TRUE(dsp->FactoryReset());
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(fLog.quadlets, (std::vector<UInt32>{0x40000002, 0x00000000, 0x10000000}));
    UInt32 v = 0;
    ASSERT_EQ(Read(iface, 0xf0000b14, v), kIOReturnSuccess);
    EXPECT_EQ(v, SimFxDSPModel::kPowerOnConfig) << "the reset undid the word-clock output";
    ASSERT_EQ(Read(iface, 0xf0000c94, v), kIOReturnSuccess);
    EXPECT_EQ(v, 0u);
    // Overlay commands are kept in order.
    ASSERT_EQ(Write(iface, 0xf0000b30, 0x53650000), kIOReturnSuccess);
    ASSERT_EQ(Write(iface, 0xf0000b30, 0x53720000), kIOReturnSuccess);
    EXPECT_EQ(dsp->ControlWrites(), (std::vector<uint32_t>{0x53650000, 0x53720000}));
}
} // namespace
