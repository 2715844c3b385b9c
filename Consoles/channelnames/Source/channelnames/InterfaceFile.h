#pragma once
// The application's interface file (a menu-bar file of the bundle's resources, "<name>.menus") and
// its diagnostic log.
#include "CoreFoundation/CFBase.h"

#include <string>

// Status of a missing interface file (file not found), and of a menu bar it does not hold.
constexpr OSStatus kInterfaceFileMissing = -43;
constexpr OSStatus kInterfaceObjectMissing = -10960;

struct InterfaceFileRef
{
    std::string path;
};

// Finds the interface file `name` among the bundle's resources.
OSStatus CreateInterfaceFileReference(char const* name, InterfaceFileRef** out);
// Installs the menu bar of the file; menuBarName names the file's one menu bar ("MenuBar").
OSStatus SetMenuBarFromInterfaceFile(InterfaceFileRef const* file, char const* menuBarName);
void DisposeInterfaceFileReference(InterfaceFileRef* file);

// One line of the program's log on its error output.
void CNLog(char const* format, ...) __attribute__((format(printf, 1, 2)));
