// The card's video modes as the driver reads quadlet 48, the lines it captures and plays for each
// video standard, and the building of the video DMA descriptor ring over a client's frame ring.
//
// Mode quadlet 48: bits 0-3 pixel format, 8-11 video standard (0 NTSC, 1 PAL, 2 720p, 3 1080p,
// 4 1080i, 5 1080 PsF), 12-14 frame-rate index, 30-31 direction (0 capture, 1 playback).
//
// The builder is plain code over scatter-gather lists: the device runs it under its gate, and the
// benchmark runs it alone.
#pragma once

#include "libkern/IOReturn.h"
#include "libkern/OSTypes.h"

class ScatterGatherList;

namespace PCIVideoMode
{
constexpr UInt32 kFormatMask = 0xF;
constexpr UInt32 kStandardShift = 8;
constexpr UInt32 kRateShift = 12;
constexpr UInt32 kDirectionShift = 30;
// Bits whose change restarts running video, and those that change the active lines.
constexpr UInt32 kRestartBits = 0x7F0F;
constexpr UInt32 kLayoutBits = 0xC0000F0F;
// The standards the card has; the scanning table has rows for 0-9.
constexpr UInt32 kStandardCount = 6;
constexpr UInt32 kScanningRows = 10;
constexpr UInt32 kDirectionCapture = 0;
constexpr UInt32 kDirectionPlayback = 1;

constexpr UInt32 Format(UInt32 mode)
{
    return mode & kFormatMask;
}
constexpr UInt32 Standard(UInt32 mode)
{
    return (mode >> kStandardShift) & 0xF;
}
constexpr UInt32 RateIndex(UInt32 mode)
{
    return (mode >> kRateShift) & 7;
}
constexpr UInt32 Direction(UInt32 mode)
{
    return mode >> kDirectionShift;
}
constexpr bool IsCapture(UInt32 mode)
{
    return Direction(mode) == kDirectionCapture;
}
} // namespace PCIVideoMode

// Nominal nanoseconds per frame by frame-rate index.
extern const UInt32 kNominalNsecPerFrame[8];

// One row of the scanning table.
struct ScanningParameters
{
    int width;
    int activeLines;
    int field1FirstLine;
    int field2FirstLine;
    int field1LastLine;
    int field2LastLine;
    int field1FirstRow;
    int field2FirstRow;
    int captureLineOffset;
    int playbackLineOffset;
};
extern const ScanningParameters gScanningParameters[PCIVideoMode::kScanningRows];

// The row for a mode and direction, with the line offset of that direction added to its four line
// numbers. settings: the settings word (bit 3 picks the other PAL layout). False, with out
// untouched, for a standard that has no row (10-15).
bool GetScanningParametersForSettings(UInt32 mode, UInt32 settings, bool capture, ScanningParameters& out);

// Packing flags of quadlet 92 that the layout reads.
namespace PCIVideoPacking
{
constexpr UInt32 kPageModeMask = 0x3;
constexpr UInt32 kPageMode = 0x2;
constexpr UInt32 kPlaybackPacked = 0x4;
constexpr UInt32 kPlayback8Bit = 0x8;
constexpr UInt32 kCapture8Bit = 0x10;
} // namespace PCIVideoPacking

// How one frame lies in the ring and how it is cut into entries.
struct VideoFrameLayout
{
    UInt32 bytesPerLine = 0;
    UInt32 frameBytes = 0;
    UInt32 chunkLimit = 0;
    bool interlaced = false;
    bool pageMode = false;
    ScanningParameters scan{};
};

// The layout of a mode with packing flags F (quadlet 92); false for a standard without a row.
bool GetVideoFrameLayout(UInt32 mode, UInt32 settings, UInt32 packing, VideoFrameLayout& out);

constexpr UInt32 kCaptureChunkLimit = 1024;
constexpr UInt32 kPlaybackChunkLimit = 4096;
constexpr UInt32 kMaxRingFrames = 16;

// Fills a descriptor table (tableBytes, size bytes, its segments in tableList) with the entries of
// `frames` frames of the ring (ringList) laid out as `layout` says, N entries per block, and closes
// the ring. Answers the table's physical start and the first block's length. Errors: frames 0 or
// frames past the ring, kIOReturnBadArgument; a table that overflows, kIOReturnOverrun; a piece or
// table start that is not contiguous, kIOReturnNotAligned.
IOReturn BuildVideoDescriptorTable(const VideoFrameLayout& layout, UInt32 frames,
                                   const ScatterGatherList* ringList, UInt64 ringBytes,
                                   const ScatterGatherList* tableList, UInt8* tableBytes, UInt32 size,
                                   UInt32 perBlock, UInt64& tableAddress, UInt32& firstBlockLength);

// The same for a plain buffer walked in order (the audio tables): size bytes in entries of at most
// chunk bytes, none crossing a page.
IOReturn BuildLinearDescriptorTable(const ScatterGatherList* dataList, UInt64 bytes, UInt32 chunk,
                                    const ScatterGatherList* tableList, UInt8* tableBytes, UInt32 size,
                                    UInt32 perBlock, UInt64& tableAddress, UInt32& firstBlockLength);
