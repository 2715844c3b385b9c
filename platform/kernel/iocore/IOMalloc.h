// Kernel memory allocation. Sizes are passed back on free, as the kernel's allocator wants them.
#pragma once

#include <cstddef>

void* IOMalloc(size_t size);
void IOFree(void* address, size_t size);
// Zero-filled.
void* IOMallocZero(size_t size);
// alignment: a power of two; null otherwise.
void* IOMallocAligned(size_t size, size_t alignment);
void IOFreeAligned(void* address, size_t size);
