// Helpers shared by the engine's own sources: big-endian words and whole-word stores for the
// blocks user space reads, holding a work loop's gate for a scope, and the quiet change around a
// change of the engine's streams.
#pragma once

#include "audio/IOAudioEngine.h"
#include "support/QuietChange.h"
#include "support/ScopeGuards.h"
#include "iocore/IOMemoryDescriptor.h"
#include "workloop/IOWorkLoop.h"

namespace FWAEngineInternal
{
inline UInt32 ToBig32(UInt32 v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(v);
#else
    return v;
#endif
}

inline UInt64 ToBig64(UInt64 v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
}

// Whole-word stores, so that a client reading without a lock never sees half a field. Nothing is
// stored without a block or where the block does not reach.
template <class T> void Store(IOBufferMemoryDescriptor* block, UInt32 offset, T value)
{
    if (!block)
        return;
    if (void* p = block->getBytesNoCopy(offset, sizeof(T)))
        __atomic_store(static_cast<T*>(p), &value, __ATOMIC_RELAXED);
}

// Holds a work loop's gate for a scope (the gate is recursive; a null loop holds nothing).
using Gate = FWAScope::GateClosed;
} // namespace FWAEngineInternal

// In engine members: the device work loop's gate, which serialises everything that reaches the
// box's register protocol, held for the rest of the scope.
#define DEVICE_GATE                                                                                          \
    FWAEngineInternal::Gate deviceGate(fDeviceServices ? fDeviceServices->GetDeviceWorkLoop() : nullptr)
