/*
 * Starts, joins and compares POSIX threads. A copy names the same thread but keeps its own flags:
 * joining through one copy empties that copy alone, so join through one of them only. Dropping an
 * identifier neither joins nor detaches, so whoever starts a joinable thread must call Terminate.
 */
#include "Utilities/OrvoThreadID.h"

#include <cerrno>

OrvoThreadID& OrvoThreadID::operator=(OrvoThreadID const& other)
{
    fThread = other.fThread;
    fValid = other.fValid;
    fDetached = other.fDetached;
    return *this;
}

void OrvoThreadID::Invalidate()
{
    fThread = pthread_t{};
    fValid = false;
    fDetached = false;
}

bool OrvoThreadID::IsCurrent() const
{
    return fValid && pthread_equal(fThread, pthread_self()) != 0;
}

void OrvoThreadID::CreateFromSelf()
{
    fThread = pthread_self();
    fValid = true;
    fDetached = false;
}

OrvoThreadID OrvoThreadID::CurrentThread()
{
    OrvoThreadID id;
    id.CreateFromSelf();
    return id;
}

int OrvoThreadID::Create(void* (*function)(void*), void* argument, bool detached)
{
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0)
    {
        return result;
    }
    result = pthread_attr_setdetachstate(&attributes,
                                         detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    if (result == 0)
    {
        pthread_t thread;
        result = pthread_create(&thread, &attributes, function, argument);
        if (result == 0)
        {
            // pthread_create leaves its handle undefined on failure, so the result passes through
            // a local and a failed start keeps the old identifier.
            fThread = thread;
            fValid = true;
            fDetached = detached;
        }
    }
    pthread_attr_destroy(&attributes);
    return result;
}

int OrvoThreadID::Terminate(void** result)
{
    if (!fValid)
    {
        return ESRCH; // nothing to join: joining a null thread is undefined
    }
    if (fDetached)
    {
        return EINVAL; // joining a detached thread is undefined
    }
    // Refused before the wait: a thread that waits for itself would never come back.
    if (IsCurrent())
    {
        return EDEADLK;
    }
    void* value = nullptr;
    const int error = pthread_join(fThread, &value);
    if (error == 0)
    {
        Invalidate();
        if (result != nullptr)
        {
            *result = value;
        }
    }
    return error;
}
