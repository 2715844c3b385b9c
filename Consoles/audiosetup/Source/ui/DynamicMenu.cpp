/*
 * Builds menus whose items get command ids from one shared pool, and routes a command back to the
 * menu that holds its id. Constructors enter each menu in sInstances, which DoMenuCommand
 * searches; the item found is passed to the virtual SelectMenuItem. Clear returns the ids and
 * deletes the submenus, so rebuilding or destroying a menu frees ids for others.
 */
#include "ui/DynamicMenu.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "DeviceAccess/I_FWAudio.h"
#include "DeviceAccess/OrvoErrors.h"
#include "ui/SettingsMenus.h"

tessaly::CommandIDPool DynamicMenu::sCmdIDPool(2000, 1024);
std::vector<DynamicMenu*> DynamicMenu::sInstances;

namespace
{
// Owns one reference to a created string and releases it at the end of the scope; null is allowed.
struct CFText
{
    explicit CFText(CFStringRef s) : ref(s) {}
    ~CFText()
    {
        if (ref)
            CFRelease(ref);
    }
    CFStringRef ref;
};

std::string TextOf(CFStringRef s)
{
    char buffer[1024] = "";
    if (s)
        CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}
} // namespace

PascalText::PascalText(const char* text)
{
    // The length must fit in the first byte, so a text of 300 bytes is cut to 255; null gives the
    // empty string.
    const size_t n = std::min<size_t>(text ? std::strlen(text) : 0, 255);
    bytes[0] = static_cast<unsigned char>(n);
    if (n)
        std::memcpy(bytes + 1, text, n);
}

DynamicMenu::DynamicMenu()
{
    if (CreateNewMenu(0, 0, &fMenu) == noErr && fMenu)
        sInstances.push_back(this);
    else
        fMenu = nullptr;
}

DynamicMenu::~DynamicMenu()
{
    // Clear has to come before ReleaseMenu, as it reads the command ids from the menu's items.
    Clear();
    if (fMenu)
        ReleaseMenu(fMenu);
    sInstances.erase(std::remove(sInstances.begin(), sInstances.end(), this), sInstances.end());
}

void DynamicMenu::SelectMenuItem(unsigned short) {}

unsigned short DynamicMenu::AppendItemWithValue(CFStringRef text, long value)
{
    if (!fMenu)
        return 0;
    // Asked before the item is made, because GetNextID aborts on an empty pool.
    if (sCmdIDPool.IsEmpty())
    {
        WriteErrorLog("menu item \"" + TextOf(text) + "\" left out: all 1024 menu command ids are in use");
        return 0;
    }
    MenuItemIndex item = 0;
    CFText placeholder(CFStringCreateWithCString(kCFAllocatorDefault, "x", kCFStringEncodingUTF8));
    if (AppendMenuItemTextWithCFString(fMenu, placeholder.ref, 0, 0, &item) != noErr)
        return 0;
    SetMenuItemTextWithCFString(fMenu, item, text);
    SetMenuItemCommandID(fMenu, item, MenuCommand(sCmdIDPool.GetNextID()));
    // Reached only when the item exists, so a failed append leaves no stray value. In a menu
    // filled only through this method, item 3 has its value in element 2.
    fValues.push_back(value);
    return item;
}

unsigned short DynamicMenu::CreateMenuItem(tessaly::UString& text, long value)
{
    return AppendItemWithValue(text.Get(), value);
}

unsigned short DynamicMenu::CreateMenuItem(const unsigned char* text, long value)
{
    CFText s(CFStringCreateWithPascalString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman));
    return AppendItemWithValue(s.ref, value);
}

void DynamicMenu::AddSubMenu(const unsigned char* title, DynamicMenu* submenu)
{
    const unsigned short item = CreateMenuItem(title, 0);
    // Kept even when no item could be made for it, so that Clear still deletes the submenu.
    fSubMenus.push_back(submenu);
    if (item && submenu && submenu->fMenu)
        SetMenuItemHierarchicalMenu(fMenu, item, submenu->fMenu);
}

long DynamicMenu::GetItemValue(unsigned short item) const
{
    return HasItemValue(item) ? fValues[item - 1] : 0;
}

void DynamicMenu::Check(unsigned short item)
{
    if (!fMenu)
        return;
    // Every item is visited, so the old mark goes as the new one is set; item 0 removes all marks.
    for (MenuItemIndex i = 1, n = CountMenuItems(fMenu); i <= n; ++i)
        CheckMenuItem(fMenu, i, i == item);
    fCurrentItem = item;
}

void DynamicMenu::Clear()
{
    // Runs from the last item to the first, since deleting one renumbers those after it. Items
    // without a command id, such as separators, have nothing to give back.
    if (fMenu)
        for (MenuItemIndex i = CountMenuItems(fMenu); i > 0; --i)
        {
            MenuCommand id = 0;
            if (GetMenuItemCommandID(fMenu, i, &id) == noErr && id)
                sCmdIDPool.ReleaseID(id);
            DeleteMenuItem(fMenu, i);
        }
    while (!fSubMenus.empty())
    {
        // Deleting a submenu runs its own Clear, so the ids of nested items return to the pool as
        // well.
        std::unique_ptr<DynamicMenu> last(fSubMenus.back());
        fSubMenus.pop_back();
    }
    fValues.clear();
}

bool DynamicMenu::HandleCommand(const HICommand& command)
{
    // Id 0 means no command; without this test it would match a separator.
    if (!fMenu || command.commandID == 0)
        return false;
    for (MenuItemIndex i = 1, n = CountMenuItems(fMenu); i <= n; ++i)
    {
        MenuCommand id = 0;
        if (GetMenuItemCommandID(fMenu, i, &id) == noErr && id == command.commandID)
        {
            // The loop must not go on after this call, as the choice may have changed the menu's
            // items.
            SelectMenuItem(i);
            return true;
        }
    }
    return false;
}

bool DynamicMenu::DoMenuCommand(const HICommand& command)
{
    // A copy: a choice may build or destroy menus.
    const std::vector<DynamicMenu*> menus = sInstances;
    // A pointer from the copy is looked up in the live list before it is used, so a menu destroyed
    // meanwhile is skipped.
    for (DynamicMenu* m : menus)
        if (std::find(sInstances.begin(), sInstances.end(), m) != sInstances.end() &&
            m->HandleCommand(command))
            return true;
    return false;
}

void FWDockMenu::RebuildMenus()
{
    // Ids and submenus of the previous build go back first, so they are available to the new one.
    Clear();
    MenuRef menu = GetMenuRef();
    if (!menu)
        return;
    // The temporary PascalText lives until AddSubMenu returns, so the pointer stays valid for the
    // call.
    auto sub = [this](const char* title, DynamicMenu* submenu)
    { AddSubMenu(PascalText(title).Get(), submenu); };
    for (long index = 0;; ++index)
    {
        FWAudioDevice* device = FWAudio_GetNthDevice(index);
        if (!device)
            break;
        MenuItemIndex separator = 0;
        AppendMenuItemTextWithCFString(menu, nullptr, kMenuItemAttrSeparator, 0, &separator);
        char name[256] = "";
        FWAudio_GetDeviceString(device, 0, name, sizeof name);
        name[sizeof name - 1] = 0;
        if (unsigned short item = CreateMenuItem(PascalText(name).Get(), 0))
            SetItemStyle(menu, item, italic);
        sub("Sample Rate", new SampleRateMenu(device));
        sub("Clock Source", new ClockSourceMenu(device));
        // The model code picks the optical menus: 12 gets an input and an output for each of banks
        // 1 and 2, 14 gets none, and a code not listed, such as 0, gets a single pair. Code 0 then
        // gets "Monitor Input" below, where 12 and 14 get "Phones".
        switch (device->modelCode)
        {
        case 10:
        case 11:
        case 12:
        case 13:
        case 15:
        case 18:
            sub("Optical Input A", new BankMenu(device, 1, false));
            sub("Optical Output A", new BankMenu(device, 1, true));
            sub("Optical Input B", new BankMenu(device, 2, false));
            sub("Optical Output B", new BankMenu(device, 2, true));
            break;
        case 5:
        case 6:
        case 8:
        case 9:
        case 14:
        case 16:
            break;
        default:
            sub("Optical Input", new OpticalSourceMenu(device));
            sub("Optical Output", new OpticalDestinationMenu(device));
            break;
        }
        if (FWAudio_CanSetDefaultStereoChannelProperty())
        {
            sub("Default Input", new DefaultInputMenu(device));
            sub("Default Output", new DefaultOutputMenu(device));
        }
        if (device->modelCode == 0 || device->modelCode == 1)
            sub("Monitor Input", new MonitorInputsMenu(device));
        else
            sub("Phones", new PhonesAssignMenu(device));
        char title[256];
        // Options are numbered from 0 without gaps; the first one refused ends the list.
        for (long n = 0; FWAudio_GetDeviceNthOption(device, n, title, sizeof title); ++n)
        {
            title[sizeof title - 1] = 0;
            sub(title, new NthOptionMenu(device, n));
        }
    }
}
