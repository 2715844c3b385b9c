// The audio device: matching, identity, naming, building and tearing down on a simulated bus,
// and its deferred work.
#include "device/com_orvo_driver_FWA_Device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InertTestProvider.h"
#include "SimBusRig.h"
#include "TestModelBox.h"
#include "audio/IOAudioTypes.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "libkern/IOTypes.h"
#include "libkern/OSContainers.h"
#include "libkern/version.h"
#include "workloop/IOWorkLoop.h"
#include "support/BoundedWait.h"
#include "support/TestHelpers.h"

namespace
{

using testsupport::kMs;
constexpr UInt32 kBus1394 = kIOAudioDeviceTransportTypeFireWire;
constexpr UInt32 kBusThun = 0x7468756E;

// The driver's engine without the streams of a box (the test models make none); it counts the
// hardware starts and stops and keeps the description it is given.
class TestEngine : public com_orvo_driver_FWA_Engine
{
public:
    // Calls the IOAudioEngine version directly, bypassing the driver engine's own, so what the
    // rest of the test needs is filled in here: the device services pointer, a 48000 Hz rate and a
    // 512-frame buffer. A failure of the base call is passed on before any of these are touched.
    bool initHardware(IOService* provider) override
    {
        if (!IOAudioEngine::initHardware(provider))
            return false;
        fDeviceServices = dynamic_cast<FWAEngineDeviceServices*>(audioDevice);
        IOAudioSampleRate rate = {48000, 0};
        IOAudioEngine::setSampleRate(&rate);
        setNumSampleFramesPerBuffer(512);
        return true;
    }
    // Counts before delegating, so a start that then fails is counted too. The real start still
    // runs, which is how it reaches the device's scripted StartIsocAndWait.
    IOReturn performAudioEngineStart() override
    {
        fStarts++;
        return com_orvo_driver_FWA_Engine::performAudioEngineStart();
    }
    IOReturn performAudioEngineStop() override
    {
        fStops++;
        return com_orvo_driver_FWA_Engine::performAudioEngineStop();
    }
    void setDescription(const char* description) override { fDescription = description; }
    void SavePrefs() override { fSavedPrefs++; }
    // Records each notification as a (type, bits) pair in arrival order and does not forward it,
    // so a test can tell one merged notification from several separate ones.
    void NotifyPlugIn(UInt32 type, UInt32 bits) override { fNotified.push_back({type, bits}); }
    void DoManualStartAfterResume() override { fManualStarts++; }

    int fStarts = 0, fStops = 0, fSavedPrefs = 0, fManualStarts = 0;
    std::vector<std::pair<UInt32, UInt32>> fNotified;
    std::string fDescription;
};

// A box placed straight onto a stub provider, for the identity rules.
class IdBox : public TestModelBox
{
public:
    // Takes its own reference on the provider, separate from the one PlaceBox takes for the
    // device, because box and device each keep a pointer to it.
    IdBox(InertTestProvider* provider, UInt32 boxType)
    {
        fProvider = provider;
        provider->retain();
        fBoxType = boxType;
    }
};

// A device whose engine is the recording one, and whose provider may be a stub.
class TestDevice : public com_orvo_driver_FWA_Device
{
public:
    // With a stub set, the caller gets an extra reference to it, as if it had been newly created,
    // and must release it. DeviceProbeTest relies on this when it checks that the count is back to
    // 1. Without a stub the driver's real provider is made, which is what the simulated bus tests
    // use.
    com_orvo_driver_FWA_Provider* CreateProvider(IOService* nub) override
    {
        if (!fStub)
            return com_orvo_driver_FWA_Device::CreateProvider(nub);
        fStub->retain();
        return fStub;
    }
    com_orvo_driver_FWA_Engine* NewEngine() override
    {
        auto* engine = new TestEngine;
        fEngineMade = engine;
        return engine;
    }
    // Puts a box and provider in place without starting the device. The box is stored without a
    // retain, so the caller's reference from new passes to the device; the provider is retained
    // because the caller keeps its own reference and releases it later.
    void PlaceBox(com_orvo_driver_FWA_Box* box, InertTestProvider* provider)
    {
        fBox = box;
        fProvider = provider;
        provider->retain();
    }
    // The cast holds because NewEngine makes only TestEngine objects. The result is null while the
    // device has no engine.
    TestEngine* Engine() const { return static_cast<TestEngine*>(GetEngine()); }
    // Streaming start answers scripted by the test (success once the script is used up); the
    // test models have no streams to run.
    IOReturn StartIsocAndWait() override
    {
        // Each call counts, whether its answer is scripted or not, and takes one entry off the
        // front of the script. A script of two failures therefore gives failure, failure, success,
        // and a count of 3.
        fStartAttempts++;
        if (fStartScript.empty())
            return kIOReturnSuccess;
        const IOReturn r = fStartScript.front();
        fStartScript.erase(fStartScript.begin());
        return r;
    }
    // Gives an empty string when the name property is missing or is not a string, so a comparison
    // fails cleanly instead of dereferencing null.
    std::string Name() const
    {
        auto* s = OSDynamicCast(OSString, getProperty(kIOAudioDeviceNameKey));
        return s ? s->getCStringNoCopy() : "";
    }

    InertTestProvider* fStub = nullptr; // not owned
    TestEngine* fEngineMade = nullptr;
    std::vector<IOReturn> fStartScript;
    int fStartAttempts = 0;
};

// Takes over the caller's reference: the characters are copied first and the OSString released
// afterwards, since the C string belongs to it. A null result becomes "<null>", which no expected
// ID equals.
std::string Text(OSString* s)
{
    std::string t = s ? s->getCStringNoCopy() : "<null>";
    if (s)
        s->release();
    return t;
}

TEST(DeviceProbeTest, AcceptsByBusTypeAndBoxTypeAndAlwaysScores)
{
    constexpr UInt32 kUSB = kBusTypeUSB;
    struct Case
    {
        UInt32 bus;
        UInt32 boxType;
        bool readable;
        bool accepted;
    };
    // The type is judged per bus: 71 is refused on FireWire but accepted on USB, and 1 the other
    // way round. An unreadable box type is refused on both of them, while the kBusThun row passes
    // with type 999 and an unreadable type, so the type does not matter there. The last row is a
    // bus value that is none of the three.
    const Case cases[] = {
        {kBus1394, 1, true, true},    {kBus1394, 15, true, true},  {kBus1394, 33, true, true},
        {kBus1394, 69, true, true},   {kBus1394, 71, true, false}, {kBus1394, 4, true, false},
        {kBus1394, 1, false, false},  {kUSB, 71, true, true},      {kUSB, 3, true, true},
        {kUSB, 1, true, false},       {kUSB, 3, false, false},     {kBusThun, 999, false, true},
        {0x61626364, 1, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bus) + " type " + std::to_string(c.boxType));
        auto* stub = new InertTestProvider;
        stub->fBusType = c.bus;
        stub->fBoxType = c.boxType;
        stub->fBoxTypeReadable = c.readable;
        auto* device = new TestDevice;
        device->fStub = stub;
        SInt32 score = 0;
        // An accepting probe returns the device itself and a refusing one returns something else.
        // The score starts at 0, so finding 0x123456 afterwards shows that probe wrote it in
        // either case.
        EXPECT_EQ(device->probe(nullptr, &score) == device, c.accepted);
        EXPECT_EQ(score, 0x123456);
        EXPECT_EQ(stub->getRetainCount(), 1) << "the probe's provider is released";
        device->release();
        stub->release();
    }
    // No provider for the bus object: rejected, still scored.
    auto* device = new TestDevice;
    SInt32 score = 0;
    // With fStub left null, the driver's own CreateProvider runs on a null nub, which takes the
    // path where no provider comes back.
    EXPECT_EQ(device->probe(nullptr, &score), nullptr);
    EXPECT_EQ(score, 0x123456);
    device->release();
}

class DeviceIdTest : public ::testing::Test
{
public:
    // version_major is a global that these tests overwrite, so it is put back for whatever test
    // runs next in the same process.
    void TearDown() override { version_major = fSavedMajor; }
    // Builds a device that is never started, with just the box and provider the ID rules look at,
    // and returns its local ID. The global ID is left in fGlobal as a second result. The force
    // property has to be set before the IDs are asked for.
    std::string LocalId(UInt64 guid, UInt32 boxType, bool forceFixed = false)
    {
        auto* stub = new InertTestProvider;
        stub->fGUID = guid;
        stub->fBoxType = boxType;
        auto* device = new TestDevice;
        device->init(nullptr);
        if (forceFixed)
            device->setProperty("OrvoForceFixedGUID", true);
        device->PlaceBox(new IdBox(stub, boxType), stub);
        std::string id = Text(device->getLocalUniqueID());
        fGlobal = Text(device->getGlobalUniqueID());
        device->release();
        stub->release();
        return id;
    }
    // Initialised when the fixture is constructed, which is before a test body can change
    // version_major.
    int fSavedMajor = version_major;
    std::string fGlobal;
};

TEST_F(DeviceIdTest, LocalIdFollowsTheGUIDFormsAndTheFixedType)
{
    version_major = 11;
    struct Case
    {
        UInt64 guid;
        UInt32 boxType;
        bool force;
        const char* id;
    };
    // Only the low 40 bits of the GUID show up in an ID; the leading 0x123456 does not. In the
    // reordered form the top digit comes first, then the low four bytes from lowest to highest,
    // then the second digit. For 0x7BFEDCBA98 that is 7, 98, ba, dc, fe, b, giving "798badcfeb".
    // The forced row ignores the GUID and uses the box type.
    const Case cases[] = {
        {0x123456000001AE90ull, 1, false, "000001ae90"}, // low 40 bits at the limit: plain
        {0x123456000001AE91ull, 1, false, "091ae01000"}, // one above: reordered
        {0x123456001234ABCDull, 1, false, "0cdab34120"},
        {0x0000007BFEDCBA98ull, 9, false, "798badcfeb"},
        {0x123456001234ABCDull, 21, true, "Type-21"},
        {0x123456001234ABCDull, 17, false, "001234abcd"}, // video interface: plain form on kernel 11
        {0x123456001234ABCDull, 33, false, "001234abcd"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(LocalId(c.guid, c.boxType, c.force), c.id);
    }
}

TEST_F(DeviceIdTest, VideoInterfacesOnOlderKernelsHaveTheZeroId)
{
    // Both kernel majors below 11 are covered. The same GUID with type 17 gives "001234abcd" on
    // kernel 11 in the test above, so 11 is where the change happens.
    for (int major : {9, 10})
    {
        version_major = major;
        EXPECT_EQ(LocalId(0x123456001234ABCDull, 17), "0000000000");
        EXPECT_EQ(LocalId(0x0000000000000001ull, 33), "0000000000");
    }
    version_major = 10;
    EXPECT_EQ(LocalId(0x123456001234ABCDull, 9), "0cdab34120") << "other types are not affected";
}

TEST_F(DeviceIdTest, GlobalIdIsTheEngineClassAndTheLocalId)
{
    version_major = 11;
    // The returned local ID is ignored here; the call is made for fGlobal, which it fills on the
    // way.
    LocalId(0x123456001234ABCDull, 1);
    EXPECT_EQ(fGlobal, "com_orvo_driver_FWA_Engine:0cdab34120");
}

// Devices started on simulated interfaces, on the virtual clock.
class DeviceLifecycleTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fNames = std::make_unique<TestModelNames>();
        fBus = std::make_unique<SimFireWireBus>();
    }
    void TearDown() override
    {
        // Stops the devices newest first. Stop removes the entry it handles, which is what ends
        // this loop, and the bus is ended only when no device is left on it.
        while (!fDevices.empty())
            Stop(fDevices.back());
        simrig::EndBus(fBus);
    }
    SimFireWireInterface* Plug(UInt32 boxType, UInt64 guid)
    {
        SimFireWireInterface* iface = fBus->AddInterface(boxType, guid);
        MachineClock::Advance(10 * kMs);
        return iface;
    }
    // Matching's part: init, probe, attach and start.
    TestDevice* Start(SimFireWireInterface* iface)
    {
        // Only a device that started goes into fDevices, so TearDown never stops one whose start
        // failed. Callers check for null before going on.
        auto* device = new TestDevice;
        if (!simrig::StartDevice(device, iface))
            return nullptr;
        fDevices.push_back({device, iface});
        return device;
    }
    void Stop(TestDevice* device)
    {
        // Returns straight after the erase because the iterator is no longer valid. A device that
        // is not in the list is left alone, so a test may stop a device early and TearDown will
        // not stop it a second time.
        for (auto it = fDevices.begin(); it != fDevices.end(); ++it)
            if (it->first == device)
            {
                simrig::StopDevice(device, it->second);
                fDevices.erase(it);
                return;
            }
    }
    // Lets the work loops finish what is queued.
    static void Settle() { simrig::Settle(); }
    // Takes the pair by value, so the entry stays usable after the other overload has erased it
    // from the vector.
    void Stop(std::pair<TestDevice*, SimFireWireInterface*> entry) { Stop(entry.first); }

    std::unique_ptr<TestModelNames> fNames;
    std::unique_ptr<SimFireWireBus> fBus;
    std::vector<std::pair<TestDevice*, SimFireWireInterface*>> fDevices;
};

TEST_F(DeviceLifecycleTest, StartsEveryModelledTypeAndPublishesItsIdentity)
{
    for (UInt32 type : {1u, 2u, 3u, 5u, 9u, 13u, 15u})
    {
        SCOPED_TRACE("box type " + std::to_string(type));
        // Adding the type to the base gives each pass its own GUID.
        SimFireWireInterface* iface = Plug(type, 0x0001F20000100000ull + type);
        TestDevice* device = Start(iface);
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(device->IsEngineCreated());
        EXPECT_FALSE(device->IsStopping());
        ASSERT_NE(device->Engine(), nullptr);
        EXPECT_TRUE(device->Engine()->isRegistered());
        EXPECT_EQ(device->Engine()->GetBox(), device->GetBox());
        EXPECT_EQ(device->Name(), "Orvo Test");
        EXPECT_EQ(device->Engine()->fDescription, "Orvo Test");
        EXPECT_TRUE(device->GetBox()->IsInitFinished());
        EXPECT_TRUE(iface->StatusAddressValid()) << "the status address was sent";

        auto* plugIn = OSDynamicCast(OSString, device->getProperty("IOAudioEngineCoreAudioPlugIn"));
        ASSERT_NE(plugIn, nullptr);
        EXPECT_STREQ(plugIn->getCStringNoCopy(), "Fendral.kext/Contents/PlugIns/Moskett.bundle");
        auto* transport = OSDynamicCast(OSNumber, device->getProperty(kIOAudioDeviceTransportTypeKey));
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(transport->unsigned32BitValue(), kBus1394);
        auto* maker = OSDynamicCast(OSString, device->getProperty(kIOAudioDeviceManufacturerNameKey));
        ASSERT_NE(maker, nullptr);
        EXPECT_STREQ(maker->getCStringNoCopy(), "Orvo");

        const UInt64 guid = iface->GUID();
        char expected[16];
        std::snprintf(expected, sizeof expected, "%02lx%08lx", (unsigned long)((guid >> 32) & 0xFF),
                      (unsigned long)(guid & 0xFFFFFFFF));
        // The two ID forms are worked out here independently of the driver. These GUIDs are all
        // above the limit, so the reordered form is the one compared: type 1 has the low 40 bits
        // 0x0000100001, which gives 0, 01, 00, 10, 00, 0, or "0010010000".
        if ((guid & 0xFFFFFFFFFFull) > 0x1AE90)
            std::snprintf(expected, sizeof expected, "%01lx%02lx%02lx%02lx%02lx%01lx",
                          (unsigned long)((guid >> 36) & 0xF), (unsigned long)(guid & 0xFF),
                          (unsigned long)((guid >> 8) & 0xFF), (unsigned long)((guid >> 16) & 0xFF),
                          (unsigned long)((guid >> 24) & 0xFF), (unsigned long)((guid >> 32) & 0xF));
        EXPECT_EQ(Text(device->getLocalUniqueID()), expected);
        EXPECT_EQ(Text(device->Engine()->getLocalUniqueID()), expected) << "the engine answers the device's";

        // Running and stopping through the engine sets the box's mute type.
        auto* box = static_cast<TestModelBox*>(device->GetBox());
        // Drops the mute calls recorded while the device was being built, so the lists below hold
        // only what starting and stopping the engine caused: false (unmuted) on start, then true
        // on stop.
        box->fMuteTypes.clear();
        {
            MachineClock::AutoAdvance run;
            ASSERT_EQ(device->Engine()->incrementActiveUserClients(), kIOReturnSuccess);
        }
        EXPECT_EQ(box->fMuteTypes, std::vector<bool>{false});
        {
            MachineClock::AutoAdvance run;
            device->Engine()->stopAudioEngine();
            device->Engine()->decrementActiveUserClients();
        }
        EXPECT_EQ(box->fMuteTypes, (std::vector<bool>{false, true}));

        TestEngine* engine = device->Engine();
        // Keeps the engine alive past the device's teardown, so that its box pointer can still be
        // looked at afterwards.
        engine->retain();
        Stop(device);
        EXPECT_EQ(engine->GetBox(), nullptr) << "the engine lets go of the box";
        engine->release();
    }
}

TEST_F(DeviceLifecycleTest, TypesWithoutAModelFailToStartAndLeaveNothingBehind)
{
    SimFireWireInterface* iface = Plug(4, 0x0001F20000200004ull);
    auto* device = new TestDevice;
    ASSERT_TRUE(device->init(nullptr));
    SInt32 score = 0;
    EXPECT_EQ(device->probe(iface->Unit(), &score), nullptr) << "type 4 is not driven";
    {
        MachineClock::AutoAdvance run;
        // Matching would have ended with the refused probe. Attaching and starting by hand goes on
        // to the point where no box can be made, and checks that the failed start undoes what it
        // built. The device never enters fDevices, so it is detached and released here.
        device->attach(iface->Unit());
        EXPECT_FALSE(device->start(iface->Unit())) << "no box for the type";
        device->detach(iface->Unit());
    }
    EXPECT_EQ(device->GetBox(), nullptr);
    EXPECT_EQ(device->GetProvider(), nullptr);
    EXPECT_EQ(device->GetEngine(), nullptr);
    device->release();
}

TEST_F(DeviceLifecycleTest, DuplicatesAreNumberedInGUIDOrderAndRenumberedOnRemoval)
{
    // Plugged in the opposite order to their GUIDs.
    SimFireWireInterface* high = Plug(9, 0x0001F20000300002ull);
    SimFireWireInterface* low = Plug(9, 0x0001F20000300001ull);
    // The device with the higher GUID starts alone and gets the plain name. When the lower one
    // joins, numbers follow the GUIDs and not the starting order: ...0001 becomes #1 and the
    // device already running is renamed to #2, along with its engine's description.
    TestDevice* first = Start(high);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name(), "Orvo Test");
    TestDevice* second = Start(low);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Name(), "Orvo Test #1");
    EXPECT_EQ(first->Name(), "Orvo Test #2");
    EXPECT_EQ(first->Engine()->fDescription, "Orvo Test #2");

    Stop(second);
    EXPECT_EQ(first->Name(), "Orvo Test") << "the survivor takes the plain name again";
    EXPECT_EQ(first->Engine()->fDescription, "Orvo Test");
}

TEST_F(DeviceLifecycleTest, BusResetsOfSeveralDevicesResendTheStatusAddressEveryTime)
{
    SimFireWireInterface* ifaces[] = {Plug(9, 0x0001F20000400001ull), Plug(2, 0x0001F20000400002ull)};
    std::vector<TestDevice*> devices;
    for (SimFireWireInterface* iface : ifaces)
    {
        devices.push_back(Start(iface));
        ASSERT_NE(devices.back(), nullptr);
    }
    // One running, one idle: the running engine is taken through pause and resume.
    {
        // Only the first device gets a client, so the second shows what a reset does to an engine
        // that is not running.
        MachineClock::AutoAdvance run;
        ASSERT_EQ(devices[0]->Engine()->incrementActiveUserClients(), kIOReturnSuccess);
    }
    for (int reset = 0; reset < 2; reset++)
    {
        SCOPED_TRACE("reset " + std::to_string(reset));
        // Forgets earlier accesses, so an address write found below must come from this reset and
        // not from the start or the previous pass.
        for (SimFireWireInterface* iface : ifaces)
            iface->ClearAccesses();
        const int stopsBefore = devices[0]->Engine()->fStops;
        fBus->BusReset();
        Settle();
        for (SimFireWireInterface* iface : ifaces)
        {
            EXPECT_FALSE(iface->WritesTo(kRegStatusAddressLow).empty()) << "the host address is sent again";
            EXPECT_TRUE(iface->StatusAddressValid());
        }
        EXPECT_EQ(com_orvo_driver_FWA_Device::fgDevicesWithPendingBusReset, 0);
        EXPECT_EQ(devices[0]->Engine()->fStops, stopsBefore + 1);
        EXPECT_EQ(devices[1]->Engine()->fStops, 0) << "an idle engine is not touched";
        // The family starts a resumed engine again when its clients ask for I/O.
        MachineClock::AutoAdvance run;
        // Without this restart the second pass would find a paused engine instead of a running
        // one, and its count of stops would not go up by one.
        devices[0]->Engine()->startAudioEngine();
    }
    MachineClock::AutoAdvance run;
    devices[0]->Engine()->stopAudioEngine();
    devices[0]->Engine()->decrementActiveUserClients();
}

TEST_F(DeviceLifecycleTest, AnOutputOverrunRestartsOnlyARunningEngine)
{
    TestDevice* device = Start(Plug(9, 0x0001F20000B00001ull));
    ASSERT_NE(device, nullptr);
    // First with an idle engine: the report must neither stop nor start it. The same call is
    // repeated below once a client has the engine running.
    device->OutputProgramOverran(device->GetBox());
    Settle();
    EXPECT_EQ(device->Engine()->fStops, 0);
    EXPECT_EQ(device->Engine()->getState(), kIOAudioEngineStopped);
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(device->Engine()->incrementActiveUserClients(), kIOReturnSuccess);
    }
    device->OutputProgramOverran(device->GetBox());
    Settle();
    EXPECT_EQ(device->Engine()->fStops, 1);
    // The state is resumed and not running, because the restart itself is left to the family, as
    // in the bus reset test above.
    EXPECT_EQ(device->Engine()->getState(), kIOAudioEngineResumed) << "paused and resumed";
    MachineClock::AutoAdvance run;
    device->Engine()->stopAudioEngine();
    device->Engine()->decrementActiveUserClients();
}

TEST_F(DeviceLifecycleTest, BusResetOfADeviceWithoutEngineOnlyClearsTheRequest)
{
    SimFireWireInterface* iface = Plug(9, 0x0001F20000500001ull);
    TestDevice* device = Start(iface);
    ASSERT_NE(device, nullptr);
    // Tear the engine down (as a failed restart would), then report a reset start.
    {
        MachineClock::AutoAdvance run;
        // Removes the engine while the device itself stays started and in fDevices, so TearDown
        // later also stops a device whose insides are already gone.
        device->StopGuts();
    }
    device->BusResetHappened(); // the proxies are gone: dropped
    // Runs the work loop's check directly on this thread. The pending count must end at 0 even
    // though there is no engine to pause, because a count left above 0 would hold up every later
    // device start.
    device->checkForWork(device->GetDeviceWorkLoop());
    EXPECT_EQ(com_orvo_driver_FWA_Device::fgDevicesWithPendingBusReset, 0);
}

TEST_F(DeviceLifecycleTest, AStartingDeviceWaitsForBusResetsInProgress)
{
    SimFireWireInterface* iface = Plug(9, 0x0001F20000600001ull);
    // Another device is inside its bus-reset handling.
    com_orvo_driver_FWA_Device::fgDevicesWithPendingBusReset = 1;
    auto* device = new TestDevice;
    ASSERT_TRUE(device->init(nullptr));
    device->attach(iface->Unit());
    // A plain bool is enough: the starter thread writes it and it is read only after that thread
    // has been joined.
    bool started = false;
    std::thread starter;
    {
        MachineClock::AutoAdvance run;
        // The start needs a thread of its own because it blocks until the pending count drops to
        // 0, and the test has to lower that count meanwhile. This is why the fixture's Start is
        // not used.
        starter = MachineClock::StartThread([&] { started = device->start(iface->Unit()); });
        MachineClock::Advance(50 * kMs);
        MachineClock::WaitUntilQuiet();
        EXPECT_FALSE(device->IsEngineCreated()) << "held until the resets are over";
        // The count is changed and the waiter woken under the same lock, so the wakeup cannot fall
        // between the waiter's look at the count and its going to sleep. The address of the count
        // is the event waited on.
        IOLockLock(gBusResetLock);
        com_orvo_driver_FWA_Device::fgDevicesWithPendingBusReset = 0;
        thread_wakeup(const_cast<SInt32*>(&com_orvo_driver_FWA_Device::fgDevicesWithPendingBusReset));
        IOLockUnlock(gBusResetLock);
        testsupport::JoinWithin(starter, testsupport::kGuardMs, "the device's start, after the bus resets");
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(device->IsEngineCreated());
    // Added by hand, since Start was bypassed, so that TearDown stops the device.
    fDevices.push_back({device, iface});
}

TEST_F(DeviceLifecycleTest, StreamingStartIsTriedAgainExceptWhenTheInterfaceIsOffline)
{
    const IOReturn kFail = kIOReturnNoBandwidth;
    struct Case
    {
        std::vector<IOReturn> script;
        int attempts;
        bool running;
    };
    // Two failures use up the script and the third attempt succeeds. Five failures show the limit:
    // a sixth attempt would find the script empty and succeed, so five attempts with no running
    // engine means the driver gave up. Offline ends the tries at once, whether it comes first or
    // after another failure.
    const Case cases[] = {
        {{}, 1, true},
        {{kFail, kFail}, 3, true},
        {{kFail, kFail, kFail, kFail, kFail}, 5, false},
        {{kIOReturnOffline}, 1, false},
        {{kFail, kIOReturnOffline}, 2, false},
    };
    TestDevice* device = Start(Plug(9, 0x0001F20000A00001ull));
    ASSERT_NE(device, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.script.size()) + " scripted answers");
        // One device serves all the cases, so the script, the attempt count and the mute record
        // are set afresh in each pass.
        device->fStartScript = c.script;
        device->fStartAttempts = 0;
        auto* box = static_cast<TestModelBox*>(device->GetBox());
        box->fMuteTypes.clear();
        IOReturn r;
        {
            MachineClock::AutoAdvance run;
            r = device->Engine()->incrementActiveUserClients();
        }
        EXPECT_EQ(device->fStartAttempts, c.attempts);
        EXPECT_EQ(r == kIOReturnSuccess, c.running);
        EXPECT_EQ(device->Engine()->getState() == kIOAudioEngineRunning, c.running);
        // Unmuted for the start; muted again when it fails.
        EXPECT_EQ(box->fMuteTypes, c.running ? std::vector<bool>{false} : (std::vector<bool>{false, true}));
        // A failed start leaves no client counted, so only a running engine is stopped and its
        // client removed. The check below expects 0 in both cases, which keeps one case from
        // affecting the next.
        if (c.running)
        {
            MachineClock::AutoAdvance run;
            device->Engine()->stopAudioEngine();
            device->Engine()->decrementActiveUserClients();
        }
        EXPECT_EQ(device->Engine()->getNumActiveUserClients(), 0u);
    }
}

TEST_F(DeviceLifecycleTest, DeferredAudioWorkRunsOncePerRequestAndGathersConfigurationBits)
{
    TestDevice* device = Start(Plug(9, 0x0001F20000C00001ull));
    ASSERT_NE(device, nullptr);
    TestEngine* engine = device->Engine();
    // Raised while the audio loop is held: the bits meet in one notification.
    IOWorkLoop* family = device->getWorkLoop();
    // Holding the gate keeps the deferred work from running between the requests, so they all pile
    // up before any is served.
    family->closeGate();
    device->NotifyConfigChanged(0x1);
    device->NotifyConfigChanged(0x4);
    device->SavePrefs();
    device->SavePrefs();
    device->RequestStartAfterResume();
    family->openGate();
    Settle();
    EXPECT_EQ(engine->fSavedPrefs, 1);
    EXPECT_EQ(engine->fManualStarts, 1);
    // The bits 0x1 and 0x4 are joined into 0x5 and sent once with type 2; likewise the two
    // SavePrefs calls above led to a single save.
    EXPECT_EQ(engine->fNotified, (std::vector<std::pair<UInt32, UInt32>>{{2, 0x5}}));
    // A later bit is a later notification; nothing is repeated.
    device->NotifyConfigChanged(0x8);
    Settle();
    EXPECT_EQ(engine->fNotified, (std::vector<std::pair<UInt32, UInt32>>{{2, 0x5}, {2, 0x8}}));
    EXPECT_EQ(engine->fSavedPrefs, 1);
}

// A model that keeps asking for the stream to be turned on.
class DeviceIsocTurnOnTest : public DeviceLifecycleTest
{
public:
    // The flag is static and shared by the test models. It has to be set before the test starts
    // its device, because the start is what asks the model.
    void SetUp() override
    {
        DeviceLifecycleTest::SetUp();
        TestModelBox::sNeedsIsoc = true;
    }
    void TearDown() override
    {
        // Devices are stopped first, with the flag still set, and only then is it cleared so that
        // later tests get models that do not ask.
        DeviceLifecycleTest::TearDown();
        TestModelBox::sNeedsIsoc = false;
    }
};

TEST_F(DeviceIsocTurnOnTest, AModelThatNeedsTheStreamRunsItBrieflyFourTimes)
{
    TestDevice* device = Start(Plug(9, 0x0001F20000800001ull));
    ASSERT_NE(device, nullptr);
    // The model goes on asking throughout the test, so the four runs are the driver's limit and
    // not the model being satisfied. Each start is matched by a stop, and the device ends up idle
    // with no client left over from the runs.
    EXPECT_EQ(device->Engine()->fStarts, 4);
    EXPECT_EQ(device->Engine()->fStops, 4);
    EXPECT_EQ(device->Engine()->getNumActiveUserClients(), 0u);
    EXPECT_EQ(device->Engine()->getState(), kIOAudioEngineStopped);
}

TEST_F(DeviceLifecycleTest, FireWireDevicesKeepRunningThroughSleep)
{
    TestDevice* device = Start(Plug(9, 0x0001F20000900001ull));
    ASSERT_NE(device, nullptr);
    UInt32 us = 0;
    {
        MachineClock::AutoAdvance run;
        // Going to sleep reports success but tears nothing down: the box and engine are still
        // there afterwards, and so waking has nothing to rebuild.
        EXPECT_EQ(device->performPowerStateChange(kIOAudioDeviceIdle, kIOAudioDeviceSleep, &us),
                  kIOReturnSuccess);
    }
    EXPECT_NE(device->GetBox(), nullptr);
    EXPECT_TRUE(device->IsEngineCreated());
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(device->performPowerStateChange(kIOAudioDeviceSleep, kIOAudioDeviceIdle, &us),
                  kIOReturnSuccess);
    }
    EXPECT_NE(device->GetBox(), nullptr) << "nothing to restart";
}

} // namespace
