// The shared video device arbiter: lookup through the video library's device list of the scripted
// devices in this process (whose services are given test engines), ownership by priority, the
// hand-over between clients, the device's life with its clients, and the process lock around
// every use of a device from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../lib/VideoTestConfig.h"
#include "OrvoVOut/PreferredDevice.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "UI/Mutex.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceImpls.h"
#include "support/BoundedWait.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace preferreddevicetest
{
namespace
{
using SimVideoConfig::Device;
using SimVideoConfig::Kind;
using SimVideoConfig::Profile;

// A mask carries one bit per model number: Card(1) matches bit 1 and Card(2) bit 2, and masks
// joined with | accept either card.
constexpr uint64_t kLumacMask = uint64_t(1) << 1;
constexpr uint64_t kOQLSDIMask = uint64_t(1) << 2;
// No card plugged in these tests has this bit, so a lookup with this mask has to fail even when
// other cards are present.
constexpr uint64_t kZel4Mask = uint64_t(1) << 36;

// What the test kinds did, for the test to read.
struct Record
{
    // The counters are atomic because the test kinds can be reached from the worker thread as well
    // as from the test's own thread. They only grow, so a test that runs several cases resets
    // those it compares.
    std::atomic<int> configsMade{0};
    std::atomic<int> enginesMade{0};
    std::atomic<int> unlockedUses{0}; // device operations reached without the process lock
    std::atomic<bool> refuseHardware{false};
    std::atomic<bool> videoEnabled{true};
    // This vector has no synchronisation of its own. Entries are added inside device operations,
    // which are expected to hold the process lock, and the tests read it only where no second
    // thread runs.
    std::vector<bool> audioTasks; // SetVideoClientAudioTask calls, in order
    std::atomic<int> adapted{0};

    // Counts a violation instead of asserting, so a hook can report from whichever thread it runs
    // on and the test can check the total once the threads are joined.
    void Use()
    {
        if (!Zorbine::GlobalMutex::IsLockedByCurrentThread())
            ++unlockedUses;
    }
};
// Points at the running fixture's record between SetUp and TearDown and is null otherwise. The
// test kinds dereference it unchecked, so no device may be created or used outside that span.
Record* gRecord = nullptr;

struct ArbiterConfig : VideoTestConfig
{
    explicit ArbiterConfig(const VideoService& s) : VideoTestConfig(s, true) { ++gRecord->configsMade; }
    // Belongs to one configuration, not to the record: clearing it makes this device object look
    // gone, while a configuration made afterwards starts out available again.
    std::atomic<bool> available{true};
    bool IsHWAvailable() override
    {
        gRecord->Use();
        return available.load() && VideoTestConfig::IsHWAvailable();
    }
    bool IsVideoEnabled() override
    {
        gRecord->Use();
        return gRecord->videoEnabled.load();
    }
};

struct TaskAudio : OrvoVideoCoreAudioDevice
{
    explicit TaskAudio(VideoConfigPtr c) : OrvoVideoCoreAudioDevice(c) {}
    void SetVideoClientAudioTask(bool task) override
    {
        // Checked before the push, since the lock is also what keeps the vector consistent.
        gRecord->Use();
        gRecord->audioTasks.push_back(task);
    }
};

struct ArbiterIsoc : VideoIsoc
{
    ArbiterIsoc(VideoConfigPtr c, unsigned long priority) : VideoIsoc(c, priority)
    {
        ++gRecord->enginesMade;
        // Installed during construction, so that even the first audio-task call on a new engine is
        // recorded.
        SetAudioDevice(new TaskAudio(c));
    }
    bool AcquireHW() override
    {
        gRecord->Use();
        if (gRecord->refuseHardware.load())
            return false;
        // The base class's claim is not called, so the acquired flag has to be set here. A refusal
        // returns earlier and leaves the flag as it was.
        SetHWAcquired(true);
        return true;
    }
    bool IsOnline() override
    {
        gRecord->Use();
        return VideoIsoc::IsOnline();
    }
    // Starting and stopping are stubs and host time equals the time stamp, so the tests exercise
    // ownership without any transfers running.
    bool StartIsoc(StartFlags) override { return true; }
    void StopIsoc() override {}
    unsigned long long TimestampToHostTime(unsigned long long t) override { return t; }
};

// A PCI card whose configuration and engine are the test kinds above.
struct ArbiterServiceImpl : PCIVideoServiceImpl
{
    explicit ArbiterServiceImpl(io_service_t s) : PCIVideoServiceImpl(s) {}
    // A copy must keep this type. If it were a plain PCIVideoServiceImpl, configurations made
    // through the copy would not be ArbiterConfig objects and the static cast in ConfigOf would be
    // invalid.
    VideoServiceImpl* Copy() const override { return new ArbiterServiceImpl(Get()); }
    VideoConfigPtr CreateVideoConfig(const VideoService& s) const override { return new ArbiterConfig(s); }
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr c, unsigned long priority) const override
    {
        return new ArbiterIsoc(c, priority);
    }
};

// A component: counts the calls that take the device away from it.
struct Component : PreferredDevice::Client
{
    Component(uint32_t priority, uint64_t mask) : Client(priority, mask) {}
    std::atomic<int> releases{0};
    // The base call does the actual release, so it must stay. Calls made by a test itself count
    // too; a count of 1 proves a take-over only where the test makes no such call.
    void ReleaseVideo() override
    {
        ++releases;
        Client::ReleaseVideo();
    }
};

// The model picks the mask bit that accepts the card. In firmware-update mode the card is passed
// over even when its bit is set.
Profile Card(uint32_t model, bool firmwareUpdateMode = false)
{
    Profile p;
    p.kind = Kind::kPCI;
    p.model = model;
    p.firmwareUpdateMode = firmwareUpdateMode;
    return p;
}

class PreferredDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gRecord = &fRecord;
        // Wraps the same underlying service in the test implementation, so whatever the arbiter
        // opens afterwards uses the test configuration and engine. It has to be in place before a
        // client looks for a device. The adapted count shows whether a service got that far.
        PreferredDevice::SetServiceAdapter(
            [](const VideoService& found)
            {
                ++gRecord->adapted;
                return VideoService(std::make_unique<ArbiterServiceImpl>(found.Get()));
            });
    }
    void TearDown() override
    {
        // Clients are locals of the test body and are gone by now, so a remaining entry is a
        // leaked device. The list is cleared anyway to keep a failure out of the next test, and
        // this happens while the scripted devices and the record still exist.
        EXPECT_TRUE(PreferredDevice::fgDevices.empty()) << "devices outlived their clients";
        PreferredDevice::fgDevices.clear();
        PreferredDevice::SetServiceAdapter(nullptr);
        fDevices.clear();
        gRecord = nullptr;
    }
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    void Plug(const Profile& p)
    {
        fDevices.push_back(Device::Plug(p));
        ASSERT_TRUE(fDevices.back());
    }
    // The cast holds because the adapter makes each configuration an ArbiterConfig. The raw
    // pointer does not keep the configuration alive, so use it only while the device still has it.
    ArbiterConfig* ConfigOf(PreferredDevice::Client& c)
    {
        return static_cast<ArbiterConfig*>(c.GetConfig().get());
    }

    Record fRecord;
    // A scripted device stays plugged in as long as it is held here; clearing the vector unplugs
    // them all.
    std::vector<std::unique_ptr<Device>> fDevices;
};
} // namespace

TEST_F(PreferredDeviceTest, AClientFindsOnlyAnAcceptableDevice)
{
    // In the last case the mask has bits 1 and 2. Card(2) comes first but is in firmware-update
    // mode, so the lookup goes on to Card(1).
    struct Case
    {
        const char* what;
        std::vector<Profile> present;
        uint64_t mask;
        bool found;
    } const cases[] = {
        {"no device", {}, kOQLSDIMask, false},
        {"another model", {Card(1)}, kOQLSDIMask, false},
        {"an interface's mask", {Card(1), Card(2)}, kZel4Mask, false},
        {"a card in firmware-update mode", {Card(2, true)}, kOQLSDIMask, false},
        {"the card of the mask", {Card(1), Card(2)}, kOQLSDIMask, true},
        {"the first card the mask accepts", {Card(2, true), Card(1)}, kLumacMask | kOQLSDIMask, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes the previous case's cards; otherwise the usable Card(2) of one case could
        // satisfy the mask of the next.
        fDevices.clear();
        for (const Profile& p : c.present)
            Plug(p);
        fRecord.adapted = 0;
        {
            Component client(3, c.mask);
            EXPECT_EQ(client.FindDevice(), c.found);
            EXPECT_EQ(static_cast<bool>(client.GetConfig()), c.found);
            EXPECT_EQ(fRecord.adapted.load() > 0, c.found) << "only an acceptable service is opened";
            // Also called when nothing was found: the client must then simply remain without
            // device and engine.
            client.AcquireVideo(true);
            EXPECT_EQ(client.AcquiredVideo(), c.found);
            EXPECT_EQ(static_cast<bool>(client.GetOtherClientIsoc()), c.found);
            EXPECT_EQ(PreferredDevice::fgDevices.size(), c.found ? 1u : 0u);
            if (c.found)
                EXPECT_EQ(ConfigOf(client)->GetService().InFirmwareUpdateMode(), false);
        }
        EXPECT_TRUE(PreferredDevice::fgDevices.empty());
    }
}

TEST_F(PreferredDeviceTest, PrioritiesDecideWhoOwnsTheDevice)
{
    Plug(Card(2));
    struct Case
    {
        const char* what;
        uint32_t first, second;
        bool secondOwns;
    } const cases[] = {
        {"equal priorities: the first keeps it", 3, 3, false},
        {"a higher priority takes it over", 1, 3, true},
        {"a lower priority does not", 3, 1, false},
        {"priority 0 never takes it", 3, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The record outlives the clients of a case, so the values compared below start afresh.
        fRecord.audioTasks.clear();
        fRecord.enginesMade = 0;
        {
            Component first(c.first, kOQLSDIMask);
            Component second(c.second, kOQLSDIMask);
            first.AcquireVideo(true);
            ASSERT_TRUE(first.AcquiredVideo());
            ASSERT_TRUE(second.FindDevice());
            EXPECT_EQ(first.GetDevice(), second.GetDevice()) << "one device object for both";
            EXPECT_EQ(PreferredDevice::fgDevices.size(), 1u);
            // Taken before the second client acquires, so the comparisons below can tell a
            // handed-over engine from a new one.
            const VideoIsocPtr engine = first.GetIsoc();

            // The continue leaves the scope and destroys both clients, but skips the empty-list
            // check after it. As this is the last case, TearDown makes that check.
            if (c.second == 0)
            {
                // A component that never owns the device reads the owner's engine.
                EXPECT_EQ(second.GetOtherClientIsoc().get(), engine.get());
                EXPECT_FALSE(second.GetIsoc());
                continue;
            }
            second.AcquireVideo(true);
            EXPECT_EQ(second.AcquiredVideo(), c.secondOwns);
            EXPECT_EQ(first.AcquiredVideo(), !c.secondOwns);
            // Only a strictly higher priority forces a release: 3 against 1 gives one call, 3
            // against 3 gives none.
            EXPECT_EQ(first.releases.load(), c.secondOwns ? 1 : 0) << "the owner was asked to give it up";
            Component& owner = c.secondOwns ? second : first;
            Component& other = c.secondOwns ? first : second;
            EXPECT_EQ(owner.GetIsoc().get(), engine.get()) << "the engine is handed over, not remade";
            EXPECT_FALSE(other.GetIsoc());
            EXPECT_EQ(other.GetOtherClientIsoc().get(), engine.get());
            EXPECT_EQ(fRecord.enginesMade.load(), 1);
            ASSERT_FALSE(fRecord.audioTasks.empty());
            EXPECT_TRUE(fRecord.audioTasks.front()) << "the digitizer's audio task";
            if (c.secondOwns)
            {
                // The two entries are true from the first client's acquire and false from its
                // release. Taking over the existing engine adds no third entry.
                ASSERT_EQ(fRecord.audioTasks.size(), 2u);
                EXPECT_FALSE(fRecord.audioTasks[1]) << "a release clears the audio task";
            }
        }
        EXPECT_TRUE(PreferredDevice::fgDevices.empty());
    }
}

TEST_F(PreferredDeviceTest, PriorityZeroReachesTheOutputsEngineAndNeverOwnsIt)
{
    Plug(Card(2));
    // Held by pointer so that the output can be destroyed while the decompressor still exists.
    auto output = std::make_unique<Component>(3, kOQLSDIMask);
    Component decompressor(0, kOQLSDIMask);
    EXPECT_FALSE(decompressor.GetOtherClientIsoc()) << "no engine before the output acquires";
    output->AcquireVideo(false);
    ASSERT_TRUE(output->AcquiredVideo());
    // The argument of AcquireVideo arrives unchanged at the audio device: false here, true in the
    // priority test.
    EXPECT_EQ(fRecord.audioTasks, std::vector<bool>{false}) << "the output's audio-task flag";
    EXPECT_EQ(output->GetDevice(), decompressor.GetDevice());
    const VideoIsocPtr engine = output->GetIsoc();
    EXPECT_EQ(decompressor.GetOtherClientIsoc().get(), engine.get());
    EXPECT_FALSE(decompressor.GetIsoc());
    EXPECT_FALSE(decompressor.AcquiredVideo());

    // A released engine stays for the next owner; the decompressor still reaches it.
    output->ReleaseVideo();
    EXPECT_FALSE(output->AcquiredVideo());
    EXPECT_EQ(decompressor.GetOtherClientIsoc().get(), engine.get());

    // The device lives while any client does.
    output.reset();
    // The decompressor's reference alone keeps the device object, although it cannot own the
    // device.
    EXPECT_EQ(PreferredDevice::fgDevices.size(), 1u);
    EXPECT_TRUE(decompressor.GetConfig());
}

TEST_F(PreferredDeviceTest, TheLastClientTakesTheDeviceAlong)
{
    Plug(Card(2));
    {
        Component a(3, kOQLSDIMask);
        a.AcquireVideo(true);
        ASSERT_TRUE(a.AcquiredVideo());
        // Live counts configurations that currently exist, while configsMade counts all ever made.
        // Together they tell a destroyed and remade configuration from one that was reused.
        EXPECT_EQ(VideoTestConfig::Live().load(), 1);
    }
    EXPECT_TRUE(PreferredDevice::fgDevices.empty());
    EXPECT_EQ(VideoTestConfig::Live().load(), 0) << "the configuration went with the device";

    Component b(3, kOQLSDIMask);
    b.AcquireVideo(true);
    EXPECT_TRUE(b.AcquiredVideo());
    EXPECT_EQ(fRecord.configsMade.load(), 2) << "a fresh device object and configuration";
    EXPECT_EQ(fRecord.enginesMade.load(), 2);
}

TEST_F(PreferredDeviceTest, ADeviceWhoseHardwareWentAwayIsLookedUpAgain)
{
    Plug(Card(2));
    Component owner(3, kOQLSDIMask);
    owner.AcquireVideo(true);
    ASSERT_TRUE(owner.AcquiredVideo());
    ArbiterConfig* first = ConfigOf(owner);

    // Simulates vanished hardware without unplugging the scripted card, so a new lookup can find
    // the same card and open it again.
    first->available = false;
    EXPECT_FALSE(owner.AcquiredVideo());
    EXPECT_FALSE(owner.GetIsoc());
    // By now the unavailable device has been replaced, which raises configsMade from 1 to 2.
    // Ownership does not carry over, so the client has to acquire again.
    ArbiterConfig* second = ConfigOf(owner);
    EXPECT_NE(second, first);
    EXPECT_EQ(fRecord.configsMade.load(), 2);

    // The owner takes the device up again with a fresh engine.
    owner.AcquireVideo(true);
    EXPECT_TRUE(owner.AcquiredVideo());
    EXPECT_EQ(fRecord.enginesMade.load(), 2);
}

TEST_F(PreferredDeviceTest, WithoutHardwareOrVideoNobodyOwnsTheDevice)
{
    Plug(Card(2));
    struct Case
    {
        const char* what;
        bool refuseHardware;
        bool videoEnabled;
    } const cases[] = {
        {"the hardware claim is refused", true, true},
        {"video is disabled", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set before the client exists, so its first attempt already meets the refusal.
        fRecord.refuseHardware = c.refuseHardware;
        fRecord.videoEnabled = c.videoEnabled;
        {
            Component client(3, kOQLSDIMask);
            client.AcquireVideo(true);
            EXPECT_FALSE(client.AcquiredVideo());
            EXPECT_FALSE(client.GetIsoc());
            EXPECT_FALSE(client.GetOtherClientIsoc());
            // It succeeds once the device allows it.
            fRecord.refuseHardware = false;
            // The same client tries again, which shows that a failed acquire leaves nothing behind
            // that blocks a later one.
            fRecord.videoEnabled = true;
            client.AcquireVideo(true);
            EXPECT_TRUE(client.AcquiredVideo());
        }
    }
}

// A decompressor's bands run on a worker while the host's thread hands the device between
// components: every use of a device holds the process lock, so neither side sees the other's
// fields half changed.
TEST_F(PreferredDeviceTest, ComponentsOnSeveralThreadsUseTheDeviceUnderTheProcessLock)
{
    Plug(Card(2));
    Component preview(1, kOQLSDIMask);
    Component digitizer(3, kOQLSDIMask);
    Component decompressor(0, kOQLSDIMask);
    // These ASSERTs stand before the thread starts: returning from the test with a joinable
    // std::thread would terminate the process.
    ASSERT_TRUE(decompressor.FindDevice());
    ASSERT_TRUE(digitizer.FindDevice());

    std::atomic<bool> stop{false};
    std::atomic<int> bands{0};
    std::thread worker(
        [&]
        {
            while (!stop.load())
            {
                const VideoIsocPtr engine = decompressor.GetOtherClientIsoc();
                // The result is of no interest; the call only puts another device query in
                // competition with the hand-over.
                decompressor.AcquiredVideo();
                ++bands;
            }
        });
    for (int round = 0; round < 200; ++round)
    {
        preview.AcquireVideo(true);
        // Priority 3 takes the device from the preview's priority 1. The release below lets the
        // preview acquire it again in the next round.
        digitizer.AcquireVideo(true);
        EXPECT_TRUE(digitizer.AcquiredVideo());
        digitizer.ReleaseVideo();
        // Happens in rounds 0, 50, 100 and 150, so reopening the device competes with the worker
        // as well.
        if (round % 50 == 0)
            ConfigOf(digitizer)->available = false; // the next acquire opens the device again
    }
    // The 200 rounds may end before the worker has run at all. Without this wait the check for
    // unlocked uses could pass with only one thread involved.
    testsupport::SpinUntil([&] { return bands.load() > 0; }, testsupport::kGuardMs, "a band on the worker");
    stop = true;
    // The worker refers to locals of this test, so it must end before they are destroyed, and
    // before the count below is final.
    testsupport::JoinWithin(worker, testsupport::kGuardMs, "the band worker");
    EXPECT_EQ(fRecord.unlockedUses.load(), 0) << "device operations ran without the process lock";
}
} // namespace preferreddevicetest
