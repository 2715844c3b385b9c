// The capture plug-in against the scripted video devices of a kernel in the test's own process:
// its factory, which devices it publishes (one per model, never the Zel3 or a card in update
// mode), their withdrawal, and the device properties and master-role rules.
#include "CMIOTestSupport.h"

#include "CoreMediaIO/CMIODP.h"
#include "Device.h"
#include "Exports.h"
#include "Resources/ResourceAccess.h"
#include "SimVideoConfig/SimVideoConfig.h"

#include <unistd.h>

#include <memory>

namespace
{
using SimVideoConfig::Kind;
using SimVideoConfig::Profile;
using namespace cmiotest;

// Fields not set here keep the defaults of Profile, among them the audio engine that one test
// below switches off.
Profile CardProfile(uint32_t model, bool update = false)
{
    Profile p;
    p.kind = Kind::kPCI;
    p.model = model;
    p.firmwareUpdateMode = update;
    return p;
}

// The GUID tells two interfaces of one model apart, so a test that plugs in two of them must pass
// a different one for each.
Profile InterfaceProfile(uint32_t model, uint64_t guid = 0x0001F2000000A001)
{
    Profile p;
    p.kind = Kind::kFireWire;
    p.model = model;
    p.guid = guid;
    return p;
}

// Yields null when no device of this plug-in has the ID, which lets tests use it to check that a
// withdrawn device is really gone.
CMIO::DP::Orvo::Device* OrvoDevice(CMIOObjectID id)
{
    return dynamic_cast<CMIO::DP::Orvo::Device*>(CMIO::DP::Object::GetObjectByID(id));
}

TEST(CMIOOrvoFactory, AnswersOnlyTheHardwarePlugInType)
{
    CMIOTestHost host;
    // A well-formed UUID that is not the plug-in type, so the refusal depends on its value; the
    // null UUID is tried separately.
    CFUUIDRef other = CFUUIDCreateFromString(nullptr, CFSTR("30010C1C-93BF-11D8-8B5B-000A95AF9C6B"));
    EXPECT_EQ(NewPlugIn(nullptr, other), nullptr);
    EXPECT_EQ(NewPlugIn(nullptr, nullptr), nullptr);
    CFRelease(other);

    ASSERT_TRUE(host.Load(NewPlugIn));
    UString bundle;
    ASSERT_TRUE(Zorbine::ResourceAccess::Instance()->GetBundleID(bundle));
    EXPECT_EQ(bundle.utf8_str(), "com.orvo.cmio.orvovideo")
        << "the library's lookups use the plug-in's bundle";
    EXPECT_EQ(StringProperty(host, host.PlugInID(), kCMIOObjectPropertyName), "com.orvo.cmio.orvovideo");
    EXPECT_TRUE(host.HasProperty(host.PlugInID(), CMIOAddress(kCMIOObjectPropertyName)));
    CFStringRef name = nullptr;
    // Four bytes cannot hold the string's pointer, so the request must be turned down before
    // anything is written to name.
    EXPECT_EQ(host.GetData(host.PlugInID(), CMIOAddress(kCMIOObjectPropertyName), 4, &name, nullptr),
              kCMIOHardwareBadPropertySizeError);
}

TEST(CMIOOrvoDiscovery, PublishesOneDevicePerModelButNotTheZel3OrAnUpdatingCard)
{
    struct Case
    {
        const char* name;
        Profile profile;
        bool published;
        // The UID ends in the model number in hexadecimal: model 36 is 0x24, which gives
        // com.orvo.24. For unpublished devices the two strings are never read.
        const char* uid;
        const char* deviceName;
    } cases[] = {
        {"Lumac", CardProfile(1), true, "com.orvo.1", "Orvo Lumac"},
        {"OQL-SDI", CardProfile(2), true, "com.orvo.2", "Orvo OQL-SDI"},
        {"Zel4", InterfaceProfile(36), true, "com.orvo.24", "Orvo Zel4"},
        {"Zel3", InterfaceProfile(20), false, "", ""},
        {"card in update mode", CardProfile(1, true), false, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the host, so that at the end of each round the host is destroyed first,
        // while its device is still plugged in.
        auto device = SimVideoConfig::Device::Plug(c.profile);
        CMIOTestHost host;
        ASSERT_TRUE(host.Load(NewPlugIn));
        // Read without running the loop: a device that was there beforehand must be published by
        // the time Load returns.
        const auto devices = host.Published(kCMIODeviceClassID);
        if (!c.published)
        {
            EXPECT_TRUE(devices.empty());
            continue;
        }
        ASSERT_EQ(devices.size(), 1u);
        const CMIOObjectID id = devices[0];
        EXPECT_EQ(StringProperty(host, id, kCMIODevicePropertyDeviceUID), c.uid);
        EXPECT_EQ(StringProperty(host, id, kCMIOObjectPropertyName), c.deviceName);
        EXPECT_EQ(StringProperty(host, id, kCMIODevicePropertyModelUID), c.deviceName);
        EXPECT_EQ(StringProperty(host, id, kCMIOObjectPropertyManufacturer), "Orvo");
        EXPECT_EQ(NumberProperty(host, id, kCMIODevicePropertyDeviceIsAlive), 1u);
        EXPECT_EQ(NumberProperty(host, id, kCMIODevicePropertyDeviceIsRunningSomewhere), 0u);
        // One input and one output stream, both published.
        const auto inputs = Streams(host, id, kCMIODevicePropertyScopeInput);
        const auto outputs = Streams(host, id, kCMIODevicePropertyScopeOutput);
        ASSERT_EQ(inputs.size(), 1u);
        ASSERT_EQ(outputs.size(), 1u);
        // The exact list fixes the order, input before output, and rules out additional streams.
        EXPECT_EQ(host.Published(kCMIOStreamClassID), (std::vector<CMIOObjectID>{inputs[0], outputs[0]}));
        EXPECT_EQ(StringProperty(host, inputs[0], kCMIOObjectPropertyName), "Sample Stream");
    }
}

TEST(CMIOOrvoDiscovery, ASecondDeviceOfAModelIsPublishedWhenTheFirstGoes)
{
    auto first = SimVideoConfig::Device::Plug(InterfaceProfile(36, 0x0001F2000000A001));
    CMIOTestHost host;
    ASSERT_TRUE(host.Load(NewPlugIn));
    ASSERT_EQ(host.Published(kCMIODeviceClassID).size(), 1u);
    // Kept so that the death below can be tied to this device and not to the card's.
    const CMIOObjectID firstID = host.Published(kCMIODeviceClassID)[0];

    auto second = SimVideoConfig::Device::Plug(InterfaceProfile(36, 0x0001F2000000A002));
    // That a second Zel4 adds nothing cannot be waited for, so a card of another model is plugged
    // in after it. Once the card's device appears, discovery is known to have run again.
    auto card = SimVideoConfig::Device::Plug(CardProfile(2));
    ASSERT_TRUE(
        RunUntil([&] { return host.Published(kCMIODeviceClassID).size() == 2; }, "the card's device"));
    // Gives a wrongly published third device time to show up before the count is checked.
    RunFor(0.2);
    EXPECT_EQ(host.Published(kCMIODeviceClassID).size(), 2u) << "a second Zel4 adds nothing";

    first->Unplug();
    ASSERT_TRUE(RunUntil([&] { return host.Died().size() == 1; }, "the first interface's device to die"));
    EXPECT_EQ(host.Died()[0], firstID);
    ASSERT_TRUE(RunUntil([&] { return host.Published(kCMIODeviceClassID).size() == 2; },
                         "the second interface's device to be published"));
    bool zel4 = false;
    // The devices are searched by UID because the replacement has a new object but the same UID,
    // which comes from the model and not from the GUID.
    for (CMIOObjectID id : host.Published(kCMIODeviceClassID))
        zel4 = zel4 || StringProperty(host, id, kCMIODevicePropertyDeviceUID) == "com.orvo.24";
    EXPECT_TRUE(zel4) << "the remaining Zel4 takes the withdrawn one's place";
}

TEST(CMIOOrvoDiscovery, ACardLeavingUpdateModeIsPublished)
{
    auto updating = SimVideoConfig::Device::Plug(CardProfile(1, true));
    CMIOTestHost host;
    ASSERT_TRUE(host.Load(NewPlugIn));
    // Shows that the device awaited below results from the change and was not there from the
    // start.
    EXPECT_TRUE(host.Published(kCMIODeviceClassID).empty());
    updating->Unplug();
    auto normal = SimVideoConfig::Device::Plug(CardProfile(1));
    ASSERT_TRUE(
        RunUntil([&] { return host.Published(kCMIODeviceClassID).size() == 1; }, "the card's device"));
}

TEST(CMIOOrvoDiscovery, AFailedCreationOrPublicationLeavesNoDeviceAndDiscoveryGoesOn)
{
    // The two rounds fail at different depths: with false the device object itself is never
    // created, with true it exists but its first stream cannot be published.
    for (bool publish : {false, true})
    {
        SCOPED_TRACE(publish ? "publication fails" : "creation fails");
        auto card = SimVideoConfig::Device::Plug(CardProfile(1));
        CMIOTestHost host;
        if (publish)
            host.FailNextPublish(kCMIOHardwareUnspecifiedError); // the device's first stream
        else
            host.FailNextCreate(kCMIOHardwareIllegalOperationError, kCMIODeviceClassID);
        // A device that fails does not make the plug-in fail: loading must still succeed.
        ASSERT_TRUE(host.Load(NewPlugIn));
        EXPECT_TRUE(host.Published(kCMIODeviceClassID).empty());
        // No stream may stay behind without its device when publication breaks off partway.
        EXPECT_TRUE(host.Published(kCMIOStreamClassID).empty());
        auto second = SimVideoConfig::Device::Plug(CardProfile(2));
        ASSERT_TRUE(RunUntil([&] { return host.Published(kCMIODeviceClassID).size() == 1; },
                             "the second card's device"));
        // One input and one output; streams left over from the failed device would raise the
        // count.
        EXPECT_EQ(host.Published(kCMIOStreamClassID).size(), 2u);
    }
}

// Starts each test with one published card whose master role is free and with an empty list of
// changes. There is no TearDown: the order of the members sees to the order of destruction.
class CMIOOrvoCardDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fCard = SimVideoConfig::Device::Plug(CardProfile(1));
        ASSERT_TRUE(fHost.Load(NewPlugIn));
        ASSERT_EQ(fHost.Published(kCMIODeviceClassID).size(), 1u);
        fID = fHost.Published(kCMIODeviceClassID)[0];
        // Drops the notices from loading, so that tests which count changes see only those they
        // cause.
        fHost.ClearChanges();
    }
    // The number is cast to the signed pid_t so that a device without a master compares equal to
    // -1.
    pid_t Master() { return static_cast<pid_t>(NumberProperty(fHost, fID, kCMIODevicePropertyDeviceMaster)); }
    OSStatus SetMaster(pid_t pid)
    {
        return fHost.SetData(fID, CMIOAddress(kCMIODevicePropertyDeviceMaster), sizeof pid, &pid);
    }

    // Must stay above fHost: members are destroyed in reverse order, so the host goes first, with
    // the card still plugged in.
    std::unique_ptr<SimVideoConfig::Device> fCard;
    CMIOTestHost fHost;
    CMIOObjectID fID = 0;
};

TEST_F(CMIOOrvoCardDevice, PropertiesThatDifferFromTheBase)
{
    pid_t hog = 0;
    UInt32 used = 0;
    ASSERT_EQ(fHost.GetData(fID, CMIOAddress(kCMIODevicePropertyHogMode), sizeof hog, &hog, &used), 0);
    // -1 means that no process holds the device for itself.
    EXPECT_EQ(hog, -1);
    EXPECT_EQ(fHost.GetData(fID, CMIOAddress(kCMIODevicePropertyHogMode), 2, &hog, &used),
              kCMIOHardwareBadPropertySizeError);

    // This property is exactly one byte. A size of 1 is accepted and a size of 4 refused, so a
    // buffer that is merely large enough does not do; the array has four bytes to cover the second
    // call.
    UInt8 rs422[4] = {};
    ASSERT_EQ(fHost.GetData(fID, CMIOAddress(kCMIODevicePropertyCanProcessRS422Command), 1, rs422, &used), 0);
    EXPECT_EQ(rs422[0], 1);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(fHost.GetData(fID, CMIOAddress(kCMIODevicePropertyCanProcessRS422Command), 4, rs422, &used),
              kCMIOHardwareBadPropertySizeError);

    for (CMIOObjectPropertySelector s :
         {kCMIODevicePropertyLinkedCoreAudioDeviceUID, kCMIODevicePropertyLinkedAndSyncedCoreAudioDeviceUID})
    {
        EXPECT_TRUE(fHost.HasProperty(fID, CMIOAddress(s)));
        UInt32 size = 0;
        ASSERT_EQ(fHost.GetDataSize(fID, CMIOAddress(s), &size), 0);
        // Eight bytes is the size of a CFStringRef in a 64-bit process, which is why the request
        // with 4 is refused.
        EXPECT_EQ(size, 8u);
        CFStringRef uid = nullptr;
        EXPECT_EQ(fHost.GetData(fID, CMIOAddress(s), 4, &uid, &used), kCMIOHardwareBadPropertySizeError);
    }
    // The card's audio engine is the linked device: its UID, a copy for the caller.
    CFStringRef uid = nullptr;
    ASSERT_EQ(
        fHost.GetData(fID, CMIOAddress(kCMIODevicePropertyLinkedCoreAudioDeviceUID), sizeof uid, &uid, &used),
        0);
    ASSERT_NE(uid, nullptr);
    EXPECT_EQ(used, 8u);
    CFRelease(uid);
    EXPECT_TRUE(fHost.HasProperty(fID, CMIOAddress(kCMIODevicePropertyClientSyncDiscontinuity)));
    EXPECT_TRUE(fHost.HasProperty(fID, CMIOAddress(kCMIODevicePropertySMPTETimeCallback)));
}

TEST(CMIOOrvoAudioSide, WithoutAnAudioSideTheLinkedUIDIsNullAndTheTransportOther)
{
    Profile p = CardProfile(2);
    p.audioEngine = false;
    auto card = SimVideoConfig::Device::Plug(p);
    CMIOTestHost host;
    ASSERT_TRUE(host.Load(NewPlugIn));
    ASSERT_EQ(host.Published(kCMIODeviceClassID).size(), 1u);
    const CMIOObjectID id = host.Published(kCMIODeviceClassID)[0];
    // Both variables start with values the call must overwrite; with null and 0 a getter that
    // wrote nothing would pass.
    CFStringRef uid = CFSTR("not touched");
    UInt32 used = 99;
    ASSERT_EQ(
        host.GetData(id, CMIOAddress(kCMIODevicePropertyLinkedCoreAudioDeviceUID), sizeof uid, &uid, &used),
        0);
    EXPECT_EQ(uid, nullptr);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(NumberProperty(host, id, kCMIODevicePropertyTransportType), kIOAudioDeviceTransportTypeOther);
}

TEST_F(CMIOOrvoCardDevice, MasterRoleRules)
{
    EXPECT_EQ(Master(), -1);
    // Another process's id: refused, unchanged.
    EXPECT_EQ(SetMaster(getpid() + 1), kCMIOHardwareIllegalOperationError);
    // A refused request leaves the role as it was.
    EXPECT_EQ(Master(), -1);
    EXPECT_EQ(fHost.SetData(fID, CMIOAddress(kCMIODevicePropertyDeviceMaster), 2, "\0\0"),
              kCMIOHardwareBadPropertySizeError);
    // Its own id: the hardware is acquired, one notice.
    ASSERT_EQ(SetMaster(getpid()), 0);
    EXPECT_EQ(Master(), getpid());
    int notices = 0;
    for (const auto& change : fHost.Changes())
        notices += change.object == fID && change.selector == kCMIODevicePropertyDeviceMaster;
    // The count covers everything since SetUp, so it also shows that the two refused requests sent
    // no notice.
    EXPECT_EQ(notices, 1);
    // The same value again: nothing.
    ASSERT_EQ(SetMaster(getpid()), 0);
    // Free again: released.
    ASSERT_EQ(SetMaster(-1), 0);
    EXPECT_EQ(Master(), -1);
}

TEST_F(CMIOOrvoCardDevice, OwnerChangeOfTheHardwareSetsTheMasterWithANotice)
{
    CMIO::DP::Orvo::Device* device = OrvoDevice(fID);
    ASSERT_NE(device, nullptr);
    // Plants a stale master so that the change below has something to correct. The single notice
    // expected at the end must come from StatusChanged, so this call may not send one.
    device->GetDeviceMasterProperty()->SetMasterProcessID(424242, false);
    device->StatusChanged(CMIO::DP::Orvo::Device::kStatusOwnerChanged);
    // The expected value is read from the configuration, because the new master is whichever
    // process it names as the hardware's owner.
    EXPECT_EQ(Master(), static_cast<pid_t>(device->GetConfig()->GetOwningProcessID()));
    int notices = 0;
    for (const auto& change : fHost.Changes())
        notices += change.object == fID && change.selector == kCMIODevicePropertyDeviceMaster;
    EXPECT_EQ(notices, 1);
}

TEST_F(CMIOOrvoCardDevice, UnknownStreamsAreRefused)
{
    // Assumes that no object was given the ID 9999.
    EXPECT_EQ(fHost.StartStream(fID, 9999), kCMIOHardwareBadStreamError);
    EXPECT_EQ(fHost.StopStream(fID, 9999), kCMIOHardwareBadStreamError);
}

// The configuration reports the hardware gone: the device is withdrawn from the main run loop
// after the notification returned, never inside it.
TEST_F(CMIOOrvoCardDevice, HardwareGoneWithdrawsTheDeviceAfterTheNotification)
{
    CMIO::DP::Orvo::Device* device = OrvoDevice(fID);
    ASSERT_NE(device, nullptr);
    device->StatusChanged(CMIO::DP::Orvo::Device::kStatusDeviceGone);
    // Checked before the run loop gets a turn: deleting the device inside StatusChanged would
    // leave that method running on a destroyed object.
    EXPECT_EQ(OrvoDevice(fID), device) << "the device must outlive its own notification";
    EXPECT_TRUE(fHost.IsPublished(fID));
    ASSERT_TRUE(RunUntil([&] { return !fHost.IsPublished(fID); }, "the device's withdrawal"));
    EXPECT_EQ(OrvoDevice(fID), nullptr);
    // Comparing the whole list shows that the device died exactly once.
    EXPECT_EQ(fHost.Died(), std::vector<CMIOObjectID>{fID});
}

TEST_F(CMIOOrvoCardDevice, OfflineMessageOfTheCardWithdrawsTheDevice)
{
    ASSERT_EQ(fCard->SendPCIMessage(SimVideoConfig::kPCIOffline, 0, 0), 1u);
    ASSERT_TRUE(RunUntil([&] { return !fHost.IsPublished(fID); }, "the device's withdrawal"));
    bool aliveNotice = false;
    // The changes are searched after the withdrawal, so the notice is found wherever it stands
    // among the others.
    for (const auto& change : fHost.Changes())
        aliveNotice =
            aliveNotice || (change.object == fID && change.selector == kCMIODevicePropertyDeviceIsAlive);
    EXPECT_TRUE(aliveNotice) << "the device is unplugged before it dies";
}

TEST_F(CMIOOrvoCardDevice, RemovalOfTheCardUnpublishesTheDevice)
{
    // Here the card itself disappears, without the offline message of the test above, and the
    // result must be the same.
    fCard->Unplug();
    ASSERT_TRUE(RunUntil([&] { return !fHost.IsPublished(fID); }, "the device's withdrawal"));
    EXPECT_EQ(OrvoDevice(fID), nullptr);
}

TEST(CMIOOrvoTeardown, NonMasterExitingProcessOnlyUnplugsItsDevices)
{
    auto card = SimVideoConfig::Device::Plug(CardProfile(1));
    CMIOTestHost host;
    ASSERT_TRUE(host.Load(NewPlugIn));
    const CMIOObjectID id = host.Published(kCMIODeviceClassID).at(0);
    // Both flags are process-wide and steer what Unload does, so they have to be set before it is
    // called.
    CMIO::DALA::System::SetIsMaster(false);
    CMIO::DALA::System::SetIsInitingOrExiting(true);
    host.Unload();
    // Restored before the check, so that tests which run later in this process do not inherit the
    // exiting state even if the check fails.
    CMIO::DALA::System::SetIsMaster(true);
    CMIO::DALA::System::SetIsInitingOrExiting(false);
    EXPECT_TRUE(host.IsPublished(id)) << "an exiting non-master process announces no deaths";
}
} // namespace
