// Two small queues of the effects boxes, both filled and drained on the device work loop (neither
// takes a lock):
// - DataQueue: a fixed-capacity ring of bytes (level-meter bytes, oscilloscope samples) with a
//   count of bytes still owed to be skipped;
// - OrvoPacketQueue: a ring of fixed-size packets (the mixer packets the DSP writes to the host),
//   built once, that can overwrite its oldest packet when full.
// All storage is allocated at construction (DataQueue) or Init (OrvoPacketQueue); adding and
// taking never allocate, so both may be used once per audio frame.
#pragma once

#include "libkern/OSTypes.h"

class DataQueue
{
public:
    // GetQueueStatus answers.
    enum : SInt32
    {
        kPartlyFilled = 0,
        kFull = 1,
        kEmpty = 2,
    };
    // AddBytetoQueue and GetBytetoQueue answers.
    enum : SInt32
    {
        kQueueOK = 0,
        kQueueFull = 1,
        kQueueEmpty = 2,
    };

    // A capacity that cannot be allocated (or is not positive) leaves a queue without a buffer:
    // IsAllocated is false, it holds nothing and takes nothing.
    explicit DataQueue(SInt32 capacity);
    virtual ~DataQueue();
    DataQueue(const DataQueue&) = delete;
    DataQueue& operator=(const DataQueue&) = delete;

    bool IsAllocated() const { return fBuffer != nullptr; }

    SInt32 AddBytetoQueue(UInt8 byte)
    {
        if (fUsed >= fCapacity)
            return kQueueFull;
        *fWrite++ = byte;
        if (fWrite >= fEnd)
            fWrite = fStart;
        fUsed++;
        return kQueueOK;
    }
    SInt32 GetBytetoQueue(UInt8& byte);
    // Appends until all are in or the queue is full (in at most two runs, at the end of the buffer
    // and from its start); the number appended.
    SInt32 AddToQueue(const UInt8* bytes, SInt32 count);
    // Appends items of width bytes (1 to 4), the first at first and each next one stride bytes
    // on, until count are in or the next one no longer fits whole; the number of items appended.
    // The same bytes as one AddToQueue per item, in one pass over the buffer.
    SInt32 GatherToQueue(const UInt8* first, SInt32 stride, SInt32 count, SInt32 width);
    // Discards the owed skip first (returning 0 when the queue runs empty before the skip is
    // paid), then copies up to count bytes; the number copied.
    SInt32 RemovefromQueue(UInt8* out, SInt32 count);
    // Adds n to the skip owed (which stops at the largest signed 32-bit count instead of
    // overflowing), then discards as many owed bytes as are waiting.
    void ThrowOutNextNElements(UInt32 n);
    void ResetQueue();
    SInt32 GetFreeSpaceinQueue() const { return fCapacity - fUsed; }
    SInt32 GetUsedSpaceinQueue() const { return fUsed; }
    SInt32 GetQueueSize() const { return fCapacity; }
    SInt32 GetSkipOwed() const { return fSkipOwed; }
    SInt32 GetQueueStatus() const;
    // Direct reads: the read position and a count of bytes that can be read there in one run
    // (count := min(count, used), cut at the end of the buffer with wrapped set); null when
    // empty. EndDirectReadFromQueue consumes n of them (at most that run).
    const UInt8* BeginDirectReadFromQueue(SInt32& count, bool& wrapped) const;
    void EndDirectReadFromQueue(SInt32 n);

private:
    UInt8* fStart = nullptr;
    UInt8* fEnd = nullptr;
    UInt8* fWrite = nullptr;
    UInt8* fRead = nullptr;
    SInt32 fCapacity = 0;
    SInt32 fUsed = 0;
    UInt8* fBuffer = nullptr; // new[]
    SInt32 fSkipOwed = 0;
};

// One packet of an OrvoPacketQueue.
struct OrvoPacket
{
    static constexpr UInt32 kDataBytes = 256;
    OrvoPacket* fNext = nullptr;
    UInt32 fLength = 0;
    UInt8 fData[kDataBytes] = {};
};

class OrvoPacketQueue
{
public:
    OrvoPacketQueue() = default;
    virtual ~OrvoPacketQueue();
    OrvoPacketQueue(const OrvoPacketQueue&) = delete;
    OrvoPacketQueue& operator=(const OrvoPacketQueue&) = delete;

    // Replaces any nodes with count zeroed ones; a node that cannot be allocated is left out
    // (GetNodeCount tells how many were made).
    void Init(UInt32 count);
    // Appends a node behind the tail (Init's helper); null is ignored.
    void AddPacketToQueue(OrvoPacket* node);
    // Stores min(length, 256) bytes as the newest packet; when full, refuses (0) unless
    // overwrite, which drops the oldest. 0 for null data, length 0 or no nodes.
    UInt32 EnQueue(const void* data, UInt32 length, bool overwrite);
    // Copies min(length, packet length) bytes of the oldest packet and drops it; 0 when empty.
    UInt32 DeQueue(void* out, UInt32 length);
    void ResetQueue();
    void ClearPacketsFromQueue();

    UInt32 GetNodeCount() const { return fNodeCount; }
    UInt32 GetUsedCount() const { return fUsedCount; }
    bool IsEmpty() const { return fEmpty; }

private:
    OrvoPacket* fHead = nullptr;
    OrvoPacket* fTail = nullptr;
    OrvoPacket* fWrite = nullptr;
    OrvoPacket* fRead = nullptr;
    bool fEmpty = true;
    UInt32 fNodeCount = 0;
    UInt32 fUsedCount = 0;
};
