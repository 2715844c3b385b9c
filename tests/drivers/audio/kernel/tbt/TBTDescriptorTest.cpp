// Descriptor tables of the Thunderbolt DMA: byte-exact entries, pieces within pages, blocks of 31,
// blocks that move to the next table page, the 4-GB flag and the sticky errors.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clock/MachineClock.h"
#include "engine/TBTScatterGather.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
// Reads a quadlet as big-endian whatever the host's order. The casts come before the shifts so
// that a high top byte does not shift into an int's sign.
UInt32 BE(const UInt8* p)
{
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

// The parts of a 16-byte table entry that vary: word1 holds the length and flags, address the
// 64-bit physical address, stored high word first.
struct Entry
{
    UInt32 word1;
    UInt64 address;
};

// Takes a byte offset, so entry i of a block lies 16 * i after the block's start.
Entry At(const UInt8* table, UInt32 offset)
{
    EXPECT_EQ(BE(table + offset), 0u) << "quadlet 0 of the entry at " << offset;
    return {BE(table + offset + 4), UInt64(BE(table + offset + 8)) << 32 | BE(table + offset + 12)};
}

// A data buffer and a table buffer with their lists, cursors and a builder, filled the way the
// provider fills a list: one entry per piece of at most 512 bytes that never crosses a page.
struct Table
{
    explicit Table(UInt32 dataBytes, UInt32 tableBytes = 4096, bool dataAbove4GB = false)
    {
        // The switch is on only while the data buffer is allocated, so it does not affect where
        // the table goes.
        IOPhysicalSetPlacementAbove4GB(dataAbove4GB);
        // Both masks clear the low 12 bits, which makes the data start on a page; the second also
        // keeps it below 4 GB.
        data = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(kernel_task, kIODirectionOut, dataBytes,
                                                                dataAbove4GB ? ~0ULL << 12 : 0xFFFFF000ULL);
        IOPhysicalSetPlacementAbove4GB(false);
        table = IOBufferMemoryDescriptor::withOptions(kIODirectionOut, tableBytes, PAGE_SIZE);
        dataList = std::make_unique<ScatterGatherList>(data, 0, dataBytes);
        tableList = std::make_unique<ScatterGatherList>(table, 0, tableBytes);
        bytes = static_cast<UInt8*>(table->getBytesNoCopy());
        size = tableBytes;
        length = dataBytes;
    }
    ~Table()
    {
        // The lists go first, so that none outlives the memory it describes.
        dataList.reset();
        tableList.reset();
        data->release();
        table->release();
    }
    IOReturn Fill()
    {
        // Each fill makes new cursors, because a cursor does not go back to an earlier segment.
        ScatterGatherCursor tableCursor(tableList.get());
        ScatterGatherCursor dataCursor(dataList.get());
        ScatterGatherTableBuilder b(bytes, &tableCursor, size, kMaxDescriptorsPerBlock);
        // Only the first block is started here; when a block has its 31 pieces, the builder opens
        // the next one itself, as the 32-piece test shows.
        b.StartDescriptorBlock();
        for (UInt32 at = 0; at < length;)
        {
            // For 1000 bytes, the second piece starts at 512 and is min(512, 488, 3584) = 488
            // long. The last term is what remains of the page.
            const UInt32 n = std::min<UInt32>({512, length - at, 4096 - at % 4096});
            b.AddDescriptor(dataCursor, at, n, 0, false);
            at += n;
        }
        b.FinishDescriptorBlock();
        // Closes the ring: the last block's link is pointed at the first block, which can be done
        // only when no more blocks follow.
        b.FinishLastDescriptorBlock();
        firstLength = b.GetFirstBlockLength();
        return b.Validate();
    }
    // Physical addresses are looked up per offset, since neighbouring pages need not be adjacent
    // in physical memory.
    UInt64 TablePA(UInt32 offset) { return table->getPhysicalSegment(offset, nullptr); }
    UInt64 DataPA(UInt32 offset) { return data->getPhysicalSegment(offset, nullptr); }

    IOBufferMemoryDescriptor* data;
    IOBufferMemoryDescriptor* table;
    std::unique_ptr<ScatterGatherList> dataList, tableList;
    UInt8* bytes;
    UInt32 size, length, firstLength = 0;
};

class TBTDescriptorTest : public ::testing::Test
{
protected:
    void SetUp() override { MachineClock::UseVirtualClock(0); }
};

// Compares each entry with the expected length, flag and physical address, for full pieces, a
// short last piece and data above 4 GB.
TEST_F(TBTDescriptorTest, ListsAreByteExact)
{
    struct Case
    {
        const char* name;
        UInt32 dataBytes;
        bool above4GB;
        std::vector<UInt32> pieces; // lengths in order
        // 16 bytes for the link plus 16 for each piece: eight pieces give 144, two give 48.
        UInt32 firstLength;
    };
    const Case cases[] = {
        {.name = "a 4096-byte buffer: eight 512-byte pieces in one block of 144 bytes",
         .dataBytes = 4096,
         .above4GB = false,
         .pieces = std::vector<UInt32>(8, 512),
         .firstLength = 144},
        {.name = "a length that is no multiple of 512: the last piece is shorter",
         .dataBytes = 1000,
         .above4GB = false,
         .pieces = {512, 488},
         .firstLength = 48},
        {.name = "a buffer at or above 4 GB: every entry carries 0x2000 and the high word",
         .dataBytes = 1024,
         .above4GB = true,
         .pieces = {512, 512},
         .firstLength = 48},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Table t(c.dataBytes, 4096, c.above4GB);
        ASSERT_EQ(t.Fill(), kIOReturnSuccess);
        EXPECT_EQ(t.firstLength, c.firstLength);
        // One block: its link points back at itself with its own length.
        const Entry link = At(t.bytes, 0);
        EXPECT_EQ(link.word1, c.firstLength);
        EXPECT_EQ(link.address, t.TablePA(0));
        UInt32 offset = 0;
        for (size_t i = 0; i < c.pieces.size(); i++)
        {
            // Entry 0 is the link, so piece i is entry i + 1.
            const Entry e = At(t.bytes, UInt32(16 * (i + 1)));
            const UInt64 pa = t.DataPA(offset);
            // Piece lengths are at most 512, so they never overlap the 0x2000 flag in the same
            // word.
            EXPECT_EQ(e.word1, c.pieces[i] | (c.above4GB ? 0x2000u : 0)) << "piece " << i;
            EXPECT_EQ(e.address, pa) << "piece " << i;
            // Checks the set-up itself: the data must really lie on the side of 4 GB that the case
            // is about.
            EXPECT_EQ(pa >> 32 != 0, c.above4GB);
            offset += c.pieces[i];
        }
    }
}

// A full block is a link and 31 pieces, 32 entries of 16 bytes or 512 bytes, so the 32nd piece
// goes into a block at offset 512.
TEST_F(TBTDescriptorTest, ThirtyTwoPiecesMakeTwoLinkedBlocks)
{
    // 16 KB: 32 pieces; the 32nd starts a second block. Pages of the data are not adjacent, so
    // every fourth piece ends a physical segment.
    Table t(16384);
    ASSERT_EQ(t.Fill(), kIOReturnSuccess);
    EXPECT_EQ(t.firstLength, 512u);
    // A link holds the length and address of the block it points to, not of its own block.
    const Entry first = At(t.bytes, 0), second = At(t.bytes, 512);
    EXPECT_EQ(first.word1, 32u) << "the second block: its link and one piece";
    EXPECT_EQ(first.address, t.TablePA(512));
    EXPECT_EQ(second.word1, 512u) << "the last block links back to the first";
    EXPECT_EQ(second.address, t.TablePA(0));
    EXPECT_EQ(At(t.bytes, 512 + 16).address, t.DataPA(31 * 512));
}

TEST_F(TBTDescriptorTest, ABlockThatWouldCrossATablePageMovesToTheNextPage)
{
    // The table has two pages. The 219 pieces of 16 bytes take 3504 bytes, within one data page,
    // so only the table's page end plays a part.
    Table t(4096, 8192);
    ScatterGatherCursor tableCursor(t.tableList.get());
    ScatterGatherCursor dataCursor(t.dataList.get());
    ScatterGatherTableBuilder b(t.bytes, &tableCursor, t.size, kMaxDescriptorsPerBlock);
    UInt32 at = 0;
    auto block = [&](int pieces)
    {
        EXPECT_EQ(b.StartDescriptorBlock(), kIOReturnSuccess);
        // Read before any piece is added, so it shows where the builder put the block on starting
        // it.
        const UInt32 offset = b.GetBlockOffset();
        for (int i = 0; i < pieces; i++, at += 16)
            b.AddDescriptor(dataCursor, at, 16, 0, false);
        b.FinishDescriptorBlock();
        return offset;
    };
    // One short block (32 bytes), then seven full ones (512 bytes) fill the page up to 3616; the
    // next would cross 4096.
    EXPECT_EQ(block(1), 0u);
    for (UInt32 i = 0; i < 7; i++)
        EXPECT_EQ(block(31), 32u + 512u * i);
    // At 3616 a block with one piece would end at 3648 and fit, but it still moves. The room is
    // judged for a full block, 3616 + 512 = 4128, as the number of pieces is not known at the
    // start.
    EXPECT_EQ(block(1), 4096u);
    b.FinishLastDescriptorBlock();
    EXPECT_EQ(b.Validate(), kIOReturnSuccess);
    // Offset 3104 is the seventh full block, the last one on the first page.
    const Entry link = At(t.bytes, 32 + 512 * 6);
    EXPECT_EQ(link.word1, 32u);
    EXPECT_EQ(link.address, t.TablePA(4096)) << "the link before it points there";
    EXPECT_EQ(At(t.bytes, 4096).address, t.TablePA(0)) << "and the last links to the first";
    EXPECT_EQ(At(t.bytes, 4096).word1, 32u);
}

// Makes one error per case, then goes on using the builder to show that the first error stays and
// stops further writing.
TEST_F(TBTDescriptorTest, ErrorsAreStickyAndNamed)
{
    struct Case
    {
        const char* name;
        UInt32 tableBytes;
        UInt32 pieceOffset, pieceLength;
        IOReturn expected;
    };
    // A full block needs 512 bytes, so a 256-byte table fails even for one piece. A piece at 3900
    // of 400 bytes ends at 4300, past the page end at 4096. Offset 8192 is the first byte after
    // the data.
    const Case cases[] = {
        {.name = "a table too small for one block",
         .tableBytes = 256,
         .pieceOffset = 0,
         .pieceLength = 512,
         .expected = kIOReturnOverrun},
        {.name = "a piece across a physical segment",
         .tableBytes = 4096,
         .pieceOffset = 3900,
         .pieceLength = 400,
         .expected = kIOReturnNotAligned},
        {.name = "a piece past the end of the data",
         .tableBytes = 4096,
         .pieceOffset = 8192,
         .pieceLength = 16,
         .expected = kIOReturnNotAligned},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Table t(8192, c.tableBytes);
        ScatterGatherCursor tableCursor(t.tableList.get());
        ScatterGatherCursor dataCursor(t.dataList.get());
        ScatterGatherTableBuilder b(t.bytes, &tableCursor, t.size, kMaxDescriptorsPerBlock);
        b.StartDescriptorBlock();
        b.AddDescriptor(dataCursor, c.pieceOffset, c.pieceLength, 0, false);
        // Later steps change nothing once an error is set.
        b.AddDescriptor(dataCursor, 0, 16, 0, false);
        b.FinishDescriptorBlock();
        b.FinishLastDescriptorBlock();
        EXPECT_EQ(b.Validate(), c.expected);
        // The error also comes back from a new start, so a caller may check once at the end or at
        // any block.
        EXPECT_EQ(b.StartDescriptorBlock(), c.expected);
        // Byte 20 is word1 of the first piece's entry, which would hold a length other than 0 had
        // the entry been written.
        EXPECT_EQ(BE(t.bytes + 20), 0u) << "no entry written after the error";
    }
}

TEST_F(TBTDescriptorTest, AChannelEntryCarriesItsNumber)
{
    Table t(4096);
    ScatterGatherCursor tableCursor(t.tableList.get());
    ScatterGatherCursor dataCursor(t.dataList.get());
    ScatterGatherTableBuilder b(t.bytes, &tableCursor, t.size, kMaxDescriptorsPerBlock);
    b.StartDescriptorBlock();
    b.AddDescriptor(dataCursor, 0, 256, 0x25, true);
    b.FinishDescriptorBlock();
    b.FinishLastDescriptorBlock();
    ASSERT_EQ(b.Validate(), kIOReturnSuccess);
    // Of channel 0x25 only 0x05 appears, shifted up by 15, so bit 5 is not carried in this word.
    // 0x4000 comes with the last argument being true. Together with the length this makes 0x2C100.
    EXPECT_EQ(At(t.bytes, 16).word1, 256u | 0x4000u | (0x05u << 15));
}

// Each lookup returns the physical address and sets left to the bytes from there to the end of the
// segment. Callers must ask for rising offsets.
TEST_F(TBTDescriptorTest, TheCursorOnlyGoesForward)
{
    Table t(8192);
    ScatterGatherCursor cursor(t.dataList.get());
    UInt64 left = 0;
    // Offset 100 leaves 3996 bytes of the first page; offset 5000 is in the second page and leaves
    // 3192.
    EXPECT_EQ(cursor.GetPhysicalSegment(100, left), t.DataPA(100));
    EXPECT_EQ(left, 4096u - 100);
    EXPECT_EQ(cursor.GetPhysicalSegment(5000, left), t.DataPA(5000));
    EXPECT_EQ(left, 8192u - 5000);
    // Offset 100 was valid two calls ago, but the cursor has since moved to the second segment. A
    // failed lookup gives address 0 and sets left to 0.
    EXPECT_EQ(cursor.GetPhysicalSegment(100, left), 0u) << "behind the current segment";
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(cursor.GetPhysicalSegment(8192, left), 0u) << "past the end";
    // A cursor without a list and a list without memory count as empty, so both can be made and
    // asked without an error.
    ScatterGatherCursor none(nullptr);
    EXPECT_EQ(none.GetPhysicalSegment(0, left), 0u);
    ScatterGatherList empty(nullptr, 0, 16);
    EXPECT_EQ(empty.GetCount(), 0u);
}
} // namespace
