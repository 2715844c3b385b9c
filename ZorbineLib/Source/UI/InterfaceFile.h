#pragma once
// The program's menu bar, read from its interface file (a small text file in the bundle's
// resources, extension "menus"). The format, one statement per line:
//
//   # a comment; blank lines are ignored
//   menu <id> "<title>"         a menu of the menu bar (id 1 to 32767), shown in file order
//   submenu <id> "<title>"      a menu reached only through items (not shown as a title)
//   item "<text>" [options]     an item of the menu above it
//   separator                   a separator line in the menu above it
//
// Item options, in any order: command '<four characters>' or command <number> (the item's command
// identifier; decimal or 0x hexadecimal), key <one character> (the shortcut, with the command key),
// shift, option (further shortcut modifiers), submenu <id> (opens that menu), disabled, checked.
// Texts are UTF-8 in double quotes; \" and \\ stand for " and \. Menu ids must be unique.
// No menu may reach itself through submenus.
#include "UString/UString.h"

#include <string>

namespace Zorbine
{

// Checks the whole text first; on any fault nothing is changed, `error` names the line and false
// comes back. Otherwise the menus are inserted (after the menus already in the bar).
bool SetMenuBarFromText(std::string const& text, std::string& error);
bool SetMenuBarFromPath(std::string const& path, std::string& error);
// The interface file `name`.menus of the program's resources.
bool SetMenuBarFromInterfaceFile(UString const& name, std::string& error);

} // namespace Zorbine
