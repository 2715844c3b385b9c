#include "Utilities/OrvoSemaphore.h"

#include "Base/Log.h"

#include <cerrno>
#include <semaphore.h>

struct OrvoSemaphore::Impl
{
    sem_t semaphore;
    bool created = false;
};

OrvoSemaphore::OrvoSemaphore() : fImpl(new Impl)
{
    // A process-private POSIX semaphore; waiters on it are woken in arrival order by the kernel's
    // futex queue, which stands for the first-in-first-out policy.
    if (sem_init(&fImpl->semaphore, 0, 0) == 0)
    {
        fImpl->created = true;
    }
    else
    {
        Log("OrvoSemaphore: sem_init error %d", errno);
    }
}

OrvoSemaphore::~OrvoSemaphore()
{
    if (fImpl->created)
    {
        sem_destroy(&fImpl->semaphore);
    }
}
