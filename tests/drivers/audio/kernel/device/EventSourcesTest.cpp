/*
 * Exercises a timer, two kinds of proxy event source and a scope guard for the gate, on a work
 * loop driven by a virtual clock. The actions capture nothing, so they reach the running test
 * through a static pointer and write what they did to its log. The tests then compare that log as
 * text, which checks order, time and calling context together. Sources are added to the loop,
 * signalled or timed, and taken off it again before the test drops its own references.
 */
#include "support/WithGateUnlocked.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"
#include "support/com_orvo_driver_FWA_ProxyES.h"
#include "support/com_orvo_driver_FWA_Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clock/MachineClock.h"
#include "workloop/IOWorkLoop.h"
#include "support/BoundedWait.h"
#include "support/TestHelpers.h"

namespace
{

// Not zero, so Ran subtracts it: an action at kStart plus 2000 ms is logged as "@2000".
constexpr uint64_t kStart = 1'000'000'000;
using testsupport::kMs;

class DeviceEventSourcesTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The clock is switched before the loop exists and switched back only after the loop is
        // released, so the loop lives wholly in virtual time.
        MachineClock::UseVirtualClock(kStart);
        fOwner = new OSObject;
        fLoop = IOWorkLoop::workLoop();
        sTest = this;
    }
    void TearDown() override
    {
        fLoop->release();
        fOwner->release();
        // Checked once the loop and owner have been released: an event still scheduled here was
        // left behind by the test.
        EXPECT_EQ(MachineClock::PendingEvents(), 0u);
        MachineClock::UseRealClock();
        sTest = nullptr;
    }
    // Records where an action ran: the time in ms, and whether on the loop with the gate closed.
    void Ran(const std::string& what)
    {
        // Both conditions must hold, else the entry reads like "timer off-loop@2000" and no longer
        // equals the expected text.
        std::string where = fLoop->onThread() && fLoop->inGate() ? "" : " off-loop";
        fLog.push_back(what + where + "@" + std::to_string((MachineClock::NowNs() - kStart) / kMs));
    }

    static DeviceEventSourcesTest* sTest;
    OSObject* fOwner = nullptr;
    IOWorkLoop* fLoop = nullptr;
    std::vector<std::string> fLog; // written on the loop thread, read once it is quiet
};

DeviceEventSourcesTest* DeviceEventSourcesTest::sTest = nullptr;

TEST_F(DeviceEventSourcesTest, TimerFiresOnItsLoopAndRemovingItCancelsIt)
{
    // A wrong owner is logged rather than asserted, so it surfaces when the test thread compares
    // the log.
    auto action = [](OSObject* owner, IOTimerEventSource*)
    { sTest->Ran(owner == sTest->fOwner ? "timer" : "wrong owner"); };
    com_orvo_driver_FWA_Timer* t = com_orvo_driver_FWA_Timer::timer(fOwner, action);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(fLoop->addEventSource(t), kIOReturnSuccess);
    t->setTimeoutMS(2000);
    MachineClock::Advance(2000 * kMs);
    EXPECT_EQ(fLog, std::vector<std::string>{"timer@2000"});

    t->setTimeoutMS(5000);
    // The 5000 ms time-out is still pending here; the 10000 ms advance below would have fired it,
    // so a log still holding one entry shows it was cancelled.
    t->RemoveFromWorkLoop();
    EXPECT_EQ(t->getWorkLoop(), nullptr);
    EXPECT_EQ(t->getRetainCount(), 1) << "the loop let go of it";
    MachineClock::Advance(10000 * kMs);
    EXPECT_EQ(fLog.size(), 1u);
    t->RemoveFromWorkLoop(); // on no loop: nothing to do
    t->release();

    EXPECT_EQ(com_orvo_driver_FWA_Timer::timer(nullptr, action), nullptr);
}

TEST_F(DeviceEventSourcesTest, ProxiesRunTheirWorkOncePerSignalOnTheLoop)
{
    // Static so that the lambda can set it without a capture.
    static IOWorkLoop* sSeenLoop = nullptr;
    com_orvo_driver_FWA_ProxyES* proxy = com_orvo_driver_FWA_ProxyES::proxyEventSource(
        fOwner,
        [](OSObject* owner, IOWorkLoop* loop)
        {
            sSeenLoop = loop;
            sTest->Ran(owner == sTest->fOwner ? "proxy" : "wrong owner");
        });
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(com_orvo_driver_FWA_ProxyES::proxyEventSource(fOwner, nullptr), nullptr);
    fLoop->addEventSource(proxy);
    MachineClock::WaitUntilQuiet();
    fLog.clear(); // joining the loop may look for work once

    // The callback lives on the stack, so its source must be removed and released before the test
    // returns.
    struct Callback : com_orvo_driver_FWA_DeviceProxyES::ProxyEventCallback
    {
        void CheckForWork() override { sTest->Ran("box"); }
    } callback;
    com_orvo_driver_FWA_Device* device = new com_orvo_driver_FWA_Device;
    com_orvo_driver_FWA_DeviceProxyES* withCallback =
        com_orvo_driver_FWA_DeviceProxyES::proxyEventSource(device, &callback);
    com_orvo_driver_FWA_DeviceProxyES* plain = com_orvo_driver_FWA_DeviceProxyES::proxyEventSource(device);
    ASSERT_NE(withCallback, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(com_orvo_driver_FWA_DeviceProxyES::proxyEventSource(nullptr, &callback), nullptr);
    fLoop->addEventSource(withCallback);
    fLoop->addEventSource(plain);
    MachineClock::WaitUntilQuiet();
    fLog.clear();

    // Signals made while the gate is held merge into one pass of the loop, which asks every
    // source once, in the order they were added; answering false, none asks for another pass.
    fLoop->closeGate();
    proxy->signalWorkAvailable();
    withCallback->signalWorkAvailable();
    plain->signalWorkAvailable();
    fLoop->openGate();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(sSeenLoop, fLoop);
    // The clock never advances in this test, hence "@0" throughout; the plain source is signalled
    // too but leaves no entry.
    EXPECT_EQ(fLog, (std::vector<std::string>{"proxy@0", "box@0"}));

    fLoop->removeEventSource(withCallback);
    fLog.clear();
    // Only the plain source is signalled, yet the proxy logs again, because a pass asks the
    // sources still on the loop whoever woke it.
    plain->signalWorkAvailable();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(fLog, (std::vector<std::string>{"proxy@0"})) << "a source without a callback calls none";

    fLoop->removeEventSource(proxy);
    fLoop->removeEventSource(plain);
    proxy->release();
    withCallback->release();
    plain->release();
    device->release();
}

TEST_F(DeviceEventSourcesTest, WithGateUnlockedReleasesEveryLevelAndRestoresThem)
{
    // Depth 0 covers a gate that is not held, and 3 a gate closed recursively, where opening one
    // level would not be enough.
    for (int depth : {0, 1, 3})
    {
        SCOPED_TRACE(depth);
        for (int i = 0; i < depth; ++i)
            fLoop->closeGate();
        {
            WithGateUnlocked unlocked(fLoop);
            EXPECT_EQ(unlocked.GetOpenCount(), depth);
            EXPECT_FALSE(fLoop->inGate());
            std::atomic<bool> otherGotIn{false};
            // The other thread can only get in if no level is left closed; the bounded join turns
            // a gate that stayed shut into a failure instead of a hang.
            std::thread other = MachineClock::StartThread(
                [&]
                {
                    fLoop->closeGate();
                    otherGotIn = true;
                    fLoop->openGate();
                });
            testsupport::JoinWithin(other, testsupport::kGuardMs, "another thread taking the opened gate");
            EXPECT_TRUE(otherGotIn);
        }
        int restored = 0;
        // Counts the levels the guard put back by opening them one by one, which also leaves the
        // gate open for the next depth.
        while (fLoop->inGate())
        {
            fLoop->openGate();
            ++restored;
        }
        EXPECT_EQ(restored, depth);
    }
    // Without a loop the guard has nothing to open and reports zero levels.
    WithGateUnlocked noLoop(nullptr);
    EXPECT_EQ(noLoop.GetOpenCount(), 0);
}

} // namespace
