#include "Utilities/OrvoReadWriteLock.h"

#include "Base/Log.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <utility>
#include <vector>

struct OrvoMutexLite::Impl
{
    pthread_mutex_t mutex;
    pthread_t owner{};
    int count = 0;
};

OrvoMutexLite::OrvoMutexLite() : fImpl(new Impl)
{
    const int error = pthread_mutex_init(&fImpl->mutex, nullptr);
    if (error != 0)
    {
        Log("OrvoMutexLite: pthread_mutex_init error %d\n", error);
        throw static_cast<unsigned int>(error);
    }
}

OrvoMutexLite::~OrvoMutexLite()
{
    pthread_mutex_destroy(&fImpl->mutex);
}

struct OrvoReadWriteLock::Data
{
    int count = 0; // the write holder's nesting, 0 when nobody writes
    OrvoMutexLite mutex;
    // The write holder; 0 when nobody writes (a running thread's id is never 0 here). Only the
    // holder stores its own id, but every thread reads it, hence atomic.
    std::atomic<pthread_t> writer{0};
    pthread_rwlock_t lock;
};

namespace
{
// The read locks the calling thread holds, per lock. The platform lock keeps no such record, and
// without it a reader asking for the write lock would wait for itself for ever and an unbalanced
// unlock would release a lock the thread does not hold.
thread_local std::vector<std::pair<OrvoReadWriteLock::Data const*, int>> tReadHolds;

int& ReadDepth(OrvoReadWriteLock::Data const* data)
{
    for (auto& hold : tReadHolds)
    {
        if (hold.first == data)
        {
            return hold.second;
        }
    }
    tReadHolds.emplace_back(data, 0);
    return tReadHolds.back().second;
}

void ForgetIfUnheld(OrvoReadWriteLock::Data const* data)
{
    for (auto it = tReadHolds.begin(); it != tReadHolds.end(); ++it)
    {
        if (it->first == data && it->second <= 0)
        {
            tReadHolds.erase(it);
            return;
        }
    }
}

bool IsWriter(OrvoReadWriteLock::Data const& data)
{
    return pthread_equal(data.writer.load(std::memory_order_relaxed), pthread_self()) != 0;
}
} // namespace

OrvoReadWriteLock::OrvoReadWriteLock() : fData(new Data)
{
    const int error = pthread_rwlock_init(&fData->lock, nullptr);
    if (error != 0)
    {
        Log("OrvoReadWriteLock: pthread_rwlock_init error %d\n", error);
        throw static_cast<unsigned int>(error);
    }
}

OrvoReadWriteLock::~OrvoReadWriteLock()
{
    pthread_rwlock_destroy(&fData->lock);
    ForgetIfUnheld(fData.get());
}

void OrvoReadWriteLock::lockForWrite() const
{
    Data& data = *fData;
    if (IsWriter(data))
    {
        ++data.count;
        return;
    }
    int& readDepth = ReadDepth(&data);
    if (readDepth > 0)
    {
        // A reader cannot become the writer: it would wait for its own read lock. Take one more
        // read level instead so that the caller's unlock stays balanced; the caller does not get
        // exclusive use, which is logged.
        Log("The calling thread already owns the read/write lock (for reading or writing).");
        if (pthread_rwlock_rdlock(&data.lock) == 0)
        {
            ++readDepth;
        }
        return;
    }
    ForgetIfUnheld(&data);
    const int error = pthread_rwlock_wrlock(&data.lock);
    switch (error)
    {
    case 0:
        break;
    case EINVAL:
        Log("The value specified by lock is invalid.");
        return;
    case ENOMEM:
        Log("Insufficient memory exists to initialize the lock (applies to statically initialized locks "
            "only).");
        return;
    case EDEADLK:
        Log("The calling thread already owns the read/write lock (for reading or writing).");
        return;
    default:
        Log("pthread_rwlock_wrlock error %d", error);
        return;
    }
    data.count = 1;
    data.writer.store(pthread_self(), std::memory_order_relaxed);
}

bool OrvoReadWriteLock::tryLockForRead() const
{
    Data& data = *fData;
    if (IsWriter(data))
    {
        ++data.count; // a read inside one's own write
        return true;
    }
    const int error = pthread_rwlock_tryrdlock(&data.lock);
    switch (error)
    {
    case 0:
        ++ReadDepth(&data);
        return true;
    case EBUSY:
        return false; // held by a writer: an ordinary refusal
    case EDEADLK:
        Log("The current thread already owns lock for writing.");
        break;
    case ENOMEM:
        Log("Insufficient memory exists to initialize the lock (applies to statically initialized locks "
            "only).");
        break;
    case EINVAL:
        Log("The value specified by lock is invalid.");
        break;
    case EAGAIN:
        Log("The lock could not be acquired because the maximum number of read locks against lock has been "
            "exceeded.");
        break;
    default:
        Log("pthread_rwlock_tryrdlock error %d", error);
        break;
    }
    return false;
}

void OrvoReadWriteLock::unlock() const
{
    Data& data = *fData;
    if (IsWriter(data))
    {
        if (data.count > 1)
        {
            --data.count;
            return;
        }
        data.count = 0;
        data.writer.store(0, std::memory_order_relaxed);
        pthread_rwlock_unlock(&data.lock);
        return;
    }
    int& readDepth = ReadDepth(&data);
    if (readDepth <= 0)
    {
        // Releasing a lock this thread does not hold would corrupt another holder's lock.
        ForgetIfUnheld(&data);
        Log("OrvoReadWriteLock::unlock without a lock held");
        return;
    }
    --readDepth;
    pthread_rwlock_unlock(&data.lock);
    if (readDepth == 0)
    {
        ForgetIfUnheld(&data);
    }
}
