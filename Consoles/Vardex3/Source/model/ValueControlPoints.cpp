/*
 * Gives a value a second list of listeners, the control points, which have their own unit
 * conversion beside the one for ordinary controls. Edits from a control point, a control or an OSC
 * client are converted to hardware units and meet in ApplyEdit, which records, stores and sends
 * the number and then tells both lists. The frequency, Q and gain values at the end build on this
 * and supply their starting state and their mapping to control positions. A separate value type
 * reports to a console client when an effect is switched on.
 */
#include "model/ValueControlPoints.h"

#include "model/ConsoleClient.h"
#include "model/CoreDevice.h"
#include "model/StringDisplays.h"
#include "model/UIControl.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Limits a position to 0 to 1. Not-a-number fails both the first test and the negated second one,
// so it comes out as 1.
float ClampControlPosition(float u)
{
    if (u < 0)
    {
        return 0;
    }
    if (!(u <= 1))
    {
        return 1;
    }
    return u;
}

// ---- ValuePreemptiveSimpleEffectsEnable

ValuePreemptiveSimpleEffectsEnable::ValuePreemptiveSimpleEffectsEnable(Device* device, unsigned long globalID,
                                                                       PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key), fConsoleClient(nullptr)
{
}

void ValuePreemptiveSimpleEffectsEnable::SetUIControlValue(float controlValue, unsigned long flags,
                                                           UIControl* source)
{
    Value::SetUIControlValue(controlValue, flags, source);
    // The client hears of it only after the value has been stored and broadcast, and only for a
    // position of exactly 1. Flag bit 4 suppresses the call, although the base class still passes
    // such an edit to ApplyValueMods.
    if (fConsoleClient != nullptr && (flags & 4) == 0 && controlValue == 1.0f)
    {
        fConsoleClient->EffectEnabled(this);
    }
}

// ---- ValuePreemptiveWithControlPoints

ValuePreemptiveWithControlPoints::ValuePreemptiveWithControlPoints(Device* device, unsigned long globalID,
                                                                   PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key)
{
}

float ValuePreemptiveWithControlPoints::ConvertToControlPointValue(float hardwareValue)
{
    return hardwareValue;
}

float ValuePreemptiveWithControlPoints::ConvertFromControlPointValue(float controlPointValue)
{
    return controlPointValue;
}

// Stores the bare pointer once, without taking ownership. A control point must be disconnected
// before it is destroyed, because broadcasts call through this pointer.
void ValuePreemptiveWithControlPoints::SetControlPoint(UIControl* control)
{
    if (std::find(fControlPoints.begin(), fControlPoints.end(), control) == fControlPoints.end())
    {
        fControlPoints.push_back(control);
    }
}

void ValuePreemptiveWithControlPoints::DisconnectControlPoint(UIControl* control)
{
    auto found = std::find(fControlPoints.begin(), fControlPoints.end(), control);
    if (found != fControlPoints.end())
    {
        fControlPoints.erase(found);
    }
}

float ValuePreemptiveWithControlPoints::GetControlPointValue()
{
    return ConvertToControlPointValue(fValue);
}

void ValuePreemptiveWithControlPoints::BroadcastToControlPoints(float hardwareValue, unsigned long flags,
                                                                UIControl* except)
{
    const float converted = ConvertToControlPointValue(hardwareValue);
    // A handle may disconnect itself (or others) while it is told; only those still listed are called.
    const std::vector<UIControl*> handles = fControlPoints;
    for (UIControl* handle : handles)
    {
        if (handle == nullptr || handle == except)
        {
            continue;
        }
        if (std::find(fControlPoints.begin(), fControlPoints.end(), handle) == fControlPoints.end())
        {
            continue;
        }
        handle->SetValue(this, converted, flags);
    }
}

void ValuePreemptiveWithControlPoints::ApplyEdit(float hardwareValue, OSCDevice* oscSource,
                                                 UIControl* viewSource, UIControl* handleSource,
                                                 bool handlesFirst)
{
    // Both calls read fValue as the old number, so they have to precede the assignment. The
    // hardware is told before any listener here, unlike in the base class's change path.
    CreateUndoEvent(hardwareValue, 0);
    CheckIfConfigChanged(hardwareValue);
    fValue = hardwareValue;
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->SetValueByParamID(fGlobalID, fValue, 0);
    }
    BroadcastToOSCServer(oscSource);
    if (handlesFirst)
    {
        BroadcastToControlPoints(fValue, 0, handleSource);
        BroadcastToUIControls(fValue, 0, viewSource);
    }
    else
    {
        BroadcastToUIControls(fValue, 0, viewSource);
        BroadcastToControlPoints(fValue, 0, handleSource);
    }
}

void ValuePreemptiveWithControlPoints::SetControlPointValue(float controlPointValue, UIControl* source)
{
    // The source is left out of the control points only; if it is also bound as an ordinary
    // control, it is told through that list.
    ApplyEdit(ConvertFromControlPointValue(controlPointValue), nullptr, nullptr, source, false);
}

void ValuePreemptiveWithControlPoints::SetUIControlValue(float controlValue, unsigned long /*flags*/,
                                                         UIControl* source)
{
    // The source is passed for both lists, so a control that is in both is not called back by its
    // own edit.
    ApplyEdit(ConvertFromUIControlValue(controlValue), nullptr, source, source, false);
}

void ValuePreemptiveWithControlPoints::SetOSCDeviceValue(float controlValue, OSCDevice* source)
{
    if (!std::isfinite(controlValue))
    {
        return;
    }
    const float x = ConvertFromUIControlValue(controlValue);
    // A finite position can still overflow in the conversion: ValueGain multiplies by 40, which
    // turns 1e38 into infinity.
    if (!std::isfinite(x))
    {
        return;
    }
    ApplyEdit(x, source, nullptr, nullptr, false);
}

void ValuePreemptiveWithControlPoints::BroadcastToViews()
{
    BroadcastToOSCServer(nullptr);
    BroadcastToUIControls(fValue, 0, nullptr);
    BroadcastToControlPoints(fValue, 0, nullptr);
}

// ---- The EQ band values

namespace
{
// log10 of the audible band's ends, in single precision.
const float kLogFreqLow = log10f(20.0f);
const float kLogFreqHigh = log10f(20000.0f);

void SetStart(Value* value, float number, float defaultValue, float min, float max,
              Value::StringDisplay* display)
{
    // Sets the starting number through its raw bits, which avoids an undo step, a hardware write
    // and any broadcast during construction. The bits survive the round trip exactly. The value
    // takes ownership of the display passed in.
    value->SetAsUInt32(std::bit_cast<uint32_t>(number));
    value->SetDefaultValue(defaultValue);
    value->SetMinValue(min);
    value->SetMaxValue(max);
    value->TransferStringDisplay(display);
}
} // namespace

ValueFreq::ValueFreq(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptiveWithControlPoints(device, globalID, key)
{
    SetStart(this, 500.0f, 500.0f, 20.0f, 20000.0f, new StringDisplayKQEQFreq);
}

float ValueFreq::ConvertToUIControlValue(float hardwareValue)
{
    // The range spans three decades, so each third of the travel is a factor of ten: 200 sits at
    // about 0.333 and the default of 500 at about 0.466. A hardware value of 0 has a logarithm of
    // minus infinity and is clamped to 0.
    return ClampControlPosition((log10f(hardwareValue) - kLogFreqLow) / (kLogFreqHigh - kLogFreqLow));
}

float ValueFreq::ConvertFromUIControlValue(float controlValue)
{
    // The single-precision logarithm of 20 lies a little above the true one, so the formula would
    // give 20.000002 at the bottom of the control: the ends are taken as they stand.
    if (!(controlValue > 0))
    {
        // Not-a-number ends up here too, since the negated comparison holds for it.
        return 20.0f;
    }
    if (controlValue >= 1)
    {
        return 20000.0f;
    }
    const double low = kLogFreqLow;
    const double k = 1.0 / (static_cast<double>(kLogFreqHigh) - low);
    // Inverse of the logarithmic mapping, computed in double: a position of 0.5 gives about 632.5,
    // the geometric middle of 20 and 20000. Rounding near the ends could still leave the range,
    // hence the limits that follow.
    float f = static_cast<float>(std::pow(10.0, (low * k + controlValue) / k));
    if (!(f >= 20.0f))
    {
        f = 20.0f;
    }
    return f > 20000.0f ? 20000.0f : f;
}

ValueQ::ValueQ(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptiveWithControlPoints(device, globalID, key)
{
    SetStart(this, 1.0f, 1.0f, 0.01f, 3.0f, new StringDisplayKQEQQ);
}

float ValueQ::ConvertToUIControlValue(float hardwareValue)
{
    // Linear over a span of 2.99, from 0.01 to 3: a Q of 1 lies at about 0.331.
    return ClampControlPosition((hardwareValue - 0.01f) / 2.99f);
}

float ValueQ::ConvertFromUIControlValue(float controlValue)
{
    // Does not clamp, so a position outside 0 to 1 gives a Q outside the range; 0.5 gives 1.505.
    return controlValue * 2.99f + 0.01f;
}

ValueGain::ValueGain(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptiveWithControlPoints(device, globalID, key)
{
    SetStart(this, 0.0f, 0.0f, -20.0f, 20.0f, new StringDisplayKQEQGain);
}

float ValueGain::ConvertToUIControlValue(float hardwareValue)
{
    // Linear and centred, so a gain of 0 sits at 0.5. The position is not clamped, unlike for
    // frequency and Q: a stored gain of 30 gives 1.25.
    return (hardwareValue + 20.0f) / 40.0f;
}

float ValueGain::ConvertFromUIControlValue(float controlValue)
{
    return controlValue * 40.0f - 20.0f;
}
