// Shared set-up of the work-loop tests: the virtual clock, one work loop and an owner object.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/MachineClock.h"
#include "workloop/IOWorkLoop.h"
#include "support/BoundedWait.h"
#include "support/TestHelpers.h"

using testsupport::kMs;

class WorkLoopTest : public ::testing::Test
{
protected:
    static constexpr uint64_t kStart = 1'000'000'000; // 1 s of uptime

    void SetUp() override
    {
        MachineClock::UseVirtualClock(kStart);
        fOwner = new OSObject;
        fLoop = IOWorkLoop::workLoop();
        ASSERT_NE(fLoop, nullptr);
    }
    void TearDown() override
    {
        for (std::thread& t : fThreads)
            testsupport::JoinWithin(t, testsupport::kGuardMs, "a thread the test started on the work loop");
        fLoop->release();
        fOwner->release();
        EXPECT_EQ(MachineClock::PendingEvents(), 0u);
        MachineClock::UseRealClock();
    }

    // Runs body on a new thread; returns once body has finished or waits in the kernel stand-in.
    void Launch(std::function<void()> body)
    {
        fThreads.push_back(MachineClock::StartThread(std::move(body)));
        MachineClock::WaitUntilQuiet();
    }
    void JoinAll()
    {
        for (std::thread& t : fThreads)
            testsupport::JoinWithin(t, testsupport::kGuardMs, "a thread the test started on the work loop");
        fThreads.clear();
    }

    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lk(fLogMutex);
        fLog.push_back(what + "@" + std::to_string((MachineClock::NowNs() - kStart) / kMs));
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lk(fLogMutex);
        return fLog;
    }

    OSObject* fOwner = nullptr;
    IOWorkLoop* fLoop = nullptr;
    std::vector<std::thread> fThreads;
    std::mutex fLogMutex;
    std::vector<std::string> fLog;
};
