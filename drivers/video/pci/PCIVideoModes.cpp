/*
 * Translates a mode word into line numbers and a byte layout, then cuts a ring of frames into DMA
 * descriptors. GetVideoFrameLayout takes its scan values from GetScanningParametersForSettings,
 * and its result drives BuildVideoDescriptorTable. That function and BuildLinearDescriptorTable
 * both start a block, feed ranges through AddPieces and end in Finish. Errors are kept inside the
 * builder: the loops poll Validate to stop early, and Finish returns the outcome.
 */
#include "PCIVideoModes.h"

#include <algorithm>

#include "engine/TBTScatterGather.h"

using namespace PCIVideoMode;

const UInt32 kNominalNsecPerFrame[8] = {41708375, 41666666, 40000000, 33366700,
                                        33333333, 20000000, 16683350, 16666666};

// The columns follow the order of ScanningParameters, and first and last lines are both inclusive:
// NTSC playback has 20-263 (244 lines) and 283-525 (243 lines), together the 487 active lines.
// Rows 0-5 are indexed by the standard, so their order must not change. Progressive rows leave
// both second-field lines at 0.
const ScanningParameters gScanningParameters[kScanningRows] = {
    {720, 487, 20, 283, 263, 525, 0, 1, 0, -3},   // NTSC playback
    {720, 576, 23, 336, 310, 623, 0, 1, 2, 0},    // PAL
    {1280, 720, 26, 0, 745, 0, 0, 0, 5, 0},       // 720p
    {1920, 1080, 42, 0, 1121, 0, 0, 0, 4, 4},     // 1080p
    {1920, 1080, 21, 584, 560, 1123, 0, 1, 2, 0}, // 1080i
    {1920, 1080, 21, 584, 560, 1123, 0, 1, 2, 2}, // 1080 PsF
    {720, 487, 21, 283, 263, 525, 2, 1, 0, -3},   // NTSC capture
    {720, 487, 23, 286, 262, 525, 4, 5, 0, -3},   // NTSC capture, format 3
    {720, 487, 23, 286, 262, 525, 6, 7, 0, -3},   // NTSC capture, format 4
    {720, 577, 23, 336, 310, 623, 1, 2, 2, 0},    // PAL, settings bit 3
};

namespace
{
constexpr UInt32 kPage = 4096;
constexpr UInt32 kSettingsAlternatePAL = 0x8;

// Adds one piece of the data at [offset, offset + length) as entries no longer than the chunk
// limit and never crossing a page of the target.
void AddPieces(ScatterGatherTableBuilder& builder, ScatterGatherCursor& cursor, UInt64 offset, UInt64 length,
               UInt32 chunk)
{
    // A failed builder ends the loop, so its first error reaches Finish without further entries
    // being tried.
    while (length > 0 && builder.Validate() == kIOReturnSuccess)
    {
        UInt64 contiguous = 0;
        const UInt64 address = cursor.GetPhysicalSegment(offset, contiguous);
        // The last term is the distance to the end of the target page: at address 0x1F00 with a
        // 1024-byte chunk the first piece is 256 bytes, and the next one starts on a page boundary
        // if the memory continues there.
        UInt64 piece = std::min<UInt64>({chunk, length, kPage - (address & (kPage - 1))});
        // A piece must also stay inside one physically contiguous run; the rest is looked up again
        // on the next round.
        if (address && contiguous < piece)
            piece = contiguous;
        // A missing address makes the builder fail with kIOReturnNotAligned.
        builder.AddDescriptor(cursor, offset, UInt32(piece ? piece : 1), 0, false);
        offset += piece;
        length -= piece;
        // An empty piece would never advance the offset, so the loop has to end here.
        if (piece == 0)
            break;
    }
}

IOReturn Finish(ScatterGatherTableBuilder& builder, UInt64& tableAddress, UInt32& firstBlockLength)
{
    // The open block is finished before the last one is closed, and Validate comes after both so
    // that it covers their errors too. The outputs are written only on success.
    builder.FinishDescriptorBlock();
    builder.FinishLastDescriptorBlock();
    if (const IOReturn r = builder.Validate(); r != kIOReturnSuccess)
        return r;
    if (builder.GetFirstBlockLength() == 0)
        return kIOReturnBadArgument; // no entries at all
    tableAddress = builder.GetFirstPhysicalAddress();
    firstBlockLength = builder.GetFirstBlockLength();
    return kIOReturnSuccess;
}
} // namespace

bool GetScanningParametersForSettings(UInt32 mode, UInt32 settings, bool capture, ScanningParameters& out)
{
    const UInt32 standard = Standard(mode);
    UInt32 row = standard;
    // NTSC capture picks its row by pixel format: 3 takes row 7, 4 takes row 8 and the others take
    // row 6. The rows differ in first lines and in where the fields begin in the frame.
    if (standard == 0 && capture)
        row = Format(mode) == 3 ? 7 : Format(mode) == 4 ? 8 : 6;
    else if (standard == 0)
        row = 0;
    else if (standard == 1)
        row = (settings & kSettingsAlternatePAL) ? 9 : 1;
    if (row >= kScanningRows)
        return false; // the standard field is 4 bits wide, the table has ten rows
    out = gScanningParameters[row];
    const int offset = capture ? out.captureLineOffset : out.playbackLineOffset;
    // All four numbers move together, so line counts stay the same: NTSC playback with -3 turns
    // 20-263 into 17-260.
    out.field1FirstLine += offset;
    out.field2FirstLine += offset;
    out.field1LastLine += offset;
    out.field2LastLine += offset;
    return true;
}

bool GetVideoFrameLayout(UInt32 mode, UInt32 settings, UInt32 packing, VideoFrameLayout& out)
{
    using namespace PCIVideoPacking;
    const bool capture = IsCapture(mode);
    // Direction is two bits wide, so values 2 and 3 are neither capture nor playback. They take
    // the playback offset and chunk limit, but no packed lines and no page mode.
    const bool playback = Direction(mode) == kDirectionPlayback;
    VideoFrameLayout l;
    if (!GetScanningParametersForSettings(mode, settings, capture, l.scan))
        return false;
    l.chunkLimit = capture ? kCaptureChunkLimit : kPlaybackChunkLimit;
    const UInt32 width = UInt32(l.scan.width);
    const bool eightBit = (packing & (capture ? kCapture8Bit : kPlayback8Bit)) != 0;
    if (eightBit)
        l.bytesPerLine = 2 * width;
    else if (playback && (packing & kPlaybackPacked))
        l.bytesPerLine = (width + 47) / 48 * 120;
    else
        l.bytesPerLine = (width + 47) / 48 * 128;
    l.frameBytes = l.bytesPerLine * UInt32(l.scan.activeLines);
    const UInt32 standard = Standard(mode);
    // Progressive rows have equal second-field lines even after the offset is added, so the
    // comparison fails for them. Capture of standards 4 and 5 is laid out in plain line order
    // despite having two fields.
    l.interlaced =
        l.scan.field2LastLine > l.scan.field2FirstLine && !(capture && (standard == 4 || standard == 5));
    l.pageMode = playback && (packing & kPageModeMask) == kPageMode;
    out = l;
    return true;
}

IOReturn BuildVideoDescriptorTable(const VideoFrameLayout& layout, UInt32 frames,
                                   const ScatterGatherList* ringList, UInt64 ringBytes,
                                   const ScatterGatherList* tableList, UInt8* tableBytes, UInt32 size,
                                   UInt32 perBlock, UInt64& tableAddress, UInt32& firstBlockLength)
{
    // The product is taken in 64 bits so that the check against the ring cannot be fooled by a
    // wrapped size.
    const UInt64 total = UInt64(frames) * layout.frameBytes;
    if (frames == 0 || layout.frameBytes == 0 || total > ringBytes)
        return kIOReturnBadArgument;
    ScatterGatherCursor tableCursor(tableList);
    ScatterGatherTableBuilder builder(tableBytes, &tableCursor, size, perBlock);
    if (builder.StartDescriptorBlock() != kIOReturnSuccess)
        return builder.Validate();

    if (layout.pageMode)
    {
        ScatterGatherCursor cursor(ringList);
        // Here the last entry may run past the frames to fill its page: with a total of 10000
        // bytes the third page starts at 8192 and is covered up to 12288, or to the ring's end if
        // that comes first.
        for (UInt64 at = 0; at < total; at += kPage)
            AddPieces(builder, cursor, at, std::min<UInt64>(kPage, ringBytes - at), kPage);
    }
    else if (!layout.interlaced)
    {
        ScatterGatherCursor cursor(ringList);
        AddPieces(builder, cursor, 0, total, layout.chunkLimit);
    }
    else
    {
        const ScanningParameters& s = layout.scan;
        const int first[2] = {s.field1FirstLine, s.field2FirstLine};
        const int last[2] = {s.field1LastLine, s.field2LastLine};
        const int row[2] = {s.field1FirstRow, s.field2FirstRow};
        // Each field has its own cursor because its offsets only rise from frame to frame, while
        // the combined sequence jumps back at the start of each second field.
        ScatterGatherCursor cursors[2] = {ScatterGatherCursor(ringList), ScatterGatherCursor(ringList)};
        for (UInt32 f = 0; f < frames && builder.Validate() == kIOReturnSuccess; f++)
            for (int k = 0; k < 2; k++)
            {
                // With 1920-byte lines and first rows 0 and 1, field one reads offsets 0, 3840,
                // 7680 and field two 1920, 5760, 9600, which interleaves them in the frame.
                UInt64 at = UInt64(f) * layout.frameBytes + UInt64(row[k]) * layout.bytesPerLine;
                for (int line = first[k]; line <= last[k]; line++)
                {
                    if (at + layout.bytesPerLine > UInt64(f + 1) * layout.frameBytes)
                        break; // a field never reaches into the next frame
                    AddPieces(builder, cursors[k], at, layout.bytesPerLine, layout.chunkLimit);
                    at += 2 * UInt64(layout.bytesPerLine); // every other line of the frame
                }
            }
    }
    return Finish(builder, tableAddress, firstBlockLength);
}

IOReturn BuildLinearDescriptorTable(const ScatterGatherList* dataList, UInt64 bytes, UInt32 chunk,
                                    const ScatterGatherList* tableList, UInt8* tableBytes, UInt32 size,
                                    UInt32 perBlock, UInt64& tableAddress, UInt32& firstBlockLength)
{
    // A zero chunk would make every piece empty.
    if (bytes == 0 || chunk == 0)
        return kIOReturnBadArgument;
    ScatterGatherCursor tableCursor(tableList);
    ScatterGatherTableBuilder builder(tableBytes, &tableCursor, size, perBlock);
    if (builder.StartDescriptorBlock() != kIOReturnSuccess)
        return builder.Validate();
    ScatterGatherCursor cursor(dataList);
    AddPieces(builder, cursor, 0, bytes, std::min<UInt32>(chunk, kPage));
    return Finish(builder, tableAddress, firstBlockLength);
}
