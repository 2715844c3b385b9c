#include "device/bus/com_orvo_driver_FWA_Command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/BoundedWait.h"
#include "support/KernelLogCapture.h"

namespace
{

// A command whose sends answer from a script: the n-th send answers fResults[n] (success after
// the script ends) and records the data it carried.
class ScriptedCommand : public com_orvo_driver_FWA_Command
{
public:
    UInt32 GetAddress() override { return 0xf0000b14; }
    void SetData(UInt32 value) override { fData = value; }
    UInt32 GetData() override { return fData; }
    void SetBlockData(const void*, UInt32) override {}
    const void* GetBlockData() override { return nullptr; }
    IOReturn SubmitNow() override
    {
        fSent.push_back(fData);
        size_t n = fSent.size() - 1;
        return n < fResults.size() ? fResults[n] : kIOReturnSuccess;
    }

    UInt32 fData = 0;
    std::vector<IOReturn> fResults;
    std::vector<UInt32> fSent;
};

struct CompletionLog
{
    std::vector<IOReturn> fStatus;
    std::vector<UInt32> fDataAtCompletion;
    static void Proc(IOReturn status, void* context, com_orvo_driver_FWA_Command* cmd)
    {
        auto* log = static_cast<CompletionLog*>(context);
        log->fStatus.push_back(status);
        log->fDataAtCompletion.push_back(cmd->GetData());
    }
};

TEST(CommandTest, SynchronousCommandRetriesUpToSixteenTimesAfterFailures)
{
    struct Case
    {
        int failures;
        size_t expectedSends;
        IOReturn expected;
    };
    const Case cases[] = {
        {0, 1, kIOReturnSuccess},   {5, 6, kIOReturnSuccess}, {16, 17, kIOReturnSuccess},
        {17, 17, kIOReturnTimeout}, // the retry limit: the last failure is the answer
        {40, 17, kIOReturnTimeout},
    };
    for (const Case& c : cases)
    {
        auto* cmd = new ScriptedCommand;
        ASSERT_TRUE(cmd->Init(nullptr, nullptr, false));
        EXPECT_EQ(cmd->GetLock(), nullptr) << "a synchronous command takes no lock";
        cmd->fResults.assign(c.failures, kIOReturnTimeout);
        EXPECT_EQ(cmd->Submit(), c.expected) << c.failures;
        EXPECT_EQ(cmd->fSent.size(), c.expectedSends) << c.failures;
        cmd->release();
    }
}

TEST(CommandTest, AsyncSubmitsWhileInFlightCollapseIntoOneResendWithTheNewestData)
{
    CompletionLog log;
    auto* cmd = new ScriptedCommand;
    ASSERT_TRUE(cmd->Init(CompletionLog::Proc, &log, false));
    ASSERT_NE(cmd->GetLock(), nullptr);

    cmd->SetData(1);
    EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
    EXPECT_EQ(cmd->GetState(), UInt32(com_orvo_driver_FWA_Command::kStateSubmitted));
    for (UInt32 v = 2; v <= 5; v++)
    {
        cmd->SetData(v);
        EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
    }
    EXPECT_EQ(cmd->fSent, (std::vector<UInt32>{1})) << "one transfer in flight";
    EXPECT_EQ(cmd->GetState(), UInt32(com_orvo_driver_FWA_Command::kStateResubmitRequested));

    cmd->Complete(kIOReturnSuccess); // the first transfer ends: the newest value goes out once
    EXPECT_EQ(cmd->fSent, (std::vector<UInt32>{1, 5}));
    EXPECT_EQ(cmd->GetState(), UInt32(com_orvo_driver_FWA_Command::kStateSubmitted));
    cmd->Complete(kIOReturnSuccess);
    EXPECT_EQ(cmd->GetState(), UInt32(com_orvo_driver_FWA_Command::kStateIdle));
    EXPECT_EQ(cmd->fSent.size(), 2u);
    EXPECT_EQ(log.fStatus, (std::vector<IOReturn>{kIOReturnSuccess, kIOReturnSuccess}));

    // A send that fails at once leaves the command idle, so the next Submit sends again.
    cmd->fResults.assign(2, kIOReturnSuccess);
    cmd->fResults.push_back(kIOReturnNoResources);
    EXPECT_EQ(cmd->Submit(), kIOReturnNoResources);
    EXPECT_EQ(cmd->GetState(), UInt32(com_orvo_driver_FWA_Command::kStateIdle));
    EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
    EXPECT_EQ(cmd->fSent.size(), 4u);
    cmd->release();
}

TEST(CommandTest, OfflineCompletionNeverResubmitsAndKeepsTheCommandAlive)
{
    CompletionLog log;
    auto* cmd = new ScriptedCommand;
    ASSERT_TRUE(cmd->Init(CompletionLog::Proc, &log, true));
    cmd->Submit();
    cmd->Submit(); // resubmission requested
    cmd->Complete(kIOReturnOffline);
    EXPECT_EQ(cmd->fSent.size(), 1u);
    EXPECT_EQ(cmd->GetState(), UInt32(com_orvo_driver_FWA_Command::kStateResubmitRequested));
    EXPECT_EQ(log.fStatus, (std::vector<IOReturn>{kIOReturnOffline}));
    EXPECT_EQ(cmd->getRetainCount(), 1);
    cmd->release();
}

// An owner going away withdraws its command while a transfer holds it: a completion running then is
// waited for, and a transfer that ends later neither reaches the freed owner nor is sent again.
TEST(CommandTest, WithdrawnCommandNeverReachesItsOwnerAgain)
{
    struct BlockingOwner
    {
        std::atomic<bool> entered{false}, release{false};
        int completions = 0;
        static void Proc(IOReturn, void* context, com_orvo_driver_FWA_Command*)
        {
            auto* owner = static_cast<BlockingOwner*>(context);
            owner->completions++;
            owner->entered = true;
            testsupport::SpinUntil([&] { return owner->release.load(); }, testsupport::kGuardMs,
                                   "the test to let the completion end");
        }
    };
    auto owner = std::make_unique<BlockingOwner>();
    auto* cmd = new ScriptedCommand;
    ASSERT_TRUE(cmd->Init(BlockingOwner::Proc, owner.get(), true));
    EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
    EXPECT_EQ(cmd->Submit(), kIOReturnSuccess); // a resend is asked for

    std::thread transfer([&] { cmd->Complete(kIOReturnSuccess); });
    testsupport::SpinUntil([&] { return owner->entered.load(); }, testsupport::kGuardMs,
                           "the completion to start");
    std::atomic<bool> withdrawn{false};
    std::thread teardown(
        [&]
        {
            cmd->Withdraw();
            withdrawn = true;
        });
    // The withdrawal has begun once the asked-for resend is dropped; it then waits.
    testsupport::SpinUntil([&] { return cmd->GetState() == com_orvo_driver_FWA_Command::kStateSubmitted; },
                           testsupport::kGuardMs, "the withdrawal to begin");
    EXPECT_FALSE(withdrawn.load()) << "withdrawal must wait for the running completion";
    owner->release = true;
    testsupport::JoinWithin(transfer, testsupport::kGuardMs, "the transfer's completion");
    testsupport::JoinWithin(teardown, testsupport::kGuardMs, "the withdrawal");
    EXPECT_EQ(cmd->fSent.size(), 1u) << "no resend for a withdrawn command";
    owner.reset();

    // A late transfer and a submit after the owner went.
    cmd->Complete(kIOReturnSuccess);
    EXPECT_EQ(cmd->Submit(), kIOReturnNotAttached);
    EXPECT_EQ(cmd->fSent.size(), 1u);
    EXPECT_EQ(cmd->GetState(), UInt32(com_orvo_driver_FWA_Command::kStateIdle));
    com_orvo_driver_FWA_Command::WithdrawAndRelease(cmd);
    EXPECT_EQ(cmd, nullptr);
}

// A command that keeps failing logs when it starts failing, not at every failure; a success rearms
// the line, and an asynchronous transfer's failure counts the same as a refused send.
TEST(CommandTest, FailingCommandLogsOnceUntilItSucceedsAgain)
{
    const std::string kTimedOut =
        "Fendral: com_orvo_driver_FWA_Command: submit failed (register 0xf0000b14, IOReturn 0xe00002d6)\n";
    auto* cmd = new ScriptedCommand;
    ASSERT_TRUE(cmd->Init(nullptr, nullptr, false));
    testsupport::KernelLogCapture log;

    cmd->fResults.assign(3 * 17, kIOReturnTimeout);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(cmd->Submit(), kIOReturnTimeout);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{kTimedOut})) << "three failed submits, one line";

    EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
    EXPECT_TRUE(log.Take().empty());
    cmd->fResults.assign(cmd->fSent.size() + 17, kIOReturnTimeout);
    EXPECT_EQ(cmd->Submit(), kIOReturnTimeout);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{kTimedOut})) << "a success rearms the line";
    cmd->release();

    CompletionLog completions;
    auto* async = new ScriptedCommand;
    ASSERT_TRUE(async->Init(CompletionLog::Proc, &completions, false));
    EXPECT_EQ(async->Submit(), kIOReturnSuccess);
    async->Complete(kIOReturnOffline);
    EXPECT_EQ(async->Submit(), kIOReturnSuccess);
    async->Complete(kIOReturnOffline);
    EXPECT_EQ(log.Take(),
              (std::vector<std::string>{
                  "Fendral: com_orvo_driver_FWA_Command: transfer failed (register 0xf0000b14, IOReturn "
                  "0xe00002d7)\n"}));
    async->release();
}

} // namespace
