#pragma once
// The one-call codec interfaces of the video plug-ins. A front end is set to one video format (the
// compressed or hardware side) and a flag word, then converts whole frames between that format and
// an uncompressed layout: '2vuy' and 'v210' by the pixel converters, DV by the DV codec.
#include "CodecLib/DVCProFormat.h"
#include "lib/VideoFormat.h"

namespace Zorbine
{
// The DV format of a four-character code (the height tells the full-raster sizes apart); -1 for
// '2vuy', 'v210' and every code that is no DV format.
int DVCProFormatOf(unsigned long fourCC, unsigned long height);

class Compressor
{
public:
    // Flag bits: the source is stored bottom-up; the exhaustive quantiser search; the source layout
    // (the highest set bit wins: 0x20 quarter-size and 0x10 half-size '2vuy', 0x08 'v210', 0x04
    // '2vuy'; none: BGRA).
    static constexpr unsigned kBottomUp = 0x01, kBestQuality = 0x02, kSource2vuy = 0x04, kSourcev210 = 0x08,
                              kSourceHalf = 0x10, kSourceQuarter = 0x20;

    Compressor();
    virtual ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void SetFormat(const VideoFormat& target, unsigned flags);
    // Converts or compresses one frame into destination (the target's BytesPerFrame). Returns
    // whether a frame was written: nothing is written without a format, with a null pointer or zero
    // row bytes, for a format without a codec, or when the codec refuses the frame.
    bool CompressFrame(void* destination, const void* source, int sourceRowBytes);

    struct Impl;

private:
    Impl* fImpl;
};

class Decompressor
{
public:
    // Flag bits: the destination is written bottom-up; half height (the first field, each line
    // doubled); the destination layout (0x04 '2vuy', else 0x08 'v210', else BGRA).
    static constexpr unsigned kBottomUp = 0x01, kHalfHeight = 0x02, kDestination2vuy = 0x04,
                              kDestinationv210 = 0x08;

    Decompressor();
    virtual ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Free when the format equals the current one and the flags are unchanged.
    void SetFormat(const VideoFormat& source, unsigned flags);
    // Converts or decodes one frame (the source's BytesPerFrame) into rows rowBytes apart. Returns
    // whether a frame was written.
    bool DecompressFrame(unsigned char* destination, int rowBytes, const unsigned char* source);

    struct Impl;

private:
    Impl* fImpl;
};
} // namespace Zorbine
