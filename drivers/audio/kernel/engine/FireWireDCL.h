// Building blocks of the FireWire transfer programs: a two-phase allocator that carves DCL commands
// and packet buffers out of one zero-filled block, and a labelled run of DCL commands closed by an
// optional callback and a dynamic jump.
#pragma once

#include <cstddef>

#include "libkern/OSTypes.h"
#include "firewire/IOFWDCL.h"

class IOFWLocalIsochPort;

// First phase: ReserveBytes for everything, in order. Then AllocateReservedSpace, and the second
// phase: AllocateBytes with exactly the same sizes in the same order.
class BufferPool
{
public:
    BufferPool() = default;
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    void ReserveBytes(UInt32 size, UInt32 alignment, UInt32 boundary);
    bool AllocateReservedSpace();
    // Null when the block would end beyond the buffer.
    void* AllocateBytes(UInt32 size, UInt32 alignment, UInt32 boundary);

    UInt32 GetReservedSize() const { return fReservedSize; }
    UInt32 GetBufferSize() const { return fBufferSize; }
    UInt8* GetBase() const { return fBase; }

private:
    // Offset at which a block of size bytes starts when placed at or after offset.
    static UInt64 Place(UInt64 offset, UInt32 size, UInt32 alignment, UInt32 boundary);
    void* AllocateFromCurrentBlock(UInt32 size, UInt32 alignment, UInt32 boundary);

    UInt32 fReservedSize = 0;
    UInt32 fBufferSize = 0;
    UInt32 fCapacity = 0; // bytes of the block under fBase (a reused block may be larger)
    UInt8* fBase = nullptr;
    UInt8* fNext = nullptr;
};

// Command sizes in the pool (the stand-in's records, rounded to pointer alignment).
constexpr UInt32 kDCLAlign = alignof(void*);
constexpr UInt32 DCLSize(std::size_t s)
{
    return UInt32((s + kDCLAlign - 1) & ~std::size_t(kDCLAlign - 1));
}
constexpr UInt32 kDCLLabelSize = DCLSize(sizeof(DCLLabel));
constexpr UInt32 kDCLTransferSize = DCLSize(sizeof(DCLTransferPacket));
constexpr UInt32 kDCLCallProcSize = DCLSize(sizeof(DCLCallProc));
constexpr UInt32 kDCLJumpSize = DCLSize(sizeof(DCLJump));
constexpr UInt32 kDCLTagSyncSize = DCLSize(sizeof(DCLSetTagSyncBits));
constexpr UInt32 kDCLTimeStampSize = DCLSize(sizeof(DCLPtrTimeStamp) + sizeof(UInt32));

class DCLFragment
{
public:
    class Callback
    {
    public:
        virtual ~Callback() = default;
        virtual void Invoke() = 0;
    };

    // Allocates the label and the transfer table from the pool; IsValid tells whether that worked.
    DCLFragment(BufferPool* pool, SInt32 capacity, Callback* callback);
    // An empty fragment, to be built in place by Build (an array of fragments is one allocation).
    DCLFragment() = default;
    DCLFragment(const DCLFragment&) = delete;
    DCLFragment& operator=(const DCLFragment&) = delete;
    // What the constructor with a pool does, for a fragment not built yet; false when the pool
    // gave no room.
    bool Build(BufferPool* pool, SInt32 capacity, Callback* callback);
    bool IsValid() const { return fLabel && (fCapacity == 0 || fTransfers); }

    DCLLabel* AddLabel();
    DCLPtrTimeStamp* AddTimeStamp();
    DCLSetTagSyncBits* AddSetTagSyncBits(UInt16 tag, UInt16 sync);
    // Null when the pool is exhausted or the fragment already holds its capacity of transfers.
    DCLTransferPacket* AddTransferPacket(UInt32 opcode, void* buffer, UInt32 bytes);
    bool FinishFragment(bool withJump);

    // The jump links statically to the other fragment's label (and aims there when alsoJump).
    void LinkTo(DCLFragment* other, bool alsoJump);
    void SetJumpDestination(DCLLabel* label, bool notify, IOFWLocalIsochPort* port);

    DCLLabel* GetLabel() const { return fLabel; }
    DCLJump* GetJump() const { return fJump; }
    SInt32 GetCount() const { return fCount; }
    DCLTransferPacket* GetTransfer(SInt32 i) const { return i >= 0 && i < fCount ? fTransfers[i] : nullptr; }

    static void CallbackProc(DCLCommand* command);
    static void ReservePoolSpaceStart(BufferPool* pool, SInt32 capacity);
    static void ReservePoolSpaceFinish(BufferPool* pool, bool withJump, bool withCallback);

private:
    void Append(DCLCommand* command);

    BufferPool* fPool = nullptr;
    SInt32 fCapacity = 0;
    SInt32 fCount = 0;
    DCLLabel* fLabel = nullptr;
    DCLJump* fJump = nullptr;
    DCLTransferPacket** fTransfers = nullptr;
    Callback* fCallback = nullptr;
    DCLCommand* fTail = nullptr;
};

// Binds a fragment callback to a member function of its owner.
template <class T> class CallbackProxy1 : public DCLFragment::Callback
{
public:
    CallbackProxy1(T* target, void (T::*method)()) : fTarget(target), fMethod(method) {}
    void Invoke() override { (fTarget->*fMethod)(); }

private:
    T* fTarget;
    void (T::*fMethod)();
};
