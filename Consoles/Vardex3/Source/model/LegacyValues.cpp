/*
 * Converts the values of the earlier interface models between hardware, control and plug-in units,
 * and refuses outside changes for constants. The scalers and the trim share two linear helpers and
 * take their limits from the range fields of the value itself. The fader, bus assignment and meter
 * use fixed scales or codes instead. Conversions come in opposite pairs, so a change to one
 * direction needs the matching change in the other.
 */
#include "model/LegacyValues.h"

#include "model/DigiVolString.h"
#include "model/Saturate.h"
#include "model/ValueMath.h"

#include <cmath>

namespace
{
constexpr double kOneOver32768 = 1.0 / 32768.0; // 2^-15

// A control position from 0 to 1 for a value in [min, max], and back, for the scaler values.
float ToControlPosition(float value, float min, float max)
{
    return static_cast<float>(ScaleLinear(value, min, max, 0.0, 1.0));
}

// Computed in double to limit rounding before the result is narrowed to float. The position is not
// clamped: with a range of 0 to 100, a position of 1.5 gives 150. With equal limits the product is
// zero and the result is min.
float FromControlPosition(float position, float min, float max)
{
    return static_cast<float>(static_cast<double>(min) +
                              static_cast<double>(position) * (static_cast<double>(max) - min));
}
} // namespace

// ---- ValueTimerScaler

ValueTimerScaler::ValueTimerScaler(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValueTimer(device, globalID, key)
{
}

float ValueTimerScaler::ConvertToUIControlValue(float hardwareValue)
{
    return ToControlPosition(hardwareValue, fMinValue, fMaxValue);
}

float ValueTimerScaler::ConvertFromUIControlValue(float controlValue)
{
    return FromControlPosition(controlValue, fMinValue, fMaxValue);
}

// ---- ValueLegacyTrim

ValueLegacyTrim::ValueLegacyTrim(Device* device, unsigned long globalID, PlugInPropertyKey key, float min,
                                 float max)
    : ValueTimer(device, globalID, key)
{
    // The start and default are 0 whatever range the caller passes in.
    fValue = 0;
    fDefaultValue = 0;
    fMinValue = min;
    fMaxValue = max;
}

UString ValueLegacyTrim::GetUIStringWithHardwareValue(float hardwareValue)
{
    const long n = SaturateFloorToLong(hardwareValue);
    UString text;
    // Only positive numbers get a plus sign here, so 6 reads "+6" and 0 reads "0".
    if (n >= 1)
    {
        text.assign("+", UString::kOneByteEncoding);
    }
    text.append(NumToUString(n, kDecimalFormat));
    return text;
}

float ValueLegacyTrim::ConvertToUIControlValue(float hardwareValue)
{
    return ToControlPosition(hardwareValue, fMinValue, fMaxValue);
}

// The floor goes towards the lower number below zero as well: with a range of -10 to 10, a
// position of 0.33 gives -3.4 and so -4.
float ValueLegacyTrim::ConvertFromUIControlValue(float controlValue)
{
    return std::floor(fMinValue + controlValue * (fMaxValue - fMinValue));
}

// The range's start becomes 64 and its end 255, without rounding. With a range of -10 to 10, a
// trim of 0 becomes 159.5, and the reverse conversion brings that back to 0.
float ValueLegacyTrim::ConvertToPlugInHostValue(float hardwareValue)
{
    return static_cast<float>(ScaleLinear(hardwareValue, fMinValue, fMaxValue, 64.0, 255.0));
}

float ValueLegacyTrim::ConvertFromPlugInHostValue(float plugInValue)
{
    return static_cast<float>(ScaleLinear(plugInValue, 64.0, 255.0, fMinValue, fMaxValue));
}

// ---- ValueLegacyFader

ValueLegacyFader::ValueLegacyFader(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValueTimer(device, globalID, key)
{
}

// Goes through the control conversion first, so the text shows the stepped volume the fader would
// take and not the raw position.
UString ValueLegacyFader::GetUIStringWithUIValue(float controlValue)
{
    return GetUIStringWithHardwareValue(ConvertFromUIControlValue(controlValue));
}

UString ValueLegacyFader::GetUIStringWithHardwareValue(float hardwareValue)
{
    char buffer[128];
    DigiVolToDecibelString(SaturateToLong(hardwareValue), buffer, sizeof buffer);
    UString text(buffer, UString::kOneByteEncoding);
    text.append(" dB", UString::kOneByteEncoding);
    return text;
}

float ValueLegacyFader::ConvertToUIControlValue(float hardwareValue)
{
    double x = hardwareValue;
    // Not-a-number has to be caught before the clamp, since both comparisons there are false for
    // it and it would pass straight through.
    if (std::isnan(x))
    {
        x = 0;
    }
    x = x < 0 ? 0 : (x > kUnity ? kUnity : x);
    return static_cast<float>(x * kOneOver32768);
}

float ValueLegacyFader::ConvertFromUIControlValue(float controlValue)
{
    const uint32_t n = SaturateToUInt32(static_cast<double>(controlValue) * kUnity);
    // Must come before the mask: a position of 2.0 gives 65536, whose masked bits are all zero, so
    // an overshoot would otherwise silence the fader.
    if (n > 32768)
    {
        return kUnity;
    }
    // Clearing the low byte rounds down to a multiple of 256. A position of 0.999 gives about
    // 32735, which becomes 32512, while exactly 32768 survives the mask unchanged.
    return static_cast<float>(n & 0xFF00u);
}

// ---- ValueLegacyBusAssign

ValueLegacyBusAssign::ValueLegacyBusAssign(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValueTimer(device, globalID, key)
{
}

float ValueLegacyBusAssign::ConvertToUIControlValue(float hardwareValue)
{
    // Exact comparison is sound here because 0 and 255 are both represented exactly in a float.
    // Code 255 shares its control value with 0, so it is the one code that does not survive the
    // round trip.
    return hardwareValue == 0 ? 255.0f : hardwareValue;
}

float ValueLegacyBusAssign::ConvertFromUIControlValue(float controlValue)
{
    return controlValue == 255.0f ? 0.0f : controlValue;
}

// ---- ValueLegacyLevelMeter

ValueLegacyLevelMeter::ValueLegacyLevelMeter(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : Value(device, globalID, key)
{
}

float ValueLegacyLevelMeter::ConvertToUIControlValue(float hardwareValue)
{
    return static_cast<float>(hardwareValue * kOneOver32768);
}

float ValueLegacyLevelMeter::ConvertFromUIControlValue(float controlValue)
{
    return static_cast<float>(controlValue * 32768.0);
}

// ---- ValueSimpleConst

ValueSimpleConst::ValueSimpleConst(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : Value(device, globalID, key)
{
}

// Writes the fields directly because the ordinary setters of this class do nothing. No listener is
// notified from here, and a second call replaces the number.
void ValueSimpleConst::SetConstant(float value)
{
    fValue = value;
    fHasBeenInitialized = true;
}

// The empty bodies are what keeps the constant constant. If the base class gains another way to
// change the value, it needs an empty override here too.
void ValueSimpleConst::RestoreValue(Zorbine::UndoItem*) {}
void ValueSimpleConst::SetUIControlValue(float, unsigned long, UIControl*) {}
void ValueSimpleConst::SetPlugInHostValue(float, unsigned long) {}
void ValueSimpleConst::SetOSCDeviceValue(float, OSCDevice*) {}
void ValueSimpleConst::SetHardwareValue(float, unsigned long) {}
void ValueSimpleConst::SetHardwareValueFromVardexState(float, unsigned long) {}
void ValueSimpleConst::CreateUndoEventNotifyListenersAndSetHW(float, unsigned long, void*) {}
void ValueSimpleConst::SetConfigManagerValue(boost::shared_ptr<Zorbine::Item> const&, bool) {}

// ---- ValuePreemptiveScaler

ValuePreemptiveScaler::ValuePreemptiveScaler(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : ValuePreemptive(device, globalID, key)
{
}

// Uses the same helpers as ValueTimerScaler, so both scalers give equal positions for equal ranges
// although their base classes differ.
float ValuePreemptiveScaler::ConvertToUIControlValue(float hardwareValue)
{
    return ToControlPosition(hardwareValue, fMinValue, fMaxValue);
}

float ValuePreemptiveScaler::ConvertFromUIControlValue(float controlValue)
{
    return FromControlPosition(controlValue, fMinValue, fMaxValue);
}

float ValuePreemptiveScaler::ConvertToPlugInHostValue(float hardwareValue)
{
    return hardwareValue;
}

float ValuePreemptiveScaler::ConvertFromPlugInHostValue(float plugInValue)
{
    return plugInValue;
}
