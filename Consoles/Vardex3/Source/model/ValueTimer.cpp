/*
 * Holds back polled mixer reports after a local change, and builds the earlier pan control on top
 * of that. Undo, a config load and a change made in the console each open the ignore window before
 * they store or send anything, and reports from the mixer state are dropped until it ends. The pan
 * keeps a kind word beside its number, which decides the default and the display text and goes to
 * the controls as flags. The timers share one clock.
 */
#include "model/ValueTimer.h"

#include "model/CoreDevice.h"
#include "model/Saturate.h"

#include "UI/AbsoluteTime.h"

#include <cstdio>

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
    // Stored end times are absolute, so after a swap an open window is judged by the new clock
    // against a time from the old one.
    gClock = clock;
}

void ValueTimer::StartIgnoreTimer()
{
    // Each change restarts the full window: changes at 10.0 and 11.5 keep reports out until 13.5.
    fIgnoreUntil = Now() + kIgnoreSeconds;
}

bool ValueTimer::IgnoreHardwareUpdate() const
{
    // The comparison is strict: with a window ending at 13.5, a report at 13.4 is dropped and one
    // at 13.5 passes.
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

void ValuePanLegacy::GetUIControlValue(float& controlValue, unsigned long& kind)
{
    controlValue = ConvertToUIControlValue(fValue);
    kind = fType;
}

void ValuePanLegacy::GetHardwareValueWithType(float& hardwareValue, unsigned long& kind)
{
    hardwareValue = fValue;
    kind = fType;
}

void ValuePanLegacy::SetHardwareValue(float hardwareValue, unsigned long kind)
{
    Value::SetHardwareValue(hardwareValue, kind);
    fType = static_cast<uint32_t>(kind);
}

void ValuePanLegacy::SetHardwareValueFromVardexState(float hardwareValue, unsigned long kind)
{
    if (IgnoreHardwareUpdate())
    {
        return;
    }
    // Goes to this class's SetHardwareValue, not the ValueTimer version, so that the kind is
    // stored with the number; a dropped report changes neither.
    SetHardwareValue(hardwareValue, kind);
}

float ValuePanLegacy::GetDefaultValue()
{
    return ShowsWidth() ? 128.0f : 64.0f;
}

void ValuePanLegacy::BroadcastToViews()
{
    BroadcastToOSCServer(nullptr);
    BroadcastToPlugInHost(fValue);
    BroadcastToUIControls(fValue, fType, nullptr);
}

namespace
{
// An offset from the centre carries "+" when positive; a width is the plain number.
UString PanText(long n, bool signedOffset)
{
    char buffer[32];
    // The format %+ld would show the centre as "+0", so the plus is added only above 0.
    std::snprintf(buffer, sizeof buffer, signedOffset && n > 0 ? "+%ld" : "%ld", n);
    return UString(buffer, UString::kOneByteEncoding);
}
} // namespace

UString ValuePanLegacy::GetUIStringWithHardwareValue(float hardwareValue)
{
    if (ShowsWidth())
    {
        return PanText(SaturateToLong(hardwareValue), false);
    }
    // Subtracting 64.0 works in double, so a number held at the lowest long cannot overflow; 70
    // gives "+6".
    return PanText(SaturateToLong(SaturateToLong(hardwareValue) - 64.0), true);
}

UString ValuePanLegacy::GetUIStringWithUIValue(float controlValue)
{
    const double u = controlValue;
    if (ShowsWidth())
    {
        return PanText(SaturateToLong(u * 128.0), false);
    }
    return PanText(SaturateToLong(u * 128.0 - 64.0), true);
}

float ValuePanLegacy::ConvertToUIControlValue(float hardwareValue)
{
    // The factor is 1/128, a power of two, so whole positions convert exactly: 96 gives 0.75 and
    // comes back as 96.
    return hardwareValue * 0.0078125f;
}

float ValuePanLegacy::ConvertFromUIControlValue(float controlValue)
{
    return static_cast<float>(SaturateToUInt32(static_cast<double>(controlValue) * 128.0));
}

float ValuePanLegacy::ConvertToPlugInHostValue(float hardwareValue)
{
    return hardwareValue;
}

float ValuePanLegacy::ConvertFromPlugInHostValue(float plugInValue)
{
    return plugInValue;
}

void ValuePanLegacy::CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                            void* source)
{
    StartIgnoreTimer();
    CreateUndoEvent(hardwareValue, flags);
    CheckIfConfigChanged(hardwareValue);
    // Stored only now, so that the undo and config calls run while fValue still holds the old
    // position.
    fValue = hardwareValue;
    BroadcastToOSCServer(static_cast<OSCDevice*>(source));
    BroadcastToPlugInHost(hardwareValue);
    BroadcastToUIControls(hardwareValue, fType, static_cast<UIControl*>(source));
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->SetValueByParamID(fGlobalID, hardwareValue, flags);
    }
}
