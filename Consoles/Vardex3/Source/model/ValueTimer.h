#pragma once
// Values of the earlier interfaces. Their device link polls the driver's mixer state and reports
// what it reads; a local change takes a moment to reach that state, so a ValueTimer ignores
// polled reports for a short time after each change made in the console.
#include "model/Value.h"

class ValueTimer : public Value
{
public:
    static constexpr double kIgnoreSeconds = 2.0;
    typedef double (*Clock)();

    ValueTimer(Device* device, unsigned long globalID, PlugInPropertyKey key);

    void RestoreValue(Zorbine::UndoItem* item) override;
    void SetHardwareValueFromVardexState(float hardwareValue, unsigned long type) override;
    void CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                void* source) override;
    void SetConfigManagerValue(boost::shared_ptr<Zorbine::Item> const& item, bool force) override;

    // Polled reports are ignored from now until kIgnoreSeconds later.
    void StartIgnoreTimer();
    bool IgnoreHardwareUpdate() const;
    double GetIgnoreUntil() const { return fIgnoreUntil; }

    // The clock of all ignore times (seconds); the framework's absolute time when none is set.
    static void SetClock(Clock clock);

protected:
    double fIgnoreUntil;
};

// The pan control of the earlier models: 0 to 128 with the centre at 64. The link reports a kind
// word with each value; 0x20000 means the control shows width (0 to 128, 128 full width) unless
// the model's pans are centred (the centred flag), in which case it always shows pan. It starts
// unknown (-1) with the centre as its default.
class ValuePanLegacy : public ValueTimer
{
public:
    static constexpr uint32_t kKindWidth = 0x20000;

    ValuePanLegacy(Device* device, unsigned long globalID, PlugInPropertyKey key, bool centred);

    void GetUIControlValue(float& controlValue, unsigned long& kind) override;
    void GetHardwareValueWithType(float& hardwareValue, unsigned long& kind) override;
    void SetHardwareValue(float hardwareValue, unsigned long kind) override;
    void SetHardwareValueFromVardexState(float hardwareValue, unsigned long kind) override;
    // 128 while the control shows width, else 64.
    float GetDefaultValue() override;
    // The views get the kind as their flags.
    void BroadcastToViews() override;
    // Pan: the offset from the centre, "+6", "0", "-4"; width: the number itself.
    UString GetUIStringWithUIValue(float controlValue) override;
    UString GetUIStringWithHardwareValue(float hardwareValue) override;
    // x / 128, not clamped.
    float ConvertToUIControlValue(float hardwareValue) override;
    // u x 128 truncated to a whole number, below 0 giving 0.
    float ConvertFromUIControlValue(float controlValue) override;
    // The control surfaces see 0 to 128.
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
    // Keeps the kind.
    void CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                void* source) override;

    bool GetCentred() const { return fCentred; }

protected:
    bool ShowsWidth() const { return fType == kKindWidth && !fCentred; }

    uint32_t fType;
    bool fCentred;
};
