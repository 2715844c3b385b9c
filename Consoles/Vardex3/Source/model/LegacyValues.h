#pragma once
// The value classes of the earlier interface models. Each differs from its base only in how it
// converts between hardware, control and plug-in units, in its display text, or in refusing
// changes. Units of the earlier models' mix parameters as their device link exchanges them:
// faders 0 to 32768 (32768 is unity gain), pans, balances, widths 0 to 128, talkback and
// listenback attenuation 1 to 128, meters 0 to 32768.
//
// Scalers and trims map their range onto the control range; a range of zero width maps every
// number onto the range's start instead of dividing by zero.
#include "model/ValuePreemptive.h"
#include "model/ValueTimer.h"

// A polled value shown as its position within the value's range (0 to 1).
class ValueTimerScaler : public ValueTimer
{
public:
    ValueTimerScaler(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
};

// An input trim in whole decibels. Controls see 0 to 1 over its range, the plug-ins 64 to 255.
class ValueLegacyTrim : public ValueTimer
{
public:
    ValueLegacyTrim(Device* device, unsigned long globalID, PlugInPropertyKey key, float min, float max);

    UString GetUIStringWithHardwareValue(float hardwareValue) override;
    float ConvertToUIControlValue(float hardwareValue) override;
    // Trims move in whole units (rounded down).
    float ConvertFromUIControlValue(float controlValue) override;
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
};

// A fader in the earlier models' digital volume (0 to 32768, 32768 = 0 dB). Controls see 0 to 1
// and move it in steps of 256; plug-ins see hardware units.
class ValueLegacyFader : public ValueTimer
{
public:
    static constexpr float kUnity = 32768.0f;

    ValueLegacyFader(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // The decibel text followed by " dB".
    UString GetUIStringWithUIValue(float controlValue) override;
    UString GetUIStringWithHardwareValue(float hardwareValue) override;
    // Out-of-range numbers are kept within 0 ... 32768 (not-a-number shows as 0).
    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
};

// A mix bus's output assignment: hardware code 0 is shown to the controls as 255 and taken back
// as 0; every other code passes unchanged.
class ValueLegacyBusAssign : public ValueTimer
{
public:
    ValueLegacyBusAssign(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
};

// A level meter: hardware / 32768 for the controls, not clamped.
class ValueLegacyLevelMeter : public Value
{
public:
    ValueLegacyLevelMeter(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
};

// A number the model sets once and that nothing changes afterwards: edits from controls, control
// surfaces, OSC clients, gangs, the hardware, undo and configurations are all refused.
class ValueSimpleConst : public Value
{
public:
    ValueSimpleConst(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // Stores the constant and marks the value initialised.
    void SetConstant(float value);

    void RestoreValue(Zorbine::UndoItem* item) override;
    void SetUIControlValue(float controlValue, unsigned long flags, UIControl* source) override;
    void SetPlugInHostValue(float plugInValue, unsigned long flags) override;
    void SetOSCDeviceValue(float controlValue, OSCDevice* source) override;
    void SetHardwareValue(float hardwareValue, unsigned long type) override;
    void SetHardwareValueFromVardexState(float hardwareValue, unsigned long type) override;
    void CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                void* source) override;
    void SetConfigManagerValue(boost::shared_ptr<Zorbine::Item> const& item, bool force) override;
};

// A value shown as its position within its range (0 to 1, not rounded); plug-ins see hardware
// units.
class ValuePreemptiveScaler : public ValuePreemptive
{
public:
    ValuePreemptiveScaler(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
};
