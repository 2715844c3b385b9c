// The FireWire interfaces' format table and formats: the rows, the lookup by FourCC and flags, the
// bytes on the bus and the largest packet, possible frame rates, and the numeric vocabulary of
// rate ids, raster fields and audio bytes per cycle.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "firewire/FireWireConfigModes.h"
#include "firewire/FireWireVideoFormat.h"

using namespace FireWireVideo;

namespace
{
// Writes the code's bytes from the top one down, so 0x32767579 reads "2vuy" and a mismatch prints
// as text rather than as a number. It undoes Code().
std::string FourCCText(unsigned long f)
{
    return {char(f >> 24), char(f >> 16), char(f >> 8), char(f)};
}

struct Row
{
    const char* fourCC;
    // Width and height are whole numbers here. The table's own fields are compared as float, the
    // format's getters as integers.
    uint32_t flags, bytes, width, height;
    const char* name;
};
// clang-format off
const Row kExpectedTable[] = {
    {"2vuy", 0x24, 691200, 720, 480, "Uncompressed 8-bit"},
    {"2vuy", 0x04, 699840, 720, 486, "Uncompressed 8-bit"},
    {"2vuy", 0x02, 829440, 720, 576, "Uncompressed 8-bit"},
    {"v210", 0x24, 921600, 720, 480, "Uncompressed 10-bit"},
    {"v210", 0x04, 933120, 720, 486, "Uncompressed 10-bit"},
    {"v210", 0x02, 1105920, 720, 576, "Uncompressed 10-bit"},
    {"dvc ", 0x24, 120000, 720, 480, "DVCPro"},
    {"dvpp", 0x02, 144000, 720, 576, "DVCPro"},
    {"dv5n", 0x24, 240000, 720, 480, "DVCPro50"},
    {"dv5p", 0x02, 288000, 720, 576, "DVCPro50"},
    {"dvhp", 0x08, 240000, 960, 720, "DVCProHD 720p60"},
    {"dvhq", 0x08, 288000, 960, 720, "DVCProHD 720p50"},
    {"dvh6", 0x10, 480000, 1280, 1080, "DVCProHD 1080i60"},
    {"dvh5", 0x10, 576000, 1440, 1080, "DVCProHD 1080i50"},
    {"dvh3", 0x10, 480000, 1280, 1080, "DVCProHD 1080p30"},
    {"dvh2", 0x10, 576000, 1440, 1080, "DVCProHD 1080p25"},
    {"FRL0", 0x08, 408960, 1280, 720, "Full Raster 720"},
    {"FRL0", 0x10, 842400, 1920, 1080, "Full Raster 1080"},
    {"FRM0", 0x08, 506880, 1280, 720, "Full Raster 720"},
    {"FRM0", 0x10, 1049760, 1920, 1080, "Full Raster 1080"},
    {"FR10", 0x08, 731520, 1280, 720, "Full Raster 720"},
    {"FR10", 0x10, 1645920, 1920, 1080, "Full Raster 1080"},
    {"FRPr", 0x08, 288000, 1280, 720, "Full Raster preview"},
    {"FRPr", 0x10, 648000, 1920, 1080, "Full Raster preview"},
    {"2vuy", 0x408, 1843200, 1280, 720, "Full Raster 8-bit 720"},
    {"2vuy", 0x410, 4147200, 1920, 1080, "Full Raster 8-bit 1080"},
    {"v210", 0x408, 2488320, 1280, 720, "Full Raster 10-bit 720"},
    {"v210", 0x410, 5529600, 1920, 1080, "Full Raster 10-bit 1080"},
};
// clang-format on

uint32_t Code(const char* text)
{
    // Each character passes through uint8_t before it is widened, so that one with its top bit set
    // cannot spread ones over the bytes above it. All four characters count, the trailing blank
    // too: "dvc " is 0x64766320.
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// The arguments are a request, not a promise: the format may come out with another FourCC and
// other flags, as "abcd" comes out as "dvc ". Tests therefore read the result back through the
// getters.
std::unique_ptr<FireWireVideoFormat> Make(const char* fourCC, unsigned long flags)
{
    return std::make_unique<FireWireVideoFormat>(Code(fourCC), flags);
}
} // namespace

// Every row, and the format that its own FourCC and flags select is that row; the playback formats
// are the first 22 rows, and no further.
TEST(FireWireVideoFormat, TheTableHoldsItsRowsAndEachRowIsFoundByItsFourCCAndFlags)
{
    // This has to stop the test, because the loop indexes both tables up to kFormatCount and would
    // read past the end of a shorter one.
    ASSERT_EQ(std::size(kExpectedTable), size_t(FireWireVideoFormat::kFormatCount));
    for (int i = 0; i < FireWireVideoFormat::kFormatCount; ++i)
    {
        const Row& e = kExpectedTable[i];
        SCOPED_TRACE("row " + std::to_string(i));
        // The row is checked twice, once straight from the table and once through a format built
        // from the expected FourCC and flags. The second check catches a lookup that stops at the
        // first row with the right FourCC: "2vuy" alone has five rows.
        const auto& r = FireWireVideoFormat::kFormatTable[i];
        EXPECT_EQ(FourCCText(r.fourCC), e.fourCC);
        EXPECT_EQ(r.flags, e.flags);
        EXPECT_EQ(r.bytesPerFrame, e.bytes);
        EXPECT_EQ(r.width, float(e.width));
        EXPECT_EQ(r.height, float(e.height));
        EXPECT_STREQ(r.name, e.name);

        auto f = Make(e.fourCC, e.flags);
        EXPECT_EQ(FourCCText(f->QTFormat()), e.fourCC);
        EXPECT_EQ(f->GetFlags(), e.flags);
        EXPECT_EQ(f->BytesPerFrame(), e.bytes);
        EXPECT_EQ(f->Width(), e.width);
        EXPECT_EQ(f->Height(), e.height);
        EXPECT_EQ(f->Name().utf8_str(), e.name);
        EXPECT_TRUE(f->IsValid());
        // The caller owns what Copy() returns. Name and bytes per frame get their own checks
        // because Equals() does not look at them.
        std::unique_ptr<VideoFormatImpl> copy(f->Copy());
        EXPECT_TRUE(copy->Equals(f.get()));
        EXPECT_EQ(copy->Name().utf8_str(), e.name);
        EXPECT_EQ(copy->BytesPerFrame(), e.bytes);
        // Rows 0 to 21 end with the 1080-line "FR10". The two "FRPr" rows and the four rows with
        // flag 0x400 come after them and are not offered for playback.
        if (i < 22)
        {
            std::unique_ptr<FireWireVideoFormat> p(FireWireVideoFormat::GetNthPlaybackFormat(i));
            EXPECT_TRUE(p->Equals(f.get()));
        }
    }
    EXPECT_EQ(FireWireVideoFormat::GetNumberOfPlaybackFormats(), 22u);
    // The first index past the playback rows throws a long; it is neither clamped nor answered
    // with null.
    EXPECT_THROW(FireWireVideoFormat::GetNthPlaybackFormat(22), long);
}

// An unknown FourCC gives the "dvc " row, and flags that match no row of a known FourCC give a
// default row of that FourCC: "v210" with 0x08 becomes 0x04 with 486 lines. The scan bits 0x100
// and 0x200 survive on uncompressed rows only, so "v210" with 0x210 becomes 0x204, while "dvh6"
// with 0x210 becomes plain 0x10.
TEST(FireWireVideoFormat, TheLookupTakesTheRowOfTheFlagsAndAddsOnlyTheScanVariantOfUncompressedRows)
{
    struct Case
    {
        const char* fourCC;
        unsigned long requested;
        const char* gotFourCC;
        uint32_t flags, height;
    } const cases[] = {
        {"abcd", 0x24, "dvc ", 0x24, 480},    {"2vuy", 0x24, "2vuy", 0x24, 480},
        {"2vuy", 0x00, "2vuy", 0x04, 486},    {"2vuy", 0x02, "2vuy", 0x02, 576},
        {"2vuy", 0x408, "2vuy", 0x408, 720},  {"v210", 0x410, "v210", 0x410, 1080},
        {"v210", 0x08, "v210", 0x04, 486},    {"v210", 0x210, "v210", 0x204, 486},
        {"dvh6", 0x210, "dvh6", 0x10, 1080},  {"FRL0", 0x08, "FRL0", 0x08, 720},
        {"FRL0", 0x110, "FRL0", 0x110, 1080}, {"FRPr", 0x00, "FRPr", 0x10, 1080},
        {"dvc ", 0x02, "dvc ", 0x24, 480},    {"dvhq", 0x300, "dvhq", 0x08, 720},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.fourCC) + " " + std::to_string(c.requested));
        auto f = Make(c.fourCC, c.requested);
        EXPECT_EQ(FourCCText(f->QTFormat()), c.gotFourCC);
        EXPECT_EQ(f->GetFlags(), c.flags);
        EXPECT_EQ(f->Height(), c.height);
    }
    // Without any flags the unknown code still ends at the same row as with 0x24 above, so the
    // fallback does not depend on the flags.
    auto unknown = Make("abcd", 0);
    EXPECT_EQ(unknown->Name().utf8_str(), "DVCPro");
    EXPECT_EQ(unknown->BytesPerFrame(), 120000u);
}

// Equality compares FourCC, size and flags; no other kind of format is equal.
TEST(FireWireVideoFormat, EqualityIgnoresNameAndBytesAndOtherKinds)
{
    // The 0x200 bit is kept for this uncompressed row, so b differs from a in its flags alone. c
    // is a separate object with equal values, which shows that equality is not identity.
    auto a = Make("2vuy", 0x24), b = Make("2vuy", 0x224), c = Make("2vuy", 0x24);
    EXPECT_TRUE(a->Equals(c.get()));
    EXPECT_FALSE(a->Equals(b.get()));
    EXPECT_FALSE(a->Equals(nullptr));
    UnknownVideoFormat other;
    EXPECT_FALSE(a->Equals(&other));
}

// The full-raster packet is sized by the Zel4's frame, whichever model is asked.
TEST(FireWireVideoFormat, BusBytesAndLargestPacketFollowTheModel)
{
    // Model 20 fills the zel3 columns and model 36 the zel4 ones. A Zel4 carries 486 lines for the
    // 480-line rows: 1440 * 486 = 699840 bytes against 691200. DV rows count only their video
    // blocks, so "dvc " puts 108000 of its 120000 bytes on the bus. A Zel3 has 0 bytes for the
    // full-raster streams.
    struct Case
    {
        const char* fourCC;
        unsigned long flags;
        unsigned long zel3Bytes, zel4Bytes, zel3Packet, zel4Packet;
    } const cases[] = {
        {"dvc ", 0x24, 108000, 108000, 416, 416},     {"dvpp", 0x02, 129600, 129600, 416, 416},
        {"dv5n", 0x24, 216000, 216000, 832, 832},     {"dv5p", 0x02, 259200, 259200, 832, 832},
        {"dvhp", 0x08, 216000, 216000, 1696, 1696},   {"dvhq", 0x08, 216000, 216000, 1696, 1696},
        {"dvh6", 0x10, 432000, 432000, 1664, 1664},   {"dvh3", 0x10, 432000, 432000, 1664, 1664},
        {"2vuy", 0x24, 691200, 699840, 2624, 2656},   {"2vuy", 0x04, 699840, 699840, 2624, 2656},
        {"2vuy", 0x02, 829440, 829440, 2624, 2624},   {"v210", 0x24, 921600, 933120, 3520, 3552},
        {"v210", 0x02, 1105920, 1105920, 3520, 3520}, {"2vuy", 0x408, 1036800, 1036800, 2624, 2624},
        {"FRL0", 0x08, 0, 408960, 3232, 3232},        {"FR10", 0x10, 0, 1645920, 6272, 6272},
        {"FRM0", 0x08, 0, 506880, 4000, 4000},        {"FRPr", 0x10, 0, 648000, 2464, 2464},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.fourCC) + " " + std::to_string(c.flags));
        auto f = Make(c.fourCC, c.flags);
        EXPECT_EQ(f->GetFWDataSize(20), c.zel3Bytes);
        EXPECT_EQ(f->GetFWDataSize(36), c.zel4Bytes);
        EXPECT_EQ(f->GetMaxFWPacketSize(20, 29.97), c.zel3Packet);
        EXPECT_EQ(f->GetMaxFWPacketSize(36, 29.97), c.zel4Packet);
        // A buffer must hold the frame both as sent and as kept in memory, so the larger size
        // counts: 699840 rather than 691200 for "2vuy" with 0x24, but 120000 rather than 108000
        // for "dvc ".
        EXPECT_EQ(f->GetMaxBytesPerFrame(36), std::max<unsigned long>(c.zel4Bytes, f->BytesPerFrame()));
    }
    EXPECT_EQ(Make("abcd", 0)->GetMaxFWPacketSize(36, 25), 416u) << "an unknown FourCC is the DV row";
    // DVCProHD 1080 of the 25-frame family: the larger packet from 29.97 on.
    auto dvh5 = Make("dvh5", 0x10);
    // The switch lies between 29.94 and 29.96, so a rate slightly below 29.97 already gets the
    // 2000-byte packet. Only the first entry names std::pair, which fixes the type for the whole
    // list.
    for (auto [rate, bytes] :
         {std::pair{25.0, 1664ul}, {29.94, 1664ul}, {29.96, 2000ul}, {29.97, 2000ul}, {30.0, 2000ul}})
    {
        SCOPED_TRACE(rate);
        EXPECT_EQ(dvh5->GetMaxFWPacketSize(36, rate), bytes);
    }
    // Both frames divide evenly into segments: 408960 / 568 = 720 and 1645920 / 1016 = 1620.
    EXPECT_EQ(Make("FRL0", 0x08)->GetFullRasterSegmentSize(), 568u);
    EXPECT_EQ(Make("FR10", 0x10)->GetFullRasterSegmentSize(), 1016u);
}

TEST(FireWireVideoFormat, PossibleFrameRatesFollowHeightAndScanVariant)
{
    struct Case
    {
        const char* fourCC;
        unsigned long flags;
        std::vector<double> rates;
        // The answer to an index past the list. It need not be in the list: with both scan bits
        // set, "2vuy" 0x324 offers 23.976 alone but answers 29.97.
        double beyond;
    } const cases[] = {
        {"2vuy", 0x24, {23.976, 29.97}, 29.97},
        {"2vuy", 0x124, {29.97}, 29.97},
        {"2vuy", 0x224, {23.976}, 23.976},
        {"2vuy", 0x324, {23.976}, 29.97},
        {"2vuy", 0x02, {25}, 25},
        {"dvhp", 0x08, {23.976, 24, 25, 29.97, 30, 50, 59.94, 60}, 29.97},
        {"FRL0", 0x110, {25, 29.97, 30}, 29.97},
        {"FRL0", 0x210, {23.976, 24, 25, 29.97, 30}, 29.97},
        {"dvh6", 0x10, {23.976, 24, 25, 29.97, 30}, 29.97},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.fourCC) + " " + std::to_string(c.flags));
        auto f = Make(c.fourCC, c.flags);
        // The sizes must agree before the loop asks for each rate, since an index past the list
        // returns a rate instead of failing.
        ASSERT_EQ(f->GetNumPossibleFrameRates(), c.rates.size());
        for (size_t n = 0; n < c.rates.size(); ++n)
            EXPECT_DOUBLE_EQ(f->GetNthPossibleFrameRate(n), c.rates[n]) << n;
        // A list of one rate is asked for index 1, directly past its end; longer lists are asked
        // five places further on.
        EXPECT_DOUBLE_EQ(f->GetNthPossibleFrameRate(c.rates.size() + (c.rates.size() == 1 ? 0 : 5)),
                         c.beyond);
    }
    EXPECT_TRUE(Make("2vuy", 0x02)->IsBottomFieldFirst());
    EXPECT_FALSE(Make("dvhp", 0x08)->IsBottomFieldFirst());
    EXPECT_TRUE(Make("2vuy", 0x04)->IsNTSC());
    EXPECT_FALSE(Make("2vuy", 0x02)->IsNTSC());
}

TEST(FireWireVideoFormat, RateIdsRasterFieldsAndAudioBytesPerCycle)
{
    using Mode = VideoConfig::FireWireConfigMode;
    // The ids rise by 0x1000 with each rate. A rate close to a known one takes its id, as 59.95
    // does with 59.94, and the others fall back to 0x3000, the id of 29.97. 24.05 is already too
    // far from 24.
    struct RateCase
    {
        double rate;
        unsigned long id;
    } const rates[] = {{23.976, 0},     {24, 0x1000}, {25, 0x2000},   {29.97, 0x3000},
                       {29.99, 0x3000}, {30, 0x4000}, {50, 0x5000},   {59.95, 0x6000},
                       {60, 0x7000},    {12, 0x3000}, {24.05, 0x3000}};
    for (const RateCase& c : rates)
    {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(Mode::RateToRateID(c.rate), c.id);
    }
    // The rate number moves down four bits, from 0x6000 to 0x600, and the bits below it are
    // dropped, so 0x7FFF gives 0x700.
    EXPECT_EQ(GenericFrameRateIDToFWFrameRateID(0x6000), 0x600u);
    EXPECT_EQ(GenericFrameRateIDToFWFrameRateID(0x7FFF), 0x700u);
    // From 0x300 on each raster step adds 0x40 to the field; the rasters below that give 0.
    for (auto [raster, field] : {std::pair{0x400ul, 0x80ul},
                                 {0x500ul, 0xC0ul},
                                 {0x300ul, 0x40ul},
                                 {0x200ul, 0ul},
                                 {0x100ul, 0ul},
                                 {0ul, 0ul}})
    {
        SCOPED_TRACE(raster);
        EXPECT_EQ(GenericFormatToHDFormat(raster), field);
    }
    // Only the lowest nibble counts: the ones higher up in 0xFF0F add nothing to its four.
    EXPECT_EQ(CountNibbleBits(0xFF0F), 4u);
    EXPECT_EQ(CountNibbleBits(0x0A), 2u);

    // Audio bytes: one table for each sample-rate mode (bits 4-6), indexed by the banks of each
    // nibble.
    const unsigned long k1X[5] = {0, 328, 520, 712, 904};
    const unsigned long k2X[5] = {0, 648, 1032, 1416, 1800};
    // With these modes a nibble pays for two banks at most, so three or four banks cost the same
    // 2056 bytes as two.
    const unsigned long k4X[5] = {0, 1288, 2056, 2056, 2056};
    // Masks with zero to four bits set, so that the index into this array is also the number of
    // banks.
    const unsigned long banks[5] = {0x0, 0x1, 0x3, 0x7, 0xF};
    for (unsigned long mode = 0; mode < 8; ++mode)
        for (int low = 0; low < 5; ++low)
            for (int high = 0; high < 5; ++high)
            {
                // Modes 0 and 1 share the first table, 2 and 3 the second, and 4 to 7 the third.
                const unsigned long* t = mode <= 1 ? k1X : mode <= 3 ? k2X : k4X;
                SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(low) + " " + std::to_string(high));
                // The extra ones in 0xF and 0xF0F0 lie outside the fields that are read and must
                // not change the sum. For mode 2 with one low and two high banks the second
                // argument is 0xF3F1, and the result is 648 + 1032 = 1680.
                EXPECT_EQ(GetAudioPacketSize(mode << 4 | 0xF, banks[high] << 8 | banks[low] | 0xF0F0),
                          t[low] + t[high]);
            }
    EXPECT_EQ(GetAudioPacketSize(0x20, 0x0303), 2064u);
}

// The table of frames per second, as the interface counts them.
TEST(FireWireVideoFormat, TheFrameRatesTableByIndexAndPictureClass)
{
    // The third column runs through the rates in the order of the rate ids, so its index equals
    // the id shifted right by 12. Elsewhere a fast rate may be counted as half: row 5 holds 25
    // beside 50, and row 6 holds 29.97 beside 59.94. 0 stands where a column has no rate.
    const double expected[8][4] = {
        {29.97, 0, 23.976, 23.976}, {0, 0, 24, 24}, {0, 25, 25, 25},
        {29.97, 0, 29.97, 29.97},   {0, 0, 30, 30}, {0, 25, 50, 0},
        {29.97, 0, 59.94, 0},       {0, 0, 60, 0},
    };
    // The comparison is exact, so a table that held 30000/1001 instead of 29.97 would fail.
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(gFramesRatesTable[i][c], expected[i][c]) << i << " " << c;
}
