/*
 * Carries a parameter change from its origin to everyone who must know of it. An edit is converted
 * to hardware units, recorded for undo, compared with the configuration's base value, stored, and
 * then sent to the OSC server, the plug-in host, the bound controls and the core device. Numbers
 * and texts take parallel paths with their own broadcasts. Undo recording and the configuration
 * check both read the stored number as the old one, so they have to run before it is overwritten.
 * Controls may unbind while they are being told, which is why the broadcasts and the destructor
 * keep checking the live lists.
 */
#include "model/Value.h"

#include "model/CoreDevice.h"
#include "model/Device.h"
#include "model/UIControl.h"
#include "model/ValueMath.h"
#include "model/OSCServerLink.h"
#include "model/PlugInHost.h"
#include "model/UndoListManager.h"

#include "XML/XMLSerializable.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace
{
// Fallback text with two decimals: 0.5 gives 0.50 and 12345.678 gives 12345.68. snprintf writes at
// most 15 characters and the terminator into the buffer, so a very large number cannot overrun it.
UString FormatNumber(float value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0.2f", static_cast<double>(value));
    return UString(buffer, UString::kOneByteEncoding);
}

// The one shared copy of an undo title; none for an empty one. The titles are the localised
// texts of a fixed set of keys, so the table stays small; models hand the same title to long
// runs of values, so the last one is tried first.
std::shared_ptr<const UString> SharedUndoName(UString const& name)
{
    if (name.empty())
    {
        return nullptr;
    }
    // Function-local statics are initialised on first use, so this also works when a value is
    // named while other static objects are still being set up.
    static std::mutex lock;
    static std::map<UString, std::shared_ptr<const UString>> titles;
    static std::shared_ptr<const UString> last;
    // Held until the function returns. The returned pointer is copied before the lock is released,
    // so another thread cannot replace the last title in the middle of that copy.
    std::lock_guard<std::mutex> hold(lock);
    if (last != nullptr && *last == name)
    {
        return last;
    }
    // The lookup inserts a null pointer for a title not seen before, and the next step fills it.
    // Were the allocation to throw, the slot would stay null and a later call would fill it.
    // Entries are never removed, so a shared title outlives the values that use it.
    std::shared_ptr<const UString>& title = titles[name];
    if (title == nullptr)
    {
        title = std::make_shared<const UString>(name);
    }
    last = title;
    return title;
}
} // namespace

// A new value is a number at 0 with the range 0 to 1, and has no undo title, core device or
// plug-in host. Edits already work in this state: each missing partner is checked for null and
// skipped. The identifier is kept as 32 bits, also where unsigned long is wider.
Value::Value(Device* device, unsigned long globalID, PlugInPropertyKey key)
    : fKind(kKindNumber), fHasBeenInitialized(false), fAlwaysGetFromHW(false), fConfigManagerOutput(false),
      fConfigBaseValue(0), fValue(0), fDefaultValue(0), fMinValue(0), fMaxValue(1.0f), fNumUIControls(0),
      fPlugInHost(nullptr), fCoreDevice(nullptr), fUndoManager(nullptr), fDevice(device),
      fStringDisplay(nullptr), fPlugInPropertyKey(key), fGlobalID(static_cast<uint32_t>(globalID))
{
}

Value::~Value()
{
    // The controls that asked forget this value, one at a time: a control may unbind (or destroy)
    // another while it is told, and one that unbound is not told.
    while (!fToldOfDestruction.empty())
    {
        // The list is read afresh on each pass because the call below may shorten it. The control
        // leaves both lists before it is told, so the loop always advances, and an unbind request
        // from within ValueDestroyed finds nothing left to remove. By now the derived parts are
        // gone, so virtual calls on this value reach the base versions.
        UIControl* control = fToldOfDestruction.front();
        fToldOfDestruction.erase(fToldOfDestruction.begin());
        DisconnectUIControl(control);
        control->ValueDestroyed(this);
    }
    delete fStringDisplay;
}

// ---- Change paths

void Value::CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags, void* source)
{
    CreateUndoEvent(hardwareValue, flags);
    CheckIfConfigChanged(hardwareValue);
    fValue = hardwareValue;
    BroadcastToOSCServer(static_cast<OSCDevice*>(source));
    BroadcastToPlugInHost(fValue);
    BroadcastToUIControls(fValue, 0, static_cast<UIControl*>(source));
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->SetValueByParamID(fGlobalID, fValue, flags);
    }
}

void Value::SetUIControlValue(float controlValue, unsigned long flags, UIControl* source)
{
    const float x = ConvertFromUIControlValue(controlValue);
    CreateUndoEventNotifyListenersAndSetHW(x, flags, source);
    // Any of the three lowest flag bits passes the edit on to the device, with the number in
    // hardware units: flags of 4 do (4 & 7 is 4), flags of 8 do not (8 & 7 is 0). This comes after
    // the value is stored and broadcast.
    if ((flags & 7) != 0 && fDevice != nullptr)
    {
        fDevice->ApplyValueMods(fGlobalID, x, flags, this);
    }
}

void Value::SetPlugInHostValue(float plugInValue, unsigned long flags)
{
    if (!std::isfinite(plugInValue))
    {
        return;
    }
    const float x = ConvertFromPlugInHostValue(plugInValue);
    // Checked again because an overriding conversion can turn a finite input into infinity, for
    // instance by scaling a very large number.
    if (!std::isfinite(x))
    {
        return;
    }
    CreateUndoEventNotifyListenersAndSetHW(x, flags, nullptr);
    if ((flags & 7) != 0 && fDevice != nullptr)
    {
        fDevice->ApplyValueMods(fGlobalID, x, flags, this);
    }
}

void Value::SetOSCDeviceValue(float controlValue, OSCDevice* source)
{
    if (!std::isfinite(controlValue))
    {
        return;
    }
    const float x = ConvertFromUIControlValue(controlValue);
    if (!std::isfinite(x))
    {
        return;
    }
    // Flags of 0 mean that, unlike an edit from a control or a control surface, this one never
    // reaches ApplyValueMods.
    CreateUndoEventNotifyListenersAndSetHW(x, 0, source);
}

// A number reported by the hardware is stored without an undo step, a broadcast or a write back to
// the core device. The configuration check still runs, and runs first, since it compares the old
// number with the new one.
void Value::SetHardwareValue(float hardwareValue, unsigned long /*type*/)
{
    CheckIfConfigChanged(hardwareValue);
    fHasBeenInitialized = true;
    fValue = hardwareValue;
}

void Value::SetHardwareValueFromVardexState(float hardwareValue, unsigned long type)
{
    // Goes through the virtual call, so a subclass that overrides SetHardwareValue handles this
    // source as well.
    SetHardwareValue(hardwareValue, type);
}

// Applies one side of a recorded step. It creates no undo event, as undoing would otherwise record
// a new step of its own. The item must hold the type that matches fKind, since that alone selects
// how it is read. Every listener is told, because no party counts as the source.
void Value::RestoreValue(Zorbine::UndoItem* item)
{
    if (fKind == kKindNumber)
    {
        const float x = Zorbine::GetUndoFloatItem(item);
        CheckIfConfigChanged(x);
        fValue = x;
        if (fCoreDevice != nullptr)
        {
            fCoreDevice->SetValueByParamID(fGlobalID, x, 0);
        }
        BroadcastToViews();
    }
    else if (fKind == kKindText)
    {
        fString = Zorbine::GetUndoUStringItem(item);
        if (fCoreDevice != nullptr)
        {
            fCoreDevice->SetValueByParamID(fGlobalID, fString);
        }
        BroadcastStringToViews();
    }
}

void Value::SetStringFromView(UString const& text, UIControl* source)
{
    // Must come before the assignment below, as it takes the current fString as the text to go
    // back to.
    CreateUndoEvent(text);
    fString = text;
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->SetValueByParamID(fGlobalID, fString);
    }
    BroadcastToOSCServer(nullptr);
    BroadcastStringToPlugInHost(fString);
    BroadcastStringToUIControls(fString, source);
}

// ---- Configurations

boost::shared_ptr<Zorbine::Item> Value::GetConfigManagerOutput()
{
    if (!fConfigManagerOutput)
    {
        return boost::shared_ptr<Zorbine::Item>();
    }
    // Written in hardware units and widened to double, which holds every float exactly, so
    // narrowing it again on loading yields the same number.
    return Zorbine::CreateDouble(fConfigManagerName, static_cast<double>(fValue));
}

// An item of any type other than these two is ignored. An equal number or text is skipped unless
// force is set, which repeats the undo event, the hardware write and the broadcasts. Neither
// fConfigBaseValue nor CheckIfConfigChanged is involved here.
void Value::SetConfigManagerValue(boost::shared_ptr<Zorbine::Item> const& item, bool force)
{
    if (item == nullptr)
    {
        return;
    }
    if (item->GetType() == Zorbine::Item::kDoubleType)
    {
        boost::shared_ptr<Zorbine::DoubleItem> number = Zorbine::DoubleFromItem(item);
        if (number == nullptr)
        {
            return;
        }
        // A file may hold anything: a non-number, or one no float can hold, is never applied.
        // Any other number is, as it stands: stored values lie outside the range on purpose
        // (-1 for "not assigned", for instance).
        float x = 0;
        if (!ToFiniteFloat(number->fValue, x))
        {
            return;
        }
        // Written as a negated equality so that a stored not-a-number counts as different and can
        // be replaced. With 0.5 stored, loading 0.5 does nothing without force, while loading -1
        // is applied.
        if (!(x == fValue) || force)
        {
            CreateUndoEvent(x, 0);
            fValue = x;
            if (fCoreDevice != nullptr)
            {
                fCoreDevice->SetValueByParamID(fGlobalID, x, 0);
            }
            BroadcastToViews();
        }
    }
    else if (item->GetType() == Zorbine::Item::kUStringType)
    {
        boost::shared_ptr<Zorbine::UStringItem> text = Zorbine::UStringFromItem(item);
        if (text == nullptr)
        {
            return;
        }
        UString const t = text->fValue;
        if (!(t == fString) || force)
        {
            CreateUndoEvent(t);
            fString = t;
            if (fCoreDevice != nullptr)
            {
                fCoreDevice->SetValueByParamID(fGlobalID, fString);
            }
            BroadcastStringToViews();
        }
    }
}

// Tells the device only when the value crosses between equal to the base and different from it, so
// it must be called while fValue is still the old number. With a base of 0.5, going from 0.5 to
// 0.7 reports true, 0.7 to 0.9 reports nothing, and 0.9 back to 0.5 reports false.
void Value::CheckIfConfigChanged(float newValue)
{
    if (!fConfigManagerOutput || fDevice == nullptr)
    {
        return;
    }
    // A not-a-number on either side counts as different.
    const bool changedNow = !(fConfigBaseValue == fValue);
    const bool changedAfter = !(newValue == fConfigBaseValue);
    if (changedNow && !changedAfter)
    {
        fDevice->ValueChangedFromConfig(false);
    }
    else if (!changedNow && changedAfter)
    {
        fDevice->ValueChangedFromConfig(true);
    }
}

// ---- Undo

void Value::SetUndoName(UString const& name)
{
    fUndoName = SharedUndoName(name);
}

void Value::SetUndoManager(UndoListManager* manager)
{
    fUndoManager = manager;
    if (manager != nullptr)
    {
        Connect(manager);
    }
    else
    {
        Disconnect();
    }
}

// Without an undo title nothing is recorded. Otherwise the stored number becomes the state before
// and the argument the state after, so a caller must not assign fValue first. The title goes to
// the manager before the change is handed over; with no manager the change is still handed over,
// untitled.
void Value::CreateUndoEvent(float newValue, unsigned long /*flags*/)
{
    if (fUndoName == nullptr)
    {
        return;
    }
    auto before = std::make_unique<Zorbine::SimpleUndoItem<float>>(fValue);
    auto after = std::make_unique<Zorbine::SimpleUndoItem<float>>(newValue);
    if (fUndoManager != nullptr)
    {
        fUndoManager->BeginRecording(*fUndoName);
    }
    UndoableChanged(std::move(before), std::move(after));
}

void Value::CreateUndoEvent(UString const& newText)
{
    if (fUndoName == nullptr)
    {
        return;
    }
    auto before = std::make_unique<Zorbine::SimpleUndoItem<UString>>(fString);
    auto after = std::make_unique<Zorbine::SimpleUndoItem<UString>>(newText);
    if (fUndoManager != nullptr)
    {
        fUndoManager->BeginRecording(*fUndoName);
    }
    UndoableChanged(std::move(before), std::move(after));
}

// ---- Notifications

void Value::BroadcastToViews()
{
    BroadcastToOSCServer(nullptr);
    // Spares the conversion and the key translation for a value that is not exported;
    // TranslatePlugInKey would turn it away anyway.
    if (fPlugInPropertyKey.IsExported())
    {
        BroadcastToPlugInHost(fValue);
    }
    if (fNumUIControls != 0)
    {
        BroadcastToUIControls(fValue, 0, nullptr);
    }
}

void Value::BroadcastStringToViews()
{
    BroadcastToOSCServer(nullptr);
    BroadcastStringToPlugInHost(fString);
    BroadcastStringToUIControls(fString, nullptr);
}

void Value::BroadcastToOSCServer(OSCDevice* source)
{
    if (fDevice == nullptr)
    {
        return;
    }
    if (OSCServerLink* server = fDevice->GetOSCServer())
    {
        server->Update(fGlobalID, source);
    }
}

// Only the bus and channel numbers are replaced; the rest of the key is copied unchanged. The
// caller's key is left untouched when the result is false, which is also the case as long as no
// core device is set.
bool Value::TranslatePlugInKey(PlugInPropertyKey& key)
{
    if (fPlugInHost == nullptr || fCoreDevice == nullptr || !fPlugInPropertyKey.IsExported() ||
        fDevice == nullptr || !fDevice->ShouldIBroadcastToPlugInHost(fGlobalID))
    {
        return false;
    }
    key = fPlugInPropertyKey;
    key.fBus = static_cast<uint32_t>(fDevice->GetEnabledMixFromMix(key.fBus));
    key.fChannel = static_cast<uint32_t>(fDevice->GetEnabledInputChannelStripFromInputID(key.fChannel));
    return true;
}

void Value::BroadcastToPlugInHost(float hardwareValue)
{
    PlugInPropertyKey key;
    if (TranslatePlugInKey(key))
    {
        fPlugInHost->UpdatePropertyWithKey(key, ConvertToPlugInHostValue(hardwareValue));
    }
}

void Value::BroadcastStringToPlugInHost(UString const& text)
{
    PlugInPropertyKey key;
    if (TranslatePlugInKey(key))
    {
        fPlugInHost->UpdatePropertyWithKey(key, text);
    }
}

void Value::BroadcastToUIControls(float hardwareValue, unsigned long flags, UIControl* skip)
{
    const float u = ConvertToUIControlValue(hardwareValue);
    if (fUIControls.size() == 1)
    {
        // A meter's usual one: no other to keep from being called once unbound.
        UIControl* control = fUIControls.front();
        if (control != nullptr && control != skip)
        {
            control->SetValue(this, u, flags);
        }
        return;
    }
    // A control may unbind itself (or others) while it is told; only those still bound are called.
    // The copy stays on the stack for the few controls a value has (meters broadcast every tick).
    const boost::container::small_vector<UIControl*, 8> controls(fUIControls.begin(), fUIControls.end());
    // Example with A, B and C bound: if A unbinds B while being told, B is still in the copy but
    // no longer in the live list, so it is passed over and C is told. A control bound during the
    // loop is not in the copy and hears nothing of this change.
    for (UIControl* control : controls)
    {
        if (control == nullptr || control == skip)
        {
            continue;
        }
        if (std::find(fUIControls.begin(), fUIControls.end(), control) == fUIControls.end())
        {
            continue;
        }
        control->SetValue(this, u, flags);
    }
}

void Value::BroadcastStringToUIControls(UString const& text, UIControl* skip)
{
    // Iterates over a copy for the same reason as the numeric broadcast, since erasing from the
    // live list would invalidate its iterators.
    const std::vector<UIControl*> controls = fUIControls;
    for (UIControl* control : controls)
    {
        if (control == nullptr || control == skip)
        {
            continue;
        }
        if (std::find(fUIControls.begin(), fUIControls.end(), control) == fUIControls.end())
        {
            continue;
        }
        control->SetValue(this, text);
    }
}

void Value::BroadcastToHardware()
{
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->CommitChanges(true);
    }
}

// ---- Controls

void Value::SetUIControl(UIControl* control, bool toldOfDestruction)
{
    // As a repeated binding is ignored entirely, the toldOfDestruction choice made the first time
    // stands until the control is unbound.
    if (control == nullptr || std::find(fUIControls.begin(), fUIControls.end(), control) != fUIControls.end())
    {
        return;
    }
    fUIControls.push_back(control);
    fNumUIControls = static_cast<uint32_t>(fUIControls.size());
    if (toldOfDestruction)
    {
        fToldOfDestruction.push_back(control);
    }
}

// The pointer is only compared, never followed, so a control may call this from its own
// destructor. An unknown control changes nothing. Erasing one entry is enough because SetUIControl
// admits no duplicates.
void Value::DisconnectUIControl(UIControl* control)
{
    auto found = std::find(fUIControls.begin(), fUIControls.end(), control);
    if (found != fUIControls.end())
    {
        fUIControls.erase(found);
    }
    fNumUIControls = static_cast<uint32_t>(fUIControls.size());
    fToldOfDestruction.erase(std::remove(fToldOfDestruction.begin(), fToldOfDestruction.end(), control),
                             fToldOfDestruction.end());
}

bool Value::HasAnyVisibleUIControls()
{
    for (UIControl* control : fUIControls)
    {
        if (control != nullptr && control->UIControlIsVisible())
        {
            return true;
        }
    }
    return false;
}

// ---- Reading

float Value::GetUIControlValue()
{
    if (!fAlwaysGetFromHW)
    {
        return ConvertToUIControlValue(fValue);
    }
    // Stays 0 when there is no core device, so in this mode the stored number is not used as a
    // fallback.
    float number = 0;
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->GetValueByParamID(fGlobalID, number);
    }
    return ConvertToUIControlValue(number);
}

void Value::GetUIControlValue(float& controlValue, unsigned long& type)
{
    controlValue = ConvertToUIControlValue(fValue);
    type = 0;
}

float Value::GetUIControlDefaultValue()
{
    return ConvertToUIControlValue(GetDefaultValue());
}

float Value::GetPlugInHostValue()
{
    return ConvertToPlugInHostValue(fValue);
}

float Value::GetHardwareValue()
{
    return fValue;
}

void Value::GetHardwareValueWithType(float& hardwareValue, unsigned long& type)
{
    hardwareValue = fValue;
    type = 0;
}

void Value::SetDefaultValue(float value)
{
    fDefaultValue = value;
}

float Value::GetDefaultValue()
{
    return fDefaultValue;
}

// The text is fetched from the core device on first use, or on every call when fAlwaysGetFromHW is
// set. Without a core device the stored text is returned and the value stays uninitialised, so the
// fetch still happens once a device has been set.
UString Value::GetString()
{
    if ((!fHasBeenInitialized || fAlwaysGetFromHW) && fCoreDevice != nullptr)
    {
        fCoreDevice->GetValueByParamID(fGlobalID, fString);
        fHasBeenInitialized = true;
    }
    return fString;
}

UString Value::GetUIStringWithUIValue(float controlValue)
{
    if (fStringDisplay != nullptr)
    {
        return fStringDisplay->ConvertToString(this, fValue);
    }
    return FormatNumber(controlValue);
}

UString Value::GetUIStringWithHardwareValue(float hardwareValue)
{
    if (fStringDisplay != nullptr)
    {
        return fStringDisplay->ConvertToString(this, hardwareValue);
    }
    return FormatNumber(hardwareValue);
}

float Value::ConvertToUIControlValue(float hardwareValue)
{
    return hardwareValue;
}

float Value::ConvertFromUIControlValue(float controlValue)
{
    return controlValue;
}

float Value::ConvertToPlugInHostValue(float hardwareValue)
{
    return hardwareValue;
}

float Value::ConvertFromPlugInHostValue(float plugInValue)
{
    return plugInValue;
}

// ---- Raw bits and formatter

unsigned long Value::GetAsUInt32() const
{
    uint32_t bits;
    // Copying the bytes is the well-defined way to view a float as an integer; a pointer cast
    // would break the aliasing rules. For example, 1.0 gives 0x3F800000.
    std::memcpy(&bits, &fValue, sizeof bits);
    return bits;
}

void Value::SetAsUInt32(unsigned long bits)
{
    const uint32_t word = static_cast<uint32_t>(bits);
    std::memcpy(&fValue, &word, sizeof word);
}

void Value::TransferStringDisplay(StringDisplay* display)
{
    // Handing over the formatter already held must do nothing, or it would be deleted and then
    // kept as a dangling pointer.
    if (display == fStringDisplay)
    {
        return;
    }
    delete fStringDisplay;
    fStringDisplay = display;
}
