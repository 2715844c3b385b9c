#pragma once
// The identity of a POSIX thread, and starting and joining one.
#include <pthread.h>

class OrvoThreadID
{
public:
    OrvoThreadID() = default;
    ~OrvoThreadID() { Invalidate(); }
    OrvoThreadID(OrvoThreadID const& other) = default;
    OrvoThreadID& operator=(OrvoThreadID const& other);

    // Empties the identifier.
    void Invalidate();

    // True when the identifier names the calling thread; false when empty.
    bool IsCurrent() const;

    // Names the calling thread.
    void CreateFromSelf();
    static OrvoThreadID CurrentThread();

    // Starts a thread running function(argument), detached when asked (joinable otherwise), and
    // keeps its identifier. Returns 0 or the POSIX error code.
    int Create(void* (*function)(void*), void* argument, bool detached);

    // Waits for the (joinable) thread to end and stores its result when `result` is given.
    // Returns 0 or the POSIX error code; the identifier is emptied once the thread is joined.
    int Terminate(void** result);

    bool IsEmpty() const { return !fValid; }

private:
    pthread_t fThread{};
    bool fValid = false;    // pthread_t has no portable null value
    bool fDetached = false; // a detached thread cannot be joined
};
