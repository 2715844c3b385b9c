/*
 * Answers the questions DeviceFX asks about one interface: what an input or effect can do, how far
 * a trim goes, which outputs a monitor option covers and which range a meter belongs to. The
 * answers come from the arguments and fixed limits, except effect availability, which also reads
 * the device's current rate Value. Helpers in the unnamed namespace hold the rules the models
 * share, and each model passes in its own limits. A constructor sets the channel counts and then
 * creates the Values, which has to happen in the class being built so that its overrides are
 * consulted. CreateDeviceFXModel picks the class from the DevType.
 */
#include "model/DeviceFXModels.h"

#include "model/LegacyValues.h"
#include "model/MixerMath.h"
#include "model/ModelConstants.h"
#include "model/ParamID.h"
#include "model/UndoNames.h"
#include "model/ConfigNames.h"

#include "XML/XMLSerializableUtils.h"

namespace
{
// Features every input of a model has: trim (4) and the EQ, dynamics, compressor, leveler and
// reverb-send blocks (512 to 8192); the first Brisko model's trim-less inputs lack 4.
constexpr unsigned long kCommonInputFeatures = 4 | 512 | 1024 | 2048 | 4096 | 8192;
constexpr unsigned long kCommonWithoutTrim = 512 | 1024 | 2048 | 4096 | 8192;
// A hybrid's microphone inputs: preamp (1), pad (8), phantom (32), and the pair's separate trim
// (64), pad (128) and phantom (256).
constexpr unsigned long kHybridMicFeatures = 1 | 8 | 32 | 64 | 128 | 256;

// True when mask holds the whole of feature, so a feature of several bits needs them all: with a
// mask of 4 | 512, feature 4 holds but 5 (4 | 1) does not. Feature 0 is refused explicitly,
// because (mask & 0) == 0 would otherwise hold for any mask.
bool Has(unsigned long mask, unsigned long feature)
{
    return feature != 0 && (mask & feature) == feature;
}

bool InRange(unsigned long x, unsigned long first, unsigned long last)
{
    return x >= first && x <= last;
}

void Trim(float& minimum, float& maximum, float lo, float hi)
{
    minimum = lo;
    maximum = hi;
}

// The rate's control value (Hz) through device parameter 5; false without that Value.
bool Rate(Device& device, float& rate)
{
    Value* value = device.GetDeviceValueByName(5);
    if (value == nullptr)
    {
        return false;
    }
    rate = value->GetUIControlValue();
    return true;
}

// When an effect can run: kTrue at any rate the device reports, kNotQuad below the 4x rate,
// kSingle at the 1x rate.
enum class Avail
{
    kTrue,
    kNotQuad,
    kSingle
};

// Features 0, 1, 4 and 5 by the model's rule for each; false for every other feature.
bool EffectAvailable(Device& device, Device::eDeviceFeature feature, Avail f0, Avail f1, Avail f5)
{
    float rate = 0;
    // The rate is read before the rule is chosen, so without a rate Value even a kTrue effect is
    // unavailable.
    if (!Rate(device, rate))
    {
        return false;
    }
    Avail rule;
    switch (feature)
    {
    case 0:
        rule = f0;
        break;
    case 1:
        rule = f1;
        break;
    // Feature 4 has no parameter because the models that use this helper share one rule for it.
    case 4:
        rule = Avail::kSingle;
        break;
    case 5:
        rule = f5;
        break;
    default:
        return false;
    }
    switch (rule)
    {
    case Avail::kTrue:
        return true;
    case Avail::kNotQuad:
        return SRIsLessThan(rate, VardexFX::kSampleRateMult4x);
    case Avail::kSingle:
        return SRIsEqualTo(rate, VardexFX::kSampleRateMult1x);
    }
    return false;
}

// Options 0 to 4 and 6 (the Karvo, Brisko and Pexar models).
bool MonitorMenuItemKBP(Device::eMonitorMenuOption option)
{
    // Option 5 is left out here, although MonitorOutputsKBP has a range for it.
    return option <= 4 || option == 6;
}

// The outputs of each monitor option: Karvo, Brisko and Pexar models.
bool MonitorOutputsKBP(Device::eMonitorMenuOption option, unsigned long output)
{
    // Options 2 to 6 start at output 2 and differ in where they end, so they nest: output 6
    // belongs to option 4 (2 to 7) but not to option 3 (2 to 5). Option 0 falls to the default and
    // covers no output.
    switch (option)
    {
    case 1:
        return InRange(output, 0, 1);
    case 2:
        return InRange(output, 2, 3);
    case 3:
        return InRange(output, 2, 5);
    case 4:
        return InRange(output, 2, 7);
    case 5:
        return InRange(output, 2, 8);
    case 6:
        return InRange(output, 2, 9);
    default:
        return false;
    }
}

// 0 for the output side; 1 for post meters; pre meters of an input: 0 inside the band, else 1.
unsigned long MeterRange(unsigned long channel, bool isOutput, bool isPost, unsigned long first,
                         unsigned long last)
{
    // The output side is settled first, so isPost and the channel matter for inputs alone. With
    // the band 2 to 27, the pre meter of input 1 gives 1, that of input 2 gives 0, and the post
    // meter of either gives 1.
    if (isOutput)
    {
        return 0;
    }
    if (isPost)
    {
        return 1;
    }
    return InRange(channel, first, last) ? 0 : 1;
}
} // namespace

// ---- Karvo mk3

DeviceKarvomk3::DeviceKarvomk3(DeviceInfo const& info) : DeviceKarvomk3(info, true) {}

// Asks for 28 inputs, 8 busses and 30 outputs. createValues is false when a derived model calls
// this: while a base constructor runs, virtual calls reach the base's versions, so Values created
// here would follow this class's answers and not the derived model's.
DeviceKarvomk3::DeviceKarvomk3(DeviceInfo const& info, bool createValues) : DeviceFX(info, 28, 8, 30)
{
    if (createValues)
    {
        CreateValues();
    }
}

unsigned long DeviceKarvomk3::GetDeviceInputFeatures()
{
    // 0xE05 is 1 | 4 | 512 | 1024 | 2048. The bits 4096 and 8192, which GetInputFeatures grants to
    // the inputs, are not part of it.
    return 0xE05;
}

bool DeviceKarvomk3::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (input >= GetNumInputChannels())
    {
        return false;
    }
    // Inputs 0 and 1 have the preamp (1) on top of the common features: feature 1 holds for input
    // 1 and fails for input 2.
    return Has(kCommonInputFeatures | (input <= 1 ? 1ul : 0ul), feature);
}

bool DeviceKarvomk3::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    // Features 0, 1 and 5 need a rate below 4x; feature 4 needs the 1x rate.
    return EffectAvailable(*this, feature, Avail::kNotQuad, Avail::kNotQuad, Avail::kNotQuad);
}

bool DeviceKarvomk3::OutputMonitorMenuItemEnabled(eMonitorMenuOption option)
{
    return MonitorMenuItemKBP(option);
}

bool DeviceKarvomk3::OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output)
{
    return MonitorOutputsKBP(option, output);
}

unsigned long DeviceKarvomk3::GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost)
{
    return MeterRange(channel, isOutput, isPost, 2, 27);
}

bool DeviceKarvomk3::IsIOAnalog(unsigned long channel, bool)
{
    // One limit serves both directions: channels 0 to 9 are analog as inputs and as outputs.
    return channel <= 9;
}

void DeviceKarvomk3::GetTrimRange(unsigned long input, float& minimum, float& maximum, bool)
{
    // Three groups: the preamp inputs, the other analog inputs (2 to 9) and the rest. The number
    // is not checked against the channel count, so one past the last input gets 0 to 12.
    if (input <= 1)
        Trim(minimum, maximum, 0, VardexFX::OrvoKarvomk3::kMaxMicTrim);
    else if (input <= 9)
        Trim(minimum, maximum, -96, 22);
    else
        Trim(minimum, maximum, 0, 12);
}

// Passes false so that the base creates nothing, then creates the Values from this body, where
// virtual calls reach this class's feature answers.
DeviceKarvomk3Hybrid::DeviceKarvomk3Hybrid(DeviceInfo const& info) : DeviceKarvomk3(info, false)
{
    CreateValues();
}

unsigned long DeviceKarvomk3Hybrid::GetDeviceInputFeatures()
{
    return 0xE2D;
}

bool DeviceKarvomk3Hybrid::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (input >= GetNumInputChannels())
    {
        return false;
    }
    // These bits are kHybridMicFeatures less 64: inputs 0 and 1 have the pair's separate pad and
    // phantom but not its separate trim.
    return Has(kCommonInputFeatures | (input <= 1 ? (1ul | 8 | 32 | 128 | 256) : 0ul), feature);
}

// ---- Brisko mk3

DeviceBriskomk3::DeviceBriskomk3(DeviceInfo const& info) : DeviceBriskomk3(info, true) {}

DeviceBriskomk3::DeviceBriskomk3(DeviceInfo const& info, bool createValues) : DeviceFX(info, 28, 8, 32)
{
    if (createValues)
    {
        CreateValues();
    }
}

unsigned long DeviceBriskomk3::GetDeviceInputFeatures()
{
    return 0xE05;
}

bool DeviceBriskomk3::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (input >= GetNumInputChannels())
    {
        return false;
    }
    // Preamp and trim exclude each other: inputs 0 to 7 have feature 1 and lack 4, the later ones
    // have 4 and lack 1. The mask without trim is needed for this, since kCommonInputFeatures
    // would give 4 to both groups.
    return Has(kCommonWithoutTrim | (input <= 7 ? 1ul : 4ul), feature);
}

bool DeviceBriskomk3::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    // Differs from the Karvo rule in feature 5, which needs the 1x rate here.
    return EffectAvailable(*this, feature, Avail::kNotQuad, Avail::kNotQuad, Avail::kSingle);
}

bool DeviceBriskomk3::OutputMonitorMenuItemEnabled(eMonitorMenuOption option)
{
    return MonitorMenuItemKBP(option);
}

bool DeviceBriskomk3::OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output)
{
    return MonitorOutputsKBP(option, output);
}

unsigned long DeviceBriskomk3::GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost)
{
    return MeterRange(channel, isOutput, isPost, 8, 27);
}

bool DeviceBriskomk3::IsIOAnalog(unsigned long channel, bool)
{
    return channel <= 7;
}

void DeviceBriskomk3::GetTrimRange(unsigned long input, float& minimum, float& maximum, bool)
{
    if (input <= 7)
        Trim(minimum, maximum, -96, 22);
    else
        Trim(minimum, maximum, 0, 12);
}

DeviceBriskomk3Hybrid::DeviceBriskomk3Hybrid(DeviceInfo const& info) : DeviceBriskomk3(info, false)
{
    CreateValues();
}

unsigned long DeviceBriskomk3Hybrid::GetDeviceInputFeatures()
{
    return 0xE2D;
}

bool DeviceBriskomk3Hybrid::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (input >= GetNumInputChannels())
    {
        return false;
    }
    // Starts from the mask with trim, so inputs 0 to 7 have feature 4 here although the base model
    // withholds it from them.
    return Has(kCommonInputFeatures | (input <= 7 ? kHybridMicFeatures : 0ul), feature);
}

void DeviceBriskomk3Hybrid::GetTrimRange(unsigned long input, float& minimum, float& maximum, bool)
{
    // The first eight trims run from 0 up to the microphone limit in place of the base's -96 to
    // 22.
    if (input <= 7)
        Trim(minimum, maximum, 0, VardexFX::OrvoBriskomk3USB::kMaxMicTrim);
    else
        Trim(minimum, maximum, 0, 12);
}

// ---- Pexar mk3

DevicePexarMk3::DevicePexarMk3(DeviceInfo const& info) : DevicePexarMk3(info, true) {}

DevicePexarMk3::DevicePexarMk3(DeviceInfo const& info, bool createValues) : DeviceFX(info, 10, 8, 14)
{
    if (createValues)
    {
        CreateValues();
    }
}

unsigned long DevicePexarMk3::GetDeviceInputFeatures()
{
    return 0xE04;
}

bool DevicePexarMk3::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    // One mask serves the inputs; they differ in their trim ranges, not in their features.
    return input < GetNumInputChannels() && Has(kCommonInputFeatures, feature);
}

bool DevicePexarMk3::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    return EffectAvailable(*this, feature, Avail::kTrue, Avail::kTrue, Avail::kNotQuad);
}

bool DevicePexarMk3::OutputMonitorMenuItemEnabled(eMonitorMenuOption option)
{
    return MonitorMenuItemKBP(option);
}

bool DevicePexarMk3::OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output)
{
    return MonitorOutputsKBP(option, output);
}

unsigned long DevicePexarMk3::GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost)
{
    // Of the 10 inputs this model asks for, 8 and 9 fall in the band.
    return MeterRange(channel, isOutput, isPost, 8, 27);
}

bool DevicePexarMk3::IsIOAnalog(unsigned long channel, bool)
{
    return channel <= 7;
}

void DevicePexarMk3::GetTrimRange(unsigned long input, float& minimum, float& maximum, bool)
{
    if (input <= 1)
        Trim(minimum, maximum, 0, VardexFX::OrvoPexarMk3::kMaxMicTrim);
    else if (input <= 7)
        Trim(minimum, maximum, -96, 22);
    else
        Trim(minimum, maximum, 0, 12);
}

DevicePexarMk3Hybrid::DevicePexarMk3Hybrid(DeviceInfo const& info) : DevicePexarMk3(info, false)
{
    CreateValues();
}

unsigned long DevicePexarMk3Hybrid::GetDeviceInputFeatures()
{
    return 0xE2C;
}

bool DevicePexarMk3Hybrid::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (input >= GetNumInputChannels())
    {
        return false;
    }
    // Unlike the Karvo hybrid, inputs 0 and 1 have the pair's separate trim (64) and lack the
    // preamp feature (1).
    return Has(kCommonInputFeatures | (input <= 1 ? (8ul | 32 | 64 | 128 | 256) : 0ul), feature);
}

bool DevicePexarMk3Hybrid::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    // The class name in the call matters: an unqualified call would come back to this method
    // without end.
    return DevicePexarMk3::GetDeviceEffectAvailable(feature);
}

void DevicePexarMk3Hybrid::GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument)
{
    // The instrument flag counts for inputs 0 and 1, where it lowers the top from 60 to 32; the
    // other inputs ignore it.
    if (input <= 1)
        Trim(minimum, maximum, 0, instrument ? 32 : 60);
    else if (input <= 7)
        Trim(minimum, maximum, -96, 22);
    else
        Trim(minimum, maximum, 0, 12);
}

// ---- Molvan mk3

DeviceMolvanMk3::DeviceMolvanMk3(DeviceInfo const& info) : DeviceFX(info, 28, 8, 30)
{
    CreateValues();
}

unsigned long DeviceMolvanMk3::GetDeviceInputFeatures()
{
    return 0xE1D;
}

bool DeviceMolvanMk3::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (input >= GetNumInputChannels())
    {
        return false;
    }
    // Inputs 0 to 3 add preamp and pad, 4 to 7 add feature 16, and later ones add nothing. Input 5
    // therefore has 16 but not 8.
    const unsigned long some = input <= 3 ? (1ul | 8) : input <= 7 ? 16ul : 0ul;
    return Has(kCommonInputFeatures | some, feature);
}

bool DeviceMolvanMk3::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    return EffectAvailable(*this, feature, Avail::kTrue, Avail::kTrue, Avail::kSingle);
}

bool DeviceMolvanMk3::OutputMonitorMenuItemEnabled(eMonitorMenuOption option)
{
    // Options 2 and 5 are not offered, although OutputMonitorEnabled has outputs for both.
    return option == 0 || option == 1 || option == 3 || option == 4 || option == 6;
}

bool DeviceMolvanMk3::OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output)
{
    // The ranges start at output 0, not at 2 as in most of MonitorOutputsKBP, and options 1 and 2
    // cover the same pair.
    switch (option)
    {
    case 1:
    case 2:
        return InRange(output, 0, 1);
    case 3:
        return InRange(output, 0, 3);
    case 4:
        return InRange(output, 0, 5);
    case 5:
        return InRange(output, 0, 6);
    case 6:
        return InRange(output, 0, 7);
    default:
        return false;
    }
}

unsigned long DeviceMolvanMk3::GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost)
{
    return MeterRange(channel, isOutput, isPost, 8, 27);
}

bool DeviceMolvanMk3::IsIOAnalog(unsigned long channel, bool)
{
    return channel <= 7;
}

void DeviceMolvanMk3::GetTrimRange(unsigned long input, float& minimum, float& maximum, bool)
{
    // Inputs 4 to 7 count as analog in IsIOAnalog but share the 0 to 12 range of the later inputs.
    if (input <= 3)
        Trim(minimum, maximum, 0, VardexFX::OrvoMolvanMk3::kMaxMicTrim);
    else
        Trim(minimum, maximum, 0, 12);
}

// ---- Sorvik

DeviceSorvik::DeviceSorvik(DeviceInfo const& info) : DeviceFX(info, 16, 8, 14)
{
    // The table is filled first and the loop then replaces the bus assigns, so the constants are
    // what remains.
    CreateValues();
    const UString undo = Zorbine::LookupString(UndoNames::kBusAssign);
    for (unsigned long b = 0; b < GetNumMixBusses(); ++b)
    {
        // A reference to the table entry itself, so the assignment below puts the new Value where
        // the old one was. Deleting a null entry does nothing.
        Value*& slot = BusSlot(b, BusSlotIndex(0, 1));
        delete slot;
        const auto bus = static_cast<uint32_t>(b);
        auto* assign = new ValueSimpleConst(this, MakeGlobalID(kSectionMixBus, bus, 0, 1),
                                            PlugInPropertyKey(kPlugInKindBus, 1, bus, 0));
        slot = assign;
        // Of the eight busses asked for above, 0 to 6 get their own number and bus 7 gets 254.
        assign->SetConstant(b <= 6 ? static_cast<float>(b) : 254.0f);
        assign->SetHardwareValue(-1.0f, 0);
        assign->SetUndoName(undo);
        assign->SetConfigManagerName(ConfigNames::kBusAssign);
        assign->SetConfigManagerOutput(true);
    }
}

unsigned long DeviceSorvik::GetDeviceInputFeatures()
{
    return 0xE2C;
}

bool DeviceSorvik::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (input >= GetNumInputChannels())
    {
        return false;
    }
    return Has(kCommonInputFeatures | (input <= 1 ? (8ul | 32 | 64 | 128 | 256) : 0ul), feature);
}

bool DeviceSorvik::GetDeviceFeatures(eDeviceFeature feature)
{
    return feature <= 9 && feature != 7;
}

bool DeviceSorvik::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    // Features 0, 1 and 5 hold at any rate; feature 4 still needs the 1x rate, as EffectAvailable
    // fixes it.
    return EffectAvailable(*this, feature, Avail::kTrue, Avail::kTrue, Avail::kTrue);
}

bool DeviceSorvik::OutputMonitorEnabled(eMonitorMenuOption, unsigned long)
{
    return false;
}

unsigned long DeviceSorvik::GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost)
{
    return MeterRange(channel, isOutput, isPost, 8, 15);
}

bool DeviceSorvik::IsIOAnalog(unsigned long channel, bool)
{
    return channel <= 7;
}

void DeviceSorvik::GetTrimRange(unsigned long input, float& minimum, float& maximum, bool)
{
    if (input <= 1)
        Trim(minimum, maximum, 0, VardexFX::OrvoSorvik::kMaxMicTrim);
    else if (input <= 3)
        Trim(minimum, maximum, 0, 22);
    else if (input <= 7)
        Trim(minimum, maximum, -96, 22);
    else
        Trim(minimum, maximum, 0, 12);
}

std::unique_ptr<DeviceFX> CreateDeviceFXModel(DeviceInfo const& info)
{
    // The caller owns the model and must expect null. A returned model already has its Values,
    // since the constructors create them. DevTypes 16 and 22 share one class.
    switch (info.fDevType)
    {
    case 10:
        return std::make_unique<DeviceKarvomk3>(info);
    case 11:
        return std::make_unique<DeviceBriskomk3>(info);
    case 12:
        return std::make_unique<DevicePexarMk3>(info);
    case 13:
        return std::make_unique<DeviceMolvanMk3>(info);
    case 14:
        return std::make_unique<DevicePexarMk3Hybrid>(info);
    case 16:
    case 22:
        return std::make_unique<DeviceKarvomk3Hybrid>(info);
    case 18:
        return std::make_unique<DeviceBriskomk3Hybrid>(info);
    case 20:
        return std::make_unique<DeviceSorvik>(info);
    default:
        return nullptr;
    }
}
