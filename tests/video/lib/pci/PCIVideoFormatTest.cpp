// The PCI card's format table, the row each request selects, the sizes of a DMA slot, frame rates,
// black and the packing of 'v210' words into the card's 10-bit stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/VideoConfig.h"
#include "pci/PCIVideoFormat.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace pcivideoformattest
{
namespace
{
using Bytes = std::vector<unsigned char>;

// Puts the first character in the top byte, so "v210" becomes 0x76323130. It reads exactly four
// characters, which is why the trailing space in "dvc " matters.
uint32_t FourCC(const char* c)
{
    // Going through uint8_t first keeps a character above 0x7F from sign-extending over the other
    // bytes.
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

std::string Utf8(const UString& s)
{
    return s.utf8_str();
}

// One expected row of the card's table. It repeats the values by hand instead of reading them from
// the class, so a change to either copy shows up as a failure.
struct Row
{
    const char* fourCC;
    // Bit 0x400 marks the DV rows. 0x80 is found in no row: it occurs in requests alone, where it
    // chooses between the two 'v210' line lengths at 1080.
    uint32_t flags;
    // Zero in the DV rows, which have no fixed line length and give bytesPerFrame instead.
    uint32_t bytesPerLine;
    float width, height;
    const char* name;
    // Zero in the uncompressed rows, whose frame size is worked out as bytesPerLine times height.
    uint32_t bytesPerFrame;
};

// The card's table as its description gives it.
const Row kGolden[30] = {
    {"v210", 0x024, 1920, 720, 480, "10-bit", 0},
    {"v210", 0x004, 1920, 720, 486, "10-bit", 0},
    {"v210", 0x002, 1920, 720, 576, "10-bit", 0},
    {"v210", 0x008, 3456, 1280, 720, "10-bit", 0},
    {"v210", 0x110, 4800, 1920, 1080, "10-bit", 0},
    {"v210", 0x210, 4800, 1920, 1080, "10-bit", 0},
    {"v210", 0x310, 4800, 1920, 1080, "10-bit", 0},
    {"2vuy", 0x024, 1440, 720, 480, "8-bit", 0},
    {"2vuy", 0x004, 1440, 720, 486, "8-bit", 0},
    {"2vuy", 0x002, 1440, 720, 576, "8-bit", 0},
    {"2vuy", 0x008, 2560, 1280, 720, "8-bit", 0},
    {"2vuy", 0x110, 3840, 1920, 1080, "8-bit", 0},
    {"2vuy", 0x210, 3840, 1920, 1080, "8-bit", 0},
    {"2vuy", 0x310, 3840, 1920, 1080, "8-bit", 0},
    {"v210", 0x110, 5120, 1920, 1080, "10-bit", 0},
    {"v210", 0x210, 5120, 1920, 1080, "10-bit", 0},
    {"v210", 0x310, 5120, 1920, 1080, "10-bit", 0},
    {"2vuy", 0x042, 1440, 720, 576, "8-bit", 0},
    {"dvc ", 0x400 + 0x024, 0, 720, 480, "DV/DVCPro", 120000},
    {"dvpp", 0x400 + 0x042, 0, 720, 576, "DVCPro", 144000},
    {"dv5n", 0x400 + 0x024, 0, 720, 480, "DVCPro50", 240000},
    {"dv5p", 0x400 + 0x042, 0, 720, 576, "DVCPro50", 288000},
    {"dvhp", 0x400 + 0x008, 0, 960, 720, "DVCProHD 720p60", 240000},
    {"dvhq", 0x400 + 0x008, 0, 960, 720, "DVCProHD 720p50", 288000},
    {"dvh6", 0x400 + 0x110, 0, 1280, 1080, "DVCProHD 1080i60", 480000},
    {"dvh6", 0x400 + 0x210, 0, 1280, 1080, "DVCProHD 1080i60", 480000},
    {"dvh6", 0x400 + 0x310, 0, 1280, 1080, "DVCProHD 1080i60", 480000},
    {"dvh5", 0x400 + 0x110, 0, 1440, 1080, "DVCProHD 1080i50", 576000},
    {"dvh5", 0x400 + 0x210, 0, 1440, 1080, "DVCProHD 1080i50", 576000},
    {"dvh5", 0x400 + 0x310, 0, 1440, 1080, "DVCProHD 1080i50", 576000},
};

// Compares a format's getters with one golden row. The other tests use it to prove which row a
// constructor, copy or conversion ended up on, since the line length tells apart rows 4 to 6 and
// 14 to 16, which agree in all else.
void ExpectRow(const PCIVideoFormat& f, int row)
{
    const Row& g = kGolden[row];
    EXPECT_TRUE(f.IsValid());
    EXPECT_EQ(f.QTFormat(), FourCC(g.fourCC));
    EXPECT_EQ(f.GetFlags(), g.flags);
    EXPECT_EQ(f.BytesPerLine(), g.bytesPerLine);
    EXPECT_EQ(f.Width(), static_cast<unsigned long>(g.width));
    EXPECT_EQ(f.Height(), static_cast<unsigned long>(g.height));
    EXPECT_EQ(Utf8(f.Name()), g.name);
    // The frame size counts the visible lines alone: row 0 gives 1920 * 480 = 921600, without the
    // extra lines of a DMA slot.
    EXPECT_EQ(f.BytesPerFrame(),
              (g.flags & 0x400) ? g.bytesPerFrame : g.bytesPerLine * static_cast<uint32_t>(g.height));
}

TEST(PCIVideoFormat, TheTableHoldsTheCardsThirtyRows)
{
    // The bound is the class's own count, so a row added to the card's table needs its twin at the
    // same index in kGolden.
    for (int row = 0; row < PCIVideoFormat::kFormatCount; ++row)
    {
        SCOPED_TRACE("row " + std::to_string(row));
        const PCIVideoFormat::FormatRow& r = PCIVideoFormat::kFormatTable[row];
        const Row& g = kGolden[row];
        EXPECT_EQ(r.fourCC, FourCC(g.fourCC));
        EXPECT_EQ(r.flags, g.flags);
        EXPECT_EQ(r.bytesPerLine, g.bytesPerLine);
        EXPECT_EQ(r.width, g.width);
        EXPECT_EQ(r.height, g.height);
        EXPECT_STREQ(r.name, g.name);
        EXPECT_EQ(r.bytesPerFrame, g.bytesPerFrame);
        // The raw table and a format built from the index are both checked, so a getter that
        // misreads a correct row is caught too.
        ExpectRow(PCIVideoFormat(row), row);
    }
}

TEST(PCIVideoFormat, ARequestSelectsItsRow)
{
    struct Case
    {
        const char* fourCC;
        uint32_t flags;
        int row;
    };
    // The row found may differ from the request. 0x80 moves 'v210' from rows 14-16 to 4-6 but
    // leaves '2vuy' where it is, 0x018 lands on the 720-line row, and 'v210' with 0x042 gets the
    // '2vuy' row 17.
    const Case cases[] = {
        {"v210", 0x024, 0},
        {"v210", 0x004, 1},
        {"v210", 0x002, 2},
        {"v210", 0x008, 3},
        {"v210", 0x018, 3},
        {"v210", 0x110 | 0x80, 4},
        {"v210", 0x210 | 0x80, 5},
        {"v210", 0x310 | 0x80, 6},
        {"2vuy", 0x024, 7},
        {"2vuy", 0x004, 8},
        {"2vuy", 0x002, 9},
        {"2vuy", 0x008, 10},
        {"2vuy", 0x110, 11},
        {"2vuy", 0x210 | 0x80, 12},
        {"2vuy", 0x310, 13},
        {"v210", 0x110, 14},
        {"v210", 0x210, 15},
        {"v210", 0x310, 16},
        {"2vuy", 0x042, 17},
        {"v210", 0x042, 17},
        {"dvc ", 0x400 | 0x024, 18},
        {"dvpp", 0x400 | 0x042, 19},
        {"dv5p", 0x400 | 0x042, 21},
        {"dvhq", 0x400 | 0x008, 23},
        {"dvh6", 0x400 | 0x310, 26},
        {"dvh5", 0x400 | 0x210, 28},
        // A DV request whose variant matches no row of its FourCC: the 8-bit raster rows.
        {"dvhp", 0x400 | 0x110, 11},
        {"dvh6", 0x400 | 0x024, 7},
        // Without 0x400, and for the uncompressed FourCCs, the DV rows are not looked at.
        {"dvc ", 0x024, 7},
        {"2vuy", 0x400 | 0x024, 7},
        // Any other FourCC is treated as 8-bit.
        {"abcd", 0x024, 7},
        {"abcd", 0x000, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.fourCC) + " flags " + std::to_string(c.flags));
        // ExpectRow compares with the row's flags, not the requested ones: a request of 0x110 |
        // 0x80 must report 0x110.
        ExpectRow(PCIVideoFormat(FourCC(c.fourCC), c.flags), c.row);
    }
}

TEST(PCIVideoFormat, A1080RequestWithoutAVariantIsNotAValidFormat)
{
    for (const char* fourCC : {"2vuy", "v210"})
    {
        SCOPED_TRACE(fourCC);
        // 0x10 without 0x100 or 0x200 matches none of the 1080 rows, and no other row is put in
        // its place.
        const PCIVideoFormat f(FourCC(fourCC), 0x10);
        EXPECT_FALSE(f.IsValid());
        EXPECT_EQ(f.Width(), 0u);
        EXPECT_EQ(f.Height(), 0u);
        EXPECT_EQ(Utf8(f.Name()), "");
        EXPECT_EQ(f.BytesPerFrame(), 0u);
        EXPECT_EQ(f.GetMaxBytesPerFrame(0), 0u);
        // The filler must survive: an invalid format has a frame size of zero, so clearing it may
        // not write a byte.
        Bytes slot(16, 0xEE);
        f.ClearFrameToBlack(slot.data());
        EXPECT_EQ(slot, Bytes(16, 0xEE));
        std::unique_ptr<VideoFormatImpl> copy(f.Copy());
        EXPECT_FALSE(copy->IsValid());
    }
}

// Equality looks at FourCC and flags and ignores the line length, so rows 4 and 14 are equal. Row
// 15 differs from row 4 in its flags, and rows 7 and 0 share flags 0x024 but not the FourCC.
TEST(PCIVideoFormat, PackedAndStandard10BitFormatsAreEqualButHaveTheirOwnLines)
{
    const PCIVideoFormat packed(FourCC("v210"), 0x110 | 0x80), standard(FourCC("v210"), 0x110);
    EXPECT_EQ(packed.BytesPerLine(), 4800u);
    EXPECT_EQ(standard.BytesPerLine(), 5120u);
    EXPECT_EQ(packed.GetFlags(), standard.GetFlags());
    EXPECT_TRUE(packed.Equals(&standard));
    EXPECT_FALSE(packed.Equals(nullptr));
    UnknownVideoFormat unknown;
    EXPECT_FALSE(packed.Equals(&unknown));
    EXPECT_FALSE(packed.Equals(std::unique_ptr<PCIVideoFormat>(new PCIVideoFormat(15)).get()));
    EXPECT_FALSE(PCIVideoFormat(7).Equals(std::unique_ptr<PCIVideoFormat>(new PCIVideoFormat(0)).get()));

    // A copy has to keep the row itself. Rebuilding it from 'v210' and the reported flags 0x110
    // would select row 14, because 0x80 is no longer there, and lines would grow from 4800 to 5120
    // bytes.
    std::unique_ptr<VideoFormatImpl> copy(packed.Copy());
    auto* p = dynamic_cast<PCIVideoFormat*>(copy.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->BytesPerLine(), 4800u);
    ExpectRow(*p, 4);
}

// A slot is bytesPerLine * (above + height + below). Row 0 gives 1920 * (5 + 480 + 2) = 935040.
// The DV rows still report extra lines from their flags, but their slot size is zero because they
// have no line length.
TEST(PCIVideoFormat, DMASlotsHoldTheExtraLinesAboveAndBelow)
{
    struct Case
    {
        int row;
        unsigned long above, below, maxBytes;
        bool ntsc, bottomFirst;
    };
    const Case cases[] = {
        {.row = 0, .above = 5, .below = 2, .maxBytes = 935040, .ntsc = true, .bottomFirst = true},
        {.row = 8, .above = 1, .below = 0, .maxBytes = 1440 * 487, .ntsc = true, .bottomFirst = true},
        {.row = 9, .above = 0, .below = 0, .maxBytes = 1440 * 576, .ntsc = false, .bottomFirst = false},
        {.row = 17, .above = 0, .below = 1, .maxBytes = 1440 * 577, .ntsc = false, .bottomFirst = true},
        {.row = 3, .above = 0, .below = 0, .maxBytes = 3456 * 720, .ntsc = false, .bottomFirst = false},
        {.row = 4, .above = 0, .below = 0, .maxBytes = 4800 * 1080, .ntsc = false, .bottomFirst = false},
        {.row = 19, .above = 0, .below = 1, .maxBytes = 0, .ntsc = false, .bottomFirst = true},
        {.row = 18, .above = 5, .below = 2, .maxBytes = 0, .ntsc = true, .bottomFirst = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("row " + std::to_string(c.row));
        const PCIVideoFormat f(c.row);
        EXPECT_EQ(f.GetNumberOfExtraLinesAbove(), c.above);
        EXPECT_EQ(f.GetNumberOfExtraLinesBelow(), c.below);
        EXPECT_EQ(f.GetMaxBytesPerFrame(0), c.maxBytes);
        EXPECT_EQ(f.IsNTSC(), c.ntsc);
        EXPECT_EQ(f.IsBottomFieldFirst(), c.bottomFirst);
    }
}

TEST(PCIVideoFormat, FrameRatesFollowTheRaster)
{
    struct Case
    {
        int row;
        std::vector<double> rates;
    };
    const Case cases[] = {
        {0, {29.97}},
        {8, {29.97}},
        {17, {25}},
        {9, {25}},
        {3, {23.976, 24, 25, 29.97, 30, 50, 59.94, 60}},
        {11, {25, 29.97, 30}},
        {12, {23.976, 24, 25, 29.97, 30}},
        {6, {23.976, 24, 25, 29.97, 30}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("row " + std::to_string(c.row));
        const PCIVideoFormat f(c.row);
        // This has to stop the test on a mismatch, as the loop below takes its indexes from the
        // expected list.
        ASSERT_EQ(f.GetNumPossibleFrameRates(), c.rates.size());
        for (size_t i = 0; i < c.rates.size(); ++i)
            EXPECT_DOUBLE_EQ(f.GetNthPossibleFrameRate(i), c.rates[i]);
        // Past the count: 29.97.
        EXPECT_DOUBLE_EQ(f.GetNthPossibleFrameRate(c.rates.size()), 29.97);
        EXPECT_DOUBLE_EQ(f.GetNthPossibleFrameRate(99), 29.97);
    }
    // Row 11 has three rates, so index 5 is past its end, though in the 720-line list the same
    // index would be 50.
    EXPECT_DOUBLE_EQ(PCIVideoFormat(11).GetNthPossibleFrameRate(5), 29.97);
}

// A DV row turns into the '2vuy' row with the same flags less 0x400, even where the width changes:
// row 22 is 960 wide and becomes the 1280-wide row 10. Uncompressed rows stay as they are, so
// packed row 5 must not slip to row 15.
TEST(PCIVideoFormat, TheHardwareFormOfDVIsTheEightBitRaster)
{
    struct Case
    {
        int row;
        int hardwareRow;
    };
    const Case cases[] = {{24, 11}, {26, 13}, {28, 12}, {18, 7}, {19, 17},
                          {22, 10}, {5, 5},   {14, 14}, {7, 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("row " + std::to_string(c.row));
        // An empty configuration pointer is enough for these conversions. The caller owns the
        // returned object.
        std::unique_ptr<VideoFormatImpl> hw(PCIVideoFormat(c.row).CopyHardwareFormat(VideoConfigPtr()));
        auto* p = dynamic_cast<PCIVideoFormat*>(hw.get());
        ASSERT_NE(p, nullptr);
        ExpectRow(*p, c.hardwareRow);
    }
}

TEST(PCIVideoFormat, PlaybackOffersTheFirstFourteenRowsAndRefusesAnyOther)
{
    ASSERT_EQ(PCIVideoFormat::GetNumberOfPlaybackFormats(), 14u);
    for (unsigned long n = 0; n < 14; ++n)
    {
        SCOPED_TRACE("format " + std::to_string(n));
        std::unique_ptr<PCIVideoFormat> f(PCIVideoFormat::GetNthPlaybackFormat(n));
        ExpectRow(*f, static_cast<int>(n));
    }
    // 14 and 29 are real table rows that playback doesn't offer, 30 is just past the table, and
    // ~0ul would turn into -1 if it were narrowed to a signed index before the check.
    for (unsigned long n : {14ul, 29ul, 30ul, ~0ul})
    {
        SCOPED_TRACE("format " + std::to_string(n));
        try
        {
            // The delete frees the format if no error is thrown, and the next line then reports
            // the failure.
            delete PCIVideoFormat::GetNthPlaybackFormat(n);
            ADD_FAILURE() << "no error for a format past the list";
        }
        catch (long e)
        {
            EXPECT_EQ(e, -50);
        }
    }
}

TEST(PCIVideoFormat, BlackFillsTheWholeSlotInTheLayoutsPattern)
{
    struct Case
    {
        int row;
        Bytes pattern;
    };
    // The 10-bit rows alternate the samples 0x200 and 0x040. Packed without gaps, four samples
    // fill 40 bits, so the pattern repeats after 5 bytes. 'v210' holds three samples in a 32-bit
    // word, so it takes two words, 8 bytes, to come round again.
    const Case cases[] = {
        {7, {0x80, 0x10}},
        {11, {0x80, 0x10}},
        {4, {0x00, 0x02, 0x01, 0x20, 0x10}},
        {14, {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
        {0, {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
        {3, {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("row " + std::to_string(c.row));
        const PCIVideoFormat f(c.row);
        const unsigned long size = f.GetMaxBytesPerFrame(0);
        // The 16 bytes behind the slot show any write past its end.
        Bytes slot(size + 16, 0xEE);
        f.ClearFrameToBlack(slot.data());
        // One line serves for the whole slot, since each line length here is a multiple of its
        // pattern: 4800 is 960 * 5 and 3456 is 432 * 8. The slot size includes the extra lines, so
        // these must be black as well.
        Bytes line(f.BytesPerLine());
        for (size_t i = 0; i < line.size(); ++i)
            line[i] = c.pattern[i % c.pattern.size()];
        // Counting the wrong lines gives one failure for a bad frame instead of one for each line.
        size_t wrong = 0;
        for (unsigned long at = 0; at < size; at += line.size())
            wrong += !std::equal(line.begin(), line.end(), slot.begin() + static_cast<long>(at));
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(Bytes(slot.end() - 16, slot.end()), Bytes(16, 0xEE));
    }
}

TEST(PCIVideoFormat, PackingKeepsTheLowThirtyBitsOfEveryWordInOneStream)
{
    // Two steps of 16 words and 10 bytes that make no whole step.
    std::vector<uint32_t> words(32);
    // The top two bits are set in every word so that they show up in a neighbour's bits if packing
    // fails to drop them.
    for (size_t k = 0; k < words.size(); ++k)
        words[k] = 0xC0000000u | static_cast<uint32_t>(k * 0x01234567u % 0x40000000u);
    Bytes src(words.size() * 4 + 10, 0x5A);
    // The bytes are laid out low byte first by hand, so the input doesn't depend on the host's
    // byte order.
    for (size_t k = 0; k < words.size(); ++k)
        for (int b = 0; b < 4; ++b)
            src[4 * k + b] = static_cast<unsigned char>(words[k] >> (8 * b));
    // Each step turns 64 bytes into 16 * 30 bits = 60 bytes, so two steps fill 120. The 8 bytes
    // behind must stay untouched, which also proves that the 10 leftover source bytes produce no
    // output.
    Bytes dst(120 + 8, 0xEE);
    PCIVideoFormat::Pack10BitSamples(dst.data(), src.data(), src.size());
    // Read the stream back: bit i of the stream is bit i % 8 of byte i / 8.
    auto bit = [&](size_t i) { return (dst[i / 8] >> (i % 8)) & 1u; };
    // Word k starts at bit 30 * k: word 1 begins at bit 30, which is bit 6 of byte 3.
    for (size_t k = 0; k < words.size(); ++k)
    {
        uint32_t value = 0;
        for (size_t b = 0; b < 30; ++b)
            value |= static_cast<uint32_t>(bit(30 * k + b)) << b;
        EXPECT_EQ(value, words[k] & 0x3FFFFFFF) << "word " << k;
    }
    EXPECT_EQ(Bytes(dst.end() - 8, dst.end()), Bytes(8, 0xEE));

    // The packed line of black is the 'v210' black line packed.
    const PCIVideoFormat standard(14), packed(4);
    Bytes packedLine(4800);
    Bytes slot(standard.GetMaxBytesPerFrame(0));
    standard.ClearFrameToBlack(slot.data());
    // A 5120-byte line is 80 whole steps of 64 bytes, giving 80 * 60 = 4800 bytes, the exact line
    // length of the packed row.
    PCIVideoFormat::Pack10BitSamples(packedLine.data(), slot.data(), 5120);
    Bytes packedSlot(packed.GetMaxBytesPerFrame(0));
    packed.ClearFrameToBlack(packedSlot.data());
    EXPECT_TRUE(std::equal(packedLine.begin(), packedLine.end(), packedSlot.begin()));
}
} // namespace
} // namespace pcivideoformattest
