#include "workloop/KernelThread.h"

#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "clock/MachineClock.h"

namespace
{
thread_local bool tHasPolicy = false;
thread_local thread_time_constraint_policy_data_t tPolicy{};
} // namespace

kern_return_t kernel_thread_start(thread_continue_t continuation, void* parameter, thread_t* newThread)
{
    if (!continuation)
        return KERN_INVALID_ARGUMENT;
    // The new thread's record is known once the thread runs; the caller waits for it only when it
    // asked for it (the thread counts as runnable from its start either way).
    auto named = std::make_shared<std::promise<thread_t>>();
    std::future<thread_t> name = named->get_future();
    try
    {
        std::thread t = MachineClock::StartThread(
            [continuation, parameter, named]
            {
                named->set_value(current_thread());
                continuation(parameter, THREAD_AWAKENED);
            });
        t.detach();
    }
    catch (const std::system_error&)
    {
        return KERN_RESOURCE_SHORTAGE;
    }
    catch (const std::bad_alloc&)
    {
        return KERN_RESOURCE_SHORTAGE;
    }
    if (newThread)
        *newThread = name.get();
    return KERN_SUCCESS;
}

void thread_deallocate(thread_t) {}

kern_return_t thread_policy_set(thread_t thread, thread_policy_flavor_t flavor, thread_policy_t policy,
                                mach_msg_type_number_t count)
{
    if (!thread || flavor != THREAD_TIME_CONSTRAINT_POLICY || !policy ||
        count < THREAD_TIME_CONSTRAINT_POLICY_COUNT)
        return KERN_INVALID_ARGUMENT;
    const auto* p = reinterpret_cast<const thread_time_constraint_policy_data_t*>(policy);
    if (p->computation == 0 || p->computation > p->constraint)
        return KERN_INVALID_ARGUMENT;
    // Recorded for the calling thread only: a driver sets its own thread's policy.
    if (thread == current_thread())
    {
        tPolicy = *p;
        tHasPolicy = true;
    }
    return KERN_SUCCESS;
}

bool KernCurrentThreadTimeConstraint(thread_time_constraint_policy_data_t* policy)
{
    if (tHasPolicy && policy)
        *policy = tPolicy;
    return tHasPolicy;
}
