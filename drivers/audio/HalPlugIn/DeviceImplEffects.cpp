// The model classes of the interfaces with an on-board effects mixer: optical ports as switchable
// channel banks (disabled, ADAT or TOSLINK), meter and word-clock options, the generic items
// (main-outputs, return and programmable-meter sources) and the stream-channel conversions,
// which follow the sample rate and the bank states at every call.
#include <cstdio>

#include "DeviceModels.h"

namespace
{
// Bank states.
enum : uint32_t
{
    // The numbers are fixed by their uses: they index the bus tables of the conversions and the
    // state names, and they are the states that SetBankEnable accepts.
    kBankDisabled = 0,
    kBankADAT = 1,
    kBankTOSLink = 2,
};

// Enabled and TOSLINK bits of the bank word, by bank (1 A, 2 B) and direction.
uint32_t EnabledBit(uint32_t bank, bool input)
{
    // A bank number other than 1 is taken for bank B, so callers check HasBank first.
    return input ? (bank == 1 ? 0x1 : 0x2) : (bank == 1 ? 0x100 : 0x200);
}
uint32_t TOSLinkBit(uint32_t bank, bool input)
{
    // This bit counts only together with the enabled bit. A word of 0x40100 means that output bank
    // A is enabled and set to TOSLINK.
    return input ? (bank == 1 ? 0x10000 : 0x100000) : (bank == 1 ? 0x40000 : 0x400000);
}

// A row of an output-assignment table: availability at single, double and quad rate, the bank
// (0 none) and pair within it, and the name shown for a row without a bank.
struct OutputRow
{
    // Indexed by EffectsRateColumn.
    bool fAvailable[3];
    uint32_t fBank;
    // Counted from 0 within the bank: pair 1 stands for channels 3 and 4.
    uint32_t fPair;
    // Null for a row with a bank. Its name depends on the bank's state and is put together in
    // GetReturnOrMainOutsAssignValues.
    const char* fName;
};
const bool S[3] = {true, false, false}, SD[3] = {true, true, false}, SDQ[3] = {true, true, true};
// The flags are copied one by one because an array member cannot be initialised from another
// array.
#define ROW(avail, name)                                                                                     \
    {                                                                                                        \
        {avail[0], avail[1], avail[2]}, 0, 0, name                                                           \
    }
#define BANKROW(avail, bank, pair)                                                                           \
    {                                                                                                        \
        {avail[0], avail[1], avail[2]}, bank, pair, nullptr                                                  \
    }

// A row's position decides the value sent to the device, so inserting or moving a row changes the
// meaning of the values after it. The later two pairs of each bank exist at single rate only,
// since ADAT carries eight channels there and four at double rate. OutputRowCount repeats the
// number of rows and must follow any change.
const OutputRow kKarvomk3Outputs[] = {
    ROW(SD, "Main Out 1-2"), ROW(SDQ, "Analog 1-2"), ROW(SDQ, "Analog 3-4"), ROW(SDQ, "Analog 5-6"),
    ROW(SDQ, "Analog 7-8"),  ROW(SD, "S/PDIF 1-2"),  ROW(S, "Phones 1-2"),   BANKROW(SD, 1, 0),
    BANKROW(SD, 1, 1),       BANKROW(S, 1, 2),       BANKROW(S, 1, 3),       BANKROW(SD, 2, 0),
    BANKROW(SD, 2, 1),       BANKROW(S, 2, 2),       BANKROW(S, 2, 3),
};
const OutputRow kBriskomk3Outputs[] = {
    ROW(SDQ, "Main Out 1-2"), ROW(SDQ, "Analog 1-2"), ROW(SDQ, "Analog 3-4"), ROW(SDQ, "Analog 5-6"),
    ROW(SDQ, "Analog 7-8"),   ROW(SD, "AES/EBU 1-2"), ROW(SD, "S/PDIF 1-2"),  ROW(S, "Phones 1-2"),
    BANKROW(SD, 1, 0),        BANKROW(SD, 1, 1),      BANKROW(S, 1, 2),       BANKROW(S, 1, 3),
    BANKROW(SD, 2, 0),        BANKROW(SD, 2, 1),      BANKROW(S, 2, 2),       BANKROW(S, 2, 3),
};
// There is no main output row here, so index 0 is "Analog 1-2".
const OutputRow kMolvanmk3Outputs[] = {
    ROW(SDQ, "Analog 1-2"), ROW(SDQ, "Analog 3-4"), ROW(SDQ, "Analog 5-6"), ROW(SDQ, "Analog 7-8"),
    ROW(SD, "AES/EBU 1-2"), ROW(SD, "S/PDIF 1-2"),  ROW(SDQ, "Phones 1-2"), BANKROW(SD, 1, 0),
    BANKROW(SD, 1, 1),      BANKROW(S, 1, 2),       BANKROW(S, 1, 3),       BANKROW(SD, 2, 0),
    BANKROW(SD, 2, 1),      BANKROW(S, 2, 2),       BANKROW(S, 2, 3),
};
const OutputRow kPexarmk3Outputs[] = {
    ROW(SDQ, "Main Out 1-2"), ROW(SDQ, "Analog 1-2"), ROW(SDQ, "Analog 3-4"), ROW(SDQ, "Analog 5-6"),
    ROW(SDQ, "Analog 7-8"),   ROW(SD, "S/PDIF 1-2"),  ROW(SDQ, "Phones 1-2"),
};
// The model has one bank, so its rows use bank 1 only.
const OutputRow kSorvikOutputs[] = {
    ROW(SDQ, "Main Out 1-2"), ROW(SDQ, "Phones 1-2"), ROW(SDQ, "Analog 1-2"), BANKROW(SD, 1, 0),
    BANKROW(SD, 1, 1),        BANKROW(S, 1, 2),       BANKROW(S, 1, 3),
};
#undef ROW
#undef BANKROW

// Programmable-meter sources of the Briskomk3 line: value, names and bank masks by rate.
struct MeterRow
{
    uint32_t fValue;
    const char* fNames[3]; // single, double, quad; none: not available
    // There is no quad column, so the column must be checked before this is indexed.
    uint32_t fMasks[2];    // single, double
};
// At single rate each optical row needs its own bank. At double rate one row stands for both: the
// mask 0x3 is met when either input bank is enabled. The values equal the row indices and fit the
// three bits that hold the setting.
const MeterRow kMeterRows[] = {
    {0, {"Analog Out", "Analog Out", "Analog Out"}, {0, 0}},
    {1, {"Optical A In", "Optical In", nullptr}, {0x1, 0x3}},
    {2, {"Optical A Out", "Optical Out", nullptr}, {0x100, 0x300}},
    {3, {"Optical B In", nullptr, nullptr}, {0x2, 0}},
    {4, {"Optical B Out", nullptr, nullptr}, {0x200, 0}},
    {5, {"AES/EBU - S/PDIF", "AES/EBU - S/PDIF", nullptr}, {0, 0}},
};

// The position in this list is the code sent to the device. kSRCCount must match its length.
const char* const kSRCNames[] = {
    "None",           "AES/EBU In",       "AES Out Slave to AES In", "AES/EBU Out 44.1",
    "AES/EBU Out 48", "AES/EBU Out 88.2", "AES/EBU Out 96"};
const uint32_t kSRCCount = 7;

const char* const kKarvomk3Items[] = {"Force 44.1/48 kHz", "System Clock"};
const OptionRow kKarvomk3Options[] = {{"Word Out", 2, 0, 3, 0x8, true}};
const char* const kBriskomk3Items[] = {
    "Off",         "2 Sec", "4 Sec", "10 Sec", "1 Min", "5 Min", "8 Min", "Infinite", "Force 44.1/48 kHz",
    "System Clock"};
// The first two rows share items 0 to 7, and Word Out takes items 8 and 9. Bits 0 to 2 of the word
// belong to no row, as they hold the programmable-meter source. Word Out stands last so that a
// smaller option count hides it at single rate.
const OptionRow kBriskomk3Options[] = {
    {"Clip Hold Time", 8, 0, 8, 0x700, true},
    {"Peak Hold Time", 8, 0, 11, 0x3800, true},
    {"Word Out", 2, 8, 3, 0x8, true},
};

int EffectsRateColumn(uint32_t multiplier)
{
    // Every multiplier other than 1 and 2 is given the quad column.
    return multiplier == 1 ? 0 : multiplier == 2 ? 1 : 2;
}

// Both ends are included, so Range(11, 14) has four entries, and a start above the end gives an
// empty list. The counter is an int because a uint8_t could never pass an end of 255 and the loop
// would not stop.
std::vector<uint8_t> Range(uint8_t from, uint8_t to)
{
    std::vector<uint8_t> v;
    for (int i = from; i <= to; ++i)
        v.push_back(static_cast<uint8_t>(i));
    return v;
}
void Append(std::vector<uint8_t>& v, const std::vector<uint8_t>& more)
{
    // The two vectors must be different objects, as insert may not take a range from the container
    // it changes.
    v.insert(v.end(), more.begin(), more.end());
}

// Holds the logic the models share; each model supplies its bank count and its option and output
// tables through the protected virtual methods. The sample rate and the bank word are read again
// at each call and not stored, so answers change with the device.
class EffectsModel : public PlugInDevice
{
public:
    using PlugInDevice::PlugInDevice;
    uint32_t GetNumOpticalSettings() override { return Banks() ? 2 : 0; }
    bool HasDisabledBus() override { return false; }
    bool GetInputEnabled(OrvoException&, uint32_t input) override { return input < 8; }

    // ---- banks
    uint32_t GetBankEnableFromBox()
    {
        return static_cast<uint32_t>(EngineNumber(CFSTR("AudioBankControlKey")));
    }
    // Banks count from 1. Bank 0 is refused, and a model without banks has none that passes.
    bool HasBank(uint32_t bank) { return bank >= 1 && bank <= Banks(); }
    bool IsBankADAT(uint32_t word, uint32_t bank, bool input)
    {
        // At quad rate no bank is active, whatever the word says. The word is passed in so that a
        // caller can judge several banks from one reading.
        return GetSampleRateMultiplier() < 4 && HasBank(bank) && (word & EnabledBit(bank, input)) &&
               !(word & TOSLinkBit(bank, input));
    }
    bool IsBankTOSLink(uint32_t word, uint32_t bank, bool input)
    {
        return GetSampleRateMultiplier() < 4 && HasBank(bank) && (word & EnabledBit(bank, input)) &&
               (word & TOSLinkBit(bank, input));
    }
    uint32_t BankState(uint32_t word, uint32_t bank, bool input)
    {
        // At most one of the two tests can hold, since they need opposite values of the TOSLINK
        // bit. A missing bank and quad rate both end as disabled.
        return IsBankTOSLink(word, bank, input) ? kBankTOSLink
               : IsBankADAT(word, bank, input)  ? kBankADAT
                                                : kBankDisabled;
    }
    uint32_t GetAudioBanksEnabled() override { return GetBankEnableFromBox(); }
    bool GetNumBanks(OrvoException&, bool, uint32_t* count) override
    {
        // The count is the same for inputs and outputs, and a null pointer is accepted.
        if (count)
            *count = Banks();
        return true;
    }
    bool GetBankEnable(OrvoException&, uint32_t bank, bool isOutput, uint32_t* state) override
    {
        // Cleared before the bank is checked, so an unknown bank leaves 0 behind together with the
        // answer false.
        if (state)
            *state = 0;
        if (!HasBank(bank))
            return false;
        const uint32_t word = GetBankEnableFromBox();
        // Reports the stored bits without regard to the rate: at quad rate a bank can read as ADAT
        // here while BankState calls it disabled. The bit helpers ask for the input side, hence
        // the negated isOutput.
        if (state && (word & EnabledBit(bank, !isOutput)))
            *state = (word & TOSLinkBit(bank, !isOutput)) ? kBankTOSLink : kBankADAT;
        return true;
    }
    bool GetBankNthInfo(OrvoException&, uint32_t, bool, OrvoBankNthItemInfo& info) override
    {
        if (!Banks())
            return false;
        static const char* const kStates[] = {"Disabled", "ADAT Optical", "TOSLINK"};
        // An index above 2 still gets a text, but the answer is false.
        CopyName(info.fName, info.fIndex <= 2 ? kStates[info.fIndex] : "No supported");
        return info.fIndex <= 2;
    }
    bool SetBankEnable(OrvoException&, uint32_t bank, bool isOutput, uint32_t state) override
    {
        if (!Banks())
            return false;
        // The word holds both banks in both directions, so it is read, changed in the bits of one
        // bank and direction, and sent back whole.
        uint32_t word = GetBankEnableFromBox();
        if (HasBank(bank))
        {
            // With a word of 0, TOSLINK on output bank A gives 0x100 | 0x40000 = 0x40100, and ADAT
            // after that gives 0x100. Disabling clears only the enabled bit; a TOSLINK bit left
            // behind has no effect, as the enabled bit is tested with it. An unknown bank or state
            // changes nothing.
            const uint32_t enabled = EnabledBit(bank, !isOutput), toslink = TOSLinkBit(bank, !isOutput);
            if (state == 0)
                word &= ~enabled;
            else if (state == 1)
                word = (word | enabled) & ~toslink;
            else if (state == 2)
                word |= enabled | toslink;
        }
        SendNumber(CFSTR("AudioBankControlKey"), static_cast<int32_t>(word));
        return false;
    }

    // ---- optical modes: 0 "Disabled", 1 "Enabled"; only 0 at quad rate
    bool GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size) override
    {
        if (!Banks() || n >= 2 || (n != 0 && GetSampleRateMultiplier() == 4))
            return false;
        CopyBounded(text, size, n ? "Enabled" : "Disabled");
        return true;
    }
    void SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode) override
    {
        // Mode 0 is still accepted at quad rate, so a port can be switched off there. A model
        // without banks refuses every mode.
        if (!Banks() || (mode != 0 && GetSampleRateMultiplier() == 4))
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        PlugInDevice::SetOpticalSource(exc, isInput, mode);
    }

    // ---- options, all in "OptionMeterWord"
    virtual bool GetOptionWord(uint32_t, uint32_t& word)
    {
        // Set first, so that a caller finds 0 when there is no option table or the property cannot
        // be read.
        word = 0;
        int32_t v = 0;
        if (!OptionRows() || !ReadEngineNumber(CFSTR("OptionMeterWord"), v))
            return false;
        word = static_cast<uint32_t>(v);
        return true;
    }
    const OptionRow* Row(uint32_t index)
    {
        // GetNumberOfOptions follows the rate, so an option hidden at the current rate gives null
        // just as an index past the table does. With the Briskomk3 table at single rate the count
        // is 2, and index 2, Word Out, gives null.
        return OptionRows() && index < GetNumberOfOptions() ? &OptionRows()[index] : nullptr;
    }
    bool GetNthOptionInfo(OrvoNthOptionInfo& info) override
    {
        return TableOptionInfo(Row(info.fIndex), info);
    }
    bool GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo& info) override
    {
        return TableOptionItemInfo(exc, Row(info.fOptionIndex), OptionItems(), info);
    }
    void GetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        TableGetOption(exc, Row(option.fIndex), option);
    }
    void SetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        TableSetOption(exc, Row(option.fIndex), option);
    }

    // ---- phones
    uint32_t GetPhonesAssign(OrvoException&) override
    {
        return static_cast<uint32_t>(EngineNumber(CFSTR("PhonesAssign"), 1));
    }
    void SetPhonesAssign(OrvoException& exc, uint32_t value) override
    {
        if (value > kMaxPhonesAssign)
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        SendNumber(CFSTR("PhonesAssign"), static_cast<int32_t>(value));
    }

    // ---- generic items: 0 main outputs, 1 return, 2 programmable meters (Briskomk3 line)
    bool SetGenericItem(OrvoException& exc, uint32_t item, uint32_t value) override
    {
        // The value is the encoded number that GetReturnOrMainOutsAssignValues stores in fValue,
        // not a row index.
        if (item == 0 || item == 1)
            SendNumber(item ? CFSTR("ReturnAssignKey") : CFSTR("MainOutsAssignKey"),
                       static_cast<int32_t>(value));
        else if (item == 2 && HasProgMeters())
        {
            int32_t word = 0;
            // The same word holds the option bits. If it cannot be read nothing is sent, since a
            // word built from zero would clear those options.
            if (!ReadEngineNumber(CFSTR("OptionMeterWord"), word))
                return false;
            // The meter source is the word's low three bits; a larger value would reach others.
            if (value > 7)
            {
                ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
                return false;
            }
            // Only the low three bits are replaced: a word of 0xB0A with value 3 becomes 0xB08 | 3
            // = 0xB0B.
            SendNumber(CFSTR("OptionMeterWord"),
                       static_cast<int32_t>((static_cast<uint32_t>(word) & ~7u) | value));
        }
        return true;
    }
    uint32_t GetCurrentGenericItemSetting(OrvoException&, uint32_t item) override
    {
        if (item == 0)
            return static_cast<uint32_t>(EngineNumber(CFSTR("MainOutsAssignKey")));
        if (item == 1)
            return static_cast<uint32_t>(EngineNumber(CFSTR("ReturnAssignKey")));
        // Masks off the option bits that share the word.
        if (item == 2 && HasProgMeters())
            return static_cast<uint32_t>(EngineNumber(CFSTR("OptionMeterWord"))) & 7;
        return 0;
    }
    uint32_t GetGenericItemInfo(OrvoException&, uint32_t item, OrvoGenericNthItemInfo& info) override
    {
        // The answers differ in meaning: kGenericItemEnd says the list is over, while
        // kGenericItemUnavailable marks one index to be skipped, with valid ones possibly after
        // it.
        if (item == 0 || item == 1)
            return GetReturnOrMainOutsAssignValues(info, item);
        if (item == 2 && HasProgMeters())
            return GetProgMetersAssignValues(info);
        return kGenericItemEnd;
    }

    uint32_t GetReturnOrMainOutsAssignValues(OrvoGenericNthItemInfo& info, uint32_t item)
    {
        if (item > 1)
            return kGenericItemEnd;
        const uint32_t rows = OutputRowCount(), n = info.fIndex;
        const uint32_t multiplier = GetSampleRateMultiplier();
        if (n >= rows)
        {
            // After the table come eight mixes, offered for the return only. With 15 rows, index
            // 15 is "Mix 1" and index 22 is "Mix 8".
            if (item != 1 || !MixChoices() || n > rows + 7)
                return kGenericItemEnd;
            char name[16];
            std::snprintf(name, sizeof name, "Mix %u", n - rows + 1);
            // "Mix 1" is 0x1000 and "Mix 8" is 0x1700. The largest table has 16 rows and so ends
            // at 0xF00, which keeps mixes and outputs apart.
            info.fValue = 0x1000 + 0x100 * (n - rows);
            CopyName(info.fName, name);
            return kGenericItemFilled;
        }
        const OutputRow& row = OutputRows()[n];
        // RowZeroAtQuad lets a model keep its first row at quad rate although the table says
        // otherwise.
        if (!row.fAvailable[EffectsRateColumn(multiplier)] && !RowZeroAtQuad(n))
            return kGenericItemUnavailable;
        char name[64];
        if (row.fBank == 0)
            CopyBounded(name, sizeof name, row.fName);
        else
        {
            const uint32_t state = BankState(GetBankEnableFromBox(), row.fBank, false);
            // TOSLINK carries two channels, so only the first pair of the bank is offered.
            if (state == kBankDisabled || (state == kBankTOSLink && row.fPair != 0))
                return kGenericItemUnavailable;
            char kind[32];
            // The letter is left out when the model has a single bank.
            std::snprintf(kind, sizeof kind, "%s%s", state == kBankTOSLink ? "TOSLINK" : "ADAT Optical",
                          Banks() == 1     ? ""
                          : row.fBank == 1 ? " A"
                                           : " B");
            std::snprintf(name, sizeof name, "%s %u-%u", kind, 2 * row.fPair + 1, 2 * row.fPair + 2);
        }
        // The value comes from the row's index and not from a count of the rows on offer, so it
        // stays the same when the rate or a bank changes. Index 7 is 0x70 for the main outputs and
        // 0x700 for the return.
        info.fValue = item == 0 ? 0x10 * n : 0x100 * n;
        CopyName(info.fName, name);
        return kGenericItemFilled;
    }

    uint32_t GetProgMetersAssignValues(OrvoGenericNthItemInfo& info)
    {
        if (info.fIndex > 5)
            return kGenericItemEnd;
        const MeterRow& row = kMeterRows[info.fIndex];
        const int column = EffectsRateColumn(GetSampleRateMultiplier());
        // At quad rate only row 0, "Analog Out", has a name.
        if (!row.fNames[column])
            return kGenericItemUnavailable;
        // The column test comes first because fMasks ends at double rate. A mask of 0 needs no
        // bank. The masks hold enabled bits only, so ADAT and TOSLINK serve equally.
        if (column < 2 && row.fMasks[column] != 0 && !(row.fMasks[column] & GetBankEnableFromBox()))
            return kGenericItemUnavailable;
        CopyName(info.fName, row.fNames[column]);
        info.fValue = row.fValue;
        return kGenericItemFilled;
    }

protected:
    virtual uint32_t Banks() = 0; // 0, 1 or 2
    virtual const OptionRow* OptionRows() { return nullptr; }
    virtual const char* const* OptionItems() { return nullptr; }
    virtual uint32_t GetNumberOfOptions() { return 0; }
    virtual const OutputRow* OutputRows() = 0;
    // Must equal the number of rows in the table, since an index below it is used without a
    // further check.
    virtual uint32_t OutputRowCount() = 0;
    virtual bool MixChoices() = 0;
    virtual bool RowZeroAtQuad(uint32_t) { return false; }
    virtual bool HasProgMeters() { return false; }

    // The appended blocks of an input bank: ADAT 8 channels at single rate, 4 at double; TOSLINK 2.
    void AppendInputBank(std::vector<uint8_t>& table, uint32_t word, uint32_t bank, uint8_t first)
    {
        // With first 20, ADAT adds 20 to 27 at single rate and 20 to 23 at double, and TOSLINK
        // adds 20 and 21. A disabled bank adds nothing, so the channels of a later bank move up in
        // the stream.
        if (IsBankADAT(word, bank, true))
            Append(table,
                   Range(first, static_cast<uint8_t>(first + (GetSampleRateMultiplier() == 1 ? 7 : 3))));
        else if (IsBankTOSLink(word, bank, true))
            Append(table, {first, static_cast<uint8_t>(first + 1)});
    }
    // The value 255 stands for a stream channel without a mixer input. These entries keep the
    // channels after them in their places.
    std::vector<uint8_t> Unassigned(uint32_t count) { return std::vector<uint8_t>(count, 255); }
};

class DeviceImplKarvomk3 : public EffectsModel
{
public:
    using EffectsModel::EffectsModel;
    uint32_t GetDeviceType() override { return 10; }
    virtual bool IsHybrid() const { return false; }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        const uint32_t m = GetSampleRateMultiplier(), word = GetBankEnableFromBox();
        // At single rate the four gaps fill channels 10 to 13, so channel 14 gives input 10, and
        // the first bank in use starts at channel 16. At quad rate the table ends with two gaps.
        std::vector<uint8_t> t = Range(0, 9);
        Append(t, Unassigned(m == 1 ? 4 : 2));
        if (m < 4)
        {
            Append(t, {10, 11});
            AppendInputBank(t, word, 1, 12);
            AppendInputBank(t, word, 2, 20);
        }
        if (!InputEntry(t, channel, input))
            RefuseChannel();
        return true;
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        // Only the state of output bank A chooses the table; it is used directly as the index, in
        // the order disabled, ADAT, TOSLINK. The three tables of a rate have the same length, 15
        // at single and 10 at double, so the range of accepted channels does not depend on the
        // bank. Where bank A uses fewer buses, those of bank B move forward and some repeat at the
        // end.
        const uint32_t m = GetSampleRateMultiplier(), a = BankState(GetBankEnableFromBox(), 1, false);
        static const std::vector<uint8_t> single[3] = {{1, 2, 3, 4, 0, 6, 5, 11, 12, 13, 14, 11, 12, 13, 14},
                                                       {1, 2, 3, 4, 0, 6, 5, 7, 8, 9, 10, 11, 12, 13, 14},
                                                       {1, 2, 3, 4, 0, 6, 5, 7, 11, 12, 13, 14, 12, 13, 14}};
        static const std::vector<uint8_t> twice[3] = {{1, 2, 3, 4, 0, 5, 11, 12, 11, 12},
                                                      {1, 2, 3, 4, 0, 5, 7, 8, 11, 12},
                                                      {1, 2, 3, 4, 0, 5, 7, 11, 12, 12}};
        static const std::vector<uint8_t> quad = {1, 2, 3, 4};
        return OutputEntry(m == 1 ? single[a] : m == 2 ? twice[a] : quad, channel, bus);
    }

protected:
    uint32_t Banks() override { return 2; }
    const OptionRow* OptionRows() override { return kKarvomk3Options; }
    const char* const* OptionItems() override { return kKarvomk3Items; }
    // Word Out is the only option and is hidden at single rate.
    uint32_t GetNumberOfOptions() override { return GetSampleRateMultiplier() == 1 ? 0 : 1; }
    const OutputRow* OutputRows() override { return kKarvomk3Outputs; }
    uint32_t OutputRowCount() override { return 15; }
    bool MixChoices() override { return IsHybrid() && GetSampleRateMultiplier() == 1; }
    // The table marks "Main Out 1-2" as absent at quad rate, and the hybrid models offer it there
    // all the same.
    bool RowZeroAtQuad(uint32_t n) override { return n == 0 && IsHybrid() && GetSampleRateMultiplier() == 4; }
};

// IsHybrid is the only switch: it adds the mixes at single rate and the main output row at quad
// rate.
class DeviceImplKarvomk3Hybrid : public DeviceImplKarvomk3
{
public:
    using DeviceImplKarvomk3::DeviceImplKarvomk3;
    uint32_t GetDeviceType() override { return 16; }
    bool IsHybrid() const override { return true; }
};

// Only the type number differs; IsHybrid is inherited as true.
class DeviceImplVizodi : public DeviceImplKarvomk3Hybrid
{
public:
    using DeviceImplKarvomk3Hybrid::DeviceImplKarvomk3Hybrid;
    uint32_t GetDeviceType() override { return 19; }
};

class DeviceImplBriskomk3 : public EffectsModel
{
public:
    using EffectsModel::EffectsModel;
    uint32_t GetDeviceType() override { return 11; }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        const uint32_t m = GetSampleRateMultiplier(), word = GetBankEnableFromBox();
        // The twelve fixed inputs stand together before the gaps, unlike in DeviceImplKarvomk3.
        // With bank A on ADAT, input 12 is channel 16 at single rate and channel 14 at double, as
        // the gap shrinks from four to two.
        std::vector<uint8_t> t = Range(0, m == 4 ? 7 : 11);
        Append(t, Unassigned(m == 1 ? 4 : 2));
        if (m < 4)
        {
            AppendInputBank(t, word, 1, 12);
            AppendInputBank(t, word, 2, 20);
        }
        if (!InputEntry(t, channel, input))
            RefuseChannel();
        return true;
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        const uint32_t m = GetSampleRateMultiplier(), a = BankState(GetBankEnableFromBox(), 1, false);
        // Indexed by the state of output bank A, with 16 entries in each table, so the number of
        // channels stays the same. At double rate ADAT and TOSLINK share one table.
        static const std::vector<uint8_t> single[3] = {
            {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 12, 13, 14, 15},
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 13, 14, 15}};
        static const std::vector<uint8_t> twiceOff = {0, 1, 2, 3, 4, 5, 6, 8, 12, 13, 13},
                                          twiceOn = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 13},
                                          quad = {0, 1, 2, 3, 4};
        return OutputEntry(m == 1 ? single[a] : m == 2 ? (a ? twiceOn : twiceOff) : quad, channel, bus);
    }

    // ---- the converter: seven choices needing no bank, at single and double rate only
    std::vector<uint32_t> GenerateAvaiableSRCitems(bool)
    {
        // The list stays empty at quad rate, so the three methods below find no valid index there
        // and need no rate test of their own.
        std::vector<uint32_t> list;
        if (GetSampleRateMultiplier() != 4)
            for (uint32_t code = 0; code < kSRCCount; ++code)
                list.push_back(code);
        return list;
    }
    uint32_t GetSRCFromBox() { return static_cast<uint32_t>(EngineNumber(CFSTR("SampleRateConvKey"))); }
    void SetSampleRateConverterProp(uint32_t code)
    {
        SendNumber(CFSTR("SampleRateConvKey"), static_cast<int32_t>(code));
    }
    bool GetSRCInfo(OrvoException&, OrvoBankNthItemInfo& info) override
    {
        const auto list = GenerateAvaiableSRCitems(GetSampleRateMultiplier() == 4);
        if (info.fIndex >= list.size())
            return false;
        // The index is first turned into a code through the list, and the code then picks the
        // name.
        CopyName(info.fName, kSRCNames[list[info.fIndex]]);
        return true;
    }
    bool SetSRC(OrvoException&, uint32_t index) override
    {
        const auto list = GenerateAvaiableSRCitems(GetSampleRateMultiplier() == 4);
        // An index outside the list sends nothing.
        if (index < list.size())
            SetSampleRateConverterProp(list[index]);
        return false;
    }
    uint32_t GetCurrentSRCSetting(OrvoException&) override
    {
        const auto list = GenerateAvaiableSRCitems(GetSampleRateMultiplier() == 4);
        const uint32_t code = GetSRCFromBox();
        // The reverse of SetSRC: looks for the position of the device's code. A code that is not
        // in the list, or any code at quad rate, gives 0.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == code)
                return static_cast<uint32_t>(i);
        return 0;
    }

protected:
    uint32_t Banks() override { return 2; }
    const OptionRow* OptionRows() override { return kBriskomk3Options; }
    const char* const* OptionItems() override { return kBriskomk3Items; }
    uint32_t GetNumberOfOptions() override { return GetSampleRateMultiplier() == 1 ? 2 : 3; }
    const OutputRow* OutputRows() override { return kBriskomk3Outputs; }
    uint32_t OutputRowCount() override { return 16; }
    // Type 17 is DeviceImplBriskomk3Hybrid, which overrides nothing but the type. Changing that
    // number would take its mixes away.
    bool MixChoices() override { return GetDeviceType() == 17 && GetSampleRateMultiplier() == 1; }
    bool HasProgMeters() override { return true; }
};

class DeviceImplBriskomk3Hybrid : public DeviceImplBriskomk3
{
public:
    using DeviceImplBriskomk3::DeviceImplBriskomk3;
    uint32_t GetDeviceType() override { return 17; }
};

// With Banks() at 0 the shared code refuses optical modes, bank changes and bank names. There is
// no option table either.
class DeviceImplPexarmk3 : public EffectsModel
{
public:
    using EffectsModel::EffectsModel;
    uint32_t GetDeviceType() override { return 13; }
    bool GetNumBanks(OrvoException&, bool, uint32_t* count) override
    {
        if (count)
            *count = 0;
        return true;
    }
    bool GetBankEnable(OrvoException&, uint32_t, bool, uint32_t* state) override
    {
        if (state)
            *state = 0;
        return false;
    }
    bool GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo&) override
    {
        ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        return false;
    }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        const uint32_t m = GetSampleRateMultiplier();
        // The gaps come last and move no other channel. The table has 14 entries at single rate,
        // 12 at double and 10 at quad.
        std::vector<uint8_t> t = Range(0, m == 4 ? 7 : 9);
        Append(t, Unassigned(m == 1 ? 4 : 2));
        if (!InputEntry(t, channel, input))
            RefuseChannel();
        return true;
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        // The quad table leaves out bus 5, just as the S/PDIF row at index 5 of kPexarmk3Outputs
        // is not available at quad rate.
        static const std::vector<uint8_t> k = {0, 1, 2, 3, 4, 5, 6}, quad = {0, 1, 2, 3, 4, 6};
        return OutputEntry(GetSampleRateMultiplier() == 4 ? quad : k, channel, bus);
    }

protected:
    uint32_t Banks() override { return 0; }
    const OutputRow* OutputRows() override { return kPexarmk3Outputs; }
    uint32_t OutputRowCount() override { return 7; }
    bool MixChoices() override
    {
        const uint32_t m = GetSampleRateMultiplier();
        // Type 12 is DeviceImplPexarmk3Hybrid, which differs from this class only by that number.
        // Unlike the other hybrids it has the mixes at double rate too.
        return GetDeviceType() == 12 && (m == 1 || m == 2);
    }
};

class DeviceImplPexarmk3Hybrid : public DeviceImplPexarmk3
{
public:
    using DeviceImplPexarmk3::DeviceImplPexarmk3;
    uint32_t GetDeviceType() override { return 12; }
};

class DeviceImplMolvanmk3 : public EffectsModel
{
public:
    using EffectsModel::EffectsModel;
    uint32_t GetDeviceType() override { return 14; }
    // Channels past the chosen list answer false; nothing is raised.
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        const uint32_t word = GetBankEnableFromBox();
        // The twelve inputs and four gaps are the same at every rate, so a bank's channels start
        // at 16.
        std::vector<uint8_t> t = Range(0, 11);
        Append(t, Unassigned(4));
        if (GetSampleRateMultiplier() < 4)
        {
            AppendInputBank(t, word, 1, 12);
            AppendInputBank(t, word, 2, 20);
        }
        return InputEntry(t, channel, input);
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        const uint32_t m = GetSampleRateMultiplier(), word = GetBankEnableFromBox();
        std::vector<uint8_t> t;
        if (m == 4)
            t = {0, 1, 2, 3, 6};
        else
        {
            // Here the states of both banks count, while DeviceImplKarvomk3 and
            // DeviceImplBriskomk3 look at bank A alone.
            const uint32_t a = BankState(word, 1, false), b = BankState(word, 2, false);
            // Bank A widens the analog and digital pairs; bank B adds its own from bus 11.
            static const uint8_t kLast[2][3] = {{6, 10, 7}, {6, 8, 7}}; // [double][A state]
            // Buses 0 to 6 are there in any case. At single rate ADAT on bank A adds 7 to 10 and
            // TOSLINK adds 7; at double rate ADAT adds 7 and 8.
            t = Range(0, kLast[m == 2][a]);
            // This combination must be tested before the general cases for bank B: it replaces the
            // list, while they add to it.
            if (m == 1 && a == kBankADAT && b == kBankTOSLink)
                t = Range(0, 12);
            else if (b == kBankADAT)
                Append(t, m == 1 ? Range(11, 14) : Range(11, 12));
            else if (b == kBankTOSLink)
                Append(t, {11});
        }
        return OutputEntry(t, channel, bus);
    }

protected:
    uint32_t Banks() override { return 2; }
    // Shares the option table of the Briskomk3 line but leaves HasProgMeters false, so the meter
    // source is not offered as generic item 2.
    const OptionRow* OptionRows() override { return kBriskomk3Options; }
    const char* const* OptionItems() override { return kBriskomk3Items; }
    uint32_t GetNumberOfOptions() override { return GetSampleRateMultiplier() == 1 ? 2 : 3; }
    const OutputRow* OutputRows() override { return kMolvanmk3Outputs; }
    uint32_t OutputRowCount() override { return 15; }
    bool MixChoices() override { return GetSampleRateMultiplier() == 1; }
};

class DeviceImplSorvik : public EffectsModel
{
public:
    using EffectsModel::EffectsModel;
    uint32_t GetDeviceType() override { return 18; }
    // There is no option table, so every item query is an error.
    bool GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo&) override
    {
        ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        return false;
    }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        const uint32_t m = GetSampleRateMultiplier();
        std::vector<uint8_t> t = Range(0, 7);
        // The gap is four channels at double rate as well as at single, so the bank's first input,
        // 8, is channel 12 at both.
        Append(t, Unassigned(m == 4 ? 2 : 4));
        if (m < 4)
            AppendInputBank(t, GetBankEnableFromBox(), 1, 8);
        if (!InputEntry(t, channel, input))
            RefuseChannel();
        return true;
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        const uint32_t word = GetBankEnableFromBox();
        // Buses 0 to 2 are fixed. ADAT extends the list to bus 6 and TOSLINK to bus 3; at quad
        // rate both tests fail and the list ends at 2.
        const uint8_t last = IsBankADAT(word, 1, false) ? 6 : IsBankTOSLink(word, 1, false) ? 3 : 2;
        return OutputEntry(Range(0, last), channel, bus);
    }

protected:
    uint32_t Banks() override { return 1; }
    const OutputRow* OutputRows() override { return kSorvikOutputs; }
    uint32_t OutputRowCount() override { return 7; }
    // The mixes are offered for the return at every rate.
    bool MixChoices() override { return true; }
};
} // namespace

// One line for each concrete model, the hybrids included. EffectsModel has none, as its pure
// virtual methods leave it abstract.
ORVO_DEFINE_MAKER(DeviceImplKarvomk3)
ORVO_DEFINE_MAKER(DeviceImplKarvomk3Hybrid)
ORVO_DEFINE_MAKER(DeviceImplVizodi)
ORVO_DEFINE_MAKER(DeviceImplBriskomk3)
ORVO_DEFINE_MAKER(DeviceImplBriskomk3Hybrid)
ORVO_DEFINE_MAKER(DeviceImplPexarmk3)
ORVO_DEFINE_MAKER(DeviceImplPexarmk3Hybrid)
ORVO_DEFINE_MAKER(DeviceImplMolvanmk3)
ORVO_DEFINE_MAKER(DeviceImplSorvik)
