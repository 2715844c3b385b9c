// Menus whose items carry values and whose choices come back as menu commands: the base of the
// dock menu and of the settings menus. Every item gets a command id of the application's pool;
// a command is offered to every live menu until one holds an item with its id.
#pragma once

#include <vector>

#include "Carbon/Carbon.h"
#include "DeviceAccess/UString.h"
#include "ui/CommandIDPool.h"

class DynamicMenu
{
public:
    DynamicMenu();
    DynamicMenu(const DynamicMenu&) = delete;
    DynamicMenu& operator=(const DynamicMenu&) = delete;
    virtual ~DynamicMenu();

    // A choice of the item; the base class does nothing.
    virtual void SelectMenuItem(unsigned short item);

    // Appends an item with the text and value and returns its 1-based number. When the pool has
    // no id left the item is not made (the skip is logged) and 0 is returned.
    unsigned short CreateMenuItem(tessaly::UString& text, long value);
    unsigned short CreateMenuItem(const unsigned char* text, long value); // length-prefixed
    // An item with the title and value 0 that opens the submenu; the menu owns the submenu.
    void AddSubMenu(const unsigned char* title, DynamicMenu* submenu);

    // The value of the item-th item made; 0 for a number that names no item made.
    long GetItemValue(unsigned short item) const;
    bool HasItemValue(unsigned short item) const { return item >= 1 && item <= fValues.size(); }
    unsigned short GetCurrentItem() const { return fCurrentItem; }
    // The check mark on that item alone; the item becomes the current one.
    void Check(unsigned short item);
    // Gives back every item's command id and deletes the items, then the submenus; the current
    // item stays.
    void Clear();

    bool HandleCommand(const HICommand& command);
    static bool DoMenuCommand(const HICommand& command);

    MenuRef GetMenuRef() const { return fMenu; }
    const std::vector<DynamicMenu*>& GetSubMenus() const { return fSubMenus; }

    // Every menu command id of the application: 2000 to 3023.
    static tessaly::CommandIDPool sCmdIDPool;
    static std::vector<DynamicMenu*> sInstances;

protected:
    // Appends the value of an item made and returns the item's number, or 0 (and logs) when no id
    // is left; the text is set by the caller.
    unsigned short AppendItemWithValue(CFStringRef text, long value);

private:
    MenuRef fMenu = nullptr;
    std::vector<DynamicMenu*> fSubMenus;
    std::vector<long> fValues;
    unsigned short fCurrentItem = 0;
};

// The dock icon's menu: one section per listed interface with its settings menus.
class FWDockMenu : public DynamicMenu
{
public:
    void RebuildMenus();
};

// A length-prefixed copy of a text (at most 255 bytes) for the calls that take one.
struct PascalText
{
    explicit PascalText(const char* text);
    const unsigned char* Get() const { return bytes; }
    unsigned char bytes[256];
};
