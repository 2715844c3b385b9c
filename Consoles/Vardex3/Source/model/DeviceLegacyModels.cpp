// The model classes of the earlier interfaces: their channel counts and the parameters only
// some of them have.
#include "model/BusNames.h"
#include "model/DeviceLegacy.h"
#include "model/LegacyValues.h"
#include "model/ParamID.h"
#include "model/StringDisplays.h"
#include "model/UndoNames.h"
#include "model/ValueMath.h"
#include "model/ValueString.h"
#include "model/ConfigNames.h"

#include "XML/XMLSerializableUtils.h"

#include <cfloat>

namespace
{
// The full finite float range, for values that need no limits, such as names. The lower end is
// -FLT_MAX because FLT_MIN is the smallest positive normal float, not the most negative one.
constexpr float kModelAnyMin = -FLT_MAX;
constexpr float kModelAnyMax = FLT_MAX;

// Puts the parameter on the strip page of the input section. The identifier is built apart from
// the table slot, so each caller has to pass the same input and parameter here and to InputSlot.
uint32_t InputID(uint32_t input, uint32_t parameter)
{
    return MakeGlobalID(kSectionInput, input, kPageStrip, parameter);
}

// Gives a model's own parameter its range, undo title and configuration key (none: not saved).
Value* SetupModelValue(Value* value, float min, float max, UString const* undoKey = nullptr,
                       UString const* configName = nullptr)
{
    value->SetMinValue(min);
    value->SetMaxValue(max);
    // Without an undo key the value keeps whatever title its constructor gave it.
    if (undoKey != nullptr)
    {
        value->SetUndoName(Zorbine::LookupString(*undoKey));
    }
    // Name and output flag are set together, so a value without a configuration name is not
    // switched on for output here either.
    if (configName != nullptr)
    {
        value->SetConfigManagerName(*configName);
        value->SetConfigManagerOutput(true);
    }
    return value;
}

// Boost and reference level of input i (the Zozovoz2's first eight inputs, the Molvan's 4 to 7).
void AddBoostAndLevel(uint32_t i, Value*& boostSlot, Value*& levelSlot, Device* device)
{
    // Both slots are overwritten without deleting what they held, unlike Put, so they must still
    // be empty when this runs. The caller also dereferences InputSlot to get them, which requires
    // that parameters 4 and 5 have slots.
    boostSlot =
        SetupModelValue(new ValueTimer(device, InputID(i, 4), MakeChannelKey(kPlugInChannelBoost, 0, i)), 0,
                        1, &UndoNames::kBoost, &ConfigNames::kBoost);
    levelSlot =
        SetupModelValue(new ValueTimer(device, InputID(i, 5), MakeChannelKey(kPlugInChannelPadOrLevel, 0, i)),
                        0, 1, &UndoNames::kInputLevel, &ConfigNames::kInputLevel);
}

// Algorithm of the models with host-input names: the scope's left and right host inputs (device
// parameters 16 and 17) name the host-input name values, when they are among the enabled ones.
void ScopeHostInputNames(Device* device, Value*& left, Value*& right)
{
    // Resolves one side. When the selector is absent or points beyond the enabled host inputs, the
    // output pointer is left as it was, so the caller must set left and right to a known value
    // beforehand.
    auto pick = [device](unsigned long parameter, Value*& out)
    {
        Value* selector = device->GetDeviceValueByName(parameter);
        if (selector == nullptr)
        {
            return;
        }
        const uint32_t number = SaturateToUInt32(selector->GetUIControlValue());
        // Host inputs count from 0, so with 96 enabled a selector of 95 is accepted and 96 is
        // ignored.
        if (number < device->GetNumEnabledHostInputs())
        {
            // This virtual call reaches the model's own override, which checks the index against
            // its array again and can still answer null.
            out = device->GetValueByName(kSectionHostInput, number, 0, 2);
        }
    };
    pick(16, left);
    pick(17, right);
}

// Host input n's name value: a text the console keeps, not exported, not saved.
Value* NewHostInputName(Device* device, uint32_t n)
{
    // Page 0 and parameter 2 must agree with what GetValueByName accepts for the host-input
    // section and with what ScopeHostInputNames asks for. The caller owns the returned value.
    return SetupModelValue(
        new ValueString(device, MakeGlobalID(kSectionHostInput, n, 0, 2), kPlugInKeyNotExported),
        kModelAnyMin, kModelAnyMax);
}
} // namespace

// ---- DeviceZozovoz2

DeviceZozovoz2::DeviceZozovoz2(DeviceInfo const& info) : DeviceLegacy(info, 20, 4, 22)
{
    CreateValues();
    // Inputs 8 to 19 get neither boost nor level.
    for (uint32_t i = 0; i < 8; ++i)
    {
        AddBoostAndLevel(i, *InputSlot(i, 4), *InputSlot(i, 5), this);
    }
    AddInputPrePostValue();
    AddHardwareFollowsConsoleValue();
}

// ---- DeviceBriskoHD

DeviceBriskoHD::DeviceBriskoHD(DeviceInfo const& info) : DeviceLegacy(info, 18, 4, 22)
{
    CreateValues();
    AddInputPrePostValue();
    AddHardwareFollowsConsoleValue();
}

// ---- DeviceMolvan

DeviceMolvan::DeviceMolvan(DeviceInfo const& info) : DeviceLegacy(info, 20, 4, 22)
{
    CreateValues();
    for (uint32_t i = 0; i < 4; ++i)
    {
        // The first four inputs have a trim of 0 to 53 and a pad. The upper limit is given twice,
        // to the trim's constructor and to its range, and the two must stay equal.
        Put(InputSlot(i, 2),
            SetupModelValue(
                new ValueLegacyTrim(this, InputID(i, 2), MakeChannelKey(kPlugInChannelTrim, 0, i), 0, 53), 0,
                53, &UndoNames::kTrim, &ConfigNames::kTrim));
        // Pad and reference level share one plug-in key kind. They do not collide here because
        // inputs 0 to 3 get the pad and inputs 4 to 7 the level.
        Put(InputSlot(i, 3), SetupModelValue(new ValueTimer(this, InputID(i, 3),
                                                            MakeChannelKey(kPlugInChannelPadOrLevel, 0, i)),
                                             0, 1, &UndoNames::kPad, &ConfigNames::kPad));
    }
    for (uint32_t i = 4; i < 8; ++i)
    {
        AddBoostAndLevel(i, *InputSlot(i, 4), *InputSlot(i, 5), this);
    }
    AddInputPrePostValue();
    AddHardwareFollowsConsoleValue();
}

// ---- DevicePexar

DevicePexar::DevicePexar(DeviceInfo const& info) : DeviceLegacy(info, 10, 4, 14)
{
    CreateValues();
    for (uint32_t i = 0; i < fNumInputChannels; ++i)
    {
        // The trim range falls in steps along the inputs: 24 for inputs 0 and 1, 18 for 2 to 7, 12
        // for 8 and 9. Input 7 thus gets 18 and input 8 gets 12.
        const float max = i < 2 ? 24.0f : i < 8 ? 18.0f : i < 10 ? 12.0f : 0.0f;
        Put(InputSlot(i, 2),
            SetupModelValue(
                new ValueLegacyTrim(this, InputID(i, 2), MakeChannelKey(kPlugInChannelTrim, 0, i), 0, max), 0,
                max, &UndoNames::kTrim, &ConfigNames::kTrim));
        Put(InputSlot(i, 6), SetupModelValue(new ValueTimer(this, InputID(i, 6),
                                                            MakeChannelKey(kPlugInChannelPadOrLevel, 0, i)),
                                             0, 1, &UndoNames::kPhaseInvert, &ConfigNames::kPhaseInvert));
    }
    AddInputPrePostValue();
    AddHardwareFollowsConsoleValue();
}

// ---- DeviceDravo

DeviceDravo::DeviceDravo(DeviceInfo const& info) : DeviceLegacy(info, 16, 4, 12)
{
    CreateValues();
    AddInputPrePostValue();
    AddHardwareFollowsConsoleValue();
}

// ---- DeviceZel3

DeviceZel3::DeviceZel3(DeviceInfo const& info) : DeviceLegacy(info, 32, 16, 32)
{
    // Unlike the FireWire models above, this one adds neither the input pre/post switch nor
    // hardware follows console.
    CreateValues();
}

// ---- DeviceTarnel

DeviceTarnel::DeviceTarnel(DeviceInfo const& info) : DeviceLegacy(info, 96, 48, 96), fHostInputValues{}
{
    // The count equals the size of fHostInputValues, so each host input counted here has an
    // element in the array.
    fNumHostInputs = kNumHostInputValues;
    // Must come before the loops below: they dereference input parameters 12 and 13 and output
    // parameters 6 and 7, which are not created in this constructor.
    CreateValues();

    // Both titles are looked up once here instead of 96 times in the loop.
    const UString inputMuteTitle = Zorbine::LookupString(UndoNames::kInputMasterMute);
    const UString trimTitle = Zorbine::LookupString(UndoNames::kTrim);
    for (uint32_t i = 0; i < fNumInputChannels; ++i)
    {
        Value* mute = Put(InputSlot(i, 1), new Value(this, InputID(i, 1), kPlugInKeyNotExported));
        mute->SetMinValue(0);
        mute->SetMaxValue(1);
        mute->SetUndoName(inputMuteTitle);
        mute->SetConfigManagerName(ConfigNames::kInputMasterMute);
        mute->SetConfigManagerOutput(true);

        // The trim works in raw steps from 64 to 255, and the display turns these into 0 to 12 dB
        // without decimals. The default of 64 is the bottom of the range, shown as 0 dB.
        Value* trim =
            Put(InputSlot(i, 2),
                new ValuePreemptiveScaler(this, InputID(i, 2), MakeChannelKey(kPlugInChannelTrim, 0, i)));
        trim->SetMinValue(64);
        trim->SetMaxValue(255);
        trim->SetDefaultValue(64);
        trim->TransferStringDisplay(
            new StringDisplayScalerPrintf(64, 255, 0, 12, UString("%0.0f dB", UString::kOneByteEncoding)));
        trim->SetUndoName(trimTitle);
        trim->SetConfigManagerName(ConfigNames::kTrim);
        trim->SetConfigManagerOutput(true);

        // Parameters 29 and 14, the second one a text, get no undo title and no configuration
        // name, so this setup does not have them saved.
        Put(InputSlot(i, 29), SetupModelValue(new Value(this, InputID(i, 29), kPlugInKeyNotExported),
                                              kModelAnyMin, kModelAnyMax));
        Put(InputSlot(i, 14), SetupModelValue(new ValueString(this, InputID(i, 14), kPlugInKeyNotExported),
                                              kModelAnyMin, kModelAnyMax));
        (*InputSlot(i, 12))->SetAlwaysGetFromHW(false);
        (*InputSlot(i, 13))->SetAlwaysGetFromHW(false);
    }
    // One more value for each cross-point, 48 times 96 or 4608 in all. Work added to the inner
    // loop is multiplied by that number.
    for (uint32_t b = 0; b < fNumMixBusses; ++b)
    {
        for (uint32_t i = 0; i < fNumInputChannels; ++i)
        {
            Value* v = Put(CrossPointSlot(b, i, 12),
                           SetupModelValue(new Value(this, MakeGlobalID(kSectionBusInput, b, i, 12),
                                                     kPlugInKeyNotExported),
                                           kModelAnyMin, kModelAnyMax));
            // Gives the cross-point a defined starting value of 1 as if the hardware had reported
            // it.
            v->SetHardwareValue(1.0f, 0);
        }
    }
    for (uint32_t o = 0; o < fNumOutputChannels; ++o)
    {
        (*OutputSlot(o, kPageStrip, 6))->SetAlwaysGetFromHW(false);
        (*OutputSlot(o, kPageStrip, 7))->SetAlwaysGetFromHW(false);
        // The output's meter lives in the slot of parameter 12 but carries the identifier of
        // parameter 10, as the device link reports it; it is found only under parameter 12.
        Put(OutputSlot(o, kPageStrip, 12),
            SetupModelValue(new ValueLegacyLevelMeter(this, MakeGlobalID(kSectionOutput, o, kPageStrip, 10),
                                                      kPlugInKeyNotExported),
                            0, 32768));
    }
    // The array was zeroed by the initialiser list and is filled just this once, so plain
    // assignment loses no earlier value.
    for (uint32_t n = 0; n < kNumHostInputValues; ++n)
    {
        fHostInputValues[n] = NewHostInputName(this, n);
    }
    for (uint32_t parameter = 10; parameter <= 15; ++parameter)
    {
        Put(DeviceSlot(parameter),
            SetupModelValue(
                new Value(this, MakeGlobalID(kSectionDevice, 0, 0, parameter), kPlugInKeyNotExported),
                kModelAnyMin, kModelAnyMax));
    }
}

// The host-input names lie outside the DeviceLegacy table, so they have to be deleted here. Once
// the base destructor runs, this array no longer exists and virtual calls no longer reach this
// class.
DeviceTarnel::~DeviceTarnel()
{
    for (Value*& value : fHostInputValues)
    {
        DoAction(value, kApplyDelete);
    }
}

// A host-input request outside the accepted range ends here with null and is not passed on to
// Device: input 95 is found, while input 96, another page or another parameter is not. Other
// sections go to the base lookup.
Value* DeviceTarnel::GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                                    unsigned long parameter)
{
    if (section == kSectionHostInput)
    {
        return a < kNumHostInputValues && b == 0 && parameter == 2 ? fHostInputValues[a] : nullptr;
    }
    return Device::GetValueByName(section, a, b, parameter);
}

void DeviceTarnel::GetChannelNameValuesBasedOnScopeHostInputID(Value*& left, Value*& right)
{
    ScopeHostInputNames(this, left, right);
}

unsigned long DeviceTarnel::GetDeviceInputFeatures()
{
    return 0x7006;
}

// This list is the whole answer. The base class is not asked, so a feature that is not listed is
// refused.
bool DeviceTarnel::GetDeviceFeatures(eDeviceFeature feature)
{
    return feature == 5 || feature == 13 || feature == 14 || feature == 15 || feature == 16;
}

// Follows GetDeviceFeatures, so a feature added there also counts as an available effect.
bool DeviceTarnel::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    return GetDeviceFeatures(feature);
}

bool DeviceTarnel::GetDeviceHasHardwarePresets() const
{
    return false;
}

// The base class covers just its own table, so the action is repeated on the host-input names.
// Without this loop they would miss the model's link changes and a delete action.
void DeviceTarnel::ApplyAllValues(eApplyAllValues action)
{
    DeviceLegacy::ApplyAllValues(action);
    for (Value*& value : fHostInputValues)
    {
        DoAction(value, action);
    }
}

// ---- DeviceGlendoType

DeviceGlendoType::DeviceGlendoType(DeviceInfo const& info) : DeviceLegacy(info, 6, 4, 8), fHostInputValues{}
{
    // Only the shared values can be made at this point. CreateGlendoTypeValues calls
    // GetInputFeatures and GetMaxTrimFromInputID, and during this constructor virtual calls do not
    // yet reach the concrete model; the second one is even pure virtual here. The concrete
    // constructors therefore make that call.
    CreateValues();
}

// As with the card system, the names are not part of the base table and must go while this array
// still exists.
DeviceGlendoType::~DeviceGlendoType()
{
    for (Value*& value : fHostInputValues)
    {
        DoAction(value, kApplyDelete);
    }
}

// Requires that CreateValues has run, since input parameters 12 and 13, output parameters 6 and 7
// and bus parameters 8 and 9 are dereferenced unchecked. The caller must be the constructor of the
// concrete model, whose overrides decide which inputs get pad, phantom power and separate pair
// trim. Values stored here replace earlier ones and free them.
void DeviceGlendoType::CreateGlendoTypeValues()
{
    for (uint32_t i = 0; i < fNumInputChannels; ++i)
    {
        // An input without the feature gets no value from this method, so the inputs of one model
        // differ: input 2 has a pad on the Fenno but not on the Glendo.
        if (GetInputFeatures(i, kInputHasPad))
        {
            Put(InputSlot(i, 3),
                SetupModelValue(
                    new ValueTimer(this, InputID(i, 3), MakeChannelKey(kPlugInChannelPadOrLevel, 0, i)), 0, 1,
                    &UndoNames::kPad, &ConfigNames::kPad));
        }
        if (GetInputFeatures(i, kInputHasPhantom))
        {
            Put(InputSlot(i, 21), SetupModelValue(new ValueTimer(this, InputID(i, 21), kPlugInKeyNotExported),
                                                  0, 1, &UndoNames::kPhantom, &ConfigNames::kPhantom));
        }
        if (GetInputFeatures(i, kInputPairTrimSeparate))
        {
            Put(InputSlot(i, 23),
                SetupModelValue(new ValuePreemptive(this, InputID(i, 23), kPlugInKeyNotExported),
                                kModelAnyMin, kModelAnyMax));
        }
        // The limit comes from the concrete model. For input 2 it is 22 on the Glendo and 60 on
        // the Fenno.
        const float max = GetMaxTrimFromInputID(i);
        Put(InputSlot(i, 2),
            SetupModelValue(
                new ValueLegacyTrim(this, InputID(i, 2), MakeChannelKey(kPlugInChannelTrim, 0, i), 0, max), 0,
                max, &UndoNames::kTrim, &ConfigNames::kTrim));
        Put(InputSlot(i, 6), SetupModelValue(new ValueTimer(this, InputID(i, 6),
                                                            MakeChannelKey(kPlugInChannelPadOrLevel, 0, i)),
                                             0, 1, &UndoNames::kPhaseInvert, &ConfigNames::kPhaseInvert));
        (*InputSlot(i, 12))->SetAlwaysGetFromHW(false);
        (*InputSlot(i, 13))->SetAlwaysGetFromHW(false);
    }
    for (uint32_t o = 0; o < fNumOutputChannels; ++o)
    {
        (*OutputSlot(o, kPageStrip, 6))->SetAlwaysGetFromHW(false);
        (*OutputSlot(o, kPageStrip, 7))->SetAlwaysGetFromHW(false);
    }
    for (uint32_t b = 0; b < fNumMixBusses; ++b)
    {
        UString name;
        BusNames::StaticGetMixNameDefault(b, name);
        // Both name parameters of a bus start with the same default mix name. It is entered
        // through the hardware path because the model keeps these names itself.
        for (unsigned long parameter : {8ul, 9ul})
        {
            Value* busName = *BusSlot(b, parameter);
            busName->SetStringFromHardware(name);
            busName->SetAlwaysGetFromHW(false);
        }
    }
    for (uint32_t n = 0; n < kNumHostInputValues; ++n)
    {
        Value*& slot = fHostInputValues[n];
        // On the first call the slot is null and the delete does nothing; on a repeated call it
        // frees the former name.
        delete slot;
        slot = NewHostInputName(this, n);
    }
}

// Same rule as for the card system but with eight names: input 7 is found and input 8 gives null,
// without asking the base class.
Value* DeviceGlendoType::GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                                        unsigned long parameter)
{
    if (section == kSectionHostInput)
    {
        return a < kNumHostInputValues && b == 0 && parameter == 2 ? fHostInputValues[a] : nullptr;
    }
    return Device::GetValueByName(section, a, b, parameter);
}

void DeviceGlendoType::GetChannelNameValuesBasedOnScopeHostInputID(Value*& left, Value*& right)
{
    ScopeHostInputNames(this, left, right);
}

unsigned long DeviceGlendoType::GetDeviceInputFeatures()
{
    return 44;
}

// Feature 5 is the single one granted. GetDeviceEffectAvailable gives the same answer through this
// method.
bool DeviceGlendoType::GetDeviceFeatures(eDeviceFeature feature)
{
    return feature == 5;
}

bool DeviceGlendoType::GetDeviceEffectAvailable(eDeviceFeature feature)
{
    return GetDeviceFeatures(feature);
}

// Table first, then the eight names, which the base class does not know about.
void DeviceGlendoType::ApplyAllValues(eApplyAllValues action)
{
    DeviceLegacy::ApplyAllValues(action);
    for (Value*& value : fHostInputValues)
    {
        DoAction(value, action);
    }
}

// ---- DeviceGlendo and DeviceFenno

DeviceGlendo::DeviceGlendo(DeviceInfo const& info) : DeviceGlendoType(info)
{
    // Here the object is already a DeviceGlendo, so the virtual questions asked while creating the
    // values are answered by the two methods below.
    CreateGlendoTypeValues();
    AddInputPrePostValue();
}

// The two features given as plain numbers hold for any input index, without a range check. Pad,
// phantom power and separate pair trim belong to inputs 0 and 1, and everything else is refused.
bool DeviceGlendo::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (feature == 4 || feature == 8192)
    {
        return true;
    }
    if (feature == kInputHasPad || feature == kInputHasPhantom || feature == kInputPairTrimSeparate)
    {
        return input < 2;
    }
    return false;
}

// Gives 60 dB for inputs 0 and 1, 22 dB for 2 and 3, and 12 dB for 4 and 5. An index beyond the
// six inputs gives 0.
float DeviceGlendo::GetMaxTrimFromInputID(unsigned long input)
{
    return input < 2 ? 60.0f : input < 4 ? 22.0f : input < 6 ? 12.0f : 0.0f;
}

DeviceFenno::DeviceFenno(DeviceInfo const& info) : DeviceGlendoType(info)
{
    // Called here and not in the base constructor for the same reason as in DeviceGlendo: it needs
    // this class's overrides.
    CreateGlendoTypeValues();
    AddInputPrePostValue();
}

// Differs from the Glendo in the limit: inputs 0 to 3 have pad, phantom power and separate pair
// trim. CreateGlendoTypeValues creates the matching values from these answers, so a changed limit
// also changes which parameters exist.
bool DeviceFenno::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (feature == 4 || feature == 8192)
    {
        return true;
    }
    if (feature == kInputHasPad || feature == kInputHasPhantom || feature == kInputPairTrimSeparate)
    {
        return input < 4;
    }
    return false;
}

// Inputs 0 to 3, the same ones that have a pad, reach 60 dB; inputs 4 and 5 reach 12 dB. Keep the
// first limit in step with GetInputFeatures.
float DeviceFenno::GetMaxTrimFromInputID(unsigned long input)
{
    return input < 4 ? 60.0f : input < 6 ? 12.0f : 0.0f;
}
