#include "UI/Mutex.h"

#include "Base/Log.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <pthread.h>

namespace Zorbine
{
struct Mutex::State
{
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    // Nesting of the holder's Lock calls, 0 when free and while the holder waits.
    std::atomic<int> depth{0};
    // The holder (0 when free): a wait or an unlock by anyone else would be undefined.
    std::atomic<pthread_t> owner{0};
};

namespace
{
bool HeldByCaller(Mutex::State const& state)
{
    return state.depth.load(std::memory_order_relaxed) > 0 &&
           pthread_equal(state.owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// Longest bounded wait; beyond it (about 31 years) the wait is as good as unbounded, and the
// deadline still fits the clock's fields.
constexpr double kLongestWait = 1.0e9;
} // namespace

Mutex::Mutex() : fState(new State)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&fState->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);

    // Waits are relative; measure them on the monotonic clock so that a change of the wall clock
    // does not stretch or cut them.
    pthread_condattr_t conditionAttributes;
    pthread_condattr_init(&conditionAttributes);
    pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
    pthread_cond_init(&fState->condition, &conditionAttributes);
    pthread_condattr_destroy(&conditionAttributes);
}

Mutex::~Mutex()
{
    pthread_cond_destroy(&fState->condition);
    pthread_mutex_destroy(&fState->mutex);
}

void Mutex::Lock(char const* /*caller*/)
{
    const int error = pthread_mutex_lock(&fState->mutex);
    if (error != 0)
    {
        Log("pthread_mutex_lock error %d", error);
        return;
    }
    fState->owner.store(pthread_self(), std::memory_order_relaxed);
    fState->depth.fetch_add(1, std::memory_order_relaxed);
}

void Mutex::Unlock()
{
    if (!HeldByCaller(*fState))
    {
        Log("pthread_mutex_unlock error %d", EPERM);
        return;
    }
    if (fState->depth.fetch_sub(1, std::memory_order_relaxed) == 1)
    {
        fState->owner.store(0, std::memory_order_relaxed);
    }
    const int error = pthread_mutex_unlock(&fState->mutex);
    if (error != 0)
    {
        Log("pthread_mutex_unlock error %d", error);
    }
}

void Mutex::SignalCondition()
{
    pthread_cond_signal(&fState->condition);
}

bool Mutex::WaitForConditionEx(double seconds)
{
    State& state = *fState;
    if (!HeldByCaller(state))
    {
        Log("Mutex::WaitForCondition without the mutex held");
        return false;
    }

    // A condition wait releases one level of a recursive mutex; release the others too so that
    // the signalling thread can get in, and hide the depth for the time of the wait.
    const int depth = state.depth.load(std::memory_order_relaxed);
    for (int level = 1; level < depth; ++level)
    {
        pthread_mutex_unlock(&state.mutex);
    }
    state.depth.store(0, std::memory_order_relaxed);
    state.owner.store(0, std::memory_order_relaxed);

    bool woken = true;
    if (std::isnan(seconds) || seconds >= 0)
    {
        const double wait = std::isnan(seconds) ? 0.0 : std::fmin(seconds, kLongestWait);
        const double whole = std::floor(wait);
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(whole);
        deadline.tv_nsec += static_cast<long>((wait - whole) * 1000000000.0);
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        woken = pthread_cond_timedwait(&state.condition, &state.mutex, &deadline) == 0;
    }
    else
    {
        pthread_cond_wait(&state.condition, &state.mutex);
    }

    for (int level = 1; level < depth; ++level)
    {
        pthread_mutex_lock(&state.mutex);
    }
    state.owner.store(pthread_self(), std::memory_order_relaxed);
    state.depth.store(depth, std::memory_order_relaxed);
    return woken;
}

void Mutex::WaitForCondition(double seconds)
{
    if (!WaitForConditionEx(seconds))
    {
        Log("Mutex::WaitForCondition timed out");
    }
}

bool Mutex::IsLocked() const
{
    return fState && fState->depth.load(std::memory_order_relaxed) > 0;
}

bool Mutex::IsLockedByCurrentThread() const
{
    return fState && HeldByCaller(*fState);
}

namespace
{
// Longest wait of the process-wide lock's condition.
constexpr double kGlobalWaitSeconds = 2.0;
} // namespace

Mutex GlobalMutex::gMutex;

void GlobalMutex::Lock(char const* who)
{
    gMutex.Lock(who);
}

void GlobalMutex::Unlock()
{
    gMutex.Unlock();
}

bool GlobalMutex::IsLocked()
{
    return gMutex.IsLocked();
}

bool GlobalMutex::IsLockedByCurrentThread()
{
    return gMutex.IsLockedByCurrentThread();
}

void GlobalMutex::SignalCondition()
{
    gMutex.SignalCondition();
}

void GlobalMutex::WaitForCondition()
{
    gMutex.WaitForCondition(kGlobalWaitSeconds);
}
} // namespace Zorbine
