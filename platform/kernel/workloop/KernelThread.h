// Kernel threads of the kernel stand-in: a thread that runs a continuation, and the scheduling
// policies a driver may ask for. The threads are known to the simulation clock (they count as
// runnable until they wait in the stand-in), so a test's virtual clock waits for their work.
#pragma once

#include "libkern/IOReturn.h"
#include "workloop/IOLocks.h"

#ifndef KERN_SUCCESS
#define KERN_SUCCESS 0
#endif
#ifndef KERN_INVALID_ARGUMENT
#define KERN_INVALID_ARGUMENT 4
#endif
#ifndef KERN_RESOURCE_SHORTAGE
#define KERN_RESOURCE_SHORTAGE 6
#endif

typedef void (*thread_continue_t)(void* parameter, wait_result_t result);

// Starts a thread that calls continuation(parameter, THREAD_AWAKENED); the thread ends when the
// continuation returns. *newThread (when given) names the thread while it runs; the caller gives
// that reference back with thread_deallocate. KERN_RESOURCE_SHORTAGE when no thread can be made.
kern_return_t kernel_thread_start(thread_continue_t continuation, void* parameter, thread_t* newThread);
void thread_deallocate(thread_t thread);

// Scheduling policies. Only the time-constraint policy is known; on this host it is checked and
// recorded, not enforced.
typedef int thread_policy_flavor_t;
typedef int* thread_policy_t;
typedef unsigned int mach_msg_type_number_t;
#define THREAD_TIME_CONSTRAINT_POLICY 2

// Times in absolute-time units.
struct thread_time_constraint_policy
{
    uint32_t period;
    uint32_t computation;
    uint32_t constraint;
    uint32_t preemptible; // boolean
};
typedef struct thread_time_constraint_policy thread_time_constraint_policy_data_t;
#define THREAD_TIME_CONSTRAINT_POLICY_COUNT                                                                  \
    ((mach_msg_type_number_t)(sizeof(thread_time_constraint_policy_data_t) / sizeof(int)))

// KERN_INVALID_ARGUMENT for an unknown flavor, a short record, a zero computation or one longer
// than its constraint.
kern_return_t thread_policy_set(thread_t thread, thread_policy_flavor_t flavor, thread_policy_t policy,
                                mach_msg_type_number_t count);
// The time-constraint policy last set for the calling thread; false when none was set.
bool KernCurrentThreadTimeConstraint(thread_time_constraint_policy_data_t* policy);
