#include "engine/FireWireDCL.h"

#include <cstring>
#include <new>

#include "firewire/IOFWIsochPort.h"

namespace
{
constexpr UInt32 kPoolPageAlign = 4096;
}

BufferPool::~BufferPool()
{
    if (fBase)
        ::operator delete[](fBase, std::align_val_t(kPoolPageAlign));
}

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
    fBase = new (std::align_val_t(kPoolPageAlign), std::nothrow) UInt8[fReservedSize];
    if (!fBase)
        return false;
    std::memset(fBase, 0, fReservedSize);
    fBufferSize = fReservedSize;
    fNext = fBase;
    return true;
}

void* BufferPool::AllocateFromCurrentBlock(UInt32 size, UInt32 alignment, UInt32 boundary)
{
    if (!fBase)
        return nullptr;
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
    if (fCallback)
    {
        auto* c = static_cast<DCLCallProc*>(fPool->AllocateBytes(kDCLCallProcSize, kDCLAlign, 0));
        if (!c)
            return false;
        c->opcode = kDCLCallProcOp;
        c->proc = &DCLFragment::CallbackProc;
        c->procData = reinterpret_cast<DCLCallProcDataType>(this);
        Append(reinterpret_cast<DCLCommand*>(c));
    }
    if (withJump)
    {
        auto* j = static_cast<DCLJump*>(fPool->AllocateBytes(kDCLJumpSize, kDCLAlign, 0));
        if (!j)
            return false;
        j->opcode = kDCLJumpOp | kFWDCLOpDynamicFlag;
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
    fJump->pNextDCLCommand = reinterpret_cast<DCLCommand*>(other->GetLabel());
    if (alsoJump)
        fJump->pJumpDCLLabel = other->GetLabel();
}

void DCLFragment::SetJumpDestination(DCLLabel* label, bool notify, IOFWLocalIsochPort* port)
{
    if (!fJump || fJump->pJumpDCLLabel == label)
        return;
    fJump->pJumpDCLLabel = label;
    if (notify && port)
    {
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
