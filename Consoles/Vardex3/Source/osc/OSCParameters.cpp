/*
 * Converts between numeric parameter codes and the tokens of OSC addresses, using tables in which
 * an entry's position is its code. The forward path cuts an identifier into bytes and looks up
 * table, page and parameter, while the channel stays a number. InitializeMaps runs that same
 * forward path over chosen codes to build the reverse maps, so both directions draw on one set of
 * tokens. It has to run before a received address can resolve through TokenizeOSCUrl and
 * ConvertOSCUrlToGlobalID. The maps are plain globals without a lock.
 */
#include "osc/OSCParameters.h"

#include "usb/ParamIDText.h"

#include <charconv>
#include <cstddef>

namespace OSCParameters
{
// The token list is expanded under a different macro each time it is included: the header declares
// the constants, this pass defines them, and Vocabulary lists them. A token added to the list
// therefore appears in all three.
#define OSC_PARAMETER(name, token) const UString name(token, UString::kOneByteEncoding);
#include "osc/OSCParameterList.h"
#undef OSC_PARAMETER

std::vector<Token> const& Vocabulary()
{
    // Built on the first call and kept for the life of the program. It holds the addresses of the
    // constants rather than copies, and #name turns the constant's identifier into text.
    static const std::vector<Token> list = {
#define OSC_PARAMETER(name, token) {#name, &name},
#include "osc/OSCParameterList.h"
#undef OSC_PARAMETER
    };
    return list;
}
} // namespace OSCParameters

using namespace OSCParameters;

// This doubles as the failure value of the forward conversions, which Fill compares against, so no
// real token may have this text.
const UString kOSCNotFound("NOTFOUND", UString::kOneByteEncoding);

// These maps stay empty until InitializeMaps runs, and until then every reverse lookup fails.
OSCTokenMap kTableMap;
OSCTokenMap kInputPageMap;
OSCTokenMap kMixPageMap;
OSCTokenMap kOutputPageMap;
OSCTokenMap kReverbPageMap;
OSCTokenMap kHostInputPageMap;
OSCTokenMap kInputItems;
OSCTokenMap kBusInputItems;
OSCTokenMap kBusItems;
OSCTokenMap kOutputItems;
OSCTokenMap kTalkbackItems;
OSCTokenMap kDeviceItems;
OSCTokenMap kEQItems;
OSCTokenMap kEQBandItems;
OSCTokenMap kDynamicsItems;
OSCTokenMap kCompItems;
OSCTokenMap kLevelerItems;
OSCTokenMap kRevSendReturnItems;
OSCTokenMap kMasterItems;
OSCTokenMap kReverbAlgoItems;
OSCTokenMap kHostInputItems;

namespace
{
// A token list indexed by code. An entry is either a constant of the vocabulary or, for the
// parameters without a short token, the name used in its place.
struct Entry
{
    // Tables hold the address of a constant, so an entry does not depend on the string being
    // constructed before the table is.
    UString const* token = nullptr;
    char const* name = nullptr;
};

UString Lookup(Entry const& entry)
{
    // The token takes precedence over the name. An entry written {} has neither and marks a code
    // that cannot be addressed, which gives kOSCNotFound.
    if (entry.token != nullptr)
        return *entry.token;
    if (entry.name != nullptr)
        return UString(entry.name, UString::kOneByteEncoding);
    return kOSCNotFound;
}

template <std::size_t N> UString Lookup(Entry const (&list)[N], unsigned long code)
{
    // N comes from the array itself, so the bound follows the table when entries are added. The
    // code is unsigned, so a negative number cast by a caller becomes huge and fails the same
    // test.
    return code < N ? Lookup(list[code]) : kOSCNotFound;
}

// Position is the table code, here and in the lists below, so entries must not be reordered or
// removed; a gap is kept with {}. Code 0 is blank, which leaves 1 to 8 as the valid tables.
const Entry kTables[] = {{},
                         {&kTableInput},
                         {&kTableBusInput},
                         {&kTableBus},
                         {&kTableOutput},
                         {&kTableTalkback},
                         {&kTableDevice},
                         {&kTableReverb},
                         {&kTableHostInput}};
// Page codes start at 0, unlike table codes, so there is no blank first entry.
const Entry kInputPages[] = {{&kPageInput}, {&kPageEQ},      {&kPageEQHPF},  {&kPageEQLF},  {&kPageEQLMF},
                             {&kPageEQMF},  {&kPageEQHMF},   {&kPageEQHF},   {&kPageEQLPF}, {&kPageDynamics},
                             {&kPageComp},  {&kPageLeveler}, {&kPageRevSend}};
// The first twelve pages match those of the inputs. Page 12 then uses a different token, and page
// 13 exists for outputs only.
const Entry kOutputPages[] = {{&kPageOutput},        {&kPageEQ},       {&kPageEQHPF}, {&kPageEQLF},
                              {&kPageEQLMF},         {&kPageEQMF},     {&kPageEQHMF}, {&kPageEQHF},
                              {&kPageEQLPF},         {&kPageDynamics}, {&kPageComp},  {&kPageLeveler},
                              {&kPageRevSendReturn}, {&kPageMaster}};
const Entry kBusPages[] = {{&kPageMix}, {&kPageRevSendReturn}};

// Counting from 0, kTrim is code 2, kOddIsMidOrLeft is 15 and kInputClip is 29. Entries with only
// a name still give readable text when sent; whether they can also be received depends on the
// codes InitializeMaps picks.
const Entry kInputParams[] = {{},
                              {},
                              {&kTrim},
                              {&kPad},
                              {&kBoost},
                              {&kInputLevel},
                              {&kPhaseInvert},
                              {&kStereoPair},
                              {nullptr, "kInputLongName"},
                              {nullptr, "kInputDefaultName"},
                              {nullptr, "kInputShort8CharName"},
                              {nullptr, "kInputShort4CharName"},
                              {nullptr, "kInputCategoryName"},
                              {nullptr, "kInputIDName"},
                              {},
                              {&kOddIsMidOrLeft},
                              {&kStereoMode},
                              {&kStereoWidth},
                              {&kLimit},
                              {&kLookahead},
                              {&kSoftClip},
                              {&kPhantom},
                              {&kInstrumentTrim},
                              {nullptr, "kInstrumentMode"},
                              {nullptr, "kInputTrimMultiplexor"},
                              {&kInputLevelPre},
                              {&kInputLevelPost},
                              {&kInputLevelPreRms},
                              {&kInputLevelPostRms},
                              {&kInputClip}};
const Entry kBusInputParams[] = {{},
                                 {&kSolo},
                                 {&kMute},
                                 {&kPan},
                                 {&kFader},
                                 {&kBalance},
                                 {&kWidth},
                                 {&kBalWidthPref},
                                 {&kChannelDisPan},
                                 {&kChannelDisFader},
                                 {&kPostFaderLevelMeter},
                                 {&kPostFaderLevelMeterRms}};
const Entry kBusParams[] = {{},
                            {&kBusAssign},
                            {&kBusMute},
                            {&kBusFader},
                            {&kBusLevelMeterL},
                            {&kBusLevelMeterR},
                            {&kBusLevelMeterLRms},
                            {&kBusLevelMeterRRms},
                            {&kBusName},
                            {nullptr, "kBusNameDefault"},
                            {&kBusOutputName}};
const Entry kOutputParams[] = {{},
                               {nullptr, "kOutputLongName"},
                               {nullptr, "kOutputDefaultName"},
                               {nullptr, "kOutputShort8CharName"},
                               {nullptr, "kOutputShort4CharName"},
                               {nullptr, "kOutputName"},
                               {nullptr, "kOutputCategoryName"},
                               {nullptr, "kOutputIDName"},
                               {nullptr, "kOutputAssignID"},
                               {&kOutputBusAssign},
                               {&kOutputMute},
                               {&kOutputFader},
                               {&kOutputLevel},
                               {&kOutputLevelRms}};
// The run of blanks keeps the codes in place: kTBInput lands on 22, kTBEnable on 26 and kTBLink on
// 28. UnitTest relies on 26.
const Entry kTalkbackParams[] = {{},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {&kTBInput},
                                 {&kLBInput},
                                 {&kTBAttLevel},
                                 {&kLBAttLevel},
                                 {&kTBEnable},
                                 {&kLBEnable},
                                 {&kTBLink}};
const Entry kDeviceParams[] = {{},
                               {&kActiveBus},
                               {&kActiveIOID},
                               {nullptr, "kPeakHoldTime"},
                               {nullptr, "kHWFollowsConsole"},
                               {nullptr, "kSampleRate"},
                               {},
                               {nullptr, "kInputPrePost"},
                               {&kMonitorLevel},
                               {nullptr, "kFirstIDWInactiveEffects"},
                               {nullptr, "kDSPResourcePercent"},
                               {},
                               {},
                               {},
                               {},
                               {},
                               {&kScopeLHostInID},
                               {&kScopeRHostInID},
                               {&kSineFreq},
                               {&kSineAmp},
                               {&kWhiteAmp},
                               {&kPinkAmp},
                               {},
                               {},
                               {},
                               {},
                               {},
                               {},
                               {},
                               {nullptr, "kFirmwareVersion"},
                               {nullptr, "kHardwareSerialNumber"},
                               {nullptr, "kDriverVersion"},
                               {nullptr, "kPerforceChangelist"}};
const Entry kEQParams[] = {{}, {&kEQEnable}};
const Entry kEQBandParams[] = {{}, {&kEQFreq}, {&kEQGain}, {&kEQQ}, {&kEQBandEnabled}, {&kEQType}};
const Entry kDynamicsParams[] = {{}, {&kDynamicsEnable}};
// Codes 11 and 12 are blank, so kCompGainReduction is 13, which is why InitializeMaps joins 13 to
// the range 1 to 10.
const Entry kCompParams[] = {{},
                             {&kCompEnable},
                             {&kCompThresh},
                             {&kCompRatio},
                             {&kCompAttack},
                             {&kCompRelease},
                             {&kCompTrim},
                             {&kCompKnee},
                             {&kCompDetectorMode},
                             {&kCompInputLevel},
                             {&kCompOutputLevel},
                             {},
                             {},
                             {&kCompGainReduction}};
const Entry kLevelerParams[] = {
    {}, {&kLevelerEnable}, {&kLevelerMode}, {&kLevelerReduction}, {&kLevelerGain}, {&kLevelerGRLevel}};
const Entry kRevSendParams[] = {{}, {&kRevSend}, {&kRevReturn}, {&kReverbSendPan}};
const Entry kMasterParams[] = {{}, {&kMasterFaderEnable}, {&kTBOutput}, {&kLBOutput}};
const Entry kReverbParams[] = {{},
                               {&kRevEnable},
                               {&kRevSplitPoint},
                               {&kRevTime},
                               {&kRevPredelay},
                               {&kRevCutFreq},
                               {&kRevCutLevel},
                               {&kRevRefsSet},
                               {&kRevRefsSize},
                               {&kRevRefsLevel},
                               {&kRevTimeLo},
                               {&kRevTimeMid},
                               {&kRevTimeHi},
                               {&kRevFreqLo},
                               {&kRevFreqHi},
                               {&kRevWidth}};
const Entry kHostInputParams[] = {{}, {&kHostInputAssign}};

const UString kSlash("/", UString::kOneByteEncoding);

// Stores token -> code for each code whose forward conversion has a token; later codes win.
template <class Convert> void Fill(OSCTokenMap& map, std::vector<int> const& codes, Convert convert)
{
    // The codes are listed by the caller rather than taken from the whole table, so a parameter
    // can have a token for sending and still be refused on receipt.
    for (int code : codes)
    {
        UString token = convert(static_cast<unsigned long>(code));
        // Without this test every code lacking a token would be stored under the "NOTFOUND" text,
        // and an incoming address containing that text would resolve to a parameter.
        if (token != kOSCNotFound)
            map[token] = code;
    }
}

std::vector<int> Range(int first, int last)
{
    // Both ends are included: Range(2, 8) gives seven codes. A last below first gives an empty
    // list.
    std::vector<int> codes;
    for (int c = first; c <= last; ++c)
        codes.push_back(c);
    return codes;
}

std::vector<int> Join(std::vector<int> a, std::vector<int> const& b)
{
    // The first list arrives by value, so appending to it leaves the caller's list alone and
    // allows nested calls.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool Find(OSCTokenMap const& map, UString const& token, int& code)
{
    auto found = map.find(token);
    // On a miss the code is left as it was. ConvertOSCUrlToGlobalID depends on this to keep its -1
    // for a level that did not resolve.
    if (found == map.end())
        return false;
    code = found->second;
    return true;
}

// The parameter tokens of each list of parameters and the reverse map that accepts them.
struct ParamList
{
    // The entries serve the forward direction and the accepted map the reverse one. Keeping them
    // in one row means a single GetParamList result selects both.
    Entry const* entries;
    std::size_t size;
    OSCTokenMap* accepted;
};
template <std::size_t N> constexpr ParamList List(Entry const (&entries)[N], OSCTokenMap& accepted)
{
    // The length is taken from the array type, so a row cannot carry a size that differs from its
    // table.
    return {entries, N, &accepted};
}
// Indexed by the result of GetParamList, so the rows must stand in the order of the kParamList
// constants named beside them. The first row stands for pages without parameters and has neither
// entries nor a map.
const ParamList kParamLists[] = {
    {nullptr, 0, nullptr},                     // kParamListNone
    List(kInputParams, kInputItems),           // kParamListInput
    List(kBusInputParams, kBusInputItems),     // kParamListBusInput
    List(kBusParams, kBusItems),               // kParamListBus
    List(kOutputParams, kOutputItems),         // kParamListOutput
    List(kTalkbackParams, kTalkbackItems),     // kParamListTalkback
    List(kDeviceParams, kDeviceItems),         // kParamListDevice
    List(kEQParams, kEQItems),                 // kParamListEQ
    List(kEQBandParams, kEQBandItems),         // kParamListEQBand
    List(kDynamicsParams, kDynamicsItems),     // kParamListDynamics
    List(kCompParams, kCompItems),             // kParamListComp
    List(kLevelerParams, kLevelerItems),       // kParamListLeveler
    List(kRevSendParams, kRevSendReturnItems), // kParamListRevSend
    List(kMasterParams, kMasterItems),         // kParamListMaster
    List(kReverbParams, kReverbAlgoItems),     // kParamListReverb
    List(kHostInputParams, kHostInputItems),   // kParamListHostInput
};
// Fails the build when the number of rows does not fit the constants up to kParamListHostInput. It
// checks the count only, so two swapped rows would still compile.
static_assert(sizeof kParamLists / sizeof kParamLists[0] == kParamListHostInput + 1);

} // namespace

UString OSCDecimal(long n)
{
    // A 64-bit long needs at most 20 characters including the sign, so to_chars cannot run out of
    // room here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    // to_chars writes no terminating zero, so the length has to be passed along.
    return UString(digits, static_cast<unsigned long>(end - digits), UString::kOneByteEncoding);
}

UString ConvertTableToOSCUrl(unsigned long table)
{
    return Lookup(kTables, table);
}

UString ConvertBusToOscUrl(unsigned long channel)
{
    // A channel has no table to fail against, so this level never becomes "NOTFOUND". The number
    // is the channel code itself, counted from 0.
    return OSCDecimal(static_cast<long>(channel));
}

UString ConvertPageToOSCUrl(unsigned long table, unsigned long page)
{
    switch (table)
    {
    case 1:
        return Lookup(kInputPages, page);
    case 2:
    case 5:
    case 6:
        // These tables have no page names. For table 2 the page byte carries an input channel, as
        // the strip conversions in OSCDevice show, so a number is the natural text.
        return OSCDecimal(static_cast<long>(page));
    case 3:
        return Lookup(kBusPages, page);
    case 4:
        return Lookup(kOutputPages, page);
    case 7:
        // Tables 7 and 8 have a single page, so a plain comparison takes the place of a list.
        return page == 0 ? kPageRevAlgo : kOSCNotFound;
    case 8:
        return page == 0 ? kPageHostInput : kOSCNotFound;
    default:
        return kOSCNotFound;
    }
}

UString ConvertParamToOSCUrl(unsigned long table, unsigned long page, unsigned long param)
{
    // The page takes part in the choice because one table holds several lists: table 1 uses the
    // input list on page 0 and the compressor list on page 10. GetParamList must return a valid
    // row for whatever table and page arrive, since the index is not checked here.
    ParamList const& list = kParamLists[GetParamList(table, page)];
    // The size test also covers the empty first row, whose size is 0, so its null entries are
    // never indexed.
    if (param < list.size && list.entries != nullptr)
        return Lookup(list.entries[param]);
    return kOSCNotFound;
}

bool ConvertGlobalIDToOSCUrl(unsigned long id, UString& table, UString& channel, UString& page,
                             UString& param)
{
    // Each field is one byte. For 0x0500001A this gives table 5, channel 0, page 0 and parameter
    // 26, which is kTBEnable. The masks drop anything above bit 31 where long is wider.
    const unsigned long t = (id >> 24) & 0xFF;
    const unsigned long p = (id >> 8) & 0xFF;
    table = ConvertTableToOSCUrl(t);
    channel = ConvertBusToOscUrl((id >> 16) & 0xFF);
    page = ConvertPageToOSCUrl(t, p);
    param = ConvertParamToOSCUrl(t, p, id & 0xFF);
    return true;
}

bool ConvertGlobalIDToOSCUrl(unsigned long id, UString& url)
{
    UString table, channel, page, param;
    const bool result = ConvertGlobalIDToOSCUrl(id, table, channel, page, param);
    url = kSlash;
    // Slashes go in front of the first level and between levels, not after the last. A level
    // without a token still takes its place, so the address always has four levels.
    url.append(table).append(kSlash).append(channel).append(kSlash).append(page).append(kSlash).append(param);
    return result;
}

UString ConvertPartsToOSCUrl(UString const& a, UString const& b, UString const& c, UString const& d,
                             UString const& e)
{
    // Joins the parts as they are, without looking them up, into an address of five levels, the
    // most that TokenizeOSCUrl splits off again.
    UString url = kSlash;
    url.append(a).append(kSlash).append(b).append(kSlash).append(c).append(kSlash).append(d);
    url.append(kSlash).append(e);
    return url;
}

int TokenizeOSCUrl(UString const& url, std::vector<UString>& tokens)
{
    // Resizing to exactly five lets the loop store by index and lets callers read entries 0 to 4
    // whatever the count.
    tokens.resize(5);
    const std::string bytes = url.string(UString::kOneByteEncoding, ' ', false);
    int count = 0;
    std::size_t pos = 0;
    // Splitting stops after five tokens, and the rest of a longer address is dropped without
    // notice.
    while (pos < bytes.size() && count < 5)
    {
        const std::size_t slash = bytes.find('/', pos);
        const std::size_t end = slash == std::string::npos ? bytes.size() : slash;
        // For "/in/3/in/trm" the leading slash is found at position 0, where end equals pos, so
        // nothing is stored. The next rounds store "in", "3", "in" and "trm", and the count is 4.
        if (end > pos)
        {
            tokens[count++] = UString(bytes.data() + pos, end - pos, UString::kOneByteEncoding);
        }
        // After the last token this lies beyond the end of the text, which ends the loop.
        pos = end + 1;
    }
    return count;
}

void InitializeMaps()
{
    // These two helpers bind a table, or a table and a page, so that Fill sees a conversion taking
    // just the code.
    auto page = [](unsigned long table)
    { return [table](unsigned long p) { return ConvertPageToOSCUrl(table, p); }; };
    auto param = [](unsigned long table, unsigned long p)
    { return [table, p](unsigned long code) { return ConvertParamToOSCUrl(table, p, code); }; };

    // The order of codes matters only if two of them share a token, where the later one wins.
    // Running the function again stores the same pairs, as nothing is cleared first.
    Fill(kTableMap, {1, 3, 2, 4, 5, 6, 7, 8}, ConvertTableToOSCUrl);
    Fill(kInputPageMap, Range(0, 12), page(1));
    Fill(kMixPageMap, {0, 1}, page(3));
    Fill(kOutputPageMap, Range(0, 13), page(4));
    Fill(kReverbPageMap, {0}, page(7));
    Fill(kHostInputPageMap, {0}, page(8));
    // Accepts codes 2 to 8, 15 to 22 and 25 to 29. Left out are 9 to 13, 23 and 24, which have
    // only a name and can be sent but not received, and 14, which is blank.
    Fill(kInputItems, Join(Join(Range(2, 8), Range(15, 22)), Range(25, 29)), param(1, 0));
    Fill(kBusInputItems, Range(1, 11), param(2, 0));
    Fill(kBusItems, {1, 2, 3, 8, 10, 4, 5, 6, 7}, param(3, 0));
    Fill(kOutputItems, {1, 9, 10, 11, 12, 13}, param(4, 0));
    Fill(kTalkbackItems, {26, 27, 24, 25, 22, 23}, param(5, 0));
    // Of the device parameters only kActiveIOID (2) and kMonitorLevel (8) are accepted from
    // outside.
    Fill(kDeviceItems, {2, 8}, param(6, 0));
    Fill(kEQItems, {1}, param(1, 1));
    // One page stands for its whole list here. The table and page passed must lead GetParamList to
    // the row that holds this same map; otherwise the map would be filled from another list's
    // tokens.
    Fill(kEQBandItems, Range(1, 5), param(1, 2));
    Fill(kDynamicsItems, {1}, param(1, 9));
    Fill(kCompItems, Join(Range(1, 10), {13}), param(1, 10));
    Fill(kLevelerItems, Range(1, 5), param(1, 11));
    // Filled through the output table, where page 12 is the reverb send and return page.
    Fill(kRevSendReturnItems, {1, 2, 3}, param(4, 12));
    Fill(kMasterItems, {1, 2, 3}, param(4, 13));
    Fill(kReverbAlgoItems, Range(1, 15), param(7, 0));
    Fill(kHostInputItems, {1}, param(8, 0));
}

bool ConvertOSCUrlToGlobalID(std::vector<UString> const& tokens, int& table, int& channel, int& page,
                             int& param)
{
    // Everything starts at -1, so after a failure the caller can tell which levels had been
    // resolved.
    table = channel = page = param = -1;
    // A list from TokenizeOSCUrl always has five entries, so this size test does not detect a
    // short address; the count it returned does.
    if (tokens.size() < 4 || !Find(kTableMap, tokens[0], table))
        return false;
    // Token 1 is not read here, so the channel in the address has no effect on the result.
    channel = 0;
    switch (table)
    {
    case 1:
        if (!Find(kInputPageMap, tokens[2], page))
            return false;
        break;
    case 3:
        if (!Find(kMixPageMap, tokens[2], page))
            return false;
        break;
    case 4:
        if (!Find(kOutputPageMap, tokens[2], page))
            return false;
        break;
    case 7:
        if (!Find(kReverbPageMap, tokens[2], page))
            return false;
        break;
    case 8:
        if (!Find(kHostInputPageMap, tokens[2], page))
            return false;
        break;
    default:
        // Tables 2, 5 and 6 write their page as a number, which is not parsed here. Page 0 is
        // enough to select the parameter list.
        page = 0;
        break;
    }
    OSCTokenMap const* map =
        kParamLists[GetParamList(static_cast<unsigned long>(table), static_cast<unsigned long>(page))]
            .accepted;
    // The map is null for a table and page without parameters. In that case param keeps its -1.
    return map != nullptr && Find(*map, tokens[3], param);
}

bool UnitTest(UString* text)
{
    // Channel and page are both 0, the only values the reverse conversion returns for this table,
    // so the round trip can reproduce the identifier.
    const unsigned long id = 5ul << 24 | 26;
    UString url;
    ConvertGlobalIDToOSCUrl(id, url);
    std::vector<UString> tokens;
    TokenizeOSCUrl(url, tokens);
    int table, channel, page, param;
    const bool found = ConvertOSCUrlToGlobalID(tokens, table, channel, page, param);
    const unsigned long back = static_cast<unsigned long>(table) << 24 |
                               static_cast<unsigned long>(channel) << 16 |
                               static_cast<unsigned long>(page) << 8 | static_cast<unsigned long>(param);
    if (text != nullptr)
    {
        *text = url;
        if (found)
            text->append(" ", UString::kOneByteEncoding).append(PrintGlobalIDToUString(back));
    }
    // The found test comes first because a failed conversion leaves -1 in some levels, which makes
    // the rebuilt identifier meaningless.
    return found && back == id;
}
