#pragma once
// Building the console's menus: items named by string-table keys, carrying their command as
// group * 65536 + item.
#include "UI/OSMenuHandle.h"
#include "UString/UString.h"

#include <cstdint>

namespace MenuItems
{
constexpr short kShift = 0x200; // event-modifier bits of a shortcut besides the command key
constexpr short kOption = 0x800;

constexpr unsigned long Command(unsigned short group, unsigned short item)
{
    return (unsigned long)group * 65536ul + item;
}

// Appends an item with the text and command; key 0 for no shortcut. Returns its index.
short Append(Zorbine::OSMenuHandle& menu, UString const& text, unsigned short group, unsigned short item,
             char key = 0, short modifiers = 0, bool checked = false);
// Appends an item whose text is the localised text of a key.
short AppendKey(Zorbine::OSMenuHandle& menu, const char* key, unsigned short group, unsigned short item,
                char shortcut = 0, short modifiers = 0, bool checked = false);
// Deletes every item, first item first.
void Clear(Zorbine::OSMenuHandle& menu);
} // namespace MenuItems
