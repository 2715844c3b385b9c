// A block of memory that holds one sample's data: made with its own memory (allocated at once on
// request) or over the caller's memory, and read through a data pointer.
#pragma once

#include "CoreFoundation/CoreFoundation.h"

#include <cstddef>
#include <cstdint>

typedef struct OpaqueCMBlockBuffer* CMBlockBufferRef;
typedef uint32_t CMBlockBufferFlags;

enum : CMBlockBufferFlags
{
    kCMBlockBufferAssureMemoryNowFlag = 1u << 0,
};

enum : OSStatus
{
    kCMBlockBufferNoErr = 0,
    kCMBlockBufferStructureAllocationFailedErr = -12700,
    kCMBlockBufferBlockAllocationFailedErr = -12701,
    kCMBlockBufferBadCustomBlockSourceErr = -12702,
    kCMBlockBufferBadOffsetParameterErr = -12703,
    kCMBlockBufferBadLengthParameterErr = -12704,
    kCMBlockBufferBadPointerParameterErr = -12705,
    kCMBlockBufferEmptyBBufErr = -12706,
};

struct CMBlockBufferCustomBlockSource; // not supported: must be null

// memoryBlock null: the buffer allocates blockLength bytes (now, with kCMBlockBufferAssureMemoryNowFlag,
// else on first use) and frees them. memoryBlock given: the buffer uses it and frees it with free()
// unless blockAllocator is kCFAllocatorNull. The data are dataLength bytes from offsetToData.
OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef structureAllocator, void* memoryBlock,
                                            size_t blockLength, CFAllocatorRef blockAllocator,
                                            const CMBlockBufferCustomBlockSource* customBlockSource,
                                            size_t offsetToData, size_t dataLength, CMBlockBufferFlags flags,
                                            CMBlockBufferRef* blockBufferOut);
// The data at offset: its contiguous length from there, the total length and the pointer.
OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset, size_t* lengthAtOffsetOut,
                                     size_t* totalLengthOut, char** dataPointerOut);
size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);
Boolean CMBlockBufferIsEmpty(CMBlockBufferRef buffer);
// Whether [offset, offset + length) lies in one contiguous block (length 0: to the end).
Boolean CMBlockBufferIsRangeContiguous(CMBlockBufferRef buffer, size_t offset, size_t length);
