/*
 * Implements the console's drop-down menus, in two groups. The monitor, early reflections and
 * talkback/listenback menus are bound to a device's Values: Connect attaches them, a pick writes
 * to the Value, and a change reported through SetValue updates what is shown. The configuration
 * and preset lists are bound to no Value; they are filled by RebuildMenu, stepped with Next and
 * Prev, and report mouse picks to a listener. Bound menus must let go of their Values before they
 * die, which Disconnect does from each destructor, while ValueDestroyed covers a Value that goes
 * first.
 */
#include "controls/ConsoleMenus.h"

#include "controls/ConsoleSkin.h"

#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>

using Zorbine::Point;

namespace
{
// The strip number that the lookups below treat as "this channel has no enabled strip".
constexpr unsigned long kNoStrip = 0xFFFF;

UString Text(char const* utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}

// Name, UUID and device type must all agree, so two configurations that merely share a name stay
// distinct.
bool Same(ConfigID const& a, ConfigID const& b)
{
    return a.name == b.name && a.uuid == b.uuid && a.devType == b.devType;
}

// The look of the two list menus: 311 x 21, 12-point white text, one current item.
void SetUpListMenuView(Zorbine::View& view, Zorbine::DynamicMenu& menu)
{
    view.SetDimensions(kListMenuSize);
    view.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, kRGBAWhite);
    menu.SetMode(Zorbine::DynamicMenu::kCurrentItemMode);
}

// The picture of a bound menu, dimmed when the view is disabled, with its text centred.
void DrawBoundMenu(Zorbine::View const& view, ControlCanvas& canvas, Zorbine::PngImage const* image,
                   UString const& text, Zorbine::Rect const& textRect)
{
    if (!view.IsEnabled())
    {
        // Has to precede the two draw calls below to take effect on them.
        canvas.SetAlpha(kMenuDisabledAlpha);
    }
    canvas.DrawImage(image, Point{0, 0});
    canvas.DrawString(text, textRect, Zorbine::kTextAlignCenter);
}

// Takes the slot by reference and empties it, so a second call does nothing. That lets Disconnect
// be called by hand and again from the destructor.
void DetachFrom(Value*& value, UIControl* control)
{
    if (value != nullptr)
    {
        value->DisconnectUIControl(control);
        value = nullptr;
    }
}

// Overwrites the slot without releasing a Value already in it, so Disconnect has to come before a
// second Connect; otherwise the old Value would keep its link to this control. The slot is filled
// before SetUIControl, so a SetValue call made from inside it would already find the Value there.
void AttachTo(Value*& slot, Value* value, UIControl* control)
{
    slot = value;
    if (value != nullptr)
    {
        value->SetUIControl(control, true);
    }
}
} // namespace

// ---- MonitorMenu

MonitorMenu::MonitorMenu() : fImage(GetSkinImage(kMenuShort))
{
    SetUpMenuView(*this, *this, kMenuShortSize);
    struct Entry
    {
        char const* text;
        Device::eMonitorMenuOption option;
        bool lookUp;
    };
    // There is no format for option 5.
    static constexpr Entry kEntries[] = {
        {"MainOuts", 1, true}, {"Stereo", 2, true}, {"Quad", 3, true},   {"5.1", 4, false},
        {"7.1", 6, false},     {"Line", 7, true},   {"Phones", 8, true},
    };
    for (Entry const& e : kEntries)
    {
        // "5.1" and "7.1" are shown as written; the other texts are keys for LookupString.
        fItems.push_back({e.lookUp ? Zorbine::LookupString(e.text) : Text(e.text), e.option, 1});
    }
}

MonitorMenu::~MonitorMenu()
{
    Disconnect();
}

// Limits loops over the pairs to the size of the arrays, since fNumPairs keeps the device's real
// count even when Connect declines to bind that many.
unsigned long MonitorMenu::FollowedPairs() const
{
    return std::min<unsigned long>(fNumPairs, kMaxPairs);
}

void MonitorMenu::Connect(Device* device)
{
    fDevice = device;
    if (device == nullptr)
    {
        return;
    }
    // Outputs are handled in pairs, and an odd last channel is dropped: 7 channels give 3 pairs.
    fNumPairs = static_cast<uint32_t>(device->GetNumOutputChannels() / 2);
    // A device with more than kMaxPairs pairs gets no bindings, because fValues and fEnabled have
    // no room for the rest.
    if (fNumPairs > kMaxPairs)
    {
        return;
    }
    for (unsigned long i = 0; i < fNumPairs; ++i)
    {
        // The even channel of each pair stands for the whole pair: pair 3 is read and written
        // through channel 6.
        Value* value = device->GetOutputChannelValueByName(2 * i, 13, 1);
        AttachTo(fValues[i], value, this);
        fEnabled[i] = value != nullptr && value->GetUIControlValue() != 0;
    }
    ResetMenuItems();
    RebuildMenu();
    Inval();
}

void MonitorMenu::Disconnect()
{
    for (Value*& value : fValues)
    {
        DetachFrom(value, this);
    }
}

// Sets one of four states: 0 leaves the format out of the menu, 1 lists it but greys it out, 2
// makes it selectable, and 3 means it matches the current outputs. Pairs are checked in order and
// the first that decides ends the scan. If a format needs pairs 0 and 1, both have strips and only
// pair 0 is on, pair 0 agrees and pair 1 gives state 2.
void MonitorMenu::SetMenuItemState(MenuItem& item)
{
    if (fDevice == nullptr || !fDevice->OutputMonitorMenuItemEnabled(item.fOption))
    {
        item.fState = 0;
        return;
    }
    for (unsigned long i = 0; i < FollowedPairs(); ++i)
    {
        const bool e = fDevice->OutputMonitorEnabled(item.fOption, 2 * i);
        const unsigned long strip = fDevice->GetEnabledOutputChannelStripFromOutputID(2 * i);
        if (e && strip == kNoStrip)
        {
            // The format needs a pair whose strip is not enabled.
            item.fState = 1;
            return;
        }
        // A pair without a strip that the format does not need is passed over, so it cannot spoil
        // a match.
        if (strip != kNoStrip && e != fEnabled[i])
        {
            item.fState = 2;
            return;
        }
    }
    item.fState = 3;
}

// Works out the selection from the outputs themselves, not from the last pick. If several formats
// match, the last in the table wins; if none does, the result is 0, which is shown as "Custom".
Device::eMonitorMenuOption MonitorMenu::ResetMenuItems()
{
    fSelection = 0;
    for (MenuItem& item : fItems)
    {
        SetMenuItemState(item);
        if (item.fState == 3)
        {
            fSelection = item.fOption;
        }
    }
    return fSelection;
}

// Uses the states as they stand, so ResetMenuItems must run first.
void MonitorMenu::RebuildMenu()
{
    Clear();
    for (MenuItem const& item : fItems)
    {
        if (item.fState == 0)
        {
            continue;
        }
        // The item carries its option number, which comes back as the value in ItemSelected.
        // Positions would not do, because hidden formats shift them.
        const unsigned short index = AppendItem(item.fText, item.fOption);
        if (item.fState == 1)
        {
            EnableItem(index, false);
        }
        // Several formats can be in state 3 at once; comparing with fSelection marks just one of
        // them as current.
        if (item.fState == 3 && item.fOption == fSelection)
        {
            SetCurrentItem(index);
        }
    }
}

void MonitorMenu::ItemSelected(Zorbine::DynamicMenu*, unsigned short, unsigned long value)
{
    if (fDevice == nullptr)
    {
        return;
    }
    // Options run from 1 to 8. Any other value leaves the outputs alone and clears the selection,
    // so the menu shows "Custom".
    if (value < 1 || value > 8)
    {
        fSelection = 0;
        Inval();
        return;
    }
    fSelection = value;
    for (unsigned long i = 0; i < FollowedPairs(); ++i)
    {
        if (fValues[i] == nullptr)
        {
            continue;
        }
        // Each pair is switched on or off to fit the chosen format, so pairs left on by the
        // previous format are turned off too. The Value is changed first and then sent to the
        // hardware.
        const bool e = fDevice->OutputMonitorEnabled(value, 2 * i);
        fValues[i]->SetUIControlValue(e ? 1.0f : 0.0f, 0, this);
        fValues[i]->BroadcastToHardware();
        fEnabled[i] = e;
    }
    // fEnabled is up to date by now, so the states and the selection are worked out afresh; this
    // can replace the fSelection set above.
    ResetMenuItems();
    RebuildMenu();
    Inval();
}

void MonitorMenu::SetValue(Value* value, float)
{
    // The null test matters because unused slots in fValues are null, and a search for null would
    // find one of them.
    if (fDevice == nullptr || value == nullptr ||
        std::find(fValues.begin(), fValues.end(), value) == fValues.end())
    {
        return;
    }
    // Reads every bound pair again instead of just the changed one, as a format is judged on all
    // pairs together.
    for (unsigned long i = 0; i < kMaxPairs; ++i)
    {
        if (fValues[i] != nullptr)
        {
            fEnabled[i] = fValues[i]->GetUIControlValue() != 0;
        }
    }
    ResetMenuItems();
    RebuildMenu();
    Inval();
}

// Empties the slot without disconnecting, so that a later Disconnect does not touch a Value that
// is gone.
void MonitorMenu::ValueDestroyed(Value* value)
{
    std::replace(fValues.begin(), fValues.end(), value, static_cast<Value*>(nullptr));
}

bool MonitorMenu::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void MonitorMenu::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    PopUp(*this, *this);
}

// An item counts only while it matches the outputs, so a mix of pairs that fits no format reads
// "Custom".
UString MonitorMenu::ShownText() const
{
    for (MenuItem const& item : fItems)
    {
        if (item.fState == 3 && item.fOption == fSelection)
        {
            return item.fText;
        }
    }
    return Zorbine::LookupString("Custom");
}

void MonitorMenu::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void MonitorMenu::Draw(ControlCanvas& canvas)
{
    DrawBoundMenu(*this, canvas, fImage, ShownText(), kMenuShortTextRect);
}

// ---- EarlyReflectionsMenu

EarlyReflectionsMenu::EarlyReflectionsMenu() : fImage(GetSkinImage(kMenuLong))
{
    SetUpMenuView(*this, *this, kMenuLongSize);
    static constexpr char const* kPatterns[kNumPatterns] = {"ROOM A", "ROOM B", "ROOM C", "ROOM D", "ROOM E"};
    for (int i = 0; i < kNumPatterns; ++i)
    {
        fNames[i] = Zorbine::LookupString(kPatterns[i]);
    }
}

EarlyReflectionsMenu::~EarlyReflectionsMenu()
{
    Disconnect();
}

void EarlyReflectionsMenu::Connect(Value* value)
{
    AttachTo(fValue, value, this);
    Inval();
}

void EarlyReflectionsMenu::Disconnect()
{
    DetachFrom(fValue, this);
}

void EarlyReflectionsMenu::SetValue(Value*, float x)
{
    // Out of range (or not a number) shows the nearest pattern.
    if (!(x >= 0))
    {
        fIndex = 0;
    }
    else if (x > kNumPatterns - 1)
    {
        fIndex = kNumPatterns - 1;
    }
    else
    {
        // The fraction is cut off, so 2.7 shows pattern 2. The two tests above keep the conversion
        // within range.
        fIndex = static_cast<int32_t>(x);
    }
    Inval();
}

void EarlyReflectionsMenu::ValueDestroyed(Value* value)
{
    if (value == fValue)
    {
        fValue = nullptr;
    }
}

void EarlyReflectionsMenu::RebuildMenu()
{
    Clear();
    for (int i = 0; i < kNumPatterns; ++i)
    {
        // The item's value is the pattern's index, which ItemSelected writes to the Value
        // unchanged.
        const unsigned short item = AppendItem(fNames[i], static_cast<unsigned long>(i));
        if (i == fIndex)
        {
            SetCurrentItem(item);
        }
    }
}

void EarlyReflectionsMenu::ItemSelected(Zorbine::DynamicMenu* menu, unsigned short, unsigned long value)
{
    if (fValue == nullptr || menu != this)
    {
        return;
    }
    // The Value tells the menu back, which moves the shown pattern.
    fValue->SetUIControlValue(static_cast<float>(value), 0, nullptr);
    Inval();
}

bool EarlyReflectionsMenu::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void EarlyReflectionsMenu::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    // SetValue moves only fIndex in this menu, so the items and the current mark are built afresh
    // just before they are shown.
    RebuildMenu();
    PopUp(*this, *this);
}

void EarlyReflectionsMenu::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void EarlyReflectionsMenu::Draw(ControlCanvas& canvas)
{
    // Clamped once more right before the lookup, so that fNames is never indexed out of bounds
    // whatever fIndex held.
    fIndex = std::clamp(fIndex, 0, kNumPatterns - 1);
    DrawBoundMenu(*this, canvas, fImage, fNames[fIndex], kMenuLongTextRect);
}

// ---- TBLBInputMenu

TBLBInputMenu::TBLBInputMenu(bool listenback) : fListenback(listenback), fImage(GetSkinImage(kMenuShort))
{
    SetUpMenuView(*this, *this, kMenuShortSize);
}

TBLBInputMenu::~TBLBInputMenu()
{
    Disconnect();
}

void TBLBInputMenu::Connect(Device* device)
{
    fDevice = device;
    if (device == nullptr)
    {
        return;
    }
    // One class serves both inputs; the constructor's flag alone decides which device Value is
    // bound.
    AttachTo(fValue, device->GetDeviceValueByName(fListenback ? 23 : 22), this);
    RebuildMenu();
    Inval();
}

void TBLBInputMenu::Disconnect()
{
    DetachFrom(fValue, this);
}

// Rebuilds the items and the text on the button in one pass. Inputs without an enabled strip or a
// name Value are left out. If the current input is one of those, no item is marked and the button
// reads "Disabled".
void TBLBInputMenu::RebuildMenu()
{
    Clear();
    if (fDevice == nullptr)
    {
        return;
    }
    // Without a bound Value the menu behaves as if the disabled entry were chosen.
    const unsigned long current = fValue != nullptr ? MenuNumber(fValue) : kDisabledInput;
    fText = Zorbine::LookupString("Disabled");
    const unsigned short disabled = AppendItem(fText, kDisabledInput);
    if (current == kDisabledInput)
    {
        SetCurrentItem(disabled);
    }
    AppendSeparator();
    for (unsigned long i = 0; i < fDevice->GetNumInputChannels(); ++i)
    {
        Value* name = fDevice->GetInputChannelValueByName(i, 0, 8);
        if (fDevice->GetEnabledInputChannelStripFromInputID(i) == kNoStrip || name == nullptr)
        {
            continue;
        }
        UString label;
        Value* prefix = fDevice->GetInputChannelValueByName(i, 0, 14);
        // The prefix is optional: "A1" and "Vocal" give "A1: Vocal", while an empty prefix gives
        // plain "Vocal" with no stray colon.
        if (prefix != nullptr && !prefix->GetString().empty())
        {
            label = prefix->GetString();
            label.append(Text(": "));
        }
        label.append(name->GetString());
        // The value is the channel number, not the position in the menu, because skipped inputs
        // leave gaps. ItemSelected can therefore write it straight to the Value.
        const unsigned short item = AppendItem(label, i);
        if (i == current)
        {
            fText = label;
            if (Value* shortName = fDevice->GetInputChannelValueByName(i, 0, 10))
            {
                // The button prefers the short name when the channel has that Value; the full
                // label stays in the menu.
                fText = shortName->GetString();
            }
            SetCurrentItem(item);
        }
    }
}

void TBLBInputMenu::ItemSelected(Zorbine::DynamicMenu* menu, unsigned short, unsigned long value)
{
    if (menu != this)
    {
        return;
    }
    if (fValue != nullptr)
    {
        fValue->SetUIControlValue(static_cast<float>(value), 0, this);
        fValue->BroadcastToHardware();
    }
    // The rebuild reads the current input back from the Value, so it must follow the write above.
    RebuildMenu();
    Inval();
}

void TBLBInputMenu::SetValue(Value* value, float)
{
    if (value != nullptr && value == fValue)
    {
        RebuildMenu();
        Inval();
    }
}

void TBLBInputMenu::ValueDestroyed(Value* value)
{
    if (value == fValue)
    {
        fValue = nullptr;
    }
}

bool TBLBInputMenu::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void TBLBInputMenu::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    PopUp(*this, *this);
}

void TBLBInputMenu::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void TBLBInputMenu::Draw(ControlCanvas& canvas)
{
    DrawBoundMenu(*this, canvas, fImage, fText, kMenuShortTextRect);
}

// ---- ConfigListMenu

const ConfigID ConfigListMenu::kSeparator{Text("__SEPARATOR__"), Zorbine::UUIDObj::kClear, 0};

// Compares the whole ID, so a configuration that happens to carry the separator's name but has its
// own UUID is still a normal entry.
bool ConfigListMenu::IsSeparator(ConfigID const& id)
{
    return Same(id, kSeparator);
}

ConfigListMenu::ConfigListMenu()
{
    SetUpListMenuView(*this, *this);
}

// Entries are keyed by their position in the list, separators included. For two configurations, a
// separator and a third, the keys are 0, 1 and 3. Step depends on that gap, and the same numbers
// serve as item values.
void ConfigListMenu::RebuildMenu(std::vector<ConfigID> const& list)
{
    Clear();
    fEntries.clear();
    fCurrent = -1;
    for (size_t k = 0; k < list.size(); ++k)
    {
        if (IsSeparator(list[k]))
        {
            AppendSeparator();
            continue;
        }
        fEntries[static_cast<int32_t>(k)] = list[k];
        AppendItem(list[k].name, k);
    }
}

// Marks an entry as current without calling the listener, so the caller has to record the choice
// itself. An ID that is not in the list changes nothing.
void ConfigListMenu::SelectItem(ConfigID const& id)
{
    for (auto const& [key, entry] : fEntries)
    {
        if (Same(entry, id))
        {
            fCurrent = key;
            SetCurrentItemByValue(static_cast<unsigned long>(key));
            Inval();
        }
    }
}

void ConfigListMenu::ItemSelected(Zorbine::DynamicMenu*, unsigned short, unsigned long value)
{
    // The limit keeps the cast to a signed key from turning a large value into a negative one.
    auto found = value <= 0x7FFFFFFFul ? fEntries.find(static_cast<int32_t>(value)) : fEntries.end();
    if (found != fEntries.end())
    {
        fCurrent = found->first;
        if (fListener != nullptr)
        {
            fListener->ConfigListMenuSelectionMade(this, found->second.uuid);
        }
    }
    Inval();
}

// Moves to the nearest entry one or two positions away. With keys 0, 1 and 3, Next from 1 misses 2
// and lands on 3. When neither position holds an entry, fCurrent stays and the clear UUID is
// returned. The listener is not called; the caller uses the returned UUID.
Zorbine::UUIDObj ConfigListMenu::Step(int32_t direction)
{
    // One separator may lie between two configurations. Nothing chosen is -1: Next starts at the
    // first entry, Prev finds none.
    for (int32_t to : {fCurrent + direction, fCurrent + 2 * direction})
    {
        auto found = fEntries.find(to);
        if (found != fEntries.end())
        {
            fCurrent = to;
            Inval();
            return found->second.uuid;
        }
    }
    return Zorbine::UUIDObj::kClear;
}

Zorbine::UUIDObj ConfigListMenu::Next()
{
    return Step(1);
}

Zorbine::UUIDObj ConfigListMenu::Prev()
{
    return Step(-1);
}

// Tells an empty list apart from a list in which nothing is chosen yet.
UString ConfigListMenu::ShownText() const
{
    if (fEntries.empty())
    {
        return Zorbine::LookupString("NoConfigurationsFound");
    }
    auto found = fEntries.find(fCurrent);
    return found != fEntries.end() ? found->second.name : Zorbine::LookupString("SelectAConfiguration");
}

bool ConfigListMenu::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void ConfigListMenu::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    PopUpMenu(*this, *this);
}

void ConfigListMenu::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void ConfigListMenu::Draw(ControlCanvas& canvas)
{
    canvas.DrawString(ShownText(), kListMenuTextRect, Zorbine::kTextAlignLeft);
}

// ---- HardwarePresetNamesMenu

HardwarePresetNamesMenu::HardwarePresetNamesMenu()
{
    SetUpListMenuView(*this, *this);
}

// Keeps its own copy of the names, and the first becomes current. Unlike the configuration list,
// this one starts with a selection whenever it has any names.
void HardwarePresetNamesMenu::RebuildMenu(std::vector<UString> const& names)
{
    Clear();
    fCurrent = 0;
    fNames = names;
    for (size_t i = 0; i < fNames.size(); ++i)
    {
        const unsigned short item = AppendItem(fNames[i], i);
        if (i == 0)
        {
            SetCurrentItem(item);
        }
    }
}

void HardwarePresetNamesMenu::ItemSelected(Zorbine::DynamicMenu*, unsigned short, unsigned long value)
{
    fCurrent = static_cast<uint32_t>(value);
    Inval();
    if (fListener != nullptr)
    {
        fListener->HardwarePresetNamesMenuSelectionMade(this, value);
    }
}

// Stops at the last name instead of wrapping round and returns the current index either way; with
// no names that is 0. The listener is told only of picks made in the menu.
unsigned long HardwarePresetNamesMenu::Next()
{
    if (static_cast<size_t>(fCurrent) + 1 < fNames.size())
    {
        ++fCurrent;
        Inval();
    }
    return fCurrent;
}

unsigned long HardwarePresetNamesMenu::Prev()
{
    // The second test lets a step back happen only when it lands on an existing name. With 4
    // names, index 4 can step back to 3, but index 9 stays where it is.
    if (fCurrent > 0 && fCurrent - 1 < fNames.size())
    {
        --fCurrent;
        Inval();
    }
    return fCurrent;
}

UString HardwarePresetNamesMenu::ShownText() const
{
    if (fNames.empty())
    {
        return Zorbine::LookupString("NoConfigurationsFound");
    }
    // fCurrent is checked here because ItemSelected stores the value it is given without comparing
    // it with the list.
    return fCurrent < fNames.size() ? fNames[fCurrent] : Zorbine::LookupString("SelectAConfiguration");
}

bool HardwarePresetNamesMenu::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void HardwarePresetNamesMenu::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    PopUpMenu(*this, *this);
}

void HardwarePresetNamesMenu::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void HardwarePresetNamesMenu::Draw(ControlCanvas& canvas)
{
    canvas.DrawString(ShownText(), kListMenuTextRect, Zorbine::kTextAlignLeft);
}
