/*
 * Turns a 32-bit GlobalID into readable text of four parts: section name, number, page name and
 * parameter name. The names sit in constant arrays indexed directly by code, so the position of an
 * entry is its meaning. Section and page together choose a parameter list through GetParamList,
 * and PrintParam then picks the name from it. A code without a name gives NOTFOUND instead of an
 * error, so a listing can print any id.
 */
#include "usb/ParamIDText.h"

#include <cstddef>

namespace
{
// Stands in for a missing name, so the text keeps its four parts even for an unknown id.
const UString kNotFound("NOTFOUND", UString::kOneByteEncoding);

// A name list indexed by code; null entries have no name.
template <std::size_t N> UString Lookup(char const* const (&names)[N], unsigned long code)
{
    // The bound is tested before the entry is read. Page 2 of the two-entry kBusPages fails the
    // first test, while parameter 14 of kInputParams passes it and fails the second because its
    // entry is null.
    if (code < N && names[code] != nullptr)
    {
        return UString(names[code], UString::kOneByteEncoding);
    }
    return kNotFound;
}

// The numbers PrintGlobalIDToUString passes are single bytes, 0 to 255, so the conversion to
// signed long keeps them unchanged.
UString Decimal(unsigned long n)
{
    return NumToUString(static_cast<long>(n), kDecimalFormat);
}

// Indexed by section, 1 to 9. Section 9 has a name here but no pages or parameters below, so the
// id 0x09000000 prints as kHostOutputProperty 0 NOTFOUND NOTFOUND.
constexpr char const* kTables[] = {nullptr,
                                   "kInputProperty",
                                   "kBusInputProperty",
                                   "kBusProperty",
                                   "kOutputProperty",
                                   "kTalkbackProperty",
                                   "kDeviceProperty",
                                   "kReverbProperty",
                                   "kHostInputProperty",
                                   "kHostOutputProperty"};
// Indexed by page, 0 to 12. The positions must agree with the page numbers GetParamList tests: 1
// is the EQ switch, 2 to 8 are its bands, 9 to 12 are dynamics, compressor, leveler and reverb
// send.
constexpr char const* kInputPages[] = {"kInput", "kEQ",      "kEQ_HPF", "kEQ_LF",  "kEQ_LMF",
                                       "kEQ_MF", "kEQ_HMF",  "kEQ_HF",  "kEQ_LPF", "kDynamics",
                                       "kComp",  "kLeveler", "kRevSend"};
// Pages 0 to 11 run parallel to the input pages, which lets GetParamList treat both sections
// alike. Page 12 carries another name but uses the same parameter list, and page 13 exists for
// outputs only.
constexpr char const* kOutputPages[] = {"kOutput", "kEQ",      "kEQ_HPF",        "kEQ_LF",  "kEQ_LMF",
                                        "kEQ_MF",  "kEQ_HMF",  "kEQ_HF",         "kEQ_LPF", "kDynamics",
                                        "kComp",   "kLeveler", "kRevSendReturn", "kMaster"};
// Page 0 leads to the bus parameters and page 1 to the reverb send list shared with the input and
// output strips.
constexpr char const* kBusPages[] = {"kMix", "kRevSendReturn"};

// Codes 2 to 29, with 0, 1 and 14 unnamed. The null entries hold the places of those codes;
// removing one would shift each later name to the wrong parameter.
constexpr char const* kInputParams[] = {nullptr,
                                        nullptr,
                                        "kInputTrim",
                                        "kInputPad",
                                        "kInputBoost",
                                        "kInputP4M10Level",
                                        "kInputPhaseInv",
                                        "kInputIsStereoPair",
                                        "kInputLongName",
                                        "kInputDefaultName",
                                        "kInputShort8CharName",
                                        "kInputShort4CharName",
                                        "kInputCategoryName",
                                        "kInputIDName",
                                        nullptr,
                                        "kOddIsMidOrLeft",
                                        "kStereoMode",
                                        "kStereoWidth",
                                        "kLimit",
                                        "kLookahead",
                                        "kSoftClip",
                                        "kPhantom",
                                        "kInstrumentTrim",
                                        "kInstrumentMode",
                                        "kInputTrimMultiplexor",
                                        "kInputLevelPre",
                                        "kInputLevelPost",
                                        "kInputLevelPreRms",
                                        "kInputLevelPostRms",
                                        "kInputClipIndicator"};
// Codes 1 to 11. These apply whatever the page byte is, because in section 2 that byte is a plain
// number and not a kind of page.
constexpr char const* kBusInputParams[] = {nullptr,
                                           "kInputSolo",
                                           "kInputMute",
                                           "kInputPan",
                                           "kInputFader",
                                           "kInputBalance",
                                           "kInputWidth",
                                           "kInputBalanceWidthPref",
                                           "kChannelDisplayedPan",
                                           "kChannelDisplayedFader",
                                           "kPostFaderLevelMeter",
                                           "kPostFaderLevelMeterRms"};
// Codes 1 to 10, used for page 0 of section 3 only.
constexpr char const* kBusParams[] = {
    nullptr,           "kBusAssign",      "kBusMute",           "kBusFader",
    "kBusLevelMeterL", "kBusLevelMeterR", "kBusLevelMeterLRms", "kBusLevelMeterRRms",
    "kBusName",        "kBusNameDefault", "kBusOutputName"};
// Codes 1 to 13, with 10 unnamed. The numbering differs from the inputs': the long name is code 1
// here and code 8 there.
constexpr char const* kOutputParams[] = {nullptr,
                                         "kOutputLongName",
                                         "kOutputDefaultName",
                                         "kOutputShort8CharName",
                                         "kOutputShort4CharName",
                                         "kOutputName",
                                         "kOutputCategoryName",
                                         "kOutputIDName",
                                         "kOutputAssignID",
                                         "kOutputBusAssign",
                                         nullptr,
                                         "kOutputFader",
                                         "kOutputLevel",
                                         "kOutputLevelRms"};
// Talkback codes 22 to 28, shared by the device section.
constexpr char const* kTalkbackParams[] = {nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           "kTalkbackInput",
                                           "kListenbackInput",
                                           "kTalkbackAttLevel",
                                           "kListenbackAttLevel",
                                           "kTalkbackEnable",
                                           "kListenbackEnable",
                                           "kTalkbackLink"};
// Codes 1 to 32, with 6 and 11 to 15 unnamed. Entries 22 to 28 repeat the talkback names at the
// same positions, so a change to one list needs the same change in the other.
constexpr char const* kDeviceParams[] = {nullptr,
                                         "kActiveBus",
                                         "kActiveIOID",
                                         "kPeakHoldTime",
                                         "kHWFollowsConsole",
                                         "kSampleRate",
                                         nullptr,
                                         "kInputPrePost",
                                         "kMonitorLevel",
                                         "kFirstIDWInactiveEffects",
                                         "kDSPResourcePercent",
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         "kScopeLHostInID",
                                         "kScopeRHostInID",
                                         "kSineFreq",
                                         "kSineAmp",
                                         "kWhiteAmp",
                                         "kPinkAmp",
                                         "kTalkbackInput",
                                         "kListenbackInput",
                                         "kTalkbackAttLevel",
                                         "kListenbackAttLevel",
                                         "kTalkbackEnable",
                                         "kListenbackEnable",
                                         "kTalkbackLink",
                                         "kFirmwareVersion",
                                         "kHardwareSerialNumber",
                                         "kDriverVersion",
                                         "kPerforceChangelist"};
constexpr char const* kEQParams[] = {nullptr, "kEQEnable"};
// One list serves all seven band pages, 2 to 8. The band shows only in the page name: page 3 with
// parameter 2 reads kEQ_LF kEQGain.
constexpr char const* kEQBandParams[] = {nullptr, "kEQFreq", "kEQGain", "kEQQ", "kEQBandEnabled", "kEQType"};
constexpr char const* kDynamicsParams[] = {nullptr, "kDynamicsEnable"};
// Codes 1 to 13; the two null entries at 11 and 12 keep the gain reduction at 13.
constexpr char const* kCompParams[] = {nullptr,           "kCompEnable",       "kCompThresh",
                                       "kCompRatio",      "kCompAttack",       "kCompRelease",
                                       "kCompTrim",       "kCompKnee",         "kCompDetectorMode",
                                       "kCompInputLevel", "kCompOutputLevel",  nullptr,
                                       nullptr,           "kCompGainReduction"};
constexpr char const* kLevelerParams[] = {
    nullptr, "kLevelerEnable", "kLevelerMode", "kLevelerReduction", "kLevelerGain", "kLevelerGRLevel"};
// Reached from three places: page 12 of inputs, page 12 of outputs and page 1 of buses.
constexpr char const* kReverbSendParams[] = {nullptr, "kReverbSend", "kReverbReturn", "kReverbSendPan"};
constexpr char const* kMasterParams[] = {nullptr, "kMasterFaderEnable", "kTalkbackOutput",
                                         "kListenbackOutput"};
// Codes 1 to 15, for page 0 of section 7.
constexpr char const* kReverbParams[] = {
    nullptr,           "kReverbEnable",    "kReverbSplitPoint", "kReverbTime",
    "kReverbPredelay", "kReverbCutFreq",   "kReverbCutLevel",   "kReverbRefsSet",
    "kReverbRefsSize", "kReverbRefsLevel", "kReverbLoMult",     "kReverbMidMult",
    "kReverbHiMult",   "kReverbLoFreq",    "kReverbHiFreq",     "kReverbWidth"};
constexpr char const* kHostInputParams[] = {nullptr, "kHostInputAssign"};
// The names of each list of parameters, in the order of eParamList.
struct NameList
{
    char const* const* names;
    std::size_t size;
};
// Takes the length from the array type, so an entry of kParamLists cannot carry a size that
// disagrees with its names.
template <std::size_t N> constexpr NameList List(char const* const (&names)[N])
{
    return {names, N};
}
// The value GetParamList returns is used directly as the index, so a new list must be added here
// and in the enumeration at the same position. The first entry is empty: with size 0 no parameter
// code passes the bound in PrintParam, and the result is NOTFOUND.
constexpr NameList kParamLists[] = {{nullptr, 0},
                                    List(kInputParams),
                                    List(kBusInputParams),
                                    List(kBusParams),
                                    List(kOutputParams),
                                    List(kTalkbackParams),
                                    List(kDeviceParams),
                                    List(kEQParams),
                                    List(kEQBandParams),
                                    List(kDynamicsParams),
                                    List(kCompParams),
                                    List(kLevelerParams),
                                    List(kReverbSendParams),
                                    List(kMasterParams),
                                    List(kReverbParams),
                                    List(kHostInputParams)};
// Catches a list added on one side only. It compares the count, not the order, so two swapped
// entries would still compile and print each other's names.
static_assert(sizeof kParamLists / sizeof kParamLists[0] == kParamListHostInput + 1);
} // namespace

UString PrintTable(unsigned long section)
{
    return Lookup(kTables, section);
}

// The page byte is read in one of three ways, depending on the section: as an index into a name
// list, as a plain number, or as a fixed page of which only 0 exists.
UString PrintPage(unsigned long section, unsigned long page)
{
    switch (section)
    {
    case 1:
        return Lookup(kInputPages, page);
    case 2:
    case 5:
    case 6:
        // These sections have no named pages, so page 3 of section 2 simply prints as 3.
        return Decimal(page);
    case 3:
        return Lookup(kBusPages, page);
    case 4:
        return Lookup(kOutputPages, page);
    case 7:
        // A single page needs no array; any page other than 0 is unknown.
        return page == 0 ? UString("kAlgo", UString::kOneByteEncoding) : kNotFound;
    case 8:
        return page == 0 ? UString("kHostInput", UString::kOneByteEncoding) : kNotFound;
    default:
        // Section 9 ends here as well as section 0 and those above 9.
        return kNotFound;
    }
}

// The conditions do not overlap, so their order does not affect the result. A page kind added to
// PrintPage needs its case here too, or its parameters print as NOTFOUND.
eParamList GetParamList(unsigned long section, unsigned long page)
{
    // Inputs and outputs share the numbering of pages 1 to 12, so one flag covers both and only
    // pages 0 and 13 need the exact section.
    const bool strip = section == 1 || section == 4;
    if (strip && page == 0)
        return section == 1 ? kParamListInput : kParamListOutput;
    // The page is not tested for sections 2, 5 and 6, since PrintPage accepts any number there.
    if (section == 2)
        return kParamListBusInput;
    if (section == 3 && page == 0)
        return kParamListBus;
    if (section == 5)
        return kParamListTalkback;
    if (section == 6)
        return kParamListDevice;
    if (strip && page == 1)
        return kParamListEQ;
    if (strip && page >= 2 && page <= 8)
        return kParamListEQBand;
    if (strip && page == 9)
        return kParamListDynamics;
    if (strip && page == 10)
        return kParamListComp;
    if (strip && page == 11)
        return kParamListLeveler;
    if ((strip && page == 12) || (section == 3 && page == 1))
        return kParamListRevSend;
    // For an input, page 13 falls through to kParamListNone, in step with kInputPages, which ends
    // at 12.
    if (section == 4 && page == 13)
        return kParamListMaster;
    if (section == 7 && page == 0)
        return kParamListReverb;
    if (section == 8 && page == 0)
        return kParamListHostInput;
    return kParamListNone;
}

// Section 1, page 5, parameter 3 selects the EQ band list and gives kEQQ; parameter 6 on the same
// page is past the list's six entries and gives NOTFOUND.
UString PrintParam(unsigned long section, unsigned long page, unsigned long param)
{
    NameList const& list = kParamLists[GetParamList(section, page)];
    if (param < list.size && list.names != nullptr && list.names[param] != nullptr)
        return UString(list.names[param], UString::kOneByteEncoding);
    return kNotFound;
}

// For example 0x01020A03 splits into section 1, number 2, page 10 and parameter 3, and reads
// kInputProperty 2 kComp kCompRatio.
UString PrintGlobalIDToUString(unsigned long id)
{
    // The mask is needed even for the top byte: where unsigned long has 64 bits, bits above the 32
    // of the id would otherwise end up in the section.
    const unsigned long section = (id >> 24) & 0xFF;
    const unsigned long page = (id >> 8) & 0xFF;
    const unsigned long param = id & 0xFF;
    const UString space(" ", UString::kOneByteEncoding);
    UString text = PrintTable(section);
    // The second byte is printed as a number and plays no part in choosing names, so the same
    // parameter reads alike on each channel or bus apart from that number.
    text.append(space).append(Decimal((id >> 16) & 0xFF)).append(space);
    text.append(PrintPage(section, page)).append(space).append(PrintParam(section, page, param));
    return text;
}
