#include "UI/Mutex.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include "support/BoundedWait.h"

using Zorbine::Mutex;

namespace
{
// Waits on `mutex` (held `depth` times) for `seconds` until `go` is set; the caller's thread
// signals once it has seen `waiting`. Returns the last wait result.
struct Waiter
{
    Mutex& mutex;
    int depth;
    double seconds;
    bool waiting = false;
    bool go = false;
    bool lastResult = false;
    bool heldAfterWait = false;

    void Run()
    {
        for (int i = 0; i < depth; ++i)
        {
            mutex.Lock("Waiter");
        }
        waiting = true;
        while (!go)
        {
            lastResult = mutex.WaitForConditionEx(seconds);
        }
        // Still held at full depth: as many Unlock calls as Lock calls release it.
        for (int i = 0; i < depth; ++i)
        {
            mutex.Unlock();
        }
    }
};

// From another thread: enter the mutex once the waiter is inside its wait, set go and signal.
void ReleaseWaiter(Mutex& mutex, Waiter& waiter)
{
    for (;;)
    {
        mutex.Lock("ReleaseWaiter"); // only possible while the waiter waits (or has not begun)
        if (waiter.waiting)
        {
            waiter.go = true;
            mutex.SignalCondition();
            mutex.Unlock();
            return;
        }
        mutex.Unlock();
        std::this_thread::yield();
    }
}
} // namespace

TEST(Mutex, TimedWaitWithoutSignalReportsTimeOut)
{
    Mutex mutex;
    mutex.Lock("test");
    for (double seconds : {0.0, 0.001, 0.02, std::nan("")})
    {
        EXPECT_FALSE(mutex.WaitForConditionEx(seconds)) << seconds;
        mutex.WaitForCondition(seconds); // only logs
    }
    mutex.Unlock();
}

TEST(Mutex, WaitEndsOnSignalAtAnyNestingDepth)
{
    struct Case
    {
        int depth;
        double seconds;
    } const cases[] = {{1, -1.0}, {3, -1.0}, {2, 1.0e12}, {1, 3600.0}};
    for (auto const& c : cases)
    {
        Mutex mutex;
        Waiter waiter{mutex, c.depth, c.seconds};
        std::thread thread([&] { waiter.Run(); });
        ReleaseWaiter(mutex, waiter);
        testsupport::JoinWithin(thread, testsupport::kGuardMs, "the thread waiting on the mutex's condition");
        EXPECT_TRUE(waiter.lastResult) << "depth " << c.depth << " seconds " << c.seconds;
        // The waiter left the mutex completely: this thread can enter it and wait on it itself.
        mutex.Lock("after");
        EXPECT_FALSE(mutex.WaitForConditionEx(0.0));
        mutex.Unlock();
    }
}

TEST(Mutex, RecursiveHolderAndForeignCallsChangeNothing)
{
    Mutex mutex;
    mutex.Lock("outer");
    mutex.Lock("inner");

    std::atomic<bool> foreignWaitResult{true};
    std::atomic<bool> entered{false};
    std::thread other(
        [&]
        {
            mutex.Unlock();                                     // not the holder: ignored
            foreignWaitResult = mutex.WaitForConditionEx(-1.0); // not the holder: refused at once
            mutex.Lock("other");                                // waits for both levels to go
            entered = true;
            mutex.Unlock();
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (foreignWaitResult.load())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // The other thread is stuck in the wait it should have been refused: it cannot be
            // joined, so the program stops here, saying why.
            std::fprintf(stderr,
                         "a wait by a thread that does not hold the mutex was not refused within %d ms\n",
                         testsupport::kGuardMs);
            std::abort();
        }
        std::this_thread::yield();
    }
    EXPECT_FALSE(entered.load()); // still held twice by this thread
    mutex.Unlock();
    EXPECT_FALSE(entered.load()); // still held once
    mutex.Unlock();
    testsupport::JoinWithin(other, testsupport::kGuardMs, "the other thread locking the mutex");
    EXPECT_TRUE(entered.load());
}

TEST(Mutex, GlobalMutexIsRecursive)
{
    Zorbine::GlobalMutex::gMutex.Lock("a");
    Zorbine::GlobalMutex::gMutex.Lock("b");
    Zorbine::GlobalMutex::gMutex.Unlock();
    Zorbine::GlobalMutex::gMutex.Unlock();
    bool entered = false;
    std::thread locker(
        [&]
        {
            Zorbine::GlobalMutex::gMutex.Lock("thread");
            entered = true;
            Zorbine::GlobalMutex::gMutex.Unlock();
        });
    // Blocks for ever when this thread still holds a level of the mutex.
    testsupport::JoinWithin(locker, testsupport::kGuardMs,
                            "another thread locking the unlocked global mutex");
    EXPECT_TRUE(entered);
}

// IsLocked answers for any holder; the caller test answers only for the holding thread.
TEST(Mutex, LockStateTellsAnyHolderFromTheCaller)
{
    using Zorbine::GlobalMutex;
    EXPECT_FALSE(GlobalMutex::IsLocked());
    GlobalMutex::Lock("outer");
    EXPECT_TRUE(GlobalMutex::IsLocked());
    EXPECT_TRUE(GlobalMutex::IsLockedByCurrentThread());
    GlobalMutex::Lock("inner");
    GlobalMutex::Unlock();
    EXPECT_TRUE(GlobalMutex::IsLocked()) << "one level is still held";
    bool seenLocked = false;
    bool seenOwned = true;
    std::thread other(
        [&]
        {
            seenLocked = GlobalMutex::IsLocked();
            seenOwned = GlobalMutex::IsLockedByCurrentThread();
        });
    testsupport::JoinWithin(other, testsupport::kGuardMs, "the thread asking about the lock");
    EXPECT_TRUE(seenLocked);
    EXPECT_FALSE(seenOwned);
    GlobalMutex::Unlock();
    EXPECT_FALSE(GlobalMutex::IsLocked());
    EXPECT_FALSE(GlobalMutex::IsLockedByCurrentThread());

    Mutex unheld;
    EXPECT_FALSE(unheld.IsLocked());
    EXPECT_FALSE(unheld.IsLockedByCurrentThread());
}

// A holder two levels deep waits on the condition; another thread must get in to signal it, which
// it can only when the wait released both levels. Afterwards the waiter holds both levels again.
TEST(Mutex, GlobalWaitReleasesEveryLevelAndRestoresTheDepth)
{
    using Zorbine::GlobalMutex;
    std::atomic<bool> waiting{false};
    bool go = false;
    bool heldTwiceAfter = false;
    std::thread waiter(
        [&]
        {
            GlobalMutex::Lock("waiter outer");
            GlobalMutex::Lock("waiter inner");
            waiting = true;
            while (!go)
            {
                GlobalMutex::WaitForCondition();
            }
            GlobalMutex::Unlock();
            heldTwiceAfter = GlobalMutex::IsLockedByCurrentThread();
            GlobalMutex::Unlock();
        });
    testsupport::SpinUntil([&] { return waiting.load(); }, testsupport::kGuardMs, "the waiter to lock");
    GlobalMutex::Lock("signaller"); // possible only while the waiter waits with both levels released
    go = true;
    GlobalMutex::SignalCondition();
    GlobalMutex::Unlock();
    testsupport::JoinWithin(waiter, testsupport::kGuardMs, "the waiter to wake");
    EXPECT_TRUE(heldTwiceAfter);
    EXPECT_FALSE(GlobalMutex::IsLocked());
}
