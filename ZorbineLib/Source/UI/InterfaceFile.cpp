/*
 * Builds Carbon menus from a menu description in two separate stages. The text is first read line
 * by line into a list of menu and item records, and the links between them are checked; the menus
 * are then made from that list. The entry points feed one another: a resource name becomes a path,
 * the path's content becomes a text, and the text is parsed, compared with the menus already
 * installed and built. Building reports no errors, so whatever can be refused has to be refused
 * before it starts.
 */
#include "InterfaceFile.h"

#include "OSMenuHandle.h"
#include "Resources/ResourceAccess.h"
#include "Unicode/UnicodeCodec.h"

#include <Carbon/Menus.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace Zorbine
{

namespace
{

// 1,048,576 bytes. A file of exactly this size is still accepted.
constexpr size_t kMaximumFileSize = 1 << 20;

// One item or separator line. Zero in command, key or submenu means that the option was not given,
// which is why the parser takes numbers from 1 up.
struct ItemDesc
{
    bool separator = false;
    std::string text;
    unsigned long command = 0;
    char32_t key = 0;
    bool shift = false;
    bool option = false;
    long submenu = 0;
    bool disabled = false;
    bool checked = false;
    int line = 0; // where the item stands in the file
};

struct MenuDesc
{
    long id = 0;
    bool hierarchical = false;
    std::string title;
    std::vector<ItemDesc> items;
};

// Splits one line into tokens. It keeps a reference to the line, so it must not outlive it or be
// used after the next line is read; Parse makes a new one for each line.
class Lexer
{
public:
    explicit Lexer(std::string const& line) : fLine(line) {}

    void SkipSpace()
    {
        // The '\r' is what getline leaves at the end of a line in a file with CR LF line ends.
        while (fPos < fLine.size() && (fLine[fPos] == ' ' || fLine[fPos] == '\t' || fLine[fPos] == '\r'))
            ++fPos;
    }
    bool AtEnd()
    {
        SkipSpace();
        // A '#' starts a comment only where a token could begin. Inside a quoted text or in the
        // middle of a word, as in a#b, it is an ordinary character.
        return fPos >= fLine.size() || fLine[fPos] == '#';
    }
    // A bare word, a "quoted text" (unescaped) or a 'code'; false at the end or on a bad quote.
    bool Next(std::string& token, char& quote)
    {
        if (AtEnd())
            return false;
        char c = fLine[fPos];
        quote = 0;
        token.clear();
        if (c == '"' || c == '\'')
        {
            quote = c;
            ++fPos;
            while (fPos < fLine.size() && fLine[fPos] != c)
            {
                // Only double quotes know escapes. The backslash is skipped and the next character
                // taken as it is, so \" does not end the text and \n gives a plain n. Between
                // single quotes a backslash stands for itself.
                if (c == '"' && fLine[fPos] == '\\' && fPos + 1 < fLine.size())
                    ++fPos;
                token += fLine[fPos++];
            }
            // The line ended before the closing quote.
            if (fPos >= fLine.size())
                return false;
            ++fPos;
            return true;
        }
        // The cast is needed because isspace is undefined for negative values, and bytes of
        // non-ASCII UTF-8 characters are negative where char is signed.
        while (fPos < fLine.size() && !std::isspace(static_cast<unsigned char>(fLine[fPos])))
            token += fLine[fPos++];
        return true;
    }

private:
    std::string const& fLine;
    size_t fPos = 0;
};

// Takes the whole string as one number from min to max and leaves `out` alone on failure. The base
// follows the prefix: 0x10 is 16 and 010 is 8.
bool ParseNumber(std::string const& s, long min, long max, long& out)
{
    if (s.empty())
        return false;
    // strtoll sets errno when the number overflows but never clears it, so an older error would
    // otherwise look like an overflow here.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = static_cast<long>(v);
    return true;
}

// The one character of a UTF-8 text; 0 when it is not exactly one valid character.
char32_t OneCharacter(std::string const& s)
{
    UString u(s, UString::kUTF8Encoding);
    if (u.length() != 1 || Unicode::IsSurrogate(u[0]))
        return 0;
    return u[0];
}

// Lets Core Foundation do the check: creating a string from malformed UTF-8 gives null. The string
// itself is not needed and is released at once.
bool ValidUtf8(std::string const& s)
{
    CFStringRef cf = CFStringCreateWithBytes(nullptr, reinterpret_cast<UInt8 const*>(s.data()),
                                             static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
    if (!cf)
        return false;
    CFRelease(cf);
    return true;
}

// A menu must not reach itself through submenus (opening it would never end). A depth-first walk
// over the submenu links, without recursion (a file may chain thousands of menus); the item that
// closes a cycle is named.
bool NoSubmenuCycle(std::vector<MenuDesc> const& menus, std::string& error)
{
    // From menu id to position in `menus`. The lookup with at() below relies on Parse having
    // checked that ids are unique and that every submenu id is defined.
    std::map<long, size_t> index;
    for (size_t m = 0; m < menus.size(); ++m)
        index[menus[m].id] = m;
    // kOnPath marks the menus between the root and the current one; meeting one again is a cycle.
    // kDone marks menus whose submenus are all explored, so a submenu shared by two parents is
    // allowed and is walked only once.
    enum State : unsigned char
    {
        kNew,
        kOnPath,
        kDone
    };
    std::vector<State> state(menus.size(), kNew);
    struct Frame
    {
        size_t menu;
        size_t nextItem;
    };
    std::vector<Frame> path;
    for (size_t root = 0; root < menus.size(); ++root)
    {
        if (state[root] != kNew)
            continue;
        state[root] = kOnPath;
        path.push_back({root, 0});
        while (!path.empty())
        {
            Frame& top = path.back();
            std::vector<ItemDesc> const& items = menus[top.menu].items;
            if (top.nextItem == items.size())
            {
                state[top.menu] = kDone;
                path.pop_back();
                continue;
            }
            // The position moves on before the walk goes down, so that it continues with the
            // following item when it comes back to this menu.
            ItemDesc const& item = items[top.nextItem++];
            if (!item.submenu)
                continue;
            const size_t target = index.at(item.submenu);
            // With menu 1 opening 2 and 2 opening 1, the walk stands in 2 with 1 still on the
            // path, and the item in 2 is reported. A menu that names itself is caught too, as it
            // is marked before its items are read.
            if (state[target] == kOnPath)
            {
                error = "line " + std::to_string(item.line) + ": submenu " + std::to_string(item.submenu) +
                        " of menu " + std::to_string(menus[top.menu].id) + " makes a cycle";
                return false;
            }
            if (state[target] == kNew)
            {
                state[target] = kOnPath;
                path.push_back({target, 0}); // `top` is not used after this
            }
        }
    }
    return true;
}

// Adds to `menus` as it reads and stops at the first fault, so after false the list may be half
// filled and must be dropped. Links between menus are checked only after the last line, because an
// item may name a submenu that is defined further down.
bool Parse(std::string const& text, std::vector<MenuDesc>& menus, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::set<long> ids;
    // Returns false so that a fault can be reported and left in one statement. `number` is
    // captured by reference and is therefore the line being read.
    auto fail = [&](std::string const& what)
    {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line))
    {
        ++number;
        if (!ValidUtf8(line))
            return fail("not UTF-8");
        Lexer lex(line);
        std::string word, value;
        char quote = 0;
        if (lex.AtEnd())
            continue;
        if (!lex.Next(word, quote) || quote)
            return fail("a statement must start with a word");
        if (word == "menu" || word == "submenu")
        {
            MenuDesc m;
            m.hierarchical = word == "submenu";
            if (!lex.Next(value, quote) || quote || !ParseNumber(value, 1, 32767, m.id))
                return fail("menu id must be 1 to 32767");
            // Ids are compared as numbers, so 16 and 0x10 count as the same id.
            if (!ids.insert(m.id).second)
                return fail("menu id " + value + " used twice");
            if (!lex.Next(m.title, quote) || quote != '"')
                return fail("menu title must be a quoted text");
            if (!lex.AtEnd())
                return fail("unexpected text after the menu title");
            menus.push_back(m);
            continue;
        }
        if (word != "item" && word != "separator")
            return fail("unknown statement \"" + word + "\"");
        // Items go to the menu most recently opened, so there must be one.
        if (menus.empty())
            return fail("item before any menu");
        ItemDesc item;
        item.line = number;
        if (word == "separator")
        {
            item.separator = true;
            if (!lex.AtEnd())
                return fail("unexpected text after separator");
            menus.back().items.push_back(item);
            continue;
        }
        if (!lex.Next(item.text, quote) || quote != '"')
            return fail("item text must be a quoted text");
        // Options are read until the line ends. If one that takes a value is repeated, the last
        // value stands.
        while (!lex.AtEnd())
        {
            if (!lex.Next(word, quote) || quote)
                return fail("bad item option");
            if (word == "command")
            {
                if (!lex.Next(value, quote))
                    return fail("command needs a value");
                long n = 0;
                // The four bytes are packed with the first one highest, as in a four-character
                // code: 'quit' becomes 0x71756974. The casts to unsigned char keep a byte above
                // 127 from spreading its sign over the higher bits.
                if (quote == '\'' && value.size() == 4)
                    item.command = (static_cast<unsigned long>(static_cast<unsigned char>(value[0])) << 24) |
                                   (static_cast<unsigned long>(static_cast<unsigned char>(value[1])) << 16) |
                                   (static_cast<unsigned long>(static_cast<unsigned char>(value[2])) << 8) |
                                   static_cast<unsigned char>(value[3]);
                else if (!quote && ParseNumber(value, 1, 0xFFFFFFFFL, n))
                    item.command = static_cast<unsigned long>(n);
                else
                    return fail("command must be four characters in '' or a number");
            }
            else if (word == "key")
            {
                // The assignment is part of the test, since OneCharacter gives 0 for anything
                // unusable. Single quotes are accepted because some keys can't be written bare:
                // '#' would start a comment and '"' would open a text.
                if (!lex.Next(value, quote) || quote == '"' || !(item.key = OneCharacter(value)))
                    return fail("key must be one character");
            }
            else if (word == "submenu")
            {
                if (!lex.Next(value, quote) || quote || !ParseNumber(value, 1, 32767, item.submenu))
                    return fail("submenu id must be 1 to 32767");
            }
            else if (word == "shift")
                item.shift = true;
            else if (word == "option")
                item.option = true;
            else if (word == "disabled")
                item.disabled = true;
            else if (word == "checked")
                item.checked = true;
            else
                return fail("unknown item option \"" + word + "\"");
        }
        menus.back().items.push_back(item);
    }
    // This must come before the cycle check, which looks up each submenu id and would throw on an
    // undefined one.
    for (MenuDesc const& m : menus)
        for (ItemDesc const& i : m.items)
            if (i.submenu && !ids.count(i.submenu))
            {
                error = "submenu " + std::to_string(i.submenu) + " is not defined";
                return false;
            }
    return NoSubmenuCycle(menus, error);
}

// Expects a list that Parse has accepted. Each menu is filled completely before it is inserted.
void Build(std::vector<MenuDesc> const& menus)
{
    for (MenuDesc const& m : menus)
    {
        OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(static_cast<short>(m.id));
        MenuRef ref = menu.GetRawOSMenuRef();
        menu.SetMenuTitle(UString(m.title, UString::kUTF8Encoding));
        for (ItemDesc const& i : m.items)
        {
            short index = i.separator ? menu.AppendMenuSeparator()
                                      : menu.AppendItem(UString(i.text, UString::kUTF8Encoding));
            if (i.separator)
                continue;
            MenuItemIndex item = static_cast<MenuItemIndex>(index);
            // The index returned by the append addresses the item in this and the following calls.
            SetMenuItemCommandID(ref, item, static_cast<MenuCommand>(i.command));
            if (i.key)
            {
                // Letters are kept upper case, as the menus show them.
                char32_t key = i.key >= 'a' && i.key <= 'z' ? i.key - 'a' + 'A' : i.key;
                SetMenuItemCommandKey(ref, item, false, static_cast<UInt16>(key));
                // No modifiers means the command key alone; shift and option are added to it.
                // Without a key they have no effect.
                UInt8 mods = kMenuNoModifiers;
                if (i.shift)
                    mods |= kMenuShiftModifier;
                if (i.option)
                    mods |= kMenuOptionModifier;
                SetMenuItemModifiers(ref, item, mods);
            }
            // The link is only an id, so the submenu may be built later in this loop.
            if (i.submenu)
                SetMenuItemHierarchicalID(ref, item, static_cast<MenuID>(i.submenu));
            if (i.disabled)
                DisableMenuItem(ref, item);
            if (i.checked)
                CheckMenuItem(ref, item, true);
        }
        // By the Menu Manager's convention, -1 files the menu among the submenus, without a title
        // in the bar, and 0 puts it after the last title.
        menu.InsertMenuBeforeMenuID(m.hierarchical ? -1 : 0);
    }
}

} // namespace

bool SetMenuBarFromText(std::string const& text, std::string& error)
{
    std::vector<MenuDesc> menus;
    if (!Parse(text, menus, error))
        return false;
    // All ids are compared before anything is built, so a clash in the last menu does not leave
    // the earlier ones inserted. Giving the same text twice fails the second time for this reason.
    for (MenuDesc const& m : menus)
        if (GetMenuHandle(static_cast<MenuID>(m.id)))
        {
            error = "menu id " + std::to_string(m.id) + " is already in the menu bar";
            return false;
        }
    Build(menus);
    return true;
}

bool SetMenuBarFromPath(std::string const& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        error = "cannot open " + path;
        return false;
    }
    std::string text;
    char buffer[4096];
    // The last, short block makes read fail but still has its bytes counted. A file of 5000 bytes
    // comes as 4096 and then 904; the next read counts 0 and ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
    {
        text.append(buffer, static_cast<size_t>(file.gcount()));
        // Tested after each block, so an oversized file is given up early instead of being read to
        // its end.
        if (text.size() > kMaximumFileSize)
        {
            error = path + " is too large";
            return false;
        }
    }
    return SetMenuBarFromText(text, error);
}

bool SetMenuBarFromInterfaceFile(UString const& name, std::string& error)
{
    FileSpecification spec =
        ResourceAccess::Instance()->GetFile(name, UString("menus", UString::kUTF8Encoding));
    std::string path = spec.GetPOSIXPath();
    // An empty path is taken to mean that the resource was not found.
    if (path.empty())
    {
        error = "no interface file";
        return false;
    }
    return SetMenuBarFromPath(path, error);
}

} // namespace Zorbine
