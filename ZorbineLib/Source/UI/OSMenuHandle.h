#pragma once
// A counted handle on a platform menu, the process-wide list of inserted menus, new menu ids, and
// the pool of menu command ids.
#include "UString/UString.h"

#include <memory>
#include <vector>

struct OpaqueMenuRef;

namespace Zorbine
{

struct Point;

class OSMenuHandle
{
public:
    struct Error
    {
        explicit Error(int code) : fCode(code) {}
        int fCode; // 2: the platform created no menu
    };

    // What a handle holds: one reference on its menu (or none), released when it is destroyed.
    struct Implementation
    {
        // Takes over one reference on the menu (null: none).
        explicit Implementation(OpaqueMenuRef* menu = nullptr) : fMenu(menu) {}
        ~Implementation();
        Implementation(Implementation const&) = delete;
        Implementation& operator=(Implementation const&) = delete;

        OpaqueMenuRef* fMenu;
    };

    OSMenuHandle();
    // Takes over the implementation and the menu reference it holds (null: an empty handle).
    explicit OSMenuHandle(std::unique_ptr<Implementation> implementation);
    OSMenuHandle(OSMenuHandle const& other);
    OSMenuHandle& operator=(OSMenuHandle const& other);
    virtual ~OSMenuHandle();

    // A new menu (auto-disable) with the id; the handle holds the only reference.
    static OSMenuHandle CreateNewStandaloneMenu(short id);
    static OSMenuHandle CreateNewHierarchicalMenu();

    OpaqueMenuRef* GetRawOSMenuRef() const;
    short GetMenuID() const;
    unsigned short NumMenuItems() const;

    short AppendItem(UString const& text);
    short AppendMenuSeparator();
    void SetMenuTitle(UString const& title);
    void DeleteItem(short item);
    void SetItemEnabled(short item, bool enabled);
    void EnableItem(short item);
    void DisableItem(short item);
    bool IsItemEnabled(short item) const;
    unsigned long GetMenuItemRefCon(short item) const;
    // The text of the item (1-based).
    UString GetMenuItemText(short index) const;
    // The first item of the whole menu bar (submenus included) whose command id is commandID with
    // bit 31 cleared: menu then holds its menu and index its 1-based index; menu is empty when none.
    static void GetMenuItemWithCommandID(unsigned long commandID, OSMenuHandle& menu, unsigned short& index);
    // Enables or disables the Quit item ('quit') of the menu bar, when there is one.
    static void EnableQuitMenuCommand(bool enable);
    void SetMenuItemRefCon(short item, unsigned long value);
    // Framework command ids are stored with bit 31 set and read back without it.
    unsigned long GetMenuItemCommandID(short item) const;
    void SetMenuItemCommandID(short item, unsigned long id);
    void SetMenuItemCommandKey(short item, bool virtualKey, short key);
    // Event-modifier bits: shift (0x0200) and option (0x0800) are passed; the command key is
    // always part of the shortcut.
    void SetMenuItemModifiers(short item, short modifiers);
    void SetMenuItemHierarchicalID(short item, short menuID);
    void SetMenuItemCheck(short item, bool checked);
    // Returns when the menu closes; the choice arrives as the item's menu command.
    void PopUpMenuSelect(Point const& p, short item);

    // beforeID 0: at the end of the menu bar; -1: as a submenu menu; else before that menu.
    void InsertMenuBeforeMenuID(short beforeID);
    void RemoveFromMenuList();

private:
    explicit OSMenuHandle(OpaqueMenuRef* menu); // retains
    void Set(OpaqueMenuRef* menu);

    Implementation* fImpl; // owned, never null
};

std::vector<OSMenuHandle>& GetMenuList();
short GetNewHierarchicalMenuID();

} // namespace Zorbine

// Free menu command ids, handed out last in, first out.
class CommandIDPool
{
public:
    CommandIDPool(unsigned long first, long count);
    // Reports (through the log) ids not given back and users left.
    virtual ~CommandIDPool();

    // Throws the int -50 when the pool is empty (the pool is then unchanged).
    unsigned long GetNextID();
    // An id outside the pool, or one that is already free, is logged and ignored.
    void ReleaseID(unsigned long id);

    void AddUser() { ++fUsers; }
    void RemoveUser() { --fUsers; }
    long GetUsers() const { return fUsers; }
    unsigned long GetNumFreeIDs() const { return fFreeIDs.size(); }

private:
    std::vector<unsigned long> fFreeIDs;
    unsigned long fFirstID;
    long fCount;
    long fUsers;
    std::vector<bool> fIsFree; // per id of the pool: whether it is on the free list
};
