// The video side of the FireWire video interfaces on the simulated bus: its ROM's units, its
// registers, its resource-manager registers, its status and vertical-sync writes and its leaving.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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
// before); vertical-sync writes carry the bus's cycle time.
TEST_F(SimVideoNodeTest, StatusAndVerticalSyncWritesReachTheHost)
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
    const UInt32 cycleTime = fBus->CycleTimeRegister();
    EXPECT_TRUE(fVideo->SendVSync(FWAddress(space.addressHi, space.addressLo + 4, FWNodeBaseAddress(host))));
    MachineClock::Advance(kMs);
    ASSERT_EQ(log.quadlets.size(), 2u);
    EXPECT_EQ(log.quadlets[0], 4u);
    EXPECT_EQ(log.quadlets[1], cycleTime);
    EXPECT_EQ(log.nodes[0], fVideo->NodeID());
}

// Data quadlet 0 carries the library's set-up mark only on an interface plugged as set up before.
TEST_F(SimVideoNodeTest, TheSetUpMarkIsThereOnlyWhenAsked)
{
    for (bool initialised : {false, true})
    {
        SCOPED_TRACE(initialised);
        PlugVideo(SimFireWireVideo::Model::kZel4, initialised);
        UInt32 value = 1;
        EXPECT_EQ(Read(SimFireWireVideo::kDataQuadlet0, value), kIOReturnSuccess);
        EXPECT_EQ(value, initialised ? 0x0CA2u : 0u);
        fVideo->Unplug();
        MachineClock::Advance(10 * kMs);
        fVideo.reset();
    }
}
