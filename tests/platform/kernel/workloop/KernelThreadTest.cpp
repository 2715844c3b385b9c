// Kernel threads of the stand-in: a started thread runs its continuation and counts as runnable
// for the virtual clock until it waits; the time-constraint policy is checked and recorded for
// the thread that sets it.
#include <gtest/gtest.h>

#include "clock/MachineClock.h"
#include "support/BoundedWait.h"
#include "workloop/IOLocks.h"
#include "workloop/KernelThread.h"
#include "workloop/MachTime.h"

namespace
{
// Passed from the test to Body. Both sides touch the fields under lock, and the thread must have
// ended before the destructor frees it.
struct Shared
{
    IOLock* lock = IOLockAlloc();
    bool ran = false;
    bool done = false;
    bool policySet = false;
    thread_time_constraint_policy_data_t policy{};
    thread_t self = nullptr;
    // Starts at a value other than THREAD_AWAKENED, so the check proves that the continuation was
    // given its result.
    wait_result_t result = -5;
    uint64_t wokeAt = 0;
    ~Shared() { IOLockFree(lock); }
};

// Sets the policy on its own thread, records what it sees under the lock, then sleeps for 2 ms of
// virtual time. The test looks at the record once during the sleep and once after it.
void Body(void* p, wait_result_t result)
{
    auto* s = static_cast<Shared*>(p);
    thread_time_constraint_policy_data_t policy{500000, 100000, 1000000, 1};
    const kern_return_t set =
        thread_policy_set(current_thread(), THREAD_TIME_CONSTRAINT_POLICY,
                          reinterpret_cast<thread_policy_t>(&policy), THREAD_TIME_CONSTRAINT_POLICY_COUNT);
    IOLockLock(s->lock);
    s->ran = true;
    s->result = result;
    s->self = current_thread();
    // The policy is read back only if setting it succeeded, so policySet means that both steps
    // worked.
    s->policySet = set == KERN_SUCCESS && KernCurrentThreadTimeConstraint(&s->policy);
    // A sleep with a deadline: the virtual clock moves it on.
    uint64_t deadline = 0;
    clock_interval_to_deadline(2, kMillisecondScale, &deadline);
    // Nobody wakes this address, so only the deadline ends the sleep. The lock is free meanwhile,
    // which lets the test read the fields.
    IOLockSleepDeadline(s->lock, &s->wokeAt, deadline, THREAD_UNINT);
    s->wokeAt = mach_absolute_time();
    s->done = true;
    IOLockWakeup(s->lock, &s->done, false);
    IOLockUnlock(s->lock);
}

TEST(KernelThread, RunsItsContinuationOnTheVirtualClock)
{
    // Starts the clock at one second, so the thread's 2 ms sleep must end at exactly
    // 1'002'000'000.
    MachineClock::UseVirtualClock(1'000'000'000);
    {
        Shared s;
        thread_t t = nullptr;
        ASSERT_EQ(kernel_thread_start(&Body, &s, &t), KERN_SUCCESS);
        MachineClock::WaitUntilQuiet(); // the thread ran up to its sleep
        IOLockLock(s.lock);
        EXPECT_TRUE(s.ran);
        EXPECT_FALSE(s.done);
        EXPECT_EQ(s.result, THREAD_AWAKENED);
        EXPECT_EQ(s.self, t);
        EXPECT_TRUE(s.policySet);
        EXPECT_EQ(s.policy.computation, 100000u);
        IOLockUnlock(s.lock);
        // Gives up the test's reference while the thread still sleeps; the thread itself carries
        // on and finishes.
        thread_deallocate(t);
        // Exactly the 2 ms of the sleep, in nanoseconds.
        MachineClock::Advance(2'000'000);
        IOLockLock(s.lock);
        EXPECT_TRUE(s.done);
        EXPECT_EQ(s.wokeAt, 1'002'000'000u);
        IOLockUnlock(s.lock);
        MachineClock::WaitUntilQuiet(); // the thread has ended
    }
    EXPECT_FALSE(KernCurrentThreadTimeConstraint(nullptr)) << "the policy belongs to the thread that set it";
    // A thread without a continuation has nothing to run and is refused.
    EXPECT_EQ(kernel_thread_start(nullptr, nullptr, nullptr), KERN_INVALID_ARGUMENT);
    // The clock is shared by the whole process, so the virtual one must not be left on for other
    // tests.
    MachineClock::UseRealClock();
}

TEST(KernelThread, TimeConstraintPolicyIsChecked)
{
    // The policy fields are period, computation, constraint and preemptible, so a full record
    // counts 4. A computation of 1000 within a constraint of 1000 is accepted, while 1001 and 0
    // are not.
    struct Case
    {
        const char* name;
        thread_policy_flavor_t flavor;
        thread_time_constraint_policy_data_t policy;
        mach_msg_type_number_t count;
        kern_return_t expected;
    };
    const Case cases[] = {
        {.name = "valid",
         .flavor = THREAD_TIME_CONSTRAINT_POLICY,
         .policy = {500, 100, 1000, 1},
         .count = 4,
         .expected = KERN_SUCCESS},
        {.name = "computation equal to the constraint",
         .flavor = THREAD_TIME_CONSTRAINT_POLICY,
         .policy = {500, 1000, 1000, 0},
         .count = 4,
         .expected = KERN_SUCCESS},
        {.name = "no computation",
         .flavor = THREAD_TIME_CONSTRAINT_POLICY,
         .policy = {500, 0, 1000, 1},
         .count = 4,
         .expected = KERN_INVALID_ARGUMENT},
        {.name = "computation beyond the constraint",
         .flavor = THREAD_TIME_CONSTRAINT_POLICY,
         .policy = {500, 1001, 1000, 1},
         .count = 4,
         .expected = KERN_INVALID_ARGUMENT},
        {.name = "short record",
         .flavor = THREAD_TIME_CONSTRAINT_POLICY,
         .policy = {500, 100, 1000, 1},
         .count = 3,
         .expected = KERN_INVALID_ARGUMENT},
        {.name = "another flavor",
         .flavor = 1,
         .policy = {500, 100, 1000, 1},
         .count = 4,
         .expected = KERN_INVALID_ARGUMENT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A copy, because the call takes a pointer to data that is not const.
        thread_time_constraint_policy_data_t p = c.policy;
        EXPECT_EQ(
            thread_policy_set(current_thread(), c.flavor, reinterpret_cast<thread_policy_t>(&p), c.count),
            c.expected);
    }
    EXPECT_EQ(thread_policy_set(nullptr, THREAD_TIME_CONSTRAINT_POLICY, nullptr, 4), KERN_INVALID_ARGUMENT);
}
} // namespace
