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

// The mix pan of the earlier models towards the control-surface plug-ins. It starts unknown (-1)
// with the centre (64) as its default, and keeps the type word the link reports with it.
class ValuePanLegacy : public ValueTimer
{
public:
    ValuePanLegacy(Device* device, unsigned long globalID, PlugInPropertyKey key, bool centred);

    void GetHardwareValueWithType(float& hardwareValue, unsigned long& type) override;
    void SetHardwareValue(float hardwareValue, unsigned long type) override;

    bool GetCentred() const { return fCentred; }

protected:
    uint32_t fType;
    bool fCentred;
};
