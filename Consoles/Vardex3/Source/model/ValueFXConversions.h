#pragma once
// The effects generation's value classes that differ from ValuePreemptive only in how they
// convert between hardware, control and plug-in units or in their text: faders, input trims, the
// balance/width preference, reverb sends and returns, meters, and the scaled reverb, compressor
// and generator values.
#include "model/LegacyValues.h"
#include "model/ValuePreemptive.h"

// A fader whose hardware value is a linear gain (1 at unity). Controls see its square root,
// control surfaces the square root x 32768.
class ValueFaderFX : public ValuePreemptive
{
public:
    ValueFaderFX(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
};

// An input or instrument trim in decibels over the model's trim range. Controls see 0 to 1,
// control surfaces 64 to 255; a control position that lands within 3e-5 of 0 dB gives exactly 0.
class ValueTrimFX : public ValuePreemptive
{
public:
    static constexpr float kZeroSnap = 3e-5f;

    ValueTrimFX(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // Whole decibels, rounded half up above 0 and truncated below: "+12", "0", "-5".
    UString GetUIStringWithHardwareValue(float hardwareValue) override;
    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
};

// A stereo pair's balance/width preference: the control shows the inverse of the stored switch
// (0 shows as 1, anything else as 0).
class ValueBalWidthPrefFX : public ValuePreemptive
{
public:
    ValueBalWidthPrefFX(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
};

// A reverb send or return, a linear gain shown in decibels with one decimal.
class ValueReverbSendReturnFX : public ValuePreemptive
{
public:
    ValueReverbSendReturnFX(Device* device, unsigned long globalID, PlugInPropertyKey key);

    UString GetUIStringWithHardwareValue(float hardwareValue) override;
};

// A level meter or clip indicator.
class ValueLevelMeterFX : public ValuePreemptive
{
public:
    ValueLevelMeterFX(Device* device, unsigned long globalID, PlugInPropertyKey key);
};

// Scaled values that differ from ValuePreemptiveScaler only in the bounds and formatter the
// catalogue gives them; the class names what they are for.
#define ORVO_FX_SCALER(name)                                                                                 \
    class name : public ValuePreemptiveScaler                                                                \
    {                                                                                                        \
    public:                                                                                                  \
        name(Device* device, unsigned long globalID, PlugInPropertyKey key)                                  \
            : ValuePreemptiveScaler(device, globalID, key)                                                   \
        {                                                                                                    \
        }                                                                                                    \
    };
ORVO_FX_SCALER(ValuePreemptiveScalerTime)           // reverb pre-delay, 0 to 100 ms
ORVO_FX_SCALER(ValuePreemptiveScalerFreq)           // reverb cut frequency, 1000 to 20000 Hz
ORVO_FX_SCALER(ValuePreemptiveScalerGain)           // reverb cut level, -40 to 0 dB
ORVO_FX_SCALER(ValuePreemptiveScalerLinearGain)     // reverb reflections level, 0 to 1
ORVO_FX_SCALER(ValuePreemptiveScalerWidthInverting) // reverb width, -1 to 1
ORVO_FX_SCALER(ValueReverbReflectionsSize)          // reverb reflections size, 50 to 400 %
ORVO_FX_SCALER(ValueCompAttack)                     // compressor attack, 10 to 100 ms
ORVO_FX_SCALER(ValueCompRelease)                    // compressor release, 10 to 2000 ms
ORVO_FX_SCALER(ValueCompTrim)                       // compressor trim, -6 to 0 dB
#undef ORVO_FX_SCALER
