// The video side of the FireWire video interfaces on the simulated bus: its ROM's units, its
// registers, its resource-manager registers, its status and vertical-sync writes and its leaving.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "SimBusFixture.h"
#include "SimFireWireVideo/SimFireWireVideo.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireLink.h"

namespace
{
class SimVideoNodeTest : public SimBusTest
{
protected:
    void TearDown() override
    {
        fVideo.reset();
        SimBusTest::TearDown();
    }
    void PlugVideo(SimFireWireVideo::Model model = SimFireWireVideo::Model::kZel3, bool initialised = false)
    {
        SimFireWireVideo::Options o;
        o.model = model;
        o.initialised = initialised;
        PlugVideo(o);
    }
    void PlugVideo(SimFireWireVideo::Options o)
    {
        o.registerUnits = false;
        fVideo = SimFireWireVideo::Plug(*fBus, o);
        MachineClock::Advance(10 * kMs);
    }
    IOReturn Read(UInt32 address, UInt32& value)
    {
        UInt32 be = 0;
        IOFWReadQuadCommand* cmd =
            fVideo->ConfigUnit()->createReadQuadCommand(FWAddress(0xFFFF, address), &be, 1);
        MachineClock::AutoAdvance run;
        IOReturn r = cmd->submit();
        cmd->release();
        value = OSSwapBigToHostInt32(be);
        return r;
    }
    IOReturn Write(UInt32 address, UInt32 value)
    {
        UInt32 be = OSSwapHostToBigInt32(value);
        IOFWWriteQuadCommand* cmd =
            fVideo->ConfigUnit()->createWriteQuadCommand(FWAddress(0xFFFF, address), &be, 1);
        MachineClock::AutoAdvance run;
        IOReturn r = cmd->submit();
        cmd->release();
        return r;
    }
    std::unique_ptr<SimFireWireVideo> fVideo;
};

UInt32 VersionOf(IOFireWireUnit* unit)
{
    IOConfigDirectory* dir = nullptr;
    UInt32 version = 0;
    if (unit->getConfigDirectory(dir) == kIOReturnSuccess)
    {
        dir->getKeyValue(kConfigUnitSwVersionKey, version);
        dir->release();
    }
    return version;
}
} // namespace

TEST_F(SimVideoNodeTest, UnitsAndRegistersOfBothModels)
{
    struct Case
    {
        SimFireWireVideo::Model model;
        std::vector<UInt32> versions;
    } const cases[] = {{SimFireWireVideo::Model::kZel3, {20, 0x13, 18}},
                       {SimFireWireVideo::Model::kZel4, {36, 0x23, 34}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.versions[0]);
        PlugVideo(c.model);
        std::vector<UInt32> versions;
        for (IOFireWireUnit* unit : fVideo->Units())
            versions.push_back(VersionOf(unit));
        EXPECT_EQ(versions, c.versions);
        EXPECT_EQ(Write(0x304, 0x8001), kIOReturnSuccess);
        UInt32 value = 0;
        EXPECT_EQ(Read(0x304, value), kIOReturnSuccess);
        EXPECT_EQ(value, 0x8001u);
        EXPECT_EQ(fVideo->Register(0x304), 0x8001u);
        EXPECT_EQ(fVideo->Reads(0x304), 1u);
        fVideo->Unplug();
        EXPECT_EQ(Read(0x304, value), kIOReturnOffline) << "requests after the node left";
        MachineClock::Advance(10 * kMs);
        fVideo.reset();
    }
}

// The resource manager's channel registers: channel 0 in bit 31 of the first, channel 32 in bit 31
// of the second; a reserved channel's bit is clear. They cannot be written here.
TEST_F(SimVideoNodeTest, ResourceManagerRegistersFollowTheBusReservations)
{
    PlugVideo();
    IOFireWireLink* link = fBus->Controller()->getLink();
    ASSERT_EQ(link->AllocateChannel(0), kIOReturnSuccess);
    ASSERT_EQ(link->AllocateChannel(33), kIOReturnSuccess);
    UInt32 hi = 0, lo = 0;
    EXPECT_EQ(Read(SimFireWireVideo::kChannelsAvailableHi, hi), kIOReturnSuccess);
    EXPECT_EQ(Read(SimFireWireVideo::kChannelsAvailableLo, lo), kIOReturnSuccess);
    EXPECT_EQ(hi, 0x7FFFFFFFu);
    EXPECT_EQ(lo, 0xBFFFFFFFu);
    EXPECT_EQ(Write(SimFireWireVideo::kChannelsAvailableHi, 0),
              kIOFireWireResponseBase + kFWResponseTypeError);
    link->ReleaseChannel(0);
    link->ReleaseChannel(33);
}

// Status quadlets go to the address of registers 0x18 and 0x1C once the host wrote them (none
// before).
TEST_F(SimVideoNodeTest, StatusWritesReachTheHost)
{
    PlugVideo();
    StatusLog log;
    FWAddress space;
    fSpace = fBus->Controller()->createPseudoAddressSpace(&space, 8, nullptr, StatusLog::Write, &log);
    ASSERT_EQ(fSpace->activate(), kIOReturnSuccess);
    EXPECT_FALSE(fVideo->SendStatus(4)) << "no status address yet";
    const UInt32 host = fBus->LocalNodeID() & 0x3F;
    ASSERT_EQ(Write(0x18, 0xFFC00000 | (host << 16) | space.addressHi), kIOReturnSuccess);
    ASSERT_EQ(Write(0x1C, space.addressLo), kIOReturnSuccess);
    EXPECT_TRUE(fVideo->SendStatus(0x00000004));
    MachineClock::Advance(kMs);
    ASSERT_EQ(log.quadlets.size(), 1u);
    EXPECT_EQ(log.quadlets[0], 4u);
    EXPECT_EQ(log.nodes[0], fVideo->NodeID());
}

// An interface that reports its status writes it on its own: once the host sets the address (a
// moment later), when the signal comes or goes (at once), when the mode quadlet is written or a
// stream starts; locked (bit 0) only with a signal, always valid (bit 1); nothing without an
// address, and nothing from an interface that does not report.
TEST_F(SimVideoNodeTest, AReportingInterfaceSendsItsStatusOnItsOwn)
{
    for (bool reports : {true, false})
    {
        SCOPED_TRACE(reports);
        SimFireWireVideo::Options o;
        o.model = SimFireWireVideo::Model::kZel4;
        o.reportsStatus = reports;
        PlugVideo(o);
        StatusLog log;
        FWAddress space;
        fSpace = fBus->Controller()->createPseudoAddressSpace(&space, 8, nullptr, StatusLog::Write, &log);
        ASSERT_EQ(fSpace->activate(), kIOReturnSuccess);
        EXPECT_EQ(fVideo->StatusWord(), 0x3u) << "plugged with a signal";
        fVideo->SetInputSignal(false);
        fVideo->SetInputSignal(true);
        MachineClock::Advance(5 * kMs);
        EXPECT_TRUE(log.quadlets.empty()) << "no status address yet";

        const UInt32 host = fBus->LocalNodeID() & 0x3F;
        ASSERT_EQ(Write(SimFireWireVideo::kStatusAddressHi, 0xFFC00000 | (host << 16) | space.addressHi),
                  kIOReturnSuccess);
        MachineClock::Advance(5 * kMs);
        EXPECT_TRUE(log.quadlets.empty()) << "the address is whole only with its low word";
        ASSERT_EQ(Write(SimFireWireVideo::kStatusAddressLo, space.addressLo), kIOReturnSuccess);
        MachineClock::Advance(5 * kMs);
        fVideo->SetInputSignal(false);
        fVideo->SetInputSignal(false); // no change: nothing more
        MachineClock::Advance(5 * kMs);
        ASSERT_EQ(Write(SimFireWireVideo::kModeRegister, SimFireWireVideo::kModeCapture), kIOReturnSuccess);
        MachineClock::Advance(5 * kMs);
        fVideo->SetInputSignal(true);
        MachineClock::Advance(5 * kMs);
        ASSERT_EQ(Write(SimFireWireVideo::kTaskRegister, SimFireWireVideo::kTaskStreamStarting),
                  kIOReturnSuccess);
        MachineClock::Advance(5 * kMs);
        ASSERT_EQ(Write(SimFireWireVideo::kTaskRegister, SimFireWireVideo::kTaskStreamStopping),
                  kIOReturnSuccess);
        MachineClock::Advance(5 * kMs);
        if (reports)
        {
            EXPECT_EQ(log.quadlets, (std::vector<UInt32>{0x3, 0x2, 0x2, 0x3, 0x3}));
            EXPECT_EQ(fVideo->StatusReports(), 5u);
            ASSERT_FALSE(log.nodes.empty());
            EXPECT_EQ(log.nodes[0], fVideo->NodeID());
        }
        else
        {
            EXPECT_TRUE(log.quadlets.empty());
            EXPECT_EQ(fVideo->StatusReports(), 0u);
        }
        // The host withdraws the address: the signal's change goes nowhere.
        ASSERT_EQ(Write(SimFireWireVideo::kStatusAddressHi, 0xFFFFFFFF), kIOReturnSuccess);
        ASSERT_EQ(Write(SimFireWireVideo::kStatusAddressLo, 0xFFFFFFFF), kIOReturnSuccess);
        const size_t before = log.quadlets.size();
        fVideo->SetInputSignal(false);
        MachineClock::Advance(5 * kMs);
        EXPECT_EQ(log.quadlets.size(), before);
        fVideo->Unplug();
        MachineClock::Advance(10 * kMs);
        fVideo.reset();
        fSpace->deactivate();
        fSpace->release();
        fSpace = nullptr;
    }
}

// The frame clock writes a vertical sync at every frame boundary once the host has set the address
// of registers 0x04 and 0x08, each the bus's cycle time of its boundary, a frame's cycles apart;
// none while there is no address, after it is cleared, or once the node has left.
TEST_F(SimVideoNodeTest, VerticalSyncsFollowTheFrameClockWhileTheHostAsksForThem)
{
    PlugVideo();
    SimFireWireVideo::StreamFormat format = fVideo->GetStreamFormat();
    format.cyclesPerFrame = 400; // 50 ms
    fVideo->SetStreamFormat(format);
    constexpr uint64_t kFrameNs = 400 * 125000;
    StatusLog log;
    FWAddress space;
    fSpace = fBus->Controller()->createPseudoAddressSpace(&space, 8, nullptr, StatusLog::Write, &log);
    ASSERT_EQ(fSpace->activate(), kIOReturnSuccess);
    MachineClock::Advance(5 * kFrameNs);
    EXPECT_TRUE(log.quadlets.empty()) << "no vertical-sync address on a fresh interface";
    EXPECT_FALSE(fVideo->VSyncAddressValid());

    const UInt32 host = fBus->LocalNodeID() & 0x3F;
    ASSERT_EQ(
        Write(SimFireWireVideo::kVSyncAddressHi, (UInt32(FWNodeBaseAddress(host)) << 16) | space.addressHi),
        kIOReturnSuccess);
    ASSERT_EQ(Write(SimFireWireVideo::kVSyncAddressLo, space.addressLo + 4), kIOReturnSuccess);
    ASSERT_TRUE(fVideo->VSyncAddressValid());
    MachineClock::Advance(3 * kFrameNs + kFrameNs / 2);
    ASSERT_EQ(log.quadlets.size(), 3u);
    EXPECT_EQ(log.quadlets, fVideo->RecentVSyncs()) << "each the cycle time the clock sent";
    EXPECT_EQ(fVideo->SentVSyncs(), 3u);
    EXPECT_EQ(log.nodes[0], fVideo->NodeID());
    for (size_t i = 1; i < log.quadlets.size(); ++i)
    {
        const UInt32 before = (log.quadlets[i - 1] >> 12) & 0x1FFF, now = (log.quadlets[i] >> 12) & 0x1FFF;
        EXPECT_EQ((now + 8000 - before) % 8000, 400u) << "a frame's cycles apart";
        EXPECT_EQ(log.quadlets[i] & 0xFFF, log.quadlets[i - 1] & 0xFFF) << "on the same cycle offset";
    }
    // The last boundary's cycle time is the bus's then: the register read now is half a frame on
    // (within the cycle the bus's own cycle boundaries fall in).
    const UInt32 now = fBus->CycleTimeRegister();
    EXPECT_NEAR(int((((now >> 12) & 0x1FFF) + 8000 - ((log.quadlets.back() >> 12) & 0x1FFF)) % 8000), 200, 1);

    ASSERT_EQ(Write(SimFireWireVideo::kVSyncAddressHi, 0xFFFFFFFF), kIOReturnSuccess);
    ASSERT_EQ(Write(SimFireWireVideo::kVSyncAddressLo, 0xFFFFFFFF), kIOReturnSuccess);
    MachineClock::Advance(3 * kFrameNs);
    EXPECT_EQ(log.quadlets.size(), 3u) << "none once the address is cleared";

    ASSERT_EQ(
        Write(SimFireWireVideo::kVSyncAddressHi, (UInt32(FWNodeBaseAddress(host)) << 16) | space.addressHi),
        kIOReturnSuccess);
    ASSERT_EQ(Write(SimFireWireVideo::kVSyncAddressLo, space.addressLo + 4), kIOReturnSuccess);
    MachineClock::Advance(kFrameNs + kFrameNs / 2);
    EXPECT_EQ(log.quadlets.size(), 4u) << "again once it is set again";
    fVideo->Unplug();
    MachineClock::Advance(3 * kFrameNs);
    EXPECT_EQ(log.quadlets.size(), 4u) << "none once the node left";
}

// Data quadlet 0 carries the library's set-up mark, and the configuration words what the library
// writes on first use with playback only off, only on an interface plugged as set up before.
TEST_F(SimVideoNodeTest, TheSetUpMarkIsThereOnlyWhenAsked)
{
    struct Word
    {
        UInt32 address, value;
    } const kSetUp[] = {{SimFireWireVideo::kDataQuadlet0, 0x0CA2},
                        {776, 0x590},
                        {780, 0x600},
                        {784, 0x804600},
                        {788, 0x806380},
                        {56, 0x600},
                        {52, 0x300},
                        {792, 0x104},
                        {804, 250}};
    for (bool initialised : {false, true})
    {
        SCOPED_TRACE(initialised);
        PlugVideo(SimFireWireVideo::Model::kZel4, initialised);
        for (const Word& w : kSetUp)
        {
            UInt32 value = 1;
            EXPECT_EQ(Read(w.address, value), kIOReturnSuccess);
            EXPECT_EQ(value, initialised ? w.value : 0u) << "register " << w.address;
        }
        UInt32 mode = 1;
        EXPECT_EQ(Read(792, mode), kIOReturnSuccess);
        EXPECT_EQ(mode & 2, 0u) << "not playback only";
        fVideo->Unplug();
        MachineClock::Advance(10 * kMs);
        fVideo.reset();
    }
}

// An interface plugged with an FPGA image loaded shows its capabilities as an upload would: the low
// byte with the valid count in 0x3C, the next byte in the gate array's 0x300029.
TEST_F(SimVideoNodeTest, AnImageLoadedFromTheStartShowsItsCapabilities)
{
    SimFireWireVideo::Options o;
    o.model = SimFireWireVideo::Model::kZel4;
    o.fpgaCapabilities = 0x3FF;
    PlugVideo(o);
    UInt32 info = 0, gate = 0;
    EXPECT_EQ(Read(SimFireWireVideo::kVirtexInfoRegister, info), kIOReturnSuccess);
    EXPECT_EQ(Read(SimFireWireVideo::kGateArrayCapsRegister, gate), kIOReturnSuccess);
    EXPECT_EQ(info, 0xFF0Au);
    EXPECT_EQ(gate, 0x03u);
    EXPECT_EQ(fVideo->LoadedCapabilities(), 0x3FFu);
}

namespace
{
// What a node heard on one isochronous channel.
struct SimVideoIsochLog
{
    std::mutex lock;
    std::vector<SimFireWireBus::IsochPacket> packets;
    std::vector<SimFireWireBus::IsochPacket> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        return packets;
    }
};

SimFireWireVideo::StreamFormat SmallSimVideoFormat()
{
    SimFireWireVideo::StreamFormat f;
    f.frameBytes = 100; // with the header 104: packets of 40, 40 and 24 bytes
    f.packetBytes = 40;
    f.cyclesPerFrame = 10;
    f.bytesPerLine = 20;
    return f;
}
} // namespace

// Capture: one frame per frame time, its region (header, test picture) in packets of the format's
// size from the frame's first cycle, the first with sync bits 1; both stop words end it.
TEST_F(SimVideoNodeTest, CaptureStreamSendsEachFrameAsPacketsOfOneCyclePerPacket)
{
    PlugVideo(SimFireWireVideo::Model::kZel4);
    const SimFireWireVideo::StreamFormat format = SmallSimVideoFormat();
    fVideo->SetStreamFormat(format);
    struct Case
    {
        const char* name;
        uint32_t address, value;
    } const stops[] = {
        {"task stopping", SimFireWireVideo::kTaskRegister, SimFireWireVideo::kTaskStreamStopping},
        {"mode without a stream", SimFireWireVideo::kModeRegister, 0}};
    for (const Case& c : stops)
    {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<SimVideoIsochLog>();
        const uint64_t id =
            fBus->AddIsochReceiver(5,
                                   [log](const std::vector<const SimFireWireBus::IsochPacket*>& heard)
                                   {
                                       std::lock_guard<std::mutex> g(log->lock);
                                       for (const auto* p : heard)
                                           log->packets.push_back(*p);
                                   });
        const uint64_t framesBefore = fVideo->SentFrames();
        ASSERT_EQ(Write(SimFireWireVideo::kIsocRegister, 0x200 | 5), kIOReturnSuccess);
        ASSERT_EQ(Write(SimFireWireVideo::kModeRegister, SimFireWireVideo::kModeCapture), kIOReturnSuccess);
        ASSERT_EQ(Write(SimFireWireVideo::kTaskRegister, SimFireWireVideo::kTaskStreamStarting),
                  kIOReturnSuccess);
        EXPECT_TRUE(fVideo->Streaming());
        EXPECT_TRUE(fVideo->StreamTalks());
        MachineClock::Advance(10 * kMs); // 80 cycles: 8 frames
        ASSERT_EQ(Write(c.address, c.value), kIOReturnSuccess);
        EXPECT_FALSE(fVideo->Streaming());
        const std::vector<SimFireWireBus::IsochPacket> heard = log->Take();
        MachineClock::Advance(10 * kMs);
        EXPECT_EQ(log->Take().size(), heard.size()) << "nothing after the stop";
        fBus->RemoveIsochReceiver(id);

        ASSERT_GE(heard.size(), 3u * 6);
        for (size_t f = 0; f < heard.size() / 3; ++f)
        {
            SCOPED_TRACE(f);
            std::vector<uint8_t> region;
            for (size_t k = 0; k < 3; ++k)
            {
                const SimFireWireBus::IsochPacket& p = heard[f * 3 + k];
                EXPECT_EQ(p.channel, 5u);
                EXPECT_EQ(p.sync, k == 0 ? 1u : 0u);
                EXPECT_EQ(p.bytes.size(), k < 2 ? 40u : 24u);
                region.insert(region.end(), p.bytes.begin(), p.bytes.end());
                if (k)
                    EXPECT_EQ(((p.cycleTime >> 12) - (heard[f * 3 + k - 1].cycleTime >> 12)) & 0x1FFF, 1u)
                        << "one packet a cycle";
            }
            if (f)
                EXPECT_EQ(((heard[f * 3].cycleTime >> 12) - (heard[f * 3 - 3].cycleTime >> 12)) & 0x1FFF, 10u)
                    << "one frame every ten cycles";
            std::vector<uint8_t> expected = {1, 2, 3, 4};
            const std::vector<uint8_t> picture =
                SimFireWireVideo::TestPicture(format, static_cast<uint32_t>(framesBefore + f));
            expected.insert(expected.end(), picture.begin(), picture.end());
            EXPECT_EQ(region, expected);
        }
    }
}

// Playback: every packet on the channel is counted; a frame runs from a packet with sync bits 1
// to the next, or until its region is whole; the last whole frame is kept.
TEST_F(SimVideoNodeTest, PlaybackStreamCountsPacketsAndKeepsTheLastFrame)
{
    PlugVideo(SimFireWireVideo::Model::kZel3);
    fVideo->SetStreamFormat(SmallSimVideoFormat());
    ASSERT_EQ(Write(SimFireWireVideo::kIsocRegister, 7), kIOReturnSuccess);
    ASSERT_EQ(Write(SimFireWireVideo::kModeRegister, SimFireWireVideo::kModePlayback), kIOReturnSuccess);
    ASSERT_EQ(Write(SimFireWireVideo::kTaskRegister, SimFireWireVideo::kTaskStreamRunning), kIOReturnSuccess);
    ASSERT_TRUE(fVideo->Streaming());
    EXPECT_FALSE(fVideo->StreamTalks());
    EXPECT_EQ(fVideo->StreamChannel(), 7u);
    const auto packet = [](uint32_t channel, uint32_t sync, std::vector<uint8_t> bytes)
    {
        SimFireWireBus::IsochPacket p;
        p.channel = channel;
        p.sync = sync;
        p.bytes = std::move(bytes);
        return p;
    };
    fBus->SendIsochPackets({packet(7, 0, {9, 9}),                       // before any frame
                            packet(7, 1, std::vector<uint8_t>(60, 1)),  // frame A
                            packet(7, 0, std::vector<uint8_t>(44, 2)),  // A is whole (104 bytes)
                            packet(6, 1, std::vector<uint8_t>(104, 7)), // another channel
                            packet(7, 1, std::vector<uint8_t>(30, 3)),  // frame B, cut short by C
                            packet(7, 1, std::vector<uint8_t>(10, 4))});
    EXPECT_EQ(fVideo->ReceivedPackets(), 5u);
    EXPECT_EQ(fVideo->ReceivedFrames(), 2u);
    std::vector<uint8_t> b(30, 3);
    EXPECT_EQ(fVideo->LastReceivedFrame(), b);
    ASSERT_EQ(Write(SimFireWireVideo::kModeRegister, 0), kIOReturnSuccess);
    fBus->SendIsochPackets({packet(7, 1, {1})});
    EXPECT_EQ(fVideo->ReceivedPackets(), 5u) << "stopped";
}
