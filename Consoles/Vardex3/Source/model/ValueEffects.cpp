/*
 * Converts pan, compressor and reverb values between hardware units and control positions, with
 * texts for some of them, and carries out their edits. The pan display runs its own sequence: a
 * change is converted by the current kind, stored and broadcast, sent to the core device, and then
 * passed to the modifier gang. The other values with graph handles supply conversions and leave
 * the sequence to ApplyEdit, which the reverb time and crossover call directly so that handles
 * hear first. Bounds set in a constructor matter later, because the crossover conversions read
 * them back from fMinValue and fMaxValue.
 */
#include "model/ValueEffects.h"

#include "model/CoreDevice.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/StringDisplays.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace
{
void SetEffectStart(Value* value, float number, float defaultValue, float min, float max)
{
    // The start number goes in as its raw float bits, so 1.0 is passed as 0x3F800000 and not as
    // the integer 1.
    value->SetAsUInt32(std::bit_cast<uint32_t>(number));
    value->SetDefaultValue(defaultValue);
    value->SetMinValue(min);
    value->SetMaxValue(max);
}

UString PrintNumber(char const* format, double x)
{
    // snprintf cuts longer text to 15 characters and still terminates it.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, x);
    return UString(buffer, UString::kMacRomanEncoding);
}
} // namespace

// ---- ValuePanFX

ValuePanFX::ValuePanFX(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key), fType(kKindPan)
{
}

unsigned long ValuePanFX::GetShownParameter() const
{
    if (fType == kKindWidth)
    {
        return 6;
    }
    // A kind that is neither width nor balance counts as pan, here and in the conversions.
    return fType == kKindBalance ? 5 : 3;
}

void ValuePanFX::GetUIControlValue(float& controlValue, unsigned long& kind)
{
    controlValue = ConvertToUIControlValue(fValue);
    kind = fType;
}

float ValuePanFX::GetUIControlDefaultValue()
{
    // The default is a hardware number, 1 for full width or 0 for centre, and goes through the
    // conversion: (0 + 1) * 0.5 gives 0.5.
    return ConvertToUIControlValue(ShowsWidth() ? 1.0f : 0.0f);
}

void ValuePanFX::ApplyChange(float hardwareValue, unsigned long flags, UIControl* source)
{
    CreateUndoEventNotifyListenersAndSetHW(hardwareValue, flags, source);
    // Any of the three low flag bits starts the gang. It is addressed by the parameter shown, such
    // as 3 for pan, not by the display's own ID, and runs after this value is already stored and
    // broadcast.
    if ((flags & 7) != 0 && fDevice != nullptr)
    {
        fDevice->ApplyValueMods(GlobalIDWithParameter(fGlobalID, static_cast<uint32_t>(GetShownParameter())),
                                hardwareValue, flags, this);
    }
}

void ValuePanFX::SetUIControlValue(float controlValue, unsigned long flags, UIControl* source)
{
    ApplyChange(ConvertFromUIControlValue(controlValue), flags, source);
}

void ValuePanFX::SetPlugInHostValue(float plugInValue, unsigned long flags)
{
    if (!std::isfinite(plugInValue))
    {
        return;
    }
    const float x = ConvertFromPlugInHostValue(plugInValue);
    // A finite input can still overflow: for pan, a number near the float maximum becomes infinite
    // when doubled.
    if (!std::isfinite(x))
    {
        return;
    }
    // No control caused this change, so no view is left out of the broadcast.
    ApplyChange(x, flags, nullptr);
}

void ValuePanFX::GetHardwareValueWithType(float& hardwareValue, unsigned long& kind)
{
    hardwareValue = fValue;
    kind = fType;
}

void ValuePanFX::SetHardwareValue(float hardwareValue, unsigned long kind)
{
    // Runs while fValue still holds the previous number; keep it ahead of the assignment.
    CheckIfConfigChanged(hardwareValue);
    fHasBeenInitialized = true;
    fValue = hardwareValue;
    fType = static_cast<uint32_t>(kind);
}

void ValuePanFX::SetHardwareValueFromVardexState(float hardwareValue, unsigned long kind)
{
    SetHardwareValue(hardwareValue, kind);
}

void ValuePanFX::BroadcastToViews()
{
    BroadcastToOSCServer(nullptr);
    BroadcastToPlugInHost(fValue);
    BroadcastToUIControls(fValue, fType, nullptr);
}

UString ValuePanFX::GetUIStringWithHardwareValue(float hardwareValue)
{
    return PrintNumber("%0.2f", hardwareValue);
}

float ValuePanFX::ConvertToUIControlValue(float hardwareValue)
{
    return ShowsWidth() ? hardwareValue : (hardwareValue + 1.0f) * 0.5f;
}

float ValuePanFX::ConvertFromUIControlValue(float controlValue)
{
    return ShowsWidth() ? controlValue : controlValue * 2.0f - 1.0f;
}

float ValuePanFX::ConvertToPlugInHostValue(float hardwareValue)
{
    // Pan -1, 0 and 1 give 0, 64 and 128; width 0.5 gives 64.
    return ShowsWidth() ? hardwareValue * 128.0f : (hardwareValue + 1.0f) * 128.0f * 0.5f;
}

float ValuePanFX::ConvertFromPlugInHostValue(float plugInValue)
{
    // 0.0078125 is 1/128. For pan, 96 gives 96 * 2 / 128 - 1 = 0.5.
    return ShowsWidth() ? plugInValue * 0.0078125f : plugInValue * 2.0f * 0.0078125f - 1.0f;
}

void ValuePanFX::CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                        void* source)
{
    // The undo event and the configuration check both come before fValue is overwritten, and the
    // broadcasts after it. The caller's flags go to the undo event and the core device, while the
    // views receive the kind in their place.
    CreateUndoEvent(hardwareValue, flags);
    CheckIfConfigChanged(hardwareValue);
    fValue = hardwareValue;
    BroadcastToOSCServer(static_cast<OSCDevice*>(source));
    BroadcastToPlugInHost(fValue);
    BroadcastToUIControls(fValue, fType, static_cast<UIControl*>(source));
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->SetValueByParamID(fGlobalID, fValue, flags);
    }
}

// ---- ValueRatio and ValueThreshold

ValueRatio::ValueRatio(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptiveWithControlPoints(device, globalID, key)
{
    SetEffectStart(this, 1.0f, 1.0f, 1.0f, 10.0f);
    TransferStringDisplay(new StringDisplayCompRatio);
}

float ValueRatio::ConvertToUIControlValue(float hardwareValue)
{
    // A ratio of 4 gives 3 / 9, about 0.33; position 0.5 comes back as 5.5.
    return (hardwareValue - 1.0f) / 9.0f;
}

float ValueRatio::ConvertFromUIControlValue(float controlValue)
{
    return controlValue * 9.0f + 1.0f;
}

ValueThreshold::ValueThreshold(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptiveWithControlPoints(device, globalID, key)
{
    SetEffectStart(this, 0, 0, -48.0f, 0);
    TransferStringDisplay(new StringDisplayCompThreshold);
}

float ValueThreshold::ConvertToUIControlValue(float hardwareValue)
{
    // -12 dB gives 36 / 48 = 0.75, and anything above 0 dB stays at 1.
    return ClampControlPosition((hardwareValue + 48.0f) / 48.0f);
}

float ValueThreshold::ConvertFromUIControlValue(float controlValue)
{
    return controlValue * 48.0f - 48.0f;
}

// ---- ValueReverbTime

ValueReverbTime::ValueReverbTime(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptiveWithControlPoints(device, globalID, key)
{
    SetEffectStart(this, 0, 0, 0, 100.0f);
}

void ValueReverbTime::SetUIControlValue(float controlValue, unsigned long /*flags*/, UIControl* source)
{
    // The source is named both as view and as handle, so it gets no echo in either role. The
    // caller's flags are dropped.
    ApplyEdit(ConvertFromUIControlValue(controlValue), nullptr, source, source, true);
}

void ValueReverbTime::BroadcastToViews()
{
    BroadcastToOSCServer(nullptr);
    BroadcastToControlPoints(fValue, 0, nullptr);
    BroadcastToUIControls(fValue, 0, nullptr);
}

UString ValueReverbTime::GetUIStringWithHardwareValue(float hardwareValue)
{
    // 49.6 becomes 50.1 and shows as 50%. Adding 0.5 rounds halves up only for positive numbers.
    const long percent = SaturateToLong(static_cast<double>(hardwareValue) + 0.5);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld%%", percent);
    return UString(buffer, UString::kMacRomanEncoding);
}

float ValueReverbTime::ConvertToUIControlValue(float hardwareValue)
{
    return ClampControlPosition(hardwareValue / 100.0f);
}

float ValueReverbTime::ConvertFromUIControlValue(float controlValue)
{
    return controlValue * 100.0f;
}

// ---- ValueReverbCrossover

ValueReverbCrossover::ValueReverbCrossover(Device* device, unsigned long globalID, PlugInPropertyKey key,
                                           float lowest, float highest)
    : ValuePreemptiveWithControlPoints(device, globalID, key)
{
    // The bounds must be above 0 and differ, since the conversions take their logarithms and
    // divide by the difference. The start value 0 lies below them; its logarithm is minus
    // infinity, which clamps to position 0.
    SetEffectStart(this, 0, 0, lowest, highest);
}

void ValueReverbCrossover::SetUIControlValue(float controlValue, unsigned long /*flags*/, UIControl* source)
{
    ApplyEdit(ConvertFromUIControlValue(controlValue), nullptr, source, source, true);
}

void ValueReverbCrossover::BroadcastToViews()
{
    BroadcastToOSCServer(nullptr);
    BroadcastToControlPoints(fValue, 0, nullptr);
    BroadcastToUIControls(fValue, 0, nullptr);
}

UString ValueReverbCrossover::GetUIStringWithHardwareValue(float hardwareValue)
{
    return StringDisplayFreq().ConvertToString(this, hardwareValue);
}

float ValueReverbCrossover::ConvertToUIControlValue(float hardwareValue)
{
    const float a = log10f(fMinValue);
    const float b = log10f(fMaxValue);
    // With bounds 20 and 20000, 200 Hz lies one decade up out of three and gives 1/3. A negative
    // frequency has no logarithm and ends at 1.
    return ClampControlPosition((log10f(hardwareValue) - a) / (b - a));
}

float ValueReverbCrossover::ConvertFromUIControlValue(float controlValue)
{
    // The ends as they stand (the single-precision logarithms would miss them by a little).
    if (!(controlValue > 0))
    {
        return fMinValue;
    }
    if (controlValue >= 1)
    {
        return fMaxValue;
    }
    const double a = log10f(fMinValue);
    const double b = log10f(fMaxValue);
    const double k = 1.0 / (b - a);
    // Equals 10 to the power a + controlValue * (b - a): with bounds 20 and 20000, position 1/3
    // gives 10^2.301, about 200 Hz.
    float x = static_cast<float>(std::pow(10.0, (a * k + controlValue) / k));
    // Rounding near the ends can step just outside the bounds, so the result is clamped again.
    if (!(x >= fMinValue))
    {
        x = fMinValue;
    }
    return x > fMaxValue ? fMaxValue : x;
}

// ---- ValueReverbPrimaryTime

ValueReverbPrimaryTime::ValueReverbPrimaryTime(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key), fScale(100.0, 60000.0, 2000.0)
{
    // The range 100 to 60000 is also given to fScale above. The conversions use fScale alone, so
    // both places must change together.
    SetEffectStart(this, 500.0f, 0, 100.0f, 60000.0f);
}

UString ValueReverbPrimaryTime::GetUIStringWithHardwareValue(float hardwareValue)
{
    return StringDisplayTime().ConvertToString(this, hardwareValue);
}

float ValueReverbPrimaryTime::ConvertToUIControlValue(float hardwareValue)
{
    return static_cast<float>(fScale.ValueToFraction(hardwareValue));
}

float ValueReverbPrimaryTime::ConvertFromUIControlValue(float controlValue)
{
    // Uses the same scale as the other direction, so position 0.5 comes back as 2000 ms.
    return static_cast<float>(fScale.FractionToValue(controlValue));
}
