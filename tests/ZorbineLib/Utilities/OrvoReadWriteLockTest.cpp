#include "Utilities/OrvoReadWriteLock.h"
#include "Utilities/OrvoThreadID.h"

#include <gtest/gtest.h>

namespace
{
// Runs tryLockForRead on a separate thread (releasing what it got) and reports the result.
bool ReadableFromOtherThread(OrvoReadWriteLock const& lock)
{
    struct Job
    {
        OrvoReadWriteLock const* lock;
        bool taken;
    } job{&lock, false};
    OrvoThreadID thread;
    EXPECT_EQ(thread.Create(
                  [](void* argument) -> void*
                  {
                      auto* j = static_cast<Job*>(argument);
                      OrvoReadWriteLock::TryLock<&OrvoReadWriteLock::tryLockForRead> guard(*j->lock);
                      j->taken = guard.IsHeld();
                      return nullptr;
                  },
                  &job, false),
              0);
    EXPECT_EQ(thread.Terminate(nullptr), 0);
    return job.taken;
}
} // namespace

TEST(OrvoReadWriteLock, NestedWriterNeedsOneUnlockPerRequest)
{
    OrvoReadWriteLock lock;
    EXPECT_TRUE(ReadableFromOtherThread(lock));

    lock.lockForWrite();
    lock.lockForWrite();
    EXPECT_TRUE(lock.tryLockForRead()); // a read inside one's own write
    EXPECT_FALSE(ReadableFromOtherThread(lock));
    lock.unlock();
    EXPECT_FALSE(ReadableFromOtherThread(lock));
    lock.unlock();
    EXPECT_FALSE(ReadableFromOtherThread(lock));
    lock.unlock();
    EXPECT_TRUE(ReadableFromOtherThread(lock));
}

TEST(OrvoReadWriteLock, ReadersShareAndGuardsRelease)
{
    OrvoReadWriteLock lock;
    {
        OrvoReadWriteLock::TryLock<&OrvoReadWriteLock::tryLockForRead> guard(lock);
        ASSERT_TRUE(guard.IsHeld());
        EXPECT_TRUE(ReadableFromOtherThread(lock)); // readers share
    }
    {
        OrvoReadWriteLock::Lock<&OrvoReadWriteLock::dummyLock> nothing(lock);
        EXPECT_FALSE(nothing.IsHeld());
    }
    // Both guards are gone: a writer gets in and then releases for readers again.
    lock.lockForWrite();
    EXPECT_FALSE(ReadableFromOtherThread(lock));
    lock.unlock();
    EXPECT_TRUE(ReadableFromOtherThread(lock));
}

TEST(OrvoReadWriteLock, MisuseIsLoggedNotDeadlockedOrCorrupting)
{
    OrvoReadWriteLock lock;

    // An unlock without a lock held changes nothing.
    lock.unlock();
    EXPECT_TRUE(ReadableFromOtherThread(lock));

    // A reader asking for the write lock gets a further read level instead of waiting for itself.
    ASSERT_TRUE(lock.tryLockForRead());
    lock.lockForWrite();
    EXPECT_TRUE(ReadableFromOtherThread(lock)); // it is not recorded as the writer
    lock.unlock();
    lock.unlock();
    lock.lockForWrite(); // fully released: the write lock is free
    EXPECT_FALSE(ReadableFromOtherThread(lock));
    lock.unlock();
    EXPECT_TRUE(ReadableFromOtherThread(lock));
}
