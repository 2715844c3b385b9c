/*
 * Gives text parameters and the multiplexor their behaviour as a Value. The numeric forms of the
 * two text classes are 0; they differ in saving, where one writes the text it holds and the other
 * asks the device link first. A multiplexor forwards conversions and changes to whichever of two
 * connected values its selector picks, and takes that value's number back through SetValue. Until
 * Connect has run, its conversions return their input unchanged.
 */
#include "model/ValueString.h"

#include "model/CoreDevice.h"

#include "XML/XMLSerializable.h"

// ---- ValueString

ValueString::ValueString(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : Value(device, globalID, key)
{
    // FitValue on the OSC side accepts kKindNumber only, so a number sent by a client is refused
    // for a text.
    fKind = kKindText;
}

float ValueString::ConvertToUIControlValue(float)
{
    return 0;
}

float ValueString::ConvertFromUIControlValue(float)
{
    return 0;
}

float ValueString::ConvertToPlugInHostValue(float)
{
    return 0;
}

float ValueString::ConvertFromPlugInHostValue(float)
{
    return 0;
}

boost::shared_ptr<Zorbine::Item> ValueString::GetConfigManagerOutput()
{
    if (!fConfigManagerOutput)
    {
        return boost::shared_ptr<Zorbine::Item>();
    }
    return Zorbine::CreateUString(fConfigManagerName, fString);
}

// ---- ValueStringGetFromHW

ValueStringGetFromHW::ValueStringGetFromHW(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : Value(device, globalID, key)
{
    fKind = kKindText;
    fAlwaysGetFromHW = true;
}

float ValueStringGetFromHW::ConvertToUIControlValue(float)
{
    return 0;
}

float ValueStringGetFromHW::ConvertFromUIControlValue(float)
{
    return 0;
}

float ValueStringGetFromHW::ConvertToPlugInHostValue(float)
{
    return 0;
}

float ValueStringGetFromHW::ConvertFromPlugInHostValue(float)
{
    return 0;
}

boost::shared_ptr<Zorbine::Item> ValueStringGetFromHW::GetConfigManagerOutput()
{
    if (!fConfigManagerOutput || fCoreDevice == nullptr)
    {
        return boost::shared_ptr<Zorbine::Item>();
    }
    fCoreDevice->GetValueByParamID(fGlobalID, fString);
    return Zorbine::CreateUString(fConfigManagerName, fString);
}

// ---- ValueMultiplexor

ValueMultiplexor::ValueMultiplexor(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : Value(device, globalID, key), fFirstValue(nullptr), fSecondValue(nullptr), fSelectorValue(nullptr)
{
}

ValueMultiplexor::~ValueMultiplexor()
{
    // The connected values are called here, so they must still exist; left bound, they would keep
    // a pointer to a destroyed control.
    Disconnect();
}

void ValueMultiplexor::Connect(Value* first, Value* second, Value* selector)
{
    // The earlier three are released before the members are overwritten, since afterwards nothing
    // here would know which values to unbind.
    Disconnect();
    fFirstValue = first;
    fSecondValue = second;
    fSelectorValue = selector;
    for (Value* value : {first, second, selector})
    {
        if (value != nullptr)
        {
            value->SetUIControl(this);
        }
    }
}

void ValueMultiplexor::Disconnect()
{
    for (Value* value : {fFirstValue, fSecondValue, fSelectorValue})
    {
        if (value != nullptr)
        {
            value->DisconnectUIControl(this);
        }
    }
    fFirstValue = nullptr;
    fSecondValue = nullptr;
    fSelectorValue = nullptr;
}

bool ValueMultiplexor::SelectorIsOne()
{
    // The match is exact: 0, 0.99, 2 or a missing selector all mean the first value.
    return fSelectorValue != nullptr && fSelectorValue->GetUIControlValue() == 1.0f;
}

Value* ValueMultiplexor::SelectActiveValue()
{
    // Never falls back to the other value when the chosen one is missing.
    return SelectorIsOne() ? fSecondValue : fFirstValue;
}

float ValueMultiplexor::ConvertToUIControlValue(float hardwareValue)
{
    Value* active = SelectActiveValue();
    return active != nullptr ? active->ConvertToUIControlValue(hardwareValue) : hardwareValue;
}

float ValueMultiplexor::ConvertFromUIControlValue(float controlValue)
{
    Value* active = SelectActiveValue();
    return active != nullptr ? active->ConvertFromUIControlValue(controlValue) : controlValue;
}

float ValueMultiplexor::ConvertToPlugInHostValue(float hardwareValue)
{
    Value* active = SelectActiveValue();
    return active != nullptr ? active->ConvertToPlugInHostValue(hardwareValue) : hardwareValue;
}

float ValueMultiplexor::ConvertFromPlugInHostValue(float plugInValue)
{
    Value* active = SelectActiveValue();
    return active != nullptr ? active->ConvertFromPlugInHostValue(plugInValue) : plugInValue;
}

void ValueMultiplexor::CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                              void* source)
{
    CreateUndoEvent(hardwareValue, flags);
    CheckIfConfigChanged(hardwareValue);
    // The undo and config calls ran with the old number in fValue; the new one must be stored
    // before the active value calls back into SetValue.
    fValue = hardwareValue;
    BroadcastToPlugInHost(fValue);
    BroadcastToUIControls(fValue, 0, static_cast<UIControl*>(source));
    if (Value* active = SelectActiveValue())
    {
        // The multiplexor as a value never equals its control side, so the active value calls
        // that side back and the multiplexor broadcasts itself (OSC included) then.
        active->CreateUndoEventNotifyListenersAndSetHW(fValue, 0, static_cast<Value*>(this));
    }
    if (fCoreDevice != nullptr)
    {
        // Sends fValue rather than the argument, because the callback may have replaced it with
        // the number the active value holds.
        fCoreDevice->SetValueByParamID(fGlobalID, fValue, flags);
    }
}

// The control value is ignored; the hardware number is read from the source instead. With 10 in
// the first value and 30 in the second, a selector change to 1 makes fValue 30. If the chosen
// value is missing, or the value not chosen changed, fValue stays but the views are still told.
void ValueMultiplexor::SetValue(Value* source, float /*controlValue*/)
{
    if (source != nullptr && source == fSelectorValue)
    {
        if (SelectorIsOne())
        {
            if (fSecondValue != nullptr)
                fValue = fSecondValue->GetHardwareValue();
        }
        else if (fFirstValue != nullptr)
        {
            fValue = fFirstValue->GetHardwareValue();
        }
    }
    else if (source != nullptr && source == SelectActiveValue())
    {
        fValue = source->GetHardwareValue();
    }
    BroadcastToViews();
}
