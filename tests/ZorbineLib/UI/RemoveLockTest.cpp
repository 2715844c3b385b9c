#include "UI/RemoveLock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include "support/BoundedWait.h"

using Zorbine::RemoveLock;

TEST(RemoveLock, NoUseAfterRemovalUntilReset)
{
    RemoveLock lock;
    ASSERT_TRUE(lock.Lock());
    lock.Unlock();
    lock.WaitToRemove(); // no user: returns at once
    EXPECT_FALSE(lock.Lock());
    EXPECT_FALSE(lock.Lock());
    lock.Reset();
    EXPECT_TRUE(lock.Lock());
    lock.Unlock();
}

TEST(RemoveLock, RemoverWaitsForTheLastUser)
{
    RemoveLock lock;
    ASSERT_TRUE(lock.Lock()); // this thread is a user

    std::atomic<bool> removed{false};
    std::thread owner(
        [&]
        {
            lock.WaitToRemove();
            removed = true;
        });

    // While a user holds it, a new use is still granted, and the owner cannot be through.
    EXPECT_TRUE(lock.Lock());
    lock.Unlock();
    EXPECT_FALSE(removed.load());
    lock.Unlock(); // the last user leaves
    testsupport::JoinWithin(owner, testsupport::kGuardMs, "the owner waiting to remove the lock");
    EXPECT_TRUE(removed.load());
    EXPECT_FALSE(lock.Lock());
}
