// The model classes of the earlier interfaces: fixed option tables, optical modes, mixer inputs,
// input controls and stream-channel conversions.
#include "DeviceModels.h"

namespace
{
// Names are Mac Roman bytes; 0xD6 is the division sign.
const char* const kBriskoItems[] = {
    "None",
    "AES In",
    "AES Out slave to AES In",
    "AES Out x2",
    "AES Out \xD6"
    "2",
    "Analog Out",
    "ADAT In",
    "ADAT Out",
    "AES/ABU Out",
    "AES/EBU In",
    "Off",
    "2 seconds",
    "4 seconds",
    "10 seconds",
    "1 minute",
    "5 minute",
    "8 minute",
    "Infinite",
    "System Clock \xD6 2",
    "System Clock",
};
// The literal for item 4 is split because a hex escape takes every hex digit that follows it, so
// "\xD62" would be read as one character too large for a byte. Entries are found by position: the
// rows of kBriskoHDOptions hold the index of their first item.
const char* const kBriskoHDItems[] = {
    "None",
    "AES In",
    "AES Out slave to AES In",
    "AES Out x2",
    "AES Out \xD6"
    "2",
    "Analog Out",
    "ADAT In",
    "ADAT Out",
    "AES/ABU Out",
    "AES/EBU In",
    "Off",
    "2 seconds",
    "4 seconds",
    "10 seconds",
    "1 minute",
    "5 minute",
    "8 minute",
    "Infinite",
    "Force 44.1/48 kHz",
    "System Clock",
};
// Row 0 covers items 0 to 3, so index 4 lies outside its range and is reached only through this
// constant.
const uint32_t kHalfRateItem = 4; // "AES Out ÷2": item 3 of row 0 at double rate

// After the name come the item count, the index of the first item in the name table, the shift and
// the mask. Clip Hold Time has 8 items from index 10, "Off" to "Infinite", and its value sits in
// bits 8 to 10. Each shift is the position of the lowest bit of its mask, so the two must change
// together.
const OptionRow kBriskoOptions[] = {
    {"Sample Rate Convert", 4, 0, 5, 0xE0, false}, {"Programmable Meters", 3, 5, 0, 0x3, true},
    {"AES/EBU Meters", 2, 8, 2, 0xC, true},        {"Clip Hold Time", 8, 10, 8, 0x700, true},
    {"Peak Hold Time", 8, 10, 11, 0x3800, true},   {"Word Out", 2, 18, 27, 0x8000000, false},
};
// The order matters to DeviceImplBriskoHD::Row, which cuts the table at row 5 or starts it at row
// 3. Sample Rate Convert and Clip Hold Time share the mask 0x700 here and differ in the last flag.
const OptionRow kBriskoHDOptions[] = {
    {"Sample Rate Convert", 4, 0, 8, 0x700, false}, {"Programmable Meters", 3, 5, 0, 0x3, true},
    {"AES/EBU Meters", 2, 8, 2, 0xC, true},         {"Clip Hold Time", 8, 10, 8, 0x700, true},
    {"Peak Hold Time", 8, 10, 11, 0x3800, true},    {"Word Out", 2, 18, 27, 0x8000000, false},
};

// The earlier models' common base: type, optical settings, mixer-input rule and conversions.
class EarlierModel : public PlugInDevice
{
public:
    using PlugInDevice::PlugInDevice;
    // DeviceImplBrisko steps over this pair and goes back to the versions in PlugInDevice.
    uint32_t GetPhonesAssign(OrvoException&) override
    {
        return static_cast<uint32_t>(EngineNumber(CFSTR("PhonesAssign"), 1));
    }
    void SetPhonesAssign(OrvoException& exc, uint32_t value) override
    {
        // kMaxPhonesAssign itself is still accepted. Above it the error is recorded and nothing is
        // sent.
        if (value > kMaxPhonesAssign)
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        SendNumber(CFSTR("PhonesAssign"), static_cast<int32_t>(value));
    }

protected:
    // The models without options.
    bool NoOptionInfo() { return false; }
    // For the value calls of models without options. Their name queries answer false and record
    // nothing.
    void NoOption(OrvoException& exc) { ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange); }
    // Mode 1 is ADAT. The GetInputEnabled methods use this to raise their limits by eight inputs
    // at single rate and four at double; DeviceImplDravo adds eight at both.
    bool OpticalInputIsADAT() { return GetOpticalSource(true) == 1; }
    // The optical modes refused at one rate: every mode but 0.
    void RestrictedSetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode, uint32_t refusedAt)
    {
        // Mode 0 passes at every rate, so the port can still be switched off. The test is for
        // equality: with refusedAt 2 only double rate is refused, not the rates above it.
        if (mode != 0 && GetSampleRateMultiplier() == refusedAt)
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        PlugInDevice::SetOpticalSource(exc, isInput, mode);
    }
    bool RestrictedOpticalDesc(uint32_t n, char* text, size_t size, uint32_t refusedAt)
    {
        // The same rule as in RestrictedSetOpticalSource, so that a mode which would be refused is
        // not offered by name either. Here the refusal is a plain false with no error recorded.
        if (n != 0 && GetSampleRateMultiplier() == refusedAt)
            return false;
        return PlugInDevice::GetNthOpticalSourceDesc(n, text, size);
    }
};

// The one-option models: "Word Out" with two items, bit 27 of "OptionMainWord".
class WordOutModel : public EarlierModel
{
public:
    using EarlierModel::EarlierModel;
    bool GetNthOptionInfo(OrvoNthOptionInfo& info) override
    {
        // The option exists only while WordOutExists says so. That is asked at each call, so it
        // comes and goes with the sample rate.
        if (!WordOutExists() || info.fIndex != 0)
            return false;
        CopyName(info.fName, "Word Out");
        info.fNumItems = 2;
        return true;
    }
    bool GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo& info) override
    {
        // A wrong option index is an error and is recorded. An item index past the end, tested
        // below, only answers false, so a caller can count up until the list ends.
        if (!WordOutExists() || info.fOptionIndex != 0)
        {
            ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
            return false;
        }
        if (info.fItemIndex >= 2)
            return false;
        // Item 0 has the name that differs by model and item 1 is the system clock. The item
        // numbers are the same as the values 0 and 1 of GetNthOption.
        CopyName(info.fName, info.fItemIndex ? "System Clock" : FirstItem());
        return true;
    }
    void GetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        if (!WordOutExists() || option.fIndex != 0)
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        // The cast to unsigned comes before the shift so that no sign bits are drawn in. A word of
        // 0x8000000 gives 1.
        option.fValue = (static_cast<uint32_t>(EngineNumber(CFSTR("OptionMainWord"))) >> 27) & 1;
    }
    void SetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        if (!WordOutExists() || option.fIndex != 0 || option.fValue >= 2)
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        // The word is built from this option alone and is not read first, so the other bits go out
        // as zero.
        SendNumber(CFSTR("OptionMainWord"), option.fValue ? 0x8000000 : 0);
    }

protected:
    // The two points on which the models differ: at which rates the option exists, and the name of
    // its item 0.
    virtual bool WordOutExists() = 0;
    virtual const char* FirstItem() = 0;
};

// Derives from PlugInDevice directly, so the phones property and the optical limits of
// EarlierModel do not apply to it.
class DeviceImplKarvo : public PlugInDevice
{
public:
    using PlugInDevice::PlugInDevice;
    uint32_t GetNumOpticalSettings() override { return 3; }
    uint32_t GetDeviceType() override { return 0; }
    bool GetInputEnabled(OrvoException&, uint32_t) override { return false; }
};

class DeviceImplZozovoz2 : public WordOutModel
{
public:
    using WordOutModel::WordOutModel;
    uint32_t GetNumOpticalSettings() override { return 3; }
    uint32_t GetDeviceType() override { return 2; }
    bool GetInputEnabled(OrvoException&, uint32_t input) override
    {
        // Inputs count from 0. At double rate with ADAT the limit is 16, so 15 is the last input
        // enabled; at rates other than single and double none is.
        switch (GetSampleRateMultiplier())
        {
        case 1:
            return input < (OpticalInputIsADAT() ? 20u : 12u);
        case 2:
            return input < (OpticalInputIsADAT() ? 16u : 12u);
        default:
            return false;
        }
    }
    bool GetDeviceIsAudioCapable() override
    {
        // Missing: false; present but no readable number: true.
        CFTypeRef v = CopyEngineProperty(CFSTR("AudioCapableKey"));
        if (!v)
            return false;
        // The copied reference belongs to this method and was needed only to learn that the
        // property exists. The number itself is read separately below.
        CFRelease(v);
        int32_t n = 0;
        return !ReadEngineNumber(CFSTR("AudioCapableKey"), n) || n != 0;
    }
    bool HasLevelAndBoostOnInput(uint32_t input) override { return input < 8; }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        // Looked up by stream channel, with 255 for a channel that has no mixer input. Channel 0
        // gives input 8, channel 2 gives input 0, channels 12 and 13 are gaps and channel 14 gives
        // input 12. The highest entry, 19, fits the 20 inputs enabled at single rate with ADAT.
        static const std::vector<uint8_t> k = {8,  9,   0,   1,  2,  3,  4,  5,  6,  7,  10,
                                               11, 255, 255, 12, 13, 14, 15, 16, 17, 18, 19};
        return InputEntry(k, channel, input);
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        // Buses 1 to 11 each appear once, in stream order. Unlike some models below, a failed
        // lookup is answered with false.
        static const std::vector<uint8_t> k = {6, 2, 3, 4, 5, 7, 1, 8, 9, 10, 11};
        return OutputEntry(k, channel, bus);
    }

protected:
    bool WordOutExists() override { return GetSampleRateMultiplier() == 2; }
    const char* FirstItem() override { return "System Clock \xD6 2"; }
};

// The options come from kBriskoOptions. The optical modes other than 0 are refused at double rate.
class DeviceImplBrisko : public EarlierModel
{
public:
    using EarlierModel::EarlierModel;
    uint32_t GetNumOpticalSettings() override { return 2; }
    uint32_t GetDeviceType() override { return 1; }
    bool GetInputEnabled(OrvoException&, uint32_t) override { return false; }
    // Calls PlugInDevice by name to get past EarlierModel, so neither its property nor its range
    // check is used here.
    uint32_t GetPhonesAssign(OrvoException& exc) override { return PlugInDevice::GetPhonesAssign(exc); }
    void SetPhonesAssign(OrvoException& exc, uint32_t value) override
    {
        PlugInDevice::SetPhonesAssign(exc, value);
    }
    void SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode) override
    {
        RestrictedSetOpticalSource(exc, isInput, mode, 2);
    }
    bool GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size) override
    {
        return RestrictedOpticalDesc(n, text, size, 2);
    }
    // The name queries see 5 options at single rate and 6 above; values reach all six rows.
    bool GetNthOptionInfo(OrvoNthOptionInfo& info) override
    {
        return TableOptionInfo(NamedRow(info.fIndex), info);
    }
    bool GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo& info) override
    {
        // The special item must be tried first, because the table would give item 3 its usual
        // name, "AES Out x2". When HalfRateItem answers false it has changed nothing, and the
        // table lookup takes over.
        return HalfRateItem(info) ||
               TableOptionItemInfo(exc, NamedRow(info.fOptionIndex), kBriskoItems, info);
    }
    void GetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        // The index is checked before the address is formed. Past the table a null row is handed
        // on instead.
        TableGetOption(exc, option.fIndex < 6 ? &kBriskoOptions[option.fIndex] : nullptr, option);
    }
    void SetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        TableSetOption(exc, option.fIndex < 6 ? &kBriskoOptions[option.fIndex] : nullptr, option);
    }

private:
    const OptionRow* NamedRow(uint32_t index)
    {
        // "Word Out" is the last row, so hiding it at single rate only shortens the range and
        // leaves the other indices as they are.
        return index < (GetSampleRateMultiplier() == 1 ? 5u : 6u) ? &kBriskoOptions[index] : nullptr;
    }
    // Item 3 of the converter option at double rate is "AES Out ÷2"; its value stays 3.
    bool HalfRateItem(OrvoNthOptionItemInfo& info)
    {
        if (info.fOptionIndex != 0 || info.fItemIndex != 3 || GetSampleRateMultiplier() != 2)
            return false;
        // The caller gets its struct back with index 4, although it asked for item 3.
        info.fItemIndex = kHalfRateItem;
        CopyName(info.fName, kBriskoItems[kHalfRateItem]);
        return true;
    }
};

class DeviceImplBriskoHD : public EarlierModel
{
public:
    using EarlierModel::EarlierModel;
    uint32_t GetNumOpticalSettings() override { return 2; }
    uint32_t GetDeviceType() override { return 3; }
    bool GetInputEnabled(OrvoException&, uint32_t input) override
    {
        switch (GetSampleRateMultiplier())
        {
        case 1:
            return input < (OpticalInputIsADAT() ? 18u : 10u);
        case 2:
            return input < (OpticalInputIsADAT() ? 14u : 10u);
        case 4:
            // The optical input does not count here: at quad rate SetOpticalSource refuses every
            // mode but 0.
            return input < 8;
        default:
            return false;
        }
    }
    void SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode) override
    {
        RestrictedSetOpticalSource(exc, isInput, mode, 4);
    }
    bool GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size) override
    {
        return RestrictedOpticalDesc(n, text, size, 4);
    }
    bool GetNthOptionInfo(OrvoNthOptionInfo& info) override
    {
        return TableOptionInfo(Row(info.fIndex), info);
    }
    bool GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo& info) override
    {
        const OptionRow* row = Row(info.fOptionIndex);
        // The row is compared by address and not by index, since index 0 stands for Clip Hold Time
        // at quad rate.
        if (row == &kBriskoHDOptions[0] && info.fItemIndex == 3 && GetSampleRateMultiplier() == 2)
        {
            info.fItemIndex = kHalfRateItem;
            CopyName(info.fName, kBriskoHDItems[kHalfRateItem]);
            return true;
        }
        return TableOptionItemInfo(exc, row, kBriskoHDItems, info);
    }
    void GetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        // Values go through the same rate-dependent Row as the names, so an index means the same
        // option in all four calls only while the rate stays the same.
        TableGetOption(exc, Row(option.fIndex), option);
    }
    void SetNthOption(OrvoException& exc, OrvoNthOption& option) override
    {
        TableSetOption(exc, Row(option.fIndex), option);
    }
    bool HasLevelAndBoostOnInput(uint32_t input) override { return input < 8; }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        static const std::vector<uint8_t> k = {0,   1,   2,  3,  4,  5,  6,  7,  8,  9,
                                               255, 255, 10, 11, 12, 13, 14, 15, 16, 17};
        // Copied from the table above, so it must be declared after it. It holds the first eight
        // channels, which map straight to inputs 0 to 7.
        static const std::vector<uint8_t> quad(k.begin(), k.begin() + 8);
        // A failed lookup goes to RefuseChannel and not back to the caller as false. The output
        // conversion below does return false.
        if (!InputEntry(GetSampleRateMultiplier() == 4 ? quad : k, channel, input))
            RefuseChannel();
        return true;
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        static const std::vector<uint8_t> k = {6, 2, 3, 4, 5, 7, 1, 8, 9, 10, 11}, quad = {1, 2, 3, 4};
        return OutputEntry(GetSampleRateMultiplier() == 4 ? quad : k, channel, bus);
    }

private:
    // The rows the console sees at the current rate.
    const OptionRow* Row(uint32_t index)
    {
        switch (GetSampleRateMultiplier())
        {
        case 1:
            return index < 5 ? &kBriskoHDOptions[index] : nullptr;
        case 2:
            return index < 6 ? &kBriskoHDOptions[index] : nullptr;
        case 4:
            // At quad rate the first three rows drop out and the indices move down: 0 is Clip Hold
            // Time, 1 is Peak Hold Time and 2 is Word Out.
            return index < 3 ? &kBriskoHDOptions[index + 3] : nullptr;
        default:
            return nullptr;
        }
    }
};

// Combines the single Word Out option of WordOutModel with the optical limits of EarlierModel,
// here applied at quad rate.
class DeviceImplMolvan : public WordOutModel
{
public:
    using WordOutModel::WordOutModel;
    uint32_t GetNumOpticalSettings() override { return 3; }
    uint32_t GetDeviceType() override { return 4; }
    bool GetInputEnabled(OrvoException&, uint32_t input) override
    {
        switch (GetSampleRateMultiplier())
        {
        case 1:
            return input < (OpticalInputIsADAT() ? 20u : 12u);
        case 2:
            return input < (OpticalInputIsADAT() ? 16u : 12u);
        case 4:
            return input < 8;
        default:
            return false;
        }
    }
    void SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode) override
    {
        RestrictedSetOpticalSource(exc, isInput, mode, 4);
    }
    bool GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size) override
    {
        return RestrictedOpticalDesc(n, text, size, 4);
    }
    bool HasTrimAndPadOnInput(uint32_t input) override { return input < 4; }
    bool HasTrimOnInput(uint32_t input) override { return input < 4; }
    // Takes up where the trim and pad inputs end, so inputs 0 to 3 and 4 to 7 never have both sets
    // of controls. Inputs from 8 up have neither.
    bool HasLevelAndBoostOnInput(uint32_t input) override { return input >= 4 && input < 8; }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        // Both tables are const objects of the same type, so the conditional picks one without
        // copying it. At quad rate there are eight channels and no gaps.
        return InputEntry(GetSampleRateMultiplier() == 4 ? kQuadInputs : kInputs, channel, input);
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        static const std::vector<uint8_t> k = {2, 3, 4, 5, 6, 7, 1, 8, 9, 10, 11}, quad = {1, 2, 3, 4};
        // Here the output side calls RefuseChannel and the input side returns false, the reverse
        // of DeviceImplBriskoHD.
        if (!OutputEntry(GetSampleRateMultiplier() == 4 ? quad : k, channel, bus))
            RefuseChannel();
        return true;
    }

protected:
    // Present at every rate but single, whereas DeviceImplZozovoz2 has it at double rate only.
    bool WordOutExists() override { return GetSampleRateMultiplier() != 1; }
    const char* FirstItem() override { return "Force 44.1/48 kHz"; }

private:
    static inline const std::vector<uint8_t> kInputs = {0,  1,   2,   3,  4,  5,  6,  7,  8,  9,  10,
                                                        11, 255, 255, 12, 13, 14, 15, 16, 17, 18, 19};
    static inline const std::vector<uint8_t> kQuadInputs = {0, 1, 2, 3, 4, 5, 6, 7};
};

class DeviceImplPexar : public EarlierModel
{
public:
    using EarlierModel::EarlierModel;
    uint32_t GetNumOpticalSettings() override { return 0; }
    uint32_t GetDeviceType() override { return 5; }
    bool GetInputEnabled(OrvoException&, uint32_t input) override
    {
        const uint32_t m = GetSampleRateMultiplier();
        // There are no optical ports, so the limit is ten inputs at both rates, and none at any
        // other.
        return (m == 1 || m == 2) && input < 10;
    }
    bool GetNthOptionInfo(OrvoNthOptionInfo&) override { return false; }
    bool GetNthOptionItemInfo(OrvoException&, OrvoNthOptionItemInfo&) override { return false; }
    void GetNthOption(OrvoException& exc, OrvoNthOption&) override { NoOption(exc); }
    void SetNthOption(OrvoException& exc, OrvoNthOption&) override { NoOption(exc); }
    bool HasPhaseInvOnInput(uint32_t) override { return true; }
    bool HasTrimOnInput(uint32_t) override { return true; }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        // The two gaps come last, so they shift no other channel. The ten before them map to the
        // inputs of the same number.
        static const std::vector<uint8_t> k = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255, 255};
        if (!InputEntry(k, channel, input))
            RefuseChannel();
        return true;
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        static const std::vector<uint8_t> k = {6, 2, 3, 4, 5, 7, 1};
        if (!OutputEntry(k, channel, bus))
            RefuseChannel();
        return true;
    }
};

class DeviceImplDravo : public EarlierModel
{
public:
    using EarlierModel::EarlierModel;
    uint32_t GetNumOpticalSettings() override { return 2; }
    uint32_t GetDeviceType() override { return 6; }
    bool GetInputEnabled(OrvoException&, uint32_t input) override
    {
        const uint32_t m = GetSampleRateMultiplier();
        return (m == 1 || m == 2) && input < (OpticalInputIsADAT() ? 16u : 8u);
    }
    bool GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size) override
    {
        if (n >= 2)
            return false;
        // The numbering must stay as it is, because OpticalInputIsADAT takes mode 1 for ADAT.
        CopyBounded(text, size, n ? "ADAT" : "None");
        return true;
    }
    // Bounded by the two modes the interface has, as the driver bounds it.
    void SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode) override
    {
        if (mode >= 2)
            return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        // Sends the property itself and does not pass through PlugInDevice::SetOpticalSource. The
        // modes are not limited by rate in this model.
        SendNumber(isInput ? CFSTR("OpticalInput") : CFSTR("OpticalOutput"), static_cast<int32_t>(mode));
    }
    bool GetNthOptionInfo(OrvoNthOptionInfo&) override { return false; }
    bool GetNthOptionItemInfo(OrvoException&, OrvoNthOptionItemInfo&) override { return false; }
    void GetNthOption(OrvoException& exc, OrvoNthOption&) override { NoOption(exc); }
    void SetNthOption(OrvoException& exc, OrvoNthOption&) override { NoOption(exc); }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        // The two gaps at channels 8 and 9 stand between the first eight inputs and the eight that
        // ADAT adds, so channel 10 gives input 8.
        static const std::vector<uint8_t> k = {0,   1, 2, 3,  4,  5,  6,  7,  255,
                                               255, 8, 9, 10, 11, 12, 13, 14, 15};
        if (!InputEntry(k, channel, input))
            RefuseChannel();
        return true;
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        static const std::vector<uint8_t> k = {2, 1, 3, 4, 5, 6};
        if (!OutputEntry(k, channel, bus))
            RefuseChannel();
        return true;
    }
};

class DeviceImplGlendo : public EarlierModel
{
public:
    using EarlierModel::EarlierModel;
    uint32_t GetNumOpticalSettings() override { return 0; }
    uint32_t GetDeviceType() override { return 7; }
    // The limit of six holds at every rate, as the multiplier is not asked.
    bool GetInputEnabled(OrvoException&, uint32_t input) override { return input < 6; }
    bool GetNthOptionInfo(OrvoNthOptionInfo&) override { return false; }
    bool GetNthOptionItemInfo(OrvoException&, OrvoNthOptionItemInfo&) override { return false; }
    void GetNthOption(OrvoException& exc, OrvoNthOption&) override { NoOption(exc); }
    void SetNthOption(OrvoException& exc, OrvoNthOption&) override { NoOption(exc); }
    bool HasTrimAndPadOnInput(uint32_t input) override { return input < 2; }
    bool Has48VOnInput(uint32_t input) override { return input < 2; }
    bool HasPhaseInvOnInput(uint32_t) override { return true; }
    bool HasTrimOnInput(uint32_t) override { return true; }
    bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input) override
    {
        // The numbers jump from 3 to 8: channel 4 gives input 8 and channel 5 gives input 9. The
        // last two channels are gaps.
        static const std::vector<uint8_t> k = {0, 1, 2, 3, 8, 9, 255, 255};
        if (!InputEntry(k, channel, input))
            RefuseChannel();
        return true;
    }
    bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus) override
    {
        static const std::vector<uint8_t> k = {2, 6, 7, 1};
        if (!OutputEntry(k, channel, bus))
            RefuseChannel();
        return true;
    }
};

// Differs from DeviceImplGlendo only in having four inputs with pad and 48 V instead of two. It
// also inherits device type 7, so the type number does not tell the two apart.
class DeviceImplFenno : public DeviceImplGlendo
{
public:
    using DeviceImplGlendo::DeviceImplGlendo;
    bool HasTrimAndPadOnInput(uint32_t input) override { return input < 4; }
    bool Has48VOnInput(uint32_t input) override { return input < 4; }
};
} // namespace

// The classes have internal linkage, so no other source file can name them. Each concrete model
// needs its line here; the shared bases EarlierModel and WordOutModel have none.
ORVO_DEFINE_MAKER(DeviceImplKarvo)
ORVO_DEFINE_MAKER(DeviceImplBrisko)
ORVO_DEFINE_MAKER(DeviceImplZozovoz2)
ORVO_DEFINE_MAKER(DeviceImplBriskoHD)
ORVO_DEFINE_MAKER(DeviceImplMolvan)
ORVO_DEFINE_MAKER(DeviceImplPexar)
ORVO_DEFINE_MAKER(DeviceImplDravo)
ORVO_DEFINE_MAKER(DeviceImplGlendo)
ORVO_DEFINE_MAKER(DeviceImplFenno)
