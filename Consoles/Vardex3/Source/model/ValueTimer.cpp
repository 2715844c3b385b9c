#include "model/ValueTimer.h"

#include "UI/AbsoluteTime.h"

namespace
{
ValueTimer::Clock gClock = nullptr;

double Now()
{
    return gClock != nullptr ? gClock() : Zorbine::GetAbsoluteTime();
}
} // namespace

ValueTimer::ValueTimer(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : Value(device, globalID, key), fIgnoreUntil(0)
{
}

void ValueTimer::SetClock(Clock clock)
{
    gClock = clock;
}

void ValueTimer::StartIgnoreTimer()
{
    fIgnoreUntil = Now() + kIgnoreSeconds;
}

bool ValueTimer::IgnoreHardwareUpdate() const
{
    return Now() < fIgnoreUntil;
}

void ValueTimer::RestoreValue(Zorbine::UndoItem* item)
{
    StartIgnoreTimer();
    Value::RestoreValue(item);
}

void ValueTimer::SetHardwareValueFromVardexState(float hardwareValue, unsigned long type)
{
    if (IgnoreHardwareUpdate())
    {
        return;
    }
    Value::SetHardwareValueFromVardexState(hardwareValue, type);
}

void ValueTimer::CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                        void* source)
{
    StartIgnoreTimer();
    Value::CreateUndoEventNotifyListenersAndSetHW(hardwareValue, flags, source);
}

void ValueTimer::SetConfigManagerValue(boost::shared_ptr<Zorbine::Item> const& item, bool force)
{
    StartIgnoreTimer();
    Value::SetConfigManagerValue(item, force);
}

ValuePanLegacy::ValuePanLegacy(Device* device, unsigned long globalID, PlugInPropertyKey key, bool centred)
    : ValueTimer(device, globalID, key), fType(0), fCentred(centred)
{
    fValue = -1.0f;
    fDefaultValue = 64.0f;
}

void ValuePanLegacy::GetHardwareValueWithType(float& hardwareValue, unsigned long& type)
{
    hardwareValue = fValue;
    type = fType;
}

void ValuePanLegacy::SetHardwareValue(float hardwareValue, unsigned long type)
{
    Value::SetHardwareValue(hardwareValue, type);
    fType = static_cast<uint32_t>(type);
}
