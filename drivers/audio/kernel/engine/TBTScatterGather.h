// DMA descriptor tables of the Thunderbolt interfaces. A table is a ring of blocks in memory the
// interface reads: each block is a link entry (to the next block, with that block's byte length)
// and at most kMaxDescriptorsPerBlock data entries; a block never crosses a 4096-byte page of the
// table, and the last block links back to the first. An entry is four big-endian quadlets: 0; the
// byte length (bits 0-12) with 0x2000 for an address at or above 4 GB and, on request, 0x4000 and a
// channel number in bits 15-19; the physical address high and low.
#pragma once

#include "libkern/IOReturn.h"
#include "libkern/OSTypes.h"

class IODMACommand;
class IOMemoryDescriptor;

constexpr UInt32 kMaxDescriptorsPerBlock = 31;
constexpr UInt32 kDescriptorBytes = 16;
constexpr UInt32 kDescriptorHighAddress = 0x2000;
constexpr UInt32 kDescriptorChannel = 0x4000;

// The physical segments of a range of a memory descriptor, prepared for DMA while the list lives.
class ScatterGatherList
{
public:
    struct Segment
    {
        UInt64 fAddress;
        UInt64 fLength;
    };

    // On any failure the list is empty (GetCount() 0).
    ScatterGatherList(IOMemoryDescriptor* descriptor, UInt64 offset, UInt64 length);
    ~ScatterGatherList();
    ScatterGatherList(const ScatterGatherList&) = delete;
    ScatterGatherList& operator=(const ScatterGatherList&) = delete;

    void FreeSegments();
    UInt32 GetCount() const { return fCount; }
    const Segment* GetSegments() const { return fSegments; }

private:
    IODMACommand* fCommand = nullptr;
    bool fPrepared = false;
    Segment* fSegments = nullptr;
    UInt32 fCount = 0;
};

// Walks a list forward: the physical address of a byte offset.
class ScatterGatherCursor
{
public:
    explicit ScatterGatherCursor(const ScatterGatherList* list) : fList(list) {}
    // The physical address of the byte at offset, with the bytes left in its segment; 0 (and 0
    // bytes) for an offset behind the current segment, past the end, or without segments.
    UInt64 GetPhysicalSegment(UInt64 offset, UInt64& bytesLeft);

private:
    const ScatterGatherList* fList;
    UInt32 fIndex = 0;
    UInt64 fSegmentStart = 0;
};

class ScatterGatherTableBuilder
{
public:
    // table: the table's bytes; tableCursor: over the table's own segments; size: its bytes.
    ScatterGatherTableBuilder(UInt8* table, ScatterGatherCursor* tableCursor, UInt32 size,
                              UInt32 maxPerBlock);

    // Starts a block (at the next page when it would cross one); the sticky error or success.
    IOReturn StartDescriptorBlock();
    UInt32 GetBlockOffset() const { return fBlockOffset; }
    // One data entry for length bytes at offset of the data the cursor walks.
    void AddDescriptor(ScatterGatherCursor& dataCursor, UInt64 offset, UInt32 length, UInt32 channel,
                       bool channelFlag);
    void FinishDescriptorBlock();
    void FinishLastDescriptorBlock();
    IOReturn Validate() const { return fError; }
    UInt32 GetFirstBlockLength() const { return fFirstBlockLength; }
    UInt64 GetFirstPhysicalAddress() const { return fFirstSegmentAddress; }

private:
    void WriteEntry(UInt32 offset, UInt32 word1, UInt64 address);

    UInt8* fTable;
    ScatterGatherCursor* fTableCursor;
    UInt32 fSize;
    UInt64 fFirstSegmentAddress = 0;
    UInt64 fFirstSegmentLength = 0;
    UInt32 fMaxPerBlock;
    UInt32 fOffset = 0;
    UInt32 fBlockOffset = 0;
    UInt32 fBlockCount = 0;
    bool fBlockOpen = false;
    bool fHavePrevious = false;
    UInt32 fPreviousLinkOffset = 0;
    UInt32 fFirstBlockLength = 0;
    IOReturn fError = kIOReturnSuccess;
};
