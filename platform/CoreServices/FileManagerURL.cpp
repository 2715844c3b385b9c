// URLs of file references.
#include "CoreServices/FileManagerInternal.h"

#include <climits>
#include <vector>

// Converts between file references and file URLs by way of the item's path, so a conversion fails
// when the reference no longer resolves or the path names nothing.
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef)
{
    std::string path;
    struct stat st;
    if (PathOfRef(fsRef, path, &st) != noErr)
    {
        return nullptr;
    }
    // The status from PathOfRef marks a folder's URL as a directory.
    return CFURLCreateFromFileSystemRepresentation(allocator, reinterpret_cast<UInt8 const*>(path.data()),
                                                   static_cast<CFIndex>(path.size()), S_ISDIR(st.st_mode));
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef)
{
    if (url == nullptr || fsRef == nullptr)
    {
        return false;
    }
    // The extra byte leaves room for the terminator.
    std::vector<UInt8> path(PATH_MAX + 1);
    if (!CFURLGetFileSystemRepresentation(url, true, path.data(), static_cast<CFIndex>(path.size())))
    {
        return false;
    }
    return FSPathMakeRef(path.data(), fsRef, nullptr) == noErr;
}
