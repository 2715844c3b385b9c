// Replaces the global allocation functions of this test binary so that a test can count what a
// stretch of code allocates on its own thread.
#include <cstdlib>
#include <new>

#include "HotPathFixture.h"

namespace
{
thread_local bool tArmed = false;
thread_local long tCount = 0;

void* Allocate(std::size_t size)
{
    if (tArmed)
        ++tCount;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void hotpathtest::AllocationCounter::Arm()
{
    tCount = 0;
    tArmed = true;
}

long hotpathtest::AllocationCounter::Disarm()
{
    tArmed = false;
    return tCount;
}

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return Allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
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
