// Private: the objects behind menu references, shared by the menu model and the GTK menus.
#pragma once

#include <string>
#include <vector>

#include "Carbon/Menus.h"

union _GdkEvent;

struct OpaqueMenuRef
{
    struct Item
    {
        std::string text; // UTF-8
        MenuItemAttributes attributes = 0;
        bool enabled = true;
        MenuCommand command = 0;
        URefCon refCon = 0;
        UInt16 key = 0;
        bool virtualKey = false;
        UInt8 modifiers = kMenuNoModifiers;
        MenuID hierID = 0;
        MenuRef submenu = nullptr; // retained; opened in place of hierID when set
        UInt8 style = 0;           // normal, or the bold (1) and italic (2) bits
        bool checked = false;
    };
    MenuID id = 0;
    MenuAttributes attributes = 0;
    std::string title;
    bool enabled = true;
    long refs = 1;
    std::vector<Item> items;
};

namespace carbon
{

bool IsLiveMenu(MenuRef m);
// Whether the item exists and can be chosen now (menu and item enabled, not a separator, no
// submenu).
bool MenuItemChoosable(MenuRef m, MenuItemIndex item);
// The menu's title is shown enabled (an auto-disable menu with no enabled item is not).
bool MenuTitleEnabled(MenuRef m);
// The submenu an item opens, or null.
MenuRef MenuItemSubmenu(MenuRef m, MenuItemIndex item);
// The user chose the item: the process-command event goes to the user focus; its status.
OSStatus MenuSendCommand(MenuRef m, MenuItemIndex item);
std::vector<MenuRef>& MenuBarTitles();

// GTK: the windows' menu bars follow the menu bar (rebuilt when the loop next runs).
void GtkMenuBarChanged();
// GTK: the height of the menu bar a window holds above its content (0 while the menu bar is empty).
int GtkMenuBarHeight();
// GTK: a real pop-up menu; returns as PopUpMenuSelect does.
long GtkPopUpMenuSelect(MenuRef menu, short top, short left, short popUpItem);
// GTK: the last button press in a window, handed over once (the caller frees it), or null when a
// key was pressed since, other input followed it by more than a click lasts, or it was taken
// already.
_GdkEvent* GtkTakeLastPress();

} // namespace carbon
