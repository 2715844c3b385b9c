/*
 * Converts fader gains, trims and the balance/width switch between hardware, control and
 * control-surface units, and formats trim and reverb send texts. Each class only overrides
 * conversions or text; storing and broadcasting stay with ValuePreemptive. The two directions of a
 * conversion must stay inverses, or a control would jump when its own change is reported back.
 * Trims take their range from fMinValue and fMaxValue at each call.
 */
#include "model/ValueFXConversions.h"

#include "model/MixerMath.h"
#include "model/Saturate.h"
#include "model/ValueMath.h"

#include <cmath>

namespace
{
constexpr double kFXOneOver32768 = 1.0 / 32768.0; // 2^-15
} // namespace

// ---- ValueFaderFX

ValueFaderFX::ValueFaderFX(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key)
{
}

float ValueFaderFX::ConvertToUIControlValue(float hardwareValue)
{
    // A gain of 0.25 sits at 0.5. A negative gain would give not-a-number.
    return sqrtf(hardwareValue);
}

float ValueFaderFX::ConvertFromUIControlValue(float controlValue)
{
    return controlValue * controlValue;
}

float ValueFaderFX::ConvertToPlugInHostValue(float hardwareValue)
{
    // Unity gives 32768 and a gain of 0.25 gives 16384.
    return static_cast<float>(static_cast<double>(sqrtf(hardwareValue)) * 32768.0);
}

float ValueFaderFX::ConvertFromPlugInHostValue(float plugInValue)
{
    const float u = static_cast<float>(static_cast<double>(plugInValue) * kFXOneOver32768);
    // Squaring undoes the root: 16384 gives 0.5, then 0.25.
    return u * u;
}

// ---- ValueTrimFX

ValueTrimFX::ValueTrimFX(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key)
{
}

UString ValueTrimFX::GetUIStringWithHardwareValue(float hardwareValue)
{
    // Not-a-number fails both tests below and shows as 0.
    long n = 0;
    if (hardwareValue > 0)
    {
        n = SaturateToLong(static_cast<double>(hardwareValue) + 0.5);
    }
    else if (hardwareValue < 0)
    {
        n = SaturateToLong(hardwareValue);
    }
    UString text;
    // Tests the rounded number, so 0.3 shows as "0" without a plus sign.
    if (n >= 1)
    {
        text.assign("+", UString::kOneByteEncoding);
    }
    text.append(NumToUString(n, kDecimalFormat));
    return text;
}

float ValueTrimFX::ConvertToUIControlValue(float hardwareValue)
{
    // If both bounds are equal, ScaleLinear returns position 0 instead of dividing by zero.
    return static_cast<float>(ScaleLinear(hardwareValue, fMinValue, fMaxValue, 0.0, 1.0));
}

float ValueTrimFX::ConvertFromUIControlValue(float controlValue)
{
    const double r = static_cast<double>(fMinValue) +
                     static_cast<double>(controlValue) * (static_cast<double>(fMaxValue) - fMinValue);
    // Rounding can leave a tiny remainder where the control stands at 0 dB; snapping stores an
    // exact 0.
    if (std::fabs(r) <= static_cast<double>(kZeroSnap))
    {
        return 0.0f;
    }
    return static_cast<float>(r);
}

float ValueTrimFX::ConvertToPlugInHostValue(float hardwareValue)
{
    return static_cast<float>(ScaleLinear(hardwareValue, fMinValue, fMaxValue, 64.0, 255.0));
}

float ValueTrimFX::ConvertFromPlugInHostValue(float plugInValue)
{
    return static_cast<float>(ScaleLinear(plugInValue, 64.0, 255.0, fMinValue, fMaxValue));
}

// ---- ValueBalWidthPrefFX

ValueBalWidthPrefFX::ValueBalWidthPrefFX(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key)
{
}

float ValueBalWidthPrefFX::ConvertToUIControlValue(float hardwareValue)
{
    // The inversion keeps only zero or not zero: a stored 2 shows as 0, and writing that back
    // stores 1.
    return hardwareValue == 0 ? 1.0f : 0.0f;
}

float ValueBalWidthPrefFX::ConvertFromUIControlValue(float controlValue)
{
    return controlValue == 0 ? 1.0f : 0.0f;
}

float ValueBalWidthPrefFX::ConvertToPlugInHostValue(float hardwareValue)
{
    // Not inverted, unlike the control: a stored 1 reaches the control surface as 1 while the
    // control shows 0.
    return hardwareValue;
}

float ValueBalWidthPrefFX::ConvertFromPlugInHostValue(float plugInValue)
{
    return plugInValue;
}

// ---- ValueReverbSendReturnFX and ValueLevelMeterFX

ValueReverbSendReturnFX::ValueReverbSendReturnFX(Device* device, unsigned long globalID,
                                                 PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key)
{
}

UString ValueReverbSendReturnFX::GetUIStringWithHardwareValue(float hardwareValue)
{
    return LinearToDecibelUString(hardwareValue);
}

ValueLevelMeterFX::ValueLevelMeterFX(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key)
{
}
