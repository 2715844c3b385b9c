/*
 * Decodes a DV frame into BGRA, '2vuy' or 'v210'. Decompress validates the sizes and puts input,
 * output and mode into members, then ProcessInParallel runs ProcessChannel on the DIF channels;
 * each channel walks its sequences, asks the worker's iterator where the macroblocks belong and
 * decodes segment by segment into the shared picture. 'v210' takes a detour through a 16-bit
 * scratch picture that is packed row by row once the workers are done. For 4:1:1 formats, '2vuy'
 * and 'v210' output also need CompleteChroma411 after the workers, since it reads chroma across
 * macroblock borders.
 */
#include "ChannelDecompressor.h"

#include <cstring>
#include <new>

#include "DVSegment.h"
#include "DVTables.h"
#include "PixelConverters.h"

// Indexed by the DVCProFormat value: width, height, channels, sequences read per channel, and
// sequences a channel occupies. The last entry differs from the first only in that its channels
// start 12 sequences apart while 10 are read.
const DVFormatInfo kDVFormats[10] = {
    {960, 720, 2, 10, 10},   {1440, 1080, 4, 12, 12}, {1280, 1080, 4, 10, 10}, {720, 480, 2, 10, 10},
    {720, 576, 2, 12, 12},   {720, 480, 1, 10, 10},   {720, 576, 1, 12, 12},   {1280, 720, 2, 10, 10},
    {1920, 1080, 6, 10, 10}, {960, 720, 2, 10, 12},
};

// The same sizes as the first two columns of kDVFormats, in the same order. A change to one table
// has to be made in the other, since the scratch picture is sized from kDVFormats while macroblock
// offsets are computed from here.
const int kFormatDimenstions[10][2] = {
    {960, 720}, {1440, 1080}, {1280, 1080}, {720, 480},   {720, 576},
    {720, 480}, {720, 576},   {1280, 720},  {1920, 1080}, {960, 720},
};

namespace
{
// A standard DIF sequence: 6 header blocks, then 9 groups of 1 audio block and 15 video blocks.
constexpr int kHeaderBlocks = 6;
constexpr int kGroups = 9;
// 6 header blocks plus 9 groups of 16 blocks make 150.
constexpr int kSequenceBytes = 150 * kDVBlockBytes;

bool IsFullRaster(DVCProFormat format)
{
    return format == kDVCPro720FullRaster || format == kDVCPro1080FullRaster;
}
bool IsHD(DVCProFormat format)
{
    return unsigned(format) < 10 && (kHDFormatMask >> format & 1);
}
bool Is411(DVCProFormat format)
{
    return format == kDV25_525 || format == kDV25_625;
}

// A decoded sample as an 8-bit byte (named apart from the pixel converters' own, which may be compiled
// in one unit with this file).
inline unsigned char SampleByte(short v)
{
    // The clamp gives codes 1 to 254, so 0 and 255 never appear: -200 becomes 1 and 300 becomes
    // 254.
    return (unsigned char)((v < -127 ? -127 : v > 126 ? 126 : v) + 128);
}

// One macroblock into the 16-bit intermediate: per picture line a row of w luma values and a row of
// w chroma values (Cb, Cr per pixel pair), each the 8-bit code shifted to 10 bits. 4:1:1 chroma
// goes to the first pair of every four pixels, like the '2vuy' store; the decoder completes it.
void StoreIntermediate(const short* mb, unsigned char* destination, int lineBytes, int width, bool is411,
                       bool rightEdge, bool halfHeight)
{
    const int step = halfHeight ? 2 : 1;
    const int lines = 8 / step;
    const int pixels = is411 ? 32 : 16;
    const short* cr = mb + 4 * 64;
    const short* cb = mb + 5 * 64;
    for (int l = 0; l < lines; ++l)
    {
        const int line = l * step;
        for (int pixel = 0; pixel < pixels; ++pixel)
        {
            int row = l, x = pixel;
            if (is411 && rightEdge && pixel >= 16)
            {
                row += lines;
                x -= 16;
            }
            auto* luma = reinterpret_cast<short*>(destination + long(row) * lineBytes);
            // The chroma row follows the luma row at a distance of width values, so the caller's
            // lineBytes has to cover 4 * width bytes.
            short* chroma = luma + width;
            const short* block = is411 ? mb + (pixel / 8) * 64 : mb + (pixel < 8 ? 0 : 2 * 64);
            luma[x] = short(SampleByte(block[line * 8 + pixel % 8]) << 2);
            if (pixel % 2)
                continue;
            const int c = is411 ? pixel / 4 : pixel / 2;
            const bool carries = !is411 || pixel % 4 == 0;
            chroma[x] = carries ? short(SampleByte(cb[line * 8 + c]) << 2) : 0;
            chroma[x + 1] = carries ? short(SampleByte(cr[line * 8 + c]) << 2) : 0;
        }
    }
}

// 4:2:2 macroblock (luma blocks 0 and 2, Cr 4, Cb 5) to '2vuy'.
void Store422_2vuy(const short* mb, unsigned char* destination, int rowBytes, bool halfHeight)
{
    const int step = halfHeight ? 2 : 1;
    for (int l = 0; l < 8 / step; ++l)
    {
        const int line = l * step;
        unsigned char* row = destination + long(l) * rowBytes;
        for (int pair = 0; pair < 8; ++pair)
        {
            // Pair 5 covers pixels 10 and 11, which are columns 2 and 3 of luma block 2.
            const short* luma = mb + (pair < 4 ? 0 : 2 * 64) + line * 8 + (2 * pair) % 8;
            row[4 * pair + 0] = SampleByte(mb[5 * 64 + line * 8 + pair]);
            row[4 * pair + 1] = SampleByte(luma[0]);
            row[4 * pair + 2] = SampleByte(mb[4 * 64 + line * 8 + pair]);
            row[4 * pair + 3] = SampleByte(luma[1]);
        }
    }
}
} // namespace

size_t DVFrameBytes(DVCProFormat format)
{
    // Full-raster records vary in size, so there is no fixed frame size to return; Decompress
    // derives the record size from the input length instead.
    if (unsigned(format) >= 10 || IsFullRaster(format))
        return 0;
    const DVFormatInfo& f = kDVFormats[format];
    return size_t(f.channels) * f.stride * kSequenceBytes;
}

int DVOutputRowBytes(DVCProFormat format, UncompressedFormat output)
{
    if (unsigned(format) >= 10)
        return 0;
    const int w = kFormatDimenstions[format][0];
    switch (output)
    {
    case kBGRA:
        return 4 * w;
    case k2vuy:
        return 2 * w;
    case kv210:
        return V210RowBytes(w);
    }
    return 0;
}

void DecompressSegmentSD(const unsigned char* segment, MacroBlockPos* positions, DVCProFormat format,
                         UncompressedFormat output, unsigned char* destination, int rowBytes, bool halfHeight)
{
    alignas(64) short blocks[kDVBlocksPerSegment][64];
    uint32_t info[kDVBlocksPerSegment];
    DVDecodeSegmentCoefficients(segment, blocks, info);
    const bool is411 = Is411(format);
    const int width = kFormatDimenstions[format][0];
    for (int m = 0; m < 5; ++m)
    {
        // The quantisation number is taken from the first block's info for the whole macroblock,
        // while class and transform mode are read per block.
        const int qno = DVInfoQuantization(info[6 * m]);
        for (int k = 0; k < 6; ++k)
        {
            // In 4:2:2 macroblocks the picture's luma is in blocks 0 and 2; StoreIntermediate and
            // Store422_2vuy don't read 1 and 3, so their transforms are skipped.
            if (!is411 && (k == 1 || k == 3))
                continue;
            short* block = blocks[6 * m + k];
            const uint32_t blockInfo = info[6 * m + k];
            const bool mode248 = DVInfo248(blockInfo);
            // The rows for the 2-4-8 transform lie 14 after their 8x8 counterparts.
            const int line = gDequantizeLineTable[DVInfoClass(blockInfo)][qno] + (mode248 ? 14 : 0);
            const int16_t* factor = gDequantizeTable[line];
            for (int p = 0; p < 64; ++p)
            {
                // The factors are fixed-point with 14 fraction bits: 16384 leaves a coefficient
                // unchanged, 8192 halves it. The result is clamped because it can exceed what the
                // short passed to the inverse transform holds.
                const int v = (int(block[p]) * factor[p]) >> 14;
                block[p] = short(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
            }
            if (mode248)
                DVInverseDCT248(block);
            else
                DVInverseDCT88(block);
        }
        const MacroBlockPos pos = positions[m];
        const short* mb = blocks[6 * m];
        const long lineStep = long(rowBytes) * (halfHeight ? 4 : 8);
        if (output == kv210)
        {
            const int mbPixels = is411 ? 32 : 16;
            StoreIntermediate(mb, destination + pos.y * lineStep + long(pos.x) * mbPixels * 2, rowBytes,
                              width, is411, is411 && pos.x == 22, halfHeight);
            continue;
        }
        const int pixelBytes = output == kBGRA ? 4 : 2;
        unsigned char* d = destination + pos.y * lineStep + long(pos.x) * (is411 ? 32 : 16) * pixelBytes;
        if (is411)
        {
            const bool rightEdge = pos.x == 22;
            if (output == kBGRA)
                halfHeight ? Convert411_YCbCrtoRGB<2>(mb, d, rowBytes, rightEdge)
                           : Convert411_YCbCrtoRGB<1>(mb, d, rowBytes, rightEdge);
            else
                halfHeight ? Store411_2vuy<2>(mb, d, rowBytes, rightEdge)
                           : Store411_2vuy<1>(mb, d, rowBytes, rightEdge);
        }
        else if (output == kBGRA)
            halfHeight ? Convert422_YCbCrtoRGB<2>(mb, d, rowBytes)
                       : Convert422_YCbCrtoRGB<1>(mb, d, rowBytes);
        else
            Store422_2vuy(mb, d, rowBytes, halfHeight);
    }
}

ChannelDecompressor::ChannelDecompressor(DVCProFormat format, UncompressedFormat output)
    : fFormat(format), fOutputFormat(output), fTablesBuilt(DVBuildSharedTables())
{
}

ChannelDecompressor::~ChannelDecompressor() = default;

// Workers can't share an iterator, because ProcessChannel sets its channel and steps it from
// sequence to sequence.
ChannelProcessor::State* ChannelDecompressor::InitState()
{
    MacroBlockIterator* iterator = MacroBlockIterator::CreateIterator(fFormat);
    if (!iterator)
        return nullptr;
    return new (std::nothrow) DecompressorState(iterator);
}

bool ChannelDecompressor::Decompress(const unsigned char* input, size_t inputBytes, unsigned char* output,
                                     int outputRowBytes, Mode mode)
{
    // A table build that failed in the constructor gets another try here.
    if (!fTablesBuilt)
        fTablesBuilt = DVBuildSharedTables();
    if (!fTablesBuilt || unsigned(fFormat) >= 10 || unsigned(fOutputFormat) > kv210 || !input || !output)
        return false;
    // This also turns away negative row steps, so a caller who needs a bottom-up picture has to
    // flip it afterwards.
    if (outputRowBytes < DVOutputRowBytes(fFormat, fOutputFormat))
        return false;
    fSegmentSize = kDVSegmentBytes;
    if (IsFullRaster(fFormat))
    {
        // Segments per frame: 2 channels * 10 sequences * 12 groups * 3 = 720, and 6 * 10 * 9 * 3
        // = 1620. A 720-line frame of 576000 bytes thus has records of 800 bytes; a remainder is
        // ignored.
        const size_t segments = fFormat == kDVCPro720FullRaster ? 720 : 1620;
        if (inputBytes / segments < size_t(kFullRasterHeadBytes) || inputBytes / segments > 0x7fffffff / 16)
            return false;
        fSegmentSize = int(inputBytes / segments);
    }
    else if (inputBytes < DVFrameBytes(fFormat))
        return false;
    const DVFormatInfo& f = kDVFormats[fFormat];
    fInput = input;
    fMode = mode == kHalfHeight ? kHalfHeight : kFullFrame;
    const int lines = fMode == kHalfHeight ? f.height / 2 : f.height;
    if (fOutputFormat != kv210)
    {
        fOutput = output;
        fOutputRowBytes = outputRowBytes;
        ProcessInParallel(f.channels);
        if (Is411(fFormat) && fOutputFormat == k2vuy)
            CompleteChroma411(output, outputRowBytes, lines, 1);
        return true;
    }
    if (!fScratch)
    {
        // Two 16-bit values per pixel at full height, so the buffer fits both modes and is kept
        // for later frames; the 63 spare bytes make room for the alignment below.
        fScratch.reset(new (std::nothrow) unsigned char[size_t(f.width) * f.height * 4 + 63]);
        if (!fScratch)
            return false;
    }
    // Negating the address and masking it gives the distance to the next multiple of 64: an
    // address 16 bytes past one moves on by 48.
    unsigned char* picture = fScratch.get() + (-reinterpret_cast<uintptr_t>(fScratch.get()) & 63);
    const int lineBytes = 4 * f.width;
    fOutput = picture;
    fOutputRowBytes = lineBytes;
    ProcessInParallel(f.channels);
    if (Is411(fFormat))
        CompleteChroma411(picture, lineBytes, lines, 2);
    alignas(16) unsigned int row[(1920 / 24) * 16];
    const int groupBytes = (f.width + 23) / 24 * 64;
    // Whole groups of 24 pixels: a width that is no multiple of 24 repeats its last pixel pair.
    const int padded = (f.width + 23) / 24 * 24;
    alignas(16) short lumaRow[1920], chromaRow[1920];
    for (int line = 0; line < lines; ++line)
    {
        auto* luma = reinterpret_cast<const short*>(picture + long(line) * lineBytes);
        const short* chroma = luma + f.width;
        if (padded != f.width)
        {
            std::memcpy(lumaRow, luma, sizeof(short) * size_t(f.width));
            std::memcpy(chromaRow, chroma, sizeof(short) * size_t(f.width));
            for (int x = f.width; x < padded; ++x)
            {
                // x % 2 keeps Cb and Cr in their places: at width 1280, x 1280 repeats value 1278
                // and x 1281 repeats 1279, and so on up to 1295.
                lumaRow[x] = luma[f.width - 2 + x % 2];
                chromaRow[x] = chroma[f.width - 2 + x % 2];
            }
            luma = lumaRow;
            chroma = chromaRow;
        }
        Convert16BitTov210Row(luma, chroma, row, f.width);
        std::memcpy(output + long(line) * outputRowBytes, row, size_t(groupBytes));
    }
    return true;
}

void ChannelDecompressor::ProcessChannel(ChannelProcessor::State* state, int channel)
{
    auto* s = static_cast<DecompressorState*>(state);
    if (!s || !s->fIterator)
        return;
    const DVFormatInfo& f = kDVFormats[fFormat];
    const bool fullRaster = IsFullRaster(fFormat), hd = IsHD(fFormat);
    // Full-raster data is a plain run of records without header or audio blocks, so both counts
    // drop to 0.
    const int headerBlocks = fullRaster ? 0 : kHeaderBlocks, audioBlocks = fullRaster ? 0 : 1;
    const int groups = fFormat == kDVCPro720FullRaster ? 12 : kGroups;
    // Counted in whole segments: a record size need not be a multiple of five.
    const size_t blockBytes = fullRaster ? 0 : kDVBlockBytes;
    const size_t sequenceBytes = fullRaster ? size_t(groups) * 3 * size_t(fSegmentSize) : kSequenceBytes;
    const unsigned char* p = fInput + size_t(channel) * f.stride * sequenceBytes;
    int pictureChannel = channel;
    // A 720p frame holds 2 channels, but the picture channel ranges over 0 to 3 and is read from
    // bits 3 and 2 of the channel's second byte: both set give 1, both clear give 2.
    if (fFormat == kDVCPro720p || fFormat == kDVCPro720pStride12)
        pictureChannel = (p[1] >> 3 & 1) + 2 * (1 - (p[1] >> 2 & 1));
    MacroBlockIterator& iterator = *s->fIterator;
    iterator.SetChannel(pictureChannel);
    DIFSequenceCoordinates positions;
    // The HD stores take the intermediate's row (half a picture line) for 'v210'.
    const int rowBytes = hd && fOutputFormat == kv210 ? fOutputRowBytes / 2 : fOutputRowBytes;
    for (int sequence = 0; sequence < f.sequences; ++sequence)
    {
        const bool placed = iterator.GetDIFSequenceCoordinates(positions);
        p += headerBlocks * blockBytes;
        if (!placed)
            continue;
        for (int g = 0; g < groups; ++g)
        {
            p += audioBlocks * blockBytes;
            for (int i = 0; i < 3; ++i)
            {
                // positions holds five entries per segment in stream order: the last segment of a
                // 9-group sequence, g 8 and i 2, uses entries 130 to 134.
                if (hd)
                    DecompressSegmentHD(p, &positions[5 * (3 * g + i)], fFormat, fOutputFormat, fOutput,
                                        rowBytes, fMode == kHalfHeight, fSegmentSize);
                else
                    DecompressSegmentSD(p, &positions[5 * (3 * g + i)], fFormat, fOutputFormat, fOutput,
                                        rowBytes, fMode == kHalfHeight);
                p += fSegmentSize;
            }
        }
    }
}

// The 4:1:1 store leaves chroma on the first pair of every four pixels; the second pair takes the
// floor average of its neighbours (the last pair of a line repeats the one before). valueBytes 1:
// '2vuy' bytes; 2: the intermediate's chroma rows of 10-bit codes.
void ChannelDecompressor::CompleteChroma411(unsigned char* picture, int rowBytes, int lines, int valueBytes)
{
    const int width = kFormatDimenstions[fFormat][0];
    for (int line = 0; line < lines; ++line)
    {
        if (valueBytes == 1)
        {
            unsigned char* row = picture + long(line) * rowBytes;
            for (int g = 0; g < width / 8; ++g)
            {
                unsigned char* q = row + 16 * g;
                const bool last = g == width / 8 - 1;
                for (int c = 0; c < 3; c += 2)
                {
                    // Each 16 bytes hold 8 pixels, with decoded chroma at offsets 0 and 8 and gaps
                    // at 4 and 12; 100 and 103 average to 101. The last group has no right
                    // neighbour, and q[16 + c] would lie past the line's pixels.
                    q[4 + c] = (unsigned char)((q[c] + q[8 + c]) >> 1);
                    q[12 + c] = last ? q[8 + c] : (unsigned char)((q[8 + c] + q[16 + c]) >> 1);
                }
            }
            continue;
        }
        short* chroma = reinterpret_cast<short*>(picture + long(line) * rowBytes) + width;
        for (int g = 0; g < width / 8; ++g)
        {
            short* q = chroma + 8 * g;
            const bool last = g == width / 8 - 1;
            for (int c = 0; c < 2; ++c)
            {
                // Averaging the 8-bit codes gives the same values as the '2vuy' branch: 400 and
                // 412 become 100 and 103, then 101, stored as 404, where averaging them directly
                // would give 406.
                q[2 + c] = short((((q[c] >> 2) + (q[4 + c] >> 2)) >> 1) << 2);
                q[6 + c] = last ? q[4 + c] : short((((q[4 + c] >> 2) + (q[8 + c] >> 2)) >> 1) << 2);
            }
        }
    }
}
