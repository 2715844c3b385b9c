// The capture plug-in's device on the simulated card with its real driver in this process: the
// master role taken for a stream and kept for a second after the last stream stops, a quick
// restart that keeps the hardware, a start the card refuses, and the hardware held elsewhere.
#include "CMIOTestSupport.h"
#include "PCIVideoCardPlug.h"

#include "CoreMediaIO/CMIODP.h"
#include "Device.h"
#include "Exports.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoServiceFactory.h"

#include <unistd.h>

#include <memory>

namespace
{
using namespace cmiotest;

class CMIOOrvoOnTheCard : public ::testing::Test
{
protected:
    void Plug(bool genlocked)
    {
        fCard = std::make_unique<pcivideotest::PluggedCard>(1);
        ASSERT_TRUE(fCard->Started());
        fCard->SetGenlocked(genlocked);
        ASSERT_TRUE(fHost.Load(NewPlugIn));
        ASSERT_TRUE(
            RunUntil([&] { return fHost.Published(kCMIODeviceClassID).size() == 1; }, "the card's device"));
        fID = fHost.Published(kCMIODeviceClassID)[0];
        ASSERT_EQ(StringProperty(fHost, fID, kCMIOObjectPropertyName), "Orvo Lumac");
        fInput = Streams(fHost, fID, kCMIODevicePropertyScopeInput).at(0);
        fOutput = Streams(fHost, fID, kCMIODevicePropertyScopeOutput).at(0);
        fDevice = dynamic_cast<CMIO::DP::Orvo::Device*>(CMIO::DP::Object::GetObjectByID(fID));
        ASSERT_NE(fDevice, nullptr);
    }
    void TearDown() override
    {
        fHost.Unload();
        fCard.reset();
    }
    // Another client of the card, of a higher priority than the plug-in's, takes the hardware.
    VideoIsocPtr TakeHardwareAtHigherPriority()
    {
        PCIVideoServiceFactory factory(nullptr);
        if (!RunUntil(
                [&]
                {
                    factory.UpdateServiceList();
                    return factory.GetNumServices() == 1;
                },
                "the card's service"))
            return VideoIsocPtr();
        VideoService service = factory.GetNthService(0);
        VideoConfigPtr config = service.CreateVideoConfig();
        if (!config)
            return VideoIsocPtr();
        VideoIsocPtr other = service.CreateVideoIsoc(config, 5);
        if (!other || !other->AcquireHW())
        {
            ADD_FAILURE() << "the other client did not get the hardware";
            return VideoIsocPtr();
        }
        return other;
    }
    pid_t Master() { return static_cast<pid_t>(NumberProperty(fHost, fID, kCMIODevicePropertyDeviceMaster)); }
    UInt32 Running() { return NumberProperty(fHost, fID, kCMIODevicePropertyDeviceIsRunningSomewhere); }
    int MasterNotices()
    {
        int n = 0;
        for (const auto& change : fHost.Changes())
            n += change.object == fID && change.selector == kCMIODevicePropertyDeviceMaster;
        return n;
    }

    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    CMIOTestHost fHost;
    CMIOObjectID fID = 0, fInput = 0, fOutput = 0;
    CMIO::DP::Orvo::Device* fDevice = nullptr;
};

TEST_F(CMIOOrvoOnTheCard, AStreamTakesTheMasterRoleUntilASecondAfterItStops)
{
    Plug(true);
    ASSERT_EQ(Master(), -1);
    ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
    EXPECT_EQ(Master(), getpid());
    EXPECT_TRUE(fDevice->IsTemporarilyMaster());
    EXPECT_EQ(Running(), 1u);
    ASSERT_NE(fDevice->GetIsoc()->GetActiveMode(), nullptr);
    EXPECT_EQ(fDevice->GetIsoc()->GetActiveMode(), fDevice->GetIsoc()->GetCaptureMode());

    ASSERT_EQ(fHost.StopStream(fID, fInput), 0);
    EXPECT_EQ(Running(), 0u);
    EXPECT_TRUE(fDevice->StopTimerRunning());
    EXPECT_EQ(Master(), getpid()) << "the hardware is kept until the stop timer fires";
    ASSERT_TRUE(RunUntil([&] { return Master() == -1; }, "the stop timer to release the hardware"));
    EXPECT_FALSE(fDevice->IsTemporarilyMaster());
    EXPECT_EQ(fDevice->GetIsoc()->GetActiveMode(), nullptr);
}

TEST_F(CMIOOrvoOnTheCard, AQuickRestartKeepsTheHardwareAndTheMaster)
{
    Plug(true);
    ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
    ASSERT_EQ(fHost.StopStream(fID, fInput), 0);
    fHost.ClearChanges();
    // The timer fires only on the main run loop, which this thread does not run in between.
    ASSERT_EQ(fHost.StartStream(fID, fOutput), 0);
    EXPECT_FALSE(fDevice->StopTimerRunning());
    EXPECT_EQ(Master(), getpid());
    EXPECT_EQ(MasterNotices(), 0);
    EXPECT_EQ(fDevice->GetIsoc()->GetActiveMode(), fDevice->GetIsoc()->GetPlaybackMode())
        << "one direction at a time: the output's mode replaced the input's";
    RunFor(0.3);
    EXPECT_EQ(Master(), getpid());
    ASSERT_EQ(fHost.StopStream(fID, fOutput), 0);
    ASSERT_TRUE(RunUntil([&] { return Master() == -1; }, "the stop timer to release the hardware"));
}

// A start the card refuses (another client took the hardware) is an error for the caller, and the
// device does not report itself running.
TEST_F(CMIOOrvoOnTheCard, ARefusedStartIsReportedAndTheDeviceDoesNotRun)
{
    Plug(true);
    VideoIsocPtr other = TakeHardwareAtHigherPriority();
    ASSERT_TRUE(other);
    fHost.ClearChanges();
    // The device believes itself master (taken before the other client came).
    fDevice->GetDeviceMasterProperty()->SetMasterProcessID(getpid(), false);
    const OSStatus status = fHost.StartStream(fID, fInput);
    EXPECT_EQ(status, kCMIOHardwareUnspecifiedError);
    EXPECT_EQ(Running(), 0u);
    EXPECT_FALSE(fDevice->IsDeviceRunningSomewhere());
    for (const auto& change : fHost.Changes())
        EXPECT_NE(change.selector, kCMIODevicePropertyDeviceIsRunningSomewhere) << "no running notice";
    other->ReleaseHW();
}

TEST_F(CMIOOrvoOnTheCard, HardwareHeldByAHigherPriorityClientRefusesTheMasterRole)
{
    Plug(true);
    VideoIsocPtr other = TakeHardwareAtHigherPriority();
    ASSERT_TRUE(other);

    const pid_t self = getpid();
    EXPECT_EQ(fHost.SetData(fID, CMIOAddress(kCMIODevicePropertyDeviceMaster), sizeof self, &self),
              kCMIODevicePermissionsError);
    EXPECT_NE(Master(), self) << "the stored master is unchanged";
    other->ReleaseHW();
}
} // namespace
