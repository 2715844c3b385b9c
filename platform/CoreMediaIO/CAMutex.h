// The state mutex of the device-abstraction-layer objects: a lock that a thread takes only when it
// does not hold it already, with scoped helpers that lock (when needed) and unlock around a call.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class CAMutex
{
public:
    explicit CAMutex(const char* name);
    CAMutex(const CAMutex&) = delete;
    CAMutex& operator=(const CAMutex&) = delete;

    // Takes the lock; false (and nothing done) when the calling thread holds it already.
    bool Lock();
    void Unlock();
    bool IsOwnedByCurrentThread() const;
    const char* GetName() const { return fName; }

    // Locks for its scope unless the thread already held the lock.
    class Locker
    {
    public:
        explicit Locker(CAMutex& mutex) : fMutex(mutex), fNeedsRelease(mutex.Lock()) {}
        ~Locker()
        {
            if (fNeedsRelease)
                fMutex.Unlock();
        }
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        CAMutex& fMutex;
        bool fNeedsRelease;
    };

    // Releases a lock the thread holds for its scope, and takes it again at the end.
    class Unlocker
    {
    public:
        explicit Unlocker(CAMutex& mutex) : fMutex(mutex), fNeedsLock(mutex.IsOwnedByCurrentThread())
        {
            if (fNeedsLock)
                fMutex.Unlock();
        }
        ~Unlocker()
        {
            if (fNeedsLock)
                fMutex.Lock();
        }
        Unlocker(const Unlocker&) = delete;
        Unlocker& operator=(const Unlocker&) = delete;

    private:
        CAMutex& fMutex;
        bool fNeedsLock;
    };

private:
    const char* fName;
    std::mutex fMutex;
    std::atomic<std::thread::id> fOwner{};
};

// An error that leaves a plug-in call as its status.
class CAException
{
public:
    explicit CAException(int error) : fError(error) {}
    int GetError() const { return fError; }

private:
    int fError;
};
