#pragma once
// Whole-page buffers straight from the virtual-memory system.

namespace OrvoElectricFence
{
// The system page size in bytes.
unsigned long OrvoEFPageSize();

// n raised to the next whole number of pages.
unsigned long OrvoEFGetPageBytes(unsigned long n);

// Maps `length` bytes of fresh, zero-filled, private read-write memory; null on failure.
// Pass a length from OrvoEFGetPageBytes.
void* OrvoEFMapPages(unsigned long length);

// Unmaps what OrvoEFMapPages mapped, with the same length.
void OrvoEFUnmapPages(void* address, unsigned long length);
} // namespace OrvoElectricFence
