/*
 * Describes the card's raster and DV formats from one fixed table. A four-character code and flags
 * go through LookUpRow to a row index, and TakeRow copies that row into the object; a request with
 * no row stays invalid. Size, field order, frame rates and extra lines are then worked out from
 * the copied flags, line length and height. Row positions are part of the contract: the lookup
 * constants and the playback format numbers both index the table directly. Separate helpers fill a
 * frame buffer with black and squeeze 'v210' lines into the packed 10-bit layout.
 */
#include "pci/PCIVideoFormat.h"

#include <cstring>

#include "lib/VideoConfig.h"

namespace
{
struct Dimension
{
    float width;
    float height;
};
constexpr Dimension kDimension720_480 = {720.0f, 480.0f};
constexpr Dimension kDimension720_486 = {720.0f, 486.0f};
constexpr Dimension kDimension720_576 = {720.0f, 576.0f};
constexpr Dimension kDimension1280_720 = {1280.0f, 720.0f};
constexpr Dimension kDimension1920_1080 = {1920.0f, 1080.0f};
constexpr Dimension kDimension960_720 = {960.0f, 720.0f};
constexpr Dimension kDimension1280_1080 = {1280.0f, 1080.0f};
constexpr Dimension kDimension1440_1080 = {1440.0f, 1080.0f};

// Puts the first character in the high byte, so "2vuy" becomes 0x32767579. The casts to unsigned
// char stop a character above 0x7F from sign-extending over the other bytes.
constexpr uint32_t FourCC(const char (&c)[5])
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(c[3]));
}

constexpr PCIVideoFormat::FormatRow Row(uint32_t fourCC, uint32_t flags, uint32_t bytesPerLine, Dimension d,
                                        const char* name, uint32_t bytesPerFrame)
{
    return {fourCC, flags, bytesPerLine, d.width, d.height, name, bytesPerFrame};
}

// The order matters: 720 uses all eight entries, progressive and PsF 1080 the first five, and
// interlaced 1080 the three starting at index 2.
constexpr double kRates[8] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
constexpr double kDefaultRate = 29.97;

// Rows of the lookup.
constexpr int kRow10Bit720 = 3, kRow8Bit720 = 10;
constexpr int kRow10BitNTSC480 = 0, kRow10BitNTSC486 = 1, kRow10Bit576 = 2;
constexpr int kRow8BitNTSC480 = 7, kRow8BitNTSC486 = 8, kRow8Bit576 = 9;
constexpr int kRowPALLowerFieldFirst = 17;
// Rows from here to the end are the compressed ones, which are found by search instead of by a
// fixed index.
constexpr int kFirstDVRow = 18;
// Counts the leading rows offered for playback, 0 to 13. The standard 'v210' 1080 rows, the
// lower-field-first row and the DV rows lie beyond it.
constexpr int kPlaybackFormats = 14;
// 1080 rows by variant (interlaced, progressive, PsF): 8-bit, packed 10-bit, standard 'v210'.
constexpr int kRows1080_8Bit[3] = {11, 12, 13};
constexpr int kRows1080_Packed[3] = {4, 5, 6};
constexpr int kRows1080_v210[3] = {14, 15, 16};
constexpr int kNoRow = -1;

using F = PCIVideoFormat;

// Turns a code and flags into a table index, or kNoRow. Flags that name neither 720, 1080 nor NTSC
// end up at 576 lines, and an uncompressed code other than 'v210' is treated as 8-bit.
int LookUpRow(uint32_t f, uint32_t r)
{
    const uint32_t v = r & F::kVariantMask;
    // The variant must match as well as the code because 'dvh6' and 'dvh5' each have three rows:
    // 'dvh6' with variant 0x200 gives row 25. A code that matches no row falls through to the
    // 8-bit raster for its flags.
    if (f != F::kFourCCv210 && f != F::kFourCC2vuy && (r & F::kFlagCompressed))
        for (int row = kFirstDVRow; row < F::kFormatCount; ++row)
            if (F::kFormatTable[row].fourCC == f && (F::kFormatTable[row].flags & F::kVariantMask) == v)
                return row;
    const bool ten = f == F::kFourCCv210;
    if (r & (F::kFlag720 | F::kFlag1080))
    {
        if (r & F::kFlag720)
            return ten ? kRow10Bit720 : kRow8Bit720;
        // A 1080 request must say how it is scanned. Without this exit the index below would be
        // -1.
        if (v == 0)
            return kNoRow;
        // Variants 0x100, 0x200 and 0x300 become 0, 1 and 2. For example 0x200 gives k = 1: row 12
        // for 8-bit, 5 for packed and 15 for standard 10-bit.
        const int k = static_cast<int>(v >> 8) - 1;
        if (!ten)
            return kRows1080_8Bit[k];
        return (r & F::kFlagPacked10Bit) ? kRows1080_Packed[k] : kRows1080_v210[k];
    }
    if (r & F::kFlagNTSC)
    {
        if (r & F::kFlag480)
            return ten ? kRow10BitNTSC480 : kRow8BitNTSC480;
        return ten ? kRow10BitNTSC486 : kRow8BitNTSC486;
    }
    // The table has a single uncompressed row with this flag, an 8-bit one, so a 'v210' request
    // also comes out as '2vuy'.
    if (r & F::kFlagLowerFieldFirst)
        return kRowPALLowerFieldFirst;
    return ten ? kRow10Bit576 : kRow8Bit576;
}

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters.
uint32_t Get32LE(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One line of black by layout.
constexpr unsigned char kBlack2vuy[] = {0x80, 0x10};
constexpr unsigned char kBlackPacked[] = {0x00, 0x02, 0x01, 0x20, 0x10}; // Cb 512, Y 64, Cr 512, Y 64
constexpr unsigned char kBlackV210[] = {0x00, 0x02, 0x01, 0x20,
                                        0x40, 0x00, 0x08, 0x04}; // 0x20010200, 0x04080040
} // namespace

// Keep the order in step with the row constants above. 10-bit line lengths follow from the
// packing: standard 'v210' takes 128 bytes per 48 pixels, rounded up, so 1280 pixels need 27
// groups or 3456 bytes; packed 1920 pixels are 3840 samples of 10 bits, or 4800 bytes.
const PCIVideoFormat::FormatRow PCIVideoFormat::kFormatTable[kFormatCount] = {
    Row(FourCC("v210"), 0x024, 1920, kDimension720_480, "10-bit", 0),
    Row(FourCC("v210"), 0x004, 1920, kDimension720_486, "10-bit", 0),
    Row(FourCC("v210"), 0x002, 1920, kDimension720_576, "10-bit", 0),
    Row(FourCC("v210"), 0x008, 3456, kDimension1280_720, "10-bit", 0),
    Row(FourCC("v210"), 0x110, 4800, kDimension1920_1080, "10-bit", 0),
    Row(FourCC("v210"), 0x210, 4800, kDimension1920_1080, "10-bit", 0),
    Row(FourCC("v210"), 0x310, 4800, kDimension1920_1080, "10-bit", 0),
    Row(FourCC("2vuy"), 0x024, 1440, kDimension720_480, "8-bit", 0),
    Row(FourCC("2vuy"), 0x004, 1440, kDimension720_486, "8-bit", 0),
    Row(FourCC("2vuy"), 0x002, 1440, kDimension720_576, "8-bit", 0),
    Row(FourCC("2vuy"), 0x008, 2560, kDimension1280_720, "8-bit", 0),
    Row(FourCC("2vuy"), 0x110, 3840, kDimension1920_1080, "8-bit", 0),
    Row(FourCC("2vuy"), 0x210, 3840, kDimension1920_1080, "8-bit", 0),
    Row(FourCC("2vuy"), 0x310, 3840, kDimension1920_1080, "8-bit", 0),
    Row(FourCC("v210"), 0x110, 5120, kDimension1920_1080, "10-bit", 0),
    Row(FourCC("v210"), 0x210, 5120, kDimension1920_1080, "10-bit", 0),
    Row(FourCC("v210"), 0x310, 5120, kDimension1920_1080, "10-bit", 0),
    Row(FourCC("2vuy"), 0x042, 1440, kDimension720_576, "8-bit", 0),
    Row(FourCC("dvc "), 0x400 + 0x024, 0, kDimension720_480, "DV/DVCPro", 120000),
    Row(FourCC("dvpp"), 0x400 + 0x042, 0, kDimension720_576, "DVCPro", 144000),
    Row(FourCC("dv5n"), 0x400 + 0x024, 0, kDimension720_480, "DVCPro50", 240000),
    Row(FourCC("dv5p"), 0x400 + 0x042, 0, kDimension720_576, "DVCPro50", 288000),
    Row(FourCC("dvhp"), 0x400 + 0x008, 0, kDimension960_720, "DVCProHD 720p60", 240000),
    Row(FourCC("dvhq"), 0x400 + 0x008, 0, kDimension960_720, "DVCProHD 720p50", 288000),
    Row(FourCC("dvh6"), 0x400 + 0x110, 0, kDimension1280_1080, "DVCProHD 1080i60", 480000),
    Row(FourCC("dvh6"), 0x400 + 0x210, 0, kDimension1280_1080, "DVCProHD 1080i60", 480000),
    Row(FourCC("dvh6"), 0x400 + 0x310, 0, kDimension1280_1080, "DVCProHD 1080i60", 480000),
    Row(FourCC("dvh5"), 0x400 + 0x110, 0, kDimension1440_1080, "DVCProHD 1080i50", 576000),
    Row(FourCC("dvh5"), 0x400 + 0x210, 0, kDimension1440_1080, "DVCProHD 1080i50", 576000),
    Row(FourCC("dvh5"), 0x400 + 0x310, 0, kDimension1440_1080, "DVCProHD 1080i50", 576000),
};

// On a match the row's code and flags replace the requested ones, so the packed 10-bit request
// survives only as the 4800-byte line length.
PCIVideoFormat::PCIVideoFormat(unsigned long fourCC, VideoFormat::Flags flags)
{
    const int row = LookUpRow(static_cast<uint32_t>(fourCC), static_cast<uint32_t>(flags));
    if (row != kNoRow)
    {
        TakeRow(row);
        return;
    }
    // No row: an invalid format that keeps what was asked for and holds nothing else.
    fFourCC = static_cast<uint32_t>(fourCC);
    fFlags = static_cast<uint32_t>(flags);
}

PCIVideoFormat::PCIVideoFormat(int row)
{
    if (row >= 0 && row < kFormatCount)
        TakeRow(row);
}

void PCIVideoFormat::TakeRow(int row)
{
    const FormatRow& r = kFormatTable[row];
    fFourCC = r.fourCC;
    fFlags = r.flags;
    fBytesPerLine = r.bytesPerLine;
    fWidth = r.width;
    fHeight = r.height;
    fName = UString(r.name, UString::kUTF8Encoding);
    fBytesPerFrame = r.bytesPerFrame;
    fValid = true;
}

// Copies field by field without a new lookup, so invalid formats and the packed line length
// survive. A new member must be added here too.
VideoFormatImpl* PCIVideoFormat::Copy() const
{
    auto* copy = new PCIVideoFormat;
    copy->fFourCC = fFourCC;
    copy->fFlags = fFlags;
    copy->fBytesPerLine = fBytesPerLine;
    copy->fWidth = fWidth;
    copy->fHeight = fHeight;
    copy->fName = fName;
    copy->fBytesPerFrame = fBytesPerFrame;
    copy->fValid = fValid;
    return copy;
}

// Dropping the compressed bit makes the lookup choose a raster row: 'dvh6' with 0x510 becomes
// '2vuy' with 0x110, row 11, which is 1920 wide.
VideoFormatImpl* PCIVideoFormat::CopyHardwareFormat(VideoConfigPtr) const
{
    if (!fValid || !(fFlags & kFlagCompressed))
        return Copy();
    // A DV format travels as the 8-bit raster of the same size.
    return new PCIVideoFormat(kFourCC2vuy, fFlags & ~kFlagCompressed);
}

// Line length is not compared, so packed and standard 10-bit 1080 of the same variant are equal. A
// null or foreign object compares unequal.
bool PCIVideoFormat::Equals(const VideoFormatImpl* other) const
{
    const auto* o = dynamic_cast<const PCIVideoFormat*>(other);
    if (!o)
        return false;
    return fFourCC == o->fFourCC && fFlags == o->fFlags && fWidth == o->fWidth && fHeight == o->fHeight;
}

unsigned long PCIVideoFormat::BytesPerFrame() const
{
    if (fFlags & kFlagCompressed)
        return fBytesPerFrame;
    return static_cast<unsigned long>(fBytesPerLine) * Height();
}

// Counts the extra lines too: 8-bit 480 has 5 + 480 + 2 = 487 lines of 1440 bytes, 701280 in all,
// against 691200 from BytesPerFrame.
unsigned long PCIVideoFormat::GetMaxBytesPerFrame(unsigned long) const
{
    return static_cast<unsigned long>(fBytesPerLine) *
           (GetNumberOfExtraLinesAbove() + Height() + GetNumberOfExtraLinesBelow());
}

bool PCIVideoFormat::IsBottomFieldFirst() const
{
    if (fFlags & kFlagNTSC)
        return true;
    if (fFlags & kFlag576)
        return (fFlags & kFlagLowerFieldFirst) != 0;
    return false;
}

unsigned long PCIVideoFormat::GetNumPossibleFrameRates() const
{
    const unsigned long h = Height();
    if (h < 576)
        return 1;
    if (h == 576)
        return 1;
    if (h == 720)
        return 8;
    if ((fFlags & kVariantMask) == kVariantInterlaced)
        return 3;
    return 5;
}

// An index out of range yields 29.97 instead of an error. Interlaced 1080 skips the two film
// rates, so its indices 0 to 2 give 25, 29.97 and 30.
double PCIVideoFormat::GetNthPossibleFrameRate(unsigned long index) const
{
    const unsigned long h = Height();
    if (index >= GetNumPossibleFrameRates() || h < 576)
        return kDefaultRate;
    if (h == 576)
        return 25;
    if (h == 720)
        return kRates[index];
    if ((fFlags & kVariantMask) == kVariantInterlaced)
        return kRates[index + 2];
    return kRates[index];
}

unsigned long PCIVideoFormat::GetNumberOfExtraLinesAbove() const
{
    switch (Height())
    {
    case 480:
        return 5;
    case 486:
        return 1;
    default:
        return 0;
    }
}

unsigned long PCIVideoFormat::GetNumberOfExtraLinesBelow() const
{
    switch (Height())
    {
    case 480:
        return 2;
    case 576:
        return (fFlags & kFlagLowerFieldFirst) ? 1 : 0;
    default:
        return 0;
    }
}

// The slot must hold GetMaxBytesPerFrame bytes, since the extra lines are blackened as well.
// Compressed rows have a line length of 0 and leave it untouched.
void PCIVideoFormat::ClearFrameToBlack(unsigned char* slot) const
{
    const unsigned long lineBytes = fBytesPerLine;
    const unsigned long lines = GetNumberOfExtraLinesAbove() + Height() + GetNumberOfExtraLinesBelow();
    if (!slot || lineBytes == 0 || lines == 0)
        return;
    const unsigned char* pattern = kBlack2vuy;
    size_t period = sizeof kBlack2vuy;
    // Both 10-bit layouts share one code and the same flags, so only the line length tells them
    // apart.
    if (fFourCC == kFourCCv210 && lineBytes == kPackedBytesPerLine)
    {
        pattern = kBlackPacked;
        period = sizeof kBlackPacked;
    }
    else if (fFourCC == kFourCCv210)
    {
        pattern = kBlackV210;
        period = sizeof kBlackV210;
    }
    // Builds the first line from the pattern, then copies it down. Each table line length is a
    // multiple of its pattern's period, so every line starts in phase.
    for (unsigned long i = 0; i < lineBytes; ++i)
        slot[i] = pattern[i % period];
    for (unsigned long line = 1; line < lines; ++line)
        std::memcpy(slot + line * lineBytes, slot, lineBytes);
}

unsigned long PCIVideoFormat::GetNumberOfPlaybackFormats()
{
    return kPlaybackFormats;
}

// n is the table row itself, so reordering the first rows renumbers the formats for callers. The
// caller takes over the new object.
PCIVideoFormat* PCIVideoFormat::GetNthPlaybackFormat(unsigned long n)
{
    if (n >= static_cast<unsigned long>(kPlaybackFormats))
        throw static_cast<long>(-50);
    return new PCIVideoFormat(static_cast<int>(n));
}

// Drops the two unused bits of each 'v210' word: 64 bytes hold 48 samples, or 480 bits, and come
// out as 60 bytes, so a 5120-byte line becomes 4800. A tail shorter than 64 bytes is not
// converted.
void PCIVideoFormat::Pack10BitSamples(unsigned char* dst, const unsigned char* src, unsigned long srcBytes)
{
    constexpr unsigned long kStepIn = 64, kWordsPerStep = 16;
    for (unsigned long step = 0; step < srcBytes / kStepIn; ++step, src += kStepIn)
    {
        uint64_t bits = 0;
        int held = 0;
        for (unsigned long k = 0; k < kWordsPerStep; ++k)
        {
            // The mask keeps the two top bits from being ORed into the next word's first sample.
            // At most 6 bits wait from earlier words, so 64 bits are ample, and none remain after
            // the sixteenth word.
            bits |= static_cast<uint64_t>(Get32LE(src + 4 * k) & 0x3FFFFFFF) << held;
            held += 30;
            for (; held >= 8; held -= 8, bits >>= 8)
                *dst++ = static_cast<unsigned char>(bits);
        }
    }
}
