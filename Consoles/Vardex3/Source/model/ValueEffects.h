#pragma once
// The effects generation's pan display, compressor and reverb values: each has its own unit
// conversions and text. Hardware reports are applied at once (ValuePreemptive). Values from
// control surfaces and OSC clients that are not finite numbers, before or after conversion, are
// ignored; only the conversions that say so clamp.
#include "model/ControlScale.h"
#include "model/ValueControlPoints.h"

// The pan display of a mix input (cross-point parameter 8): one control that shows the pan, the
// balance or the width of the input, as the kind word of the last hardware report says. The
// kind travels to the views as the flags of each change.
class ValuePanFX : public ValuePreemptive
{
public:
    static constexpr uint32_t kKindPan = 0;
    static constexpr uint32_t kKindBalance = 0x10000;
    static constexpr uint32_t kKindWidth = 0x20000;

    ValuePanFX(Device* device, unsigned long globalID, PlugInPropertyKey key);

    uint32_t GetPanKind() const { return fType; }

    void GetUIControlValue(float& controlValue, unsigned long& kind) override;
    using Value::GetUIControlValue;
    void SetUIControlValue(float controlValue, unsigned long flags, UIControl* source) override;
    // 1 for width, 0.5 for pan and balance.
    float GetUIControlDefaultValue() override;
    void SetPlugInHostValue(float plugInValue, unsigned long flags) override;
    void GetHardwareValueWithType(float& hardwareValue, unsigned long& kind) override;
    // Stores the number and the kind; nothing is broadcast.
    void SetHardwareValue(float hardwareValue, unsigned long kind) override;
    void SetHardwareValueFromVardexState(float hardwareValue, unsigned long kind) override;
    void BroadcastToViews() override;
    // "%0.2f".
    UString GetUIStringWithHardwareValue(float hardwareValue) override;
    // Width: identity; pan and balance: -1 .. 1 onto 0 .. 1. Not clamped.
    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
    // The control surfaces see 0 to 128 (centre pan 64).
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
    // Keeps the kind.
    void CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                void* source) override;

    // The cross-point parameter the display stands for now: 6 width, 5 balance, 3 pan.
    unsigned long GetShownParameter() const;

private:
    bool ShowsWidth() const { return fType == kKindWidth; }
    // The common edit, then the modifier gang on the parameter shown.
    void ApplyChange(float hardwareValue, unsigned long flags, UIControl* source);

    uint32_t fType;
};

// The compressor's ratio, 1:1 to 10:1, linear and not clamped.
class ValueRatio : public ValuePreemptiveWithControlPoints
{
public:
    ValueRatio(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
};

// The compressor's threshold, -48 to 0 dB; the control position is clamped.
class ValueThreshold : public ValuePreemptiveWithControlPoints
{
public:
    ValueThreshold(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
};

// A reverb band time in percent (0 to 100).
// A change made in a view reaches the graph handles before the other views.
class ValueReverbTime : public ValuePreemptiveWithControlPoints
{
public:
    ValueReverbTime(Device* device, unsigned long globalID, PlugInPropertyKey key);

    void SetUIControlValue(float controlValue, unsigned long flags, UIControl* source) override;
    // OSC, handles, views.
    void BroadcastToViews() override;

    // "50%": the value plus 0.5, truncated.
    UString GetUIStringWithHardwareValue(float hardwareValue) override;
    // Clamped into 0 to 1.
    float ConvertToUIControlValue(float hardwareValue) override;
    // Not clamped.
    float ConvertFromUIControlValue(float controlValue) override;
};

// A reverb crossover frequency between the bounds it is built with, on a logarithmic control.
// Its changes reach the handles before the views, as for ValueReverbTime.
class ValueReverbCrossover : public ValuePreemptiveWithControlPoints
{
public:
    ValueReverbCrossover(Device* device, unsigned long globalID, PlugInPropertyKey key, float lowest,
                         float highest);

    void SetUIControlValue(float controlValue, unsigned long flags, UIControl* source) override;
    void BroadcastToViews() override;

    // "999.9 Hz", "1.000 kHz".
    UString GetUIStringWithHardwareValue(float hardwareValue) override;
    // Clamped into 0 to 1; not-a-number gives 1.
    float ConvertToUIControlValue(float hardwareValue) override;
    // Clamped into the bounds.
    float ConvertFromUIControlValue(float controlValue) override;
};

// The reverb's decay time in milliseconds, 100 to 60000 on a logarithmic control with 2000 at
// its middle.
class ValueReverbPrimaryTime : public ValuePreemptive
{
public:
    ValueReverbPrimaryTime(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // "999 ms", "1.50 sec".
    UString GetUIStringWithHardwareValue(float hardwareValue) override;
    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;

private:
    LogControlScale fScale;
};
