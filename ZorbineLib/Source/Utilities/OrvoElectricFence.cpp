/*
 * Rounds sizes up to whole pages and maps or unmaps anonymous private memory with mmap and munmap.
 */
#include "Utilities/OrvoElectricFence.h"

#include <sys/mman.h>
#include <unistd.h>

namespace OrvoElectricFence
{
unsigned long OrvoEFPageSize()
{
    return static_cast<unsigned long>(getpagesize());
}

unsigned long OrvoEFGetPageBytes(unsigned long n)
{
    static const unsigned long kPageSize = OrvoEFPageSize();
    // With 4096-byte pages, 5000 gives 8192 and 8192 stays 8192. Zero gives 0, which
    // OrvoEFMapPages answers with null.
    return kPageSize * (n / kPageSize + ((n % kPageSize) != 0 ? 1 : 0));
}

void* OrvoEFMapPages(unsigned long length)
{
    if (length == 0)
    {
        return nullptr; // mmap refuses empty mappings
    }
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

void OrvoEFUnmapPages(void* address, unsigned long length)
{
    if (address != nullptr && length != 0)
    {
        munmap(address, length);
    }
}
} // namespace OrvoElectricFence
