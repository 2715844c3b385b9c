// A bounded first-in first-out queue of pointers, safe between one thread that enqueues and others
// that dequeue. It does not retain what it holds: whoever enqueues hands its reference over.
#pragma once

#include "CoreFoundation/CoreFoundation.h"

#include <cstdint>

typedef struct opaqueCMSimpleQueue* CMSimpleQueueRef;

enum : OSStatus
{
    kCMSimpleQueueError_AllocationFailed = -12770,
    kCMSimpleQueueError_RequiredParameterMissing = -12771,
    kCMSimpleQueueError_ParameterOutOfRange = -12772,
    kCMSimpleQueueError_QueueIsFull = -12773,
};

// A queue of capacity elements (at least 1); released with CFRelease.
OSStatus CMSimpleQueueCreate(CFAllocatorRef allocator, int32_t capacity, CMSimpleQueueRef* queueOut);
// Appends element (not null); kCMSimpleQueueError_QueueIsFull when full.
OSStatus CMSimpleQueueEnqueue(CMSimpleQueueRef queue, const void* element);
// The oldest element, removed; null when empty.
const void* CMSimpleQueueDequeue(CMSimpleQueueRef queue);
// The oldest element, left in place; null when empty.
const void* CMSimpleQueueGetHead(CMSimpleQueueRef queue);
// Empties the queue (what it held is not released).
OSStatus CMSimpleQueueReset(CMSimpleQueueRef queue);
int32_t CMSimpleQueueGetCapacity(CMSimpleQueueRef queue);
int32_t CMSimpleQueueGetCount(CMSimpleQueueRef queue);

// Count over capacity: 0 empty, 1 full (0 for a null queue).
inline Float32 CMSimpleQueueGetFullness(CMSimpleQueueRef queue)
{
    const int32_t capacity = CMSimpleQueueGetCapacity(queue);
    return capacity ? Float32(CMSimpleQueueGetCount(queue)) / Float32(capacity) : 0.0f;
}
