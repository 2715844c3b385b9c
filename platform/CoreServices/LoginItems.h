// Login items: the programs a user's desktop session starts when it begins, kept as XDG autostart
// entries (one <name>.desktop file each). The items of every user (kCFPreferencesAnyUser) are in
// the autostart folder of the first folder of $XDG_CONFIG_DIRS (default /etc/xdg); those of the
// current user (kCFPreferencesCurrentUser) in $XDG_CONFIG_HOME/autostart (default ~/.config).
//
// An item is a dictionary: "Path" (the application's path, which the entry keeps in its key
// X-Orvo-Path; absent for entries made by other programs) and "AutostartFile" (the entry's file
// name; absent for an item not yet stored). A new item's entry starts the program that its path
// stands for (see LaunchServices.h).
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFString.h"

CF_EXTERN_C_BEGIN

extern const CFStringRef kLSLoginItemPathKey;          // "Path"
extern const CFStringRef kLSLoginItemAutostartFileKey; // "AutostartFile"

// The items of that user, in file-name order; null when the folder does not exist or cannot be read.
CFArrayRef LSCopyLoginItems(CFStringRef user);
// Makes the folder hold these items: entries of items that are gone are deleted, entries of the
// items kept are left as they are, and an entry is written (whole, then renamed into place) for
// each new item. False, with nothing said, when an entry cannot be written or deleted.
Boolean LSSetLoginItems(CFStringRef user, CFArrayRef items);
// The folder of that user's items (a new string).
CFStringRef LSCopyLoginItemsFolder(CFStringRef user);

CF_EXTERN_C_END
