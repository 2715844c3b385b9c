/*
 * Runs a menu whose items carry a caller's value and a command id from a shared pool, and which is
 * itself a request handler. PopupSelect makes the menu the gopher while it is up, so a command
 * dispatched meanwhile arrives at HandleCommand. That finds the item by its id, makes it current
 * and tells the listeners; commands not found here are offered to the submenus. Item numbers start
 * at 1, and 0 stands for no item.
 */
#include "DynamicMenu.h"

#include "UITypes.h"

#include <algorithm>

CommandIDPool Zorbine::DynamicMenu::sCmdIDPool(6000, 4096);

namespace Zorbine
{

DynamicMenu::DynamicMenu()
    : RequestHandler(nullptr), fMenu(OSMenuHandle::CreateNewHierarchicalMenu()), fCurrentItem(0),
      fCurrentValue(0), fMode(kCurrentItemMode)
{
    fMenu.InsertMenuBeforeMenuID(-1);
    sCmdIDPool.AddUser();
    // The menu is its own first listener, so a derived class can react to a selection by
    // overriding ItemSelected.
    fListeners.push_back(this);
}

DynamicMenu::~DynamicMenu()
{
    RemoveMenuItemSelectedListener(this);
    sCmdIDPool.RemoveUser();
    Clear();
    fMenu.RemoveFromMenuList();
}

unsigned short DynamicMenu::AppendItem(UString const& text, unsigned long value)
{
    short item = fMenu.AppendItem(text);
    // When the pool is empty the item stays, without command id and with the value 0.
    unsigned long id = sCmdIDPool.GetNextID();
    fMenu.SetMenuItemCommandID(item, id);
    fMenu.SetMenuItemRefCon(item, value);
    return static_cast<unsigned short>(item);
}

void DynamicMenu::AppendSeparator()
{
    short item = fMenu.AppendMenuSeparator();
    fMenu.SetMenuItemRefCon(item, kSeparatorValue);
}

void DynamicMenu::AppendSubMenu(UString const& text, DynamicMenu* sub)
{
    short item = fMenu.AppendItem(text);
    if (sub)
    {
        fMenu.SetMenuItemHierarchicalID(item, sub->fMenu.GetMenuID());
        // Only the pointer is kept, so the submenu must stay alive for as long as it is listed
        // here.
        fSubMenus.push_back(sub);
    }
}

unsigned short DynamicMenu::GetNumItems() const
{
    return fMenu.NumMenuItems();
}

unsigned long DynamicMenu::GetItemValue(unsigned short item) const
{
    // The 0 for an item out of range cannot be told from an item whose value is 0.
    if (item == 0 || item > GetNumItems())
        return 0;
    return fMenu.GetMenuItemRefCon(static_cast<short>(item));
}

unsigned short DynamicMenu::GetItemByValue(unsigned long value) const
{
    unsigned short n = GetNumItems();
    // When several items share a value, the lowest item number wins.
    for (unsigned short i = 1; i <= n; ++i)
        if (fMenu.GetMenuItemRefCon(static_cast<short>(i)) == value)
            return i;
    return 0;
}

void DynamicMenu::SetCurrentItem(unsigned short item)
{
    if (fMode != kCurrentItemMode || item == 0)
        return;
    unsigned short n = GetNumItems();
    for (unsigned short i = 1; i <= n; ++i)
        fMenu.SetMenuItemCheck(static_cast<short>(i), i == item);
    fCurrentItem = static_cast<short>(item);
    fCurrentValue = GetItemValue(item);
}

void DynamicMenu::SetCurrentItemByValue(unsigned long value)
{
    // An unknown value becomes item 0, which SetCurrentItem ignores, so the selection stays as it
    // was.
    if (fMode == kCurrentItemMode)
        SetCurrentItem(GetItemByValue(value));
}

void DynamicMenu::SetItemCheckMark(unsigned short item, bool checked)
{
    // Marks are set one by one only in this mode; in kCurrentItemMode they follow the current
    // item.
    if (fMode == kCheckMarksMode && item != 0)
        fMenu.SetMenuItemCheck(static_cast<short>(item), checked);
}

void DynamicMenu::EnableItem(unsigned short item, bool enabled)
{
    if (item != 0)
        fMenu.SetItemEnabled(static_cast<short>(item), enabled);
}

void DynamicMenu::EnableItemByValue(unsigned long value, bool enabled)
{
    EnableItem(GetItemByValue(value), enabled);
}

UString DynamicMenu::GetCurrentItemStr()
{
    if (fMode == kCheckMarksMode || fCurrentItem <= 0 || fCurrentItem > short(GetNumItems()))
        return UString();
    return GetItemStr(static_cast<unsigned short>(fCurrentItem));
}

UString DynamicMenu::GetItemStr(unsigned short item)
{
    return fMenu.GetMenuItemText(static_cast<short>(item));
}

void DynamicMenu::AddMenuItemSelectedListener(MenuItemSelectedListener* listener)
{
    fListeners.push_back(listener);
}

void DynamicMenu::RemoveMenuItemSelectedListener(MenuItemSelectedListener* listener)
{
    auto it = std::find(fListeners.begin(), fListeners.end(), listener);
    if (it != fListeners.end())
        fListeners.erase(it);
}

void DynamicMenu::BroadcastItemSelected(unsigned short item, unsigned long value)
{
    // A listener may remove itself (or others) while being told.
    std::vector<MenuItemSelectedListener*> listeners = fListeners;
    // The copy keeps the iteration valid, and the search in the live list skips listeners removed
    // meanwhile. One added during the broadcast is not told until the next.
    for (MenuItemSelectedListener* l : listeners)
        if (std::find(fListeners.begin(), fListeners.end(), l) != fListeners.end())
            l->ItemSelected(this, item, value);
}

void DynamicMenu::Clear()
{
    fCurrentItem = 0;
    fCurrentValue = 0;
    // Goes from the last item to the first, so a deletion does not renumber the items still to be
    // visited. The id is read first, because the item number no longer refers to this item after
    // the deletion.
    for (unsigned short i = GetNumItems(); i >= 1; --i)
    {
        unsigned long id = fMenu.GetMenuItemCommandID(static_cast<short>(i));
        fMenu.DeleteItem(static_cast<short>(i));
        if (id != 0)
            sCmdIDPool.ReleaseID(id);
    }
    // Forgets the submenus without deleting them.
    fSubMenus.clear();
}

unsigned short DynamicMenu::FindItem(CommandSpecifier const& spec) const
{
    // Packs the specifier back into an id: group 0, command 6000 gives 6000, and group 1, command
    // 3 gives 65539.
    unsigned long wanted = static_cast<unsigned long>(spec.group) * 65536UL + spec.command;
    unsigned short n = GetNumItems();
    for (unsigned short i = 1; i <= n; ++i)
    {
        unsigned long id = fMenu.GetMenuItemCommandID(static_cast<short>(i));
        // Items without an id hold 0 and must not match the specifier with group 0 and command 0.
        if (id != 0 && id == wanted)
            return i;
    }
    return 0;
}

bool DynamicMenu::CanHandle(CommandSpecifier const& spec)
{
    // An item found here settles the answer: if it is disabled, the submenus are not asked.
    if (unsigned short item = FindItem(spec))
        return fMenu.IsItemEnabled(static_cast<short>(item));
    for (DynamicMenu* sub : fSubMenus)
        if (sub != this && sub->CanHandle(spec))
            return true;
    return false;
}

bool DynamicMenu::HandleCommand(CommandSpecifier const& spec)
{
    if (unsigned short item = FindItem(spec))
    {
        // Made current before the broadcast, so listeners already see the new selection. Whether
        // the item is enabled is not tested here; RequestHandler::HandleCommand asks CanHandle
        // first.
        SetCurrentItem(item);
        BroadcastItemSelected(item, GetItemValue(item));
        return true;
    }
    // A submenu that takes the command updates its own current item and tells its own listeners,
    // not those of this menu.
    for (DynamicMenu* sub : fSubMenus)
        if (sub != this && sub->HandleCommand(spec))
            return true;
    return false;
}

void DynamicMenu::ItemSelected(DynamicMenu*, unsigned short, unsigned long) {}

void DynamicMenu::PopupSelect(long x, long y)
{
    ChainOfCommand* chain = ChainOfCommand::Instance();
    RequestHandler* oldGopher = chain->GetGopher();
    RequestHandler* oldSuccessor = GetSuccessor();
    // With no successor the menu is the whole chain during the pop-up, so a command it does not
    // take goes no further.
    SetSuccessor(nullptr);
    struct Restore
    {
        ChainOfCommand* chain;
        RequestHandler* gopher;
        DynamicMenu* menu;
        RequestHandler* successor;
        // Runs on every way out, including an exception, and puts the former gopher and successor
        // back.
        ~Restore()
        {
            chain->SetGopher(gopher);
            menu->SetSuccessor(successor);
        }
    } restore{chain, oldGopher, this, oldSuccessor};
    // If the present gopher refuses to step down, no menu is shown.
    if (chain->SetGopher(this))
    {
        Point p;
        p.x = static_cast<float>(x);
        p.y = static_cast<float>(y);
        // In kCurrentItemMode the current item is passed to the pop-up; otherwise 0 names no item.
        short item = fMode == kCurrentItemMode ? fCurrentItem : 0;
        fMenu.PopUpMenuSelect(p, item);
    }
}

} // namespace Zorbine
