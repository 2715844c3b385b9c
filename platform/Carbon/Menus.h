// Menus: menus with ids, items and their attributes, command ids and keys, check marks,
// submenus, the menu bar, pop-up menus and the dock tile's menu.
//
// A menu is counted (CreateNewMenu gives one reference; RetainMenu/ReleaseMenu). The menu bar
// holds its own reference on every inserted menu, as does the dock. Choosing an item sends a
// process-command event (kEventClassCommand, kEventCommandProcess, an HICommand with the menu and
// the item) to the user focus, from where it goes up to the application; before a menu opens,
// every item with a command id gets an update-status event (kEventCommandUpdateStatus) so that the
// handlers can enable or disable it. Under GTK the menu bar is a real menu bar at the top of every
// window and pop-up menus are real pop-up menus; offscreen, tests open and choose with the calls at
// the end of this file. All of it runs on the main thread.
#pragma once

#include "Carbon/CarbonEvents.h"

CF_EXTERN_C_BEGIN

typedef struct OpaqueMenuRef* MenuRef;
typedef MenuRef MenuHandle;
typedef SInt16 MenuID;
typedef UInt16 MenuItemIndex;
typedef UInt32 MenuCommand;
typedef UInt32 MenuAttributes;
typedef UInt32 MenuItemAttributes;
typedef UInt32 URefCon;
typedef UInt8 MenuModifiers; // kMenu...Modifier bits

enum
{
    kMenuAttrAutoDisable = 1 << 2
};

enum
{
    kMenuItemAttrDisabled = 1 << 0,
    kMenuItemAttrSeparator = 1 << 6,
    kMenuItemAttrIgnoreMeta = 1 << 8
};

// The command key is part of every shortcut unless kMenuNoCommandModifier is given.
enum
{
    kMenuNoModifiers = 0,
    kMenuShiftModifier = 1 << 0,
    kMenuOptionModifier = 1 << 1,
    kMenuControlModifier = 1 << 2,
    kMenuNoCommandModifier = 1 << 3
};

// InsertMenu's beforeID for a submenu menu (known to the menu bar, not shown as a title).
enum
{
    hierMenu = -1
};

// HICommand attributes.
enum
{
    kHICommandFromMenu = 1 << 0
};

// Check mark character of GetItemMark.
enum
{
    noMark = 0,
    checkMark = 0x12
};

enum
{
    menuPropertyInvalidErr = -5603,
    menuNotFoundErr = -5620,
    menuItemNotFoundErr = -5622,
    menuInvalidErr = -5623
};

// Menus and their references.
OSStatus CreateNewMenu(MenuID inMenuID, MenuAttributes inMenuAttributes, MenuRef* outMenuRef);
OSStatus RetainMenu(MenuRef inMenu);
OSStatus ReleaseMenu(MenuRef inMenu);
ItemCount GetMenuRetainCount(MenuRef inMenu);
MenuID GetMenuID(MenuRef menu);
OSStatus GetMenuAttributes(MenuRef menu, MenuAttributes* outAttributes);
OSStatus SetMenuTitleWithCFString(MenuRef inMenu, CFStringRef inString);
// The caller releases the string.
OSStatus CopyMenuTitleAsCFString(MenuRef inMenu, CFStringRef* outString);

// Items (1-based). An index that names no item changes nothing (menuItemNotFoundErr or 0/false).
UInt16 CountMenuItems(MenuRef theMenu);
OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef inString, MenuItemAttributes inAttributes,
                                        MenuCommand inCommandID, MenuItemIndex* outNewItem);
OSStatus SetMenuItemTextWithCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef inString);
OSStatus CopyMenuItemTextAsCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef* outString);
OSStatus GetMenuItemAttributes(MenuRef menu, MenuItemIndex item, MenuItemAttributes* outAttributes);
void DeleteMenuItem(MenuRef theMenu, MenuItemIndex item);
// Item 0 enables or disables the menu as a whole.
void EnableMenuItem(MenuRef theMenu, MenuItemIndex item);
void DisableMenuItem(MenuRef theMenu, MenuItemIndex item);
Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
OSStatus GetMenuItemRefCon(MenuRef inMenu, MenuItemIndex inItem, URefCon* outRefCon);
OSStatus SetMenuItemRefCon(MenuRef inMenu, MenuItemIndex inItem, URefCon inRefCon);
OSStatus GetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand* outCommandID);
OSStatus SetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand inCommandID);
// The shortcut: a character, or a virtual key code when inSetVirtualKey is true.
OSStatus SetMenuItemCommandKey(MenuRef inMenu, MenuItemIndex inItem, Boolean inSetVirtualKey, UInt16 inKey);
OSStatus GetMenuItemCommandKey(MenuRef inMenu, MenuItemIndex inItem, Boolean inGetVirtualKey, UInt16* outKey);
OSStatus SetMenuItemModifiers(MenuRef inMenu, MenuItemIndex inItem, UInt8 inModifiers);
OSStatus GetMenuItemModifiers(MenuRef inMenu, MenuItemIndex inItem, UInt8* outModifiers);
// The item opens the menu with that id (looked up in the menu bar when it opens) as its submenu.
OSStatus SetMenuItemHierarchicalID(MenuRef inMenu, MenuItemIndex inItem, MenuID inHierID);
OSStatus GetMenuItemHierarchicalID(MenuRef inMenu, MenuItemIndex inItem, MenuID* outHierID);
// The item opens this menu as its submenu (the item holds a reference on it; null takes it off).
OSStatus SetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem, MenuRef inHierMenu);
// The item's submenu menu (not retained), or null.
OSStatus GetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem, MenuRef* outHierMenu);
// Text style of an item: bold (1), italic (2), or normal (0).
enum
{
    normal = 0,
    bold = 1,
    italic = 2
};
typedef UInt8 Style;
void SetItemStyle(MenuRef theMenu, MenuItemIndex item, Style chStyle);
void GetItemStyle(MenuRef theMenu, MenuItemIndex item, Style* chStyle);
void CheckMenuItem(MenuRef theMenu, MenuItemIndex item, Boolean checked);
void GetItemMark(MenuRef theMenu, MenuItemIndex item, UInt16* markChar);

// The menu bar. InsertMenu with beforeID 0 appends a title, hierMenu adds a submenu menu, any
// other id inserts before the menu with that id (at the end when there is none). A menu may be a
// title and a submenu menu at once; inserting it again as the same does nothing. DeleteMenu takes
// out the title with that id, else the submenu menu.
void InsertMenu(MenuRef theMenu, MenuID beforeID);
void DeleteMenu(MenuID menuID);
// The first menu of the menu bar (titles, then submenu menus) with that id, or null.
MenuRef GetMenuHandle(MenuID menuID);
void DrawMenuBar(void);
void InvalMenuBar(void);

// Pops the menu up with its top left at the screen point, the item under the mouse (0: the first),
// and returns when it closes: the chosen menu's id in the high word and the item in the low word,
// 0 when nothing was chosen. The choice has then also been sent as a process-command event.
long PopUpMenuSelect(MenuRef menu, short top, short left, short popUpItem);

// The dock tile's menu (kept; there is no dock here).
OSStatus SetApplicationDockTileMenu(MenuRef inMenu);
MenuRef GetApplicationDockTileMenu(void);

// --- Our own interface for tests and headless runs (not a platform interface). ---

// The menus shown as titles in the menu bar, in order.
ItemCount CarbonMenuBarCount(void);
MenuRef CarbonMenuBarGetMenu(ItemCount index);
// What happens when the user opens the menu: every item with a command id gets its status update.
void CarbonMenuOpen(MenuRef menu);
// The user opens the menu and chooses the item. menuItemNotFoundErr for no such item,
// menuInvalidErr when it cannot be chosen (disabled, within a disabled menu, a separator, or an
// item that opens a submenu); otherwise the status of the process-command event (noErr when a
// handler took it, eventNotHandledErr when none did).
OSStatus CarbonMenuChooseItem(MenuRef menu, MenuItemIndex item);
// Offscreen pop-up menus take their answers from this queue, one per PopUpMenuSelect: the item
// of the menu with that id (the popped menu or one of its submenus); item 0 or an empty queue
// closes the menu without a choice.
void CarbonMenuScriptPopUpChoice(MenuID menuID, MenuItemIndex item);
void CarbonMenuClearPopUpScript(void);
// The last menu popped up (not retained), its screen point and its item under the mouse.
MenuRef CarbonMenuLastPopUp(Point* outWhere, short* outPopUpItem);
// The number of menus alive (for leak checks in tests).
ItemCount CarbonMenuLiveCount(void);

CF_EXTERN_C_END
