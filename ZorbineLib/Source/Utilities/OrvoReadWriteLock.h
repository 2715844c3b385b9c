#pragma once
// A read-write lock whose write holder may re-enter it (for writing and for reading), counted.
#include <memory>

// A plain POSIX mutex with an owner and a count; part of the read-write lock's record.
class OrvoMutexLite
{
public:
    // Throws the POSIX error code as an unsigned int when the mutex cannot be created.
    OrvoMutexLite();
    ~OrvoMutexLite();
    OrvoMutexLite(OrvoMutexLite const&) = delete;
    OrvoMutexLite& operator=(OrvoMutexLite const&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

class OrvoReadWriteLock
{
public:
    OrvoReadWriteLock();
    ~OrvoReadWriteLock();
    OrvoReadWriteLock(OrvoReadWriteLock const&) = delete;
    OrvoReadWriteLock& operator=(OrvoReadWriteLock const&) = delete;

    // Exclusive use; the holder's further calls only count up. Returns nothing; failures are logged.
    void lockForWrite() const;
    // True when a read lock was taken without waiting, or at once (counted) on the write holder.
    bool tryLockForRead() const;
    // Releases one level.
    void unlock() const;

    // Takes nothing and reports nothing taken: the base a guard starts from before it tries.
    bool dummyLock() const { return false; }

    // Scope guard that takes the lock through `Take` and releases it, when taken, on destruction.
    template <bool (OrvoReadWriteLock::*Take)() const> class Lock
    {
    public:
        explicit Lock(OrvoReadWriteLock const& lock) : fHeld((lock.*Take)()), fLock(&lock) {}
        virtual ~Lock()
        {
            if (fHeld)
            {
                fLock->unlock();
            }
        }
        Lock(Lock const&) = delete;
        Lock& operator=(Lock const&) = delete;
        bool IsHeld() const { return fHeld; }

    protected:
        bool fHeld;
        OrvoReadWriteLock const* fLock;
    };

    // Tries the lock through `Try` without waiting and records whether it was taken.
    template <bool (OrvoReadWriteLock::*Try)() const>
    class TryLock : public Lock<&OrvoReadWriteLock::dummyLock>
    {
    public:
        explicit TryLock(OrvoReadWriteLock const& lock) : Lock<&OrvoReadWriteLock::dummyLock>(lock)
        {
            this->fHeld = (lock.*Try)();
        }
    };

    struct Data;

private:
    std::unique_ptr<Data> fData;
};
