/*
 * Fills, opens and answers the pop-up menus for mixes and output sources. A click calls
 * RebuildMenu, which clears the menu and appends the choices from the device's present Values, and
 * then PopUp, which opens it; the pick returns through ItemSelected, which writes the item's value
 * with Choose and invalidates the view. The one-to-many variants replace how the list is built
 * and, for assignments, which Value is bound, written and shown, while clicking, selection and
 * drawing are inherited. The items are not updated between clicks, so an item's value, not its
 * position, must identify the choice.
 */
#include "controls/MixMenus.h"

#include "controls/ConsoleSkin.h"

#include "model/ConsoleClient.h"
#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using Zorbine::Point;

namespace
{
UString Text(char const* utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}

// A user's choice written into a Value and committed.
void Choose(Value* value, unsigned long itemValue)
{
    // Callers pass lookup results straight in, so a missing Value means the choice is dropped
    // without a write.
    if (value != nullptr)
    {
        // The value must be set before the broadcast that sends it on. It travels as a float,
        // which holds every whole number exactly up to 16777216.
        value->SetUIControlValue(static_cast<float>(itemValue), 0, nullptr);
        value->BroadcastToHardware();
    }
}

void AppendMenuItem(Zorbine::DynamicMenu& menu, UString const& label, unsigned long value, bool current)
{
    // AppendItem returns the item's number within the menu, and that number, not the value, is
    // what SetCurrentItem needs.
    const unsigned short item = menu.AppendItem(label, value);
    if (current)
    {
        menu.SetCurrentItem(item);
    }
}

// The menus' names of the outputs an assignment entry feeds: " - " before the first, ", " before
// every later one.
void AppendOutputNames(Device* device, std::vector<uint32_t> const& outputs, UString& label)
{
    // Outputs named A and B turn "Mix 1" into "Mix 1 - A, B"; an empty list leaves the label
    // unchanged.
    bool first = true;
    for (uint32_t output : outputs)
    {
        label.append(Text(first ? " - " : ", "));
        // The entries hold output identifiers while MenuOutputName expects a strip index, hence
        // the translation. The device is dereferenced here, so callers must rule out null first.
        label.append(MenuOutputName(device, device->GetEnabledOutputChannelStripFromOutputID(output)));
        first = false;
    }
}
} // namespace

void SetUpMenuView(Zorbine::View& view, Zorbine::DynamicMenu& menu, Zorbine::Size size)
{
    view.SetDimensions(size);
    view.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    menu.SetMode(Zorbine::DynamicMenu::kCurrentItemMode);
}

void PopUpMenu(Zorbine::View& view, Zorbine::DynamicMenu& menu)
{
    // PopupSelect is given screen coordinates, so the view's own origin is converted first.
    const Point at = view.ViewToScreen(Point{0, 0});
    menu.PopupSelect(static_cast<long>(at.x), static_cast<long>(at.y));
}

void PopUp(Zorbine::View& view, Zorbine::DynamicMenu& menu)
{
    // The assignment menu starts with "None" and a separator, so it already counts two and opens
    // even without output strips; a mix selector with a single mix stays closed.
    if (menu.GetNumItems() < 2)
    {
        return;
    }
    PopUpMenu(view, menu);
}

unsigned long MenuNumber(Value* value)
{
    const float v = value != nullptr ? value->GetUIControlValue() : 0.0f;
    // The range tests come before the cast, because converting a NaN or an out-of-range float to
    // an integer is undefined in C++. A reading of 3.9 gives 3, and -1 gives 0.
    if (std::isnan(v) || v <= 0)
    {
        return 0;
    }
    // The literal rounds to 4294967296 as a float, so the largest reading that gets past this test
    // is 4294967040, which fits even a 32-bit unsigned long. Anything higher saturates.
    if (v >= 4294967295.0f)
    {
        return 0xFFFFFFFFul;
    }
    return static_cast<unsigned long>(v);
}

UString MenuOutputName(Device* device, unsigned long strip)
{
    if (device == nullptr || strip >= device->GetNumOutputChannelStrips())
    {
        return UString();
    }
    Value* name = device->GetOutputChannelStripValueByName(strip, 0, 5, 0);
    UString label = name != nullptr ? name->GetString() : UString();
    // A second name Value marks the strip as a pair. The channel index counts from zero, so a pair
    // whose first channel is 2 gets " 3-4" appended.
    if (device->GetOutputChannelStripValueByName(strip, 0, 5, 1) != nullptr)
    {
        const unsigned long first = device->GetFirstChannelOutput(strip) + 1;
        label.append(Text((" " + std::to_string(first) + "-" + std::to_string(first + 1)).c_str()));
    }
    return label;
}

// ---- MixSelectMenu

MixSelectMenu::MixSelectMenu(Device* device) : fDevice(device), fTriangle(GetSkinImage(kMenuTriangle))
{
    // The object is both the view and its menu, so it is passed in both roles.
    SetUpMenuView(*this, *this, kMixSelectMenuSize);
}

bool MixSelectMenu::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void MixSelectMenu::DrawTriangle(bool draw)
{
    fDrawTriangle = draw;
    Inval();
}

void MixSelectMenu::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void MixSelectMenu::Draw(ControlCanvas& canvas)
{
    if (!IsEnabled())
    {
        // The alpha has to be set before the image is drawn, since it affects only what is drawn
        // afterwards.
        canvas.SetAlpha(kMenuDisabledAlpha);
    }
    if (fDrawTriangle)
    {
        canvas.DrawImage(fTriangle, kMenuTrianglePosition);
    }
}

void MixSelectMenu::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    // The rebuild must come first: names and assignments may have changed since the last click,
    // and PopUp decides by the number of items.
    RebuildMenu();
    PopUp(*this, *this);
}

unsigned long MixSelectMenu::ShownMix() const
{
    Value* shown = fDevice != nullptr ? fDevice->GetDeviceValueByName(1) : nullptr;
    return shown != nullptr ? MenuNumber(shown) : 0;
}

void MixSelectMenu::RebuildMenu()
{
    // Clearing precedes the device check, so that without a device the menu is empty and PopUp
    // leaves it closed.
    Clear();
    if (fDevice == nullptr)
    {
        return;
    }
    const unsigned long shown = ShownMix();
    const unsigned long count = fDevice->GetNumEnabledMixBusses();
    for (unsigned long i = 0; i < count; ++i)
    {
        Value* name = fDevice->GetEnabledMixBusValueByName(i, 0, 8);
        if (name == nullptr)
        {
            // A skipped mix leaves no gap in the menu, so an item's position can differ from i;
            // its value carries the mix number instead.
            continue;
        }
        UString label = name->GetString();
        Value* assign = fDevice->GetEnabledMixBusValueByName(i, 0, 1);
        Value* output = fDevice->GetEnabledMixBusValueByName(i, 0, 10);
        // The null test on assign matters, because MenuNumber turns null into 0, which would read
        // as an assignment. An unassigned bus (255) keeps its bare name.
        if (assign != nullptr && MenuNumber(assign) != kBusNotAssigned && output != nullptr)
        {
            label.append(Text(" - "));
            label.append(output->GetString());
        }
        // The index i counts enabled mixes only, while ShownMix and the written choice use mix
        // numbers. If enabled mix 1 is mix 3, the item carries 3.
        const unsigned long mix = fDevice->GetMixFromEnabledMix(i);
        AppendMenuItem(*this, label, mix, mix == shown);
    }
}

void MixSelectMenu::ItemSelected(Zorbine::DynamicMenu* menu, unsigned short, unsigned long value)
{
    // The limit is the count of all mix busses, not of the enabled ones, because the item's value
    // is a mix number.
    if (fDevice == nullptr || menu != this || value >= fDevice->GetNumMixBusses())
    {
        return;
    }
    Choose(fDevice->GetDeviceValueByName(1), value);
    // The client is optional. Its tab is switched after each accepted pick, even if the mix was
    // already shown.
    if (fConsoleClient != nullptr)
    {
        fConsoleClient->SetChannelTab(1);
    }
    Inval();
}

// ---- MixSelectMenuOneToMany

void MixSelectMenuOneToMany::RebuildMenu()
{
    Clear();
    if (fDevice == nullptr)
    {
        return;
    }
    const unsigned long shown = ShownMix();
    std::vector<Device::OutputAssign> list;
    // Fetched once per rebuild and then searched for each mix.
    fDevice->GetOutputAssignList(list);
    const unsigned long count = fDevice->GetNumEnabledMixBusses();
    for (unsigned long i = 0; i < count; ++i)
    {
        Value* name = fDevice->GetEnabledMixBusValueByName(i, 0, 8);
        if (name == nullptr)
        {
            continue;
        }
        UString label = name->GetString();
        const unsigned long mix = fDevice->GetMixFromEnabledMix(i);
        std::vector<uint32_t> outputs;
        for (Device::OutputAssign const& entry : list)
        {
            // Several entries may name the same mix, so their outputs are pooled: entries with {0}
            // and {4, 6} give a label with three names. Entries that are no mix bus are passed
            // over, whatever their fMixBus holds.
            if (entry.fIsMixBus && entry.fMixBus == mix)
            {
                outputs.insert(outputs.end(), entry.fOutputs.begin(), entry.fOutputs.end());
            }
        }
        AppendOutputNames(fDevice, outputs, label);
        AppendMenuItem(*this, label, mix, mix == shown);
    }
}

// ---- MixAssignMenu

MixAssignMenu::MixAssignMenu(Device* device) : fDevice(device), fBackground(GetSkinImage(kMenuLong))
{
    SetUpMenuView(*this, *this, kMenuLongSize);
}

bool MixAssignMenu::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void MixAssignMenu::Connect(unsigned long bus)
{
    // The list, the shown text and the writes look their Values up by fBus. The binding serves
    // change notices, which SetValue answers with a redraw that reads everything again.
    fBus = bus;
    Bind({fDevice != nullptr ? fDevice->GetMixBusValueByName(bus, 0, 1) : nullptr});
    Inval();
}

void MixAssignMenu::Disconnect()
{
    Unbind();
}

void MixAssignMenu::SetValue(Value*, float)
{
    Inval();
}

Value* MixAssignMenu::ChoiceValue()
{
    return fDevice != nullptr ? fDevice->GetMixBusValueByName(fBus, 0, 1) : nullptr;
}

void MixAssignMenu::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    RebuildMenu();
    PopUp(*this, *this);
}

void MixAssignMenu::ItemSelected(Zorbine::DynamicMenu* menu, unsigned short, unsigned long value)
{
    if (fDevice == nullptr || menu != this)
    {
        return;
    }
    // ChoiceValue is virtual, so this one handler writes a bus assignment here and an output's
    // source in the one-to-many menu. Picking "None" writes 255.
    Choose(ChoiceValue(), value);
    Inval();
}

void MixAssignMenu::RebuildMenu()
{
    Clear();
    if (fDevice == nullptr)
    {
        return;
    }
    Value* own = fDevice->GetMixBusValueByName(fBus, 0, 1);
    // A missing Value counts as unassigned; passing null to MenuNumber would give 0 and could mark
    // an output with that identifier.
    const unsigned long assigned = own != nullptr ? MenuNumber(own) : kBusNotAssigned;
    AppendMenuItem(*this, Zorbine::LookupString("None"), kBusNotAssigned, assigned == kBusNotAssigned);
    AppendSeparator();
    const unsigned long strips = fDevice->GetNumOutputChannelStrips();
    const unsigned long busses = fDevice->GetNumMixBusses();
    for (unsigned long s = 0; s < strips; ++s)
    {
        Value* name = fDevice->GetOutputChannelStripValueByName(s, 0, 5, 0);
        Value* id = fDevice->GetOutputChannelStripValueByName(s, 0, 8, 0);
        // Without an identifier there would be nothing to write for the item, so the strip is left
        // out.
        if (name == nullptr || id == nullptr)
        {
            continue;
        }
        UString label = name->GetString();
        const unsigned long output = MenuNumber(id);
        bool current = false;
        // The first bus (in bus order) that feeds the output names it; the item is current when
        // that bus is this menu's.
        for (unsigned long j = 0; j < busses; ++j)
        {
            Value* assign = fDevice->GetMixBusValueByName(j, 0, 1);
            if (assign == nullptr || MenuNumber(assign) != output)
            {
                continue;
            }
            // With busses 0 and 2 both assigned to output 4, the menu of bus 0 marks the item and
            // that of bus 2 does not, because the search ends once bus 0 has given its name.
            if (j == fBus)
            {
                current = true;
            }
            // A feeding bus without a name Value does not end the search, so a later bus can still
            // label the output.
            if (Value* busName = fDevice->GetMixBusValueByName(j, 0, 8))
            {
                label.append(Text(" - "));
                label.append(busName->GetString());
                break;
            }
        }
        AppendMenuItem(*this, label, output, current);
    }
}

UString MixAssignMenu::ShownText()
{
    Value* assign = fDevice != nullptr ? fDevice->GetMixBusValueByName(fBus, 0, 1) : nullptr;
    Value* output = fDevice != nullptr ? fDevice->GetMixBusValueByName(fBus, 0, 10) : nullptr;
    if (assign != nullptr && MenuNumber(assign) != kBusNotAssigned && output != nullptr)
    {
        return output->GetString();
    }
    return Zorbine::LookupString("None");
}

void MixAssignMenu::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void MixAssignMenu::Draw(ControlCanvas& canvas)
{
    if (!IsEnabled())
    {
        canvas.SetAlpha(kMenuDisabledAlpha);
    }
    canvas.DrawImage(fBackground, Point{0, 0});
    canvas.DrawString(ShownText(), kMenuLongTextRect, Zorbine::kTextAlignCenter);
}

// ---- MixAssignMenuOneToMany

void MixAssignMenuOneToMany::Connect(unsigned long output)
{
    // The argument is an output identifier, not a bus, so fBus stays unused: each base method that
    // reads it is overridden here.
    fOutput = static_cast<uint32_t>(output);
    Bind({fDevice != nullptr ? fDevice->GetOutputChannelValueByName(output, 0, 9) : nullptr});
    Inval();
}

Value* MixAssignMenuOneToMany::ChoiceValue()
{
    return fDevice != nullptr ? fDevice->GetOutputChannelValueByName(fOutput, 0, 9) : nullptr;
}

void MixAssignMenuOneToMany::RebuildMenu()
{
    Clear();
    if (fDevice == nullptr)
    {
        return;
    }
    std::vector<Device::OutputAssign> list;
    fDevice->GetOutputAssignList(list, fOutput);
    for (Device::OutputAssign const& entry : list)
    {
        // Separator entries are recognised by their name alone and must not become items that can
        // be picked.
        if (entry.fName == Device::kSeparator)
        {
            AppendSeparator();
            continue;
        }
        UString label = entry.fName;
        if (entry.fLabelListsOutputs)
        {
            AppendOutputNames(fDevice, entry.fOutputs, label);
        }
        // An entry is current when it already feeds this output, so a source feeding outputs 0 and
        // 2 is marked in the menus of both.
        const bool current =
            std::find(entry.fOutputs.begin(), entry.fOutputs.end(), fOutput) != entry.fOutputs.end();
        AppendMenuItem(*this, label, entry.fItemValue, current);
    }
}

UString MixAssignMenuOneToMany::ShownText()
{
    // This text also remains when no entry in the list feeds the output.
    UString text = Zorbine::LookupString("Disabled");
    if (fDevice == nullptr)
    {
        return text;
    }
    std::vector<Device::OutputAssign> list;
    fDevice->GetOutputAssignList(list, fOutput);
    // The last entry that feeds this output wins.
    for (Device::OutputAssign const& entry : list)
    {
        if (std::find(entry.fOutputs.begin(), entry.fOutputs.end(), fOutput) != entry.fOutputs.end())
        {
            // Only the bare name is taken, without the output names that the menu item may add.
            text = entry.fName;
        }
    }
    return text;
}
