/*
 * Turns a 0-based channel of a device model into a kind and a 1-based number, and builds the texts
 * that name such channels. GetChannelInfoFromID picks the optical settings of the requested
 * direction and hands over to a per-model function that holds the layout as ranges. Earlier models
 * search their ranges directly with Lookup. Effects-generation models go through FXChannelInfo,
 * which first checks in the model's channel map that the channel's pair exists, then tries the
 * fixed ranges and last the optical banks. A channel that matches nothing ends as
 * kChannelInfoInvalid.
 */
#include "model/ChannelInfo.h"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace
{
// One row of names in three lengths. In the rows below, the eight field uses at most 4 characters
// and the four field at most 3.
struct TypeNames
{
    const char* full;
    const char* eight;
    const char* four;
};

// Indexed directly by the ChannelType value, so the rows must stay in the order of the enum: row
// 10 is "Analog" because kChannelTypeAnalog is 10. A new type needs its row at the same position.
// Rows 5 and 6 both read "Main", as kChannelTypeMain and kChannelTypeMainOut share their names.
constexpr TypeNames kTypeNames[] = {
    {"Mic", "Mic", "Mic"},        {"Guitar", "Guit", "Git"},    {"Mic/Guitar", "Mic", "Mic"},
    {"Mic/Inst.", "Mic", "Mic"},  {"Mic/Line", "Mic", "Mic"},   {"Main", "Main", "Mn"},
    {"Main", "Main", "Mn"},       {"Line", "Line", "Lin"},      {"Line Out", "LinO", "LnO"},
    {"Line In", "LnIn", "LnI"},   {"Analog", "Anlg", "Anl"},    {"Phones", "Phns", "Phn"},
    {"S/PDIF", "SPDF", "SPD"},    {"AES/EBU", "AES", "AES"},    {"TOSLink", "TOS", "TOS"},
    {"TOSLink A", "TOSA", "TSA"}, {"TOSLink B", "TOSB", "TSB"}, {"ADAT", "ADAT", "ADT"},
    {"ADAT A", "ADTA", "ADA"},    {"ADAT B", "ADTB", "ADB"},    {"ADAT C", "ADTC", "ADC"},
    {"TDIF", "TDIF", "TDF"},      {"SDI", "SDI", "SDI"},        {"USB", "USB", "USB"},
    {"From Host", "HOST", "HST"}, {"Aux", "AUX", "AUX"},
};
constexpr TypeNames kInvalidNames{"Invalid", "Inv", "Inv"};
constexpr TypeNames kUnknownNames{"Unknown", "--", "--"};

// Returns a reference into the constant tables, so the result stays valid for the whole run.
TypeNames const& NamesOf(ChannelType type)
{
    // Has to come before the range check, which would otherwise report -1 as "Unknown" instead of
    // "Invalid".
    if (type == kChannelTypeInvalid)
    {
        return kInvalidNames;
    }
    // The upper bound follows the size of the table: with 26 rows, 25 is the last value with a
    // name, and 26 or -2 gives "Unknown".
    if (type < 0 || type >= static_cast<int32_t>(std::size(kTypeNames)))
    {
        return kUnknownNames;
    }
    return kTypeNames[type];
}

UString OneByte(const char* text)
{
    return UString(text, UString::kOneByteEncoding);
}
} // namespace

UString GetTypeNameFromChannelType(ChannelType type)
{
    return OneByte(NamesOf(type).full);
}

UString GetType8CharNameFromChannelType(ChannelType type)
{
    return OneByte(NamesOf(type).eight);
}

UString GetType4CharNameFromChannelType(ChannelType type)
{
    return OneByte(NamesOf(type).four);
}

namespace
{
// Channels first .. first + count - 1 are numbers 1 .. count of a type.
struct Range
{
    int first;
    int count;
    ChannelType type;
};

// Returns the first range that holds the channel, so ranges in one list must not overlap. With {2,
// 8, kChannelTypeAnalog}, channel 6 gives 6 - 2 + 1, which is Analog 5; channel 10 is already past
// the end. A channel in no range, a negative one included, gives kChannelInfoInvalid.
ChannelInfo Lookup(std::initializer_list<Range> ranges, int channel)
{
    for (Range const& r : ranges)
    {
        if (channel >= r.first && channel < r.first + r.count)
        {
            return ChannelInfo{r.type, channel - r.first + 1};
        }
    }
    return kChannelInfoInvalid;
}

// Channel numbers set aside for one optical bank, whatever its mode; how many of them are really
// used is decided in GetOpticalBankFXChannelInfo.
constexpr int kBankChannels = 8;
constexpr int kBankA = 0;
constexpr int kBankB = 1;
// Neither A nor B, so the bank's channels get the plain TOSLink and ADAT types without a letter.
constexpr int kOnlyBank = 2;

// Common signature of the models' map functions: rate multiplier, modes of optical banks A and B,
// then the map to fill and its count. It lets FXChannelInfo serve every model that supplies such a
// pair of functions.
typedef void (*MapBuilder)(VardexFX::SampleRateMult, int, int, signed char*, int&);

// The kind of an effects-generation model's channel: its fixed ranges, else its optical bank
// ranges, and only when the channel's pair is in the stream (the model's channel map).
ChannelInfo FXChannelInfo(VardexFX::SampleRateMode mode, int opticalA, int opticalB, int channel,
                          MapBuilder build, int mapLength, std::initializer_list<Range> fixed, int bankAFirst,
                          int bankBFirst)
{
    // The sign test is needed on its own, because -1 / 2 is 0 in C++ and channel -1 would pass as
    // part of pair 0. The second test keeps the index within the model's map.
    if (channel < 0 || channel / 2 >= mapLength)
    {
        return kChannelInfoInvalid;
    }
    // Sized for the largest map, so mapLength must not exceed kMaxPairs.
    signed char map[VardexFX::LevelMeterIndicesBase::kMaxPairs];
    int count = 0;
    // The map is rebuilt on each call from the current rate and optical modes, so there is no
    // cached copy to refresh when these change. The count is required by the signature but not
    // used here.
    build(VardexFX::GetSampleRateMult(mode), opticalA, opticalB, map, count);
    // The map has one entry for two channels, so channels 10 and 11 both look at entry 5. An entry
    // of -1 means the pair is not in the stream, and this overrides whatever the ranges would say.
    if (map[channel / 2] == -1)
    {
        return kChannelInfoInvalid;
    }
    // Fixed ranges go first; only a channel they do not cover is tried as part of an optical bank.
    const ChannelInfo info = Lookup(fixed, channel);
    if (info.fType != kChannelTypeInvalid)
    {
        return info;
    }
    // A model without a second bank passes a negative bankBFirst, and its first bank then loses
    // the letter: "ADAT 1" rather than "ADAT A 1".
    const int bank = bankBFirst < 0 ? kOnlyBank : kBankA;
    // A negative first channel switches the bank off. Otherwise the bank covers 8 channels from
    // it: with bankAFirst 14 these are 14 to 21, so bank B can follow at 22.
    if (bankAFirst >= 0 && channel >= bankAFirst && channel < bankAFirst + kBankChannels)
    {
        return GetOpticalBankFXChannelInfo(mode, opticalA, bank, channel, bankAFirst);
    }
    if (bankBFirst >= 0 && channel >= bankBFirst && channel < bankBFirst + kBankChannels)
    {
        return GetOpticalBankFXChannelInfo(mode, opticalB, kBankB, channel, bankBFirst);
    }
    return kChannelInfoInvalid;
}
} // namespace

// The offset k of the channel in its bank decides alone whether it exists, since the map check was
// made by FXChannelInfo and is not repeated here. A direct caller gets the layout of the bank
// without regard to the stream.
ChannelInfo GetOpticalBankFXChannelInfo(VardexFX::SampleRateMode mode, int bankMode, int bank, int channel,
                                        int firstChannel)
{
    const long k = static_cast<long>(channel) - firstChannel;
    const VardexFX::SampleRateMult mult = VardexFX::GetSampleRateMult(mode);
    const ChannelType tos =
        bank == kBankA ? kChannelTypeTOSLinkA : (bank == kBankB ? kChannelTypeTOSLinkB : kChannelTypeTOSLink);
    const ChannelType adat =
        bank == kBankA ? kChannelTypeADATA : (bank == kBankB ? kChannelTypeADATB : kChannelTypeADAT);
    // TOSLink is a single stereo link, so only offsets 0 and 1 exist; the rate is not looked at.
    if (bankMode == VardexFX::kOpticalTOSLink && k >= 0 && k <= 1)
    {
        return ChannelInfo{tos, static_cast<int32_t>(k + 1)};
    }
    if (bankMode == VardexFX::kOpticalADAT && k >= 0)
    {
        // Last offset in use: 8 ADAT channels at 1x, 4 at 2x and none at higher rates, where -1 is
        // below every k. For bank B starting at 22 at 2x, channel 25 has offset 3 and becomes ADAT
        // B 4, while channel 26 has offset 4 and is invalid.
        const long last =
            mult == VardexFX::kSampleRateMult1x ? 7 : (mult == VardexFX::kSampleRateMult2x ? 3 : -1);
        if (k <= last)
        {
            return ChannelInfo{adat, static_cast<int32_t>(k + 1)};
        }
    }
    // Reached when the bank is off, when the channel lies before the bank, or when it is past the
    // channels its mode carries.
    return kChannelInfoInvalid;
}

// The using-directive decides which model's BuildOutputMap, BuildInputMap and lengths are meant.
// The last two numbers are the first channels of banks A and B; outputs start theirs two later
// than inputs because of the phones pair.
ChannelInfo GetChannelInfoFromIDKarvomk3(VardexFX::SampleRateMode mode, int opticalA, int opticalB,
                                         int channel, bool isOutput)
{
    using namespace VardexFX::OrvoKarvomk3;
    if (isOutput)
    {
        return FXChannelInfo(mode, opticalA, opticalB, channel, BuildOutputMap, kOutputMapLength,
                             {{0, 2, kChannelTypeMain},
                              {2, 8, kChannelTypeAnalog},
                              {10, 2, kChannelTypeSPDIF},
                              {12, 2, kChannelTypePhones}},
                             14, 22);
    }
    return FXChannelInfo(mode, opticalA, opticalB, channel, BuildInputMap, kInputMapLength,
                         {{0, 2, kChannelTypeMic}, {2, 8, kChannelTypeAnalog}, {10, 2, kChannelTypeSPDIF}},
                         12, 20);
}

// Has the same ranges as GetChannelInfoFromIDKarvomk3 but takes the maps of another namespace, so
// the two can differ in which channels exist at a given rate and optical setting.
ChannelInfo GetChannelInfoFromIDKarvomk3Hybrid(VardexFX::SampleRateMode mode, int opticalA, int opticalB,
                                               int channel, bool isOutput)
{
    using namespace VardexFX::OrvoKarvomk3USB;
    if (isOutput)
    {
        return FXChannelInfo(mode, opticalA, opticalB, channel, BuildOutputMap, kOutputMapLength,
                             {{0, 2, kChannelTypeMain},
                              {2, 8, kChannelTypeAnalog},
                              {10, 2, kChannelTypeSPDIF},
                              {12, 2, kChannelTypePhones}},
                             14, 22);
    }
    return FXChannelInfo(mode, opticalA, opticalB, channel, BuildInputMap, kInputMapLength,
                         {{0, 2, kChannelTypeMic}, {2, 8, kChannelTypeAnalog}, {10, 2, kChannelTypeSPDIF}},
                         12, 20);
}

// The AES/EBU pair among the outputs moves S/PDIF, phones and both banks up by two against
// Karvomk3, so bank A starts at 16 and B at 24. On the input side AES/EBU takes the place of the
// mic pair and the banks still start at 12 and 20.
ChannelInfo GetChannelInfoFromIDBriskomk3(VardexFX::SampleRateMode mode, int opticalA, int opticalB,
                                          int channel, bool isOutput)
{
    using namespace VardexFX::OrvoBriskomk3;
    if (isOutput)
    {
        return FXChannelInfo(mode, opticalA, opticalB, channel, BuildOutputMap, kOutputMapLength,
                             {{0, 2, kChannelTypeMain},
                              {2, 8, kChannelTypeAnalog},
                              {10, 2, kChannelTypeAESEBU},
                              {12, 2, kChannelTypeSPDIF},
                              {14, 2, kChannelTypePhones}},
                             16, 24);
    }
    return FXChannelInfo(mode, opticalA, opticalB, channel, BuildInputMap, kInputMapLength,
                         {{0, 8, kChannelTypeAnalog}, {8, 2, kChannelTypeAESEBU}, {10, 2, kChannelTypeSPDIF}},
                         12, 20);
}

// Outputs begin with the analog channels, as there is no main pair, so output 0 is Analog 1 and
// not Main 1. The inputs use the same ranges as Briskomk3.
ChannelInfo GetChannelInfoFromIDMolvanMk3(VardexFX::SampleRateMode mode, int opticalA, int opticalB,
                                          int channel, bool isOutput)
{
    using namespace VardexFX::OrvoMolvanMk3;
    if (isOutput)
    {
        return FXChannelInfo(mode, opticalA, opticalB, channel, BuildOutputMap, kOutputMapLength,
                             {{0, 8, kChannelTypeAnalog},
                              {8, 2, kChannelTypeAESEBU},
                              {10, 2, kChannelTypeSPDIF},
                              {12, 2, kChannelTypePhones}},
                             14, 22);
    }
    return FXChannelInfo(mode, opticalA, opticalB, channel, BuildInputMap, kInputMapLength,
                         {{0, 8, kChannelTypeAnalog}, {8, 2, kChannelTypeAESEBU}, {10, 2, kChannelTypeSPDIF}},
                         12, 20);
}

// There are no optical banks: both modes are passed as 0 and both bank starts as -1, so a channel
// outside the fixed ranges is invalid. The rate still matters, since the map is built from it.
ChannelInfo GetChannelInfoFromIDPexarMk3(VardexFX::SampleRateMode mode, int channel, bool isOutput)
{
    using namespace VardexFX::OrvoPexarMk3;
    if (isOutput)
    {
        return FXChannelInfo(mode, 0, 0, channel, BuildOutputMap, kOutputMapLength,
                             {{0, 2, kChannelTypeMain},
                              {2, 8, kChannelTypeAnalog},
                              {10, 2, kChannelTypeSPDIF},
                              {12, 2, kChannelTypePhones}},
                             -1, -1);
    }
    return FXChannelInfo(mode, 0, 0, channel, BuildInputMap, kInputMapLength,
                         {{0, 8, kChannelTypeAnalog}, {8, 2, kChannelTypeSPDIF}}, -1, -1);
}

// Has one optical bank, passed as bank A with bankBFirst -1, which selects the names without a
// letter. With ADAT at 1x, output 9 is offset 3 from the bank start 6 and becomes ADAT 4, provided
// the map holds pair 4.
ChannelInfo GetChannelInfoFromIDSorvik(VardexFX::SampleRateMode mode, int optical, int channel, bool isOutput)
{
    using namespace VardexFX::OrvoSorvik;
    if (isOutput)
    {
        return FXChannelInfo(
            mode, optical, 0, channel, BuildOutputMap, kOutputMapLength,
            {{0, 2, kChannelTypeMain}, {2, 2, kChannelTypePhones}, {4, 2, kChannelTypeAnalog}}, 6, -1);
    }
    return FXChannelInfo(mode, optical, 0, channel, BuildInputMap, kInputMapLength,
                         {{0, 2, kChannelTypeMic}, {2, 2, kChannelTypeGuitar}, {4, 4, kChannelTypeAnalog}}, 8,
                         -1);
}

// Looks only at the ranges: neither rate nor optical mode can remove a channel here. Mic and
// guitar are single channels, so input 1 is Guitar 1 and not Mic 2.
ChannelInfo GetChannelInfoFromIDNapril(int channel, bool isOutput)
{
    if (isOutput)
    {
        return Lookup({{0, 2, kChannelTypeMain},
                       {2, 2, kChannelTypeLine},
                       {4, 2, kChannelTypePhones},
                       {6, 2, kChannelTypeSPDIF}},
                      channel);
    }
    return Lookup({{0, 1, kChannelTypeMic},
                   {1, 1, kChannelTypeGuitar},
                   {2, 2, kChannelTypeLine},
                   {4, 2, kChannelTypeFromHost}},
                  channel);
}

// The outputs are those of Napril, so a change there changes both models. The inputs differ only
// in the last pair, Aux instead of From Host.
ChannelInfo GetChannelInfoFromIDNaprilII(int channel, bool isOutput)
{
    if (isOutput)
    {
        return GetChannelInfoFromIDNapril(channel, true);
    }
    return Lookup({{0, 1, kChannelTypeMic},
                   {1, 1, kChannelTypeGuitar},
                   {2, 2, kChannelTypeLine},
                   {4, 2, kChannelTypeAux}},
                  channel);
}

ChannelInfo GetChannelInfoFromIDGlendo(int channel, bool isOutput)
{
    if (isOutput)
    {
        return Lookup({{0, 2, kChannelTypeMain},
                       {2, 2, kChannelTypeAnalog},
                       {4, 2, kChannelTypeSPDIF},
                       {6, 2, kChannelTypePhones}},
                      channel);
    }
    return Lookup({{0, 2, kChannelTypeMicInst}, {2, 2, kChannelTypeAnalog}, {4, 2, kChannelTypeSPDIF}},
                  channel);
}

// Shares the output table of Glendo; only the inputs have a table of their own.
ChannelInfo GetChannelInfoFromIDFenno(int channel, bool isOutput)
{
    if (isOutput)
    {
        return GetChannelInfoFromIDGlendo(channel, true);
    }
    return Lookup({{0, 2, kChannelTypeMicLine}, {2, 2, kChannelTypeMicGuitar}, {4, 2, kChannelTypeSPDIF}},
                  channel);
}

// The optical mode chooses between two whole layouts. With TOSLink the digital pair becomes
// TOSLink and the ADAT channels disappear; any other mode, off included, gives S/PDIF followed by
// 8 ADAT channels. Output 14 is thus ADAT 1 or invalid.
ChannelInfo GetChannelInfoFromIDZozovoz2(int optical, int channel, bool isOutput)
{
    const bool tos = optical == VardexFX::kOpticalTOSLink;
    if (isOutput)
    {
        return tos ? Lookup({{0, 2, kChannelTypePhones},
                             {2, 8, kChannelTypeAnalog},
                             {10, 2, kChannelTypeMain},
                             {12, 2, kChannelTypeTOSLink}},
                            channel)
                   : Lookup({{0, 2, kChannelTypePhones},
                             {2, 8, kChannelTypeAnalog},
                             {10, 2, kChannelTypeMain},
                             {12, 2, kChannelTypeSPDIF},
                             {14, 8, kChannelTypeADAT}},
                            channel);
    }
    return tos ? Lookup({{0, 8, kChannelTypeAnalog},
                         {8, 2, kChannelTypeMicGuitar},
                         {10, 2, kChannelTypeTOSLink}},
                        channel)
               : Lookup({{0, 8, kChannelTypeAnalog},
                         {8, 2, kChannelTypeMicGuitar},
                         {10, 2, kChannelTypeSPDIF},
                         {12, 8, kChannelTypeADAT}},
                        channel);
}

ChannelInfo GetChannelInfoFromIDBriskoHD(int channel, bool isOutput)
{
    if (isOutput)
    {
        return Lookup({{0, 2, kChannelTypePhones},
                       {2, 8, kChannelTypeAnalog},
                       {10, 2, kChannelTypeMain},
                       {12, 2, kChannelTypeAESEBU},
                       {14, 8, kChannelTypeADAT}},
                      channel);
    }
    return Lookup({{0, 8, kChannelTypeAnalog}, {8, 2, kChannelTypeAESEBU}, {10, 8, kChannelTypeADAT}},
                  channel);
}

// Switches layouts in the same way as Zozovoz2, but with AES/EBU in the place of the main outputs
// and of the mic/guitar inputs.
ChannelInfo GetChannelInfoFromIDMolvan(int optical, int channel, bool isOutput)
{
    const bool tos = optical == VardexFX::kOpticalTOSLink;
    if (isOutput)
    {
        return tos ? Lookup({{0, 2, kChannelTypePhones},
                             {2, 8, kChannelTypeAnalog},
                             {10, 2, kChannelTypeAESEBU},
                             {12, 2, kChannelTypeTOSLink}},
                            channel)
                   : Lookup({{0, 2, kChannelTypePhones},
                             {2, 8, kChannelTypeAnalog},
                             {10, 2, kChannelTypeAESEBU},
                             {12, 2, kChannelTypeSPDIF},
                             {14, 8, kChannelTypeADAT}},
                            channel);
    }
    return tos ? Lookup(
                     {{0, 8, kChannelTypeAnalog}, {8, 2, kChannelTypeAESEBU}, {10, 2, kChannelTypeTOSLink}},
                     channel)
               : Lookup({{0, 8, kChannelTypeAnalog},
                         {8, 2, kChannelTypeAESEBU},
                         {10, 2, kChannelTypeSPDIF},
                         {12, 8, kChannelTypeADAT}},
                        channel);
}

ChannelInfo GetChannelInfoFromIDPexar(int channel, bool isOutput)
{
    if (isOutput)
    {
        return Lookup({{0, 2, kChannelTypePhones},
                       {2, 8, kChannelTypeAnalog},
                       {10, 2, kChannelTypeMain},
                       {12, 2, kChannelTypeSPDIF}},
                      channel);
    }
    return Lookup({{0, 8, kChannelTypeAnalog}, {8, 2, kChannelTypeSPDIF}}, channel);
}

// The ADAT channels start at 4 among the outputs but at 8 among the inputs, so channel 9 is ADAT 6
// as an output and ADAT 2 as an input.
ChannelInfo GetChannelInfoFromIDDravo(int channel, bool isOutput)
{
    if (isOutput)
    {
        return Lookup({{0, 2, kChannelTypePhones}, {2, 2, kChannelTypeMain}, {4, 8, kChannelTypeADAT}},
                      channel);
    }
    return Lookup({{0, 8, kChannelTypeAnalog}, {8, 8, kChannelTypeADAT}}, channel);
}

// Inputs and outputs have the same layout, so the direction is ignored; the parameter keeps the
// signature in line with the other models.
ChannelInfo GetChannelInfoFromIDZel3(int channel, bool /*isOutput*/)
{
    return Lookup({{0, 8, kChannelTypeAnalog},
                   {8, 8, kChannelTypeAESEBU},
                   {16, 8, kChannelTypeADAT},
                   {24, 8, kChannelTypeSDI}},
                  channel);
}

ChannelInfo GetChannelInfoFromID(DevType type, VardexFX::SampleRateMode mode, int inOpticalA, int inOpticalB,
                                 int outOpticalA, int outOpticalB, int channel, bool isOutput)
{
    // From here on only the modes of the requested direction count. Models with one optical
    // setting receive a alone, so their bank B mode has no effect.
    const int a = isOutput ? outOpticalA : inOpticalA;
    const int b = isOutput ? outOpticalB : inOpticalB;
    // Several device types share one table, such as 8 and 9 or 11 and 18. A type without a case
    // has no channels at all and gives kChannelInfoInvalid.
    switch (type)
    {
    case 2:
        return GetChannelInfoFromIDZozovoz2(a, channel, isOutput);
    case 3:
        return GetChannelInfoFromIDBriskoHD(channel, isOutput);
    case 4:
        return GetChannelInfoFromIDMolvan(a, channel, isOutput);
    case 5:
        return GetChannelInfoFromIDGlendo(channel, isOutput);
    case 6:
        return GetChannelInfoFromIDPexar(channel, isOutput);
    case 7:
        return GetChannelInfoFromIDDravo(channel, isOutput);
    case 8:
    case 9:
        return GetChannelInfoFromIDZel3(channel, isOutput);
    case 10:
        return GetChannelInfoFromIDKarvomk3(mode, a, b, channel, isOutput);
    case 11:
    case 18:
        return GetChannelInfoFromIDBriskomk3(mode, a, b, channel, isOutput);
    case 12:
    case 14:
        return GetChannelInfoFromIDPexarMk3(mode, channel, isOutput);
    case 13:
        return GetChannelInfoFromIDMolvanMk3(mode, a, b, channel, isOutput);
    case 15:
        return GetChannelInfoFromIDNapril(channel, isOutput);
    case 16:
    case 22:
        return GetChannelInfoFromIDKarvomk3Hybrid(mode, a, b, channel, isOutput);
    case 19:
        return GetChannelInfoFromIDFenno(channel, isOutput);
    case 20:
        return GetChannelInfoFromIDSorvik(mode, a, channel, isOutput);
    case 21:
        return GetChannelInfoFromIDNaprilII(channel, isOutput);
    default:
        return kChannelInfoInvalid;
    }
}

void AbbreviateOpticalNameHack(UString& name, bool remove)
{
    static const UString kOptical("Optical", UString::kOneByteEncoding);
    const unsigned long at = name.find(kOptical, 0);
    if (at == UString::npos)
    {
        return;
    }
    // With remove set, "Optical 1" becomes "1". In "ADAT Optical" the word starts at 5 of 12
    // characters, so only 7 are left to erase and the blank before it stays.
    if (remove)
    {
        // "Optical" and the character after it, when there is one.
        name.erase(at, std::min<unsigned long>(8, name.length() - at));
        return;
    }
    // Keeps "Opt", drops the 4 characters "ical" and puts the point in their place: "Optical 1"
    // becomes "Opt. 1".
    name.erase(at + 3, 4);
    name.insert(at + 3, UString(".", UString::kOneByteEncoding));
}

namespace
{
constexpr size_t kMaxAbbreviationSource = 127;

std::string OneByteText(UString const& text)
{
    std::string bytes = text.string(UString::kOneByteEncoding, ' ', false);
    // Leaves plain ASCII only, so the later steps can treat one byte as one character. The cast
    // matters where char is signed, as high bytes would be negative there and pass the test.
    for (char& c : bytes)
    {
        if (static_cast<unsigned char>(c) > 127)
        {
            c = ' ';
        }
    }
    if (bytes.size() > kMaxAbbreviationSource)
    {
        bytes.resize(kMaxAbbreviationSource);
    }
    return bytes;
}

// For a doubled letter the first of the two counts as droppable, the last one does not, so a run
// shrinks to a single letter. The comparison is by exact byte: "Ll" is not a double.
bool IsDroppable(std::string const& text, size_t i)
{
    const char c = text[i];
    static const std::string kDroppable = " /AEIOUYaeiouy";
    return kDroppable.find(c) != std::string::npos || (i + 1 < text.size() && text[i + 1] == c);
}
} // namespace

// For "Analog", "1" and 4 characters: "A" is set aside, which leaves 3, and the id takes 1, so
// "nalog" must shrink to 2. Dropping the "o" and then the "a" gives "nlg", the cut gives "nl", and
// the result is "Anl1". out must not be the same object as category or id, because it is cleared
// before they are read.
void AbbreviateInputString(UString& out, UString& category, UString& id, long maxLength)
{
    out.clear();
    if (maxLength <= 0)
    {
        return;
    }
    std::string cat = OneByteText(category);
    std::string number = OneByteText(id);
    std::string kept;
    long allowance = maxLength;
    if (!cat.empty())
    {
        // The first character is taken out before the shortening, so it survives even when it is a
        // vowel, as in "Analog".
        kept = cat.substr(0, 1);
        cat.erase(0, 1);
        allowance -= 1;
    }
    long room;
    // The id stays whole only if at least one place is left over for the rest of the category.
    if (static_cast<long>(number.size()) < allowance)
    {
        room = allowance - static_cast<long>(number.size());
    }
    else
    {
        number.resize(std::min<size_t>(number.size(), 2));
        room = allowance - 2;
    }
    // room is negative when the allowance was below 2, and the comparisons and the resize below
    // need it to be 0 or more.
    room = std::max(room, 0L);
    // Each pass removes the droppable character nearest the end, then searches again from the end,
    // since an erase can bring two equal letters together. It ends when the text fits or nothing
    // droppable is left.
    while (static_cast<long>(cat.size()) > room)
    {
        size_t i = cat.size();
        while (i > 0 && !IsDroppable(cat, i - 1))
        {
            --i;
        }
        if (i == 0)
        {
            break;
        }
        cat.erase(i - 1, 1);
    }
    // What is left has no droppable characters, so the excess is simply cut off the end.
    if (static_cast<long>(cat.size()) > room)
    {
        cat.resize(static_cast<size_t>(room));
    }
    std::string whole = kept + cat + number;
    // With a maxLength below 3 even the first character and a 2-character id may not fit.
    if (static_cast<long>(whole.size()) > maxLength)
    {
        whole.resize(static_cast<size_t>(maxLength));
    }
    out = UString(whole, UString::kOneByteEncoding);
}

// The placeholders "L" and "R" are used only when both categories are equal; with different
// categories an empty id stays empty and its separating blank remains.
void GetStereoChannelDescription(UString category1, UString category2, UString id1, UString id2, UString& out)
{
    static const UString kBlank(" ", UString::kOneByteEncoding);
    out = category1;
    if (category1 == category2)
    {
        out.append(kBlank);
        out.append(id1.empty() ? UString("L", UString::kOneByteEncoding) : id1);
        out.append(UString("-", UString::kOneByteEncoding));
        out.append(id2.empty() ? UString("R", UString::kOneByteEncoding) : id2);
        return;
    }
    out.append(kBlank);
    out.append(id1);
    out.append(UString(" - ", UString::kOneByteEncoding));
    out.append(category2);
    out.append(kBlank);
    out.append(id2);
}
