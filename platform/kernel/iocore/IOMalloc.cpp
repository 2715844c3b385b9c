/*
 * Serves kernel allocations from the C heap, returning null for zero sizes and on failure; both
 * frees ignore the size passed back.
 */
#include "iocore/IOMalloc.h"

#include <cstdlib>

void* IOMalloc(size_t size)
{
    return size ? std::malloc(size) : nullptr;
}

void IOFree(void* address, size_t)
{
    std::free(address);
}

void* IOMallocZero(size_t size)
{
    return size ? std::calloc(1, size) : nullptr;
}

void* IOMallocAligned(size_t size, size_t alignment)
{
    // Clearing the lowest set bit leaves zero only for powers of two: 24 & 23 is 16, refused.
    if (!size || !alignment || (alignment & (alignment - 1)))
        return nullptr;
    // posix_memalign rejects alignments smaller than a pointer.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void IOFreeAligned(void* address, size_t)
{
    std::free(address);
}
