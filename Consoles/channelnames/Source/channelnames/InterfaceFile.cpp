/*
 * Finds a menu file among the application's resources, installs its menu bar and logs to standard
 * error. A reference is created first, then used for the menu bar, then disposed of. Creation
 * checks only that the file exists; trouble with its contents appears at installation, as a log
 * line and a status.
 */
#include "channelnames/InterfaceFile.h"

#include "Resources/ResourceAccess.h"
#include "UI/InterfaceFile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// After a failed search *out is null; on 0 the caller owns the new reference and releases it with
// DisposeInterfaceFileReference.
OSStatus CreateInterfaceFileReference(char const* name, InterfaceFileRef** out)
{
    if (out == nullptr || name == nullptr)
        return kInterfaceFileMissing;
    *out = nullptr;
    Zorbine::FileSpecification const spec = Zorbine::ResourceAccess::Instance()->GetFile(
        UString(name, UString::kUTF8Encoding), UString("menus", UString::kOneByteEncoding));
    std::string const path = spec.IsValid() && spec.Exists() ? spec.GetPOSIXPath() : std::string();
    if (path.empty())
        return kInterfaceFileMissing;
    *out = new InterfaceFileRef{path};
    return 0;
}

OSStatus SetMenuBarFromInterfaceFile(InterfaceFileRef const* file, char const* menuBarName)
{
    if (file == nullptr || menuBarName == nullptr || std::strcmp(menuBarName, "MenuBar") != 0)
        return kInterfaceObjectMissing;
    std::string error;
    if (!Zorbine::SetMenuBarFromPath(file->path, error))
    {
        CNLog("%s: %s", file->path.c_str(), error.c_str());
        return kInterfaceObjectMissing;
    }
    return 0;
}

// Null is accepted, since deleting it does nothing.
void DisposeInterfaceFileReference(InterfaceFileRef* file)
{
    delete file;
}

void CNLog(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    // Lines given without their end get one.
    if (std::strchr(format, '\n') == nullptr)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}
