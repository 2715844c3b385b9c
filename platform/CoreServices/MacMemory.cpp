// Memory Manager handles on the C heap.
#include "CoreServices/MacMemory.h"

#include <cstdlib>
#include <cstring>

namespace
{

// The master pointer is the first member, so a handle is the address of the block record.
struct Block
{
    Ptr fData;
    Size fSize;
    // Bytes allocated at fData: at least 1 and never less than fSize. Shrinking leaves it alone,
    // so going from 100 bytes to 10 and back to 80 reuses the block in place.
    Size fCapacity;
    SignedByte fState;
};

const SignedByte kLockedFlag = static_cast<SignedByte>(0x80);

// Successful calls overwrite this too, so a failure has to be read through MemError before the
// thread's next call; MemError itself leaves it unchanged.
thread_local OSErr tMemError = noErr;

Block* BlockOf(Handle h)
{
    return reinterpret_cast<Block*>(h);
}

Handle Allocate(Size byteCount, bool clear)
{
    if (byteCount < 0)
    {
        tMemError = memFullErr;
        return nullptr;
    }
    Block* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    // One byte at least, so that an empty handle still has a block.
    Ptr data = static_cast<Ptr>(clear ? std::calloc(1, byteCount ? byteCount : 1)
                                      : std::malloc(byteCount ? byteCount : 1));
    // Either allocation can fail alone. free accepts null, so both are released without asking
    // which one succeeded.
    if (block == nullptr || data == nullptr)
    {
        std::free(block);
        std::free(data);
        tMemError = memFullErr;
        return nullptr;
    }
    *block = Block{data, byteCount, byteCount ? byteCount : 1, 0};
    tMemError = noErr;
    return reinterpret_cast<Handle>(block);
}

} // namespace

Handle NewHandle(Size byteCount)
{
    return Allocate(byteCount, false);
}

Handle NewHandleClear(Size byteCount)
{
    return Allocate(byteCount, true);
}

void DisposeHandle(Handle h)
{
    if (h == nullptr)
    {
        tMemError = nilHandleErr;
        return;
    }
    std::free(BlockOf(h)->fData);
    std::free(BlockOf(h));
    tMemError = noErr;
}

Size GetHandleSize(Handle h)
{
    if (h == nullptr)
    {
        tMemError = nilHandleErr;
        return 0;
    }
    tMemError = noErr;
    return BlockOf(h)->fSize;
}

void SetHandleSize(Handle h, Size newSize)
{
    if (h == nullptr)
    {
        tMemError = nilHandleErr;
        return;
    }
    Block* block = BlockOf(h);
    if (newSize < 0)
    {
        tMemError = memFullErr;
        return;
    }
    if (newSize > block->fCapacity)
    {
        if (block->fState & kLockedFlag)
        {
            tMemError = memFullErr; // a locked block cannot move
            return;
        }
        // The result is held apart from fData because a failed realloc leaves the old block valid;
        // the handle then keeps its data and size. On success the data may have moved, so pointers
        // taken from the handle earlier are stale. The added bytes are not cleared, even for a
        // handle from NewHandleClear.
        Ptr data = static_cast<Ptr>(std::realloc(block->fData, newSize));
        if (data == nullptr)
        {
            tMemError = memFullErr;
            return;
        }
        block->fData = data;
        block->fCapacity = newSize;
    }
    block->fSize = newSize;
    tMemError = noErr;
}

void HLock(Handle h)
{
    if (h == nullptr)
    {
        tMemError = nilHandleErr;
        return;
    }
    BlockOf(h)->fState |= kLockedFlag;
    tMemError = noErr;
}

void HUnlock(Handle h)
{
    if (h == nullptr)
    {
        tMemError = nilHandleErr;
        return;
    }
    // The flag is -128 as a signed byte, and its complement is 127 (0x7F), so only the lock bit is
    // dropped. Locks are not counted: one HUnlock undoes several HLock calls.
    BlockOf(h)->fState &= static_cast<SignedByte>(~kLockedFlag);
    tMemError = noErr;
}

SignedByte HGetState(Handle h)
{
    if (h == nullptr)
    {
        tMemError = nilHandleErr;
        return 0;
    }
    tMemError = noErr;
    return BlockOf(h)->fState;
}

void HSetState(Handle h, SignedByte flags)
{
    if (h == nullptr)
    {
        tMemError = nilHandleErr;
        return;
    }
    // Replaces all the flags, so a value saved from HGetState restores an earlier lock, which a
    // plain HUnlock would lose.
    BlockOf(h)->fState = flags;
    tMemError = noErr;
}

OSErr MemError(void)
{
    return tMemError;
}
