// The user's standard folders on the XDG base directories (see Folders.h).
#include "CoreServices/FileManagerInternal.h"
#include "CoreServices/Folders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The setting of the user's folder `name` in user-dirs.dirs of the configuration folder: a line
// name="$HOME/..." or name="/...". Other forms are not used.
bool UserDirsSetting(std::string const& home, char const* name, std::string& path)
{
    char const* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset.
    std::string file = (config != nullptr && config[0] == '/') ? std::string(config) : home + "/.config";
    std::ifstream in(file + "/user-dirs.dirs");
    std::string prefix = std::string(name) + "=\"";
    std::string line;
    while (std::getline(in, line))
    {
        // The size test demands a closing quote besides the opening one. A line that stops right
        // after the opening quote would otherwise pass, and the length computed below would wrap
        // around.
        if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 ||
            line.back() != '"')
        {
            continue;
        }
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // Taking the value from index 5 keeps its slash: with home /home/u, "$HOME/Docs" becomes
        // /home/u/Docs. A bare "$HOME/" matches neither form, so the search goes on with the next
        // line.
        if (value.compare(0, 6, "$HOME/") == 0 && value.size() > 6)
        {
            path = home + value.substr(5);
            return true;
        }
        if (!value.empty() && value[0] == '/')
        {
            path = value;
            return true;
        }
    }
    return false;
}

// An absolute setting of the variable (for Documents, else the user-dirs.dirs setting), else
// $HOME followed by the default.
bool FolderPath(OSType folderType, std::string& path)
{
    char const* variable;
    char const* fallback;
    // This type is settled first because it needs no HOME.
    if (folderType == kKernelExtensionsFolderType)
    {
        char const* value = std::getenv("ORVO_EXTENSIONS_DIR");
        if (value != nullptr && value[0] == '/')
        {
            path = value;
            return true;
        }
        char exe[PATH_MAX];
        // readlink adds no terminator, so the string below is built from the returned length.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
        {
            return false;
        }
        std::string program(exe, static_cast<size_t>(n));
        // A program at /opt/app/bin/tool gives /opt/app/bin/../Extensions; FSFindFolder later
        // resolves the "..".
        path = program.substr(0, program.rfind('/')) + "/../Extensions";
        return true;
    }
    switch (folderType)
    {
    case kDocumentsFolderType:
        variable = "XDG_DOCUMENTS_DIR", fallback = "/Documents";
        break;
    case kApplicationSupportFolderType:
        variable = "XDG_DATA_HOME", fallback = "/.local/share";
        break;
    case kPreferencesFolderType:
        variable = "XDG_CONFIG_HOME", fallback = "/.config";
        break;
    default:
        return false;
    }
    char const* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
    {
        path = value;
        return true;
    }
    char const* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
    {
        return false;
    }
    // UserDirsSetting leaves path alone when it finds nothing, so the default below still applies.
    if (folderType == kDocumentsFolderType && UserDirsSetting(home, variable, path))
    {
        return true;
    }
    path = std::string(home) + fallback;
    return true;
}

// Creates the folder and any missing folders above it.
bool MakeFolders(std::string const& path)
{
    // The search starts at 1 to skip the root slash. For /a/b the rounds make /a and then, with no
    // slash left, /a/b itself.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        // EEXIST is expected for the upper folders, but it is also reported for a plain file of
        // that name.
        if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
        {
            return false;
        }
        if (slash == std::string::npos)
        {
            break;
        }
    }
    // This final check tells a real folder from a file that mkdir reported as existing.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

OSErr FSFindFolder(FSVolumeRefNum /*vRefNum*/, OSType folderType, Boolean createFolder, FSRef* foundRef)
{
    if (foundRef == nullptr)
    {
        return paramErr;
    }
    std::string path;
    if (!FolderPath(folderType, path))
    {
        // FolderPath fails both for an unknown type and for a known one whose location can't be
        // worked out, so the type is tested again to choose the error.
        return folderType == kDocumentsFolderType || folderType == kApplicationSupportFolderType ||
                       folderType == kPreferencesFolderType || folderType == kKernelExtensionsFolderType
                   ? static_cast<OSErr>(fnfErr)
                   : static_cast<OSErr>(paramErr);
    }
    struct stat st;
    // Anything at the path that is not a folder counts as missing; MakeFolders then fails on it
    // too, and the caller gets fnfErr.
    bool exists = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!exists && (!createFolder || !MakeFolders(path)))
    {
        return fnfErr;
    }
    char resolved[PATH_MAX];
    // The path may hold ".." or symbolic links; resolving it hands MakeRefFromPath the absolute
    // path it takes. This works only now that the folder exists.
    if (realpath(path.c_str(), resolved) == nullptr)
    {
        return ErrnoToOSErr(errno);
    }
    return MakeRefFromPath(resolved, foundRef);
}

// Locates the folder through FSFindFolder and then asks for its numbers. Either output may be
// null, and both stay untouched on failure.
OSErr FindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder,
                 FSVolumeRefNum* foundVRefNum, SInt32* foundDirID)
{
    FSRef ref;
    OSErr err = FSFindFolder(vRefNum, folderType, createFolder, &ref);
    if (err != noErr)
    {
        return err;
    }
    FSCatalogInfo info;
    err = FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
    if (err != noErr)
    {
        return err;
    }
    if (foundVRefNum != nullptr)
    {
        *foundVRefNum = info.volume;
    }
    if (foundDirID != nullptr)
    {
        *foundDirID = static_cast<SInt32>(info.nodeID);
    }
    return noErr;
}
