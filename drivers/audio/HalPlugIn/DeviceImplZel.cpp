// The model classes of the two video interfaces: four switchable channel banks per direction, a
// sample-rate converter in front of one digital bank, audio delay and the phones correction.
#include <cstring>

#include "DeviceModels.h"
#include "support/Zel3BankWords.h"

// Exported for the video setup application; nothing of the package reads them.
#define ORVO_EXPORT_DATA extern "C" __attribute__((visibility("default")))
// A const at namespace scope normally has internal linkage; the single-declaration extern "C" form
// in the macro makes it external, so the symbol can be found from outside under its plain name.
// Entries 12 to 31 are not listed and are therefore zero.
ORVO_EXPORT_DATA const uint8_t Zel3SRCAvailOutput[32] = {0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 1};
ORVO_EXPORT_DATA const uint8_t Zel4SRCAvailOutput[32] = {0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 1};

namespace
{
// A converter choice: its code, availability at single, double and quad rate, the bank bits it
// uses (kNoBank: none) and its name.
struct SRCItem
{
    // Sent to the driver and compared with what it reports. It is not the list index that callers
    // use, because the lists are filtered.
    uint32_t fCode;
    // Indexed by RateColumn, so the order single, double, quad must match that function.
    uint8_t fAvailable[3];
    uint8_t fPad;
    uint32_t fMask;
    char fName[64];
};
static_assert(sizeof(SRCItem) == 76, "a converter row is 76 bytes");
// Test for equality before masking. The value has bits of the bank word set itself (0x123456 &
// 0xF0F is 0x406), so a plain mask would make "None" look like a user of the AES/EBU and ADAT
// banks.
const uint32_t kNoBank = 0x123456;
const uint32_t kEndOfItems = 0xFFFFFFF;

// Row order matters: SetBankEnable takes the first row that fits, and list indexes follow this
// order. The masks are BankBit values, such as 0x8 for SDI input and 0x800 for SDI output. A name
// with \xD6 is split because a digit right after it would be read as part of the hex escape. The
// last row ends the scan and must stay last.
const SRCItem kZelSRCItems[] = {
    {0, {1, 1, 1}, 0, kNoBank, "None"},
    {1, {0, 1, 0}, 0, 0x8, "SDI In x2"},
    {2, {0, 0, 1}, 0, 0x8, "SDI In x4"},
    {3, {1, 1, 1}, 0, 0x2, "AES/EBU In"},
    {4, {1, 1, 1}, 0, 0x4, "ADAT In 44.1/48"},
    {5, {1, 1, 1}, 0, 0x4, "ADAT In 88.2/96"},
    {6,
     {0, 1, 0},
     0,
     0x800,
     "SDI/HDMI Out \xD6"
     "2"},
    {7,
     {0, 0, 1},
     0,
     0x800,
     "SDI/HDMI Out \xD6"
     "4"},
    {8,
     {0, 1, 1},
     0,
     0x200,
     "AES/EBU Out \xD6"
     "2"},
    {9,
     {0, 0, 1},
     0,
     0x200,
     "AES/EBU Out \xD6"
     "4"},
    {10, {1, 0, 0}, 0, 0x200, "AES/EBU Out x2"},
    {11,
     {0, 1, 1},
     0,
     0x400,
     "ADAT Out \xD6"
     "2"},
    {12,
     {0, 0, 1},
     0,
     0x400,
     "ADAT Out \xD6"
     "4"},
    {13, {1, 0, 0}, 0, 0x400, "ADAT Out x2"},
    {0, {0, 0, 0}, 0, kEndOfItems, ""},
};

// The index is the delay in quarter frames and is also the number sent to the driver: 5 is "1 1/4
// frames".
const char* const kDelayNames[] = {"None",     "1/4 frame",    "1/2 frame",    "3/4 frame",
                                   "1 frame",  "1 1/4 frames", "1 1/2 frames", "1 3/4 frames",
                                   "2 frames", "2 1/4 frames", "2 1/2 frames"};
// Must equal the number of names above, since it bounds both the name lookup and the values
// accepted for sending.
const uint32_t kDelayCount = 11;

const char* const kZelItems[] = {"Analog Out",  "SDI In",          "SDI/HDMI Out",     "AES/EBU In",
                                 "AES/EBU Out", "ADAT Optical In", "ADAT Optical Out", "Force 44.1/48 kHz",
                                 "System Clock"};
// The masks 0x7 and 0x8 do not overlap, so both options fit in one word. "Word Out" has to stay
// last, because at single rate GetNumberOfOptions cuts the table after the first row.
const OptionRow kZelOptions[] = {
    {"Programmable Meters", 7, 0, 0, 0x7, true},
    {"Word Out", 2, 7, 3, 0x8, true},
};

// Any other multiplier gives -1, which callers must test before using it as an array index.
int RateColumn(uint32_t multiplier)
{
    return multiplier == 1 ? 0 : multiplier == 2 ? 1 : multiplier == 4 ? 2 : -1;
}

// Nearly everything here derives from one bank word. GetBankEnableFromBox gives it as stored, and
// the bank switches and converter lists work on that; GetAudioBanksEnabled gives the banks in
// effect at the current rate, and the phones, mixer input and channel conversions use that. Mixing
// up the two shows only at quad rate, where they can differ.
class ZelModel : public PlugInDevice
{
public:
    using PlugInDevice::PlugInDevice;
    uint32_t GetNumOpticalSettings() override { return 2; }
    bool HasDisabledBus() override { return false; }

    // ---- banks: 0 analog, 1 AES/EBU, 2 ADAT, 3 SDI; bit b input, bit 8 + b output
    uint32_t GetBankEnableFromBox()
    {
        return static_cast<uint32_t>(EngineNumber(CFSTR("AudioBankControlKey")));
    }
    uint32_t GetSRCFromBox() { return static_cast<uint32_t>(EngineNumber(CFSTR("SampleRateConvKey"))); }
    bool IsSRCAvail(uint32_t, bool) { return false; }
    // AES/EBU input is 1 << 1 = 0x2 and SDI output is 1 << 11 = 0x800. The bank must be 0 to 3: an
    // input bank of 8 or more would land on the output bits.
    static uint32_t BankBit(uint32_t bank, bool isOutput) { return 1u << (isOutput ? 8 + bank : bank); }

    uint32_t GetAudioBanksEnabled() override
    {
        if (GetSampleRateMultiplier() != 4)
            return GetBankEnableFromBox();
        // At quad rate analog is always on, with at most the one digital bank behind the converter.
        return Zel3Banks::QuadRateBankWord(GetSRCFromBox());
    }
    bool GetNumBanks(OrvoException&, bool, uint32_t* count) override
    {
        if (count)
            *count = 4;
        return true;
    }
    bool GetBankEnable(OrvoException&, uint32_t bank, bool isOutput, uint32_t* state) override
    {
        // Cleared before the range check, so a refused bank still leaves a defined 0 for the
        // caller.
        if (state)
            *state = 0;
        if (bank > 3)
            return false;
        // Reads the stored word, so at quad rate this can differ from the banks in effect. The
        // answer is 0 or 1; state 2 is accepted by SetBankEnable but not reported here.
        if (state)
            *state = (GetBankEnableFromBox() & BankBit(bank, isOutput)) ? 1 : 0;
        return true;
    }
    bool GetBankNthInfo(OrvoException&, uint32_t bank, bool isOutput, OrvoBankNthItemInfo& info) override
    {
        // The SDI bank has no states to list while the audio-only mode is on.
        if (bank > 3 || (bank == 3 && GetAudioOnlyMode() != 0))
            return false;
        static const char* const kStates[] = {"Disabled", "Enabled", "Through SRC"};
        const bool throughSRC = (bank == 1 && IsSRCAvail(1, isOutput)) ||
                                (bank == 2 && !isOutput && IsSRCAvail(2, false)) ||
                                (bank == 3 && IsSRCAvail(3, isOutput));
        if (info.fIndex > (throughSRC ? 2u : 1u))
            return false;
        CopyName(info.fName, kStates[info.fIndex]);
        return true;
    }
    bool SetBankEnable(OrvoException&, uint32_t bank, bool isOutput, uint32_t state) override
    {
        uint32_t word = GetBankEnableFromBox();
        // States 1 and 2 both set the bit, as a bank behind the converter has to be enabled too.
        // The other seven bank bits are kept, and a bank above 3 sends the word back unchanged.
        if (bank <= 3)
            word = state ? word | BankBit(bank, isOutput) : word & ~BankBit(bank, isOutput);
        SendNumber(CFSTR("AudioBankControlKey"), static_cast<int32_t>(word));
        if (state == 2 && bank <= 3)
        {
            // The first converter of the rate's whole list (audio-only rule applied) that uses the
            // bank just changed; "None" and the other choices without a bank never match. None: 0.
            uint32_t code = 0;
            // Passing true leaves out the filter on enabled banks, so the bank's own new bit need
            // not be in the registry yet. For AES/EBU output (0x200), single rate finds code 10,
            // while double and quad rate find code 8.
            for (const SRCItem* i : GenerateAvaiableSRCitems(true))
                if (i->fMask != kNoBank && (i->fMask & BankBit(bank, isOutput)))
                {
                    code = i->fCode;
                    break;
                }
            SendNumber(CFSTR("SampleRateConvKey"), static_cast<int32_t>(code));
        }
        return false;
    }

    // ---- sample-rate converter
    std::vector<const SRCItem*> GenerateAvaiableSRCitems(bool all)
    {
        std::vector<const SRCItem*> list;
        const int column = RateColumn(GetSampleRateMultiplier());
        const uint32_t banks = GetBankEnableFromBox();
        // 0x808 is the SDI input and output bits. With either one set in audio-only mode the list
        // is empty, without even "None".
        if (column < 0 || (GetAudioOnlyMode() != 0 && (banks & 0x808)))
            return list;
        // The end mark is tested before the row is used. At single rate with banks 0x202 and all
        // false, the list holds codes 0, 3 and 10, so index 2 means code 10.
        for (const SRCItem* i = kZelSRCItems; i->fMask != kEndOfItems && list.size() < 15; ++i)
            if (i->fAvailable[column] && (all || i->fMask == kNoBank || (i->fMask & banks)))
                list.push_back(i);
        return list;
    }
    // At quad rate the converter choice itself decides which digital bank is on, so filtering by
    // the stored bank word would hide valid choices. GetSRCInfo, SetSRC and GetCurrentSRCSetting
    // all use this list and must keep doing so, or their indexes would stop agreeing.
    std::vector<const SRCItem*> CurrentSRCList()
    {
        return GenerateAvaiableSRCitems(GetSampleRateMultiplier() == 4);
    }
    bool GetSRCInfo(OrvoException&, OrvoBankNthItemInfo& info) override
    {
        const auto list = CurrentSRCList();
        if (info.fIndex >= list.size())
            return false;
        CopyName(info.fName, list[info.fIndex]->fName);
        return true;
    }
    bool SetSRC(OrvoException&, uint32_t index) override
    {
        const auto list = CurrentSRCList();
        // An index is meaningful only for the current rate, banks and audio-only mode, since the
        // list is rebuilt at each call. One past the end sends nothing.
        if (index < list.size())
            SendNumber(CFSTR("SampleRateConvKey"), static_cast<int32_t>(list[index]->fCode));
        return false;
    }
    uint32_t GetCurrentSRCSetting(OrvoException&) override
    {
        const auto list = CurrentSRCList();
        const uint32_t code = GetSRCFromBox();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->fCode == code)
                return static_cast<uint32_t>(i);
        // A code that the current list lacks, for example after a rate change, is shown as the
        // first entry; so is any code when the list is empty.
        return 0;
    }

    // ---- audio delay in quarter frames, and the mixer's delay during conversion
    bool GetAddAudioDelayInfo(OrvoException&, OrvoBankNthItemInfo& info) override
    {
        if (info.fIndex >= kDelayCount)
            return false;
        CopyName(info.fName, kDelayNames[info.fIndex]);
        return true;
    }
    // Bounded by the choices the interface has, as the driver bounds it.
    bool SetAddAudioDelay(OrvoException& exc, uint32_t index) override
    {
        if (index >= kDelayCount)
        {
            ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
            return false;
        }
        SendNumber(CFSTR("AddAudioDelay"), static_cast<int32_t>(index));
        return true;
    }
    uint32_t GetCurrentAddAudioDelaySetting(OrvoException&) override
    {
        return static_cast<uint32_t>(EngineNumber(CFSTR("AddAudioDelay")));
    }
    bool SetVardexDelayingDuringConversion(OrvoException&, uint32_t value) override
    {
        SendNumber(CFSTR("VardexDelayDuringConversion"), static_cast<int32_t>(value));
        return true;
    }
    uint32_t GetVardexDelayingDuringConversion(OrvoException&) override
    {
        return static_cast<uint32_t>(EngineNumber(CFSTR("VardexDelayDuringConversion")));
    }

    // ---- optical modes
    bool GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size) override
    {
        // At quad rate only item 0, "Disabled", is offered; SetOpticalSource refuses the other
        // modes to match.
        if (n >= 2 || (n != 0 && GetSampleRateMultiplier() == 4))
            return false;
        CopyBounded(text, size, n ? "Enabled" : "Disabled");
        return true;
    }
    void SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode) override
    {
        if (mode != 0 && GetSampleRateMultiplier() == 4)
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        PlugInDevice::SetOpticalSource(exc, isInput, mode);
    }

    // ---- options
    uint32_t GetNumberOfOptions() { return GetSampleRateMultiplier() == 1 ? 1 : 2; }
    virtual bool GetOptionWord(uint32_t, uint32_t& word)
    {
        // Cleared first, so the caller has 0 even when the read fails.
        word = 0;
        int32_t v = 0;
        if (!ReadEngineNumber(CFSTR("OptionMeterWord"), v))
            return false;
        word = static_cast<uint32_t>(v);
        return true;
    }
    // Null stands for an option that does not exist at the current rate: index 1 is valid at
    // double rate but gives null at single rate.
    const OptionRow* Row(uint32_t index)
    {
        return index < GetNumberOfOptions() ? &kZelOptions[index] : nullptr;
    }
    bool GetNthOptionInfo(OrvoNthOptionInfo& info) override
    {
        return TableOptionInfo(Row(info.fIndex), info);
    }
    bool GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo& info) override
    {
        return TableOptionItemInfo(exc, Row(info.fOptionIndex), kZelItems, info);
    }
    void GetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        TableGetOption(exc, Row(option.fIndex), option);
    }
    void SetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        TableSetOption(exc, Row(option.fIndex), option);
    }

    // ---- phones: values 1-16 name an output bus; a bus of a disabled bank is moved on
    uint32_t GetPhonesAssign(OrvoException& exc) override
    {
        const uint32_t p = static_cast<uint32_t>(EngineNumber(CFSTR("PhonesAssign"), 1));
        uint32_t g = p ? p : 1;
        const uint32_t banks = GetAudioBanksEnabled();
        auto on = [&](uint32_t bank) { return (banks & BankBit(bank, true)) != 0; };
        if (!on(0) && g <= 4)
            g += 4;
        if (!on(1) && g >= 5 && g <= 8)
            g += 4;
        if (!on(2) && g >= 9 && g <= 12)
            g += 4;
        // Past the last bank the search wraps to the first bus of the first enabled bank, so the
        // position within the bank is lost here. With no output bank on, the value stays in 13 to
        // 16.
        if (!on(3) && g >= 13 && g <= 16)
            g = on(0) ? 1 : on(1) ? 5 : on(2) ? 9 : g;
        if (g != p)
        {
            SetPhonesAssign(exc, g);
            return g;
        }
        return p;
    }
    void SetPhonesAssign(OrvoException& exc, uint32_t value) override
    {
        // 0 passes this check; GetPhonesAssign later treats it as 1 and replaces it.
        if (value > kMaxPhonesAssign)
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        SendNumber(CFSTR("PhonesAssign"), static_cast<int32_t>(value));
    }

    // ---- mixer inputs and conversions, from the enabled banks
    bool GetInputEnabled(OrvoException&, uint32_t input) override
    {
        // At a rate outside the three known ones every input counts as enabled, whatever its
        // number.
        if (RateColumn(GetSampleRateMultiplier()) < 0)
            return true;
        // The bound is tested first and keeps input / 8 within banks 0 to 3. Input 20 belongs to
        // bank 2, ADAT.
        return input < 32 && (GetAudioBanksEnabled() & BankBit(input / 8, false)) != 0;
    }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        if (channel > 32)
            RefuseChannel();
        // Stream channels are packed over the enabled banks, while mixer inputs keep fixed places
        // of eight per bank, counted from 0. With analog and ADAT inputs on (0x5), channel 9 is
        // entry 8, which is mixer input 16.
        std::vector<uint8_t> table;
        const uint32_t banks = GetAudioBanksEnabled();
        for (uint32_t b = 0; b < 4; ++b)
            if (banks & BankBit(b, false))
                for (uint32_t i = 0; i < 8; ++i)
                    table.push_back(static_cast<uint8_t>(8 * b + i));
        // A channel inside 32 but past the enabled banks has no mixer input.
        return InputEntry(table, channel, input);
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        if (channel > 32)
            RefuseChannel();
        // One entry per channel pair, four per enabled bank, with buses counted from 1 as in the
        // phones assignment. With analog and SDI outputs on (0x900), channels 9 and 10 both use
        // entry 4, which is bus 13.
        std::vector<uint8_t> table;
        const uint32_t banks = GetAudioBanksEnabled();
        for (uint32_t b = 0; b < 4; ++b)
            if (banks & BankBit(b, true))
                for (uint32_t i = 1; i <= 4; ++i)
                    table.push_back(static_cast<uint8_t>(4 * b + i));
        return OutputEntry(table, channel, bus);
    }
};

class DeviceImplZel3 : public ZelModel
{
public:
    using ZelModel::ZelModel;
    uint32_t GetDeviceType() override { return 9; }
};

class DeviceImplZel4 : public ZelModel
{
public:
    using ZelModel::ZelModel;
    uint32_t GetDeviceType() override { return 15; }
    // Its box is the Zel3's, whose mixer takes the integers.
    bool SequencerValuesAsFloats() override { return false; }
    // Bank 5 takes a whole bank word.
    bool SetBankEnable(OrvoException& exc, uint32_t bank, bool isOutput, uint32_t state) override
    {
        if (bank != 5)
            return ZelModel::SetBankEnable(exc, bank, isOutput, state);
        // The mask keeps the four input and four output bank bits and drops the rest. The word
        // replaces the stored one whole, and the converter setting is left alone.
        SendNumber(CFSTR("AudioBankControlKey"), static_cast<int32_t>(state & 0xF0F));
        return false;
    }
};
} // namespace

// Must stay outside the unnamed namespace, so that the function defined is the one declared in the
// header; the class itself cannot be named from other sources. The maker returns null when memory
// runs out.
ORVO_DEFINE_MAKER(DeviceImplZel3)
ORVO_DEFINE_MAKER(DeviceImplZel4)
