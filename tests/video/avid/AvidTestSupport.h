// Shared pieces of the plug-in's tests: scripted cards opened through the video library, a host
// with its error log installed as the plug-in's, and the main run loop waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "AvidIO/ACFHost.h"
#include "CoreFoundation/CoreFoundation.h"
#include "ErrorHelper.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "support/BoundedWait.h"

namespace avidtest
{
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
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

// Polls ready() until it holds (no run loop); fails naming what it waited for.
template <class Ready> bool WaitFor(Ready ready, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (!ready())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline SimVideoConfig::Profile PCICard(uint32_t model, bool firmwareUpdateMode = false)
{
    SimVideoConfig::Profile p;
    p.kind = SimVideoConfig::Kind::kPCI;
    p.model = model;
    p.firmwareUpdateMode = firmwareUpdateMode;
    return p;
}

// An initialised card's data quadlet 0.
constexpr uint32_t kPCIInitialised = 0x00000B08;

// The host's error log installed as the plug-in's for the test's life.
class LogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fLog = new acfhost::ErrLog;
        ASSERT_EQ(AvidPlugIn::InitializeErrorHelper(fLog), ACF_OK);
    }
    void TearDown() override
    {
        AvidPlugIn::ReleaseErrorHelper();
        fLog->Release();
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> m;
        for (const auto& e : fLog->entries)
            m.push_back(e.message);
        return m;
    }
    acfhost::ErrLog* fLog = nullptr;
};
} // namespace avidtest
