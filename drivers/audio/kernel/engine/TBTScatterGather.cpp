/*
 * Builds the ring of DMA descriptors that tells the interface where the audio memory lies.
 * ScatterGatherList resolves a memory range to physical segments, and a ScatterGatherCursor walks
 * such a list forward to translate byte offsets. ScatterGatherTableBuilder uses one cursor for the
 * data and another for the table itself, since blocks are linked by physical address. Blocks are
 * filled with AddDescriptor, closed with FinishDescriptorBlock, and the ring is closed by
 * FinishLastDescriptorBlock. The first error sticks and turns later calls into no-ops, so Validate
 * can be asked once at the end.
 */
#include "engine/TBTScatterGather.h"

#include <new>

#include "iocore/IODMACommand.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
constexpr UInt32 kTablePage = 4096;

// Stores byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p.
void PutBE32(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}
} // namespace

// ---- ScatterGatherList

ScatterGatherList::ScatterGatherList(IOMemoryDescriptor* descriptor, UInt64 offset, UInt64 length)
{
    if (!descriptor || length == 0)
        return;
    // Host-order 64-bit output has the same layout as Segment, which lets the segments be written
    // straight into fSegments below.
    fCommand = IODMACommand::withSpecification(IODMACommand::OutputHost64, 64, 0x7FFFFFFF,
                                               IODMACommand::kMapped, 0, 1);
    if (!fCommand)
        return;
    // The most 4096-byte pages a range of this length can touch at any alignment: 1 byte needs 1,
    // 2 bytes may straddle a boundary and need 2, and 4098 bytes need 3.
    const UInt64 room = (length + 8190) / 4096;
    fSegments = new (std::nothrow) Segment[room];
    if (!fSegments || fCommand->setMemoryDescriptor(descriptor, false) != kIOReturnSuccess)
    {
        FreeSegments();
        return;
    }
    if (fCommand->prepare(offset, length, true, true) != kIOReturnSuccess)
    {
        FreeSegments();
        return;
    }
    // Set before the segments are generated, so the destructor still balances prepare if that step
    // fails.
    fPrepared = true;
    UInt64 at = 0;
    UInt32 n = UInt32(room);
    IODMACommand::Segment64* out = reinterpret_cast<IODMACommand::Segment64*>(fSegments);
    static_assert(sizeof(Segment) == sizeof(IODMACommand::Segment64));
    // Stopping short of the full length counts as failure too; a partial list would leave the end
    // of the range without addresses.
    if (fCommand->genIOVMSegments(&at, out, &n) != kIOReturnSuccess || at != length)
    {
        FreeSegments();
        return;
    }
    fCount = n;
}

// Drops only the segment array. The command stays prepared until the destructor runs, and a second
// call is harmless because the pointer is cleared.
void ScatterGatherList::FreeSegments()
{
    delete[] fSegments;
    fSegments = nullptr;
    fCount = 0;
}

ScatterGatherList::~ScatterGatherList()
{
    FreeSegments();
    if (fCommand)
    {
        if (fPrepared)
            fCommand->complete();
        fCommand->clearMemoryDescriptor(false);
        fCommand->release();
    }
}

// ---- ScatterGatherCursor

UInt64 ScatterGatherCursor::GetPhysicalSegment(UInt64 offset, UInt64& bytesLeft)
{
    bytesLeft = 0;
    // The cursor cannot go back to an earlier segment, so callers must ask for offsets in rising
    // order, or at least not before the current segment.
    if (!fList || fList->GetCount() == 0 || offset < fSegmentStart)
        return 0;
    const ScatterGatherList::Segment* s = fList->GetSegments();
    // With segments of 4096 and 8192 bytes, offset 5000 skips the first, so into is 904 and
    // bytesLeft is 7288.
    while (fIndex < fList->GetCount() && offset >= fSegmentStart + s[fIndex].fLength)
    {
        fSegmentStart += s[fIndex].fLength;
        fIndex++;
    }
    if (fIndex >= fList->GetCount())
        return 0;
    const UInt64 into = offset - fSegmentStart;
    bytesLeft = s[fIndex].fLength - into;
    return s[fIndex].fAddress + into;
}

// ---- ScatterGatherTableBuilder

ScatterGatherTableBuilder::ScatterGatherTableBuilder(UInt8* table, ScatterGatherCursor* tableCursor,
                                                     UInt32 size, UInt32 maxPerBlock)
    : fTable(table), fTableCursor(tableCursor), fSize(size), fMaxPerBlock(maxPerBlock)
{
    if (!table || !tableCursor || maxPerBlock == 0 || maxPerBlock > kMaxDescriptorsPerBlock)
    {
        fError = kIOReturnBadArgument;
        return;
    }
    // Looked up while the cursor is still at the start. The address is kept because the last
    // block's link needs it after the cursor has moved on.
    fFirstSegmentAddress = tableCursor->GetPhysicalSegment(0, fFirstSegmentLength);
    if (!fFirstSegmentAddress)
        fError = kIOReturnNotAligned;
}

void ScatterGatherTableBuilder::WriteEntry(UInt32 offset, UInt32 word1, UInt64 address)
{
    if (address >> 32)
        word1 |= kDescriptorHighAddress;
    UInt8* e = fTable + offset;
    PutBE32(e, 0);
    PutBE32(e + 4, word1);
    PutBE32(e + 8, UInt32(address >> 32));
    PutBE32(e + 12, UInt32(address));
}

// Reserves room for a full block, link included, before its real size is known. With 31 data
// entries that is 512 bytes: offset 3584 still fits its page, while 3600 moves up to 4096. Pages
// are counted from the table's start, so the table must begin on a page boundary.
IOReturn ScatterGatherTableBuilder::StartDescriptorBlock()
{
    if (fError)
        return fError;
    const UInt32 need = (fMaxPerBlock + 1) * kDescriptorBytes;
    UInt32 at = fOffset;
    if (at / kTablePage != (at + need - 1) / kTablePage)
        at = (at / kTablePage + 1) * kTablePage;
    if (UInt64(at) + need > fSize)
        return fError = kIOReturnOverrun;
    fBlockOffset = at;
    fBlockCount = 0;
    fBlockOpen = true;
    return kIOReturnSuccess;
}

void ScatterGatherTableBuilder::AddDescriptor(ScatterGatherCursor& dataCursor, UInt64 offset, UInt32 length,
                                              UInt32 channel, bool channelFlag)
{
    if (fError)
        return;
    if (!fBlockOpen && StartDescriptorBlock() != kIOReturnSuccess)
        return;
    if (fBlockCount == fMaxPerBlock)
    {
        FinishDescriptorBlock();
        if (StartDescriptorBlock() != kIOReturnSuccess)
            return;
    }
    UInt64 left = 0;
    const UInt64 address = dataCursor.GetPhysicalSegment(offset, left);
    // One entry describes one contiguous piece, so the data must not run into the next segment.
    // The length has 13 bits; a larger value would spill into the 0x2000 flag.
    if (!address || left < length || length == 0 || length > 0x1FFF)
    {
        fError = kIOReturnNotAligned;
        return;
    }
    UInt32 word1 = length;
    // Channel 3 with 256 bytes gives 0x100 + 0x4000 + 0x18000 = 0x1C100.
    if (channelFlag)
        word1 |= kDescriptorChannel | (channel & 0x1F) << 15;
    // Entry 0 of the block is left for the link, which is written once the next block is closed.
    WriteEntry(fBlockOffset + (fBlockCount + 1) * kDescriptorBytes, word1, address);
    fBlockCount++;
}

// Fills in the link of the block before this one, because a link holds the length of its target
// and that is settled only now. The first block has no predecessor, so its length is saved for the
// closing link.
void ScatterGatherTableBuilder::FinishDescriptorBlock()
{
    if (fError || !fBlockOpen)
        return;
    const UInt32 length = (fBlockCount + 1) * kDescriptorBytes;
    if (fHavePrevious)
    {
        UInt64 left = 0;
        const UInt64 address = fTableCursor->GetPhysicalSegment(fBlockOffset, left);
        if (!address || left < length)
        {
            fError = kIOReturnNotAligned;
            return;
        }
        WriteEntry(fPreviousLinkOffset, length, address);
    }
    else
        fFirstBlockLength = length;
    // The next block follows the entries really used, not the room reserved: 3 data entries take
    // 64 bytes.
    fOffset = fBlockOffset + length;
    fPreviousLinkOffset = fBlockOffset;
    fHavePrevious = true;
    fBlockOpen = false;
}

// Call it after the last FinishDescriptorBlock, as an open block is not closed here. A single
// block ends up linked to itself.
void ScatterGatherTableBuilder::FinishLastDescriptorBlock()
{
    if (fError || !fHavePrevious)
        return;
    if (fFirstSegmentLength < fFirstBlockLength)
    {
        fError = kIOReturnNotAligned;
        return;
    }
    WriteEntry(fPreviousLinkOffset, fFirstBlockLength, fFirstSegmentAddress);
}
