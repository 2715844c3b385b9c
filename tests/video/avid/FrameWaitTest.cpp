// The frame waits of both device kinds: the PCI kind's frame times from the card's frame clock
// (resynchronised when out of step, never repeated), and the FireWire kind's wait ended by the
// top-of-frame signal of a fresh frame boundary.
#include "AvidTestSupport.h"

#include "CoreAudio/HostTime.h"
#include "FireWireDevice.h"
#include "PCIDevice.h"
#include "firewire/FireWireVideoConfig.h"
#include "lib/VideoServiceFactory.h"

#include <atomic>
#include <thread>

using namespace AvidPlugIn;

namespace
{
// A card whose frame clock and present time are the test's.
struct ClockedPCIDevice : PCIDevice
{
    using PCIDevice::PCIDevice;
    unsigned long long Now() override { return now; }
    void ReadFrameTimeInfo(uint32_t& f, unsigned long long& t, uint32_t& p) override
    {
        f = frame;
        t = time;
        p = period;
    }
    unsigned long long now = 0, time = 0;
    uint32_t frame = 0, period = 0;
};

constexpr uint32_t kPeriod = 33366667; // ns, 29.97 frames per second
constexpr unsigned long long kT = 10000000000ull;

TEST(PCIFrameWaitTest, ResynchronisesWhenOutOfStepAndNeverRepeatsATime)
{
    auto card = SimVideoConfig::Device::Plug(avidtest::PCICard(1));
    ASSERT_TRUE(card);
    card->Poke(768, avidtest::kPCIInitialised);
    PCIVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 1u);
    const VideoService service = factory.GetNthService(0);
    VideoConfigPtr config = service.CreateVideoConfig();
    ASSERT_TRUE(config);
    ClockedPCIDevice device(config, VideoIsocPtr());
    device.frame = 100;
    device.time = kT;
    device.period = kPeriod;
    struct Step
    {
        const char* what;
        uint32_t frame;
        unsigned long long time, now, expected;
    } steps[] = {
        // The first wait is far from the last time returned (none): the frame after now.
        {"far ahead of the last time", 100, kT, kT + 5 * kPeriod, kT + 6 * kPeriod},
        {"the next frame in step", 100, kT, kT + 7 * kPeriod, kT + 7 * kPeriod},
        // The card's clock moved back by a frame: the computed time would repeat the last one.
        {"a repeated time", 108, kT + 7 * kPeriod, kT + 7 * kPeriod, kT + 8 * kPeriod},
        // The clock jumped a second ahead: the frame after now, not a long sleep.
        {"a jump ahead", 108, kT + 7 * kPeriod + 30ull * kPeriod, kT + 40 * kPeriod, kT + 41 * kPeriod},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        device.frame = s.frame;
        device.time = s.time;
        device.now = s.now;
        unsigned long long t = 0;
        device.GetLock().Lock("test");
        const bool ok = device.WaitForNextFrame(t);
        device.GetLock().Unlock();
        EXPECT_TRUE(ok);
        EXPECT_EQ(t, s.expected);
    }
}

struct WaitingFireWireDevice : AvidPlugIn::FireWireDevice
{
    using AvidPlugIn::FireWireDevice::FireWireDevice;
};

TEST(FireWireFrameWaitTest, AFreshTopOfFrameEndsTheWaitAndAStaleOneDoesNot)
{
    SimVideoConfig::Profile p;
    p.kind = SimVideoConfig::Kind::kFireWire;
    p.model = 36;
    auto unit = SimVideoConfig::Device::Plug(p);
    ASSERT_TRUE(unit);
    unit->Poke(768, 0x0CA2);
    FireWireVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 1u);
    VideoConfigPtr config = factory.GetNthService(0).CreateVideoConfig();
    ASSERT_TRUE(config);
    WaitingFireWireDevice device(config, VideoIsocPtr());

    // Without an engine the time stamps are host times already.
    std::atomic<bool> done{false};
    std::atomic<bool> stale{false};
    std::atomic<int> rounds{0};
    std::thread signaller(
        [&]
        {
            while (!done)
            {
                const unsigned long long now = AudioGetCurrentHostTime();
                device.SignalTopOfFrame(stale ? now - 500000000ull : now);
                ++rounds;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    bool signalled = false;
    unsigned long long t = 0;
    for (int attempt = 0; attempt < 50 && !signalled; ++attempt)
    {
        device.GetLock().Lock("test");
        signalled = device.WaitForNextFrame(t);
        device.GetLock().Unlock();
    }
    EXPECT_TRUE(signalled);
    EXPECT_NE(t, 0u);
    stale = true;
    // Every signal from now on is stale: let a round that began before pass.
    const int from = rounds.load();
    EXPECT_TRUE(avidtest::WaitFor([&] { return rounds.load() >= from + 2; }, "two rounds of stale signals"));
    device.GetLock().Lock("test");
    const bool signalledStale = device.WaitForNextFrame(t);
    device.GetLock().Unlock();
    EXPECT_FALSE(signalledStale);
    done = true;
    signaller.join();
}
} // namespace
