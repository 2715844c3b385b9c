#pragma once
// One parameter of an interface's mixer as the console models it: its number (or text), default
// and range, names for undo and for configurations, identifiers towards the device link and the
// control-surface plug-ins, and the controls bound to it. Its main job is routing: for each
// source of a change (a control, a control surface, an OSC client, the hardware, undo or a
// loaded configuration) it decides who hears of it, whether an undo step is recorded, whether
// the hardware is told and whether it counts against the loaded configuration.
//
// Three unit systems meet here: hardware units (stored and sent to the device link), control
// units (controls and OSC) and plug-in units (control surfaces). The base converts by identity.
//
// Values from outside the console (configuration files, OSC clients, control surfaces) are
// checked on arrival: a value that is not a finite number (in hardware units, too) is ignored.
// Any other is applied as it stands: the range guides the controls that scale by it, and stored
// configurations hold numbers outside it on purpose, so a value never clamps.
#include "model/ParamID.h"

#include "Undo/UndoService.h"
#include "UString/UString.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <vector>

class CoreDevice;
class Device;
class OSCDevice;
class PlugInHost;
class UIControl;
class UndoListManager;
namespace Zorbine
{
class Item;
}

class Value : public Zorbine::Undoable
{
public:
    // Turns a number in hardware units into its display text.
    class StringDisplay
    {
    public:
        virtual ~StringDisplay() = default;
        virtual UString ConvertToString(Value* value, float hardwareValue) = 0;
    };

    static constexpr uint32_t kKindNumber = 0;
    static constexpr uint32_t kKindText = 1;

    Value(Device* device, unsigned long globalID, PlugInPropertyKey key);
    ~Value() override;

    // ---- Virtual operations
    void RestoreValue(Zorbine::UndoItem* item) override;
    virtual float GetUIControlValue();
    virtual void GetUIControlValue(float& controlValue, unsigned long& type);
    virtual void SetUIControlValue(float controlValue, unsigned long flags, UIControl* source);
    virtual float GetUIControlDefaultValue();
    virtual float GetPlugInHostValue();
    virtual void SetPlugInHostValue(float plugInValue, unsigned long flags);
    virtual void SetOSCDeviceValue(float controlValue, OSCDevice* source);
    virtual float GetHardwareValue();
    virtual void GetHardwareValueWithType(float& hardwareValue, unsigned long& type);
    virtual void SetHardwareValue(float hardwareValue, unsigned long type);
    virtual void SetHardwareValueFromVardexState(float hardwareValue, unsigned long type);
    virtual void SetDefaultValue(float value);
    virtual float GetDefaultValue();
    virtual bool HasAnyVisibleUIControls();
    virtual void BroadcastToViews();
    virtual UString GetString();
    virtual UString GetUIStringWithUIValue(float controlValue);
    virtual UString GetUIStringWithHardwareValue(float hardwareValue);
    virtual float ConvertToUIControlValue(float hardwareValue);
    virtual float ConvertFromUIControlValue(float controlValue);
    virtual float ConvertToPlugInHostValue(float hardwareValue);
    virtual float ConvertFromPlugInHostValue(float plugInValue);
    // The common change path; `source` is the party that made the change (a control, an OSC
    // client, or none) and is not called back.
    virtual void CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                        void* source);
    virtual boost::shared_ptr<Zorbine::Item> GetConfigManagerOutput();
    virtual void SetConfigManagerValue(boost::shared_ptr<Zorbine::Item> const& item, bool force);

    // ---- Set-up
    void SetCoreDevice(CoreDevice* coreDevice) { fCoreDevice = coreDevice; }
    void SetPlugInHost(PlugInHost* host) { fPlugInHost = host; }
    // Also connects the value to the manager's undo service (none disconnects it).
    void SetUndoManager(UndoListManager* manager);
    void SetConfigManagerOutput(bool output) { fConfigManagerOutput = output; }
    void SetConfigManagerName(UString const& name) { fConfigManagerName = name; }
    // Values share one copy of each undo title (thousands of values have the same one).
    void SetUndoName(UString const& name);
    void SetAlwaysGetFromHW(bool always) { fAlwaysGetFromHW = always; }
    bool GetAlwaysGetFromHW() const { return fAlwaysGetFromHW; }
    bool GetHasBeenInitialized() const { return fHasBeenInitialized; }
    void SetMinValue(float value) { fMinValue = value; }
    void SetMaxValue(float value) { fMaxValue = value; }
    float GetMinValue() const { return fMinValue; }
    float GetMaxValue() const { return fMaxValue; }
    // The 32 bits of the stored number, unchanged, without any broadcast.
    unsigned long GetAsUInt32() const;
    void SetAsUInt32(unsigned long bits);
    // Takes ownership of a formatter (none allowed); the former one is deleted.
    void TransferStringDisplay(StringDisplay* display);
    // Binds a control (once; binding it again does nothing). One bound with toldOfDestruction is
    // told when this value is destroyed while it is bound (UIControl::ValueDestroyed), and so must
    // unbind before it goes; the others are never called after they unbind.
    void SetUIControl(UIControl* control, bool toldOfDestruction = false);
    void DisconnectUIControl(UIControl* control);
    // A text from the hardware side: stored only.
    void SetStringFromHardware(UString const& text) { fString = text; }
    void SetStringFromView(UString const& text, UIControl* source);
    void BroadcastToHardware();
    void BroadcastToOSCServer(OSCDevice* source);
    void BroadcastToPlugInHost(float hardwareValue);
    void BroadcastToUIControls(float hardwareValue, unsigned long flags, UIControl* skip);
    void BroadcastStringToPlugInHost(UString const& text);
    void BroadcastStringToUIControls(UString const& text, UIControl* skip);
    void BroadcastStringToViews();
    void CheckIfConfigChanged(float newValue);
    void ClearConfigChanged() { fConfigBaseValue = fValue; }
    void CreateUndoEvent(float newValue, unsigned long flags);
    void CreateUndoEvent(UString const& newText);

    // ---- Accessors
    uint32_t GetKind() const { return fKind; }
    unsigned long GetGlobalID() const { return fGlobalID; }
    PlugInPropertyKey GetPlugInPropertyKey() const { return fPlugInPropertyKey; }
    Device* GetDevice() const { return fDevice; }
    CoreDevice* GetCoreDevice() const { return fCoreDevice; }
    PlugInHost* GetPlugInHost() const { return fPlugInHost; }
    UndoListManager* GetUndoManager() const { return fUndoManager; }
    UString const& GetConfigManagerName() const { return fConfigManagerName; }
    // The formatter, or none; the value keeps it.
    StringDisplay* GetStringDisplay() const { return fStringDisplay; }
    UString const& GetUndoName() const { return fUndoName ? *fUndoName : UString::kEmptyString; }
    bool GetConfigManagerOutputEnabled() const { return fConfigManagerOutput; }
    float GetConfigBaseValue() const { return fConfigBaseValue; }
    unsigned long GetNumUIControls() const { return fNumUIControls; }

protected:
    // The key as the plug-ins see it (enabled mix and strip numbers); false when the plug-in
    // host is not to hear of this value.
    bool TranslatePlugInKey(PlugInPropertyKey& key);

    uint32_t fKind;
    bool fHasBeenInitialized;
    bool fAlwaysGetFromHW;
    bool fConfigManagerOutput;
    float fConfigBaseValue;
    float fValue;
    float fDefaultValue;
    float fMinValue;
    float fMaxValue;
    UString fString;
    UString fConfigManagerName;
    std::shared_ptr<const UString> fUndoName; // none: no undo steps
    std::vector<UIControl*> fUIControls;
    std::vector<UIControl*> fToldOfDestruction; // bound controls that are told of the value's end
    uint32_t fNumUIControls;
    PlugInHost* fPlugInHost;
    CoreDevice* fCoreDevice;
    UndoListManager* fUndoManager;
    Device* const fDevice;
    StringDisplay* fStringDisplay;
    const PlugInPropertyKey fPlugInPropertyKey;
    const uint32_t fGlobalID;
};
