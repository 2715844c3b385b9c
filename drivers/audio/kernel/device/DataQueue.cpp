/*
 * Provides two queues of fixed size. DataQueue is a byte ring over one buffer: fWrite and fRead
 * wrap at fEnd, fUsed counts the bytes waiting, and fSkipOwed holds what a reader threw out before
 * it arrived. OrvoPacketQueue is a list of preallocated nodes used as a ring, stepping along fNext
 * and from the last node back to fHead; Init must build it before use. Neither allocates while
 * data moves. Data that does not fit is cut or refused, unless EnQueue is told to overwrite.
 */
#include "device/DataQueue.h"

#include <cstddef>
#include <cstring>
#include <new>

// ---- DataQueue

DataQueue::DataQueue(SInt32 capacity)
{
    // A capacity of zero or less, or a failed allocation, leaves no buffer, and the other members
    // keep their initial values.
    if (capacity > 0)
        fBuffer = new (std::nothrow) UInt8[size_t(capacity)];
    if (!fBuffer)
        return;
    fCapacity = capacity;
    fStart = fWrite = fRead = fBuffer;
    fEnd = fBuffer + capacity;
}

DataQueue::~DataQueue()
{
    delete[] fBuffer;
}

// Takes the oldest byte out of the queue, whatever the name suggests.
SInt32 DataQueue::GetBytetoQueue(UInt8& byte)
{
    if (fUsed <= 0)
        return kQueueEmpty;
    byte = *fRead++;
    if (fRead >= fEnd)
        fRead = fStart;
    fUsed--;
    return kQueueOK;
}

SInt32 DataQueue::AddToQueue(const UInt8* bytes, SInt32 count)
{
    if (!bytes || count <= 0)
        return 0;
    // Accepts only what fits and returns that number, so the caller must look at the result. Two
    // runs are enough: in a ring of 8 with fWrite at offset 6, adding 5 bytes copies 2 at the end
    // and 3 at the start.
    const SInt32 n = count < fCapacity - fUsed ? count : fCapacity - fUsed;
    SInt32 added = 0;
    while (added < n)
    {
        const SInt32 run = SInt32(fEnd - fWrite) < n - added ? SInt32(fEnd - fWrite) : n - added;
        std::memcpy(fWrite, bytes + added, size_t(run));
        fWrite += run;
        if (fWrite >= fEnd)
            fWrite = fStart;
        added += run;
    }
    fUsed += added;
    return added;
}

namespace
{
// Items of W bytes, stride apart, to consecutive bytes; W is a constant so each copy is inlined.
template <SInt32 W> void Gather(UInt8* to, const UInt8* from, SInt32 stride, SInt32 count)
{
    for (SInt32 i = 0; i < count; ++i, to += W, from += stride)
        std::memcpy(to, from, W);
}

void GatherItems(UInt8* to, const UInt8* from, SInt32 stride, SInt32 count, SInt32 width)
{
    switch (width)
    {
    case 1:
        Gather<1>(to, from, stride, count);
        break;
    case 2:
        Gather<2>(to, from, stride, count);
        break;
    case 3:
        Gather<3>(to, from, stride, count);
        break;
    default:
        Gather<4>(to, from, stride, count);
        break;
    }
}
} // namespace

SInt32 DataQueue::GatherToQueue(const UInt8* first, SInt32 stride, SInt32 count, SInt32 width)
{
    if (!first || count <= 0 || width < 1 || width > 4)
        return 0;
    // Only whole items are accepted: 8 free bytes at width 3 take 2 items and leave 2 bytes
    // unused. The result counts items, while fUsed grows in bytes.
    const SInt32 fit = (fCapacity - fUsed) / width;
    const SInt32 n = count < fit ? count : fit;
    const UInt8* from = first;
    for (SInt32 done = 0; done < n;)
    {
        // Whole items up to the end of the buffer in one run; an item that straddles the end goes
        // byte by byte.
        const SInt32 whole = SInt32(fEnd - fWrite) / width;
        const SInt32 run = whole < n - done ? whole : n - done;
        if (run > 0)
        {
            GatherItems(fWrite, from, stride, run, width);
            fWrite += run * width;
            from += ptrdiff_t(run) * stride;
            done += run;
        }
        else
        {
            // With 2 bytes left before the end and a width of 3, two bytes go there and the third
            // goes to the start.
            for (SInt32 b = 0; b < width; ++b)
            {
                *fWrite++ = from[b];
                if (fWrite >= fEnd)
                    fWrite = fStart;
            }
            from += stride;
            ++done;
        }
        if (fWrite >= fEnd)
            fWrite = fStart;
    }
    fUsed += n * width;
    return n;
}

SInt32 DataQueue::RemovefromQueue(UInt8* out, SInt32 count)
{
    UInt8 byte;
    // Bytes owed to an earlier ThrowOutNextNElements are dropped first. If the queue runs dry
    // before the debt is paid, the reader gets nothing.
    while (fSkipOwed > 0)
    {
        if (GetBytetoQueue(byte) != kQueueOK)
            return 0;
        fSkipOwed--;
    }
    if (!out || count <= 0)
        return 0;
    SInt32 copied = 0;
    while (copied < count && GetBytetoQueue(out[copied]) == kQueueOK)
        copied++;
    return copied;
}

void DataQueue::ThrowOutNextNElements(UInt32 n)
{
    // The count comes from a client: an owed skip stops at the largest count instead of wrapping
    // into a negative one.
    const UInt32 room = UInt32(0x7FFFFFFF) - UInt32(fSkipOwed);
    // Throwing out 10 with 6 waiting drops those 6 and leaves 4 owed, to be taken from bytes that
    // arrive later.
    fSkipOwed += SInt32(n < room ? n : room);
    UInt8 byte;
    while (fSkipOwed > 0 && GetBytetoQueue(byte) == kQueueOK)
        fSkipOwed--;
}

void DataQueue::ResetQueue()
{
    fWrite = fRead = fStart;
    fUsed = 0;
    fSkipOwed = 0;
}

SInt32 DataQueue::GetQueueStatus() const
{
    // Equal pointers mean either empty or full, because a full ring has wrapped back onto its read
    // position. fUsed tells the two apart.
    if (fRead != fWrite)
        return kPartlyFilled;
    return fUsed != 0 ? kFull : kEmpty;
}

const UInt8* DataQueue::BeginDirectReadFromQueue(SInt32& count, bool& wrapped) const
{
    wrapped = false;
    if (fUsed <= 0)
    {
        count = 0;
        return nullptr;
    }
    if (count > fUsed)
        count = fUsed;
    if (count < 0)
        count = 0;
    // Only one contiguous run can be handed out. In a ring of 8 with fRead at offset 5, asking for
    // 6 waiting bytes gives a count of 3 and wrapped true. A run that ends exactly at fEnd reports
    // wrapped as well. Nothing is consumed until EndDirectReadFromQueue.
    if (fRead + count >= fEnd)
    {
        count = SInt32(fEnd - fRead);
        wrapped = true;
    }
    return fRead;
}

void DataQueue::EndDirectReadFromQueue(SInt32 n)
{
    // Never past what is waiting or the end of the run a direct read can see.
    const SInt32 run = SInt32(fEnd - fRead);
    if (n > fUsed)
        n = fUsed;
    if (n > run)
        n = run;
    if (n <= 0)
        return;
    fRead += n;
    fUsed -= n;
    if (fRead >= fEnd)
        fRead = fStart;
}

// ---- OrvoPacketQueue

OrvoPacketQueue::~OrvoPacketQueue()
{
    ClearPacketsFromQueue();
}

void OrvoPacketQueue::Init(UInt32 count)
{
    ClearPacketsFromQueue();
    // AddPacketToQueue ignores a null node, so failed allocations leave a shorter queue that still
    // works.
    for (UInt32 i = 0; i < count; i++)
        AddPacketToQueue(new (std::nothrow) OrvoPacket);
    fWrite = fRead = fHead;
    fEmpty = true;
    fUsedCount = 0;
}

// Takes ownership of the node, which ClearPacketsFromQueue deletes.
void OrvoPacketQueue::AddPacketToQueue(OrvoPacket* node)
{
    if (!node)
        return;
    node->fNext = nullptr;
    if (fTail)
        fTail->fNext = node;
    else
        fHead = node;
    fTail = node;
    fNodeCount++;
}

UInt32 OrvoPacketQueue::EnQueue(const void* data, UInt32 length, bool overwrite)
{
    if (!data || length == 0 || fNodeCount == 0 || !fWrite)
        return 0;
    const bool full = fUsedCount >= fNodeCount;
    if (full && !overwrite)
        return 0;
    if (!full)
        fUsedCount++;
    // Longer data is cut to kDataBytes, and the return value tells how much was kept.
    const UInt32 n = length < OrvoPacket::kDataBytes ? length : OrvoPacket::kDataBytes;
    std::memcpy(fWrite->fData, data, n);
    fWrite->fLength = n;
    fWrite = fWrite->fNext ? fWrite->fNext : fHead;
    // Replacing: the oldest packet is the one just overwritten.
    if (full)
        fRead = fRead->fNext ? fRead->fNext : fHead;
    fEmpty = false;
    return n;
}

UInt32 OrvoPacketQueue::DeQueue(void* out, UInt32 length)
{
    if (fEmpty || fUsedCount == 0 || !fRead)
        return 0;
    UInt32 n = length < fRead->fLength ? length : fRead->fLength;
    if (!out)
        n = 0;
    if (n)
        std::memcpy(out, fRead->fData, n);
    // The packet is used up even if length was shorter than its data or out was null; what was not
    // copied is lost.
    fUsedCount--;
    fRead = fRead->fNext ? fRead->fNext : fHead;
    if (fRead == fWrite)
        fEmpty = true;
    return n;
}

void OrvoPacketQueue::ResetQueue()
{
    // Drains without copying and keeps the nodes for reuse.
    while (fUsedCount > 0)
        DeQueue(nullptr, 0);
    fEmpty = true;
}

void OrvoPacketQueue::ClearPacketsFromQueue()
{
    OrvoPacket* node = fHead;
    for (UInt32 i = 0; i < fNodeCount && node; i++)
    {
        // The link has to be read before the node is deleted.
        OrvoPacket* next = node->fNext;
        delete node;
        node = next;
    }
    fHead = fTail = fWrite = fRead = nullptr;
    fNodeCount = 0;
    fUsedCount = 0;
    fEmpty = true;
}
