// Channel types, per-model channel information, name shortening and pair texts.
#include "model/ChannelInfo.h"

#include <gtest/gtest.h>

#include <string>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace channelinfotest
{
using namespace VardexFX;

namespace
{
std::string Text(UString const& s)
{
    return s.utf8_str();
}

// The number counts from one within its type, as users see it, whereas channel IDs in the tables
// below count from zero across the whole device.
ChannelInfo Info(ChannelType type, int number)
{
    return ChannelInfo{type, number};
}
} // namespace

// Types 5 and 6 share all three names, so a name cannot be turned back into its type.
TEST(ChannelInfo, TypeNamesInThreeLengths)
{
    const struct
    {
        // Kept as a plain int so that the table can also hold numbers outside the known types: -2,
        // 26 and 1000 must give "Unknown" and dashes, while -1 is the invalid type with a name of
        // its own.
        int type;
        // In this table the middle form has at most four characters and the short form at most
        // three, which leaves room for a channel number within the eight or four places the
        // functions are named after.
        const char *full, *eight, *four;
    } cases[] = {
        {-1, "Invalid", "Inv", "Inv"},   {0, "Mic", "Mic", "Mic"},         {1, "Guitar", "Guit", "Git"},
        {2, "Mic/Guitar", "Mic", "Mic"}, {3, "Mic/Inst.", "Mic", "Mic"},   {4, "Mic/Line", "Mic", "Mic"},
        {5, "Main", "Main", "Mn"},       {6, "Main", "Main", "Mn"},        {7, "Line", "Line", "Lin"},
        {8, "Line Out", "LinO", "LnO"},  {9, "Line In", "LnIn", "LnI"},    {10, "Analog", "Anlg", "Anl"},
        {11, "Phones", "Phns", "Phn"},   {12, "S/PDIF", "SPDF", "SPD"},    {13, "AES/EBU", "AES", "AES"},
        {14, "TOSLink", "TOS", "TOS"},   {15, "TOSLink A", "TOSA", "TSA"}, {16, "TOSLink B", "TOSB", "TSB"},
        {17, "ADAT", "ADAT", "ADT"},     {18, "ADAT A", "ADTA", "ADA"},    {19, "ADAT B", "ADTB", "ADB"},
        {20, "ADAT C", "ADTC", "ADC"},   {21, "TDIF", "TDIF", "TDF"},      {22, "SDI", "SDI", "SDI"},
        {23, "USB", "USB", "USB"},       {24, "From Host", "HOST", "HST"}, {25, "Aux", "AUX", "AUX"},
        {26, "Unknown", "--", "--"},     {-2, "Unknown", "--", "--"},      {1000, "Unknown", "--", "--"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.type);
        const auto type = static_cast<ChannelType>(c.type);
        EXPECT_EQ(c.full, Text(GetTypeNameFromChannelType(type)));
        EXPECT_EQ(c.eight, Text(GetType8CharNameFromChannelType(type)));
        EXPECT_EQ(c.four, Text(GetType4CharNameFromChannelType(type)));
    }
}

// Each case fixes a device, a rate and the optical settings, then probes channels at the edges of
// the blocks: the first and last one of a type and the first one past it, where an error in a
// start or a count shows.
TEST(ChannelInfo, ChannelsOfTheModels)
{
    // A short name for "no such channel", to keep the table readable. It stands both for channels
    // past the end and for gaps between blocks.
    const ChannelInfo X = kChannelInfoInvalid;
    const struct
    {
        const char* name;
        // The layout depends on the device alone in its fixed part. Some types share one: 22 is
        // checked against the layout of 16, and the case for 9 names the device it follows.
        DevType dev;
        // On the mk3 devices a higher rate removes channels. With device 10, 96 kHz leaves an ADAT
        // bank channels 1 to 4, and 192 kHz takes both the banks and S/PDIF. Device 2 keeps all
        // eight ADAT channels at 192 kHz. An unknown rate leaves device 10 just its fixed
        // channels.
        SampleRateMode mode;
        // Settings of the optical banks A and B, inputs first: 0 is off, 1 TOSLink and 2 ADAT on
        // devices with two banks. A bank keeps its eight places whatever it carries: with A on
        // TOSLink, channels 12 and 13 exist, 14 does not, and B still starts at 20. Device 2
        // differs, since 0 gives it ADAT.
        int inA, inB, outA, outB;
        // Selects the direction and with it the pair of bank settings that counts. Device 2 with
        // inA 0 and outA 1 still lists ADAT inputs, because the output setting must not affect
        // them.
        bool output;
        // Pairs of a channel ID and what it should be. The last case adds IDs such as -1 and 1 <<
        // 30, which must come back as invalid and never be used as an index into a layout.
        std::vector<std::pair<int, ChannelInfo>> channels;
    } cases[] = {
        {.name = "Karvo mk3 96 kHz, input bank A ADAT",
         .dev = 10,
         .mode = kSampleRate96000,
         .inA = 2,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{0, Info(kChannelTypeMic, 1)},
                      {9, Info(kChannelTypeAnalog, 8)},
                      {10, Info(kChannelTypeSPDIF, 1)},
                      {12, Info(kChannelTypeADATA, 1)},
                      {15, Info(kChannelTypeADATA, 4)},
                      {16, X},
                      {19, X},
                      {20, X}}},
        {.name = "Karvo mk3 192 kHz: S/PDIF and banks gone",
         .dev = 10,
         .mode = kSampleRate192000,
         .inA = 2,
         .inB = 2,
         .outA = 2,
         .outB = 2,
         .output = false,
         .channels =
             {{9, Info(kChannelTypeAnalog, 8)}, {10, X}, {11, X}, {12, X}, {20, X}, {27, X}, {28, X}}},
        {.name = "Karvo mk3 input bank A TOSLink",
         .dev = 10,
         .mode = kSampleRate44100,
         .inA = 1,
         .inB = 2,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{12, Info(kChannelTypeTOSLinkA, 1)},
                      {13, Info(kChannelTypeTOSLinkA, 2)},
                      {14, X},
                      {20, Info(kChannelTypeADATB, 1)},
                      {27, Info(kChannelTypeADATB, 8)}}},
        {.name = "Karvo mk3 outputs at 2x: no Phones",
         .dev = 10,
         .mode = kSampleRate88200,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{0, Info(kChannelTypeMain, 1)}, {11, Info(kChannelTypeSPDIF, 2)}, {12, X}, {14, X}}},
        {.name = "Karvo mk3 Hybrid outputs at 4x follow its stream: S/PDIF and Phones gone",
         .dev = 16,
         .mode = kSampleRate176400,
         .inA = 0,
         .inB = 0,
         .outA = 1,
         .outB = 0,
         .output = true,
         .channels =
             {{0, Info(kChannelTypeMain, 1)}, {9, Info(kChannelTypeAnalog, 8)}, {10, X}, {12, X}, {14, X}}},
        {.name = "Vizodi is a Karvo mk3 Hybrid",
         .dev = 22,
         .mode = kSampleRate48000,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{12, Info(kChannelTypePhones, 1)}, {14, X}}},
        {.name = "Brisko mk3 Hybrid outputs",
         .dev = 18,
         .mode = kSampleRate48000,
         .inA = 0,
         .inB = 0,
         .outA = 2,
         .outB = 1,
         .output = true,
         .channels = {{10, Info(kChannelTypeAESEBU, 1)},
                      {12, Info(kChannelTypeSPDIF, 1)},
                      {14, Info(kChannelTypePhones, 1)},
                      {16, Info(kChannelTypeADATA, 1)},
                      {23, Info(kChannelTypeADATA, 8)},
                      {24, Info(kChannelTypeTOSLinkB, 1)},
                      {26, X}}},
        {.name = "Molvan mk3 outputs at 4x keep Phones",
         .dev = 13,
         .mode = kSampleRate192000,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{7, Info(kChannelTypeAnalog, 8)}, {8, X}, {10, X}, {12, Info(kChannelTypePhones, 1)}}},
        {.name = "Pexar mk3 inputs: S/PDIF not at 4x",
         .dev = 12,
         .mode = kSampleRate192000,
         .inA = 2,
         .inB = 2,
         .outA = 2,
         .outB = 2,
         .output = false,
         .channels = {{7, Info(kChannelTypeAnalog, 8)}, {8, X}, {10, X}}},
        {.name = "Pexar mk3 Hybrid outputs at 1x",
         .dev = 14,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{1, Info(kChannelTypeMain, 2)},
                      {10, Info(kChannelTypeSPDIF, 1)},
                      {13, Info(kChannelTypePhones, 2)},
                      {14, X}}},
        {.name = "Sorvik inputs, one ADAT bank",
         .dev = 20,
         .mode = kSampleRate48000,
         .inA = 2,
         .inB = 1,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{0, Info(kChannelTypeMic, 1)},
                      {3, Info(kChannelTypeGuitar, 2)},
                      {7, Info(kChannelTypeAnalog, 4)},
                      {8, Info(kChannelTypeADAT, 1)},
                      {15, Info(kChannelTypeADAT, 8)},
                      {16, X}}},
        {.name = "Sorvik outputs, TOSLink",
         .dev = 20,
         .mode = kSampleRate96000,
         .inA = 0,
         .inB = 0,
         .outA = 1,
         .outB = 0,
         .output = true,
         .channels = {{2, Info(kChannelTypePhones, 1)},
                      {5, Info(kChannelTypeAnalog, 2)},
                      {6, Info(kChannelTypeTOSLink, 1)},
                      {7, Info(kChannelTypeTOSLink, 2)},
                      {8, X}}},
        {.name = "an unknown rate keeps the fixed channels only",
         .dev = 10,
         .mode = kSampleRateModeUnknown,
         .inA = 2,
         .inB = 2,
         .outA = 2,
         .outB = 2,
         .output = false,
         .channels = {{9, Info(kChannelTypeAnalog, 8)}, {10, X}, {12, X}}},
        {.name = "Karvo mk2 inputs, TOSLink",
         .dev = 2,
         .mode = kSampleRate44100,
         .inA = 1,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{8, Info(kChannelTypeMicGuitar, 1)}, {10, Info(kChannelTypeTOSLink, 1)}, {12, X}}},
        {.name = "Karvo mk2 inputs, S/PDIF and ADAT",
         .dev = 2,
         .mode = kSampleRate192000,
         .inA = 0,
         .inB = 0,
         .outA = 1,
         .outB = 0,
         .output = false,
         .channels = {{10, Info(kChannelTypeSPDIF, 1)},
                      {12, Info(kChannelTypeADAT, 1)},
                      {19, Info(kChannelTypeADAT, 8)},
                      {20, X}}},
        {.name = "Karvo mk2 outputs read the output argument",
         .dev = 2,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 1,
         .outB = 0,
         .output = true,
         .channels = {{0, Info(kChannelTypePhones, 1)},
                      {10, Info(kChannelTypeMain, 1)},
                      {12, Info(kChannelTypeTOSLink, 1)},
                      {14, X}}},
        {.name = "Brisko HD outputs",
         .dev = 3,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{12, Info(kChannelTypeAESEBU, 1)}, {21, Info(kChannelTypeADAT, 8)}, {22, X}}},
        {.name = "Molvan inputs, TOSLink",
         .dev = 4,
         .mode = kSampleRate44100,
         .inA = 1,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{8, Info(kChannelTypeAESEBU, 1)}, {10, Info(kChannelTypeTOSLink, 1)}, {12, X}}},
        {.name = "Glendo inputs",
         .dev = 5,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{0, Info(kChannelTypeMicInst, 1)}, {5, Info(kChannelTypeSPDIF, 2)}, {6, X}}},
        {.name = "Pexar outputs",
         .dev = 6,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{10, Info(kChannelTypeMain, 1)}, {13, Info(kChannelTypeSPDIF, 2)}, {14, X}}},
        {.name = "Dravo outputs",
         .dev = 7,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{2, Info(kChannelTypeMain, 1)}, {11, Info(kChannelTypeADAT, 8)}, {12, X}}},
        {.name = "Zel4 like Zel3",
         .dev = 9,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{8, Info(kChannelTypeAESEBU, 1)}, {31, Info(kChannelTypeSDI, 8)}, {32, X}}},
        {.name = "Napril inputs",
         .dev = 15,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{0, Info(kChannelTypeMic, 1)},
                      {1, Info(kChannelTypeGuitar, 1)},
                      {5, Info(kChannelTypeFromHost, 2)},
                      {6, X}}},
        {.name = "Napril II inputs",
         .dev = 21,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{4, Info(kChannelTypeAux, 1)}}},
        {.name = "Napril II outputs",
         .dev = 21,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = true,
         .channels = {{6, Info(kChannelTypeSPDIF, 1)}, {8, X}}},
        {.name = "Fenno inputs",
         .dev = 19,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{0, Info(kChannelTypeMicLine, 1)}, {2, Info(kChannelTypeMicGuitar, 1)}}},
        {.name = "PCI card and unknown types",
         .dev = 17,
         .mode = kSampleRate44100,
         .inA = 0,
         .inB = 0,
         .outA = 0,
         .outB = 0,
         .output = false,
         .channels = {{0, X}, {1, X}, {40, X}}},
        {.name = "negative and huge channels",
         .dev = 10,
         .mode = kSampleRate44100,
         .inA = 2,
         .inB = 2,
         .outA = 2,
         .outB = 2,
         .output = true,
         .channels = {{-1, X}, {-2, X}, {30, X}, {1 << 30, X}}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Several channels are checked per case, so each message carries the channel; the trace
        // above names only the case.
        for (auto const& [channel, info] : c.channels)
        {
            // All four bank settings are passed for either direction, and the function itself has
            // to pick the two that belong to it.
            const ChannelInfo got =
                GetChannelInfoFromID(c.dev, c.mode, c.inA, c.inB, c.outA, c.outB, channel, c.output);
            // Type and number are compared separately, so a failure tells a wrong block from a
            // wrong count within the right block.
            EXPECT_EQ(info.fType, got.fType) << "channel " << channel;
            EXPECT_EQ(info.fNumber, got.fNumber) << "channel " << channel;
        }
    }
    // Numbers without a layout, among them the largest 32-bit one. Even channel 0, which the
    // devices with inputs do have, must be invalid for them.
    for (DevType other : {0u, 1u, 17u, 23u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(kChannelInfoInvalid, GetChannelInfoFromID(other, kSampleRate44100, 0, 0, 0, 0, 0, false))
            << other;
    }
}

// The arguments are the rate, the bank's setting, which bank it is, the channel and the bank's
// first channel. The number is channel - first + 1, and the setting and rate decide how many
// channels the bank has.
TEST(ChannelInfo, OpticalBankChannels)
{
    // Bank 1 gives the B type, and 13 - 12 + 1 makes it number 2. Unlike ADAT, TOSLink keeps its
    // two channels at 192 kHz.
    EXPECT_EQ(Info(kChannelTypeTOSLinkB, 2), GetOpticalBankFXChannelInfo(kSampleRate192000, 1, 1, 13, 12))
        << "TOSLink at any rate";
    // Channel 14 would be the third of a TOSLink bank, which carries two.
    EXPECT_EQ(kChannelInfoInvalid, GetOpticalBankFXChannelInfo(kSampleRate44100, 1, 0, 14, 12));
    // A bank number other than 0 or 1, here 5, gives the ADAT type without a letter, as used for
    // devices with a single bank. 19 - 12 + 1 is 8, the last channel at the basic rate.
    EXPECT_EQ(Info(kChannelTypeADAT, 8), GetOpticalBankFXChannelInfo(kSampleRate44100, 2, 5, 19, 12));
    // At double rate the bank ends after four channels, 12 to 15, so 16 is the first one outside
    // it.
    EXPECT_EQ(kChannelInfoInvalid, GetOpticalBankFXChannelInfo(kSampleRate96000, 2, 0, 16, 12));
    // At four times the basic rate an ADAT bank has no channels at all, so even its first one is
    // invalid.
    EXPECT_EQ(kChannelInfoInvalid, GetOpticalBankFXChannelInfo(kSampleRate176400, 2, 0, 12, 12));
    EXPECT_EQ(kChannelInfoInvalid, GetOpticalBankFXChannelInfo(kSampleRate44100, 2, 0, 11, 12))
        << "before the bank";
    // 3 is not a known setting and is treated like a bank that is off.
    EXPECT_EQ(kChannelInfoInvalid, GetOpticalBankFXChannelInfo(kSampleRate44100, 3, 0, 12, 12));
}

// The number matters more than the word, so the word is what shrinks first. "Mic/Guitar" with "12"
// in eight places has six left: the slash and the vowels of "Guitar" go, while the "i" of "Mic"
// may stay, giving "MicGtr12".
TEST(ChannelInfo, Abbreviations)
{
    const struct
    {
        const char *category, *id;
        // Limits the whole text, number included. When the number is too long it is cut as well:
        // "Phones" and "123" in four places become "Ph12". In a single place the letter wins over
        // the number, and zero or a negative length gives an empty text.
        long maxLength;
        const char* out;
    } cases[] = {
        {"Analog", "1", 4, "Anl1"},
        {"Analog", "1", 8, "Analog1"},
        {"ADAT A", "1", 4, "ADT1"},
        {"S/PDIF", "1", 4, "SPD1"},
        {"Mic/Guitar", "12", 8, "MicGtr12"},
        {"", "12", 4, "12"},
        {"Phones", "123", 4, "Ph12"},
        {"Committee", "1", 5, "Comt1"},
        {"Analog", "1", 2, "A1"},
        {"Analog", "1", 1, "A"},
        {"Analog", "1", 0, ""},
        {"Analog", "1", -5, ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.category) + "/" + c.id + "/" + std::to_string(c.maxLength));
        UString category(c.category, UString::kOneByteEncoding);
        UString id(c.id, UString::kOneByteEncoding);
        // Starts with old content to show that the result replaces it, also in the rows where the
        // result is empty.
        UString out(std::string("stale"), UString::kOneByteEncoding);
        AbbreviateInputString(out, category, id, c.maxLength);
        EXPECT_EQ(c.out, Text(out));
    }

    // Texts far longer than 127 characters are taken in part, not overrun.
    UString longCategory(std::string(1000, 'x'), UString::kOneByteEncoding);
    // Both texts are longer than the 127 characters taken from each, so the category and the
    // number are tested against that limit together.
    UString longID(std::string(500, '9'), UString::kOneByteEncoding);
    UString out;
    AbbreviateInputString(out, longCategory, longID, 8);
    // Even a number of 500 digits does not crowd out the word: of the eight places six go to the
    // category and two to the number.
    EXPECT_EQ("xxxxxx99", Text(out));
    AbbreviateInputString(out, longCategory, longID, 1000);
    // The limit of 1000 is not what cuts here. Each part contributes its first 127 characters, 254
    // in total.
    EXPECT_EQ(127u + 127u, out.length());
}

TEST(ChannelInfo, OpticalNamesAndPairTexts)
{
    const struct
    {
        const char* in;
        // True takes the word out together with the space after it, so "Optical A 1" becomes "A
        // 1". A space before it stays, as in "In ". False shortens the word to "Opt." instead.
        bool remove;
        const char* out;
    } names[] = {
        {"Optical A 1", true, "A 1"}, {"Optical A 1", false, "Opt. A 1"}, {"In Optical", true, "In "},
        {"Optical", false, "Opt."},   {"Analog 1", true, "Analog 1"},     {"", false, ""},
    };
    for (auto const& c : names)
    {
        SCOPED_TRACE(c.in);
        UString name(c.in, UString::kOneByteEncoding);
        // Works in place on the name passed in. A name without the word, or an empty one, must
        // come back unchanged.
        AbbreviateOpticalNameHack(name, c.remove);
        EXPECT_EQ(c.out, Text(name));
    }

    const auto u = [](const char* s) { return UString(s, UString::kOneByteEncoding); };
    UString out;
    // With equal categories and no numbers the two sides can be told apart only as left and right,
    // so the text ends in "L-R".
    GetStereoChannelDescription(u("Analog"), u("Analog"), u(""), u(""), out);
    EXPECT_EQ("Analog L-R", Text(out));
    // A category common to both sides is written once, followed by the two numbers.
    GetStereoChannelDescription(u("Analog"), u("Analog"), u("1"), u("2"), out);
    EXPECT_EQ("Analog 1-2", Text(out));
    // A pair across two categories names both in full, with spaces around the dash. The same
    // output string is used for all three calls, so each call must replace the earlier text.
    GetStereoChannelDescription(u("Analog"), u("S/PDIF"), u("8"), u("1"), out);
    EXPECT_EQ("Analog 8 - S/PDIF 1", Text(out));
}

} // namespace channelinfotest
