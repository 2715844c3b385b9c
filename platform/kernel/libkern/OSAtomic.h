// Atomic operations on plain integers shared between threads. Each returns the value the
// location held before the operation (OSCompareAndSwap: whether the swap happened).
#pragma once

#include "libkern/OSTypes.h"

// On failure the builtin writes the value it found into oldValue, which is only this function's
// copy. The caller learns just that the swap failed and must read the location again before
// retrying. The false argument asks for the strong form, which does not fail spuriously.
inline bool OSCompareAndSwap(UInt32 oldValue, UInt32 newValue, volatile UInt32* address)
{
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}
inline bool OSCompareAndSwap64(UInt64 oldValue, UInt64 newValue, volatile UInt64* address)
{
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}
inline bool OSCompareAndSwapPtr(void* oldValue, void* newValue, void* volatile* address)
{
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}
// Adding 3 to a location that holds 5 returns 5 and leaves 8.
inline SInt32 OSAddAtomic(SInt32 amount, volatile SInt32* address)
{
    return __atomic_fetch_add(address, amount, __ATOMIC_SEQ_CST);
}
inline SInt64 OSAddAtomic64(SInt64 amount, volatile SInt64* address)
{
    return __atomic_fetch_add(address, amount, __ATOMIC_SEQ_CST);
}
inline SInt32 OSIncrementAtomic(volatile SInt32* address)
{
    return OSAddAtomic(1, address);
}
// A counter that this call takes to zero shows as a return value of 1, not 0.
inline SInt32 OSDecrementAtomic(volatile SInt32* address)
{
    return OSAddAtomic(-1, address);
}
inline UInt32 OSBitOrAtomic(UInt32 mask, volatile UInt32* address)
{
    return __atomic_fetch_or(address, mask, __ATOMIC_SEQ_CST);
}
// The mask names the bits to keep: to clear bit 2, pass ~4u.
inline UInt32 OSBitAndAtomic(UInt32 mask, volatile UInt32* address)
{
    return __atomic_fetch_and(address, mask, __ATOMIC_SEQ_CST);
}
inline UInt32 OSBitXorAtomic(UInt32 mask, volatile UInt32* address)
{
    return __atomic_fetch_xor(address, mask, __ATOMIC_SEQ_CST);
}
inline void OSMemoryBarrier()
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
