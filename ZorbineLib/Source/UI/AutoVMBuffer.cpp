/*
 * Maps an anonymous, private block of pages on construction and unmaps it on destruction. A size
 * of zero counts as a failed mapping, so a constructed object always holds a block.
 */
#include "UI/AutoVMBuffer.h"

#include "Base/Log.h"

#include <sys/mman.h>

namespace Zorbine
{
AutoVMBuffer::AutoVMBuffer(unsigned long size) : fSize(size)
{
    void* address = size == 0
                        ? MAP_FAILED
                        : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
    {
        Log("AutoVMBuffer: no block of %lu bytes", size);
        throw -50;
    }
    fAddress = address;
}

AutoVMBuffer::~AutoVMBuffer()
{
    if (fAddress != nullptr)
    {
        munmap(fAddress, fSize);
    }
}
} // namespace Zorbine
