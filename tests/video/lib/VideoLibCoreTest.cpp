// The video library's devices, configuration core, engines and audio partners against the scripted
// video devices of the kernel in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitTransport.h"
#include "RecordingTransport.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "UI/Mutex.h"
#include "VideoTestConfig.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoPlugInBundles.h"
#include "lib/VideoServiceFactory.h"
#include "lib/VideoServiceImpls.h"
#include "support/BoundedWait.h"

namespace
{
using SimVideoConfig::Device;
using SimVideoConfig::Kind;
using SimVideoConfig::Profile;

// Runs the main run loop until ready() holds; fails naming what it waited for.
template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    // The deadline is fixed once, before the first test of the condition, and the guard time is
    // turned from milliseconds into the seconds that CFAbsoluteTime counts in.
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        // The time is looked at after ready() has said no, so a condition that came true during
        // the last slice still counts as met, even past the deadline.
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        // Returns after one handled source or after 20 ms at the latest, so ready() is asked again
        // soon and the deadline is noticed even when nothing arrives.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

// Runs the main run loop for a few timer periods (for "nothing more happens").
void RunFor(double seconds)
{
    // The slices of 20 ms may overrun the end a little; callers rely on the time being at least
    // this long, not exact.
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + seconds;
    while (CFAbsoluteTimeGetCurrent() < end)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
}

std::string Text(const UString& s)
{
    return s.utf8_str();
}

// Passing no model leaves the property unset, which is a different case from a model number that
// the library does not know. The remaining fields keep the defaults of Profile.
Profile PCI(std::optional<uint32_t> model)
{
    Profile p;
    p.kind = Kind::kPCI;
    p.model = model;
    return p;
}

Profile FireWire(std::optional<uint32_t> model)
{
    Profile p;
    p.kind = Kind::kFireWire;
    p.model = model;
    return p;
}

// Keeps the handles in the order of the reports, so that a test can tell the third arrival,
// added[2], from the two present at the start.
struct Heard : VideoServiceFactory::Listener
{
    std::vector<io_service_t> added, removed;
    void ServiceAdded(const VideoService& s) override { added.push_back(s.Get()); }
    void ServiceRemoved(const VideoService& s) override { removed.push_back(s.Get()); }
};

// Two handles are compared through the registry ID, which belongs to the device itself and can be
// set against what the simulated device says of itself. The ID stays 0 when the lookup fails.
uint64_t RegistryID(io_service_t s)
{
    uint64_t id = 0;
    IORegistryEntryGetRegistryEntryID(s, &id);
    return id;
}
} // namespace

// ---- devices and factories

TEST(VideoServiceFactory, ListsAndNamesEachDeviceKindAndModel)
{
    // The software ID is the model number even when the name is unknown, as with 7, and 0 when the
    // device states no model.
    struct Case
    {
        const char* what;
        Profile profile;
        const char* name;
        const char* shortName;
        unsigned long softwareID;
    } const cases[] = {
        {"Lumac", PCI(1), "Orvo Lumac", "Lumac", 1},
        {"OQL-SDI", PCI(2), "Orvo OQL-SDI", "OQL-SDI", 2},
        {"card without model", PCI(std::nullopt), "Unknown Device", "Unknown Device", 0},
        {"card of another model", PCI(7), "Unknown Device", "Unknown Device", 7},
        {"Zel3", FireWire(20), "Orvo Zel3", "Zel3", 20},
        {"Zel4", FireWire(36), "Orvo Zel4", "Zel4", 36},
        {"unit without version", FireWire(std::nullopt), "Unknown Device", "Unknown Device", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The device lives for one pass of the loop, which is what lets the next pass count
        // exactly one service again.
        auto device = Device::Plug(c.profile);
        ASSERT_TRUE(device);
        CompleteVideoServiceFactory factory(nullptr);
        ASSERT_EQ(factory.GetNumServices(), 1u);
        VideoService s = factory.GetNthService(0);
        EXPECT_EQ(RegistryID(s.Get()), device->RegistryID());
        EXPECT_EQ(Text(s.GetName()), c.name);
        EXPECT_EQ(Text(s.GetShortName()), c.shortName);
        EXPECT_EQ(s.GetSoftwareID(), c.softwareID);
        // With neither ejectable nor tunnelled set in these profiles, the bus alone decides:
        // FireWire units can be swapped, cards cannot.
        EXPECT_EQ(s.IsHotSwappable(), c.profile.kind == Kind::kFireWire);
        // With one service, index 1 is the first one out of range.
        EXPECT_THROW(factory.GetNthService(1), long);
    }
}

TEST(VideoServiceFactory, NoDeviceMeansAnEmptyList)
{
    PCIVideoServiceFactory factory(nullptr);
    EXPECT_EQ(factory.GetNumServices(), 0u);
    try
    {
        // A normal return runs into the failure below it, and an exception of a type other than
        // long is not caught here and fails the test as well.
        factory.GetNthService(0);
        ADD_FAILURE() << "no device, yet a service";
    }
    catch (long error)
    {
        EXPECT_EQ(error, -50);
    }
}

// Cards present at start come first, then interfaces, then arrivals; an arrival reaches the
// listener at once but the snapshot only at the next update; a removal names the removed device.
TEST(VideoServiceFactory, FollowsArrivalAndRemoval)
{
    // The interface is plugged in before the card, yet the card is expected at index 0. This shows
    // that the order goes by kind and not by time of arrival.
    auto zel = Device::Plug(FireWire(20));
    auto lumac = Device::Plug(PCI(1));
    Heard heard;
    CompleteVideoServiceFactory factory(&heard);
    ASSERT_EQ(factory.GetNumServices(), 2u);
    EXPECT_EQ(RegistryID(factory.GetNthService(0).Get()), lumac->RegistryID());
    EXPECT_EQ(RegistryID(factory.GetNthService(1).Get()), zel->RegistryID());
    EXPECT_EQ(heard.added.size(), 2u);

    auto late = Device::Plug(PCI(2));
    ASSERT_TRUE(RunUntil([&] { return heard.added.size() == 3; }, "the arrival of a second card"));
    EXPECT_EQ(RegistryID(heard.added[2]), late->RegistryID());
    EXPECT_EQ(factory.GetNumServices(), 2u) << "the snapshot changes only on update";
    factory.UpdateServiceList();
    ASSERT_EQ(factory.GetNumServices(), 3u);
    // The late card stands behind the interface, although it is a card: the order by kind holds
    // for the devices found at the start, and arrivals are appended.
    EXPECT_EQ(RegistryID(factory.GetNthService(2).Get()), late->RegistryID());

    // The ID is noted while the device is still plugged in, to be compared with the one that the
    // removal report leads to.
    const uint64_t goneID = zel->RegistryID();
    zel->Unplug();
    ASSERT_TRUE(RunUntil([&] { return heard.removed.size() == 1; }, "the removal of the interface"));
    EXPECT_EQ(RegistryID(heard.removed[0]), goneID);
    factory.UpdateServiceList();
    ASSERT_EQ(factory.GetNumServices(), 2u);
    EXPECT_EQ(RegistryID(factory.GetNthService(0).Get()), lumac->RegistryID());
    // The remaining entries close up, so the late card moves from index 2 to index 1. An index is
    // good only until the next update.
    EXPECT_EQ(RegistryID(factory.GetNthService(1).Get()), late->RegistryID());
}

namespace
{
// The kernel in this process, except that after `skip` removal registrations the next `failures`
// fail as if the kernel did not answer.
class RefusingTransport : public IOKitTransport
{
public:
    RefusingTransport(int skip, int failures)
        : fInner(IOKitCreateInProcessTransport()), fSkip(skip), fFailures(failures)
    {
    }
    bool call(const IOKitMessage& request, IOKitMessage& reply) override
    {
        uint32_t code = 0;
        // The code is the first four bytes of a request. Copying them avoids an unaligned read,
        // and a shorter request is not read beyond its end.
        if (request.bytes.size() >= 4)
            std::memcpy(&code, request.bytes.data(), 4);
        // The notification type travels as text inside the request, so the whole message is
        // searched for it. Building the string from a range keeps zero bytes, which would
        // otherwise cut the search short.
        const std::string text(request.bytes.begin(), request.bytes.end());
        if (code == kIOKitReqAddMatchingNotification &&
            text.find("IOServiceTerminate") != std::string::npos && fFailures > 0)
        {
            --fFailures;
            // False means that the transport got no answer at all, which differs from a reply
            // carrying an error status. The request does not reach the kernel, so nothing is
            // registered by it.
            return false;
        }
        return fInner->call(request, reply);
    }

private:
    std::shared_ptr<IOKitTransport> fInner;
    int fSkip;
    int fFailures;
};
} // namespace

// A set-up that fails half-way is retried by the next call without registering anything twice:
// each device is listed once and each arrival heard once.
TEST(VideoServiceFactory, AFailedSetUpIsRetriedWithoutDoubleRegistration)
{
    struct Case
    {
        const char* what;
        int skip; // removal registrations that succeed before the one that fails
        bool complete;
    } const cases[] = {
        {"one kind, its own registration fails", 0, false},
        {"both kinds, the interfaces' registration fails", 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Installed before the devices and the factory exist, so that the factory's registrations
        // pass through it.
        IOKitSetTransport(std::make_shared<RefusingTransport>(c.skip, 1));
        {
            auto card = Device::Plug(PCI(1));
            auto zel = Device::Plug(FireWire(20));
            // The interface is plugged in for both cases, but the factory for cards alone must not
            // count it: 1 service there, 2 with the complete factory.
            const unsigned long present = c.complete ? 2 : 1;
            Heard heard;
            std::unique_ptr<VideoServiceFactory> factory;
            if (c.complete)
                factory = std::make_unique<CompleteVideoServiceFactory>(&heard);
            else
                factory = std::make_unique<PCIVideoServiceFactory>(&heard);
            // The first call runs into the refused registration and throws; the second, on the
            // same factory, has to finish the set-up and list the devices.
            EXPECT_THROW(factory->GetNumServices(), long);
            ASSERT_EQ(factory->GetNumServices(), present);
            auto late = Device::Plug(PCI(2));
            // Waits for at least the expected number and not for equality, so that a device heard
            // twice shows up in the count below instead of as a timeout.
            ASSERT_TRUE(
                RunUntil([&] { return heard.added.size() >= present + 1; }, "the second card's arrival"));
            // A second registration would report the arrival again a little later; this gives such
            // a report time to come in before the count is checked.
            RunFor(0.2);
            factory->UpdateServiceList();
            EXPECT_EQ(factory->GetNumServices(), present + 1);
            EXPECT_EQ(heard.added.size(), present + 1) << "each device heard once";
        }
        // The block above has ended by now, so factory and devices are gone before the transport
        // they used is replaced by the default one.
        IOKitSetTransport(nullptr);
    }
}

TEST(VideoService, HotSwapAndFlagsComeFromTheRegistry)
{
    // The ejectable property decides whenever it is present, also when it says no; the tunnel is
    // considered only if that property is missing. This is why the third row is false in spite of
    // its tunnel.
    struct Case
    {
        const char* what;
        std::optional<bool> ejectable, tunnelled;
        bool hotSwappable;
    } const cases[] = {
        {"neither", std::nullopt, std::nullopt, false},
        {"ejectable", true, std::nullopt, true},
        {"not ejectable though tunnelled", false, true, false},
        {"tunnelled", std::nullopt, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Profile p = PCI(1);
        p.ejectable = c.ejectable;
        p.tunnelled = c.tunnelled;
        // The same two columns also drive the flags checked below: a tunnelled row is a
        // Thunderbolt device, an ejectable row is in firmware update mode, and an absent value
        // counts as false.
        p.thunderbolt = c.tunnelled.value_or(false);
        p.firmwareUpdateMode = c.ejectable.value_or(false);
        auto device = Device::Plug(p);
        PCIVideoServiceFactory factory(nullptr);
        ASSERT_EQ(factory.GetNumServices(), 1u);
        VideoService s = factory.GetNthService(0);
        EXPECT_EQ(s.IsHotSwappable(), c.hotSwappable);
        EXPECT_EQ(s.IsThunderboltDevice(), p.thunderbolt);
        EXPECT_EQ(s.InFirmwareUpdateMode(), p.firmwareUpdateMode);
        // Expected in the update mode too, so callers have to be ready for a null updater.
        EXPECT_EQ(s.CreateFirmwareUpdater(), nullptr);
    }
}

TEST(VideoService, CopiesNeverShareAnImpl)
{
    auto a = Device::Plug(PCI(1));
    auto b = Device::Plug(FireWire(36));
    CompleteVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 2u);
    VideoService first = factory.GetNthService(0);
    VideoService second = factory.GetNthService(1);
    {
        VideoService copy(first);
        EXPECT_NE(copy.GetImpl(), first.GetImpl());
        // The copy held a card's implementation and now takes over an interface's, so assignment
        // has to replace the object and not just its contents.
        copy = second;
        EXPECT_NE(copy.GetImpl(), second.GetImpl());
        EXPECT_EQ(copy.Get(), second.Get());
        // Assigning to itself must not delete the implementation before copying from it; the name
        // read next would come from freed memory.
        copy = copy;
        EXPECT_EQ(Text(copy.GetName()), "Orvo Zel4");
    }
    // The copy is destroyed by now. Had it shared an implementation with either original, these
    // reads would touch a deleted object.
    EXPECT_EQ(Text(first.GetName()), "Orvo Lumac");
    EXPECT_EQ(Text(second.GetShortName()), "Zel4");
}

// ---- test engines, modes and frames

namespace
{
// Just the frame size matters to these tests; what is not overridden here keeps the answers of an
// unknown format.
struct TestFormat : UnknownVideoFormat
{
    unsigned long bytes;
    explicit TestFormat(unsigned long b) : bytes(b) {}
    VideoFormatImpl* Copy() const override { return new TestFormat(bytes); }
    VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr) const override { return Copy(); }
    unsigned long BytesPerFrame() const override { return bytes; }
    bool IsValid() const override { return true; }
};

// Reading does nothing, as the tests point fPictureData at memory of their own.
struct TestFrame : VideoFrame
{
    explicit TestFrame(const VideoFormat& f) : VideoFrame(f) {}
    void ReadFromBuffer(void*, unsigned long, int) override {}
};

// Stands in for a real capture or playback mode: it takes part in the engine's rules on who holds
// it, but moves no frames. The tests set accept to choose how ReleaseFrame() answers and count the
// hand-backs in released.
struct TestMode : VideoMode
{
    TestMode(VideoIsoc& isoc, bool capture) : VideoMode(isoc), capture(capture) {}
    // Stopping has to happen here, while the object is still a TestMode and GetIsoc() can be told
    // to let go of it; once this destructor is done, the overrides are out of reach.
    ~TestMode() override { Stop(); }
    bool capture;
    bool active = false;
    int released = 0;
    bool accept = true;
    void SetFormat(const VideoFormat&, double) override {}
    VideoFormat GetFormat() override { return VideoFormat(static_cast<VideoFormatImpl*>(nullptr)); }
    double GetFrameRate() override { return 25; }
    unsigned long GetLatency() override { return 0; }
    unsigned long GetQueueDepth() override { return 0; }
    bool Start(VideoIsoc::StartFlags flags) override
    {
        // Set ahead of StartMode(), so IsActive() already says yes while the engine starts, and
        // taken back when the engine is held by another mode.
        active = true;
        if (StartMode(flags))
            return true;
        active = false;
        return false;
    }
    void Stop() override
    {
        // Held over both the test and the release, so that another holder of this mutex cannot
        // change the active mode between the two.
        Zorbine::GlobalMutexLocker hold("TestMode::Stop");
        // A mode that does not hold the engine must not release it for the one that does. It also
        // makes a second Stop() harmless, such as the one from the destructor.
        if (GetIsoc().GetActiveMode() == this)
            GetIsoc().ReleaseMode(this);
        active = false;
    }
    bool WantsRestart() override { return false; }
    bool IsActive() override { return active; }
    void SetFlags(unsigned long) override {}
    unsigned long GetFlags() override { return 0; }
    unsigned long FramesQueued() override { return 0; }
    std::unique_ptr<AutoFrame> GetFrame() override { return nullptr; }
    bool ModeIsCapture() override { return capture; }
    void Activate() override {}
    void Deactivate() override {}
    using VideoMode::ReleaseFrame;
    bool ReleaseFrame(VideoFrame*, bool) override
    {
        ++released;
        return accept;
    }
};

// A FireWire device whose engine's modes are test modes.
struct TestServiceImpl : FireWireVideoServiceImpl
{
    explicit TestServiceImpl(io_service_t s) : FireWireVideoServiceImpl(s) {}
    // Has to make the derived class. Services are copied on their way into a config, and a plain
    // FireWire copy would create real modes, which the casts in TestIsoc do not expect.
    VideoServiceImpl* Copy() const override { return new TestServiceImpl(Get()); }
    VideoMode* CreateCaptureMode(VideoIsoc& isoc) const override { return new TestMode(isoc, true); }
    VideoMode* CreatePlaybackMode(VideoIsoc& isoc) const override { return new TestMode(isoc, false); }
};

struct TestIsoc : VideoIsoc
{
    // stopModes: the destructor stops the modes while the engine is whole, as the kinds do.
    TestIsoc(VideoConfigPtr c, bool stopModes) : VideoIsoc(c, 3), fStopModes(stopModes) {}
    ~TestIsoc() override
    {
        // This is the last moment at which a virtual call still reaches StopIsoc() and
        // ReturnToConversionMode() below; in the base destructor they no longer exist.
        if (fStopModes)
            TearDownVideoIsoc();
    }
    bool AcquireHW() override
    {
        // Touches no device; it sets the state without which starting a mode throws.
        SetHWAcquired(true);
        return true;
    }
    bool StartIsoc(StartFlags) override
    {
        ++starts;
        return true;
    }
    void StopIsoc() override { ++stops; }
    unsigned long long TimestampToHostTime(unsigned long long t) override { return t; }
    void ReturnToConversionMode() override { ++conversions; }
    // The cast is unchecked. It holds for a config from OpenWithTestModes(), whose service creates
    // TestMode objects, and not for one from Open().
    TestMode* Capture() { return static_cast<TestMode*>(GetCaptureMode()); }
    TestMode* Playback() { return static_cast<TestMode*>(GetPlaybackMode()); }
    int starts = 0, stops = 0, conversions = 0;
    bool fStopModes;
};
} // namespace

// ---- configuration core

namespace
{
// The list heard keeps the order across both kinds of notification, while statuses keeps the words
// that came with the first kind.
struct Recorder : VideoConfig::Listener
{
    std::vector<std::string> heard;
    std::vector<unsigned long> statuses;
    bool leaveOnStatus = false;
    std::atomic<int> audioStarted{0};
    void StatusChanged(unsigned long status) override
    {
        heard.push_back("status");
        statuses.push_back(status);
        // Leaves after noting the status, so the notification that makes it leave is itself on
        // record.
        if (leaveOnStatus)
            EndListening();
    }
    void ConfigChanged() override { heard.push_back("config"); }
    void AudioStarted() override { ++audioStarted; }
};

class VideoConfigTest : public ::testing::Test
{
protected:
    void Open(Profile profile)
    {
        fDevice = Device::Plug(profile);
        ASSERT_TRUE(fDevice);
        PCIVideoServiceFactory pci(nullptr);
        FireWireVideoServiceFactory fw(nullptr);
        // Both branches are cast to the base, since the conditional operator needs one common type
        // to bind the reference to.
        VideoServiceFactory& factory = profile.kind == Kind::kPCI ? static_cast<VideoServiceFactory&>(pci)
                                                                  : static_cast<VideoServiceFactory&>(fw);
        // A failed ASSERT leaves this method but not the test that called it, which would then go
        // on with a null fConfig.
        ASSERT_EQ(factory.GetNumServices(), 1u);
        fConfig = new VideoTestConfig(factory.GetNthService(0), profile.kind == Kind::kPCI);
        fTest = static_cast<VideoTestConfig*>(fConfig.get());
    }
    // A Zel3 whose service makes test modes.
    void OpenWithTestModes()
    {
        fDevice = Device::Plug(FireWire(20));
        ASSERT_TRUE(fDevice);
        FireWireVideoServiceFactory fw(nullptr);
        ASSERT_EQ(fw.GetNumServices(), 1u);
        // Takes the handle from the real factory's service and wraps it in the test
        // implementation, so the device side stays the simulated Zel3 while the modes come from
        // the test.
        VideoService service(std::make_unique<TestServiceImpl>(fw.GetNthService(0).Get()));
        fConfig = new VideoTestConfig(service, false);
        fTest = static_cast<VideoTestConfig*>(fConfig.get());
    }
    void TearDown() override
    {
        // The config goes first, so that it can close its connection while the device is still
        // there.
        fConfig = VideoConfigPtr();
        fDevice.reset();
    }
    // Lets the first tick's notifications pass.
    void Settle(Recorder& r)
    {
        // The first tick brings one status and one configuration notification, hence the two.
        // Without this step they would be taken for the effect of whatever the test does next.
        ASSERT_TRUE(RunUntil([&] { return r.heard.size() >= 2; }, "the first tick's notifications"));
        r.heard.clear();
        r.statuses.clear();
    }

    std::unique_ptr<Device> fDevice;
    VideoConfigPtr fConfig;
    VideoTestConfig* fTest = nullptr;
};
} // namespace

TEST_F(VideoConfigTest, FirstTickDeliversStatusThenConfig)
{
    Open(FireWire(20));
    Recorder r;
    r.BeginListening(fConfig.get());
    r.BeginListening(fConfig.get()); // once in the list
    ASSERT_TRUE(RunUntil([&] { return r.heard.size() >= 2; }, "the first tick"));
    // Long enough for further ticks, so that a listener entered twice or a repeated notification
    // would show as extra entries.
    RunFor(0.3);
    EXPECT_EQ(r.heard, (std::vector<std::string>{"status", "config"}));
    EXPECT_EQ(fDevice->OpenConnections(), 1u);
}

TEST_F(VideoConfigTest, BindingsSendOnlyWhatTheOptionAsks)
{
    Open(FireWire(20));
    fDevice->ClearLog();
    // The steps build on each other: each finds the cached and last sent values that the ones
    // before it left behind, so their order cannot be changed freely.
    struct Step
    {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*act)(VideoConfig&);
        int writes;                  // device writes the step makes
        bool schedulesConfigChanged; // a change that listeners will hear of
    } const steps[] = {
        {"first option-2 set of 0 sends (last sent starts at 0xDEADCAFE)",
         [](VideoConfig& c)
         { static_cast<VideoTestConfig&>(c).Settings().Set(0, VideoConfig::kSendIfChanged, true); },
         1, true},
        {"hue 0x1FF changes the low byte only and sends",
         [](VideoConfig& c) { c.SetHue(0x1FF, VideoConfig::kSendIfChanged); }, 1, true},
        {"the same hue again sends nothing",
         [](VideoConfig& c) { c.SetHue(0xFF, VideoConfig::kSendIfChanged); }, 0, false},
        {"option 0 caches a change", [](VideoConfig& c) { c.SetBrightness(0x12, VideoConfig::kCacheOnly); },
         0, true},
        {"option 1 sends the cached change",
         [](VideoConfig& c) { c.SetBrightness(0x12, VideoConfig::kSendNow); }, 1, true},
        {"option 1 sends even an unchanged value",
         [](VideoConfig& c) { c.SetBrightness(0x12, VideoConfig::kSendNow); }, 1, false},
    };
    Recorder r;
    r.BeginListening(fConfig.get());
    Settle(r);
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        // The counter runs on over the whole test, so each step is judged by the difference.
        const int before = fTest->fWrites.load();
        s.act(*fConfig);
        EXPECT_EQ(fTest->fWrites.load() - before, s.writes);
        // A step that changes nothing offers no event to wait for, so the test lets some ticks
        // pass and then expects silence.
        if (s.schedulesConfigChanged)
            EXPECT_TRUE(RunUntil([&] { return !r.heard.empty(); }, "ConfigChanged"));
        else
            RunFor(0.25);
        EXPECT_EQ(r.heard,
                  s.schedulesConfigChanged ? std::vector<std::string>{"config"} : std::vector<std::string>{});
        r.heard.clear();
    }
    // Hue sits in the low byte and brightness in the next one: 0x1FF is cut to 0xFF, and 0x12
    // shifted by eight bits joined with 0xFF gives 0x12FF.
    EXPECT_EQ(fDevice->Peek(544), 0x12FFu) << "hue and brightness reached the picture register";
    EXPECT_EQ(fConfig->GetHue(), 0xFFu);
    EXPECT_EQ(fConfig->GetBrightness(), 0x12u);
}

TEST_F(VideoConfigTest, DataQuadletsAndTimeCodeOffset)
{
    Open(FireWire(36));
    TCOffset offset{25, 1, 2, 3, 4};
    fConfig->SetTCOffset(offset);
    // Hours, minutes, seconds and frames take one byte each from the top, so 1, 2, 3, 4 become
    // 0x01020304. The rate has quadlet 7 to itself.
    EXPECT_EQ(fConfig->GetNthDataQuadlet(8), 0x01020304u);
    // Quadlet n lies at offset 768 + 4 * n, so quadlet 8 is read at 800 and quadlet 7 at 796.
    EXPECT_EQ(fDevice->Peek(768 + 4 * 8), 0x01020304u);
    EXPECT_EQ(fDevice->Peek(768 + 4 * 7), 25u);
    const int before = fTest->fWrites.load();
    EXPECT_FALSE(fConfig->SetNthDataQuadlet(7, 25)) << "already cached";
    // False from the setter means that the value was already there, and no write to the device may
    // follow.
    EXPECT_EQ(fTest->fWrites.load(), before);
    TCOffset back{};
    fConfig->GetTCOffset(back);
    EXPECT_EQ(back.rate, 25u);
    EXPECT_EQ(back.hours, 1);
    EXPECT_EQ(back.frames, 4);
    EXPECT_THROW(fConfig->GetNthDataQuadlet(64), long);
}

// Status words arrive as messages on the notification thread and reach listeners on the main
// thread's timer; a listener that leaves inside its notification does not make the next one miss it.
TEST_F(VideoConfigTest, StatusMessagesReachEveryListenerOnTheTimer)
{
    Open(FireWire(20));
    Recorder leaving, staying;
    leaving.BeginListening(fConfig.get());
    staying.BeginListening(fConfig.get());
    Settle(staying);
    // Settle() cleared the other recorder; this one got the same first notifications and needs the
    // same clean start.
    leaving.heard.clear();
    leaving.statuses.clear();
    // Set after the first tick, whose status notification would otherwise already have made this
    // listener leave.
    leaving.leaveOnStatus = true;
    ASSERT_EQ(fDevice->SendFireWireMessage(28, 0x10000001), 1u);
    ASSERT_TRUE(RunUntil([&] { return !staying.statuses.empty(); }, "the status notification"));
    EXPECT_EQ(leaving.statuses, (std::vector<unsigned long>{0x10000001}));
    EXPECT_EQ(staying.statuses, (std::vector<unsigned long>{0x10000001}));
    EXPECT_EQ(leaving.GetConfig(), nullptr);
    EXPECT_FALSE(fConfig->IsHWAvailable());
    EXPECT_EQ(fConfig->GetLastStatus(), 0x10000001u);

    ASSERT_EQ(fDevice->SendFireWireMessage(0x3C, 5), 1u);
    // The earlier status entry is still in the list, so the configuration notification is the
    // second one.
    ASSERT_TRUE(RunUntil([&] { return staying.heard.size() >= 2; }, "the configuration notification"));
    EXPECT_EQ(staying.heard.back(), "config");
    EXPECT_EQ(leaving.heard, (std::vector<std::string>{"status"}));
}

// The last handle goes while a message is being dispatched: the config is deleted all the same, and
// only once the dispatch has ended.
TEST_F(VideoConfigTest, TheLastHandleReleasedDuringADispatchDeletesTheConfigAfterIt)
{
    Open(FireWire(20));
    const int liveBefore = VideoTestConfig::Live().load();
    std::atomic<bool> inside{false}, go{false}, tearingDown{false}, releasedAlive{false},
        dispatchEnded{false};
    fTest->fTearingDown = &tearingDown;
    // Runs inside the dispatch and holds it open until go is set. It uses locals of this test by
    // reference, so the dispatch has to be over before the test returns.
    fTest->fOnMessage = [&]
    {
        inside = true;
        testsupport::SpinUntil([&] { return go.load(); }, testsupport::kGuardMs,
                               "the test to let the dispatch go");
        dispatchEnded = true;
    };
    ASSERT_EQ(fDevice->SendFireWireMessage(0x40, 1), 1u);
    // The handle must not be dropped before the dispatch has begun, or the test would not cover
    // the overlap it is about.
    testsupport::SpinUntil([&] { return inside.load(); }, testsupport::kGuardMs, "the dispatch to begin");
    // Lets the dispatch go once the config is being destroyed (or, were it kept, once released).
    std::thread releaser(
        [&]
        {
            testsupport::SpinUntil([&] { return tearingDown.load() || releasedAlive.load(); },
                                   testsupport::kGuardMs, "the release of the last handle");
            go = true;
        });
    fConfig = VideoConfigPtr(); // waits in the destructor for the dispatch
    releasedAlive = true;
    testsupport::JoinWithin(releaser, testsupport::kGuardMs, "the thread that lets the dispatch go");
    EXPECT_TRUE(tearingDown.load()) << "the last handle did not delete the config";
    EXPECT_TRUE(dispatchEnded.load());
    EXPECT_EQ(VideoTestConfig::Live().load(), liveBefore - 1);
}

// A device that refuses the connection: the config is not made, and the reason is the driver's.
TEST(VideoConfig, ARefusedOpenThrowsTheDriversReason)
{
    auto device = Device::Plug(FireWire(20));
    FireWireVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 1u);
    // Fetched while the device is present; after the unplugging the handle remains, but opening it
    // is refused.
    const VideoService service = factory.GetNthService(0);
    device->Unplug();
    io_connect_t direct = 0;
    // A direct open supplies the error to compare with, so the test does not depend on a
    // particular code.
    const kern_return_t refused =
        IOServiceOpen(service.Get(), mach_task_self(), SimVideoConfig::kConnectionType, &direct);
    ASSERT_NE(refused, kIOReturnSuccess);
    const int liveBefore = VideoTestConfig::Live().load();
    try
    {
        VideoConfigPtr config(new VideoTestConfig(service, false));
        ADD_FAILURE() << "a config on a device that refuses connections";
    }
    catch (long error)
    {
        EXPECT_EQ(error, refused);
    }
    // The constructor threw, so its destructor does not run; the count shows that the failed
    // config is not left behind as a live one.
    EXPECT_EQ(VideoTestConfig::Live().load(), liveBefore);
}

TEST_F(VideoConfigTest, ClaimAndOwnerThroughThePseudoRegisters)
{
    Open(FireWire(20));
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 0u);
    EXPECT_EQ(fConfig->GetOwningProcessID(), -1);
    fConfig->SetCurIsocPriority(3);
    // The claim is tied to the process that makes it: with priority 3 set, the owner changes from
    // -1 to this process.
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 3u);
    EXPECT_EQ(fConfig->GetOwningProcessID(), getpid());
    fConfig->SetCurIsocPriority(0);
    EXPECT_EQ(fDevice->IsocPriority(), 0u);
    // With the quadlet reads failing, the getters answer 0 and -1, the same as for an unclaimed
    // device, and do not throw. A caller cannot tell the two situations apart by these values.
    fDevice->InjectFault(SimVideoConfig::kFWReadQuadlet, 2);
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 0u);
    EXPECT_EQ(fConfig->GetOwningProcessID(), -1);
}

TEST(VideoConfig, DriverVersionsComeFromTheExtensionTable)
{
    SimVideoConfig::PublishKextVersions();
    for (const auto& [id, version] : SimVideoConfig::KextVersions())
    {
        CFStringRef cf = CFStringCreateWithCString(nullptr, id.c_str(), kCFStringEncodingUTF8);
        EXPECT_EQ(Text(VideoConfig::GetDriverVersion(cf)), version) << id;
        CFRelease(cf);
    }
    // An extension that is not in the table gives an empty string, not an error.
    EXPECT_TRUE(VideoConfig::GetDriverVersion(CFSTR("com.orvo.driver.Nothing")).empty());
}

// ---- engines, modes and frames

TEST_F(VideoConfigTest, OneModeHoldsTheEngineAtATime)
{
    OpenWithTestModes();
    VideoIsocPtr isoc(new TestIsoc(fConfig, true));
    auto* engine = static_cast<TestIsoc*>(isoc.get());
    TestMode* capture = engine->Capture();
    TestMode* playback = engine->Playback();
    ASSERT_TRUE(capture && playback);
    EXPECT_THROW(playback->Start(0), long) << "not online before the hardware is acquired";
    ASSERT_TRUE(engine->AcquireHW());
    ASSERT_TRUE(playback->Start(0));
    // Refusal because the other mode is running is reported by false, while starting before the
    // hardware is acquired throws. Callers have to handle both.
    EXPECT_FALSE(capture->Start(0)) << "the playback mode holds the engine";
    EXPECT_TRUE(playback->IsActive());
    EXPECT_EQ(engine->GetActiveMode(), playback);
    playback->Stop();
    EXPECT_EQ(engine->GetActiveMode(), nullptr);
    EXPECT_TRUE(capture->Start(0)) << "free again";

    engine->TearDownVideoIsoc();
    // Capture was running at this teardown, and the count of returns to conversion mode is still
    // 0. It becomes 1 with the teardown that follows AllowConversionMode(false).
    EXPECT_EQ(engine->conversions, 0);
    engine->AllowConversionMode(false);
    engine->TearDownVideoIsoc();
    EXPECT_EQ(engine->conversions, 1);
    // Teardown leaves the engine usable: the mode can start again without another AcquireHW().
    EXPECT_TRUE(capture->Start(0));
}

// The last handle goes while a mode runs: whether or not the kind stopped its modes first, the
// engine's base destructor never reaches the engine's own (by then gone) operations.
TEST_F(VideoConfigTest, AnEngineDestroyedWithARunningModeStopsCleanly)
{
    OpenWithTestModes();
    for (bool stopModes : {true, false})
    {
        SCOPED_TRACE(stopModes ? "the kind stops its modes" : "the kind leaves its modes running");
        VideoIsocPtr isoc(new TestIsoc(fConfig, stopModes));
        auto* engine = static_cast<TestIsoc*>(isoc.get());
        ASSERT_TRUE(engine->AcquireHW());
        ASSERT_TRUE(engine->Capture()->Start(0));
        // Emptied after the start, so what the log holds later stems from the destruction alone.
        fDevice->ClearLog();
        // This was the only handle, so the engine is destroyed here and the raw pointer above must
        // not be used from now on.
        isoc = VideoIsocPtr();
        // The claim was given up on the way out.
        const auto log = fDevice->Log();
        ASSERT_FALSE(log.empty());
        // Setting the priority to 0 has to be the last thing sent; anything after it would reach
        // the device when the claim is already given up.
        EXPECT_EQ(log.back().selector, SimVideoConfig::kFWSetIsocPriority);
        EXPECT_EQ(log.back().input[0], 0u);
    }
}

TEST(VideoFrame, FormatImplIsDeletedOnceAndCopiesNeedRoom)
{
    TestFrame frame(VideoFormat(new TestFormat(8)));
    unsigned char picture[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The frame points at the local array, which must stay alive for as long as the frame is
    // written out.
    frame.fPictureData = picture;
    // A buffer smaller than the frame's 8 bytes gets nothing at all, not a shortened picture. The
    // last picture byte, out[7], is 8 after a copy and keeps its 0 otherwise.
    struct Case
    {
        unsigned long size;
        bool copied;
    } const cases[] = {{7, false}, {8, true}, {9, true}, {0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        unsigned char out[9] = {};
        frame.WriteToBuffer(out, c.size, 0, false, 0);
        EXPECT_EQ(out[7], c.copied ? 8 : 0);
    }
    // A format without an implementation still answers, with 1 and not 0 for width and frame size.
    // IsValid() is the way to recognise it.
    VideoFormat empty{VideoConfigPtr()};
    EXPECT_EQ(empty.QTFormat(), 0x3F3F3F3Fu);
    EXPECT_EQ(empty.Width(), 1u);
    EXPECT_EQ(empty.BytesPerFrame(), 1u);
    EXPECT_FALSE(empty.IsValid());
}

TEST_F(VideoConfigTest, AnAutoFrameIsHandedBackOnce)
{
    OpenWithTestModes();
    VideoIsocPtr isoc(new TestIsoc(fConfig, true));
    TestMode* capture = static_cast<TestIsoc*>(isoc.get())->Capture();
    TestFrame frame(VideoFormat(new TestFormat(4)));
    frame.fHostTime = 1234;
    {
        // No Submit() here: the destructor hands the frame back, which makes the first release.
        VideoMode::AutoFrame af(capture, &frame);
    }
    EXPECT_EQ(capture->released, 1);
    {
        VideoMode::AutoFrame af(capture, &frame);
        unsigned long long host = 99;
        EXPECT_TRUE(af.Submit(&host));
        EXPECT_EQ(host, 1234u);
        // The second call repeats the first answer without releasing again, and a null host time
        // pointer is allowed. Together with the destructor this block adds one release, from 1 to
        // 2.
        EXPECT_TRUE(af.Submit(nullptr));
    }
    EXPECT_EQ(capture->released, 2);
    // From here on the mode refuses frames. A refusal still uses up the one hand-back, so neither
    // the second Submit() nor the destructor tries again, and the total ends at 3.
    capture->accept = false;
    {
        VideoMode::AutoFrame af(capture, &frame);
        EXPECT_FALSE(af.Submit(nullptr));
        EXPECT_FALSE(af.Submit(nullptr)) << "the refused frame is not handed back again";
    }
    EXPECT_EQ(capture->released, 3);
}

// ---- audio partners

TEST_F(VideoConfigTest, ACardsAudioEngineIsItsPartner)
{
    Open(PCI(1));
    std::unique_ptr<OrvoVideoCoreAudioDevice> audio(
        fConfig->GetService().CreateOrvoVideoCoreAudioDevice(fConfig));
    ASSERT_TRUE(audio->IsValid());
    EXPECT_NE(audio->GetAudioEngine(), 0u);
    // The UID ends in the model's name, which is what ties the engine to this card.
    EXPECT_EQ(Text(CFToUString(audio->GetUIDStr())), "com_orvo_driver_PCIVideo_AudioEngine:Lumac");
    EXPECT_TRUE(audio->IsAudioRunning());
    // State 0 is an engine that is present but stopped, as opposed to the missing state tried
    // next.
    fDevice->SetEngineState(0);
    EXPECT_FALSE(audio->IsAudioRunning());
    fDevice->SetEngineState(std::nullopt);
    EXPECT_TRUE(audio->IsAudioRunning()) << "a missing state counts as running";

    EXPECT_FALSE(audio->WantsAVSync());
    ASSERT_EQ(fDevice->SendPCIMessage(SimVideoConfig::kPCIAudioStarted, 0, 0), 1u);
    // Polls without running the run loop, so the message has to take effect without the main
    // thread's help.
    testsupport::SpinUntil([&] { return audio->WantsAVSync(); }, testsupport::kGuardMs,
                           "the audio-started message");
    audio->SetFrame1Timestamp(0x123456789ABull);
    // Delivering the stamp answers the request for synchronisation, so the wish is withdrawn until
    // the next audio-started message.
    EXPECT_FALSE(audio->WantsAVSync());
    const auto settings = fDevice->EngineSettings();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].key, "SetFrame1Timestamp");
    // The full value arrives, although it needs more than 32 bits.
    EXPECT_EQ(settings[0].number, 0x123456789ABll);
}

// The card's configuration marks the video client's audio task: its method 4 with the flag.
TEST_F(VideoConfigTest, ACardMarksTheVideoClientsAudioTaskThroughItsConfiguration)
{
    auto recorder = std::make_shared<RecordingTransport>(IOKitCreateInProcessTransport());
    // In place before Open(), so that the config's connection is made through the recorder and its
    // method calls are seen.
    IOKitSetTransport(recorder);
    Open(PCI(1));
    {
        std::unique_ptr<OrvoVideoCoreAudioDevice> audio(
            fConfig->GetService().CreateOrvoVideoCoreAudioDevice(fConfig));
        ASSERT_TRUE(audio->IsValid());
        // Drops what opening the config and finding the partner have sent, leaving the two calls
        // below.
        recorder->Clear();
        audio->SetVideoClientAudioTask(true);
        audio->SetVideoClientAudioTask(false);
        std::vector<std::vector<uint64_t>> marks;
        // Other methods may be called along the way, so the list is filtered by selector; the
        // order of the remaining calls is kept and compared.
        for (const RecordingTransport::MethodCall& c : recorder->Calls())
            if (c.selector == PCICoreAudioDevice::kSetVideoClientAudioTaskSelector)
                marks.push_back(c.scalars);
        EXPECT_EQ(marks, (std::vector<std::vector<uint64_t>>{{1}, {0}}));
    }
    // Handles of this transport go with it.
    fConfig = VideoConfigPtr();
    fDevice.reset();
    IOKitSetTransport(nullptr);
}

TEST_F(VideoConfigTest, WithoutAPartnerTheDeviceIsPlain)
{
    struct Case
    {
        const char* what;
        Profile profile;
    };
    Profile noEngine = PCI(2);
    noEngine.audioEngine = false;
    const Case cases[] = {{"card without engine", noEngine}, {"interface", FireWire(36)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The previous config and device have to go before the next Open(), which expects to find
        // exactly one service of its kind.
        fConfig = VideoConfigPtr();
        fDevice.reset();
        Open(c.profile);
        std::unique_ptr<OrvoVideoCoreAudioDevice> audio(
            fConfig->GetService().CreateOrvoVideoCoreAudioDevice(fConfig));
        EXPECT_FALSE(audio->IsValid());
        EXPECT_FALSE(audio->IsAudioRunning());
        // Without a partner the strings are empty but not null, as CFStringGetLength() needs a
        // real string.
        EXPECT_EQ(CFStringGetLength(audio->GetUIDStr()), 0);
        EXPECT_EQ(CFStringGetLength(audio->GetName()), 0);
    }
}

// The partner named by the sound system is looked for under the UID of the device's model; each
// FireWire interface under its own unit's GUID in the form the audio driver gives its engine.
TEST_F(VideoConfigTest, PartnerUIDsByModelAndTheInterfacesGUID)
{
    struct Case
    {
        const char* what;
        Profile profile;
        const char* uid; // empty: no partner of this kind
    };
    Profile zel3 = FireWire(20);
    // The UID takes the low 40 bits of the GUID as ten lowercase hex digits: 0x0001F2000000BEEF
    // becomes 000000beef, and the leading 0001f2 is dropped.
    zel3.guid = 0x0001F2000000BEEF;
    const Case cases[] = {
        {"Lumac", PCI(1), "com_orvo_driver_PCIVideo_AudioEngine:Lumac"},
        {"OQL-SDI", PCI(2), "com_orvo_driver_PCIVideo_AudioEngine:OQL-SDI"},
        {"Zel3", zel3, "com_orvo_driver_FWA_Engine:000000beef"},
        {"Zel4", FireWire(36), "com_orvo_driver_FWA_Engine:000000a001"},
        {"another card", PCI(9), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fConfig = VideoConfigPtr();
        fDevice.reset();
        Open(c.profile);
        EXPECT_EQ(Text(LionAVSyncAudioDevice::PartnerUID(fConfig->GetService())), c.uid);
        // The sound system of this test has no device: no partner of this kind.
        EXPECT_EQ(LionAVSyncAudioDevice::Create(fConfig), nullptr);
    }
    // Negative spans occur as well as positive ones, and both directions of the conversion must
    // mirror them instead of treating them as huge unsigned numbers.
    EXPECT_EQ(ConvertNanosToHostTime(-1000), -ConvertNanosToHostTime(1000));
    EXPECT_EQ(ConvertHostTimeToNanos(-40000000), -ConvertHostTimeToNanos(40000000));
}

// Frame 1 of a capture at 25 frames per second comes one frame (40 ms) after the stamp, with the
// video delay and one frame (2 + 1 frames: 120 ms) as the delay; other modes send the stamp alone.
TEST(LionAVSyncAudioDevice, Frame1StampsByMode)
{
    struct Case
    {
        const char* what;
        OrvoCoreAudio::VideoMode mode;
        double rate;
        unsigned long delay;
        uint64_t hostTime, delayTicks; // after a stamp of 1 s
    };
    const uint64_t t = 1000000000;
    // One frame at 25 per second is 40,000,000 ns. Taking it in host ticks through the library's
    // own conversion keeps the table right whatever the rate of the host clock.
    const long long frame = ConvertNanosToHostTime(40000000);
    const Case cases[] = {
        {"capture at 25", OrvoCoreAudio::kVideoModeCapture, 25.0, 2, t + frame, uint64_t(3 * frame)},
        {"capture without delay", OrvoCoreAudio::kVideoModeCapture, 25.0, 0, t + frame, uint64_t(frame)},
        {"playback", OrvoCoreAudio::kVideoModePlayback, 25.0, 2, t, 0},
        {"no video", OrvoCoreAudio::kVideoModeNone, 25.0, 2, t, 0},
        {"capture without a rate", OrvoCoreAudio::kVideoModeCapture, 0.0, 2, t, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const LionAVSyncAudioDevice::Frame1Stamp s =
            LionAVSyncAudioDevice::Frame1For(t, c.mode, c.rate, c.delay);
        EXPECT_EQ(s.hostTime, c.hostTime);
        EXPECT_EQ(s.delay, c.delayTicks);
    }
    EXPECT_EQ(sizeof(LionAVSyncAudioDevice::Frame1Stamp), 16u);
}

// The 'duid' question carries the real sizes of its two values, whatever the pointer width.
TEST(LionAVSyncAudioDevice, TheDeviceForUIDQuestionHasTheValuesSizes)
{
    CFStringRef uid = CFSTR("com_orvo_driver_PCIVideo_AudioEngine:Lumac");
    AudioDeviceID device = 7;
    // The result points at uid and device themselves, not at copies, so both have to outlive the
    // question.
    const AudioValueTranslation q = LionAVSyncAudioDevice::DeviceForUID(uid, device);
    EXPECT_EQ(q.mInputData, static_cast<void*>(&uid));
    EXPECT_EQ(q.mInputDataSize, sizeof(CFStringRef));
    EXPECT_EQ(q.mOutputData, static_cast<void*>(&device));
    EXPECT_EQ(q.mOutputDataSize, sizeof(AudioDeviceID));
}

// The library's host time is the sound system's clock.
TEST(OrvoVideoCoreAudioDevice, HostTimeIsTheSoundSystemsClock)
{
    // The library's reading is taken between two of the sound system's, so it fits between them
    // only if both use the same clock and the same unit.
    const unsigned long long before = AudioGetCurrentHostTime();
    const unsigned long long now = GetCurrentHostTime();
    const unsigned long long after = AudioGetCurrentHostTime();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// Handles share one config; assigning the one held changes nothing, another releases the old one
// (deleting it with its last holder).
TEST_F(VideoConfigTest, HandlesCountTheirHoldersAndDeleteWithTheLast)
{
    Open(FireWire(20));
    const int live = VideoTestConfig::Live().load();
    VideoConfig* first = fConfig.get();
    {
        VideoConfigPtr copy(fConfig);
        // Assigns the raw pointer that the handle already holds, then a handle to the same config.
        // A release before the new hold, or an extra hold, would show in the live counts below.
        copy = first;
        copy = fConfig;
        EXPECT_EQ(copy.get(), first);
    }
    EXPECT_EQ(VideoTestConfig::Live().load(), live) << "the fixture's handle still holds it";
    fConfig = VideoConfigPtr();
    EXPECT_EQ(VideoTestConfig::Live().load(), live - 1);

    TestFormat* hardware = nullptr;
    {
        VideoFormat format(new TestFormat(16));
        // The caller owns what GetHardwareFormat() returns, so it goes straight into a unique_ptr.
        // The pointer hardware leads into it and is good only inside this block.
        std::unique_ptr<VideoFormatImpl> impl(format.GetHardwareFormat(VideoConfigPtr()));
        hardware = dynamic_cast<TestFormat*>(impl.get());
        ASSERT_NE(hardware, nullptr) << "a copy of the format";
        EXPECT_EQ(hardware->BytesPerFrame(), 16u);
    }
}

TEST(VideoPlugIns, BundleIdentifiers)
{
    EXPECT_STREQ(kOrvoVideoBundleID, "com.orvo.cmio.orvovideo");
    EXPECT_STREQ(kOrvoVOutBundleID, "com.orvo.OrvoVideo.components");
    EXPECT_STREQ(kOpenIOOrvoBundleID, "com.orvo.OrvoVideo.AvidPlugIn");
    EXPECT_STREQ(kQNVideoPlugInBundleID, "com.orvo.OrvoVideo.QNVideoPlugIn");
}
