// A FireWire video interface on the simulated bus with its real configuration driver in this
// process, opened through the video library's own path (factory, service, the interface's
// configuration maker), with helpers to send the driver's messages and wait until they are handled.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitTransport.h"
#include "TrebbinHarness.h"
#include "firewire/FireWireVideoConfig.h"
#include "lib/VideoServiceFactory.h"
#include "support/BoundedWait.h"

namespace fwtest
{
using trebbintest::Harness;

constexpr uint32_t kDataQuadlet0 = 768;
constexpr uint32_t kInitialised = 0x0CA2;

struct Recorder : VideoConfig::Listener
{
    std::vector<std::string> heard;
    std::vector<unsigned long> statuses;
    void StatusChanged(unsigned long status) override
    {
        heard.push_back("status");
        statuses.push_back(status);
    }
    void ConfigChanged() override { heard.push_back("config"); }
    void Clear()
    {
        heard.clear();
        statuses.clear();
    }
};

class FireWireConfigTest : public ::testing::Test
{
protected:
    // Plugs the interface (registers set first, as the interface holds them) and opens its
    // configuration. By default the interface was set up by this library before.
    void Open(bool zel4 = false,
              std::vector<std::pair<uint32_t, uint32_t>> registers = {{kDataQuadlet0, kInitialised}})
    {
        IOKitSetTransport(IOKitCreateInProcessTransport());
        trebbintest::Options options;
        options.zel4 = zel4;
        fHarness = std::make_unique<Harness>(options);
        ASSERT_TRUE(fHarness->Started());
        for (auto [address, value] : registers)
            fHarness->SetNodeRegister(address, value);
        fHarness->ClearNodeWrites();
        fConfig = OpenAnother();
        ASSERT_TRUE(fConfig);
        fFW = fConfig->GetFireWireVideoConfig(false);
        ASSERT_NE(fFW, nullptr);
        fHarness->Settle();
    }
    VideoConfigPtr OpenAnother()
    {
        FireWireVideoServiceFactory factory(nullptr);
        EXPECT_EQ(factory.GetNumServices(), 1u);
        if (factory.GetNumServices() != 1)
            return VideoConfigPtr();
        return factory.GetNthService(0).CreateVideoConfig();
    }
    void TearDown() override
    {
        fConfig = VideoConfigPtr();
        fHarness.reset();
        IOKitSetTransport(nullptr);
    }
    // The last value that reached the interface's register through a write; false when none did.
    bool LastWrite(uint32_t address, uint32_t& value)
    {
        bool found = false;
        for (const auto& w : fHarness->NodeWrites())
            if (w.address == address)
            {
                value = w.value;
                found = true;
            }
        return found;
    }
    unsigned WritesTo(uint32_t address)
    {
        unsigned n = 0;
        for (const auto& w : fHarness->NodeWrites())
            n += w.address == address;
        return n;
    }
    // The driver announces a register written by another program; returns once the config has
    // handled it (a capture time code follows it and is waited for: messages are handled in order).
    void Deliver(uint32_t address, uint32_t value)
    {
        ASSERT_EQ(fHarness->Write(address, value, true), 0);
        WaitHandled();
    }
    void WaitHandled()
    {
        const uint32_t mark = ++fMark;
        ASSERT_EQ(fHarness->Write(FireWireVideoConfig::kCaptureTimecodeRegister, mark, true), 0);
        ASSERT_TRUE(UntilHandled(
            [&]
            {
                unsigned long word = 0;
                unsigned long long stamp = 0;
                fConfig->GetCaptureTimecode(word, stamp);
                return word == mark;
            },
            "the message to be handled"));
    }
    // A status quadlet from the interface, forwarded by the driver as register 28.
    void DeliverStatus(uint32_t value)
    {
        const unsigned answered = ++fStatusSent;
        ASSERT_TRUE(fHarness->SendStatus(value));
        ASSERT_TRUE(fHarness->WaitForStatusAnswers(answered)) << "the host's answer to the status write";
        WaitHandled();
    }
    // A unit message, announced by the driver as a plug state.
    void DeliverPlug(uint32_t message)
    {
        ASSERT_EQ(fHarness->Message(message), 0);
        WaitHandled();
    }

    // Runs the main run loop, and lets the simulated bus's time pass (the config's message handler
    // may wait for the interface), until ready() holds; fails naming what it waited for.
    template <class Ready> bool Until(Ready ready, const std::string& what)
    {
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
        while (!ready())
        {
            if (CFAbsoluteTimeGetCurrent() >= deadline)
            {
                ADD_FAILURE() << "waited in vain for " << what;
                return false;
            }
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
            fHarness->Settle();
        }
        return true;
    }

    // Lets the simulated bus's time pass until ready() holds, for what the config's message thread
    // does; fails naming what it waited for. The main run loop is not run: the config's periodic
    // dispatch fires there, and these tests dispatch when they mean to.
    template <class Ready> bool UntilHandled(Ready ready, const std::string& what)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        while (!ready())
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                ADD_FAILURE() << "waited in vain for " << what;
                return false;
            }
            fHarness->Settle();
        }
        return true;
    }

    std::unique_ptr<Harness> fHarness;
    VideoConfigPtr fConfig;
    FireWireVideoConfig* fFW = nullptr;
    uint32_t fMark = 0x7000;
    unsigned fStatusSent = 0;
};

// Unit messages and the plug state each becomes.
constexpr uint32_t kMsgTerminated = 0xE0000010;   // 3
constexpr uint32_t kMsgSuspended = 0xE0000020;    // 0
constexpr uint32_t kMsgResumed = 0xE0000030;      // 1
constexpr uint32_t kMsgCloseRequest = 0xE00087D0; // 2
constexpr uint32_t kMsgTopology = 0xE00087D2;     // 4
} // namespace fwtest
