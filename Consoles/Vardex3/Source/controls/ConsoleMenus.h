#pragma once
// More pop-up menus of the console, each a view that is its own menu: the monitor format of the
// talkback panel, the early-reflection pattern of the reverb page, the talkback or listenback
// input of the classic talkback panel, and the two lists the configuration and hardware-preset
// pop-ups choose from (configurations with separators, preset names).
#include "controls/MixMenus.h"

#include "model/ConfigNames.h"
#include "model/Device.h"
#include "model/UIControl.h"

#include "UI/DynamicMenu.h"
#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"
#include "UUID/UUIDObj.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

class Value;

constexpr Zorbine::Rect kMenuShortTextRect{4, 3, 40, 13};
constexpr Zorbine::Size kListMenuSize{311, 21};
constexpr Zorbine::Rect kListMenuTextRect{3, 0, 280, 21};

// Which output pairs the master fader controls. Bound to the master-fader enable of every output
// pair (output page 13, parameter 1); "Custom" when the enables match no format.
class MonitorMenu : public UIControl, public Zorbine::View, public Zorbine::DynamicMenu
{
public:
    static constexpr unsigned kMaxPairs = 16;

    struct MenuItem
    {
        UString fText;
        Device::eMonitorMenuOption fOption;
        // 0 not offered by the device, 1 offered but unusable, 2 offered, 3 matches the enables.
        uint32_t fState;
    };

    MonitorMenu();
    ~MonitorMenu() override;

    void SetValue(Value* value, float x) override;
    void ValueDestroyed(Value* value) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void Draw(ControlCanvas& canvas);

    void Connect(Device* device);
    // Detaches from the Values; the device, the pair count and the cached enables stay.
    void Disconnect();
    void RebuildMenu();
    // Works out every item's state; the last item matching the enables is the selection.
    Device::eMonitorMenuOption ResetMenuItems();
    void SetMenuItemState(MenuItem& item);
    // The text drawn: the matching selected item's, else "Custom".
    UString ShownText() const;
    std::vector<MenuItem> const& Items() const { return fItems; }

private:
    // The pairs the menu can follow: never more than it keeps.
    unsigned long FollowedPairs() const;

    Device* fDevice = nullptr;
    std::array<Value*, kMaxPairs> fValues{};
    std::array<bool, kMaxPairs> fEnabled{};
    uint32_t fNumPairs = 0;
    Device::eMonitorMenuOption fSelection = 0;
    std::vector<MenuItem> fItems;
    Zorbine::PngImage const* fImage; // "MenuShort"
};

// The early-reflection pattern of the reverb, "ROOM A" to "ROOM E" (reverb page 0, parameter 7).
class EarlyReflectionsMenu : public Zorbine::View, public Zorbine::DynamicMenu, public UIControl
{
public:
    static constexpr int kNumPatterns = 5;

    EarlyReflectionsMenu();
    ~EarlyReflectionsMenu() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void SetValue(Value* value, float x) override;
    void ValueDestroyed(Value* value) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void Draw(ControlCanvas& canvas);

    void Connect(Value* value);
    void Disconnect();
    void RebuildMenu();
    int Index() const { return fIndex; }

private:
    std::array<UString, kNumPatterns> fNames;
    int32_t fIndex = 0;
    Value* fValue = nullptr;
    Zorbine::PngImage const* fImage; // "MenuLong"
};

// The input that feeds talkback (device parameter 22) or listenback (23), or "Disabled" (4095).
class TBLBInputMenu : public Zorbine::View, public Zorbine::DynamicMenu, public UIControl
{
public:
    static constexpr unsigned long kDisabledInput = 4095;

    explicit TBLBInputMenu(bool listenback);
    ~TBLBInputMenu() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void SetValue(Value* value, float x) override;
    void ValueDestroyed(Value* value) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void Draw(ControlCanvas& canvas);

    // Binds the device's input selection; callers Disconnect an earlier one first.
    void Connect(Device* device);
    // Detaches from the input selection; the device stays.
    void Disconnect();
    void RebuildMenu();
    UString const& ShownText() const { return fText; }

private:
    Value* fValue = nullptr;
    Device* fDevice = nullptr;
    UString fText;
    bool fListenback;
    Zorbine::PngImage const* fImage; // "MenuShort"
};

class ConfigListMenu;
class HardwarePresetNamesMenu;

class ConfigListMenuListener
{
public:
    virtual ~ConfigListMenuListener() = default;
    virtual void ConfigListMenuSelectionMade(ConfigListMenu* menu, Zorbine::UUIDObj uuid) = 0;
};

class HardwarePresetNamesMenuListener
{
public:
    virtual ~HardwarePresetNamesMenuListener() = default;
    virtual void HardwarePresetNamesMenuSelectionMade(HardwarePresetNamesMenu* menu, unsigned long index) = 0;
};

// Configurations to choose from, with separators; a choice is reported by the configuration's
// UUID. Next and Prev step over one separator for the pop-ups' keys.
class ConfigListMenu : public Zorbine::View, public Zorbine::DynamicMenu
{
public:
    // Stands for a separator line in a list of configurations.
    static const ConfigID kSeparator;
    // Whether an entry equals kSeparator in name, UUID and model type.
    static bool IsSeparator(ConfigID const& id);

    ConfigListMenu();

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void Draw(ControlCanvas& canvas);

    void SetListener(ConfigListMenuListener* listener) { fListener = listener; }
    void RebuildMenu(std::vector<ConfigID> const& list);
    void SelectItem(ConfigID const& id);
    // The newly chosen configuration's UUID, or the clear UUID when the choice cannot move.
    Zorbine::UUIDObj Next();
    Zorbine::UUIDObj Prev();
    // The chosen item's value; -1 when nothing is chosen.
    int32_t Current() const { return fCurrent; }
    UString ShownText() const;

private:
    Zorbine::UUIDObj Step(int32_t direction);

    int32_t fCurrent = -1;
    std::map<int32_t, ConfigID> fEntries;
    ConfigListMenuListener* fListener = nullptr;
};

// The interface's hardware-preset names; a choice is reported by index.
class HardwarePresetNamesMenu : public Zorbine::View, public Zorbine::DynamicMenu
{
public:
    HardwarePresetNamesMenu();

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void Draw(ControlCanvas& canvas);

    void SetListener(HardwarePresetNamesMenuListener* listener) { fListener = listener; }
    void RebuildMenu(std::vector<UString> const& names);
    // The current index, moved by one when that stays inside the names.
    unsigned long Next();
    unsigned long Prev();
    unsigned long Current() const { return fCurrent; }
    UString ShownText() const;

private:
    uint32_t fCurrent = 0;
    std::vector<UString> fNames;
    HardwarePresetNamesMenuListener* fListener = nullptr;
};
