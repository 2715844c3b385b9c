/*
 * Describes the video formats a FireWire interface can carry and works out their sizes in memory
 * and on the bus. One table holds each format's code, flags, frame size, raster and name; a
 * constructor picks a row, TakeRow copies it into the object, and the rate variant bits may be
 * added afterwards. The size, rate and packet methods then work from those copied fields, so they
 * never go back to the table. Software-only formats are turned into the full-raster stream they
 * are built from by CopyHardwareFormat. The free functions convert rate and raster codes and size
 * audio packets.
 */
#include "firewire/FireWireVideoFormat.h"

#include "firewire/FireWireVideoConfig.h"

#include <cmath>

using namespace FireWireVideo;

namespace
{
constexpr float kW720 = 720, kW960 = 960, kW1280 = 1280, kW1440 = 1440, kW1920 = 1920;
constexpr float kH480 = 480, kH486 = 486, kH576 = 576, kH720 = 720, kH1080 = 1080;
// The 480-line rows set 0x20 on top of the 0x04 that the 486-line rows carry alone.
constexpr uint32_t kFlags480 = 0x24;
constexpr uint32_t kFlags720SoftwareOnly = 0x408;
constexpr uint32_t kFlags1080SoftwareOnly = 0x410;

// Rows of the table that the lookup names.
enum Row : int
{
    // These values are positions in kFormatTable, as are the literals 7 to 15 in kDVRows.
    // Inserting or moving a table row means changing them too, or a code will silently pick
    // another format.
    kRow2vuy480 = 0,
    kRow2vuy486 = 1,
    kRow2vuy576 = 2,
    kRowv210480 = 3,
    kRowDV = 6,
    kRowFRL0 = 16,
    kRow2vuy720Soft = 24,
    kRowv210720Soft = 26,
};
// Offsets from a '2vuy' or 'v210' group's 480-line row.
constexpr int k486Offset = 1, k576Offset = 2;

bool IsFullRaster(uint32_t f)
{
    return f == kFRL0 || f == kFRM0 || f == kFR10 || f == kFRPr;
}
} // namespace

// Rates need a tolerance because a true NTSC rate such as 30000/1001 is not exactly 29.97.
bool FireWireVideo::IsAbout(double rate, double target)
{
    return std::fabs(rate - target) < kRateTolerance;
}

// Moves the rate number from bit 12 up down to bit 8 and drops the low 12 bits: 0x3000 becomes
// 0x300.
unsigned long GenericFrameRateIDToFWFrameRateID(unsigned long id)
{
    return (id >> 12) << 8;
}

unsigned long GenericFormatToHDFormat(unsigned long format)
{
    switch (format)
    {
    case kRaster1080i:
        return 0x80;
    case kRaster1080PsF:
        return 0xC0;
    case kRaster1080p:
        return 0x40;
    default:
        return 0;
    }
}

// Looks at the low four bits only, so the result is 0 to 4 and can index the five-entry audio
// tables directly.
unsigned long CountNibbleBits(unsigned long value)
{
    unsigned long n = 0;
    for (int bit = 0; bit < 4; ++bit)
        n += (value >> bit) & 1;
    return n;
}

// Each nibble of channelWord, at bits 0-3 and 8-11, contributes its own table entry, and an empty
// nibble adds nothing. With rateWord 0x20 and channelWord 0x10F, m is 2, so the 2X table gives 648
// for one bit plus 1800 for four, 2448 in all.
unsigned long GetAudioPacketSize(unsigned long rateWord, unsigned long channelWord)
{
    static constexpr unsigned long k1XTable[5] = {0, 328, 520, 712, 904};
    static constexpr unsigned long k2XTable[5] = {0, 648, 1032, 1416, 1800};
    static constexpr unsigned long k4XTable[5] = {0, 1288, 2056, 2056, 2056};
    const unsigned long m = (rateWord >> 4) & 7;
    const unsigned long* table = m <= 1 ? k1XTable : m <= 3 ? k2XTable : k4XTable;
    return table[CountNibbleBits(channelWord >> 8)] + table[CountNibbleBits(channelWord)];
}

// clang-format off
const FireWireVideoFormat::FormatRow FireWireVideoFormat::kFormatTable[kFormatCount] = {
    {k2vuy, kFlags480,              691200,  kW720,  kH480,  "Uncompressed 8-bit"},
    {k2vuy, 0x04,                   699840,  kW720,  kH486,  "Uncompressed 8-bit"},
    {k2vuy, 0x02,                   829440,  kW720,  kH576,  "Uncompressed 8-bit"},
    {kv210, kFlags480,              921600,  kW720,  kH480,  "Uncompressed 10-bit"},
    {kv210, 0x04,                   933120,  kW720,  kH486,  "Uncompressed 10-bit"},
    {kv210, 0x02,                   1105920, kW720,  kH576,  "Uncompressed 10-bit"},
    {kdvc,  kFlags480,              120000,  kW720,  kH480,  "DVCPro"},
    {kdvpp, 0x02,                   144000,  kW720,  kH576,  "DVCPro"},
    {kdv5n, kFlags480,              240000,  kW720,  kH480,  "DVCPro50"},
    {kdv5p, 0x02,                   288000,  kW720,  kH576,  "DVCPro50"},
    {kdvhp, 0x08,                   240000,  kW960,  kH720,  "DVCProHD 720p60"},
    {kdvhq, 0x08,                   288000,  kW960,  kH720,  "DVCProHD 720p50"},
    {kdvh6, 0x10,                   480000,  kW1280, kH1080, "DVCProHD 1080i60"},
    {kdvh5, 0x10,                   576000,  kW1440, kH1080, "DVCProHD 1080i50"},
    {kdvh3, 0x10,                   480000,  kW1280, kH1080, "DVCProHD 1080p30"},
    {kdvh2, 0x10,                   576000,  kW1440, kH1080, "DVCProHD 1080p25"},
    {kFRL0, 0x08,                   408960,  kW1280, kH720,  "Full Raster 720"},
    {kFRL0, 0x10,                   842400,  kW1920, kH1080, "Full Raster 1080"},
    {kFRM0, 0x08,                   506880,  kW1280, kH720,  "Full Raster 720"},
    {kFRM0, 0x10,                   1049760, kW1920, kH1080, "Full Raster 1080"},
    {kFR10, 0x08,                   731520,  kW1280, kH720,  "Full Raster 720"},
    {kFR10, 0x10,                   1645920, kW1920, kH1080, "Full Raster 1080"},
    {kFRPr, 0x08,                   288000,  kW1280, kH720,  "Full Raster preview"},
    {kFRPr, 0x10,                   648000,  kW1920, kH1080, "Full Raster preview"},
    {k2vuy, kFlags720SoftwareOnly,  1843200, kW1280, kH720,  "Full Raster 8-bit 720"},
    {k2vuy, kFlags1080SoftwareOnly, 4147200, kW1920, kH1080, "Full Raster 8-bit 1080"},
    {kv210, kFlags720SoftwareOnly,  2488320, kW1280, kH720,  "Full Raster 10-bit 720"},
    {kv210, kFlags1080SoftwareOnly, 5529600, kW1920, kH1080, "Full Raster 10-bit 1080"},
};
// clang-format on

FireWireVideoFormat::FireWireVideoFormat(int row)
{
    TakeRow(row);
}

// Never fails: a code that matches nothing becomes the kRowDV row. Variant bits are kept for
// uncompressed and full-raster formats and ignored for the DV family.
FireWireVideoFormat::FireWireVideoFormat(unsigned long fourCC, VideoFormat::Flags flags)
{
    const auto f = static_cast<uint32_t>(fourCC);
    const auto r = static_cast<uint32_t>(flags);
    int row = kRowDV;
    bool addVariant = true;
    if (f == k2vuy || f == kv210)
    {
        const int base = f == k2vuy ? kRow2vuy480 : kRowv210480;
        const int soft = f == k2vuy ? kRow2vuy720Soft : kRowv210720Soft;
        // The 720 and 1080 rows of these codes need the software-only flag as well; without it the
        // choice falls through to the 576, 480 and finally 486-line rows.
        if ((r & kFlag720) && (r & kFlagSoftwareOnly))
            row = soft;
        else if ((r & kFlag1080) && (r & kFlagSoftwareOnly))
            row = soft + 1;
        else if (r & kFlag576)
            row = base + k576Offset;
        else if (r & kFlag480)
            row = base;
        else
            row = base + k486Offset;
    }
    else if (IsFullRaster(f))
    {
        // Each full-raster code owns two adjacent rows, 720 first. kFR10 gives 16 + 2 * 2 = 20 for
        // 720 and 21 for anything else.
        const int first = kRowFRL0 + 2 * (f == kFRL0 ? 0 : f == kFRM0 ? 1 : f == kFR10 ? 2 : 3);
        row = (r & kFlag720) ? first : first + 1;
    }
    else
    {
        addVariant = false;
        static constexpr uint32_t kDVRows[][2] = {{kdvpp, 7},  {kdv5n, 8},  {kdv5p, 9},
                                                  {kdvhp, 10}, {kdvhq, 11}, {kdvh6, 12},
                                                  {kdvh5, 13}, {kdvh3, 14}, {kdvh2, 15}};
        for (const auto& e : kDVRows)
            if (e[0] == f)
                row = static_cast<int>(e[1]);
    }
    TakeRow(row);
    // Must follow TakeRow, which overwrites fFlags. Only the variant bits come from the caller;
    // the rest stay as the table has them.
    if (addVariant && (r & kVariantMask))
        fFlags |= r & kVariantMask;
}

// The row must be a valid table index, as it is not checked here.
void FireWireVideoFormat::TakeRow(int row)
{
    const FormatRow& r = kFormatTable[row];
    fFourCC = r.fourCC;
    fFlags = r.flags;
    fBytesPerFrame = r.bytesPerFrame;
    fWidth = r.width;
    fHeight = r.height;
    fName = UString(r.name, UString::kUTF8Encoding);
}

VideoFormatImpl* FireWireVideoFormat::Copy() const
{
    // The DV row is only a starting point; every field is then overwritten so that variant bits
    // survive. A field added to the class has to be copied here too.
    auto* copy = new FireWireVideoFormat(kRowDV);
    copy->fFourCC = fFourCC;
    copy->fFlags = fFlags;
    copy->fBytesPerFrame = fBytesPerFrame;
    copy->fWidth = fWidth;
    copy->fHeight = fHeight;
    copy->fName = fName;
    return copy;
}

// The host makes a software-only format from the full-raster stream that the interface sends: 10-bit
// pictures come from the stream of the chosen bandwidth, 8-bit ones from the lowest.
VideoFormatImpl* FireWireVideoFormat::CopyHardwareFormat(VideoConfigPtr config) const
{
    if (!(fFlags & kFlagSoftwareOnly))
        return Copy();
    uint32_t stream = kFRL0;
    if (fFourCC == kv210)
    {
        // With no configuration or no FireWire interface the bandwidth counts as 0, which selects
        // the lowest stream, kFRL0.
        FireWireVideoConfig* fw = config ? config->GetFireWireVideoConfig(false) : nullptr;
        const unsigned long bandwidth = fw ? fw->GetFullRasterBandwidth() : 0;
        stream = bandwidth == 250 ? kFRM0 : bandwidth == 400 ? kFR10 : kFRL0;
    }
    // The constructor picks the 720 or 1080 row from the remaining flags and carries the variant
    // bits over. A 1080 v210 format at bandwidth 400 becomes row 21, 1645920 bytes a frame.
    return new FireWireVideoFormat(stream, fFlags & ~kFlagSoftwareOnly);
}

bool FireWireVideoFormat::Equals(const VideoFormatImpl* other) const
{
    // The cast yields null for a null pointer or another class, so both compare unequal. Flags
    // include the variant bits, so two rate variants of one row differ.
    const auto* o = dynamic_cast<const FireWireVideoFormat*>(other);
    return o && o->fFourCC == fFourCC && o->fWidth == fWidth && o->fHeight == fHeight && o->fFlags == fFlags;
}

unsigned long FireWireVideoFormat::GetMaxBytesPerFrame(unsigned long softwareID) const
{
    const unsigned long bus = GetFWDataSize(softwareID);
    return bus > fBytesPerFrame ? bus : fBytesPerFrame;
}

// These counts must agree with the ranges that GetNthPossibleFrameRate accepts.
unsigned long FireWireVideoFormat::GetNumPossibleFrameRates() const
{
    const unsigned long h = Height();
    const uint32_t v = fFlags & kVariantMask;
    if (h < 576)
        return v == 0 ? 2 : 1;
    if (h == 576)
        return 1;
    if (h == 720)
        return 8;
    return v == 0x100 ? 3 : 5;
}

double FireWireVideoFormat::GetNthPossibleFrameRate(unsigned long n) const
{
    const unsigned long h = Height();
    const uint32_t v = fFlags & kVariantMask;
    if (h < 576)
    {
        if (v == 0x100)
            return 29.97;
        if (v == 0x200)
            return 23.976;
        // An index past the count gets 29.97 here and in the taller rasters rather than an error.
        return n == 0 ? 23.976 : 29.97;
    }
    if (h == 576)
        return 25;
    if (h == 720)
        return n <= 7 ? kRates[n] : 29.97;
    // This variant offers entries 2 to 4 of kRates, hence the shift by two and the count of three.
    if (v == 0x100)
        return n <= 2 ? kRates[n + 2] : 29.97;
    return n <= 4 ? kRates[n] : 29.97;
}

unsigned long FireWireVideoFormat::GetFWDataSize(unsigned long softwareID) const
{
    // A 480-line picture travels as 486 lines, except on the Zel3.
    const bool tallNTSC = softwareID != FireWireVideo::kSoftwareIDZel3 && Width() == 720 && Height() == 480;
    switch (fFourCC)
    {
    case kdvc:
        // DV frames are smaller on the bus than in the table, here 108000 bytes against 120000.
        return 108000;
    case kdvpp:
        return 129600;
    case kdv5n:
    case kdvhp:
    case kdvhq:
        return 216000;
    case kdv5p:
        return 259200;
    case kdvh6:
    case kdvh3:
        return 432000;
    case kdvh5:
    case kdvh2:
        return 518400;
    case k2vuy:
        return tallNTSC ? 699840 : Height() * 1440;
    case kv210:
        return tallNTSC ? 933120 : Height() * 1920;
    case kFRL0:
    case kFRM0:
    case kFR10:
    case kFRPr:
        // Zero means the interface cannot carry the full-raster stream; GetMaxBytesPerFrame then
        // falls back to the table size.
        return softwareID == FireWireVideo::kSoftwareIDZel4 ? fBytesPerFrame : 0;
    default:
        return 0;
    }
}

unsigned long FireWireVideoFormat::GetMaxFWPacketSize(unsigned long softwareID, double frameRate) const
{
    const bool zel4NTSC = IsNTSC() && softwareID == FireWireVideo::kSoftwareIDZel4;
    switch (fFourCC)
    {
    case k2vuy:
        return zel4NTSC ? 2656 : 2624;
    case kv210:
        return zel4NTSC ? 3552 : 3520;
    case kdvc:
    case kdvpp:
        return 416;
    case kdv5n:
    case kdv5p:
        return 832;
    case kdvhp:
    case kdvhq:
        return 1696;
    case kdvh6:
    case kdvh3:
        return 1664;
    case kdvh5:
    case kdvh2:
        // FireWire sends 8000 packets a second, so 518400 bytes at 29.97 frames need about 1942 a
        // packet, more than 1664 holds; at 25 frames 1620 is enough.
        return (IsAbout(frameRate, 29.97) || frameRate > 29.97) ? 2000 : 1664;
    case kFRL0:
    case kFRM0:
    case kFR10:
    case kFRPr:
    {
        // Asks for the Zel4 size whatever softwareID is, since other interfaces would give 0. For
        // kFRL0 at 720 lines, 408964 / 127 is 3220, rounded up to a multiple of 32 as 3232.
        const unsigned long q =
            (GetFWDataSize(FireWireVideo::kSoftwareIDZel4) + 4) / (Height() == 720 ? 127 : 263);
        return (q + 31) / 32 * 32;
    }
    default:
        return 0;
    }
}

unsigned long FireWireVideoFormat::GetFullRasterSegmentSize() const
{
    // Meaningful for full-raster formats, whose sizes divide evenly: 408960 / 720 is 568 and
    // 842400 / 1620 is 520.
    return GetFWDataSize(FireWireVideo::kSoftwareIDZel4) / (Height() == 720 ? 720 : 1620);
}

FireWireVideoFormat* FireWireVideoFormat::GetNthPlaybackFormat(unsigned long n)
{
    // Only the first kPlaybackFormatCount rows are offered, in table order and without variant
    // bits. The exception is a long, so a handler for int will not catch it.
    if (n >= kPlaybackFormatCount)
        throw static_cast<long>(-50);
    return new FireWireVideoFormat(static_cast<int>(n));
}
