/*
 * Wraps Carbon menus in reference-counted handles, keeps a process-wide list of inserted menus,
 * and hands out menu IDs and command IDs. Each handle owns one Implementation with at most one
 * retained menu, and copying, assigning or searching changes that reference through Set. Item
 * setters take a 1-based index and ignore one of 0 or less. Command IDs are stored with bit 31 set
 * and compared with it cleared. InsertMenuBeforeMenuID and RemoveFromMenuList change the list and
 * the menu bar together, so that the two stay in step.
 */
#include "OSMenuHandle.h"

#include "Base/Log.h"
#include "UIErrors.h"
#include "UITypes.h"

#include <Carbon/Menus.h>
#include <CoreFoundation/CFString.h>

#include <algorithm>

namespace Zorbine
{

namespace
{

// Where the next search for a free menu ID starts; GetNewHierarchicalMenuID moves it past each ID
// it returns.
short gNextMenuID = 4096;

constexpr unsigned long kFrameworkCommandBit = 0x80000000UL;

struct MenuCFText
{
    explicit MenuCFText(UString const& s) : fString(UStringToCF(s)) {}
    ~MenuCFText()
    {
        if (fString)
            CFRelease(fString);
    }
    CFStringRef fString;
};

} // namespace

OSMenuHandle::Implementation::~Implementation()
{
    if (fMenu)
        ReleaseMenu(fMenu);
}

OSMenuHandle::OSMenuHandle() : fImpl(new Implementation) {}

OSMenuHandle::OSMenuHandle(std::unique_ptr<Implementation> implementation)
    : fImpl(implementation ? implementation.release() : new Implementation)
{
}

OSMenuHandle::OSMenuHandle(OpaqueMenuRef* menu) : fImpl(new Implementation)
{
    Set(menu);
}

// The copy shares the menu itself and adds its own reference, so items changed through one handle
// show in the other.
OSMenuHandle::OSMenuHandle(OSMenuHandle const& other) : fImpl(new Implementation)
{
    Set(other.fImpl->fMenu);
}

OSMenuHandle& OSMenuHandle::operator=(OSMenuHandle const& other)
{
    if (fImpl->fMenu != other.fImpl->fMenu)
        Set(other.fImpl->fMenu);
    return *this;
}

OSMenuHandle::~OSMenuHandle()
{
    delete fImpl;
}

// Retains the new menu before releasing the old one, so passing the menu already held can't drop
// its last reference in between. Null empties the handle.
void OSMenuHandle::Set(OpaqueMenuRef* menu)
{
    if (menu)
        RetainMenu(menu);
    if (fImpl->fMenu)
        ReleaseMenu(fImpl->fMenu);
    fImpl->fMenu = menu;
}

OSMenuHandle OSMenuHandle::CreateNewStandaloneMenu(short id)
{
    MenuRef menu = nullptr;
    ZORBINE_REQUIRE_NOERR(CreateNewMenu(id, kMenuAttrAutoDisable, &menu));
    if (!menu)
        throw Error(2);
    OSMenuHandle handle(menu);
    // The handle retained the menu as well, taking its count from 1 to 2; dropping the creation
    // reference leaves the handle's alone.
    ReleaseMenu(menu);
    return handle;
}

OSMenuHandle OSMenuHandle::CreateNewHierarchicalMenu()
{
    return CreateNewStandaloneMenu(GetNewHierarchicalMenuID());
}

OpaqueMenuRef* OSMenuHandle::GetRawOSMenuRef() const
{
    return fImpl->fMenu;
}

short OSMenuHandle::GetMenuID() const
{
    return ::GetMenuID(fImpl->fMenu);
}

unsigned short OSMenuHandle::NumMenuItems() const
{
    return CountMenuItems(fImpl->fMenu);
}

short OSMenuHandle::AppendItem(UString const& text)
{
    MenuCFText s(text);
    MenuItemIndex item = 0;
    // Ignoring metacharacters keeps text such as "A/B" literal instead of reading the slash as a
    // command-key mark.
    AppendMenuItemTextWithCFString(fImpl->fMenu, s.fString, kMenuItemAttrIgnoreMeta, 0, &item);
    return static_cast<short>(item);
}

short OSMenuHandle::AppendMenuSeparator()
{
    MenuCFText s(UString("-", UString::kUTF8Encoding));
    MenuItemIndex item = 0;
    AppendMenuItemTextWithCFString(fImpl->fMenu, s.fString, kMenuItemAttrSeparator, 0, &item);
    return static_cast<short>(item);
}

void OSMenuHandle::SetMenuTitle(UString const& title)
{
    MenuCFText s(title);
    SetMenuTitleWithCFString(fImpl->fMenu, s.fString);
}

void OSMenuHandle::DeleteItem(short item)
{
    if (item > 0)
        DeleteMenuItem(fImpl->fMenu, static_cast<MenuItemIndex>(item));
}

UString OSMenuHandle::GetMenuItemText(short index) const
{
    CFStringRef text = nullptr;
    if (!fImpl->fMenu || CopyMenuItemTextAsCFString(fImpl->fMenu, MenuItemIndex(index), &text) != noErr)
        return UString();
    UString result = CFToUString(text);
    if (text)
        CFRelease(text);
    return result;
}

namespace
{
// The first item with the command in the menu or its submenus (depth first, items in order).
bool FindCommand(MenuRef menu, MenuCommand command, MenuRef& found, MenuItemIndex& index, int depth)
{
    // Menus at depths 0 to 16 are searched; the limit ends the recursion even if menus are nested
    // in a circle.
    if (menu == nullptr || depth > 16)
        return false;
    for (MenuItemIndex i = 1, n = CountMenuItems(menu); i <= n; ++i)
    {
        MenuCommand id = 0;
        // An item is tested before its submenu, and bit 31 of its ID is dropped, so IDs stored
        // with or without that bit match.
        if (GetMenuItemCommandID(menu, i, &id) == noErr && (id & 0x7FFFFFFFu) == command)
        {
            found = menu;
            index = i;
            return true;
        }
        MenuRef sub = nullptr;
        if (GetMenuItemHierarchicalMenu(menu, i, &sub) == noErr &&
            FindCommand(sub, command, found, index, depth + 1))
            return true;
    }
    return false;
}
} // namespace

// Searches the bar's menus in order and stops at the first match. When nothing matches, index
// keeps the caller's value, so test menu first.
void OSMenuHandle::GetMenuItemWithCommandID(unsigned long commandID, OSMenuHandle& menu,
                                            unsigned short& index)
{
    MenuCommand const command = MenuCommand(commandID) & 0x7FFFFFFFu;
    for (ItemCount m = 0, n = CarbonMenuBarCount(); m < n; ++m)
    {
        MenuRef found = nullptr;
        MenuItemIndex item = 0;
        if (FindCommand(CarbonMenuBarGetMenu(m), command, found, item, 0))
        {
            menu.Set(found);
            index = item;
            return;
        }
    }
    menu.Set(nullptr);
}

void OSMenuHandle::EnableQuitMenuCommand(bool enable)
{
    OSMenuHandle menu;
    unsigned short index = 0;
    GetMenuItemWithCommandID(0x71756974, menu, index); // 'quit'
    if (menu.GetRawOSMenuRef())
        menu.SetItemEnabled(short(index), enable);
}

void OSMenuHandle::SetItemEnabled(short item, bool enabled)
{
    if (enabled)
        EnableItem(item);
    else
        DisableItem(item);
}

void OSMenuHandle::EnableItem(short item)
{
    // Item 0 would address the whole menu in the Menu Manager, so only real items pass.
    if (item > 0)
        EnableMenuItem(fImpl->fMenu, static_cast<MenuItemIndex>(item));
}

void OSMenuHandle::DisableItem(short item)
{
    if (item > 0)
        DisableMenuItem(fImpl->fMenu, static_cast<MenuItemIndex>(item));
}

bool OSMenuHandle::IsItemEnabled(short item) const
{
    return item > 0 && IsMenuItemEnabled(fImpl->fMenu, static_cast<MenuItemIndex>(item));
}

unsigned long OSMenuHandle::GetMenuItemRefCon(short item) const
{
    URefCon value = 0;
    if (item <= 0 || ::GetMenuItemRefCon(fImpl->fMenu, static_cast<MenuItemIndex>(item), &value) != noErr)
        return 0;
    return value;
}

void OSMenuHandle::SetMenuItemRefCon(short item, unsigned long value)
{
    if (item > 0)
        ::SetMenuItemRefCon(fImpl->fMenu, static_cast<MenuItemIndex>(item), static_cast<URefCon>(value));
}

unsigned long OSMenuHandle::GetMenuItemCommandID(short item) const
{
    MenuCommand id = 0;
    if (item <= 0 || ::GetMenuItemCommandID(fImpl->fMenu, static_cast<MenuItemIndex>(item), &id) != noErr)
        return 0;
    return id & ~kFrameworkCommandBit;
}

void OSMenuHandle::SetMenuItemCommandID(short item, unsigned long id)
{
    if (item > 0)
        ::SetMenuItemCommandID(fImpl->fMenu, static_cast<MenuItemIndex>(item),
                               static_cast<MenuCommand>(id | kFrameworkCommandBit));
}

void OSMenuHandle::SetMenuItemCommandKey(short item, bool virtualKey, short key)
{
    if (item > 0)
        ::SetMenuItemCommandKey(fImpl->fMenu, static_cast<MenuItemIndex>(item), virtualKey,
                                static_cast<UInt16>(key));
}

void OSMenuHandle::SetMenuItemModifiers(short item, short modifiers)
{
    // Starts from command alone and copies over just shift and option; other bits in modifiers,
    // such as control, are dropped.
    UInt8 menuModifiers = kMenuNoModifiers;
    if (modifiers & shiftKey)
        menuModifiers |= kMenuShiftModifier;
    if (modifiers & optionKey)
        menuModifiers |= kMenuOptionModifier;
    if (item > 0)
        ::SetMenuItemModifiers(fImpl->fMenu, static_cast<MenuItemIndex>(item), menuModifiers);
}

void OSMenuHandle::SetMenuItemHierarchicalID(short item, short menuID)
{
    if (item > 0)
        ::SetMenuItemHierarchicalID(fImpl->fMenu, static_cast<MenuItemIndex>(item), menuID);
}

void OSMenuHandle::SetMenuItemCheck(short item, bool checked)
{
    if (item > 0)
        CheckMenuItem(fImpl->fMenu, static_cast<MenuItemIndex>(item), checked);
}

namespace
{

// A screen coordinate as a 16-bit integer (truncated; out of range and NaN are held at the edges).
short ToShort(float v)
{
    // The negated comparison is also true for NaN, which the inner test then turns into 0; the
    // cast below would be undefined for NaN or values out of range.
    if (!(v > -32768.0f))
        return v != v ? 0 : -32768;
    if (v >= 32767.0f)
        return 32767;
    return static_cast<short>(v);
}

} // namespace

void OSMenuHandle::PopUpMenuSelect(Point const& p, short item)
{
    ::PopUpMenuSelect(fImpl->fMenu, ToShort(p.y), ToShort(p.x), item);
}

void OSMenuHandle::InsertMenuBeforeMenuID(short beforeID)
{
    std::vector<OSMenuHandle>& list = GetMenuList();
    if (beforeID == 0)
    {
        list.push_back(*this);
    }
    else if (beforeID == -1)
    {
        list.insert(list.begin(), *this);
    }
    else
    {
        // Goes before the first listed menu whose ID is at least beforeID, or at the end when
        // there is none: with IDs 1, 3 and 7, a beforeID of 3 inserts between 1 and 3.
        auto at = std::find_if(list.begin(), list.end(),
                               [&](OSMenuHandle const& h) { return h.GetMenuID() >= beforeID; });
        list.insert(at, *this);
    }
    InsertMenu(fImpl->fMenu, beforeID);
}

void OSMenuHandle::RemoveFromMenuList()
{
    std::vector<OSMenuHandle>& list = GetMenuList();
    // The entry is looked up by menu ID, so a different handle on the same menu can remove it. A
    // menu that is not in the list leaves the menu bar untouched.
    short id = GetMenuID();
    auto it =
        std::find_if(list.begin(), list.end(), [&](OSMenuHandle const& h) { return h.GetMenuID() == id; });
    if (it == list.end())
        return;
    DeleteMenu(id);
    list.erase(it);
}

std::vector<OSMenuHandle>& GetMenuList()
{
    static std::vector<OSMenuHandle> gMenuList;
    return gMenuList;
}

// Probes upward from gNextMenuID, wrapping from 32766 to 1, until GetMenuHandle finds no menu with
// the candidate ID. The next search starts one past the result, so 4096 is followed by 4097.
// Throws the int -50 once 32767 candidates in a row were taken.
short GetNewHierarchicalMenuID()
{
    short candidate = gNextMenuID;
    int tried = 0;
    while (GetMenuHandle(candidate) != nullptr)
    {
        if (++tried >= 32767)
        {
            Log("FailNIL, file:%s line:%d\n", __FILE__, __LINE__);
            throw -50;
        }
        candidate = candidate >= 32766 ? 1 : static_cast<short>(candidate + 1);
    }
    gNextMenuID = candidate >= 32766 ? 1 : static_cast<short>(candidate + 1);
    return candidate;
}

} // namespace Zorbine

// A negative count gives an empty pool. fIsFree can be sized from fCount because fCount is
// declared, and so initialised, earlier.
CommandIDPool::CommandIDPool(unsigned long first, long count)
    : fFirstID(first), fCount(count > 0 ? count : 0), fUsers(0), fIsFree(static_cast<size_t>(fCount), true)
{
    fFreeIDs.reserve(static_cast<size_t>(fCount));
    for (long i = 0; i < fCount; ++i)
        fFreeIDs.push_back(first + static_cast<unsigned long>(i));
}

CommandIDPool::~CommandIDPool()
{
    if (fUsers != 0)
        Log("CommandIDPool - %d ref not released\n", static_cast<int>(fUsers));
    if (static_cast<long>(fFreeIDs.size()) < fCount)
        Log("CommandIDPool - %d cmds not released\n",
            static_cast<int>(fCount - static_cast<long>(fFreeIDs.size())));
}

// Takes from the back of the list: a new pool with first 100 and count 3 gives 102, 101, 100.
unsigned long CommandIDPool::GetNextID()
{
    if (fFreeIDs.empty())
    {
        Log("CommandIDPool - cmd pool empty\n");
        throw -50;
    }
    unsigned long id = fFreeIDs.back();
    fFreeIDs.pop_back();
    fIsFree[id - fFirstID] = false;
    return id;
}

void CommandIDPool::ReleaseID(unsigned long id)
{
    // Accepts first up to first + count - 1: for first 100 and count 3, 102 passes and 103 is
    // refused.
    if (id < fFirstID || id - fFirstID >= static_cast<unsigned long>(fCount))
    {
        Log("CommandIDPool release invalid cmd %d\n", static_cast<int>(id));
        return;
    }
    if (fIsFree[id - fFirstID])
    {
        // Taking it twice later would give one id to two items.
        Log("CommandIDPool release twice cmd %d\n", static_cast<int>(id));
        return;
    }
    fIsFree[id - fFirstID] = true;
    fFreeIDs.push_back(id);
}
