// Login items as XDG autostart entries (see LoginItems.h).
#include "CoreServices/LoginItems.h"

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreServices/LaunchServices.h"
#include "CoreServices/ServicesText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Keeps login items as .desktop files in an autostart folder, which is the only state between
// calls. LSCopyLoginItems turns each entry into a dictionary with its file name and, if recorded,
// its application path; LSSetLoginItems takes such dictionaries back as the complete new list. An
// item naming an existing entry leaves that file as it is, other items are written anew from their
// path, and entries not named are deleted. To change the list, a caller should therefore hand back
// the file names it received.
const CFStringRef kLSLoginItemPathKey = CFSTR("Path");
const CFStringRef kLSLoginItemAutostartFileKey = CFSTR("AutostartFile");

namespace
{

constexpr char kPathEntryKey[] = "X-Orvo-Path=";

using csprivate::Utf8;

// The result is owned by the caller, and is null when the bytes are not valid UTF-8.
CFStringRef Make(const std::string& s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Only kCFPreferencesAnyUser selects the shared folder; null or any other user means the current
// user's own.
std::string Folder(CFStringRef user)
{
    if (user && CFEqual(user, kCFPreferencesAnyUser))
    {
        const char* dirs = std::getenv("XDG_CONFIG_DIRS");
        // Only the first folder of the list is used: /etc/a:/etc/b gives /etc/a/autostart. An
        // empty or relative one becomes /etc/xdg.
        std::string first = dirs && *dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : "";
        return (first.empty() || first[0] != '/' ? std::string("/etc/xdg") : first) + "/autostart";
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] == '/' ? home : "") + "/.config/autostart";
}

// A desktop-entry string value: \s \n \t \r \\ undone.
std::string Unescape(const std::string& v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i)
    {
        // A backslash at the very end has nothing to undo and is kept.
        if (v[i] != '\\' || i + 1 == v.size())
        {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        // An unknown escape yields just the character after the backslash, which also covers the
        // doubled backslash.
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// An entry is read line by line, so a raw line break in a value would cut it short. Unescape
// reverses these replacements.
std::string Escape(const std::string& v)
{
    std::string out;
    for (char c : v)
        out += c == '\\'   ? "\\\\"
               : c == '\n' ? "\\n"
               : c == '\t' ? "\\t"
               : c == '\r' ? "\\r"
                           : std::string(1, c);
    return out;
}

// An argument of Exec: quoted, with the characters that need it escaped.
std::string ExecArgument(const std::string& v)
{
    std::string out = "\"";
    for (char c : v)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    // Two layers apply: the quoting above and then the escaping of string values. For a$b the
    // first gives "a\$b" and the second "a\\$b"; a single backslash ends up as four.
    return Escape(out + "\"");
}

// The application path an entry keeps, from its [Desktop Entry] group; "" when it has none.
std::string EntryPath(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line))
    {
        // Each group header switches the flag, so the key is ignored in other groups. The first
        // match wins, and the key's size is taken less its terminator.
        if (!line.empty() && line[0] == '[')
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.compare(0, sizeof kPathEntryKey - 1, kPathEntryKey) == 0)
            return Unescape(line.substr(sizeof kPathEntryKey - 1));
    }
    return {};
}

// Returns false only if the folder can't be opened; an empty folder is a success without names.
bool ListEntries(const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    while (dirent* e = readdir(dir))
    {
        const std::string name = e->d_name;
        struct stat st;
        // The length test refuses a file called just ".desktop". stat follows symbolic links, so a
        // link to a regular file counts as an entry.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0 &&
            stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting keeps the list stable between calls.
    std::sort(names.begin(), names.end());
    return true;
}

// Makes each missing folder from the top down. EEXIST also passes for a plain file, which the
// caller notices when ListEntries can't open it.
bool MakeLoginFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// Writes a new entry for the application path under a free name made from its last component.
bool WriteEntry(const std::string& folder, const std::string& path, std::set<std::string>& taken)
{
    // /Applications/Foo.app gives Foo. A leading dot is no extension, so .tool stays whole, and a
    // path ending in a slash falls back to "item".
    std::string base = path.substr(path.rfind('/') + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.resize(dot);
    if (base.empty())
        base = "item";
    std::string name = base + ".desktop";
    // A name must be free both in this call's set and on disk: a second Foo becomes Foo-2.desktop.
    for (int n = 2; taken.count(name) || access((folder + "/" + name).c_str(), F_OK) == 0; ++n)
        name = base + "-" + std::to_string(n) + ".desktop";
    CFStringRef app = Make(path);
    CFStringRef program = app ? LSCopyProgramPathForApplicationPath(app, nullptr) : nullptr;
    // If no program is found the path itself goes into Exec, so the item is not lost. The
    // application path is stored separately, so reading the entry returns what was set.
    const std::string exec = program ? Utf8(program) : path;
    if (program)
        CFRelease(program);
    if (app)
        CFRelease(app);
    // The entry is written beside its target and renamed, so no half-written .desktop file
    // appears. The ".new" ending keeps a leftover out of ListEntries.
    const std::string target = folder + "/" + name, temporary = target + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "[Desktop Entry]\nType=Application\nName=" << Escape(base) << "\nExec=" << ExecArgument(exec)
            << "\nNoDisplay=true\n"
            << kPathEntryKey << Escape(path) << "\n";
        // Flushing brings out write errors, such as a full disk, before the rename.
        out.flush();
        if (!out)
        {
            unlink(temporary.c_str());
            return false;
        }
    }
    if (rename(temporary.c_str(), target.c_str()) != 0)
    {
        unlink(temporary.c_str());
        return false;
    }
    taken.insert(name);
    return true;
}

} // namespace

CFStringRef LSCopyLoginItemsFolder(CFStringRef user)
{
    return Make(Folder(user));
}

CFArrayRef LSCopyLoginItems(CFStringRef user)
{
    const std::string folder = Folder(user);
    std::vector<std::string> names;
    // Null means the folder can't be opened; a folder without entries gives an empty array.
    if (!ListEntries(folder, names))
        return nullptr;
    CFMutableArrayRef items = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& name : names)
    {
        CFMutableDictionaryRef item = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        CFStringRef file = Make(name);
        // A name that is not valid UTF-8 leaves out this key, but the item is still listed.
        if (file)
        {
            // The dictionary retains what it stores, so the local reference is released at once;
            // the array does the same with item below.
            CFDictionarySetValue(item, kLSLoginItemAutostartFileKey, file);
            CFRelease(file);
        }
        const std::string path = EntryPath(folder + "/" + name);
        if (CFStringRef p = path.empty() ? nullptr : Make(path))
        {
            CFDictionarySetValue(item, kLSLoginItemPathKey, p);
            CFRelease(p);
        }
        CFArrayAppendValue(items, item);
        CFRelease(item);
    }
    return items;
}

Boolean LSSetLoginItems(CFStringRef user, CFArrayRef items)
{
    if (!items || CFGetTypeID(items) != CFArrayGetTypeID())
        return false;
    const std::string folder = Folder(user);
    if (!MakeLoginFolders(folder))
        return false;
    std::vector<std::string> existing;
    if (!ListEntries(folder, existing))
        return false;
    // The whole list is checked and sorted into kept and added before any entry is touched, so a
    // malformed item returns false with the old entries intact.
    std::set<std::string> kept;
    std::vector<std::string> added;
    for (CFIndex i = 0; i < CFArrayGetCount(items); ++i)
    {
        auto item = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, i));
        if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID())
            return false;
        const std::string file = Utf8(CFDictionaryGetValue(item, kLSLoginItemAutostartFileKey));
        // A file name counts only if it was listed in the folder; otherwise the item is treated as
        // new and needs a path.
        if (!file.empty() && std::find(existing.begin(), existing.end(), file) != existing.end())
            kept.insert(file);
        else
        {
            const std::string path = Utf8(CFDictionaryGetValue(item, kLSLoginItemPathKey));
            if (path.empty())
                return false;
            added.push_back(path);
        }
    }
    bool ok = true;
    // Deleting comes before writing, which frees the old names for new entries. A failure is
    // remembered, but the remaining entries are still handled.
    for (const std::string& name : existing)
        if (!kept.count(name) && unlink((folder + "/" + name).c_str()) != 0)
            ok = false;
    std::set<std::string> taken(kept.begin(), kept.end());
    // WriteEntry stands first in the condition so that it runs even after an earlier failure.
    for (const std::string& path : added)
        ok = WriteEntry(folder, path, taken) && ok;
    return ok;
}
