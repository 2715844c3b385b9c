/*
 * Two front ends convert whole frames between uncompressed pictures and a stored video format.
 * SetFormat keeps a copy of the format, its size and the flags, and builds a DV codec when
 * DVCProFormatOf knows the four-character code; a frame call made before it returns false.
 * CompressFrame and DecompressFrame then branch on the same code: '2vuy' and 'v210' go to the
 * pixel converters, other codes to the codec. Bottom-up pictures are handled with a negative row
 * step, except when decoding DV, where the rows are swapped after decoding.
 */
#include "ZorbineCodec.h"

#include <cstring>
#include <memory>
#include <vector>

#include "CodecLib/ChannelCompressor.h"
#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/PixelConverters.h"
#include "lib/VideoConfig.h"

namespace
{
// The array bound of 5 admits four characters and the terminator, and the first character ends up
// in the top byte: "2vuy" gives 0x32767579. The uint8_t casts keep a character above 127 from
// being sign-extended over its neighbours.
constexpr unsigned long FourCC(const char (&s)[5])
{
    return (unsigned long)(uint8_t(s[0])) << 24 | (unsigned long)(uint8_t(s[1])) << 16 |
           (unsigned long)(uint8_t(s[2])) << 8 | (unsigned long)(uint8_t(s[3]));
}
constexpr unsigned long k2vuyCode = FourCC("2vuy"), kv210Code = FourCC("v210");

// Heights from 720 up count as high definition: 720 gives BT.709, 576 gives BT.601.
ColorSpace SpaceFor(unsigned long height)
{
    return height > 719 ? kBT709 : kBT601;
}

// Reverses the order of `height` rows of rowBytes bytes.
void FlipRows(unsigned char* picture, int rowBytes, int height)
{
    std::vector<unsigned char> line(static_cast<size_t>(rowBytes), 0);
    // The swap stops when the indices meet, so the middle row of an odd height stays put: with 5
    // rows, 0 and 4, then 1 and 3 change places.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
    {
        unsigned char* a = picture + long(top) * rowBytes;
        unsigned char* b = picture + long(bottom) * rowBytes;
        std::memcpy(line.data(), a, size_t(rowBytes));
        std::memcpy(a, b, size_t(rowBytes));
        std::memcpy(b, line.data(), size_t(rowBytes));
    }
}
} // namespace

namespace Zorbine
{
int DVCProFormatOf(unsigned long fourCC, unsigned long height)
{
    struct Code
    {
        unsigned long fourCC;
        int format;
    };
    static const Code kCodes[] = {
        {FourCC("dvhp"), kDVCPro720p},    {FourCC("dvh2"), kDVCPro1080i50},
        {FourCC("dvh5"), kDVCPro1080i50}, {FourCC("dvh3"), kDVCPro1080i60},
        {FourCC("dvh6"), kDVCPro1080i60}, {FourCC("dv5n"), kDVCPro50_525},
        {FourCC("dv5p"), kDVCPro50_625},  {FourCC("dvc "), kDV25_525},
        {FourCC("dvpp"), kDV25_625},      {FourCC("dvhq"), kDVCPro720pStride12},
    };
    for (const Code& c : kCodes)
        if (c.fourCC == fourCC)
            return c.format;
    // The full-raster codes don't tell the picture size, so the height decides; any height but 720
    // gives the 1080 format.
    for (const unsigned long raster : {FourCC("FRL0"), FourCC("FRM0"), FourCC("FR10"), FourCC("FRPr")})
        if (raster == fourCC)
            return height == 720 ? kDVCPro720FullRaster : kDVCPro1080FullRaster;
    return -1;
}

struct Compressor::Impl
{
    std::unique_ptr<ChannelCompressor> codec;
    VideoFormat format{VideoConfigPtr()};
    unsigned flags = 0;
    int width = 0;
    int height = 0;
    bool set = false;
};

Compressor::Compressor() : fImpl(new Impl) {}

Compressor::~Compressor()
{
    delete fImpl;
}

void Compressor::SetFormat(const VideoFormat& target, unsigned flags)
{
    fImpl->flags = flags;
    if (&target != &fImpl->format)
        fImpl->format = target;
    fImpl->width = int(target.Width());
    fImpl->height = int(target.Height());
    fImpl->set = true;
    // The old codec goes before the lookup, so a code without a DV format can't leave the previous
    // target's codec in use.
    fImpl->codec.reset();
    const int dv = DVCProFormatOf(target.QTFormat(), target.Height());
    if (dv < 0)
        return;
    const int source = flags & kSourceQuarter ? 4
                       : flags & kSourceHalf  ? 3
                       : flags & kSourcev210  ? 2
                       : flags & kSource2vuy  ? 1
                                              : 0;
    fImpl->codec = std::make_unique<ChannelCompressor>(UncompressedFormat(source), DVCProFormat(dv));
}

bool Compressor::CompressFrame(void* destination, const void* source, int sourceRowBytes)
{
    Impl& d = *fImpl;
    if (!d.set || !destination || !source || sourceRowBytes == 0)
        return false;
    const auto* from = static_cast<const uint8_t*>(source);
    if (d.flags & kBottomUp)
    {
        // The start moves to the last stored row before the sign changes; stepping back from there
        // reads the picture top-down. With 480 rows of 2880 bytes the offset is 479 * 2880 =
        // 1379520.
        from += long(d.height - 1) * sourceRowBytes;
        sourceRowBytes = -sourceRowBytes;
    }
    auto* to = static_cast<uint8_t*>(destination);
    const ColorSpace space = SpaceFor((unsigned long)d.height);
    const unsigned long code = d.format.QTFormat();
    if (code == k2vuyCode)
    {
        ConvertBGRA8to2vuy(space, from, sourceRowBytes, to, d.width, d.height);
        return true;
    }
    if (code == kv210Code)
    {
        ConvertBGRA8tov210(space, from, sourceRowBytes, to, d.width, d.height);
        return true;
    }
    if (!d.format.IsValid() || !d.codec)
        return false;
    return d.codec->Compress(d.flags & kBestQuality ? kCompressExhaustive : kCompressFast, from,
                             sourceRowBytes, to, int(d.format.BytesPerFrame()));
}

struct Decompressor::Impl
{
    std::unique_ptr<ChannelDecompressor> codec;
    VideoFormat format{VideoConfigPtr()};
    unsigned flags = 0;
    int width = 0;
    int height = 0;
    bool set = false;
};

Decompressor::Decompressor() : fImpl(new Impl) {}

Decompressor::~Decompressor()
{
    delete fImpl;
}

void Decompressor::SetFormat(const VideoFormat& source, unsigned flags)
{
    Impl& d = *fImpl;
    // An unchanged format and flag word keep the existing codec and the buffers it has allocated,
    // so calling this before each frame costs little. A flag change alone rebuilds it, since the
    // output layout is fixed when the codec is constructed.
    if (d.set && d.format.IsValid() && d.format.Equals(source) && d.flags == flags)
        return;
    if (&source != &d.format)
        d.format = source;
    d.flags = flags;
    d.width = int(source.Width());
    d.height = int(source.Height());
    d.set = true;
    d.codec.reset();
    const int dv = DVCProFormatOf(source.QTFormat(), source.Height());
    if (dv < 0)
        return;
    const UncompressedFormat output = flags & kDestination2vuy   ? k2vuy
                                      : flags & kDestinationv210 ? kv210
                                                                 : kBGRA;
    d.codec = std::make_unique<ChannelDecompressor>(DVCProFormat(dv), output);
}

bool Decompressor::DecompressFrame(unsigned char* destination, int rowBytes, const unsigned char* source)
{
    Impl& d = *fImpl;
    if (!d.set || !d.format.IsValid() || !destination || !source || rowBytes <= 0)
        return false;
    const bool half = d.flags & kHalfHeight;
    const int lines = half ? d.height / 2 : d.height;
    const unsigned long code = d.format.QTFormat();
    const bool bottomUp = d.flags & kBottomUp;
    if (code == k2vuyCode || code == kv210Code)
    {
        unsigned char* first = bottomUp ? destination + long(d.height - 1) * rowBytes : destination;
        const int signedRowBytes = bottomUp ? -rowBytes : rowBytes;
        // Half height writes every second row, and the copy below fills the gaps. With a bottom-up
        // destination both steps are negative, so each copy lands one row earlier in memory.
        const int stride = half ? 2 * signedRowBytes : signedRowBytes;
        if (code == k2vuyCode)
            Convert2vuyToBGRA8(SpaceFor((unsigned long)d.height), source, first, stride, d.width, lines,
                               half);
        else
            Convertv210ToBGRA8(SpaceFor((unsigned long)d.height), source, first, stride, d.width, lines,
                               half);
        if (half)
            for (int line = 0; line < lines; ++line)
                std::memcpy(first + long(line) * stride + signedRowBytes, first + long(line) * stride,
                            size_t(rowBytes));
        return true;
    }
    if (!d.codec)
        return false;
    // The decoder writes top-down; a bottom-up destination is turned over afterwards.
    const int stride = half ? 2 * rowBytes : rowBytes;
    if (!d.codec->Decompress(source, d.format.BytesPerFrame(), destination, stride,
                             half ? ChannelDecompressor::kHalfHeight : ChannelDecompressor::kFullFrame))
        return false;
    // stride spans two rows here, so each decoded row is repeated in the row after it. This has to
    // finish before FlipRows, which swaps rows over the full height.
    if (half)
        for (int line = 0; line < lines; ++line)
            std::memcpy(destination + long(line) * stride + rowBytes, destination + long(line) * stride,
                        size_t(rowBytes));
    // Decompress refuses a row step smaller than a packed row, which rules out the negative step
    // used for the pixel converters; hence the separate flip.
    if (bottomUp)
        FlipRows(destination, rowBytes, d.height);
    return true;
}
} // namespace Zorbine
