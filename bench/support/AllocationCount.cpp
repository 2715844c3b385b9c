/*
 * Replaces the global operator new and delete with malloc and free, counting requests only while
 * the calling thread has counting switched on; the flag and count are per thread.
 */
#include "AllocationCount.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool tCounting = false;
// Frees are not subtracted, so this is a number of requests, not of live blocks.
thread_local long tAllocations = 0;
} // namespace

void benchsupport::StartCounting()
{
    tAllocations = 0;
    tCounting = true;
}

long benchsupport::StopCounting()
{
    tCounting = false;
    return tAllocations;
}

// The replaced operators pair malloc with free; the compiler's mismatch check sees only the
// std::free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (tCounting)
        ++tAllocations;
    // malloc(0) may return null, which would be taken for failure here, so zero bytes become one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    // The single-object form does the counting, so an array counts once.
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (tCounting)
        ++tAllocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept
{
    return operator new(size, t);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
