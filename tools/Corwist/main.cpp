// Corwist: registers the console launcher as a login item for every user of the computer, reports
// whether it is registered, or removes it.
#include <cstdio>
#include <cstring>
#include <string>

#include "CoreFoundation/CoreFoundation.h"
#include "CoreServices/CoreServices.h"

namespace
{

// PathIs compares entries with this exact text, so an entry registered under any other spelling of
// the path is neither found nor removed.
const char kLauncherPath[] = "/System/Library/Extensions/Fendral.kext/Contents/MacOS/Pimbrel.app";

// The list as it is now: always read fresh.
CFArrayRef CopyList()
{
    return LSCopyLoginItems(kCFPreferencesAnyUser);
}

// Reads the list anew, so it counts what is stored now and not what a caller's copy holds. No list
// counts as 0.
CFIndex CountThem()
{
    CFArrayRef list = CopyList();
    const CFIndex count = list ? CFArrayGetCount(list) : 0;
    if (list)
        CFRelease(list);
    return count;
}

// Entries can come from other programs, so the types of the entry and of its path are checked
// before the casts. The comparison is exact, case included.
bool PathIs(CFTypeRef entry, CFStringRef path)
{
    if (!entry || CFGetTypeID(entry) != CFDictionaryGetTypeID())
        return false;
    CFTypeRef p = CFDictionaryGetValue(static_cast<CFDictionaryRef>(entry), kLSLoginItemPathKey);
    return p && CFGetTypeID(p) == CFStringGetTypeID() &&
           CFStringCompare(static_cast<CFStringRef>(p), path, 0) == kCFCompareEqualTo;
}

bool FindIt(CFStringRef path)
{
    if (!path)
        return false;
    CFArrayRef list = CopyList();
    if (!list)
        return false;
    // The count comes from a second reading of the list and may be larger than the copy in hand,
    // so the loop checks the index against the copy as well.
    const CFIndex count = CountThem();
    bool found = false;
    for (CFIndex i = 0; i < count && !found; ++i)
    {
        if (i >= CFArrayGetCount(list))
            break; // a missing entry ends the search
        found = PathIs(CFArrayGetValueAtIndex(list, i), path);
    }
    CFRelease(list);
    return found;
}

// Does not look for an existing entry; main calls FindIt first, which is what prevents duplicates.
bool AddIt(CFStringRef path)
{
    if (!path)
        return false;
    // Storing replaces the whole list, so the new one starts as a copy of the present entries.
    // Without that, the other programs' login items would be lost.
    CFArrayRef list = CopyList();
    CFMutableArrayRef copy = list ? CFArrayCreateMutableCopy(nullptr, 0, list)
                                  : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (list)
        CFRelease(list);
    if (!copy)
        return false;
    CFMutableDictionaryRef item = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(item, kLSLoginItemPathKey, path);
    CFArrayAppendValue(copy, item);
    // The array holds its own reference to the item.
    CFRelease(item);
    const bool stored = LSSetLoginItems(kCFPreferencesAnyUser, copy);
    CFRelease(copy);
    // A successful store is not enough: the list is read again and must contain the path.
    return stored && FindIt(path);
}

bool RemoveIt(CFStringRef path)
{
    if (!path)
        return false;
    CFArrayRef list = CopyList();
    // Nothing registered means nothing to remove, which counts as success.
    if (!list || CFArrayGetCount(list) == 0)
    {
        if (list)
            CFRelease(list);
        return true;
    }
    const CFIndex before = CFArrayGetCount(list);
    CFMutableArrayRef copy = CFArrayCreateMutableCopy(nullptr, 0, list);
    CFRelease(list);
    CFIndex removed = 0;
    // Going backwards keeps the indexes still to be visited valid after a removal. With entries A,
    // L, L, where L is the launcher, indexes 2 and 1 are removed and A stays.
    for (CFIndex i = CFArrayGetCount(copy) - 1; i >= 0; --i)
        if (PathIs(CFArrayGetValueAtIndex(copy, i), path))
        {
            CFArrayRemoveValueAtIndex(copy, i);
            ++removed;
        }
    const bool stored = LSSetLoginItems(kCFPreferencesAnyUser, copy);
    CFRelease(copy);
    // Checks the stored result by its size: 3 entries before and 2 removed must leave 1. A change
    // made by another program in between can make this false.
    return stored && CountThem() == before - removed;
}

std::string Folder()
{
    // A null folder leaves the zeroed buffer as it is, and the result is an empty string.
    CFStringRef folder = LSCopyLoginItemsFolder(kCFPreferencesAnyUser);
    char text[1024] = {};
    if (folder)
    {
        CFStringGetCString(folder, text, sizeof text, kCFStringEncodingUTF8);
        CFRelease(folder);
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "Corwist";
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0)
    {
        std::printf(
            "usage: %s {query|uninstall}\n"
            "Without an argument, registers the console launcher as a login item of every user unless\n"
            "it is registered; \"query\" (any word that starts with q) says whether it is; \"uninstall\"\n"
            "(any word that starts with u) removes every registration of it. The login items are the\n"
            "autostart entries in %s (writing there usually needs administrator rights).\n",
            program, Folder().c_str());
        return 0;
    }
    CFStringRef launcher = CFStringCreateWithCString(nullptr, kLauncherPath, kCFStringEncodingUTF8);
    // Exit status: 0 for success and for either answer to a query, 1 when the list could not be
    // changed, 2 for an unknown argument.
    int status = 0;
    if (argc < 2)
    {
        if (!FindIt(launcher) && !AddIt(launcher))
        {
            std::fprintf(stderr, "%s: could not add the login item in %s\n", program, Folder().c_str());
            status = 1;
        }
    }
    else if (argv[1][0] == 'q')
        std::printf("Item is %sinstalled\n", FindIt(launcher) ? "" : "not ");
    else if (argv[1][0] == 'u')
    {
        // Removing what is not registered is no error and does not write the list.
        if (FindIt(launcher) && !RemoveIt(launcher))
        {
            std::fprintf(stderr, "%s: could not remove the login item in %s\n", program, Folder().c_str());
            status = 1;
        }
    }
    else
    {
        std::fprintf(stderr, "%s: unknown %s \"%s\"\nusage: %s {query|uninstall}\n", program,
                     argv[1][0] == '-' ? "option" : "argument", argv[1], program);
        status = 2;
    }
    CFRelease(launcher);
    return status;
}
