// The device-abstraction layer's stand-in: the state mutex and its scoped helpers, the host's
// records of objects, and the class library's property answers and error statuses through the
// plug-in interface.
#include "CoreMediaIO/CMIODP.h"
#include "CoreMediaIO/CMIOTestHost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace
{
// A locker has to remember whether it took the lock itself. The inner one finds it held by this
// thread, takes nothing and so must release nothing when its scope ends.
TEST(CAMutex, LockerTakesTheLockOnlyWhenNotHeld)
{
    CAMutex mutex("test");
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    {
        CAMutex::Locker outer(mutex);
        EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
        {
            CAMutex::Locker inner(mutex); // no deadlock: already held
            EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
        }
        EXPECT_TRUE(mutex.IsOwnedByCurrentThread()) << "the inner locker must not release the outer hold";
    }
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
}

// The reverse of a locker: the lock is given up for the length of a scope and taken back at its
// end, so code after the scope can again count on holding it.
TEST(CAMutex, UnlockerLetsAnotherThreadInAndTakesTheLockBack)
{
    CAMutex mutex("test");
    CAMutex::Locker hold(mutex);
    {
        CAMutex::Unlocker unlock(mutex);
        EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
        // The async policy forces a second thread. A deferred call would run on this thread and
        // prove nothing about the lock.
        auto other = std::async(std::launch::async,
                                [&]
                                {
                                    CAMutex::Locker theirs(mutex);
                                    return mutex.IsOwnedByCurrentThread();
                                });
        // The wait is bounded so that a lock still held shows up as a failure here. The future is
        // declared after the unlocker and so is destroyed first; it joins the other thread before
        // the lock is taken back.
        ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "another thread waited in vain for the released lock";
        EXPECT_TRUE(other.get());
    }
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
}

// A device of the class library with answers a test sets.
class StubDevice : public CMIO::DP::Device
{
public:
    using CMIO::DP::Device::Device;
    // Encoding 0 is Mac Roman, which matches ASCII for this text. The caller owns the returned
    // string, as with other Copy functions.
    CFStringRef CopyDeviceName() const override { return CFStringCreateWithCString(nullptr, "Stub", 0); }
    CFStringRef CopyDeviceManufacturerName() const override { return nullptr; }
    CFStringRef CopyDeviceUID() const override { return nullptr; }
    CFStringRef CopyModelUID() const override { return nullptr; }
    UInt32 GetTransportType() const override { return kIOAudioDeviceTransportTypeOther; }
    bool HogModeIsOwnedBySelfOrIsFree() const override { return true; }
    void SetDeviceMaster(pid_t pid) override
    {
        // Throws before the request is recorded, so asked lists just the requests that were
        // granted.
        if (refuse)
            throw CAException(kCMIODevicePermissionsError);
        asked.push_back(pid);
    }
    bool IsDeviceRunningSomewhere() const override { return false; }
    // Throws for whatever stream it is given, so that a test can see an exception of the device
    // come out of the plug-in as a status.
    void StartStream(CMIOObjectID) override { throw CAException(kCMIOHardwareBadStreamError); }
    void StopStream(CMIOObjectID) override {}
    void StopAllStreams() override {}

    bool refuse = false;
    std::vector<pid_t> asked;
};

// Owns its one device, which cannot be built in the constructor because its object id comes from
// the host during initialization.
class StubPlugIn : public CMIO::DP::PlugIn
{
public:
    using CMIO::DP::PlugIn::PlugIn;
    ~StubPlugIn() override
    {
        // The device is null if initialization stopped early. Otherwise it leaves the plug-in's
        // list before it is torn down and deleted, so the list does not point at a dead object.
        if (device)
        {
            RemoveDevice(*device);
            device->Teardown();
            delete device;
        }
    }
    // The order matters: the host gives an id, the device is built and initialized with it, the
    // plug-in lists it, and publishing comes last so that a host that asks at once finds a working
    // device.
    void InitializeWithObjectID(CMIOObjectID id) override
    {
        CMIO::DP::PlugIn::InitializeWithObjectID(id);
        CMIOObjectID deviceID = 0;
        ASSERT_EQ(CMIOObjectCreate(GetInterface(), kCMIOObjectSystemObject, kCMIODeviceClassID, &deviceID),
                  0);
        device = new StubDevice(*this, deviceID);
        device->Initialize();
        AddDevice(*device);
        ASSERT_EQ(
            CMIOObjectsPublishedAndDied(GetInterface(), kCMIOObjectSystemObject, 1, &deviceID, 0, nullptr),
            0);
    }
    StubDevice* device = nullptr;
};

// Lets a test reach the object behind the interface that the host holds. Each load overwrites it.
StubPlugIn* gCMIOStubPlugIn = nullptr;

void* StubFactory(CFAllocatorRef, CFUUIDRef type)
{
    gCMIOStubPlugIn = new StubPlugIn(type);
    // The reference is for the caller, who receives the interface and has to give it back.
    gCMIOStubPlugIn->Retain();
    return gCMIOStubPlugIn->GetInterface();
}

class CMIOStandIn : public ::testing::Test
{
protected:
    // Loading runs the factory and the initialization above, so exactly one device must be
    // published by now. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(fHost.Load(StubFactory));
        auto devices = fHost.Published(kCMIODeviceClassID);
        ASSERT_EQ(devices.size(), 1u);
        fDevice = devices[0];
    }
    CMIOTestHost fHost;
    CMIOObjectID fDevice = 0;
};

// Covers a selector that nobody answers, a buffer of 2 bytes for a 4-byte value, and an id that
// names no object. For a start request the device is looked up first, so 12345 gives a bad device
// although stream 99 is unknown too. The good read at the end shows that the errors did no lasting
// harm.
TEST_F(CMIOStandIn, ErrorsLeaveThePlugInAsStatuses)
{
    UInt32 value = 0;
    UInt32 used = 0;
    EXPECT_EQ(fHost.GetData(fDevice, CMIOAddress(CMIOFourCC("zzzz")), 4, &value, &used),
              kCMIOHardwareUnknownPropertyError);
    EXPECT_EQ(fHost.GetData(fDevice, CMIOAddress(kCMIODevicePropertyDeviceIsAlive), 2, &value, &used),
              kCMIOHardwareBadPropertySizeError);
    EXPECT_EQ(fHost.GetData(12345, CMIOAddress(kCMIODevicePropertyDeviceIsAlive), 4, &value, &used),
              kCMIOHardwareBadObjectError);
    EXPECT_EQ(fHost.StartStream(fDevice, 99), kCMIOHardwareBadStreamError);
    EXPECT_EQ(fHost.StartStream(12345, 99), kCMIOHardwareBadDeviceError);
    ASSERT_EQ(fHost.GetData(fDevice, CMIOAddress(kCMIODevicePropertyDeviceIsAlive), 4, &value, &used), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(used, 4u);
}

TEST_F(CMIOStandIn, BaseMasterPropertyAsksTheDeviceAndNotifies)
{
    const pid_t self = getpid();
    // The write goes through the master property to SetDeviceMaster in the stub, and must leave
    // exactly one change notification.
    ASSERT_EQ(fHost.SetData(fDevice, CMIOAddress(kCMIODevicePropertyDeviceMaster), sizeof self, &self), 0);
    ASSERT_EQ(gCMIOStubPlugIn->device->asked.size(), 1u);
    EXPECT_EQ(gCMIOStubPlugIn->device->asked[0], self);
    auto changes = fHost.Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].object, fDevice);
    EXPECT_EQ(changes[0].selector, kCMIODevicePropertyDeviceMaster);

    // Another process holds the role: the base refuses to take it over.
    gCMIOStubPlugIn->device->GetDeviceMasterProperty()->SetMasterProcessID(self + 1, false);
    // The stub's refuse flag is still false, so this error comes from the property's own check of
    // the current holder.
    EXPECT_EQ(fHost.SetData(fDevice, CMIOAddress(kCMIODevicePropertyDeviceMaster), sizeof self, &self),
              kCMIODevicePermissionsError);
    // A refusal of the device leaves the stored value.
    gCMIOStubPlugIn->device->GetDeviceMasterProperty()->SetMasterProcessID(-1, false);
    // With -1 stored nobody holds the role, so the property lets the request through and the
    // device is the one that refuses.
    gCMIOStubPlugIn->device->refuse = true;
    EXPECT_EQ(fHost.SetData(fDevice, CMIOAddress(kCMIODevicePropertyDeviceMaster), sizeof self, &self),
              kCMIODevicePermissionsError);
    EXPECT_EQ(gCMIOStubPlugIn->device->GetDeviceMasterProperty()->GetMasterProcessID(), -1);
}

TEST_F(CMIOStandIn, HostRecordsDeathAndNameIsACopyForTheCaller)
{
    CFStringRef name = nullptr;
    UInt32 used = 0;
    ASSERT_EQ(fHost.GetData(fDevice, CMIOAddress(kCMIOObjectPropertyName), sizeof name, &name, &used), 0);
    ASSERT_NE(name, nullptr);
    char text[16] = {};
    CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
    EXPECT_STREQ(text, "Stub");
    CFRelease(name);

    const CMIOObjectID dead = fDevice;
    // The counts are 0 objects published and 1 died.
    ASSERT_EQ(CMIOObjectsPublishedAndDied(fHost.PlugIn(), kCMIOObjectSystemObject, 0, nullptr, 1, &dead), 0);
    EXPECT_FALSE(fHost.IsPublished(dead));
    EXPECT_EQ(fHost.Died(), std::vector<CMIOObjectID>{dead});
}

// The armed failure is used up by one call, so the next create with the same arguments succeeds.
TEST(CMIOTestHostAlone, FailuresAreAnsweredOnceAndTheTypeIdentifierIsTheFrameworks)
{
    CMIOTestHost host;
    host.FailNextCreate(kCMIOHardwareUnspecifiedError);
    CMIOObjectID id = 0;
    EXPECT_EQ(CMIOObjectCreate(nullptr, kCMIOObjectSystemObject, kCMIODeviceClassID, &id),
              kCMIOHardwareUnspecifiedError);
    EXPECT_EQ(CMIOObjectCreate(nullptr, kCMIOObjectSystemObject, kCMIODeviceClassID, &id), 0);
    CFUUIDRef expected = CFUUIDCreateFromString(nullptr, CFSTR("30010C1C-93BF-11D8-8B5B-000A95AF9C6A"));
    EXPECT_TRUE(CFEqual(expected, kCMIOHardwarePlugInTypeID));
    CFRelease(expected);
}
} // namespace
