/*
 * Lays out FireWire DCL programs in one block of memory and chains their commands. BufferPool
 * applies the same placement rule when reserving and when allocating, and its block comes from and
 * returns to a small cache shared by the pools. DCLFragment takes commands from such a pool,
 * appends them to a linked list and can close it with a callback and a jump. Fragments hold
 * pointers into the pool without owning it, so the pool has to outlive their use.
 */
#include "engine/FireWireDCL.h"

#include <atomic>
#include <cstring>
#include <new>

#include "firewire/IOFWIsochPort.h"
#include "support/ScopeGuards.h"

namespace
{
constexpr UInt32 kPoolPageAlign = 4096;

// The blocks of pools deleted lately, kept for the next pools: a stream restart deletes its
// programs and builds them again at once, mostly at the same size, and memory touched for the
// first time costs a page fault per page, far more than zero-filling memory already in use.
// A few blocks are kept; a block is taken for a pool that needs at least half of it.
class PoolBlockCache
{
public:
    static PoolBlockCache& Get()
    {
        // The cache is not destroyed at exit, so a pool that goes away late can still give its
        // block back.
        static auto* cache = new PoolBlockCache;
        return *cache;
    }

    // A kept block of at least size bytes (its size in capacity), or null.
    UInt8* Take(UInt32 size, UInt32& capacity)
    {
        FWAScope::LockHeld l(fLock);
        int best = -1;
        // Picks the tightest fit: a request for 10000 bytes accepts blocks of 10000 to 20001 bytes
        // and takes the smallest of them.
        for (int i = 0; i < kBlocks; ++i)
            if (fBlocks[i].base && fBlocks[i].size >= size && fBlocks[i].size / 2 <= size &&
                (best < 0 || fBlocks[i].size < fBlocks[best].size))
                best = i;
        if (best < 0)
            return nullptr;
        UInt8* base = fBlocks[best].base;
        capacity = fBlocks[best].size;
        fBlocks[best] = {};
        return base;
    }

    // Keeps the block, in place of the oldest kept one when all places are taken (that one is freed).
    void Give(UInt8* base, UInt32 size)
    {
        // Carries the displaced block out of the locked scope, so that other pools do not wait
        // while it is freed.
        UInt8* freed = nullptr;
        {
            FWAScope::LockHeld l(fLock);
            // Ages grow with each block given, so the lowest one marks the oldest block; an empty
            // place ends the search at once.
            int slot = 0;
            for (int i = 0; i < kBlocks; ++i)
                if (!fBlocks[i].base || fBlocks[i].age < fBlocks[slot].age)
                {
                    slot = i;
                    if (!fBlocks[i].base)
                        break;
                }
            freed = fBlocks[slot].base;
            fBlocks[slot] = {base, size, ++fAge};
        }
        if (freed)
            ::operator delete[](freed, std::align_val_t(kPoolPageAlign));
    }

private:
    struct Block
    {
        UInt8* base = nullptr;
        UInt32 size = 0;
        UInt64 age = 0;
    };
    static constexpr int kBlocks = 4;
    PoolBlockCache() : fLock(IOLockAlloc()) {}
    IOLock* fLock;
    Block fBlocks[kBlocks];
    UInt64 fAge = 0;
};
} // namespace

BufferPool::~BufferPool()
{
    // Hands over the capacity and not the reserved size, so a larger reused block keeps its true
    // size in the cache.
    if (fBase)
        PoolBlockCache::Get().Give(fBase, fCapacity);
}

// The mask needs a power of two as alignment, and the boundary has to be a multiple of it, or
// moving there would lose the alignment. Offset 4070 with size 100, alignment 16 and boundary 4096
// is raised to 4080 and then, since 4180 lies past the boundary, to 4096. A size above the
// boundary crosses one wherever it starts.
UInt64 BufferPool::Place(UInt64 offset, UInt32 size, UInt32 alignment, UInt32 boundary)
{
    if (alignment > 1)
        offset = (offset + alignment - 1) & ~UInt64(alignment - 1);
    if (boundary)
    {
        UInt64 next = (offset / boundary + 1) * boundary;
        if (offset + size > next)
            offset = next;
    }
    return offset;
}

void BufferPool::ReserveBytes(UInt32 size, UInt32 alignment, UInt32 boundary)
{
    fReservedSize = UInt32(Place(fReservedSize, size, alignment, boundary) + size);
}

bool BufferPool::AllocateReservedSpace()
{
    if (fBase || fReservedSize == 0)
        return false;
    // Page aligned, so that alignments and boundaries up to a page hold for real addresses too.
    fBase = PoolBlockCache::Get().Take(fReservedSize, fCapacity);
    if (!fBase)
    {
        fBase = new (std::align_val_t(kPoolPageAlign), std::nothrow) UInt8[fReservedSize];
        fCapacity = fReservedSize;
    }
    if (!fBase)
        return false;
    // A reused block still holds old contents, so the part about to be used is cleared. The buffer
    // size below is the reserved size even if the block is larger, so a request beyond the
    // reservation fails with a reused block as with a new one.
    std::memset(fBase, 0, fReservedSize);
    fBufferSize = fReservedSize;
    fNext = fBase;
    return true;
}

void* BufferPool::AllocateFromCurrentBlock(UInt32 size, UInt32 alignment, UInt32 boundary)
{
    if (!fBase)
        return nullptr;
    // A refused request leaves fNext where it was, so a smaller one may still fit.
    UInt64 start = Place(UInt64(fNext - fBase), size, alignment, boundary);
    if (start + size > fBufferSize)
        return nullptr;
    fNext = fBase + start + size;
    return fBase + start;
}

void* BufferPool::AllocateBytes(UInt32 size, UInt32 alignment, UInt32 boundary)
{
    return AllocateFromCurrentBlock(size, alignment, boundary);
}

// ---- DCLFragment ----

DCLFragment::DCLFragment(BufferPool* pool, SInt32 capacity, Callback* callback)
{
    Build(pool, capacity, callback);
}

bool DCLFragment::Build(BufferPool* pool, SInt32 capacity, Callback* callback)
{
    if (fPool || !pool)
        return false;
    // Set before the allocations, so a fragment whose build failed refuses another attempt. Label
    // and table are then taken in the order in which ReservePoolSpaceStart reserves them.
    fPool = pool;
    fCapacity = capacity < 0 ? 0 : capacity;
    fCallback = callback;
    fLabel = static_cast<DCLLabel*>(fPool->AllocateBytes(kDCLLabelSize, kDCLAlign, 0));
    if (!fLabel)
        return false;
    fLabel->opcode = kDCLLabelOp;
    fTail = reinterpret_cast<DCLCommand*>(fLabel);
    if (fCapacity)
        fTransfers = static_cast<DCLTransferPacket**>(
            fPool->AllocateBytes(UInt32(fCapacity * sizeof(void*)), kDCLAlign, 0));
    return IsValid();
}

void DCLFragment::ReservePoolSpaceStart(BufferPool* pool, SInt32 capacity)
{
    pool->ReserveBytes(kDCLLabelSize, kDCLAlign, 0);
    if (capacity > 0)
        pool->ReserveBytes(UInt32(capacity * sizeof(void*)), kDCLAlign, 0);
}

void DCLFragment::ReservePoolSpaceFinish(BufferPool* pool, bool withJump, bool withCallback)
{
    // The order mirrors FinishFragment. The flags have to match the fragment's callback and the
    // argument given there, or the pool may run short at the end.
    if (withCallback)
        pool->ReserveBytes(kDCLCallProcSize, kDCLAlign, 0);
    if (withJump)
        pool->ReserveBytes(kDCLJumpSize, kDCLAlign, 0);
}

void DCLFragment::Append(DCLCommand* command)
{
    command->pNextDCLCommand = nullptr;
    if (fTail)
        fTail->pNextDCLCommand = command;
    fTail = command;
}

DCLLabel* DCLFragment::AddLabel()
{
    auto* c = static_cast<DCLLabel*>(fPool->AllocateBytes(kDCLLabelSize, kDCLAlign, 0));
    if (!c)
        return nullptr;
    c->opcode = kDCLLabelOp;
    Append(reinterpret_cast<DCLCommand*>(c));
    return c;
}

DCLPtrTimeStamp* DCLFragment::AddTimeStamp()
{
    auto* c = static_cast<DCLPtrTimeStamp*>(fPool->AllocateBytes(kDCLTimeStampSize, kDCLAlign, 0));
    if (!c)
        return nullptr;
    c->opcode = kDCLPtrTimeStampOp;
    // The time stamp lives right behind the command.
    c->timeStampPtr = reinterpret_cast<UInt32*>(reinterpret_cast<UInt8*>(c) + sizeof(DCLPtrTimeStamp));
    Append(reinterpret_cast<DCLCommand*>(c));
    return c;
}

DCLSetTagSyncBits* DCLFragment::AddSetTagSyncBits(UInt16 tag, UInt16 sync)
{
    auto* c = static_cast<DCLSetTagSyncBits*>(fPool->AllocateBytes(kDCLTagSyncSize, kDCLAlign, 0));
    if (!c)
        return nullptr;
    c->opcode = kDCLSetTagSyncBitsOp;
    c->tagBits = tag;
    c->syncBits = sync;
    Append(reinterpret_cast<DCLCommand*>(c));
    return c;
}

DCLTransferPacket* DCLFragment::AddTransferPacket(UInt32 opcode, void* buffer, UInt32 bytes)
{
    // Checked before the pool is touched, so a packet beyond the capacity costs no space. The
    // command keeps the buffer's address and not a copy of its data, so the buffer must stay valid
    // while the program uses it.
    if (fCount >= fCapacity || !fTransfers)
        return nullptr;
    auto* c = static_cast<DCLTransferPacket*>(fPool->AllocateBytes(kDCLTransferSize, kDCLAlign, 0));
    if (!c)
        return nullptr;
    c->opcode = opcode;
    c->buffer = buffer;
    c->size = bytes;
    Append(reinterpret_cast<DCLCommand*>(c));
    fTransfers[fCount++] = c;
    return c;
}

bool DCLFragment::FinishFragment(bool withJump)
{
    // The callback goes ahead of the jump, because execution leaves the fragment at the jump and
    // would not reach a command behind it.
    if (fCallback)
    {
        auto* c = static_cast<DCLCallProc*>(fPool->AllocateBytes(kDCLCallProcSize, kDCLAlign, 0));
        if (!c)
            return false;
        c->opcode = kDCLCallProcOp;
        c->proc = &DCLFragment::CallbackProc;
        // CallbackProc gets the fragment back from this address, so the fragment must not be
        // destroyed while the program can still call it.
        c->procData = reinterpret_cast<DCLCallProcDataType>(this);
        Append(reinterpret_cast<DCLCommand*>(c));
    }
    if (withJump)
    {
        auto* j = static_cast<DCLJump*>(fPool->AllocateBytes(kDCLJumpSize, kDCLAlign, 0));
        if (!j)
            return false;
        j->opcode = kDCLJumpOp | kFWDCLOpDynamicFlag;
        // Until LinkTo or SetJumpDestination aims it elsewhere, the jump returns to this
        // fragment's own label and the fragment repeats.
        j->pJumpDCLLabel = fLabel;
        Append(reinterpret_cast<DCLCommand*>(j));
        fJump = j;
    }
    if (fTail)
        fTail->pNextDCLCommand = nullptr;
    return true;
}

void DCLFragment::LinkTo(DCLFragment* other, bool alsoJump)
{
    if (!fJump || !other)
        return;
    // The next pointer chains the fragments into one command list, while the jump target decides
    // where execution goes. Both are plain stores, so this belongs to building a program;
    // SetJumpDestination is the way to redirect a running one.
    fJump->pNextDCLCommand = reinterpret_cast<DCLCommand*>(other->GetLabel());
    if (alsoJump)
        fJump->pJumpDCLLabel = other->GetLabel();
}

void DCLFragment::SetJumpDestination(DCLLabel* label, bool notify, IOFWLocalIsochPort* port)
{
    if (!fJump || fJump->pJumpDCLLabel == label)
        return;
    // The controller follows the jump while the program runs: it reads the target with acquire order.
    std::atomic_ref<DCLLabel*>(fJump->pJumpDCLLabel).store(label, std::memory_order_release);
    if (notify && port)
    {
        // The port is told after the store, so it finds the new target when it handles the change.
        // It takes a list of commands, here a list of one.
        DCLCommand* c = reinterpret_cast<DCLCommand*>(fJump);
        port->notify(kFWDCLModifyNotification, &c, 1);
    }
}

void DCLFragment::CallbackProc(DCLCommand* command)
{
    auto* call = reinterpret_cast<DCLCallProc*>(command);
    auto* fragment = reinterpret_cast<DCLFragment*>(call->procData);
    if (fragment && fragment->fCallback)
        fragment->fCallback->Invoke();
}
