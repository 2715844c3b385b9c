// The menu model: menus, items, the menu bar and the dock menu; offscreen pop-up menus.
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include "../CoreFoundation/CFInternal.h"
#include "CarbonInternal.h"
#include "MenusInternal.h"

using namespace carbon;

namespace
{

// The registries outlive every static that holds menus (they are never destroyed).
std::set<MenuRef>& LiveMenus()
{
    // The set is keyed by the pointer itself, so a handle can be checked by lookup without reading
    // the memory it points to.
    static auto* s = new std::set<MenuRef>;
    return *s;
}

// Menus inserted with hierMenu, which items refer to by ID through hierID. Each entry holds one
// reference, taken in InsertMenu and given back in DeleteMenu.
std::vector<MenuRef>& HierMenus()
{
    static auto* v = new std::vector<MenuRef>;
    return *v;
}

// Holds one reference while set; SetApplicationDockTileMenu swaps it.
MenuRef gDockMenu = nullptr;

// A prepared answer for PopUpMenuSelect. Item 0 stands for closing the menu without a choice.
struct PopUpAnswer
{
    MenuID menuID;
    MenuItemIndex item;
};
// First in, first out: a PopUpMenuSelect call takes at most one answer, and the GTK path returns
// before taking one.
std::deque<PopUpAnswer>& PopUpScript()
{
    static std::deque<PopUpAnswer> q;
    return q;
}
// Not a counted reference, so ReleaseMenu clears it when the menu is freed.
MenuRef gLastPopUp = nullptr;
Point gLastPopUpWhere{};
short gLastPopUpItem = 0;

// Item numbers start at 1, so item 1 is items[0], and both 0 and size + 1 give null. The pointer
// goes into the menu's own list, so don't keep it across an append, a delete or a call that runs
// event handlers.
OpaqueMenuRef::Item* ItemOf(MenuRef m, MenuItemIndex item)
{
    if (!IsLiveMenu(m) || item < 1 || item > m->items.size())
        return nullptr;
    return &m->items[item - 1];
}

bool InBar(MenuRef m)
{
    auto& t = MenuBarTitles();
    auto& h = HierMenus();
    return std::find(t.begin(), t.end(), m) != t.end() || std::find(h.begin(), h.end(), m) != h.end();
}

void BarChanged()
{
    GtkMenuBarChanged();
}

// Finds the item and lets edit change it; redraws the bar where it shows the menu.
template <class Edit> OSStatus EditItem(MenuRef m, MenuItemIndex item, bool redraw, Edit edit)
{
    // A dead menu and an item number out of range both end here as menuItemNotFoundErr, because
    // ItemOf gives null for either.
    OpaqueMenuRef::Item* i = ItemOf(m, item);
    if (!i)
        return menuItemNotFoundErr;
    // The change comes before the redraw, so the bar is rebuilt from the new state.
    edit(i);
    if (redraw && InBar(m))
        BarChanged();
    return noErr;
}

// The usual form, for changes that can show in the bar. Setters of values that are not displayed
// pass redraw as false.
template <class Edit> OSStatus EditItem(MenuRef m, MenuItemIndex item, Edit edit)
{
    return EditItem(m, item, true, edit);
}

// Finds the item and hands back what read makes of it.
template <class T, class Read> OSStatus ReadItem(MenuRef m, MenuItemIndex item, T* out, Read read)
{
    // A null out pointer is also reported as menuItemNotFoundErr. On failure, the caller's
    // variable is left as it was.
    OpaqueMenuRef::Item* i = ItemOf(m, item);
    if (!i || !out)
        return menuItemNotFoundErr;
    *out = read(i);
    return noErr;
}

// Sends one command event (process or update status) for the item to the user focus.
OSStatus SendCommandEvent(MenuRef m, MenuItemIndex item, UInt32 kind)
{
    HICommand cmd{};
    cmd.attributes = kHICommandFromMenu;
    // The index is not checked here, so callers must have established that the menu is live and
    // the item exists.
    cmd.commandID = m->items[item - 1].command;
    cmd.menu.menuRef = m;
    cmd.menu.menuItemIndex = item;
    EventRef e = NewEvent(kEventClassCommand, kind);
    e->SetValue(kEventParamDirectObject, typeHICommand, cmd);
    RetainMenu(m); // the handlers may release the menu's other references
    OSStatus status = SendEventToEventTarget(e, GetUserFocusEventTarget());
    ReleaseEvent(e);
    ReleaseMenu(m);
    return status;
}

// The menu with that id among the menu and the submenus it reaches.
MenuRef FindInTree(MenuRef m, MenuID id, int depth)
{
    // The depth limit ends the search when submenus form a loop, such as A holding B and B holding
    // A. The menu itself is tested before its submenus, so the outer one wins when two share an
    // ID.
    if (!IsLiveMenu(m) || depth > 32)
        return nullptr;
    if (m->id == id)
        return m;
    for (MenuItemIndex i = 1; i <= m->items.size(); ++i)
        if (MenuRef sub = MenuItemSubmenu(m, i); sub && sub != m)
            if (MenuRef found = FindInTree(sub, id, depth + 1))
                return found;
    return nullptr;
}

// Folds ASCII letters only: 'n' (110) becomes 'N' (78), and other values pass through unchanged.
UInt32 Upper(UInt32 c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Whether a key press with these modifiers is the item's shortcut.
bool KeyMatches(const OpaqueMenuRef::Item& i, UInt32 character, UInt32 keyCode, UInt32 modifiers)
{
    // An item that opens a submenu by ID has no shortcut of its own, even when a key is set.
    if (!i.key || (i.attributes & kMenuItemAttrSeparator) || i.hierID != 0)
        return false;
    // The key field holds either a key code or a character, as virtualKey tells. Characters
    // compare without regard to case, so a shortcut stored as 'N' also matches a typed 'n'.
    bool keyHit = i.virtualKey ? i.key == keyCode : Upper(i.key) == Upper(character);
    // Command is required unless the item opts out, and the other modifiers must match exactly.
    // With modifiers 0, Command-N matches but Command-Shift-N does not; with
    // kMenuNoCommandModifier set, holding Command prevents a match.
    bool wantCommand = !(i.modifiers & kMenuNoCommandModifier);
    return keyHit && wantCommand == bool(modifiers & cmdKey) &&
           bool(i.modifiers & kMenuShiftModifier) == bool(modifiers & shiftKey) &&
           bool(i.modifiers & kMenuOptionModifier) == bool(modifiers & optionKey) &&
           bool(i.modifiers & kMenuControlModifier) == bool(modifiers & controlKey);
}

// Looks for the shortcut in the menu and the submenus it reaches.
bool FindKey(MenuRef m, UInt32 character, UInt32 keyCode, UInt32 modifiers, int depth, MenuRef& outMenu,
             MenuItemIndex& outItem)
{
    // Bounds the recursion for submenus that lead back to an outer menu.
    if (!IsLiveMenu(m) || depth > 16)
        return false;
    for (MenuItemIndex i = 1; i <= m->items.size(); ++i)
    {
        // An item is tested before its submenu and the walk goes in item order, so the first match
        // wins when a shortcut occurs twice. The out parameters are written only on a match.
        if (KeyMatches(m->items[i - 1], character, keyCode, modifiers))
        {
            outMenu = m;
            outItem = i;
            return true;
        }
        if (MenuRef sub = MenuItemSubmenu(m, i);
            sub && sub != m && FindKey(sub, character, keyCode, modifiers, depth + 1, outMenu, outItem))
            return true;
    }
    return false;
}

// The standard handling of menu shortcuts: a key press that nobody before the application took
// chooses the menu-bar item whose shortcut it is (when the item can be chosen).
OSStatus MenuKeyHandler(EventHandlerCallRef, EventRef e, void*)
{
    // Stays eventNotHandledErr unless a shortcut is found, which lets the key press go on to other
    // handlers.
    OSStatus status = eventNotHandledErr;
    Guard(
        [&]
        {
            UInt32 modifiers = 0, keyCode = 0;
            e->GetValue(kEventParamKeyModifiers, typeUInt32, modifiers);
            e->GetValue(kEventParamKeyCode, typeUInt32, keyCode);
            UInt32 character = 0;
            if (const auto* p = e->Find(kEventParamKeyUnicodes); p && p->bytes.size() >= sizeof(UniChar))
            {
                UniChar u = 0;
                // Takes just the first UTF-16 unit. It is copied because the byte buffer need not
                // be aligned for a UniChar.
                memcpy(&u, p->bytes.data(), sizeof u);
                character = u;
            }
            else
            {
                char c = 0;
                e->GetValue(kEventParamKeyMacCharCodes, typeChar, c);
                // Going through UInt8 keeps codes from 0x80 up from being sign-extended where char
                // is signed: 0x8E stays 0x8E instead of becoming 0xFFFFFF8E.
                character = UInt8(c);
            }
            // A copy, so handlers that insert or delete titles while the shortcut is processed
            // don't alter the list being walked.
            std::vector<MenuRef> titles = MenuBarTitles();
            for (MenuRef title : titles)
            {
                MenuRef m = nullptr;
                MenuItemIndex item = 0;
                if (!FindKey(title, character, keyCode, modifiers, 0, m, item))
                    continue;
                // The update handlers run below may take the menu out of the bar, so it is held
                // until the command has been sent.
                RetainMenu(m);
                // Gives handlers the chance to enable or disable items first; the checks that
                // follow must see the updated state. They also cope with an item that a handler
                // has deleted, since MenuItemChoosable looks it up again.
                CarbonMenuOpen(m);
                if (MenuItemChoosable(m, item) && MenuTitleEnabled(title))
                    SendCommandEvent(m, item, kEventCommandProcess);
                ReleaseMenu(m);
                // The key press counts as handled even when the item could not be chosen, so a
                // disabled shortcut does not fall through to other handlers or later titles.
                status = noErr;
                return;
            }
        });
    return status;
}

void InstallMenuKeyHandler()
{
    // InsertMenu calls this for every title it adds; the flag keeps it to a single handler on the
    // application target.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    EventTypeSpec t{kEventClassKeyboard, kEventRawKeyDown};
    InstallEventHandler(GetApplicationEventTarget(), MenuKeyHandler, 1, &t, nullptr, nullptr);
}

} // namespace

namespace carbon
{

bool IsLiveMenu(MenuRef m)
{
    return m && LiveMenus().count(m) != 0;
}

bool MenuTitleEnabled(MenuRef m)
{
    if (!IsLiveMenu(m) || !m->enabled)
        return false;
    // An empty menu stays enabled even with kMenuAttrAutoDisable. With items, that attribute needs
    // at least one enabled item that is not a separator.
    if (!(m->attributes & kMenuAttrAutoDisable) || m->items.empty())
        return true;
    return std::any_of(m->items.begin(), m->items.end(),
                       [](const OpaqueMenuRef::Item& i)
                       { return i.enabled && !(i.attributes & kMenuItemAttrSeparator); });
}

// Items that open a submenu, whether by ID or by pointer, are not choosable: the choice is made
// inside the submenu.
bool MenuItemChoosable(MenuRef m, MenuItemIndex item)
{
    OpaqueMenuRef::Item* i = ItemOf(m, item);
    return i && m->enabled && i->enabled &&
           !(i->attributes & (kMenuItemAttrSeparator | kMenuItemAttrDisabled)) && i->hierID == 0 &&
           !i->submenu;
}

// A directly attached menu wins over an ID. The ID is resolved on every call, so the result is
// null until a menu with that ID is inserted. The caller gets no reference of its own.
MenuRef MenuItemSubmenu(MenuRef m, MenuItemIndex item)
{
    OpaqueMenuRef::Item* i = ItemOf(m, item);
    if (i && i->submenu)
        return i->submenu;
    return i && i->hierID != 0 ? GetMenuHandle(i->hierID) : nullptr;
}

// Checks only that the item exists, not that it is enabled; callers that act for the user test
// MenuItemChoosable first. The result is the status from the event target.
OSStatus MenuSendCommand(MenuRef m, MenuItemIndex item)
{
    if (!ItemOf(m, item))
        return menuItemNotFoundErr;
    return SendCommandEvent(m, item, kEventCommandProcess);
}

// The bar's titles in display order. Each entry holds one reference, taken in InsertMenu.
std::vector<MenuRef>& MenuBarTitles()
{
    static auto* v = new std::vector<MenuRef>;
    return *v;
}

} // namespace carbon

extern "C"
{

    OSStatus CreateNewMenu(MenuID inMenuID, MenuAttributes inMenuAttributes, MenuRef* outMenuRef)
    {
        if (!outMenuRef)
            return paramErr;
        auto* m = new OpaqueMenuRef;
        m->id = inMenuID;
        m->attributes = inMenuAttributes;
        // The handle is accepted by the other calls only once it is registered here.
        LiveMenus().insert(m);
        *outMenuRef = m;
        return noErr;
    }

    OSStatus RetainMenu(MenuRef inMenu)
    {
        if (!IsLiveMenu(inMenu))
            return menuInvalidErr;
        ++inMenu->refs;
        return noErr;
    }

    OSStatus ReleaseMenu(MenuRef inMenu)
    {
        if (!IsLiveMenu(inMenu))
            return menuInvalidErr;
        if (--inMenu->refs > 0)
            return noErr;
        // Unregistering comes before the submenus are released. If a submenu leads back to this
        // menu, the nested ReleaseMenu then finds it no longer live and returns, instead of
        // deleting it a second time.
        LiveMenus().erase(inMenu);
        // Gives back the references SetMenuItemHierarchicalMenu took. Submenus named by hierID
        // hold none through the item.
        for (OpaqueMenuRef::Item& i : inMenu->items)
            if (i.submenu)
                ReleaseMenu(i.submenu);
        if (gLastPopUp == inMenu)
            gLastPopUp = nullptr;
        delete inMenu;
        return noErr;
    }

    ItemCount GetMenuRetainCount(MenuRef inMenu)
    {
        return IsLiveMenu(inMenu) ? ItemCount(inMenu->refs) : 0;
    }

    MenuID GetMenuID(MenuRef menu)
    {
        return IsLiveMenu(menu) ? menu->id : 0;
    }

    OSStatus GetMenuAttributes(MenuRef menu, MenuAttributes* outAttributes)
    {
        if (!IsLiveMenu(menu) || !outAttributes)
            return paramErr;
        *outAttributes = menu->attributes;
        return noErr;
    }

    OSStatus SetMenuTitleWithCFString(MenuRef inMenu, CFStringRef inString)
    {
        if (!IsLiveMenu(inMenu))
            return menuInvalidErr;
        // A null string clears the title. Text is kept as UTF-8 and converted back on copying.
        inMenu->title = inString ? cfpriv::ToUtf8(inString) : std::string();
        if (InBar(inMenu))
            BarChanged();
        return noErr;
    }

    OSStatus CopyMenuTitleAsCFString(MenuRef inMenu, CFStringRef* outString)
    {
        if (!IsLiveMenu(inMenu) || !outString)
            return paramErr;
        *outString = cfpriv::StringFromUtf8(inMenu->title);
        return noErr;
    }

    UInt16 CountMenuItems(MenuRef theMenu)
    {
        return IsLiveMenu(theMenu) ? UInt16(theMenu->items.size()) : 0;
    }

    OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef inString,
                                            MenuItemAttributes inAttributes, MenuCommand inCommandID,
                                            MenuItemIndex* outNewItem)
    {
        if (!IsLiveMenu(menu))
            return menuInvalidErr;
        // Keeps every item number within a positive short, as used for popUpItem. With 32766 items
        // one more is accepted as number 32767, and the next append fails.
        if (menu->items.size() >= 0x7FFF)
            return paramErr;
        OpaqueMenuRef::Item item;
        item.text = inString ? cfpriv::ToUtf8(inString) : std::string();
        item.attributes = inAttributes;
        item.enabled = !(inAttributes & kMenuItemAttrDisabled);
        item.command = inCommandID;
        menu->items.push_back(item);
        // Numbers start at 1, so the new size is the new item's number: the first append reports
        // 1.
        if (outNewItem)
            *outNewItem = MenuItemIndex(menu->items.size());
        if (InBar(menu))
            BarChanged();
        return noErr;
    }

    OSStatus SetMenuItemTextWithCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef inString)
    {
        return EditItem(inMenu, inItem,
                        [&](OpaqueMenuRef::Item* i)
                        { i->text = inString ? cfpriv::ToUtf8(inString) : std::string(); });
    }

    OSStatus CopyMenuItemTextAsCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef* outString)
    {
        return ReadItem(inMenu, inItem, outString,
                        [&](OpaqueMenuRef::Item* i) { return cfpriv::StringFromUtf8(i->text); });
    }

    OSStatus GetMenuItemAttributes(MenuRef menu, MenuItemIndex item, MenuItemAttributes* outAttributes)
    {
        return ReadItem(menu, item, outAttributes, [&](OpaqueMenuRef::Item* i) { return i->attributes; });
    }

    void DeleteMenuItem(MenuRef theMenu, MenuItemIndex item)
    {
        OpaqueMenuRef::Item* i = ItemOf(theMenu, item);
        if (!i)
            return;
        // The erase destroys the item holding this pointer, so it is saved first and its reference
        // released afterwards. Later items move up: deleting item 2 of 3 turns item 3 into item 2.
        MenuRef submenu = i->submenu;
        theMenu->items.erase(theMenu->items.begin() + (item - 1));
        if (submenu)
            ReleaseMenu(submenu);
        if (InBar(theMenu))
            BarChanged();
    }

    // Item 0 means the menu as a whole, other numbers a single item.
    static void SetEnabled(MenuRef m, MenuItemIndex item, bool on)
    {
        if (!IsLiveMenu(m))
            return;
        // The bar is redrawn only on a real change, so update handlers that set the same state at
        // each opening cost no redraw.
        bool changed = false;
        if (item == 0)
        {
            changed = m->enabled != on;
            m->enabled = on;
        }
        else if (OpaqueMenuRef::Item* i = ItemOf(m, item))
        {
            changed = i->enabled != on;
            i->enabled = on;
        }
        if (changed && InBar(m))
            BarChanged();
    }

    void EnableMenuItem(MenuRef theMenu, MenuItemIndex item)
    {
        SetEnabled(theMenu, item, true);
    }

    void DisableMenuItem(MenuRef theMenu, MenuItemIndex item)
    {
        SetEnabled(theMenu, item, false);
    }

    Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item)
    {
        if (!IsLiveMenu(menu))
            return false;
        if (item == 0)
            return menu->enabled;
        OpaqueMenuRef::Item* i = ItemOf(menu, item);
        // Reports the item's own flag. A disabled menu does not make its items read as disabled;
        // MenuItemChoosable combines the two.
        return i && i->enabled;
    }

    OSStatus GetMenuItemRefCon(MenuRef inMenu, MenuItemIndex inItem, URefCon* outRefCon)
    {
        return ReadItem(inMenu, inItem, outRefCon, [&](OpaqueMenuRef::Item* i) { return i->refCon; });
    }

    OSStatus SetMenuItemRefCon(MenuRef inMenu, MenuItemIndex inItem, URefCon inRefCon)
    {
        // No redraw, since the reference value is not displayed.
        return EditItem(inMenu, inItem, false, [&](OpaqueMenuRef::Item* i) { i->refCon = inRefCon; });
    }

    OSStatus GetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand* outCommandID)
    {
        return ReadItem(inMenu, inItem, outCommandID, [&](OpaqueMenuRef::Item* i) { return i->command; });
    }

    OSStatus SetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand inCommandID)
    {
        return EditItem(inMenu, inItem, false, [&](OpaqueMenuRef::Item* i) { i->command = inCommandID; });
    }

    OSStatus SetMenuItemCommandKey(MenuRef inMenu, MenuItemIndex inItem, Boolean inSetVirtualKey,
                                   UInt16 inKey)
    {
        // Key and kind are stored together, so setting a virtual key replaces a character shortcut
        // and the reverse.
        return EditItem(inMenu, inItem,
                        [&](OpaqueMenuRef::Item* i)
                        {
                            i->key = inKey;
                            i->virtualKey = inSetVirtualKey;
                        });
    }

    OSStatus GetMenuItemCommandKey(MenuRef inMenu, MenuItemIndex inItem, Boolean inGetVirtualKey,
                                   UInt16* outKey)
    {
        // Gives 0 when the stored key is of the other kind: a shortcut set as the character 'N'
        // reads as 0 when asked for as a virtual key.
        return ReadItem(inMenu, inItem, outKey,
                        [&](OpaqueMenuRef::Item* i)
                        { return (bool(inGetVirtualKey) == i->virtualKey) ? i->key : 0; });
    }

    OSStatus SetMenuItemModifiers(MenuRef inMenu, MenuItemIndex inItem, UInt8 inModifiers)
    {
        return EditItem(inMenu, inItem, [&](OpaqueMenuRef::Item* i) { i->modifiers = inModifiers; });
    }

    OSStatus GetMenuItemModifiers(MenuRef inMenu, MenuItemIndex inItem, UInt8* outModifiers)
    {
        return ReadItem(inMenu, inItem, outModifiers, [&](OpaqueMenuRef::Item* i) { return i->modifiers; });
    }

    OSStatus SetMenuItemHierarchicalID(MenuRef inMenu, MenuItemIndex inItem, MenuID inHierID)
    {
        // The ID is neither checked nor retained, so the submenu may be inserted later. 0 removes
        // the link.
        return EditItem(inMenu, inItem, [&](OpaqueMenuRef::Item* i) { i->hierID = inHierID; });
    }

    OSStatus SetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem, MenuRef inHierMenu)
    {
        if (inHierMenu && !IsLiveMenu(inHierMenu))
            return menuInvalidErr;
        OpaqueMenuRef::Item* i = ItemOf(inMenu, inItem);
        if (!i)
            return menuItemNotFoundErr;
        MenuRef old = i->submenu;
        // The new menu is retained before the old one is released. Setting the same menu again
        // with a single reference goes 1, 2, 1; the other order would free it in between.
        if (inHierMenu)
            RetainMenu(inHierMenu);
        i->submenu = inHierMenu;
        if (old)
            ReleaseMenu(old);
        return noErr;
    }

    OSStatus GetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem, MenuRef* outHierMenu)
    {
        // Reports only a directly attached menu. An item linked by ID gives null with noErr, and
        // the handle comes without a new reference.
        return ReadItem(inMenu, inItem, outHierMenu, [&](OpaqueMenuRef::Item* i) { return i->submenu; });
    }

    void SetItemStyle(MenuRef theMenu, MenuItemIndex item, Style chStyle)
    {
        EditItem(theMenu, item, [&](OpaqueMenuRef::Item* i) { i->style = chStyle; });
    }

    void GetItemStyle(MenuRef theMenu, MenuItemIndex item, Style* chStyle)
    {
        if (chStyle)
            ReadItem(theMenu, item, chStyle, [&](OpaqueMenuRef::Item* i) { return i->style; });
    }

    OSStatus GetMenuItemHierarchicalID(MenuRef inMenu, MenuItemIndex inItem, MenuID* outHierID)
    {
        return ReadItem(inMenu, inItem, outHierID, [&](OpaqueMenuRef::Item* i) { return i->hierID; });
    }

    void CheckMenuItem(MenuRef theMenu, MenuItemIndex item, Boolean checked)
    {
        if (OpaqueMenuRef::Item* i = ItemOf(theMenu, item))
        {
            i->checked = checked;
            if (InBar(theMenu))
                BarChanged();
        }
    }

    void GetItemMark(MenuRef theMenu, MenuItemIndex item, UInt16* markChar)
    {
        if (!markChar)
            return;
        // A dead menu or missing item reads as unmarked.
        OpaqueMenuRef::Item* i = ItemOf(theMenu, item);
        *markChar = i && i->checked ? checkMark : noMark;
    }

    void InsertMenu(MenuRef theMenu, MenuID beforeID)
    {
        if (!IsLiveMenu(theMenu))
            return;
        // A menu may be a title and a submenu menu at once, but each only once.
        auto& list = beforeID == hierMenu ? HierMenus() : MenuBarTitles();
        if (std::find(list.begin(), list.end(), theMenu) != list.end())
            return;
        // The list's own reference, which keeps the entry valid after the creator releases the
        // menu. DeleteMenu gives it back.
        RetainMenu(theMenu);
        if (beforeID == hierMenu)
        {
            // Goes to the front, so GetMenuHandle finds the newest submenu first when two share an
            // ID.
            list.insert(list.begin(), theMenu);
        }
        else
        {
            // With titles 1, 2, 3 and beforeID 2, the menu lands between 1 and 2. Both 0 and an ID
            // that is not in the bar append it at the end.
            auto at = list.end();
            if (beforeID != 0)
                at = std::find_if(list.begin(), list.end(), [&](MenuRef m) { return m->id == beforeID; });
            list.insert(at, theMenu);
            InstallMenuKeyHandler();
        }
        BarChanged();
    }

    void DeleteMenu(MenuID menuID)
    {
        // Titles are searched before submenus and one entry is removed per call, so a menu in both
        // lists needs two calls.
        for (auto* list : {&MenuBarTitles(), &HierMenus()})
        {
            auto it = std::find_if(list->begin(), list->end(), [&](MenuRef m) { return m->id == menuID; });
            if (it != list->end())
            {
                MenuRef m = *it;
                // The entry leaves the list before the redraw, so the bar no longer contains it,
                // and the release comes last because it may free the menu.
                list->erase(it);
                BarChanged();
                ReleaseMenu(m);
                return;
            }
        }
    }

    MenuRef GetMenuHandle(MenuID menuID)
    {
        // Finds inserted menus only, with titles taking precedence over submenus. Entries can be
        // read without a liveness check because each list holds a reference. The caller gets none.
        for (auto* list : {&MenuBarTitles(), &HierMenus()})
            for (MenuRef m : *list)
                if (m->id == menuID)
                    return m;
        return nullptr;
    }

    void DrawMenuBar(void)
    {
        BarChanged();
    }

    void InvalMenuBar(void)
    {
        BarChanged();
    }

    long PopUpMenuSelect(MenuRef menu, short top, short left, short popUpItem)
    {
        if (!IsLiveMenu(menu))
            return 0;
        // Recorded before the backends part ways, so CarbonMenuLastPopUp reports the call for
        // both.
        gLastPopUp = menu;
        gLastPopUpWhere = Point{top, left};
        gLastPopUpItem = popUpItem;
        if (CarbonBackendCurrent() == kCarbonBackendGtk)
            return GtkPopUpMenuSelect(menu, top, left, popUpItem);

        // Handlers run from here on may release the caller's reference; this one keeps the menu
        // valid until the end.
        RetainMenu(menu);
        CarbonMenuOpen(menu);
        long result = 0;
        if (!PopUpScript().empty())
        {
            PopUpAnswer a = PopUpScript().front();
            // The answer is copied and removed before any handler runs, so a pop-up opened from a
            // handler takes the next one.
            PopUpScript().pop_front();
            MenuRef target = a.item ? FindInTree(menu, a.menuID, 0) : nullptr;
            // A submenu gets its own status update before its item is tested; the top menu already
            // had one above.
            if (target && target != menu)
                CarbonMenuOpen(target);
            if (target && MenuItemChoosable(target, a.item))
            {
                // Menu ID in the high word, item in the low word: ID 128 and item 3 give
                // 0x00800003, or 8388611. UInt16 keeps a negative ID from setting bits above its
                // word. This is worked out before the command is sent, as its handlers may release
                // the target.
                result = (long(UInt16(target->id)) << 16) | a.item;
                MenuSendCommand(target, a.item);
            }
        }
        ReleaseMenu(menu);
        return result;
    }

    OSStatus SetApplicationDockTileMenu(MenuRef inMenu)
    {
        if (inMenu && !IsLiveMenu(inMenu))
            return menuInvalidErr;
        // Retained before the old one is released, so setting the current menu again does not free
        // it.
        if (inMenu)
            RetainMenu(inMenu);
        if (gDockMenu)
            ReleaseMenu(gDockMenu);
        gDockMenu = inMenu;
        return noErr;
    }

    MenuRef GetApplicationDockTileMenu(void)
    {
        return IsLiveMenu(gDockMenu) ? gDockMenu : nullptr;
    }

    ItemCount CarbonMenuBarCount(void)
    {
        return MenuBarTitles().size();
    }

    // The index starts at 0, unlike item numbers; past the end gives null.
    MenuRef CarbonMenuBarGetMenu(ItemCount index)
    {
        return index < MenuBarTitles().size() ? MenuBarTitles()[index] : nullptr;
    }

    void CarbonMenuOpen(MenuRef menu)
    {
        if (!IsLiveMenu(menu))
            return;
        RetainMenu(menu);
        // Size and liveness are read again on each pass because handlers may add or delete items.
        // Items without a command are skipped, and submenus are not entered.
        for (MenuItemIndex i = 1; IsLiveMenu(menu) && i <= menu->items.size(); ++i)
            if (menu->items[i - 1].command != 0)
                SendCommandEvent(menu, i, kEventCommandUpdateStatus);
        ReleaseMenu(menu);
    }

    OSStatus CarbonMenuChooseItem(MenuRef menu, MenuItemIndex item)
    {
        if (!ItemOf(menu, item))
            return menuItemNotFoundErr;
        RetainMenu(menu);
        CarbonMenuOpen(menu);
        // The answer for an item that exists but cannot be chosen once the update handlers have
        // run.
        OSStatus status = menuInvalidErr;
        // Tests the given menu itself, whereas the shortcut handler tests the bar title above it.
        if (MenuItemChoosable(menu, item) && MenuTitleEnabled(menu))
            status = MenuSendCommand(menu, item);
        ReleaseMenu(menu);
        return status;
    }

    void CarbonMenuScriptPopUpChoice(MenuID menuID, MenuItemIndex item)
    {
        PopUpScript().push_back(PopUpAnswer{menuID, item});
    }

    void CarbonMenuClearPopUpScript(void)
    {
        PopUpScript().clear();
    }

    MenuRef CarbonMenuLastPopUp(Point* outWhere, short* outPopUpItem)
    {
        if (outWhere)
            *outWhere = gLastPopUpWhere;
        if (outPopUpItem)
            *outPopUpItem = gLastPopUpItem;
        // The position and item above stay readable after the menu is freed; only the handle turns
        // null.
        return IsLiveMenu(gLastPopUp) ? gLastPopUp : nullptr;
    }

    ItemCount CarbonMenuLiveCount(void)
    {
        return LiveMenus().size();
    }

} // extern "C"
