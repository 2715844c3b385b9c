/*
 * Checks thread identifiers from the creating thread and from a worker, which reports what it saw
 * through a shared structure. Reading that structure is left until the worker is joined. Refused
 * joins are told apart by their error codes.
 */
#include "Utilities/OrvoThreadID.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>

namespace
{
// What a worker thread sees of the identifiers it is given.
struct Probe
{
    OrvoThreadID main;  // the creating thread
    OrvoThreadID empty; // never set
    OrvoThreadID self;  // filled on the worker
    // The three flags start as the opposite of what the test expects, so a worker that did not set
    // them fails it.
    bool selfIsCurrent = false;
    bool mainIsCurrent = true;
    bool emptyIsCurrent = true;
};

void* LookAround(void* argument)
{
    auto* probe = static_cast<Probe*>(argument);
    probe->self.CreateFromSelf();
    probe->selfIsCurrent = probe->self.IsCurrent();
    probe->mainIsCurrent = probe->main.IsCurrent();
    probe->emptyIsCurrent = probe->empty.IsCurrent();
    return argument;
}

// Global, and CountRun ignores its argument, so a detached thread that runs late touches no local
// variable of the test.
std::atomic<int> gDetachedRuns{0};
void* CountRun(void*)
{
    gDetachedRuns.fetch_add(1);
    return nullptr;
}
} // namespace

TEST(OrvoThreadID, IdentityOnEachThreadAndEmptyNowhere)
{
    Probe probe;
    // Set before the worker starts, because LookAround reads it there.
    probe.main = OrvoThreadID::CurrentThread();
    EXPECT_TRUE(probe.main.IsCurrent());
    EXPECT_FALSE(probe.empty.IsCurrent());

    OrvoThreadID worker;
    ASSERT_EQ(worker.Create(LookAround, &probe, false), 0);
    EXPECT_FALSE(worker.IsCurrent());
    void* result = nullptr;
    // Waits for the worker and hands back its return value, the probe's address; its fields are
    // read after this.
    ASSERT_EQ(worker.Terminate(&result), 0);
    EXPECT_EQ(result, &probe);

    EXPECT_TRUE(probe.selfIsCurrent);
    EXPECT_FALSE(probe.mainIsCurrent);
    EXPECT_FALSE(probe.emptyIsCurrent);
    EXPECT_FALSE(probe.self.IsCurrent());

    probe.main.Invalidate();
    EXPECT_TRUE(probe.main.IsEmpty());
    EXPECT_FALSE(probe.main.IsCurrent());
}

TEST(OrvoThreadID, JoinsAreRefusedWhereTheyWouldBeUndefined)
{
    OrvoThreadID worker;
    ASSERT_EQ(worker.Create(CountRun, nullptr, false), 0);
    ASSERT_EQ(worker.Terminate(nullptr), 0);
    EXPECT_EQ(worker.Terminate(nullptr), ESRCH); // already joined

    OrvoThreadID empty;
    EXPECT_EQ(empty.Terminate(nullptr), ESRCH);

    OrvoThreadID self = OrvoThreadID::CurrentThread();
    EXPECT_EQ(self.Terminate(nullptr), EDEADLK);

    OrvoThreadID detached;
    ASSERT_EQ(detached.Create(CountRun, nullptr, true), 0);
    OrvoThreadID copy;
    // Assignment carries the detached state along, so the copy refuses the join too.
    copy = detached;
    EXPECT_EQ(detached.Terminate(nullptr), EINVAL);
    EXPECT_EQ(copy.Terminate(nullptr), EINVAL);
}
