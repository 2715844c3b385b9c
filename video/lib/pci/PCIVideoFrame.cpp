/*
 * Copies pictures between a DMA slot and client memory, and writes caption packets into a separate
 * VANC buffer. Both copy directions get a usable format from PictureFormat and check the sizes,
 * then take either a straight path or, when IsProgressive is false, a path that interleaves or
 * splits two fields. ImageScaler carries frames out and handles foreign widths coming in. The
 * caption path uses none of this and builds its packet from parity words.
 */
#include "pci/PCIVideoFrame.h"

#include <climits>
#include <cstring>
#include <utility>

#include "lib/ImageScaler.h"
#include "pci/PCIVideoFormat.h"

namespace
{
void Put32LE(unsigned char* p, uint32_t w)
{
    p[0] = static_cast<unsigned char>(w);
    p[1] = static_cast<unsigned char>(w >> 8);
    p[2] = static_cast<unsigned char>(w >> 16);
    p[3] = static_cast<unsigned char>(w >> 24);
}

// The client's 'v210' rows are padded to groups of 48 pixels (128 bytes).
unsigned long ClientRowBytes(const PCIVideoFormat& f)
{
    // 1920 pixels make 40 groups, 5120 bytes; 1280 pixels round up to 27 groups, 3456 bytes.
    if (f.QTFormat() == PCIVideoFormat::kFourCCv210)
        return (f.Width() + 47) / 48 * 128;
    return f.Width() * 2;
}

// Rasters without kFlag1080 count as progressive too, so 486- and 576-line pictures are not split
// into fields. Of the 1080-line variants PsF does not count.
bool IsProgressive(const PCIVideoFormat& f)
{
    const unsigned long flags = f.GetFlags();
    return !(flags & PCIVideoFormat::kFlag1080) ||
           (flags & PCIVideoFormat::kVariantMask) == PCIVideoFormat::kVariantProgressive;
}

// A value with its parity in bit 8 and the inverse in bit 9.
uint32_t ComputeParity(unsigned char x)
{
    // The parity is 1 for an odd number of set bits: 0x61 (three bits) becomes 0x161, 0x03 (two
    // bits) becomes 0x203.
    const uint32_t p = static_cast<uint32_t>(__builtin_parity(x));
    return x | (p << 8) | ((1 - p) << 9);
}

// Three luma samples in one 'v210' word pair (chroma samples 512).
unsigned char* Write10BitLuma(unsigned char* at, uint32_t a, uint32_t b, uint32_t c)
{
    // Samples start at bits 0, 10 and 20 of a word: a goes in the middle of the first, b and c at
    // the ends of the second. Nothing is masked, so each must be below 1024.
    Put32LE(at, (a << 10) | 0x20000200);
    Put32LE(at + 4, b | 0x80000 | (c << 20));
    return at + 8;
}

constexpr uint32_t kAncillaryFlag0 = 0x000, kAncillaryFlag1 = 0x3FF;
constexpr uint32_t kPadding = 64;
constexpr unsigned long kWordPairBytes = 8;
} // namespace

PCIVideoFrame::PCIVideoFrame(const VideoFormat& format, unsigned char* slotStart, uint32_t vancLength,
                             unsigned char* vancBuffer)
    : VideoFrame(format), fVANCLength(vancBuffer ? vancLength : 0),
      fVANCBuffer(vancLength ? vancBuffer : nullptr)
{
    fBufferStart = slotStart;
    const PCIVideoFormat* f = PictureFormat();
    if (slotStart && f)
        fPictureData = slotStart + f->GetNumberOfExtraLinesAbove() * f->BytesPerLine();
}

const PCIVideoFormat* PCIVideoFrame::PictureFormat() const
{
    const auto* f = dynamic_cast<const PCIVideoFormat*>(GetImpl());
    // DV rows have 0 bytes per line and so no picture here. The zero checks also protect the
    // callers' divisions by width and height.
    if (!f || !f->IsValid() || f->Width() == 0 || f->Height() == 0 || f->BytesPerLine() == 0)
        return nullptr;
    return f;
}

void PCIVideoFrame::WriteToBuffer(void* dstBytes, unsigned long dstSize, int dstWidth, bool, int)
{
    const PCIVideoFormat* f = PictureFormat();
    auto* dst = static_cast<unsigned char*>(dstBytes);
    if (!f || !dst || !fPictureData || dstSize == 0)
        return;
    const unsigned long w = f->Width(), h = f->Height(), l = f->BytesPerLine();
    if (dstWidth == 0)
        dstWidth = static_cast<int>(w);
    if (dstWidth < 0)
        return;
    const unsigned long width = static_cast<unsigned long>(dstWidth);
    // Scaling works on 8-bit 4:2:2 lines only.
    if (width != w && f->QTFormat() != PCIVideoFormat::kFourCC2vuy)
        return;
    const unsigned long rowBytes = width == w ? l : width * 2;
    // The first test scales the frame size by the requested width. The second makes sure h rows of
    // rowBytes fit, dividing so that no product can overflow.
    if (dstSize < width * (f->BytesPerFrame() / w) || dstSize / h < rowBytes)
        return;
    const ImageScaler* scaler = ImageScaler::DemandScaler(static_cast<int32_t>(w), static_cast<int32_t>(h),
                                                          dstWidth, static_cast<int32_t>(h));
    if (!scaler)
        return;
    const auto d = static_cast<int32_t>(rowBytes);
    if (IsProgressive(*f))
    {
        scaler->ScaleFrame(dst, fPictureData, d, static_cast<int32_t>(l), static_cast<int32_t>(h));
        return;
    }
    // Two fields one after the other in the slot; the client gets them interleaved.
    const unsigned long above = f->GetNumberOfExtraLinesAbove(), below = f->GetNumberOfExtraLinesBelow();
    const unsigned char* first = fBufferStart + ((above & 1) | (above >> 1)) * l;
    const unsigned char* second = fBufferStart + (((above + below + h + 1) >> 1) + (above >> 1)) * l;
    if (f->IsNTSC())
        std::swap(first, second);
    for (unsigned long k = 0; 2 * k < h; ++k)
    {
        scaler->ScaleLine(dst + 2 * k * rowBytes, first + k * l, d);
        if (2 * k + 1 < h)
            scaler->ScaleLine(dst + (2 * k + 1) * rowBytes, second + k * l, d);
    }
}

void PCIVideoFrame::ReadFromBuffer(void* srcBytes, unsigned long srcSize, int srcWidth)
{
    const PCIVideoFormat* f = PictureFormat();
    const auto* src = static_cast<const unsigned char*>(srcBytes);
    if (!f || !src || !fPictureData)
        return;
    const unsigned long w = f->Width(), h = f->Height(), l = f->BytesPerLine();
    const bool progressive = IsProgressive(*f);
    if (srcWidth != static_cast<long>(w))
    {
        // Scaling reads 8-bit 4:2:2 rows of two bytes a pixel: nothing else is scaled.
        if (srcWidth < 1 || f->QTFormat() != PCIVideoFormat::kFourCC2vuy)
            return;
        const unsigned long s = static_cast<unsigned long>(srcWidth);
        // The source height follows from the buffer size: 3110400 bytes at 1440 pixels give
        // 3110400 / 2880 = 1080 rows.
        const unsigned long rows = srcSize / (s * 2);
        if (rows > INT32_MAX)
            return;
        const auto r = static_cast<int32_t>(rows);
        const ImageScaler* scaler =
            ImageScaler::DemandScaler(srcWidth, r, static_cast<int32_t>(w), static_cast<int32_t>(h));
        if (!scaler)
            return;
        const auto dstRow = static_cast<int32_t>(l);
        if (progressive)
        {
            scaler->ScaleFrame(fPictureData, src, dstRow, static_cast<int32_t>(s * 2), r);
            return;
        }
        // A source step of two rows (s * 4 bytes) picks out one field: even rows fill the first
        // half of the picture, odd rows the second.
        scaler->ScaleFrame(fPictureData, src, dstRow, static_cast<int32_t>(s * 4), r / 2);
        scaler->ScaleFrame(fPictureData + l * h / 2, src + s * 2, dstRow, static_cast<int32_t>(s * 4), r / 2);
        return;
    }
    // Same width: the client's rows are C bytes, and C bytes of every row are read.
    const unsigned long c = ClientRowBytes(*f);
    // Client rows can be longer than the card's (5120 against 4800 bytes), so the frame size alone
    // does not prove that h rows are present.
    if (srcSize < f->BytesPerFrame() || srcSize / h < c)
        return;
    // Rows other than the card's own length are 'v210' going into the packed layout.
    const bool pack = l != c;
    // Packing turns 64 bytes into 60, so 5120 gives 4800. A row that would not come out at exactly
    // l bytes is refused.
    if (pack && c / 64 * 60 != l)
        return;
    if (progressive)
    {
        if (pack)
            PCIVideoFormat::Pack10BitSamples(fPictureData, src, c * h);
        else
            std::memcpy(fPictureData, src, f->BytesPerFrame());
        return;
    }
    // Moves on one card line per copied row across both fields, so rows 1, 3, 5 directly follow
    // the last even row.
    unsigned char* to = fPictureData;
    for (unsigned long field = 0; field < 2; ++field)
        for (unsigned long row = field; row < h; row += 2)
        {
            if (pack)
                PCIVideoFormat::Pack10BitSamples(to, src + row * c, c);
            else
                std::memcpy(to, src + row * c, c);
            to += l;
        }
}

// The last triple exists even when count divides by 3, as the checksum needs a place: 0 bytes give
// 24, 7 bytes give (3 + 2) * 8 = 40.
unsigned long PCIVideoFrame::VANCPacketBytes(unsigned char count)
{
    // The flag, the DID/SDID/count triple, the whole data triples and the last triple.
    return (3 + count / 3) * kWordPairBytes;
}

void PCIVideoFrame::WriteVANCCaption(unsigned char did, unsigned char sdid, unsigned char count,
                                     unsigned char* data)
{
    if (!fVANCBuffer || fVANCLength < VANCPacketBytes(count) || (count > 0 && !data))
        return;
    unsigned char* at = Write10BitLuma(fVANCBuffer, kAncillaryFlag0, kAncillaryFlag1, kAncillaryFlag1);
    const uint32_t header[3] = {ComputeParity(did), ComputeParity(sdid), ComputeParity(count)};
    uint32_t sum = header[0] + header[1] + header[2];
    at = Write10BitLuma(at, header[0], header[1], header[2]);
    unsigned int i = 0;
    for (; i + 3 <= count; i += 3)
    {
        const uint32_t a = ComputeParity(data[i]), b = ComputeParity(data[i + 1]),
                       c = ComputeParity(data[i + 2]);
        sum += a + b + c;
        at = Write10BitLuma(at, a, b, c);
    }
    // The rest of the data, then the checksum: its low 9 bits, bit 9 the inverse of bit 8.
    uint32_t last[3] = {kPadding, kPadding, kPadding};
    const unsigned int rest = count - i;
    for (unsigned int k = 0; k < rest; ++k)
    {
        last[k] = ComputeParity(data[i + k]);
        sum += last[k];
    }
    // At most two data words remain, so the index stays in range. For did 0x61, sdid 0x01 and no
    // data the sum is 0x161 + 0x101 + 0x200 = 0x462, giving 0x262.
    last[rest] = (sum & 0x1FF) | ((~sum & 0x100) << 1);
    Write10BitLuma(at, last[0], last[1], last[2]);
}
