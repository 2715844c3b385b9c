/*
 * Fills and empties menus, tying each item to a command number. AppendKey looks up its text and
 * then goes through Append, so both kinds of item are set up the same way.
 */
#include "controller/MenuItems.h"

#include "XML/XMLSerializableUtils.h"

namespace MenuItems
{

short Append(Zorbine::OSMenuHandle& menu, UString const& text, unsigned short group, unsigned short item,
             char key, short modifiers, bool checked)
{
    short index = menu.AppendItem(text);
    // Group 5 with item 3 gives 5 * 65536 + 3 = 327683.
    menu.SetMenuItemCommandID(index, Command(group, item));
    if (key != 0)
        menu.SetMenuItemCommandKey(index, false, key);
    if (modifiers != 0)
        menu.SetMenuItemModifiers(index, modifiers);
    if (checked)
        menu.SetMenuItemCheck(index, true);
    return index;
}

short AppendKey(Zorbine::OSMenuHandle& menu, const char* key, unsigned short group, unsigned short item,
                char shortcut, short modifiers, bool checked)
{
    return Append(menu, Zorbine::LookupString(key), group, item, shortcut, modifiers, checked);
}

void Clear(Zorbine::OSMenuHandle& menu)
{
    // Deleting item 1 moves the next item into its place, so the index stays 1 until the menu is
    // empty.
    while (menu.NumMenuItems() > 0)
        menu.DeleteItem(1);
}

} // namespace MenuItems
