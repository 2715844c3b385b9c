// File specifications on the File Manager's references and the Folder Manager's folders.
#include "File/FileSpecification.h"

#include "Base/Log.h"

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <CoreServices/Folders.h>

#include <cstring>

namespace Zorbine
{

namespace
{

// Releases a CoreFoundation object at the end of a scope.
template <class T> class CFHolder
{
public:
    // Takes over one owned reference, as a Create or Copy call returns it; a borrowed one would be
    // released once too often.
    explicit CFHolder(T ref) : fRef(ref) {}
    ~CFHolder()
    {
        // CFRelease must not be given null, so the result of a failed Create call can be held and
        // then tested through get().
        if (fRef != nullptr)
        {
            CFRelease(fRef);
        }
    }
    CFHolder(CFHolder const&) = delete;
    CFHolder& operator=(CFHolder const&) = delete;
    T get() const { return fRef; }

private:
    T fRef;
};

// The exception is a plain long, so a handler for int or OSErr would not catch it.
[[noreturn]] void ThrowStatus(long status)
{
    Log("OSStatus error %08X, file:%s line:%d\n", static_cast<unsigned>(status), __FILE__, __LINE__);
    throw status;
}

// The POSIX path of a reference's item, empty on failure.
UString PathOf(FSRef const& ref)
{
    CFHolder<CFURLRef> url(CFURLCreateFromFSRef(kCFAllocatorDefault, &ref));
    if (url.get() == nullptr)
    {
        return UString();
    }
    CFHolder<CFStringRef> path(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
    return CFToUString(path.get());
}

// FindFolder gives a volume and a directory ID, FSMakeFSSpec turns the pair into an FSSpec, and
// FSpMakeFSRef yields the reference that PathOf needs. An unlisted type or a failing step gives an
// empty path, from which the Folder constructor makes a specification without a valid parent.
UString StandardFolderPath(Folder::FolderType type)
{
    OSType folderType;
    switch (type)
    {
    case Folder::kDocumentsFolder:
        folderType = kDocumentsFolderType;
        break;
    case Folder::kApplicationSupportFolder:
        folderType = kApplicationSupportFolderType;
        break;
    default:
        return UString();
    }
    FSVolumeRefNum volume = 0;
    SInt32 dirID = 0;
    FSSpec spec;
    FSRef ref;
    unsigned char const emptyName[1] = {0};
    // kCreateFolder makes the folder when it is missing. The tests run from left to right and stop
    // at the first failure, so each call uses only what the one before has filled in.
    if (FindFolder(kUserDomain, folderType, kCreateFolder, &volume, &dirID) != noErr ||
        FSMakeFSSpec(volume, dirID, emptyName, &spec) != noErr || FSpMakeFSRef(&spec, &ref) != noErr)
    {
        return UString();
    }
    return PathOf(ref);
}

} // namespace

// The constructors from a reference, a folder and a path all start here, so any early return in
// them leaves a zeroed specification that names nothing.
FileSpecification::FileSpecification() : fParentValid(false)
{
    std::memset(&fParent, 0, sizeof fParent);
    std::memset(&fName, 0, sizeof fName);
}

// Splits an existing item into its parent's reference and its leaf name, the form that the other
// methods work on.
FileSpecification::FileSpecification(FSRef const& ref) : FileSpecification()
{
    FSCatalogInfo info;
    HFSUniStr255 name;
    FSRef parent;
    if (FSGetCatalogInfo(&ref, kFSCatInfoParentDirID, &info, &name, nullptr, &parent) != noErr)
    {
        return;
    }
    fParentValid = true;
    // The parent of a volume root is only a pseudo-directory, which no usable FSRef describes.
    if (info.parentDirID == fsRtParID)
    {
        fParent = ref; // a volume root: the root itself, with no name
        return;
    }
    fParent = parent;
    fName = name;
}

// A name that is not one leaf (".", "..", or holding '/' or a NUL unit) names nothing: the
// FileSpecification is left without a valid parent, so its path never leads out of the folder. (An
// empty name names the folder itself.)
static bool IsLeafName(UString const& name)
{
    static const UString kDot(".", UString::kOneByteEncoding);
    static const UString kDotDot("..", UString::kOneByteEncoding);
    // Only the exact names "." and ".." are refused: ".profile" passes, while "a/b" fails on its
    // slash.
    return name != kDot && name != kDotDot &&
           name.find(static_cast<unsigned short>('/'), 0) == UString::npos &&
           name.find(static_cast<unsigned short>(0), 0) == UString::npos;
}

// The item itself need not exist, but the folder must resolve now, because its reference is stored
// as the parent. The name is checked first, so a refused one never reaches the File Manager.
FileSpecification::FileSpecification(FileSpecification const& folder, UString const& name)
    : FileSpecification()
{
    fName = UStringToHFS(name);
    fParentValid = IsLeafName(name) && folder.GetFSRef(fParent);
}

// Only the parent folder has to exist. For "/Users/Shared/a.txt" the name becomes "a.txt" and
// fParent refers to /Users/Shared, so a file still to be created can be described.
FileSpecification::FileSpecification(UString const& path) : FileSpecification()
{
    if (path.empty())
    {
        return;
    }
    CFHolder<CFStringRef> text(UStringToCF(path));
    CFHolder<CFURLRef> url(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text.get(), kCFURLPOSIXPathStyle, false));
    if (url.get() == nullptr)
    {
        return;
    }
    CFHolder<CFStringRef> last(CFURLCopyLastPathComponent(url.get()));
    fName = CFStringToHFS(last.get());
    // For the path "/" CoreFoundation returns "/" as the last component, which marks this case.
    if (fName.length == 1 && fName.unicode[0] == '/')
    {
        // The root folder: it has no parent and no name.
        fName.length = 0;
        fParentValid = FSPathMakeRef(reinterpret_cast<UInt8 const*>("/"), &fParent, nullptr) == noErr;
        return;
    }
    CFHolder<CFURLRef> parent(CFURLCreateCopyDeletingLastPathComponent(kCFAllocatorDefault, url.get()));
    fParentValid = parent.get() != nullptr && CFURLGetFSRef(parent.get(), &fParent);
}

// Says whether there is a name inside a parent that can still be reached, not whether the item
// exists. A specification without a name, such as a volume root, is not valid here although
// Exists() answers true for it. kFSCatInfoNone requests no data, so the call serves only to test
// the parent.
bool FileSpecification::IsValid() const
{
    FSCatalogInfo info;
    return fName.length != 0 && fParentValid &&
           FSGetCatalogInfo(&fParent, kFSCatInfoNone, &info, nullptr, nullptr, nullptr) == noErr;
}

// A named item is looked up on disk at each call. Without a name the answer rests on fParentValid
// alone.
bool FileSpecification::Exists() const
{
    FSRef ref;
    return GetFSRef(ref);
}

bool FileSpecification::GetFSRef(FSRef& ref) const
{
    if (!fParentValid)
    {
        return false;
    }
    // Without a name the specification stands for fParent itself.
    if (fName.length == 0)
    {
        ref = fParent;
        return true;
    }
    return FSMakeFSRefUnicode(&fParent, fName.length, fName.unicode, 0, &ref) == noErr;
}

// Does the same as GetFSRef but throws the reason for a failure: fnfErr when there is no valid
// parent, otherwise the File Manager's own status.
FSRef FileSpecification::DemandFSRef() const
{
    if (!fParentValid)
    {
        ThrowStatus(fnfErr);
    }
    FSRef ref = fParent;
    if (fName.length != 0)
    {
        OSErr status = FSMakeFSRefUnicode(&fParent, fName.length, fName.unicode, 0, &ref);
        if (status != noErr)
        {
            ThrowStatus(status);
        }
    }
    return ref;
}

// False also when the item is missing or its flags can't be read, so a false answer here does not
// mean that IsFile() is true.
bool FileSpecification::IsFolder() const
{
    FSRef ref;
    FSCatalogInfo info;
    return GetFSRef(ref) &&
           FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) == noErr &&
           (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
}

bool FileSpecification::IsFile() const
{
    FSRef ref;
    FSCatalogInfo info;
    return GetFSRef(ref) &&
           FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) == noErr &&
           (info.nodeFlags & kFSNodeIsDirectoryMask) == 0;
}

UString FileSpecification::GetName() const
{
    return HFSToUString(fName);
}

// Appends the name to the parent's URL as text, so the path of an item that does not exist yet can
// be given too. PathOf, in contrast, starts from the reference of an existing item.
UString FileSpecification::GetFullPath() const
{
    if (!fParentValid)
    {
        return UString();
    }
    CFHolder<CFURLRef> parent(CFURLCreateFromFSRef(kCFAllocatorDefault, &fParent));
    if (parent.get() == nullptr)
    {
        return UString();
    }
    if (fName.length == 0)
    {
        CFHolder<CFStringRef> path(CFURLCopyFileSystemPath(parent.get(), kCFURLPOSIXPathStyle));
        return CFToUString(path.get());
    }
    CFHolder<CFStringRef> name(HFSToCFString(fName));
    CFHolder<CFURLRef> item(
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, parent.get(), name.get(), false));
    if (item.get() == nullptr)
    {
        return UString();
    }
    CFHolder<CFStringRef> path(CFURLCopyFileSystemPath(item.get(), kCFURLPOSIXPathStyle));
    return CFToUString(path.get());
}

std::string FileSpecification::GetPOSIXPath() const
{
    return GetFullPath().utf8_str();
}

namespace
{

// Leaves the bytes read in info as well, so that a setter can pass the same structure on to
// WriteFinderInfo. For a folder these bytes hold a FolderInfo, so type and creator have a meaning
// for files only.
FileInfo ReadFinderInfo(FSRef const& ref, FSCatalogInfo& info)
{
    OSErr status = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
    if (status != noErr)
    {
        ThrowStatus(status);
    }
    FileInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    return finder;
}

void WriteFinderInfo(FSRef const& ref, FSCatalogInfo& info, FileInfo const& finder)
{
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    // The mask limits the write to the Finder information; the other catalog fields of info are
    // ignored.
    OSErr status = FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
    if (status != noErr)
    {
        ThrowStatus(status);
    }
}

} // namespace

unsigned long FileSpecification::GetType() const
{
    FSRef ref = DemandFSRef();
    FSCatalogInfo info;
    return ReadFinderInfo(ref, info).fileType;
}

// Reads the whole FileInfo, changes one field and writes it back, so that the creator, the Finder
// flags and the icon position survive. The method is const because only the disk changes, not the
// object.
void FileSpecification::SetType(unsigned long type) const
{
    FSRef ref = DemandFSRef();
    FSCatalogInfo info;
    FileInfo finder = ReadFinderInfo(ref, info);
    finder.fileType = static_cast<OSType>(type);
    WriteFinderInfo(ref, info, finder);
}

void FileSpecification::SetCreator(unsigned long creator) const
{
    FSRef ref = DemandFSRef();
    FSCatalogInfo info;
    FileInfo finder = ReadFinderInfo(ref, info);
    finder.fileCreator = static_cast<OSType>(creator);
    WriteFinderInfo(ref, info, finder);
}

Folder::Folder(FileSpecification const& spec) : FileSpecification(spec) {}

Folder::Folder(Folder const& folder) : FileSpecification(folder) {}

Folder::~Folder() {}

Folder::Folder(FolderType type) : FileSpecification(StandardFolderPath(type)) {}

// Returns the existing sub-folder or creates it, one level deep: this folder must already exist.
// If a file has the name, creation fails and the result is a Folder without a valid parent, so
// callers have to test it.
Folder Folder::SubFolder(UString const& name) const
{
    FileSpecification child(*this, name);
    if (child.IsValid() && child.Exists() && child.IsFolder())
    {
        return Folder(child);
    }
    FSRef parent;
    FSRef made;
    HFSUniStr255 hfs = UStringToHFS(name);
    // GetFSRef must come first, since it fills the parent reference that the creation uses.
    if (!GetFSRef(parent) || FSCreateDirectoryUnicode(&parent, hfs.length, hfs.unicode, kFSCatInfoNone,
                                                      nullptr, &made, nullptr, nullptr) != noErr)
    {
        return Folder(FileSpecification());
    }
    return Folder(FileSpecification(made));
}

} // namespace Zorbine
