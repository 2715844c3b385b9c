// A scripted PCI card opened through the video library's own path (factory, service, the card's
// configuration maker), with helpers to wait on the main run loop and to read what reached the card.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "lib/VideoServiceFactory.h"
#include "pci/PCIVideoConfig.h"
#include "pci/PCIVideoRegisters.h"
#include "support/BoundedWait.h"

namespace pcitest
{
using SimVideoConfig::Device;

// Runs the main run loop until ready() holds; fails naming what it waited for.
template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

// Runs the main run loop for a few timer periods (for "nothing more happens").
inline void RunFor(double seconds)
{
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + seconds;
    while (CFAbsoluteTimeGetCurrent() < end)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
}

struct Recorder : VideoConfig::Listener
{
    std::vector<std::string> heard;
    std::vector<unsigned long> statuses;
    std::atomic<int> audioStarted{0};
    void StatusChanged(unsigned long status) override
    {
        heard.push_back("status");
        statuses.push_back(status);
    }
    void ConfigChanged() override { heard.push_back("config"); }
    void AudioStarted() override { ++audioStarted; }
    void Clear()
    {
        heard.clear();
        statuses.clear();
    }
};

inline SimVideoConfig::Profile Card(uint32_t model = 1)
{
    SimVideoConfig::Profile p;
    p.kind = SimVideoConfig::Kind::kPCI;
    p.model = model;
    return p;
}

// An initialised card's data quadlet 0.
constexpr uint32_t kInitialised = 0x00000B08;

class PCIConfigTest : public ::testing::Test
{
protected:
    // Plugs the card (registers poked first, as the card holds them) and opens its configuration.
    void Open(SimVideoConfig::Profile profile = Card(),
              std::vector<std::pair<uint32_t, uint32_t>> registers = {{768, kInitialised}})
    {
        fDevice = Device::Plug(profile);
        ASSERT_TRUE(fDevice);
        for (auto [address, value] : registers)
            fDevice->Poke(address, value);
        fConfig = OpenAnother();
        ASSERT_TRUE(fConfig);
        fPCI = fConfig->GetPCIVideoConfig(false);
        ASSERT_NE(fPCI, nullptr);
        fDevice->ClearLog();
    }
    // Another configuration of the same card (a second connection).
    VideoConfigPtr OpenAnother()
    {
        PCIVideoServiceFactory factory(nullptr);
        EXPECT_EQ(factory.GetNumServices(), 1u);
        if (factory.GetNumServices() != 1)
            return VideoConfigPtr();
        return factory.GetNthService(0).CreateVideoConfig();
    }
    // Listens from the first tick on: call it before anything runs the run loop, while the
    // opening's notifications are still pending.
    void Listen(Recorder& r)
    {
        r.BeginListening(fConfig.get());
        ASSERT_TRUE(RunUntil([&] { return r.heard.size() >= 2; }, "the first tick"));
        r.Clear();
    }
    void TearDown() override
    {
        fConfig = VideoConfigPtr();
        fDevice.reset();
    }
    // Calls of one selector that reached the card since the log was cleared.
    std::vector<SimVideoConfig::Call> Calls(uint32_t selector) const
    {
        std::vector<SimVideoConfig::Call> found;
        for (const auto& c : fDevice->Log())
            if (c.selector == selector)
                found.push_back(c);
        return found;
    }
    // Sends a message and waits until the config has handled it: a time-code message follows it
    // (messages are handled in order) and its word is waited for.
    void Deliver(uint32_t type, uint64_t a, uint64_t b = 0, uint32_t c = 0, uint32_t d = 0)
    {
        ASSERT_GE(fDevice->SendPCIMessage(type, a, b, c, d), 1u);
        const uint32_t mark = ++fMark;
        ASSERT_GE(fDevice->SendPCIMessage(SimVideoConfig::kPCITimecode, mark, 0), 1u);
        ASSERT_TRUE(RunUntil(
            [&]
            {
                unsigned long word = 0;
                unsigned long long stamp = 0;
                fConfig->GetCaptureTimecode(word, stamp);
                return word == mark;
            },
            "the message to be handled"));
    }

    std::unique_ptr<Device> fDevice;
    VideoConfigPtr fConfig;
    PCIVideoConfig* fPCI = nullptr;
    uint32_t fMark = 0x7000;
};
} // namespace pcitest
