/*
 * Implements a family of two audio interfaces: a base class with the shared behaviour and two
 * models that differ in counts, defaults and routing numbers. Construction creates the parameter
 * Values, names them and gives them defaults; later calls look them up by section, channel, page
 * and parameter. The Route methods translate a host-input routing number into a channel or mix,
 * and the scope and naming methods build on that translation. Factory defaults pass through the
 * serializer and are then committed to the device.
 */
#include "usb/DeviceNapril.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "model/BusNames.h"
#include "model/ChannelInfo.h"
#include "model/ConfigNames.h"
#include "model/CoreDevice.h"
#include "model/LegacyValues.h"
#include "model/ParamID.h"
#include "model/StringDisplays.h"
#include "model/UndoNames.h"
#include "model/ValuePreemptive.h"
#include "usb/NaprilSerializer.h"

#include "Resources/ResourceAccess.h"
#include "XML/XMLSerializableUtils.h"

// Identifies the factory-defaults entry: GetStaticConfigurationNames publishes it and
// LoadConfigManagerStaticConfiguration accepts no other id.
const Zorbine::UUIDObj DeviceNaprilBase::kConfigDefaultsID(0x33, 0xE9, 0x79, 0x01, 0x7D, 0xAA, 0x4D, 0xBE,
                                                           0xB6, 0xA3, 0xEF, 0x2D, 0x8E, 0x40, 0x46, 0xB9);
// Static, so one listener and one progress figure serve every instance of the family.
Device::FirmwareUpdateProgressListener* DeviceNaprilBase::fFirmwareUpdateProgressListener = nullptr;
uint32_t DeviceNaprilBase::fFirmwareUpdateProgress = 0;
bool DeviceNaprilBase::fFirmwareUpdateInProgress = false;
int DeviceNaprilBase::fLastUploadResult = -1;
uint32_t DeviceNaprilBase::fLastUploadFailedWrites = 0;

namespace
{
constexpr unsigned long kDeviceFirmwareVersion = 29;
constexpr unsigned long kDeviceScopeLeft = 16, kDeviceScopeRight = 17;
constexpr unsigned long kOutputBusAssign = 9, kOutputFader = 11;
// Size of the firmware image's version word's end: the word lies at 0x2000.
constexpr size_t kImageVersionOffset = 0x2000;

UString Text(char const* s)
{
    return UString(s, UString::kOneByteEncoding);
}

UString Number(long n)
{
    return Text(std::to_string(n).c_str());
}

// Enters the text by the route for strings coming from the hardware, then turns off always-get,
// since the text is worked out here. A null Value is ignored, so callers may pass a lookup result
// unchecked.
void SetText(Value* value, UString const& text)
{
    if (value == nullptr)
        return;
    value->SetStringFromHardware(text);
    value->SetAlwaysGetFromHW(false);
}

void SetNumber(Value* value, float number)
{
    if (value == nullptr)
        return;
    value->SetHardwareValue(number, 0);
    value->SetAlwaysGetFromHW(false);
}

void SetDefault(Value* value, float x)
{
    if (value != nullptr)
        value->SetDefaultValue(x);
}

// The compressor threshold's display and the trim's lower bound.
void DressCompressor(Value* threshold, Value* trim)
{
    if (threshold != nullptr)
        threshold->TransferStringDisplay(new StringDisplayPrintf(Text("%0.1f dB RMS")));
    if (trim != nullptr)
        trim->SetMinValue(-48.0f);
}

// Reads a Value as an index: 2.9 gives 2, while zero, negative, NaN and infinite numbers give 0.
// The Value itself must not be null.
unsigned long ClampedIndex(Value* value)
{
    const float x = value->GetUIControlValue();
    return x > 0 && std::isfinite(x) ? static_cast<unsigned long>(std::min(x, 4294967295.0f)) : 0;
}

// The bound comes first because shifting a 32-bit number by 32 or more is undefined. Mask 0x183
// holds bits 0, 1, 7 and 8, so feature 7 is present and feature 2 is not.
bool Has(unsigned long mask, unsigned long feature)
{
    return feature < 32 && (mask >> feature & 1) != 0;
}
} // namespace

// Takes the slot by reference so that it is emptied along with the deletion and no dangling
// pointer stays in the table. An empty slot is accepted.
void DeleteValue(Value*& value)
{
    delete value;
    value = nullptr;
}

// Applies the default as a user change would be applied, with an undo event, a notice to listeners
// and a write to the hardware; setting the stored number alone would do none of this.
void LoadDefault(Value* value)
{
    if (value != nullptr)
        value->CreateUndoEventNotifyListenersAndSetHW(value->GetDefaultValue(), 0, nullptr);
}

// ---- Construction

DeviceNaprilBase::DeviceNaprilBase(DeviceInfo const& info, unsigned long inputs, unsigned long busses,
                                   unsigned long outputs)
    : DeviceFX(info, inputs, busses, outputs)
{
    // The order of the calls below matters. NameChannels looks up what CreateValues made, and
    // SetValueDefaults needs the slots filled by CreateAssignValues: its helper ignores null, so
    // run earlier it would silently leave them without defaults. The lookups run in the base
    // constructor, where overrides of a derived model are not yet in effect.
    fNumHostInputs = kHostInputs;
    fNumHostOutputs = 0;
    CreateValues();
    NameChannels();
    CreateAssignValues();
    SetValueDefaults();
}

DeviceNaprilBase::~DeviceNaprilBase()
{
    // The base's tables go with it; these slots are the family's own.
    for (Value*& slot : fHostInputAssignValues)
        DeleteValue(slot);
}

void DeviceNaprilBase::NameChannels()
{
    // The two models number and type their channels differently, so the lookup table is chosen by
    // device type.
    const bool second = GetDevType() == 21;
    auto info = [second](unsigned long ch, bool isOutput)
    {
        return second ? GetChannelInfoFromIDNaprilII(static_cast<int>(ch), isOutput)
                      : GetChannelInfoFromIDNapril(static_cast<int>(ch), isOutput);
    };
    // Name Values of one strip: twice "type number", the 8- and 4-character and the full type
    // name, the number; then the compressor's display.
    struct Params
    {
        bool isOutput;
        uint32_t section;
        unsigned long name, name2, short8, short4, full, number;
    };
    // Inputs and outputs keep the same kinds of names under different parameter numbers; this
    // table lets one loop serve both.
    const Params strips[] = {{false, kSectionInput, 8, 9, 10, 11, 12, 13},
                             {true, kSectionOutput, 1, 2, 3, 4, 6, 7}};
    for (const Params& p : strips)
    {
        const unsigned long count = p.isOutput ? GetNumOutputChannels() : GetNumInputChannels();
        for (unsigned long ch = 0; ch < count; ++ch)
        {
            auto value = [&](unsigned long page, unsigned long param)
            { return GetValueByName(p.section, ch, page, param); };
            const ChannelInfo c = info(ch, p.isOutput);
            // The name is the type name, a space and the channel's number within its type, not its
            // index in the device.
            UString name = GetTypeNameFromChannelType(c.fType);
            name.append(Text(" ")).append(Number(c.fNumber));
            SetText(value(kPageStrip, p.name), name);
            SetText(value(kPageStrip, p.name2), name);
            SetText(value(kPageStrip, p.short8), GetType8CharNameFromChannelType(c.fType));
            SetText(value(kPageStrip, p.short4), GetType4CharNameFromChannelType(c.fType));
            SetText(value(kPageStrip, p.full), GetTypeNameFromChannelType(c.fType));
            SetNumber(value(kPageStrip, p.number), static_cast<float>(c.fNumber));
            DressCompressor(value(kPageComp, 2), value(kPageComp, 6));
            // Output parameters 5 and 8 get no text here; just their always-get is turned off.
            if (p.isOutput)
                for (unsigned long param : {5ul, 8ul})
                    if (Value* v = value(kPageStrip, param))
                        v->SetAlwaysGetFromHW(false);
        }
    }
    for (unsigned long b = 0; b < GetNumMixBusses(); ++b)
    {
        UString name;
        // The default mix name goes into parameters 8 and 9 alike; GetBusName later reads 8.
        BusNames::StaticGetMixNameDefault(b, name);
        SetText(GetMixBusValueByName(b, kMixPageBus, 8), name);
        SetText(GetMixBusValueByName(b, kMixPageBus, 9), name);
    }
}

void DeviceNaprilBase::CreateAssignValues()
{
    // Common settings of the assign Values: undo text, configuration name, inclusion in the
    // configuration output, and no always-get.
    auto dress = [](Value* v, UString const& undo, UString const& config)
    {
        v->SetUndoName(Zorbine::LookupString(undo));
        v->SetConfigManagerName(config);
        v->SetConfigManagerOutput(true);
        v->SetAlwaysGetFromHW(false);
    };
    for (unsigned long ch = 0; ch < GetNumOutputChannels(); ++ch)
    {
        // The slot is overwritten, not freed, so a second run would lose the Values made by the
        // first.
        Value*& slot = OutputSlot(ch, OutputSlotIndex(kPageStrip, kOutputBusAssign));
        slot = new ValuePreemptive(
            this, MakeGlobalID(kSectionOutput, static_cast<uint32_t>(ch), 0, kOutputBusAssign),
            kPlugInKeyNotExported);
        dress(slot, UndoNames::kOutputBusAssign, ConfigNames::kOutputBusAssign);
    }
    for (uint32_t n = 0; n < kHostInputs; ++n)
    {
        // These live in the family's own array, outside the base tables, which is why
        // GetValueByName, ApplyAllValues and the destructor each treat them separately.
        Value* v = new ValuePreemptive(this, MakeGlobalID(kSectionHostInput, n, 0, 1), kPlugInKeyNotExported);
        fHostInputAssignValues[n] = v;
        dress(v, UndoNames::kHostInputAssign, ConfigNames::kHostInputAssign);
        // Microphone, guitar, line 1 and line 2 at the post-compressor tap.
        v->SetHardwareValue(static_cast<float>(10 + n), 0);
    }
}

void DeviceNaprilBase::SetValueDefaults()
{
    // Sets defaults and no current values; those change when the defaults are loaded. Channels
    // without one of these parameters are passed over, as SetDefault ignores null.
    for (unsigned long ch = 0; ch < GetNumInputChannels(); ++ch)
    {
        for (unsigned long page : {2ul, 8ul})
            SetDefault(GetInputChannelValueByName(ch, page, 5), 1);
        for (unsigned long page : {3ul, 7ul})
            SetDefault(GetInputChannelValueByName(ch, page, 5), 4);
    }
    // Marks inputs 2 and 3, the line pair, as linked. Parameter 7 counts for the left channel of a
    // pair, so input 2 alone is set.
    SetDefault(GetInputChannelValueByName(2, kPageStrip, 7), 1);
    for (unsigned long b = 0; b < GetNumMixBusses(); ++b)
        for (unsigned long ch = 0; ch < GetNumInputChannels(); ++ch)
        {
            if (ch <= 3)
                SetDefault(GetBusInputChannelValueByName(b, ch, 2), 1);
            SetDefault(GetBusInputChannelValueByName(b, ch, 6), 1);
            SetDefault(GetBusInputChannelValueByName(b, ch, 7), 1);
        }
    for (unsigned long ch = 0; ch < GetNumOutputChannels(); ++ch)
    {
        if (ch <= 5)
            SetDefault(GetOutputChannelValueByName(ch, kPageMaster, 1), 1);
        SetDefault(GetOutputChannelValueByName(ch, kPageStrip, kOutputBusAssign), 1);
        for (unsigned long page : {2ul, 8ul})
            SetDefault(GetOutputChannelValueByName(ch, page, 5), 1);
        for (unsigned long page : {3ul, 7ul})
            SetDefault(GetOutputChannelValueByName(ch, page, 5), 4);
    }
    SetDefault(GetOutputChannelValueByName(4, kPageStrip, kOutputFader), 0.5f);
    // The scope's left and right sides start on host inputs 0 and 1.
    SetDefault(GetDeviceValueByName(kDeviceScopeLeft), 0);
    SetDefault(GetDeviceValueByName(kDeviceScopeRight), 1);
    for (uint32_t n = 0; n < kHostInputs; ++n)
        SetDefault(fHostInputAssignValues[n], static_cast<float>(10 + n));
}

DeviceNapril::DeviceNapril(DeviceInfo const& info) : DeviceNaprilBase(info, 6, 5, 8) {}

DeviceNaprilII::DeviceNaprilII(DeviceInfo const& info) : DeviceNaprilBase(info, 6, 4, 8)
{
    // Each output pair defaults to its own mix; S/PDIF keeps mix 1.
    const float assign[8] = {1, 1, 2, 2, 3, 3, 1, 1};
    // Overrides the base default of 1. Outputs 2 and 3 get source 2 and outputs 4 and 5 source 3;
    // a source is the mix index plus one, as in GetOutputAssignList.
    for (unsigned long ch = 0; ch < GetNumOutputChannels() && ch < 8; ++ch)
        SetDefault(GetOutputChannelValueByName(ch, kPageStrip, kOutputBusAssign), assign[ch]);
    for (unsigned long ch : {0ul, 2ul, 4ul, 6ul})
        DeleteValue(OutputSlot(ch, OutputSlotIndex(kPageMaster, 1)));
    DeleteValue(DeviceSlot(ConvertDeviceParamIDToValueIndex(8)));
    // The scope shows host inputs 0 and 1 (numbered 4 and 5 by the analysis): constants.
    for (unsigned long p : {kDeviceScopeLeft, kDeviceScopeRight})
    {
        // Held by reference so that the constant lands in the very slot whose former Value is
        // deleted on the next line.
        Value*& slot = DeviceSlot(ConvertDeviceParamIDToValueIndex(p));
        DeleteValue(slot);
        auto* constant = new ValueSimpleConst(
            this, MakeGlobalID(kSectionDevice, 0, 0, static_cast<uint32_t>(p)), kPlugInKeyNotExported);
        const float x = p == kDeviceScopeLeft ? 4.0f : 5.0f;
        constant->SetConstant(x);
        // The default equals the constant, so loading defaults asks for the number it already has.
        constant->SetDefaultValue(x);
        slot = constant;
    }
    // Microphone and guitar at the post-compressor tap in this model's numbering; the hardware
    // values stay until the interface's state or the defaults arrive.
    SetDefault(fHostInputAssignValues[0], 16);
    SetDefault(fHostInputAssignValues[1], 17);
    // This model keeps two host-input slots. The other two stay null, which GetValueByName returns
    // as it is and the destructor accepts.
    DeleteValue(fHostInputAssignValues[2]);
    DeleteValue(fHostInputAssignValues[3]);
}

// ---- Firmware

bool DeviceNaprilBase::GetCurrentFirmwareVersion(FirmwareVersion& version)
{
    // A stored word of 0 means that no version is known. The call then fails and leaves the
    // caller's version untouched.
    Value* word = GetDeviceValueByName(kDeviceFirmwareVersion);
    if (word == nullptr || word->GetAsUInt32() == 0)
        return false;
    version = FirmwareVersion(static_cast<uint32_t>(word->GetAsUInt32()));
    return true;
}

bool DeviceNaprilBase::GetAvailableFirmwareVersion(FirmwareVersion& version)
{
    Zorbine::MemMappedResourceFile image(Text("NaprilFirmware"), Text("bin"), 0x7FFFFFFF);
    // The size first: an image too short to hold the version word has none.
    if (image.fAddress == nullptr || image.fLength < kImageVersionOffset + 4)
        return false;
    // Assembles the word from its bytes, most significant first, so the result does not depend on
    // the host's byte order: bytes 01 02 03 04 give 0x01020304.
    const auto* b = static_cast<const unsigned char*>(image.fAddress) + kImageVersionOffset;
    version = FirmwareVersion(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    return true;
}

bool DeviceNaprilII::GetAvailableFirmwareVersion(FirmwareVersion&)
{
    // Reports no version for this model, which leaves no update to offer.
    return false;
}

bool DeviceNaprilBase::ParseSupportedVersion(char const* key, FirmwareVersion& version)
{
    // The version limits are texts looked up by key, holding four numbers separated by blanks.
    const std::string text = Zorbine::LookupString(key).string(UString::kOneByteEncoding, ' ', false);
    long part[4] = {};
    const int read = std::sscanf(text.c_str(), "%ld %ld %ld %ld", &part[0], &part[1], &part[2], &part[3]);
    int32_t* fields[4] = {&version.fMajor, &version.fMinor, &version.fSub, &version.fBuild};
    // A short text still fills the fields that were read: "1 2 3" sets major, minor and sub, yet
    // the result is false. An empty text makes sscanf return a negative count, so nothing is set.
    for (int i = 0; i < read && i < 4; ++i)
        *fields[i] = static_cast<int32_t>(part[i]);
    return read == 4;
}

bool DeviceNaprilBase::GetSupportedFirmwareVersionMin(FirmwareVersion& version)
{
    return ParseSupportedVersion(SupportedMinKey(), version);
}

bool DeviceNaprilBase::GetSupportedFirmwareVersionMax(FirmwareVersion& version)
{
    return ParseSupportedVersion(SupportedMaxKey(), version);
}

bool DeviceNaprilBase::GetFirmwareIsSupported()
{
    // If any of the three versions cannot be obtained, the firmware counts as unsupported.
    FirmwareVersion current, min, max;
    const bool haveCurrent = GetCurrentFirmwareVersion(current);
    const bool haveMin = GetSupportedFirmwareVersionMin(min);
    const bool haveMax = GetSupportedFirmwareVersionMax(max);
    return haveCurrent && haveMin && haveMax && CompareFirmwareVersionsRange(min, max, current);
}

bool DeviceNaprilBase::GetFirmwareUpdateIsAvailable()
{
    // The comparison is strict, so an image of the same version is not offered, and it is reached
    // only when both versions could be read.
    FirmwareVersion available, current;
    return GetAvailableFirmwareVersion(available) && GetCurrentFirmwareVersion(current) &&
           available > current;
}

void DeviceNaprilBase::UploadFirmwareProgressCallback(unsigned long percent)
{
    // Repeated percentages are dropped: 40, 40, 41 leads to two calls, with 0.40 and 0.41. Without
    // a listener the figure is not recorded either, so a listener set later still gets the current
    // one.
    if (percent == fFirmwareUpdateProgress || fFirmwareUpdateProgressListener == nullptr)
        return;
    fFirmwareUpdateProgress = static_cast<uint32_t>(percent);
    fFirmwareUpdateProgressListener->FirmwareProgressCallback(static_cast<float>(percent) / 100.0f);
}

bool DeviceNaprilBase::HardwareCanCommunicate()
{
    // The version word as stored: a link without a connection reads 0.
    Value* word = GetDeviceValueByName(kDeviceFirmwareVersion);
    // A device in the middle of an update counts as unable to communicate, even with a version
    // word in place.
    return word != nullptr && word->GetAsUInt32() != 0 && !fUpdating;
}

void DeviceNaprilBase::InitializeHardwareFlash()
{
    if (CoreDevice* core = GetCoreDevice())
        core->SaveStateToPreset(2, UString());
}

// ---- Parameters

bool DeviceNaprilBase::SerializerShouldLoadParameter(unsigned long globalID)
{
    // A parameter that belongs to a pair as a whole is loaded from its left channel; the right
    // channel's copy is refused so that it cannot overwrite it.
    return !(GetValueIsLeftChannelOnly(globalID) && GlobalIDIsRight(globalID));
}

bool DeviceNaprilII::SerializerShouldLoadParameter(unsigned long globalID)
{
    // Refuses parameters 2, 3 and 21 of inputs 0 and 1 and the faders of outputs 0, 1, 4 and 5,
    // then applies the base rule to the rest. LoadFactoryDefaults sets some of these one by one
    // when asked for the front panel, so the two lists must be kept in step.
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t a = GlobalIDA(id), page = GlobalIDB(id), p = GlobalIDParameter(id);
    // The front panel's controls, which the link reads from the interface.
    if (GlobalIDSection(id) == kSectionInput && a <= 1 && page == kPageStrip && (p == 2 || p == 3 || p == 21))
        return false;
    if (GlobalIDSection(id) == kSectionOutput && (a <= 1 || a == 4 || a == 5) && page == kPageStrip &&
        p == kOutputFader)
        return false;
    return DeviceNaprilBase::SerializerShouldLoadParameter(globalID);
}

unsigned long DeviceNaprilBase::GetNumVisibleInputChannelStrips() const
{
    // The last input strip is never shown.
    const unsigned long n = GetNumInputChannelStrips();
    // The test for zero keeps the unsigned subtraction from wrapping round to a huge count.
    return n > 0 ? n - 1 : 0;
}

unsigned long DeviceNaprilBase::GetNumVisibleOutputChannelStrips() const
{
    const unsigned long n = GetNumOutputChannelStrips();
    return n > 0 ? n - 1 : 0;
}

bool DeviceNaprilBase::GetValueIsLeftChannelOnly(unsigned long globalID)
{
    // Lists the parameters a stereo pair shares. The page matters for inputs only; for bus inputs
    // the parameter number decides alone.
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t p = GlobalIDParameter(id);
    switch (GlobalIDSection(id))
    {
    case kSectionInput:
        return GlobalIDB(id) == kPageStrip && (p == 7 || p == 15 || p == 16 || p == 17);
    case kSectionBusInput:
        return p == 5 || p == 6 || p == 7;
    default:
        return false;
    }
}

unsigned long DeviceNaprilBase::GetNumEnabledMixBusses()
{
    return GetNumMixBusses();
}

Value* DeviceNaprilBase::GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                                        unsigned long parameter)
{
    // The index is checked before the array is touched, and only page 0, parameter 1 exists in
    // this section. The result may be null even for a valid index, once a model has emptied the
    // slot.
    if (section == kSectionHostInput)
        return a < kHostInputs && b == 0 && parameter == 1 ? fHostInputAssignValues[a] : nullptr;
    return DeviceFX::GetValueByName(section, a, b, parameter);
}

Value* DeviceNaprilBase::GetValueByNameSafe(unsigned long section, unsigned long a, unsigned long b,
                                            unsigned long parameter)
{
    // GetValueByName already checks the range for host inputs, so the base's checked lookup, which
    // concerns its own tables, is bypassed.
    if (section == kSectionHostInput)
        return GetValueByName(section, a, b, parameter);
    return DeviceFX::GetValueByNameSafe(section, a, b, parameter);
}

void DeviceNaprilBase::ApplyAllInputs(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    // The line pair is the only stereo pair: no gang joins or splits pairs.
    if (GlobalIDB(static_cast<uint32_t>(globalID)) == kPageStrip &&
        GlobalIDParameter(static_cast<uint32_t>(globalID)) == 7)
        return;
    DeviceFX::ApplyAllInputs(globalID, value, flags, source);
}

void DeviceNaprilBase::ApplyAllInputsWithoutSkipping(unsigned long globalID, float value, unsigned long flags,
                                                     Value* source)
{
    // The same exception as in ApplyAllInputs, repeated because a gang change can come by either
    // path.
    if (GlobalIDB(static_cast<uint32_t>(globalID)) == kPageStrip &&
        GlobalIDParameter(static_cast<uint32_t>(globalID)) == 7)
        return;
    DeviceFX::ApplyAllInputsWithoutSkipping(globalID, value, flags, source);
}

void DeviceNaprilBase::ApplyAllValues(eApplyAllValues action)
{
    // The base works through its own tables, so the host-input assign Values have to be given the
    // action here.
    DeviceFX::ApplyAllValues(action);
    for (Value*& slot : fHostInputAssignValues)
        DoAction(slot, action);
}

// ---- Questions

unsigned long DeviceNaprilBase::GetDeviceInputFeatures()
{
    // The sum of 4, 8, 32, 512 and 1024, the same numbers that GetInputFeatures answers for a
    // single input; a change to one method calls for a look at the other.
    return 1580; // trim, pad, phantom power, EQ, compressor
}

bool DeviceNaprilBase::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    // Inputs 4 and 5 have none of these features, 8 and 32 belong to input 0 alone, and 4096
    // belongs to the line pair.
    switch (feature)
    {
    case 4:
    case 512:
    case 1024:
        return input <= 3;
    case 8:
    case 32:
        return input == 0;
    case 4096:
        return input == 2 || input == 3;
    default:
        return false;
    }
}

bool DeviceNaprilBase::GetOutputFeatures(unsigned long output, eOutputFeature feature)
{
    // Feature 8 is granted without looking at the output number; the other three stop before
    // outputs 6 and 7.
    if (feature == 8)
        return true;
    return (feature == 1 || feature == 2 || feature == 4) && output < 6;
}

bool DeviceNaprilBase::GetDeviceFeatures(eDeviceFeature feature)
{
    // The mask comes from the model, so the two models can share this test while differing in
    // features.
    return feature <= 11 && Has(DeviceFeatureMask(), feature);
}

bool DeviceNaprilBase::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    return GetDeviceFeatures(feature);
}

bool DeviceNaprilBase::OutputMonitorMenuItemEnabled(eMonitorMenuOption option)
{
    // Enables options 0, 1, 7 and 8 in the menu. Which outputs the last three apply to is decided
    // by OutputMonitorEnabled, one output pair per option.
    return option <= 8 && Has(0x183, option);
}

bool DeviceNaprilBase::OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output)
{
    switch (option)
    {
    case 1:
        return output <= 1;
    case 7:
        return output == 2 || output == 3;
    case 8:
        return output == 4 || output == 5;
    default:
        return false;
    }
}

unsigned long DeviceNaprilBase::GetLevelMeterRange(unsigned long, bool, bool)
{
    return 0;
}

unsigned long DeviceNaprilBase::GetLevelMeterRange(unsigned long)
{
    return 0;
}

bool DeviceNaprilBase::IsIOAnalog(unsigned long ioid, bool)
{
    return ioid < 8;
}

bool DeviceNaprilBase::GetDeviceHasHardwarePresets() const
{
    return false;
}

void DeviceNaprilBase::GetTrimRange(unsigned long input, float& minimum, float& maximum, bool)
{
    // For inputs from 4 upwards both bounds are left as the caller passed them, so they need a
    // value beforehand.
    switch (input)
    {
    case 0:
        minimum = 0, maximum = 51;
        break;
    case 1:
        minimum = 0, maximum = 32;
        break;
    case 2:
    case 3:
        minimum = -96, maximum = 0;
        break;
    default:
        break;
    }
}

// ---- Output assignment

void DeviceNaprilBase::GetAllOutputAssigns(unsigned long source, std::vector<uint32_t>& outputs)
{
    // Starts from an empty list and adds the first channel of each strip fed by the source.
    // Sources are small whole numbers, which a float holds exactly, so the equality test is
    // reliable.
    outputs.clear();
    for (unsigned long strip = 0; strip < GetNumOutputChannelStrips(); ++strip)
    {
        Value* assign = GetOutputChannelStripValueByName(strip, kPageStrip, kOutputBusAssign, 0);
        if (assign != nullptr && assign->GetHardwareValue() == static_cast<float>(source))
            outputs.push_back(static_cast<uint32_t>(GetFirstChannelOutput(strip)));
    }
}

UString DeviceNaprilBase::GetBusName(unsigned long bus)
{
    // Prefers the name held in the mix's Value, which may have been changed, and falls back on the
    // built-in default when there is no such Value.
    if (Value* name = GetMixBusValueByName(bus, kMixPageBus, 8))
        return name->GetString();
    UString fallback;
    BusNames::StaticGetBusNameDefault(bus, fallback);
    return fallback;
}

namespace
{
Device::OutputAssign Separator()
{
    Device::OutputAssign s;
    s.fName = Device::kSeparator;
    // The largest 32-bit number, so a separator cannot be confused with a source from the lists
    // below.
    s.fItemValue = static_cast<uint32_t>(-1);
    return s;
}
} // namespace

Device::OutputAssign DeviceNaprilBase::MakeOutputAssign(UString const& name, uint32_t source, bool isMix,
                                                        uint32_t mix, bool showOutputs)
{
    OutputAssign e;
    e.fName = name;
    e.fItemValue = source;
    e.fIsMixBus = isMix;
    e.fMixBus = mix;
    e.fLabelListsOutputs = showOutputs;
    // The outputs are looked up now, so an entry shows the assignment at the time the list was
    // built; after a change the list must be fetched again.
    GetAllOutputAssigns(source, e.fOutputs);
    return e;
}

void DeviceNaprilBase::GetOutputAssignList(std::vector<OutputAssign>& list)
{
    list.clear();
    list.push_back(MakeOutputAssign(Zorbine::LookupString("Muted"), 0, false, 0, false));
    list.push_back(Separator());
    // Source 0 is silence and mixes take sources 1 to 5, one above their index.
    for (uint32_t b = 0; b < 5; ++b)
        list.push_back(MakeOutputAssign(GetBusName(b), b + 1, true, b, true));
    list.push_back(Separator());
    // The counter runs on through both loops: the four inputs take 6 to 9 and the three generators
    // 10 to 12. The order of the keys is therefore the numbering, and moving one would route the
    // wrong source.
    uint32_t source = 6;
    for (char const* key : {"MicIn", "GuitarIn", "LineIn", "FromHost"})
        list.push_back(MakeOutputAssign(Zorbine::LookupString(key), source++, false, 0, true));
    list.push_back(Separator());
    for (char const* key : {"Sine", "White", "Pink"})
        list.push_back(MakeOutputAssign(Zorbine::LookupString(key), source++, false, 0, true));
}

void DeviceNaprilII::GetOutputAssignList(std::vector<OutputAssign>& list)
{
    // No muted entry and no inputs; the generators are sources 12 to 14.
    list.clear();
    // Four mixes take sources 1 to 4; the numbers between them and the generators do not appear in
    // this list.
    for (uint32_t b = 0; b < 4; ++b)
        list.push_back(MakeOutputAssign(GetBusName(b), b + 1, true, b, true));
    list.push_back(Separator());
    uint32_t source = 12;
    for (char const* key : {"Sine", "White", "Pink"})
        list.push_back(MakeOutputAssign(Zorbine::LookupString(key), source++, false, 0, true));
}

void DeviceNaprilBase::GetOutputAssignList(std::vector<OutputAssign>& list, unsigned long)
{
    // The index is ignored, since every output offers the same choices.
    GetOutputAssignList(list);
}

// ---- Host-input routing

DeviceNaprilBase::Routing DeviceNaprilBase::Route(unsigned long r) const
{
    // Blocks of numbers repeat the same channels: 2 to 13 are the four inputs three times, 14 to
    // 23 five mixes as left and right, 24 to 35 six outputs twice, and 256 to 261 follow the
    // active channel. So 12 is input 2 on the left, 17 is mix 1 on the right and 31 is output 1 on
    // the right.
    Routing x;
    if (r >= 2 && r <= 13)
        x = {Routing::kInput, (r - 2) % 4, (r - 2) % 2 == 0};
    else if (r >= 14 && r <= 23)
        x = {Routing::kMix, (r - 14) / 2, r % 2 == 0};
    else if (r >= 24 && r <= 35)
        x = {Routing::kOutput, (r - 24) % 6, r % 2 == 0};
    else if (r >= 256 && r <= 261)
        x = {Routing::kActive, 0, r % 2 == 0};
    return x;
}

DeviceNaprilBase::Routing DeviceNaprilII::Route(unsigned long r) const
{
    // This model's numbering starts its inputs at 8, its four mixes at 20 and its outputs, three
    // times six, at 28. So 17 is input 1 on the right, whereas the base reads 17 as a mix; a
    // routing number means nothing without its model.
    Routing x;
    if (r >= 8 && r <= 19)
        x = {Routing::kInput, (r - 8) % 4, r % 2 == 0};
    else if (r >= 20 && r <= 27)
        x = {Routing::kMix, (r - 20) / 2, r % 2 == 0};
    else if (r >= 28 && r <= 45)
        x = {Routing::kOutput, (r - 28) % 6, r % 2 == 0};
    else if (r >= 256 && r <= 261)
        x = {Routing::kActive, 0, r % 2 == 0};
    return x;
}

bool DeviceNaprilBase::GetIOIDFromHostInputAssignment(int routing, unsigned long& ioid, bool& isOutput)
{
    // Negative numbers are refused before the conversion to unsigned, which would turn them into
    // huge routings.
    if (routing < 0)
        return false;
    const Routing r = Route(static_cast<unsigned long>(routing));
    switch (r.kind)
    {
    case Routing::kInput:
    case Routing::kOutput:
        ioid = r.index;
        isOutput = r.kind == Routing::kOutput;
        return true;
    case Routing::kActive:
    {
        unsigned long channel = 0;
        bool output = false;
        if (!GetActiveIOID(channel, output))
            return false;
        // Picks the wanted side of the active channel's pair by its lowest bit: for active channel
        // 5, left gives 4 and right gives 5.
        ioid = r.left ? (channel & ~1ul) : (channel | 1ul);
        isOutput = output;
        return true;
    }
    // A mix has no input or output channel of its own, so it fails like an unknown number and
    // leaves the results unwritten.
    default:
        return false;
    }
}

Value* DeviceNaprilBase::GetBusNameValueFromHostInAssignNapril(unsigned long routing)
{
    // Returns the Value holding the "type number" name that NameChannels filled in: parameter 8
    // for inputs and mixes, 1 for outputs. An unknown routing gives null.
    const Routing r = Route(routing);
    switch (r.kind)
    {
    case Routing::kInput:
        return GetInputChannelValueByName(r.index, kPageStrip, 8);
    case Routing::kMix:
        return GetMixBusValueByName(r.index, kMixPageBus, 8);
    case Routing::kOutput:
        return GetOutputChannelValueByName(r.index, kPageStrip, 1);
    case Routing::kActive:
        return GetChannelNameValueBasedOnActiveIOID(r.left);
    default:
        return nullptr;
    }
}

bool DeviceNaprilBase::GetHostInAssignIsLeftChannelNapril(unsigned long routing) const
{
    const Routing r = Route(routing);
    return r.kind != Routing::kNone && r.left;
}

Value* DeviceNaprilBase::GetHostInputAssignValueFromScopeHostInID(bool left)
{
    Value* scope = GetDeviceValueByName(left ? kDeviceScopeLeft : kDeviceScopeRight);
    if (scope == nullptr)
        return nullptr;
    // The scope Value holds a host-input number, and the Value returned for it holds a routing
    // number. With the base defaults the left side goes from scope 0 to slot 0, whose 10 means
    // input 0.
    const unsigned long n = ClampedIndex(scope);
    return n < GetNumHostInputs() ? GetValueByName(kSectionHostInput, n, 0, 1) : nullptr;
}

Value* DeviceNaprilII::GetHostInputAssignValueFromScopeHostInID(bool left)
{
    // The scope constants of this model hold the analysis numbers 4 and 5, not slot indices, so
    // the slots 0 and 1 are named directly.
    const unsigned long n = left ? 0 : 1;
    return n < GetNumHostInputs() ? GetValueByName(kSectionHostInput, n, 0, 1) : nullptr;
}

bool DeviceNaprilBase::AreIOIDsAdjacent(unsigned long a, unsigned long b, bool aIsOutput, bool bIsOutput)
{
    // The first must be even, so that the two form a left and right pair: 2 and 3 pass, 3 and 4 do
    // not, nor do 3 and 2.
    return aIsOutput == bIsOutput && a % 2 == 0 && b == a + 1;
}

bool DeviceNaprilBase::GetIOIDOfCurrentScopeStreams(unsigned long& ioid, bool& isOutput)
{
    // Resolves both sides into local variables and writes the results only once they form a pair.
    // With the base defaults, routings 10 and 11 become inputs 0 and 1, so ioid is 0 and isOutput
    // false.
    unsigned long side[2] = {};
    bool output[2] = {};
    for (int s = 0; s < 2; ++s)
    {
        Value* routing = GetHostInputAssignValueFromScopeHostInID(s == 0);
        if (routing == nullptr)
            return false;
        const float x = routing->GetUIControlValue();
        // The clamp keeps the conversion to int within range; anything below zero then fails in
        // the lookup.
        if (!std::isfinite(x) || !GetIOIDFromHostInputAssignment(
                                     static_cast<int>(std::clamp(x, -1.0f, 65535.0f)), side[s], output[s]))
            return false;
    }
    if (!AreIOIDsAdjacent(side[0], side[1], output[0], output[1]))
        return false;
    ioid = side[0];
    isOutput = output[0];
    return true;
}

void DeviceNaprilBase::GetChannelNameValuesBasedOnScopeHostInputID(Value*& left, Value*& right)
{
    // A side without a routing Value keeps whatever the caller had in it, so both pointers should
    // be set beforehand. An unknown routing, by contrast, sets its side to null.
    if (Value* routing = GetHostInputAssignValueFromScopeHostInID(true))
        left = GetBusNameValueFromHostInAssignNapril(ClampedIndex(routing));
    if (Value* routing = GetHostInputAssignValueFromScopeHostInID(false))
        right = GetBusNameValueFromHostInAssignNapril(ClampedIndex(routing));
}

UString DeviceNaprilBase::ConditionChannelNameForAnalysisWindows(Value* name, bool left)
{
    UString text = name != nullptr ? name->GetString() : UString();
    if (name == nullptr)
        return text;
    auto add = [&](char const* key) { text.append(Text(" ")).append(Zorbine::LookupString(key)); };
    // The section in the name's own global ID decides the suffix, so an input and an output of the
    // same name can be told apart.
    switch (GlobalIDSection(static_cast<uint32_t>(name->GetGlobalID())))
    {
    case kSectionInput:
    case kSectionBusInput:
        add("In");
        break;
    case kSectionMixBus:
        // The argument selects the scope side, but the word follows the routing set there: an odd
        // mix routing on the left side still reads "Right". Devices with feature 6 get no suffix
        // for mixes.
        if (!GetDeviceFeatures(6))
            if (Value* routing = GetHostInputAssignValueFromScopeHostInID(left))
                add(GetHostInAssignIsLeftChannelNapril(ClampedIndex(routing)) ? "Left" : "Right");
        break;
    case kSectionOutput:
        add("Out");
        break;
    default:
        break;
    }
    return text;
}

// ---- Factory defaults

void DeviceNaprilBase::LoadDefault(unsigned long section, unsigned long a, unsigned long b,
                                   unsigned long parameter)
{
    ::LoadDefault(GetValueByNameSafe(section, a, b, parameter));
}

bool DeviceNaprilBase::LoadFactoryDefaults(bool frontPanel)
{
    // A result of zero or less counts as failure; nothing is committed then.
    if (NaprilSerializer::LoadDefaults(this) <= 0)
        return false;
    if (frontPanel)
    {
        // These six are among the parameters that SerializerShouldLoadParameter refuses for
        // DeviceNaprilII, so they are set here individually.
        LoadDefault(kSectionInput, 0, 0, 2);
        LoadDefault(kSectionInput, 0, 0, 3);
        LoadDefault(kSectionInput, 0, 0, 21);
        LoadDefault(kSectionInput, 1, 0, 2);
        LoadDefault(kSectionOutput, 0, 0, kOutputFader);
        LoadDefault(kSectionOutput, 4, 0, kOutputFader);
    }
    // Comes last so that the commit also covers the front-panel values set above. Without a core
    // device the method still reports success.
    if (CoreDevice* core = GetCoreDevice())
        core->CommitChanges(true);
    return true;
}

void DeviceNaprilBase::GetStaticConfigurationNames(std::vector<ConfigID>& list)
{
    // Appends to the list without clearing it, so entries the caller has collected are kept.
    ConfigID defaults;
    defaults.name = Zorbine::LookupString("FactoryDefaults");
    defaults.uuid = kConfigDefaultsID;
    defaults.devType = GetDevType();
    list.push_back(defaults);
}

bool DeviceNaprilBase::LoadConfigManagerStaticConfiguration(Zorbine::UUIDObj const& id)
{
    // The id is tested first, so an unknown one returns false without touching the device.
    // Front-panel values are not set separately for this model.
    return id == kConfigDefaultsID && LoadFactoryDefaults(false);
}

bool DeviceNaprilII::LoadConfigManagerStaticConfiguration(Zorbine::UUIDObj const& id)
{
    // Passes true because this model's serializer filter leaves the front-panel controls out.
    return id == kConfigDefaultsID && LoadFactoryDefaults(true);
}
